/*
 * sale.c: one short sale through tarvik.dll, linked with its import library.
 *
 * Shows what a C or C++ point-of-sale program does when it links tarvik.lib:
 * ask the printer how it is (before anything is weighed: a printer out of
 * paper is said first, not after the sale), open the scale, zero it, tare,
 * read the weight record and pick the net
 * weight and tare out of it, print the shop's logo, queue the receipt's lines
 * (a double-size shop name, the weight read, a line with accents and the euro
 * sign, one in Cyrillic, a QR code), print them with the cut, open
 * the cash drawer, wait for the cashier to shut it and close the scale.
 * Every result is printed on its own
 * line, and the sale stops at the first call that fails: no receipt after a
 * weight that was not read, no drawer opened after a receipt that did not
 * print. The failed call's reason follows it: the code the library left in
 * the thread's last error (GetLastError) and the library's own words for it
 * (GetLastReason), which say what happened ("COM6: the board sent nothing
 * for 2 s after ZERO ...") where the system's text for the code would not.
 *
 * The goods go on the platter after the tare, as at a till: the sale reads
 * the weight until the net weight is above zero (30 s at most).
 *
 *   i686-w64-mingw32-gcc -Iinclude sale.c -Lbuild/dll -ltarvik -o sale.exe
 *   cl /Iinclude sale.c build\dll\tarvik.lib           (Visual Studio, x86)
 *   wine sale.exe [logo.bmp]
 *
 * The buffers are plain byte arrays: 6 bytes for a tare field, 16 for the
 * weight record, neither ever terminated by the library.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvik.h" /* brings <windows.h> */

/* The last error of the call ok() saw last. */
static DWORD last_code;

/* Prints "name = result". A result other than the one expected is a failed
 * call: its reason follows, and the answer is 0, which ends the sale. The
 * last error and the words are taken first: printf may change the last
 * error. */
static int ok(const char* name, int result, int expected) {
  DWORD code = GetLastError();
  char words[512];
  GetLastReason(words, sizeof words); /* cut short to fit; leaves the code */
  last_code = code;
  printf("%s = %d\n", name, result);
  if (result == expected) return 1;
  printf("  last error %lu: %s\n", (unsigned long)code, words);
  return 0;
}

/* Before the sale: a printer that cannot print is said before anything is
 * weighed. A printer that answers no status (1460: a one-way cable, or a
 * printer without real-time status) is no fault by itself: the sale goes
 * on. 0 when the sale must not start. */
static int printer_ready(void) {
  int status = 0;
  if (!ok("GetPrinterStatus", GetPrinterStatus(&status), RESULT_OK)) {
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

/* The net weight of a record ([0] sign, [1..6] kg) is above zero. */
static int goods_on(const char* record) {
  char kg[7];
  memcpy(kg, record + 1, 6);
  kg[6] = '\0';
  return record[0] == '+' && atof(kg) > 0.0;
}

/* The n bytes at p without leading spaces, as a terminated string. */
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
  char field[TARVIK_TARE_FIELD_SIZE];
  char record[TARVIK_WEIGHT_RECORD_SIZE];
  char net[8], tare[8], line[64];

  if (!printer_ready()) return 0;
  if (!ok("send_zero", send_zero(), RESULT_OK)) return 0;

  memset(field, ' ', sizeof field);
  if (!ok("send_tare", send_tare(field), RESULT_OK)) return 0;
  printf("  tare field \"%.6s\"\n", field);

  /* [0] sign, [1..6] net kg, [7] '0', [8] 'P', [9..14] tare kg, [15] '0' */
  printf("waiting for the goods on the platter\n");
  {
    DWORD start = GetTickCount();
    int result;
    do {
      memset(record, ' ', sizeof record);
      result = read_standard(record); /* paced by the board's weight lines */
    } while (result == RESULT_OK && !goods_on(record) && GetTickCount() - start < 30000);
    if (!ok("read_standard", result, RESULT_OK)) return 0;
  }
  trimmed(record + 1, 6, net);
  trimmed(record + 9, 6, tare);
  printf("  record \"%.16s\": net %c%s kg, tare %s kg\n", record, record[0], net, tare);

  if (!ok("PrintBitmapFile", PrintBitmapFile(logo, 1), RESULT_OK)) return 0;
  if (!ok("PrintText", PrintText("FRESH MARKET", TARVIK_TEXT_STYLE_LARGE), RESULT_OK)) return 0;
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  if (!ok("PrintText", PrintText(line, 0), RESULT_OK)) return 0;
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  if (!ok("PrintText", PrintText(line, 0), RESULT_OK)) return 0;
  /* Unicode text in the printer's table: "Grüße, 2,40 €" as UTF-8 in 858,
   * "Спасибо!" as UTF-16 in 866; then a QR code for the receipt online. */
  if (!ok("SetPrinterCodePage", SetPrinterCodePage(858), RESULT_OK)) return 0;
  if (!ok("PrintTextUtf8", PrintTextUtf8("Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC\n", 0), RESULT_OK))
    return 0;
  if (!ok("SetPrinterCodePage", SetPrinterCodePage(866), RESULT_OK)) return 0;
  if (!ok("PrintTextW", PrintTextW(L"\x0421\x043F\x0430\x0441\x0438\x0431\x043E!\n", 0), RESULT_OK))
    return 0;
  if (!ok("PrintQrCode", PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK)) return 0;
  if (!ok("BeginPrint", BeginPrint(0), RESULT_OK)) return 0;
  if (!ok("OpenCashDrawerEx", OpenCashDrawerEx(), RESULT_OK)) return 0;
  /* Sold. The cashier takes the money and shuts the drawer; a till with a
   * window waits for it on a thread of its own, as this blocks. */
  if (!ok("WaitDrawerClosed", WaitDrawerClosed(30000), RESULT_OK))
    printf("  %s\n", last_code == ERROR_TIMEOUT ? "the drawer is still open: remind the cashier"
                                                : "the drawer's state is not known");
  return 1;
}

int main(int argc, char** argv) {
  const char* logo = argc > 1 ? argv[1] : "logo.bmp";
  int sold = ok("OpenADCom", OpenADCom(0, 0), 1) && sell(logo);

  /* Texts a failed sale queued would print with the next sale's receipt. */
  if (!sold) ClearPrintQueue();
  ok("CloseADCom", CloseADCom(), 1);
  printf(sold ? "sale done\n" : "sale stopped: nothing after the failed call was done\n");
  return sold ? 0 : 1;
}
