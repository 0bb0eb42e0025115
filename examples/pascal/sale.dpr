{ sale.dpr: one short sale through tarvik.dll from Delphi or Free Pascal.

  Shows the unit tarvik.pas at work: the tare field and the weight record as
  typed buffers read by position (the library leaves them unterminated),
  texts as zero-terminated AnsiStrings, every result checked. The same steps
  as the C example: zero, tare, read the weight, print the logo, queue and
  print the receipt (BeginPrint cuts), open the drawer.

    fpc -Twin32 -Pi386 sale.dpr        (or a Delphi Win32 console project;
                                        build-win32.sh makes that compiler here)
    sale.exe [logo.bmp] }
program sale;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses tarvik;

var
  Failed: Boolean = False;

function Check(const Name: AnsiString; Value, Expected: LongInt): LongInt;
begin
  WriteLn(Name, ' = ', Value);
  if Value <> Expected then
  begin
    WriteLn('  expected ', Expected);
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

var
  Logo, Net, Tare, Line: AnsiString;
  Field: TTareField;
  Rec: TWeightRecord;
  I: Integer;
begin
  if ParamCount > 0 then Logo := AnsiString(ParamStr(1)) else Logo := 'logo.bmp';

  Check('OpenADCom', OpenADCom(0, 0), 1);
  Check('send_zero', send_zero, RESULT_OK);

  FillChar(Field, SizeOf(Field), Ord(' '));
  Check('send_tare', send_tare(@Field), RESULT_OK);
  Line := '';
  for I := 0 to High(Field) do Line := Line + Field[I];
  WriteLn('  tare field "', Line, '"');

  FillChar(Rec, SizeOf(Rec), Ord(' '));
  Check('read_standard', read_standard(@Rec), RESULT_OK);
  Net := Trimmed(Rec.Net);
  Tare := Trimmed(Rec.Tare);
  SetLength(Line, SizeOf(Rec));
  Move(Rec, Line[1], SizeOf(Rec));
  WriteLn('  record "', Line, '": net ', Rec.Sign, Net, ' kg, tare ', Tare, ' kg');

  Check('PrintBitmapFile', PrintBitmapFile(PAnsiChar(Logo), 1), RESULT_OK);
  Check('PrintText', PrintText('FRESH MARKET', 30), RESULT_OK);
  Line := 'Apples, net ' + Net + ' kg'#10;
  Check('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK);
  Line := 'Tare ' + Tare + ' kg'#10'Thank you!'#10;
  Check('PrintText', PrintText(PAnsiChar(Line), 0), RESULT_OK);
  Check('BeginPrint', BeginPrint(0), RESULT_OK);
  Check('OpenCashDrawerEx', OpenCashDrawerEx, RESULT_OK);
  Check('CloseADCom', CloseADCom, 1);

  if Failed then WriteLn('sale failed') else WriteLn('sale done');
  if Failed then Halt(1);
end.
