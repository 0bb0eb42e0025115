; The example hosts' sale in tarvikctl's call syntax: what each host must send
; on COM2 and leave in d:\log.txt, byte for byte, when the platter is empty
; for the zero and the tare and holds 1.250 kg of goods for the read, and the
; cashier shuts the drawer after its pulse. Like every example, it stops at
; the first call that fails.
stop-on-failure
OpenADCom 0 0 => 1
GetPrinterStatus buf:4 => 240
send_zero => 240
send_tare buf:6:20 => 240
; the goods go on the platter here (run-sale.sh splits the run at this line)
read_weight_line buf:33 33 => 20
PrintBitmapFile "logo.bmp" 1 => 240
PrintText "FRESH MARKET" 30 => 240
PrintText "Apples, net 1.250 kg\n" 0 => 240
PrintText "Tare 0.000 kg\nThank you!\n" 0 => 240
SetPrinterCodePage 858 => 240
PrintTextUtf8 "Gr\xC3\xBC\xC3\x9Fe, 2,40 \xE2\x82\xAC\n" 0 => 240
SetPrinterCodePage 866 => 240
PrintTextW "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE!\n" 0 => 240
PrintQrCode "https://example.test/r/42" 4 1 => 240
BeginPrint 0 => 240
OpenCashDrawerEx => 240
WaitDrawerClosed 30000 => 240
CloseADCom => 1
