; The panel's sale: one host session that sells what the web panel put on
; the board, as a host should sell it. It zeroes the empty platter, tares
; the container, weighs the goods in it and sells their net weight; it stops
; at the first call that fails, so a sale whose weight cannot be read, or
; whose zero or tare the board refuses (it refuses a weight in motion),
; prints nothing and opens no drawer.
; Same syntax and placeholders as sale.ctl. The stage directions are the
; person's hands: {container} is the tare set on the page and {goods} the
; weight set on the platter, in grams. {line}, {qr} and {codepage} are what
; the person typed for the receipt; a line whose text is empty is left out.
stop-on-failure
OpenADCom 0 0 => 1
@platter 0
send_zero => 240
@platter {container}
send_tare buf:6 => 240
@platter {goods}
read_standard buf:16 => 240
PrintBitmapFile "d:\\logo.bmp" 1 => 240
PrintText "HARBOUR MARKET" 30
PrintText "      7 Quay Lane, Portside\n" 0
PrintText "   Till 2  Weighed on the panel\n" 0
PrintText "--------------------------------\n" 0
PrintText "Apples, loose (net)\n" 0
PrintText "  {weight} kg x 2.40/kg        {amount:2.40}\n" 0
PrintText "--------------------------------\n" 0
PrintText "TOTAL  {amount:2.40}" 30
PrintText "Paid in cash. Thank you!\n" 0
; What the person typed on the page, if anything: a line in the table
; chosen there, and a QR code.
SetPrinterCodePage {codepage} => 240
PrintTextUtf8 "{line}\n" 0 => 240
PrintQrCode "{qr}" 4 1 => 240
BeginPrint 0 => 240
OpenCashDrawerEx => 240
CloseADCom => 1
