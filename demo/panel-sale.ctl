; The panel's sale: one host session that sells what the web panel put on
; the board, as a host should sell it. It zeroes the empty platter, tares
; the container, weighs the goods in it and sells their net weight; it stops
; at the first call that fails, so a sale whose weight cannot be read, or
; whose zero or tare the board refuses (it refuses a weight in motion),
; prints nothing and opens no drawer.
; Before the sale it asks the printer how it is, and it reads the board's
; whole line before it zeroes and before it prices: the panel looks at what
; these calls answer as a host does (demo_main.cpp, PanelSale): paper out,
; the cover open, an error or not online stop the sale before anything is
; weighed; a printer that answers no status (255, 1460) lets it go on; a
; line the board marks in motion, or a net weight under zero, is not sold.
; After the drawer's pulse it reads the drawer back, as the host sees it.
; Same syntax and placeholders as sale.ctl. The stage directions are the
; person's hands: {container} is the tare set on the page and {goods} the
; weight set on the platter, in grams. {line}, {qr} and {codepage} are what
; the person typed for the receipt; a line whose text is empty is left out.
stop-on-failure
GetPrinterStatus buf:4
OpenADCom 0 0 => 1
@platter 0
read_weight_line buf:33 33
send_zero => 240
@platter {container}
send_tare buf:6 => 240
@platter {goods}
read_weight_line buf:33 33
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
; The drawer springs open while its pulse runs (286 ms on, 318 ms off):
; asked at once, it would still read shut.
sleep 800
GetDrawerState buf:4
CloseADCom => 1
