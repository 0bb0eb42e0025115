{ tarvik.pas: every tarvik.dll export declared for Delphi and Free Pascal.

  The program must be a 32-bit Windows program (Delphi's Win32 platform,
  fpc -Twin32 -Pi386): a 64-bit process cannot load the 32-bit DLL. Every
  export but add_test is stdcall; each argument is one 32-bit value.

  Buffers are the caller's: TTareField (6 bytes) and TWeightRecord (16 bytes).
  The library writes into them and never adds a terminating zero, so read
  them by position. Texts and paths are zero-terminated bytes in the printer's
  code page (PAnsiChar; in Unicode Delphi, convert with AnsiString(...) or
  your code page's encoding first). Calls block the calling thread: a tare
  takes about a quarter of a second, a silent board holds a scale call a
  few seconds before RESULT_FAIL (tarvik.h gives each call's bound). }
unit tarvik;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
  TarvikDll = 'tarvik.dll';
  RESULT_OK = 240;
  RESULT_FAIL = 255;
  { PrintText styles from this one up print one centred double-size line. }
  TEXT_STYLE_LARGE = 30;
  { read_weight_line's line at most; give it one byte more. }
  WEIGHT_LINE_MAX = 32;
  { GetPrinterStatus's flags. }
  STATUS_ONLINE = $01;
  STATUS_COVER_OPEN = $02;
  STATUS_PAPER_NEAR_END = $04;
  STATUS_PAPER_OUT = $08;
  STATUS_DRAWER_OPEN = $10;
  STATUS_ERROR = $20;

type
  TTareField = packed array[0..5] of AnsiChar;
  PTareField = ^TTareField;
  { The record read_standard fills, at these offsets. }
  TWeightRecord = packed record
    Sign: AnsiChar;                       { 0: '+' or '-' }
    Net: packed array[0..5] of AnsiChar;  { 1..6: net weight in kg, e.g. ' 1.250' }
    Zero1: AnsiChar;                      { 7: '0' }
    Mark: AnsiChar;                       { 8: 'P' }
    Tare: packed array[0..5] of AnsiChar; { 9..14: tare in kg }
    Zero2: AnsiChar;                      { 15: '0' }
  end;
  PWeightRecord = ^TWeightRecord;

{ Scale (COM6) }
function OpenADCom(Unused1, Unused2: LongInt): LongInt; stdcall; external TarvikDll name 'OpenADCom';
function CloseADCom: LongInt; stdcall; external TarvikDll name 'CloseADCom';
function send_zero: LongInt; stdcall; external TarvikDll name 'send_zero';
function send_zero_stdcall: LongInt; stdcall; external TarvikDll name 'send_zero_stdcall';
{ Field may be nil; it gets the tare field (5 or 6 bytes written). }
function send_tare(Field: PTareField): LongInt; stdcall; external TarvikDll name 'send_tare';
function send_tare_stdcall(Field: PTareField): LongInt; stdcall; external TarvikDll name 'send_tare_stdcall';
function clear_tare(Field: PTareField): LongInt; stdcall; external TarvikDll name 'clear_tare';
function clear_tare_stdcall(Field: PTareField): LongInt; stdcall; external TarvikDll name 'clear_tare_stdcall';
function set_tare_bykey(Field: PTareField): LongInt; stdcall; external TarvikDll name 'set_tare_bykey';
function set_tare_bykey_stdcall(Field: PTareField): LongInt; stdcall; external TarvikDll name 'set_tare_bykey_stdcall';
{ Field holds the 6 bytes of the preset tare (' 0.500'); nil gives RESULT_FAIL. }
function send_pre_tare(Field: PTareField): LongInt; stdcall; external TarvikDll name 'send_pre_tare';
function send_pre_tare_stdcall(Field: PTareField): LongInt; stdcall; external TarvikDll name 'send_pre_tare_stdcall';
function read_standard(WeightRecord: PWeightRecord): LongInt; stdcall; external TarvikDll name 'read_standard';
function read_standard_stdcall(WeightRecord: PWeightRecord): LongInt; stdcall; external TarvikDll name 'read_standard_stdcall';
{ Line gets the board's whole weight line, zero-terminated; the result is its length, or RESULT_FAIL. }
function read_weight_line(Line: PAnsiChar; Size: LongInt): LongInt; stdcall; external TarvikDll name 'read_weight_line';
function read_baseinfo(Unused: LongInt): LongInt; stdcall; external TarvikDll name 'read_baseinfo';
function read_baseinfo_stdcall(Unused: LongInt): LongInt; stdcall; external TarvikDll name 'read_baseinfo_stdcall';

{ Printer (COM2) }
function PrintText(Text: PAnsiChar; Style: LongInt): LongInt; stdcall; external TarvikDll name 'PrintText';
function PrintText_stdcall(Text: PAnsiChar; Style: LongInt): LongInt; stdcall; external TarvikDll name 'PrintText_stdcall';
function PrintTextByPaperWidth(Text: PAnsiChar; Style, Unused: LongInt): LongInt; stdcall; external TarvikDll name 'PrintTextByPaperWidth';
function PrintTextByPaperWidth_stdcall(Text: PAnsiChar; Style, Unused: LongInt): LongInt; stdcall; external TarvikDll name 'PrintTextByPaperWidth_stdcall';
{ Sends the queued texts and cuts: no CutPaper after it. }
function BeginPrint(Unused: LongInt): LongInt; stdcall; external TarvikDll name 'BeginPrint';
function BeginPrint_stdcall(Unused: LongInt): LongInt; stdcall; external TarvikDll name 'BeginPrint_stdcall';
function PrintBitmapFile(Path: PAnsiChar; Alignment: LongInt): LongInt; stdcall; external TarvikDll name 'PrintBitmapFile';
function PrintBitmapFile_stdcall(Path: PAnsiChar; Alignment: LongInt): LongInt; stdcall; external TarvikDll name 'PrintBitmapFile_stdcall';
function CutPaper(Mode: LongInt): LongInt; stdcall; external TarvikDll name 'CutPaper';
function OpenCashDrawerEx: LongInt; stdcall; external TarvikDll name 'OpenCashDrawerEx';
function OpenCashDrawerEx_stdcall: LongInt; stdcall; external TarvikDll name 'OpenCashDrawerEx_stdcall';
{ Status gets the STATUS_ flags; RESULT_FAIL with 1460 when no status comes back. }
function GetPrinterStatus(var Status: LongInt): LongInt; stdcall; external TarvikDll name 'GetPrinterStatus';
function GetDrawerState(var DrawerOpen: LongInt): LongInt; stdcall; external TarvikDll name 'GetDrawerState';
function WaitDrawerClosed(TimeoutMs: LongInt): LongInt; stdcall; external TarvikDll name 'WaitDrawerClosed';
{ Text in the shop's letters: the printer's table by its Windows code page,
  then UTF-16 (PWideChar(UnicodeString)) or UTF-8 (PAnsiChar(UTF8String)). }
function SetPrinterCodePage(CodePage: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrinterCodePage';
function PrintTextUtf8(Text: PAnsiChar; Style: LongInt): LongInt; stdcall; external TarvikDll name 'PrintTextUtf8';
function PrintTextW(Text: PWideChar; Style: LongInt): LongInt; stdcall; external TarvikDll name 'PrintTextW';
function PrintQrCode(Text: PAnsiChar; ModuleDots, Alignment: LongInt): LongInt; stdcall; external TarvikDll name 'PrintQrCode';
function PrintBarcode(Symbology: LongInt; Data: PAnsiChar; HeightDots, Alignment: LongInt): LongInt; stdcall; external TarvikDll name 'PrintBarcode';

{ The last failure in the library's words; answers their whole length. }
function GetLastReason(Buffer: PAnsiChar; Size: LongInt): LongInt; stdcall; external TarvikDll name 'GetLastReason';
{ Drops the queued receipt texts; answers how many it dropped. }
function ClearPrintQueue: LongInt; stdcall; external TarvikDll name 'ClearPrintQueue';

{ Entries that do nothing and answer RESULT_OK }
function OpenPrinter: LongInt; stdcall; external TarvikDll name 'OpenPrinter';
function OpenPrinter_stdcall: LongInt; stdcall; external TarvikDll name 'OpenPrinter_stdcall';
function ClosePrinterEx: LongInt; stdcall; external TarvikDll name 'ClosePrinterEx';
function ClosePrinterEx_stdcall: LongInt; stdcall; external TarvikDll name 'ClosePrinterEx_stdcall';
function ShowProduct(A, B, C, D, E, F: LongInt): LongInt; stdcall; external TarvikDll name 'ShowProduct';
function ShowProduct_stdcall(A, B, C, D, E, F: LongInt): LongInt; stdcall; external TarvikDll name 'ShowProduct_stdcall';
function SetInvoiceParameter(A, B: LongInt): LongInt; stdcall; external TarvikDll name 'SetInvoiceParameter';
function SetInvoiceParameter_stdcall(A, B: LongInt): LongInt; stdcall; external TarvikDll name 'SetInvoiceParameter_stdcall';
function PrintLabelImage(A, B, C, D: LongInt): LongInt; stdcall; external TarvikDll name 'PrintLabelImage';
function PrintLabelImage_stdcall(A, B, C, D: LongInt): LongInt; stdcall; external TarvikDll name 'PrintLabelImage_stdcall';
function ShowBalance(A, B, C: LongInt): LongInt; stdcall; external TarvikDll name 'ShowBalance';
function ShowBalance_stdcall(A, B, C: LongInt): LongInt; stdcall; external TarvikDll name 'ShowBalance_stdcall';
function SetUSBPrinterDirection(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetUSBPrinterDirection';
function SetUSBPrinterDirection_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetUSBPrinterDirection_stdcall';
function SetTakeupMotorDirection(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetTakeupMotorDirection';
function SetTakeupMotorDirection_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetTakeupMotorDirection_stdcall';
function SetRealPrintHeaderWidth(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetRealPrintHeaderWidth';
function SetRealPrintHeaderWidth_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetRealPrintHeaderWidth_stdcall';
function SetHeaderReserveRows(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetHeaderReserveRows';
function SetHeaderReserveRows_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetHeaderReserveRows_stdcall';
function SetDataRows(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetDataRows';
function SetDataRows_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetDataRows_stdcall';
function SetPrintContrast(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintContrast';
function SetPrintContrast_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintContrast_stdcall';
function SetPrintSpeed(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintSpeed';
function SetPrintSpeed_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintSpeed_stdcall';
function SetPrintOffset(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintOffset';
function SetPrintOffset_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetPrintOffset_stdcall';
function SetDefaultPaperWidth(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetDefaultPaperWidth';
function SetDefaultPaperWidth_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetDefaultPaperWidth_stdcall';
function SetTakeLabelSensor(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetTakeLabelSensor';
function SetTakeLabelSensor_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetTakeLabelSensor_stdcall';
function SetScaleType(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetScaleType';
function SetScaleType_stdcall(Value: LongInt): LongInt; stdcall; external TarvikDll name 'SetScaleType_stdcall';

{ The one cdecl export }
function add_test(A, B: LongInt): LongInt; cdecl; external TarvikDll name 'add_test';

implementation

end.
