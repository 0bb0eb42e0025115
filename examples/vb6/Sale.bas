Attribute VB_Name = "Sale"
' Sale.bas: one short sale through tarvik.dll from Visual Basic 6, using the
' declarations in Tarvik.bas.
'
' Shows Byte arrays passed by their first element for the tare field and the
' board's whole weight line, read back by position; texts passed as ByVal
' String; every result checked. The same steps as the C example: ask the
' printer how it is, zero, tare, read the weight until the board marks it
' stable, print the logo, queue and print the receipt
' (BeginPrint cuts), open the drawer and wait for the cashier to shut it
' (WaitDrawerClosed blocks: a form would rather poll GetDrawerState from a
' Timer). Call RunSale from a form or Sub Main; the lines it logs go to
' the Immediate window (Debug.Print). The sale stops at the first call that
' fails (no receipt after a weight that was not read, no drawer after a
' receipt that did not print) and logs its reason: the code the library left
' in the thread's last error, which VB keeps in Err.LastDllError after every
' Declare'd call until the next one, and the library's own words
' (GetLastReason). After the tare it waits for the goods on the platter.
Option Explicit

Private Declare Function GetTickCount Lib "kernel32" () As Long
Private Const ERROR_TIMEOUT As Long = 1460
Private LastCode As Long   ' the last error of the call Ok saw last

' The calling thread's last failure in the library's words.
Private Function LastReason() As String
    Dim Words As String, n As Long
    Words = String$(512, vbNullChar)
    GetLastReason Words, Len(Words)
    n = InStr(Words, vbNullChar)
    If n > 0 Then LastReason = Left$(Words, n - 1) Else LastReason = Words
End Function

' Logs "name = result"; False for a failed call, after its reason. The code
' is taken first: the next Declare'd call (GetLastReason too) replaces it.
Private Function Said(ByVal Name As String, ByVal Result As Long, ByVal Succeeded As Boolean) As Boolean
    Dim Code As Long
    Code = Err.LastDllError
    LastCode = Code
    Debug.Print Name & " = " & Result
    If Not Succeeded Then Debug.Print "  last error " & Code & ": " & LastReason()
    Said = Succeeded
End Function

Private Function Ok(ByVal Name As String, ByVal Result As Long, ByVal Expected As Long) As Boolean
    Ok = Said(Name, Result, Result = Expected)
End Function

' Before the sale: a printer that cannot print is said before anything is
' weighed; one that answers no status (1460: a one-way cable, a printer
' without real-time status) is no fault by itself, and the sale goes on.
Private Function PrinterReady() As Boolean
    Dim Status As Long, Line As String
    If Not Ok("GetPrinterStatus", GetPrinterStatus(Status), RESULT_OK) Then
        If LastCode <> ERROR_TIMEOUT Then Exit Function
        Debug.Print "  no status from the printer: the sale goes on"
        PrinterReady = True
        Exit Function
    End If
    If Status And STATUS_ONLINE Then Line = "online" Else Line = "offline"
    If Status And STATUS_COVER_OPEN Then Line = Line & ", cover open"
    If Status And STATUS_PAPER_OUT Then Line = Line & ", paper out"
    If Status And STATUS_PAPER_NEAR_END Then Line = Line & ", paper near its end"
    If Status And STATUS_ERROR Then Line = Line & ", error"
    If Status And STATUS_DRAWER_OPEN Then Line = Line & ", drawer open"
    Debug.Print "  printer: " & Line
    If (Status And STATUS_ONLINE) = 0 Or (Status And (STATUS_COVER_OPEN Or STATUS_PAPER_OUT Or STATUS_ERROR)) <> 0 Then
        Debug.Print "  the printer needs attention before this sale"
        Exit Function
    End If
    If Status And STATUS_PAPER_NEAR_END Then Debug.Print "  change the roll soon"
    PrinterReady = True
End Function

