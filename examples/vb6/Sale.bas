Attribute VB_Name = "Sale"
' Sale.bas: one short sale through tarvik.dll from Visual Basic 6, using the
' declarations in Tarvik.bas.
'
' Shows Byte arrays passed by their first element for the tare field and the
' weight record, read back by position; texts passed as ByVal String; every
' result checked. The same steps as the C example: zero, tare, read the
' weight, print the logo, queue and print the receipt (BeginPrint cuts), open
' the drawer. Call RunSale from a form or Sub Main; the lines it logs go to
' the Immediate window (Debug.Print). After a failed call it logs the reason
' the library left in the thread's last error: VB keeps it in Err.LastDllError
' after every Declare'd call, until the next one. After the tare it waits for
' the goods on the platter.
Option Explicit

Private Declare Function GetTickCount Lib "kernel32" () As Long
Private Declare Function FormatMessageA Lib "kernel32" (ByVal Flags As Long, ByVal Source As Long, _
    ByVal Id As Long, ByVal Language As Long, ByVal Text As String, ByVal Size As Long, _
    ByVal Args As Long) As Long

Private Failed As Boolean

' The system's words for a code.
Private Function ErrorText(ByVal Code As Long) As String
    Dim Text As String, n As Long
    Text = String$(256, vbNullChar)
    n = FormatMessageA(&H1000 Or &H200, 0, Code, 0, Text, Len(Text), 0)
    If n = 0 Then ErrorText = "(no text for this code)" Else ErrorText = Trim$(Replace(Left$(Text, n), vbCrLf, ""))
End Function

' The last error is taken first: the next Declare'd call replaces it.
Private Function Check(ByVal Name As String, ByVal Result As Long, ByVal Expected As Long) As Long
    Dim Reason As Long
    Reason = Err.LastDllError
    Debug.Print Name & " = " & Result
    If Result <> Expected Then
        Debug.Print "  expected " & Expected
        Debug.Print "  last error " & Reason & ": " & ErrorText(Reason)
        Failed = True
    End If
    Check = Result
End Function

' The net weight of a record ([0] sign, [1..6] kg) is above zero.
Private Function GoodsOn(Record() As Byte) As Boolean
    GoodsOn = Record(0) = Asc("+") And Val(Part(Record, 1, 6)) > 0
End Function

' Count bytes of Buffer from First on, as text without leading spaces.
Private Function Part(Buffer() As Byte, ByVal First As Long, ByVal Count As Long) As String
    Dim i As Long, s As String
    For i = First To First + Count - 1
        s = s & Chr$(Buffer(i))
    Next i
    Part = LTrim$(s)
End Function

Public Function RunSale(Optional ByVal Logo As String = "logo.bmp") As Boolean
    Dim Field(0 To 5) As Byte
    Dim Record(0 To 15) As Byte
    Dim NetKg As String, TareKg As String, i As Long, Result As Long, Start As Long

    Failed = False
    Check "OpenADCom", OpenADCom(0, 0), 1
    Check "send_zero", send_zero(), RESULT_OK

    For i = 0 To 5: Field(i) = 32: Next i
    Check "send_tare", send_tare(Field(0)), RESULT_OK
    Debug.Print "  tare field """ & Part(Field, 0, 6) & """"

    Debug.Print "waiting for the goods on the platter"
    For i = 0 To 15: Record(i) = 32: Next i
    Start = GetTickCount()
    Do
        Result = read_standard(Record(0))
        If Result <> RESULT_OK Then Exit Do   ' VB's And does not stop early
    Loop While Not GoodsOn(Record) And GetTickCount() - Start < 30000
    Check "read_standard", Result, RESULT_OK
    NetKg = Part(Record, 1, 6)
    TareKg = Part(Record, 9, 6)
    Debug.Print "  net " & Chr$(Record(0)) & NetKg & " kg, tare " & TareKg & " kg"

    Check "PrintBitmapFile", PrintBitmapFile(Logo, 1), RESULT_OK
    Check "PrintText", PrintText("FRESH MARKET", TEXT_STYLE_LARGE), RESULT_OK
    Check "PrintText", PrintText("Apples, net " & NetKg & " kg" & vbLf, 0), RESULT_OK
    Check "PrintText", PrintText("Tare " & TareKg & " kg" & vbLf & "Thank you!" & vbLf, 0), RESULT_OK
    ' VB strings in the printer's table: as UTF-8 bytes, or as they are (UTF-16).
    Dim Utf8() As Byte
    Utf8 = Utf8Bytes("Gr" & ChrW$(&HFC) & ChrW$(&HDF) & "e, 2,40 " & ChrW$(&H20AC) & vbLf)
    Check "SetPrinterCodePage", SetPrinterCodePage(858), RESULT_OK
    Check "PrintTextUtf8", PrintTextUtf8(Utf8(0), 0), RESULT_OK
    Check "SetPrinterCodePage", SetPrinterCodePage(866), RESULT_OK
    Check "PrintTextW", PrintTextW(StrPtr(ChrW$(&H421) & ChrW$(&H43F) & ChrW$(&H430) & ChrW$(&H441) & ChrW$(&H438) & ChrW$(&H431) & ChrW$(&H43E) & "!" & vbLf), 0), RESULT_OK
    Check "PrintQrCode", PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK
    Check "BeginPrint", BeginPrint(0), RESULT_OK
    Check "OpenCashDrawerEx", OpenCashDrawerEx(), RESULT_OK
    Check "CloseADCom", CloseADCom(), 1

    RunSale = Not Failed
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
