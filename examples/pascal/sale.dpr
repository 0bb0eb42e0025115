{ sale.dpr: one short sale through tarvik.dll from Delphi or Free Pascal.

  Shows the unit tarvik.pas at work: the tare field and the weight record as
  typed buffers read by position (the library leaves them unterminated),
  texts as zero-terminated AnsiStrings, every result checked. The same steps
  as the C example: zero, tare, read the weight, print the logo, queue and
  print the receipt (BeginPrint cuts), open the drawer. After a failed call
  it prints the reason the library left in the thread's last error
  (GetLastError, in the system's words); after the tare it waits for the
  goods on the platter.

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
function FormatMessageA(Flags: LongWord; Source: Pointer; Id, Language: LongWord; Text: PAnsiChar;
  Size: LongWord; Args: Pointer): LongWord; stdcall; external 'kernel32.dll' name 'FormatMessageA';

var
  Failed: Boolean = False;

{ The system's words for a code, without the line end. }
function ErrorText(Code: LongWord): AnsiString;
var
  Text: array[0..255] of AnsiChar;
  N: LongWord;
  S: AnsiString;
begin
  N := FormatMessageA($1000 or $200, nil, Code, 0, @Text[0], SizeOf(Text), nil);
  while (N > 0) and (Text[N - 1] in [#10, #13, ' ']) do Dec(N);
  if N = 0 then S := '(no text for this code)'
  else
  begin
    SetLength(S, N);
    Move(Text[0], S[1], N);
  end;
  ErrorText := S;
end;

{ The last error is taken first: WriteLn may change it. }
function Check(const Name: AnsiString; Value, Expected: LongInt): LongInt;
var
  Reason: LongWord;
begin
  Reason := GetLastError;
  WriteLn(Name, ' = ', Value);
  if Value <> Expected then
  begin
    WriteLn('  expected ', Expected);
    WriteLn('  last error ', Reason, ': ', ErrorText(Reason));
    Failed := True;
  end;
  Check := Value;
end;

{ The characters of a field without leading spaces. }
function Trimmed(const Chars: array of AnsiChar): AnsiString;
var
  I: Integer;
  S: AnsiString;
begin
  S := '';
  I := 0;
  while (I <= High(Chars)) and (Chars[I] = ' ') do Inc(I);
  while I <= High(Chars) do
  begin
    S := S + Chars[I];
    Inc(I);
  end;
  Trimmed := S;
end;

{ The net weight of a record is above zero. }
function GoodsOn(const Rec: TWeightRecord): Boolean;
var
  Kg: Double;
  Code: Integer;
begin
  Val(Trimmed(Rec.Net), Kg, Code);
  GoodsOn := (Rec.Sign = '+') and (Code = 0) and (Kg > 0);
end;

var
  Logo, Net, Tare, Line: AnsiString;
  Field: TTareField;
  Rec: TWeightRecord;
  I, Answer: LongInt;
  Start: LongWord;
begin
  if ParamCount > 0 then Logo := AnsiString(ParamStr(1)) else Logo := 'logo.bmp';

  Check('OpenADCom', OpenADCom(0, 0), 1);
  Check('send_zero', send_zero, RESULT_OK);

  FillChar(Field, SizeOf(Field), Ord(' '));
  Check('send_tare', send_tare(@Field), RESULT_OK);
  Line := '';
  for I := 0 to High(Field) do Line := Line + Field[I];
  WriteLn('  tare field "', Line, '"');

  WriteLn('waiting for the goods on the platter');
  FillChar(Rec, SizeOf(Rec), Ord(' '));
  Start := GetTickCount;
  repeat
    Answer := read_standard(@Rec); { paced by the board's weight lines }
  until (Answer <> RESULT_OK) or GoodsOn(Rec) or (GetTickCount - Start >= 30000);
  Check('read_standard', Answer, RESULT_OK);
  Net := Trimmed(Rec.Net);
  Tare := Trimmed(Rec.Tare);
  SetLength(Line, SizeOf(Rec));
  Move(Rec, Line[1], SizeOf(Rec));
  WriteLn('  record "', Line, '": net ', Rec.Sign, Net, ' kg, tare ', Tare, ' kg');

  Check('PrintBitmapFile', PrintBitmapFile(PAnsiChar(Logo), 1), RESULT_OK);
  Check('PrintText', PrintText('FRESH MARKET', TEXT_STYLE_LARGE), RESULT_OK);
  Line := 'Apples, net ' + Net + ' kg'#10;
  Check('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK);
  Line := 'Tare ' + Tare + ' kg'#10'Thank you!'#10;
  Check('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK);
  { 'Grüße, 2,40 €' as UTF-8 bytes in 858, 'Спасибо!' as UTF-16 in 866. }
  Check('SetPrinterCodePage', SetPrinterCodePage(858), RESULT_OK);
  Check('PrintTextUtf8', PrintTextUtf8('Gr'#$C3#$BC#$C3#$9F'e, 2,40 '#$E2#$82#$AC#10, 0), RESULT_OK);
  Check('SetPrinterCodePage', SetPrinterCodePage(866), RESULT_OK);
  Check('PrintTextW', PrintTextW(PWideChar(UnicodeString(#$0421#$043F#$0430#$0441#$0438#$0431#$043E'!'#10)), 0), RESULT_OK);
  Check('PrintQrCode', PrintQrCode('https://example.test/r/42', 4, 1), RESULT_OK);
  Check('BeginPrint', BeginPrint(0), RESULT_OK);
  Check('OpenCashDrawerEx', OpenCashDrawerEx, RESULT_OK);
  Check('CloseADCom', CloseADCom, 1);

  if Failed then WriteLn('sale failed') else WriteLn('sale done');
  if Failed then Halt(1);
end.
