Attribute VB_Name = "Tarvik"
' Tarvik.bas: tarvik.dll's exports declared for Visual Basic 6 (and VBA in a
' 32-bit Office).
'
' VB6 programs are 32-bit, as the DLL needs. A Declare always calls __stdcall,
' the convention of every export but add_test; add_test (__cdecl) cannot be
' declared here (VB would report "Bad DLL calling convention") and is left out.
'
' Buffers: pass the first element of a Byte array ByRef, e.g.
'     Dim field(0 To 5) As Byte: r = send_tare(field(0))
' 6 bytes for a tare field, 16 for the weight record; the library writes no
' terminating zero, so read them by position (Chr$(field(i))).
' Texts and paths are ByVal String: VB hands them over as zero-terminated bytes
' in the system's ANSI code page, which must be the printer's.
' Calls block the program while they run: a tare about a quarter of a second,
' a silent board a few seconds before RESULT_FAIL (tarvik.h gives each call's
' bound). A Long is 32 bits.
Option Explicit

Public Const RESULT_OK As Long = 240
Public Const RESULT_FAIL As Long = 255
' PrintText styles from this one up print one centred double-size line.
Public Const TEXT_STYLE_LARGE As Long = 30
' read_weight_line's line at most; give it one byte more.
Public Const WEIGHT_LINE_MAX As Long = 32

' Scale (COM6)
Public Declare Function OpenADCom Lib "tarvik.dll" (ByVal Unused1 As Long, ByVal Unused2 As Long) As Long
Public Declare Function CloseADCom Lib "tarvik.dll" () As Long
Public Declare Function send_zero Lib "tarvik.dll" () As Long
Public Declare Function send_zero_stdcall Lib "tarvik.dll" () As Long
Public Declare Function send_tare Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function send_tare_stdcall Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function clear_tare Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function clear_tare_stdcall Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function set_tare_bykey Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function set_tare_bykey_stdcall Lib "tarvik.dll" (ByRef Field As Byte) As Long
' Field: the 6 bytes of the preset tare (" 0.500"), then filled like send_tare.
Public Declare Function send_pre_tare Lib "tarvik.dll" (ByRef Field As Byte) As Long
Public Declare Function send_pre_tare_stdcall Lib "tarvik.dll" (ByRef Field As Byte) As Long
' Record: 16 bytes: (0) sign, (1..6) net kg, (7) "0", (8) "P", (9..14) tare kg, (15) "0".
Public Declare Function read_standard Lib "tarvik.dll" (ByRef Record As Byte) As Long
Public Declare Function read_standard_stdcall Lib "tarvik.dll" (ByRef Record As Byte) As Long
' Line: the board's whole weight line, zero-terminated; the result is its length, or 255.
Public Declare Function read_weight_line Lib "tarvik.dll" (ByRef Line As Byte, ByVal Size As Long) As Long
Public Declare Function read_baseinfo Lib "tarvik.dll" (ByVal Unused As Long) As Long
Public Declare Function read_baseinfo_stdcall Lib "tarvik.dll" (ByVal Unused As Long) As Long

' Printer (COM2)
Public Declare Function PrintText Lib "tarvik.dll" (ByVal Text As String, ByVal Style As Long) As Long
Public Declare Function PrintText_stdcall Lib "tarvik.dll" (ByVal Text As String, ByVal Style As Long) As Long
Public Declare Function PrintTextByPaperWidth Lib "tarvik.dll" (ByVal Text As String, ByVal Style As Long, ByVal Unused As Long) As Long
Public Declare Function PrintTextByPaperWidth_stdcall Lib "tarvik.dll" (ByVal Text As String, ByVal Style As Long, ByVal Unused As Long) As Long
' Sends the queued texts and cuts: no CutPaper after it.
Public Declare Function BeginPrint Lib "tarvik.dll" (ByVal Unused As Long) As Long
Public Declare Function BeginPrint_stdcall Lib "tarvik.dll" (ByVal Unused As Long) As Long
Public Declare Function PrintBitmapFile Lib "tarvik.dll" (ByVal Path As String, ByVal Alignment As Long) As Long
Public Declare Function PrintBitmapFile_stdcall Lib "tarvik.dll" (ByVal Path As String, ByVal Alignment As Long) As Long
Public Declare Function CutPaper Lib "tarvik.dll" (ByVal Mode As Long) As Long
Public Declare Function OpenCashDrawerEx Lib "tarvik.dll" () As Long
Public Declare Function OpenCashDrawerEx_stdcall Lib "tarvik.dll" () As Long
' Status: the STATUS_ flags below; 255 with 1460 when no status comes back.
Public Declare Function GetPrinterStatus Lib "tarvik.dll" (ByRef Status As Long) As Long
Public Declare Function GetDrawerState Lib "tarvik.dll" (ByRef DrawerOpen As Long) As Long
Public Declare Function WaitDrawerClosed Lib "tarvik.dll" (ByVal TimeoutMs As Long) As Long
Public Const STATUS_ONLINE As Long = &H1
Public Const STATUS_COVER_OPEN As Long = &H2
Public Const STATUS_PAPER_NEAR_END As Long = &H4
Public Const STATUS_PAPER_OUT As Long = &H8
Public Const STATUS_DRAWER_OPEN As Long = &H10
Public Const STATUS_ERROR As Long = &H20
' Text in the shop's letters: the printer's table by its Windows code page,
' then a VB string as it is: PrintTextW(StrPtr(s), style) passes its UTF-16
' (a ByVal String would be turned into ANSI bytes first).
Public Declare Function SetPrinterCodePage Lib "tarvik.dll" (ByVal CodePage As Long) As Long
Public Declare Function PrintTextW Lib "tarvik.dll" (ByVal TextPtr As Long, ByVal Style As Long) As Long
' UTF-8 bytes with a zero at the end: PrintTextUtf8(Bytes(0), style).
Public Declare Function PrintTextUtf8 Lib "tarvik.dll" (ByRef Utf8 As Byte, ByVal Style As Long) As Long
Public Declare Function PrintQrCode Lib "tarvik.dll" (ByVal Text As String, ByVal ModuleDots As Long, ByVal Alignment As Long) As Long
Public Declare Function PrintBarcode Lib "tarvik.dll" (ByVal Symbology As Long, ByVal Data As String, ByVal HeightDots As Long, ByVal Alignment As Long) As Long
Public Const BARCODE_UPCA As Long = 65
Public Const BARCODE_EAN13 As Long = 67
Public Const BARCODE_EAN8 As Long = 68
Public Const BARCODE_CODE128 As Long = 73

' The last failure in the library's words: pass a String of Size characters
' (String$(512, vbNullChar)); answers the words' whole length.
Public Declare Function GetLastReason Lib "tarvik.dll" (ByVal Buffer As String, ByVal Size As Long) As Long
' Drops the queued receipt texts; answers how many it dropped.
Public Declare Function ClearPrintQueue Lib "tarvik.dll" () As Long

' Entries that do nothing and answer RESULT_OK
Public Declare Function OpenPrinter Lib "tarvik.dll" () As Long
Public Declare Function OpenPrinter_stdcall Lib "tarvik.dll" () As Long
Public Declare Function ClosePrinterEx Lib "tarvik.dll" () As Long
Public Declare Function ClosePrinterEx_stdcall Lib "tarvik.dll" () As Long
Public Declare Function ShowProduct Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long, ByVal D As Long, ByVal E As Long, ByVal F As Long) As Long
Public Declare Function ShowProduct_stdcall Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long, ByVal D As Long, ByVal E As Long, ByVal F As Long) As Long
Public Declare Function SetInvoiceParameter Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long) As Long
Public Declare Function SetInvoiceParameter_stdcall Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long) As Long
Public Declare Function PrintLabelImage Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long, ByVal D As Long) As Long
Public Declare Function PrintLabelImage_stdcall Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long, ByVal D As Long) As Long
Public Declare Function ShowBalance Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long) As Long
Public Declare Function ShowBalance_stdcall Lib "tarvik.dll" (ByVal A As Long, ByVal B As Long, ByVal C As Long) As Long
Public Declare Function SetUSBPrinterDirection Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetUSBPrinterDirection_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetTakeupMotorDirection Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetTakeupMotorDirection_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetRealPrintHeaderWidth Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetRealPrintHeaderWidth_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetHeaderReserveRows Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetHeaderReserveRows_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetDataRows Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetDataRows_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintContrast Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintContrast_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintSpeed Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintSpeed_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintOffset Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetPrintOffset_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetDefaultPaperWidth Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetDefaultPaperWidth_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetTakeLabelSensor Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetTakeLabelSensor_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetScaleType Lib "tarvik.dll" (ByVal Value As Long) As Long
Public Declare Function SetScaleType_stdcall Lib "tarvik.dll" (ByVal Value As Long) As Long
