; The example hosts' sale in tarvikctl's call syntax: what each host must send
; on COM2 and leave in d:\log.txt, byte for byte, when the platter is empty
; for the zero and the tare and holds 1.250 kg of goods for the read.
OpenADCom 0 0 => 1
send_zero => 240
send_tare buf:6:20 => 240
; the goods go on the platter here (run-sale.sh splits the run at this line)
read_standard buf:16:20 => 240
PrintBitmapFile "logo.bmp" 1 => 240
PrintText "FRESH MARKET" 30 => 240
PrintText "Apples, net 1.250 kg\n" 0 => 240
PrintText "Tare 0.000 kg\nThank you!\n" 0 => 240
BeginPrint 0 => 240
OpenCashDrawerEx => 240
CloseADCom => 1
