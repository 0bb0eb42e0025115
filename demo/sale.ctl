; The demo sale: one host session against the weighing board on COM6 and the
; receipt printer on COM2, in tarvikctl's call syntax (docs/tarvikctl.md).
; The demo's driver fills in {weight} (the net weight read_standard returned)
; and {amount:PRICE} (that weight times PRICE a kilogram, to the cent).
; Lines starting with '@' are stage directions for the simulated board:
; "@platter G" puts G grams on the platter (the board's gross weight).
echo Weighing...
OpenADCom 0 0 => 1
@platter 0
send_zero => 240
@platter 320
send_tare buf:6 => 240
@platter 1570
read_standard buf:16 => 240
echo Printing the receipt...
PrintBitmapFile "d:\\logo.bmp" 1 => 240
PrintText "HARBOUR MARKET" 30
PrintText "      7 Quay Lane, Portside\n" 0
PrintText "     Till 2   Receipt 000417\n" 0
PrintText "--------------------------------\n" 0
PrintText "Apples, loose\n" 0
PrintText "  {weight} kg x 2.40/kg        {amount:2.40}\n" 0
PrintText "Rye bread                   1.85\n" 0
PrintText "--------------------------------\n" 0
PrintText "TOTAL  {total:2.40:1.85}" 30
PrintText "Paid in cash. Thank you!\n" 0
BeginPrint 0 => 240
OpenCashDrawerEx => 240
CloseADCom => 1
