/*
 * sale_bind.c: the same sale as sale.c, with tarvik.dll bound at run time.
 *
 * Shows how a host that links no import library finds the exports: it loads
 * tarvik.dll with LoadLibraryA and takes each function with GetProcAddress,
 * by name ("send_zero") or, with --ordinal, by ordinal (MAKEINTRESOURCEA(43)),
 * and calls it through the pointer type tarvik.h declares for that export
 * (TARVIK_PFN_send_zero): a pointer of a wrong convention or argument count
 * would leave the stack unbalanced after each call. It needs no import
 * library: the header's own declarations are never called. As sale.c, it
 * prints the reason after a failed call, and waits for the goods on the
 * platter after the tare.
 *
 *   i686-w64-mingw32-gcc -Iinclude sale_bind.c -o sale_bind.exe
 *   wine sale_bind.exe [--ordinal] [logo.bmp]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvik.h" /* brings <windows.h>; TARVIK_PFN_<name>, TARVIK_ORDINAL_<name> */

static HMODULE dll;
static int byOrdinal = 0;
static int failed = 0;

/* The export called `name` at `ordinal`, looked up the way this run binds. */
static FARPROC lookup(const char* name, int ordinal) {
  FARPROC f = GetProcAddress(dll, byOrdinal ? MAKEINTRESOURCEA(ordinal) : name);
  if (f == NULL) {
    printf("%s (#%d) is not exported\n", name, ordinal);
    failed = 1;
  }
  return f;
}

/* The pointers this host calls through, each of its export's own type. */
static struct {
  TARVIK_PFN_OpenADCom OpenADCom;
  TARVIK_PFN_send_zero send_zero;
  TARVIK_PFN_send_tare send_tare;
  TARVIK_PFN_read_standard read_standard;
  TARVIK_PFN_PrintBitmapFile PrintBitmapFile;
  TARVIK_PFN_PrintText PrintText;
  TARVIK_PFN_SetPrinterCodePage SetPrinterCodePage;
  TARVIK_PFN_PrintTextUtf8 PrintTextUtf8;
  TARVIK_PFN_PrintTextW PrintTextW;
  TARVIK_PFN_PrintQrCode PrintQrCode;
  TARVIK_PFN_BeginPrint BeginPrint;
  TARVIK_PFN_OpenCashDrawerEx OpenCashDrawerEx;
  TARVIK_PFN_CloseADCom CloseADCom;
} tv;

/* GetProcAddress gives every export as a FARPROC; the cast gives it back
 * its convention and arguments (through void (*)(void), the type compilers
 * take as "any function", since a 64-bit FARPROC returns a 64-bit value). */
#define BIND(name) \
  (tv.name = (TARVIK_PFN_##name)(void (*)(void))lookup(#name, TARVIK_ORDINAL_##name))

static void print_reason(DWORD code) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                           0, text, sizeof text, NULL);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  text[n] = '\0';
  printf("  last error %lu: %s\n", (unsigned long)code, n > 0 ? text : "(no text for this code)");
}

/* The last error is taken first: printf may change it. */
static int check(const char* name, int result, int expected) {
  DWORD reason = GetLastError();
  printf("%s = %d\n", name, result);
  if (result != expected) {
    printf("  expected %d\n", expected);
    print_reason(reason);
    failed = 1;
  }
  return result;
}

static int goods_on(const TARVIK_WEIGHT_RECORD* record) {
  char kg[sizeof record->net + 1];
  memcpy(kg, record->net, sizeof record->net);
  kg[sizeof record->net] = '\0';
  return record->sign == '+' && atof(kg) > 0.0;
}

static const char* trimmed(const char* p, size_t n, char* out) {
  while (n > 0 && *p == ' ') {
    ++p;
    --n;
  }
  memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

int main(int argc, char** argv) {
  const char* logo = "logo.bmp";
  char field[TARVIK_TARE_FIELD_SIZE], net[8], tare[8], line[64];
  TARVIK_WEIGHT_RECORD record;
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ordinal") == 0)
      byOrdinal = 1;
    else
      logo = argv[i];
  }
  dll = LoadLibraryA("tarvik.dll");
  if (dll == NULL) {
    printf("tarvik.dll not found (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  BIND(OpenADCom);
  BIND(send_zero);
  BIND(send_tare);
  BIND(read_standard);
  BIND(PrintBitmapFile);
  BIND(PrintText);
  BIND(SetPrinterCodePage);
  BIND(PrintTextUtf8);
  BIND(PrintTextW);
  BIND(PrintQrCode);
  BIND(BeginPrint);
  BIND(OpenCashDrawerEx);
  BIND(CloseADCom);
  if (failed) return 1;

  check("OpenADCom", tv.OpenADCom(0, 0), 1);
  check("send_zero", tv.send_zero(), RESULT_OK);

  memset(field, ' ', sizeof field);
  check("send_tare", tv.send_tare(field), RESULT_OK);
  printf("  tare field \"%.6s\"\n", field);

  printf("waiting for the goods on the platter\n");
  {
    DWORD start = GetTickCount();
    int result;
    do {
      memset(&record, ' ', sizeof record);
      result = tv.read_standard((char*)&record);
    } while (result == RESULT_OK && !goods_on(&record) && GetTickCount() - start < 30000);
    check("read_standard", result, RESULT_OK);
  }
  trimmed(record.net, sizeof record.net, net);
  trimmed(record.tare, sizeof record.tare, tare);
  printf("  record \"%.16s\": net %c%s kg, tare %s kg\n", (const char*)&record, record.sign, net,
         tare);

  check("PrintBitmapFile", tv.PrintBitmapFile(logo, 1), RESULT_OK);
  check("PrintText", tv.PrintText("FRESH MARKET", TARVIK_TEXT_STYLE_LARGE), RESULT_OK);
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  check("PrintText", tv.PrintText(line, 0), RESULT_OK);
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  check("PrintText", tv.PrintText(line, 0), RESULT_OK);
  /* "Grüße, 2,40 €" as UTF-8 in 858, "Спасибо!" as UTF-16 in 866, a QR code. */
  check("SetPrinterCodePage", tv.SetPrinterCodePage(858), RESULT_OK);
  check("PrintTextUtf8", tv.PrintTextUtf8("Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC\n", 0),
        RESULT_OK);
  check("SetPrinterCodePage", tv.SetPrinterCodePage(866), RESULT_OK);
  check("PrintTextW", tv.PrintTextW(L"\x0421\x043F\x0430\x0441\x0438\x0431\x043E!\n", 0),
        RESULT_OK);
  check("PrintQrCode", tv.PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK);
  check("BeginPrint", tv.BeginPrint(0), RESULT_OK);
  check("OpenCashDrawerEx", tv.OpenCashDrawerEx(), RESULT_OK);
  check("CloseADCom", tv.CloseADCom(), 1);

  FreeLibrary(dll);
  printf(failed ? "sale failed\n" : "sale done\n");
  return failed;
}
