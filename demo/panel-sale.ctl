; The panel's sale: one host session that weighs whatever the web panel has
; put on the board's platter (less its tare) and prints the receipt for it.
; Same syntax and placeholders as sale.ctl; no stage directions, so the
; weight is the person's. It stops at the first call that fails, so a
; weight that cannot be read prints nothing and opens no drawer.
stop-on-failure
OpenADCom 0 0 => 1
read_standard buf:16 => 240
PrintBitmapFile "d:\\logo.bmp" 1 => 240
PrintText "HARBOUR MARKET" 30
PrintText "      7 Quay Lane, Portside\n" 0
PrintText "   Till 2  Weighed on the panel\n" 0
PrintText "--------------------------------\n" 0
PrintText "Apples, loose\n" 0
PrintText "  {weight} kg x 2.40/kg        {amount:2.40}\n" 0
PrintText "--------------------------------\n" 0
PrintText "TOTAL  {amount:2.40}" 30
PrintText "Paid in cash. Thank you!\n" 0
BeginPrint 0 => 240
OpenCashDrawerEx => 240
CloseADCom => 1
