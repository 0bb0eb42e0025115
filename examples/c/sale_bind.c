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
 * stops at the first call that fails and prints its code and the library's
 * words (GetLastReason, bound as the others), and waits for the goods on the
 * platter after the tare. A tarvik.dll of the other width does not load
 * (193): it says which width each is, as a technician needs to hear it.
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
  TARVIK_PFN_read_weight_line read_weight_line;
  TARVIK_PFN_PrintBitmapFile PrintBitmapFile;
  TARVIK_PFN_PrintText PrintText;
  TARVIK_PFN_BeginPrint BeginPrint;
  TARVIK_PFN_OpenCashDrawerEx OpenCashDrawerEx;
  TARVIK_PFN_CloseADCom CloseADCom;
  TARVIK_PFN_SetPrinterCodePage SetPrinterCodePage;
  TARVIK_PFN_PrintTextUtf8 PrintTextUtf8;
  TARVIK_PFN_PrintTextW PrintTextW;
  TARVIK_PFN_PrintQrCode PrintQrCode;
  TARVIK_PFN_GetLastReason GetLastReason;
  TARVIK_PFN_ClearPrintQueue ClearPrintQueue;
  TARVIK_PFN_GetPrinterStatus GetPrinterStatus;
  TARVIK_PFN_WaitDrawerClosed WaitDrawerClosed;
} tv;

/* GetProcAddress gives every export as a FARPROC; the cast gives it back
 * its convention and arguments (through void (*)(void), the type compilers
 * take as "any function", since a 64-bit FARPROC returns a 64-bit value). */
