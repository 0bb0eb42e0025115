{ sale.dpr: one short sale through tarvik.dll from Delphi or Free Pascal.

  Shows the unit tarvik.pas at work: the tare field as a typed buffer read by
  position (the library leaves it unterminated), the board's whole weight
  line, texts as zero-terminated AnsiStrings, every result checked. The same
  steps as the C example: ask the printer how it is, zero, tare, read the
  weight until the board marks it stable,
  print the logo, queue and print the receipt (BeginPrint cuts), open the
  drawer and wait for the cashier to shut it. The sale stops at
  the first call that fails (no receipt after a weight that was not read, no
  drawer after a receipt that did not print) and prints its reason: the code
  the library left in the thread's last error (GetLastError) and the
  library's own words (GetLastReason). After the tare it waits for the goods
  on the platter.

    fpc -Twin32 -Pi386 sale.dpr        (or a Delphi Win32 console project;
                                        build-win32.sh makes that compiler here)
    sale.exe [logo.bmp] }
program sale;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses tarvik;

{ Delphi's Windows unit has both; declared here so that the example builds
  with Free Pascal's system unit alone. }
function GetLastError: LongWord; stdcall; external 'kernel32.dll' name 'GetLastError';
function GetTickCount: LongWord; stdcall; external 'kernel32.dll' name 'GetTickCount';

{ The calling thread's last failure in the library's words. }
function LastReason: AnsiString;
var
  Words: array[0..511] of AnsiChar;
begin
  GetLastReason(@Words[0], SizeOf(Words));
  LastReason := AnsiString(PAnsiChar(@Words[0]));
end;

const
  ERROR_TIMEOUT = 1460;

var
  LastCode: LongWord; { the last error of the call Ok saw last }

{ Writes "name = value"; False for a failed call, after its reason. The code
  and the words are taken first: WriteLn may change the code. }
function Said(const Name: AnsiString; Value: LongInt; Succeeded: Boolean): Boolean;
var
  Code: LongWord;
  Words: AnsiString;
begin
  Code := GetLastError;
  Words := LastReason;
  LastCode := Code;
  WriteLn(Name, ' = ', Value);
  if not Succeeded then WriteLn('  last error ', Code, ': ', Words);
  Said := Succeeded;
end;

function Ok(const Name: AnsiString; Value, Expected: LongInt): Boolean;
begin
  Ok := Said(Name, Value, Value = Expected);
end;

{ Before the sale: a printer that cannot print is said before anything is
  weighed; one that answers no status (1460: a one-way cable, a printer
  without real-time status) is no fault by itself, and the sale goes on. }
function PrinterReady: Boolean;
var
  Status: LongInt;
  Line: AnsiString;
begin
  Status := 0;
  PrinterReady := False;
  if not Ok('GetPrinterStatus', GetPrinterStatus(Status), RESULT_OK) then
  begin
    if LastCode <> ERROR_TIMEOUT then Exit;
    WriteLn('  no status from the printer: the sale goes on');
    PrinterReady := True;
    Exit;
  end;
  if Status and STATUS_ONLINE <> 0 then Line := 'online' else Line := 'offline';
  if Status and STATUS_COVER_OPEN <> 0 then Line := Line + ', cover open';
  if Status and STATUS_PAPER_OUT <> 0 then Line := Line + ', paper out';
  if Status and STATUS_PAPER_NEAR_END <> 0 then Line := Line + ', paper near its end';
  if Status and STATUS_ERROR <> 0 then Line := Line + ', error';
  if Status and STATUS_DRAWER_OPEN <> 0 then Line := Line + ', drawer open';
  WriteLn('  printer: ', Line);
  if (Status and STATUS_ONLINE = 0) or
     (Status and (STATUS_COVER_OPEN or STATUS_PAPER_OUT or STATUS_ERROR) <> 0) then
  begin
    WriteLn('  the printer needs attention before this sale');
    Exit;
  end;
  if Status and STATUS_PAPER_NEAR_END <> 0 then WriteLn('  change the roll soon');
  PrinterReady := True;
end;

{ Count characters of S from index First on (counted from 0, as the board's
  bytes are), without leading spaces. }
function Part(const S: AnsiString; First, Count: Integer): AnsiString;
var
  P: AnsiString;
begin
  P := Copy(S, First + 1, Count);
  while (Length(P) > 0) and (P[1] = ' ') do Delete(P, 1, 1);
  Part := P;
end;

{ A weight line the board marks stable (the simulated board: 'S' at byte 2;
  a real board's manual gives its own mark), with a net weight ([4] sign,
  [5..10] kg) above zero: goods to sell. }
function GoodsOn(const Line: AnsiString): Boolean;
var
  Kg: Double;
  Code: Integer;
begin
  GoodsOn := False;
  if (Length(Line) < 18) or (Line[3] <> 'S') or (Line[5] <> '+') then Exit;
  Val(Part(Line, 5, 6), Kg, Code);
  GoodsOn := (Code = 0) and (Kg > 0);
end;

{ The sale from the zero to the drawer; False at the first call that fails,
  with nothing after it done. }
function Sell(const Logo: AnsiString): Boolean;
var
  Net, Tare, Line, Scale: AnsiString;
  Field: TTareField;
  Weight: array[0..WEIGHT_LINE_MAX] of AnsiChar;
  I, Answer: LongInt;
  Start: LongWord;
begin
  Sell := False;
  if not PrinterReady then Exit;
  if not Ok('send_zero', send_zero, RESULT_OK) then Exit;

  FillChar(Field, SizeOf(Field), Ord(' '));
  if not Ok('send_tare', send_tare(@Field), RESULT_OK) then Exit;
  Line := '';
  for I := 0 to High(Field) do Line := Line + Field[I];
  WriteLn('  tare field "', Line, '"');

  { The whole line, not the 16-byte record, which leaves out the board's
    marks: a trade scale prices only a weight its board marks stable. }
  WriteLn('waiting for the goods on the platter, weighed stable');
  Start := GetTickCount;
  repeat
    Answer := read_weight_line(@Weight[0], SizeOf(Weight)); { paced by the board's weight lines }
    if Answer <> RESULT_FAIL then Scale := AnsiString(PAnsiChar(@Weight[0]));
  until (Answer = RESULT_FAIL) or GoodsOn(Scale) or (GetTickCount - Start >= 30000);
  if not Said('read_weight_line', Answer, Answer <> RESULT_FAIL) then Exit;
  if not GoodsOn(Scale) then
  begin
    WriteLn('  line "', Scale, '": no stable weight of goods within 30 s');
    Exit;
  end;
  Net := Part(Scale, 5, 6);
  Tare := Part(Scale, 12, 6);
  WriteLn('  line "', Scale, '": stable, net ', Scale[5], Net, ' kg, tare ', Tare, ' kg');

  if not Ok('PrintBitmapFile', PrintBitmapFile(PAnsiChar(Logo), 1), RESULT_OK) then Exit;
  if not Ok('PrintText', PrintText('FRESH MARKET', TEXT_STYLE_LARGE), RESULT_OK) then Exit;
  Line := 'Apples, net ' + Net + ' kg'#10;
  if not Ok('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK) then Exit;
  Line := 'Tare ' + Tare + ' kg'#10'Thank you!'#10;
  if not Ok('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK) then Exit;
  { 'Grüße, 2,40 €' as UTF-8 bytes in 858, 'Спасибо!' as UTF-16 in 866. }
  if not Ok('SetPrinterCodePage', SetPrinterCodePage(858), RESULT_OK) then Exit;
  if not Ok('PrintTextUtf8', PrintTextUtf8('Gr'#$C3#$BC#$C3#$9F'e, 2,40 '#$E2#$82#$AC#10, 0), RESULT_OK) then Exit;
  if not Ok('SetPrinterCodePage', SetPrinterCodePage(866), RESULT_OK) then Exit;
  if not Ok('PrintTextW', PrintTextW(PWideChar(UnicodeString(#$0421#$043F#$0430#$0441#$0438#$0431#$043E'!'#10)), 0), RESULT_OK) then Exit;
  if not Ok('PrintQrCode', PrintQrCode('https://example.test/r/42', 4, 1), RESULT_OK) then Exit;
  if not Ok('BeginPrint', BeginPrint(0), RESULT_OK) then Exit;
  if not Ok('OpenCashDrawerEx', OpenCashDrawerEx, RESULT_OK) then Exit;
  { Sold. The cashier shuts the drawer; this blocks, so a till with a window
    waits in a thread of its own. }
  if not Ok('WaitDrawerClosed', WaitDrawerClosed(30000), RESULT_OK) then
    if LastCode = ERROR_TIMEOUT then WriteLn('  the drawer is still open: remind the cashier')
    else WriteLn('  the drawer''s state is not known');
  Sell := True;
end;

var
  Logo: AnsiString;
  Sold: Boolean;
begin
  if ParamCount > 0 then Logo := AnsiString(ParamStr(1)) else Logo := 'logo.bmp';

  Sold := Ok('OpenADCom', OpenADCom(0, 0), 1);
  if Sold then Sold := Sell(Logo);
  { Texts a failed sale queued would print with the next sale's receipt. }
  if not Sold then ClearPrintQueue;
  Ok('CloseADCom', CloseADCom, 1);

  if Sold then WriteLn('sale done')
  else WriteLn('sale stopped: nothing after the failed call was done');
  if not Sold then Halt(1);
end.