' A weight line the board marks stable (the simulated board: "S" at byte 2;
' a real board's manual gives its own mark), with a net weight ([4] sign,
' [5..10] kg) above zero: goods to sell.
Private Function GoodsOn(Weight() As Byte, ByVal Length As Long) As Boolean
    If Length < 18 Then Exit Function
    GoodsOn = Weight(2) = Asc("S") And Weight(4) = Asc("+") And Val(Part(Weight, 5, 6)) > 0
End Function

' The line read_weight_line left in Weight, up to its zero.
Private Function LineText(Weight() As Byte) As String
    Dim i As Long
    For i = 0 To UBound(Weight)
        If Weight(i) = 0 Then Exit For
        LineText = LineText & Chr$(Weight(i))
    Next i
End Function

' Count bytes of Buffer from First on, as text without leading spaces.
Private Function Part(Buffer() As Byte, ByVal First As Long, ByVal Count As Long) As String
    Dim i As Long, s As String
    For i = First To First + Count - 1
        s = s & Chr$(Buffer(i))
    Next i
    Part = LTrim$(s)
End Function

' The sale from the zero to the drawer; False at the first call that fails,
' with nothing after it done.
Private Function Sell(ByVal Logo As String) As Boolean
    Dim Field(0 To 5) As Byte
    Dim Weight(0 To WEIGHT_LINE_MAX) As Byte
    Dim NetKg As String, TareKg As String, i As Long, Result As Long, Start As Long

    If Not PrinterReady() Then Exit Function
    If Not Ok("send_zero", send_zero(), RESULT_OK) Then Exit Function

    For i = 0 To 5: Field(i) = 32: Next i
    If Not Ok("send_tare", send_tare(Field(0)), RESULT_OK) Then Exit Function
    Debug.Print "  tare field """ & Part(Field, 0, 6) & """"

    ' The whole line, not the 16-byte record, which leaves out the board's
    ' marks: a trade scale prices only a weight its board marks stable.
    Debug.Print "waiting for the goods on the platter, weighed stable"
    Start = GetTickCount()
    Do
        Result = read_weight_line(Weight(0), WEIGHT_LINE_MAX + 1)
        If Result = RESULT_FAIL Then Exit Do   ' VB's And does not stop early
    Loop While Not GoodsOn(Weight, Result) And GetTickCount() - Start < 30000
    If Not Said("read_weight_line", Result, Result <> RESULT_FAIL) Then Exit Function
    If Not GoodsOn(Weight, Result) Then
        Debug.Print "  line """ & LineText(Weight) & """: no stable weight of goods within 30 s"
        Exit Function
    End If
    NetKg = Part(Weight, 5, 6)
    TareKg = Part(Weight, 12, 6)
    Debug.Print "  line """ & LineText(Weight) & """: stable, net " & Chr$(Weight(4)) & NetKg & " kg, tare " & TareKg & " kg"

    If Not Ok("PrintBitmapFile", PrintBitmapFile(Logo, 1), RESULT_OK) Then Exit Function
    If Not Ok("PrintText", PrintText("FRESH MARKET", TEXT_STYLE_LARGE), RESULT_OK) Then Exit Function
    If Not Ok("PrintText", PrintText("Apples, net " & NetKg & " kg" & vbLf, 0), RESULT_OK) Then Exit Function
    If Not Ok("PrintText", PrintText("Tare " & TareKg & " kg" & vbLf & "Thank you!" & vbLf, 0), RESULT_OK) Then Exit Function
    ' VB strings in the printer's table: as UTF-8 bytes, or as they are (UTF-16).
    Dim Utf8() As Byte
    Utf8 = Utf8Bytes("Gr" & ChrW$(&HFC) & ChrW$(&HDF) & "e, 2,40 " & ChrW$(&H20AC) & vbLf)
    If Not Ok("SetPrinterCodePage", SetPrinterCodePage(858), RESULT_OK) Then Exit Function
    If Not Ok("PrintTextUtf8", PrintTextUtf8(Utf8(0), 0), RESULT_OK) Then Exit Function
    If Not Ok("SetPrinterCodePage", SetPrinterCodePage(866), RESULT_OK) Then Exit Function
    If Not Ok("PrintTextW", PrintTextW(StrPtr(ChrW$(&H421) & ChrW$(&H43F) & ChrW$(&H430) & ChrW$(&H441) & ChrW$(&H438) & ChrW$(&H431) & ChrW$(&H43E) & "!" & vbLf), 0), RESULT_OK) Then Exit Function
    If Not Ok("PrintQrCode", PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK) Then Exit Function
    If Not Ok("BeginPrint", BeginPrint(0), RESULT_OK) Then Exit Function
    If Not Ok("OpenCashDrawerEx", OpenCashDrawerEx(), RESULT_OK) Then Exit Function
    ' Sold. The cashier shuts the drawer.
    If Not Ok("WaitDrawerClosed", WaitDrawerClosed(30000), RESULT_OK) Then
        If LastCode = ERROR_TIMEOUT Then
            Debug.Print "  the drawer is still open: remind the cashier"
        Else
            Debug.Print "  the drawer's state is not known"
        End If
    End If
    Sell = True
End Function

Public Function RunSale(Optional ByVal Logo As String = "logo.bmp") As Boolean
    Dim Sold As Boolean
    On Error GoTo NotLoaded
    Sold = Ok("OpenADCom", OpenADCom(0, 0), 1)
    On Error GoTo 0
    If Sold Then Sold = Sell(Logo)
    ' Texts a failed sale queued would print with the next sale's receipt.
    If Not Sold Then ClearPrintQueue
    Ok "CloseADCom", CloseADCom(), 1
    If Sold Then Debug.Print "sale done" Else Debug.Print "sale stopped: nothing after the failed call was done"
    RunSale = Sold
    Exit Function
NotLoaded:
    ' Error 48: VB6 is a 32-bit process, so it loads only the 32-bit tarvik.dll
    ' (the 64-bit one answers 193, a file that is missing 126).
    If Err.Number = 48 Or Err.Number = 53 Then
        Debug.Print "tarvik.dll did not load: VB6 is 32-bit, so it needs the 32-bit tarvik.dll " & _
            "beside the program or on its path (the 64-bit one does not load into it)"
    Else
        Debug.Print "OpenADCom: error " & Err.Number & ": " & Err.Description
    End If
    RunSale = False
End Function

' The UTF-8 bytes of a VB string (characters below U+10000), with a zero at
' the end, for PrintTextUtf8.
Private Function Utf8Bytes(ByVal Text As String) As Byte()
    Dim Out() As Byte, N As Long, I As Long, C As Long
    ReDim Out(0 To 3 * Len(Text))
    For I = 1 To Len(Text)
        C = AscW(Mid$(Text, I, 1)) And &HFFFF&
        If C < &H80 Then
            Out(N) = C: N = N + 1
        ElseIf C < &H800 Then
            Out(N) = &HC0 Or (C \ &H40): Out(N + 1) = &H80 Or (C And &H3F): N = N + 2
        Else
            Out(N) = &HE0 Or (C \ &H1000): Out(N + 1) = &H80 Or ((C \ &H40) And &H3F)
            Out(N + 2) = &H80 Or (C And &H3F): N = N + 3
        End If
    Next
    ReDim Preserve Out(0 To N)
    Out(N) = 0
    Utf8Bytes = Out
End Function