#define BIND(name) \
  (tv.name = (TARVIK_PFN_##name)(void (*)(void))lookup(#name, TARVIK_ORDINAL_##name))

/* The last error of the call said() saw last. */
static DWORD last_code;

/* Prints "name = result"; 0 for a failed call, after its reason: the code
 * and the library's words, both taken before printf may change them. */
static int said(const char* name, int result, int succeeded) {
  DWORD code = GetLastError();
  char words[512];
  tv.GetLastReason(words, sizeof words);
  last_code = code;
  printf("%s = %d\n", name, result);
  if (succeeded) return 1;
  printf("  last error %lu: %s\n", (unsigned long)code, words);
  return 0;
}

static int ok(const char* name, int result, int expected) {
  return said(name, result, result == expected);
}

/* The width a DLL file was built for, from its PE header's machine field:
 * 32, 64, or 0 when the file is neither or cannot be read. */
static int dll_width(const char* path) {
  unsigned char header[0x40], pe[6];
  unsigned long at;
  int width = 0;
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  if (fread(header, 1, sizeof header, f) == sizeof header && header[0] == 'M' &&
      header[1] == 'Z') {
    at = header[0x3C] | header[0x3D] << 8 | (unsigned long)header[0x3E] << 16 |
         (unsigned long)header[0x3F] << 24;
    if (at < 0x10000000 && fseek(f, (long)at, SEEK_SET) == 0 &&
        fread(pe, 1, sizeof pe, f) == sizeof pe && memcmp(pe, "PE\0\0", 4) == 0) {
      unsigned machine = pe[4] | pe[5] << 8;
      width = machine == 0x014C ? 32 : machine == 0x8664 ? 64 : 0;
    }
  }
  fclose(f);
  return width;
}

/* Why tarvik.dll did not load, in words: 193 is most often a DLL of the
 * other width (a process loads only DLLs of its own), which "not found"
 * would hide. */
static void say_why_not_loaded(DWORD error) {
  const int mine = (int)sizeof(void*) * 8;
  char path[MAX_PATH];
  int theirs = 0;
  if (SearchPathA(NULL, "tarvik.dll", NULL, sizeof path, path, NULL) == 0)
    strcpy(path, "tarvik.dll");
  else
    theirs = dll_width(path);
  if (error == ERROR_BAD_EXE_FORMAT && theirs != 0 && theirs != mine)
    printf("%s is the %d-bit DLL and this process is %d-bit (error 193): run the %d-bit build "
           "of this program, or put the %d-bit tarvik.dll on its path\n",
           path, theirs, mine, theirs, mine);
  else if (error == ERROR_BAD_EXE_FORMAT)
    printf("%s is not a DLL this %d-bit process can load (error 193)\n", path, mine);
  else if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
    printf("tarvik.dll not found (error %lu): put it beside this program or on its path\n",
           (unsigned long)error);
  else
    printf("tarvik.dll did not load (error %lu)\n", (unsigned long)error);
}

/* Before the sale, as sale.c: a printer that cannot print is said before
 * anything is weighed; one without status (1460) lets the sale go on. */
static int printer_ready(void) {
  int status = 0;
  if (!ok("GetPrinterStatus", tv.GetPrinterStatus(&status), RESULT_OK)) {
    if (last_code != ERROR_TIMEOUT) return 0;
    printf("  no status from the printer: the sale goes on\n");
    return 1;
  }
  printf("  printer: %s%s%s%s%s%s\n", status & TARVIK_STATUS_ONLINE ? "online" : "offline",
         status & TARVIK_STATUS_COVER_OPEN ? ", cover open" : "",
         status & TARVIK_STATUS_PAPER_OUT ? ", paper out" : "",
         status & TARVIK_STATUS_PAPER_NEAR_END ? ", paper near its end" : "",
         status & TARVIK_STATUS_ERROR ? ", error" : "",
         status & TARVIK_STATUS_DRAWER_OPEN ? ", drawer open" : "");
  if (!(status & TARVIK_STATUS_ONLINE) ||
      (status & (TARVIK_STATUS_COVER_OPEN | TARVIK_STATUS_PAPER_OUT | TARVIK_STATUS_ERROR))) {
    printf("  the printer needs attention before this sale\n");
    return 0;
  }
  if (status & TARVIK_STATUS_PAPER_NEAR_END) printf("  change the roll soon\n");
  return 1;
}

/* A weight line the board marks stable ('S' at byte 2 on the simulated
 * board; a real board's manual gives its mark) with a net weight ([4] sign,
 * [5..10] kg) above zero, as sale.c. */
static int goods_on(const char* line, int length) {
  char kg[7];
  if (length < 18 || line[2] != 'S' || line[4] != '+') return 0;
  memcpy(kg, line + 5, 6);
  kg[6] = '\0';
  return atof(kg) > 0.0;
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

/* The sale from the zero to the drawer; 0 at the first call that fails,
 * with nothing after it done. */
static int sell(const char* logo) {
  char field[TARVIK_TARE_FIELD_SIZE], net[8], tare[8], line[64];
  char weight[TARVIK_WEIGHT_LINE_MAX + 1];

  if (!printer_ready()) return 0;
  if (!ok("send_zero", tv.send_zero(), RESULT_OK)) return 0;

  memset(field, ' ', sizeof field);
  if (!ok("send_tare", tv.send_tare(field), RESULT_OK)) return 0;
  printf("  tare field \"%.6s\"\n", field);

  printf("waiting for the goods on the platter, weighed stable\n");
  {
    DWORD start = GetTickCount();
    int length;
    do {
      length = tv.read_weight_line(weight, sizeof weight);
    } while (length != RESULT_FAIL && !goods_on(weight, length) && GetTickCount() - start < 30000);
    if (!said("read_weight_line", length, length != RESULT_FAIL)) return 0;
    if (!goods_on(weight, length)) {
      printf("  line \"%s\": no stable weight of goods within 30 s\n", weight);
      return 0;
    }
  }
  trimmed(weight + 5, 6, net);
  trimmed(weight + 12, 6, tare);
  printf("  line \"%s\": stable, net %c%s kg, tare %s kg\n", weight, weight[4], net, tare);

  if (!ok("PrintBitmapFile", tv.PrintBitmapFile(logo, 1), RESULT_OK)) return 0;
  if (!ok("PrintText", tv.PrintText("FRESH MARKET", TARVIK_TEXT_STYLE_LARGE), RESULT_OK)) return 0;
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  if (!ok("PrintText", tv.PrintText(line, 0), RESULT_OK)) return 0;
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  if (!ok("PrintText", tv.PrintText(line, 0), RESULT_OK)) return 0;
  /* "Grüße, 2,40 €" as UTF-8 in 858, "Спасибо!" as UTF-16 in 866, a QR code. */
  if (!ok("SetPrinterCodePage", tv.SetPrinterCodePage(858), RESULT_OK)) return 0;
  if (!ok("PrintTextUtf8", tv.PrintTextUtf8("Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC\n", 0),
          RESULT_OK))
    return 0;
  if (!ok("SetPrinterCodePage", tv.SetPrinterCodePage(866), RESULT_OK)) return 0;
  if (!ok("PrintTextW", tv.PrintTextW(L"\x0421\x043F\x0430\x0441\x0438\x0431\x043E!\n", 0),
          RESULT_OK))
    return 0;
  if (!ok("PrintQrCode", tv.PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK)) return 0;
  if (!ok("BeginPrint", tv.BeginPrint(0), RESULT_OK)) return 0;
  if (!ok("OpenCashDrawerEx", tv.OpenCashDrawerEx(), RESULT_OK)) return 0;
  if (!ok("WaitDrawerClosed", tv.WaitDrawerClosed(30000), RESULT_OK))
    printf("  %s\n", last_code == ERROR_TIMEOUT ? "the drawer is still open: remind the cashier"
                                                : "the drawer's state is not known");
  return 1;
}

int main(int argc, char** argv) {
  const char* logo = "logo.bmp";
  int i, sold;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ordinal") == 0)
      byOrdinal = 1;
    else
      logo = argv[i];
  }
  dll = LoadLibraryA("tarvik.dll");
  if (dll == NULL) {
    say_why_not_loaded(GetLastError());
    return 1;
  }
  BIND(OpenADCom);
  BIND(send_zero);
  BIND(send_tare);
  BIND(read_weight_line);
  BIND(PrintBitmapFile);
  BIND(PrintText);
  BIND(BeginPrint);
  BIND(OpenCashDrawerEx);
  BIND(CloseADCom);
  BIND(SetPrinterCodePage);
  BIND(PrintTextUtf8);
  BIND(PrintTextW);
  BIND(PrintQrCode);
  BIND(GetLastReason);
  BIND(ClearPrintQueue);
  BIND(GetPrinterStatus);
  BIND(WaitDrawerClosed);
  if (failed) return 1;

  sold = ok("OpenADCom", tv.OpenADCom(0, 0), 1) && sell(logo);
  /* Texts a failed sale queued would print with the next sale's receipt. */
  if (!sold) tv.ClearPrintQueue();
  ok("CloseADCom", tv.CloseADCom(), 1);
  FreeLibrary(dll);
  printf(sold ? "sale done\n" : "sale stopped: nothing after the failed call was done\n");
  return sold ? 0 : 1;
}
