/*
 * sale.c: one short sale through tarvik.dll, linked with its import library.
 *
 * Shows what a C or C++ point-of-sale program does when it links tarvik.lib:
 * open the scale, ask the printer how it is (a printer out of paper is said
 * before anything is weighed, not after the sale), zero the scale, tare,
 * read the board's whole weight line until the board marks a weight of
 * goods stable (a trade scale prices no weight in motion) and pick the net
 * weight and tare out of it, print the shop's logo, queue the receipt's
 * lines (a double-size shop name, the weight read, a line with accents and
 * the euro sign, one in Cyrillic, a QR code), print them with the cut, open
 * the cash drawer, wait for the cashier to shut it and close the scale.
 * Every result is printed on its own line, and the sale stops at the first
 * call that fails: no receipt after a weight that was not read, no drawer
 * opened after a receipt that did not print. The failed call's reason
 * follows it: the code the library left in the thread's last error
 * (GetLastError) and the library's own words for it (GetLastReason), which
 * say what happened ("COM6: the board sent nothing for 2 s after ZERO ...")
 * where the system's text for the code would not.
 *
 * The goods go on the platter after the tare, as at a till: the sale reads
 * weight lines until the board marks a net weight above zero stable (30 s
 * at most).
 *
 *   i686-w64-mingw32-gcc -Iinclude sale.c -Lbuild/dll -ltarvik -o sale.exe
 *   cl /Iinclude sale.c build\dll\tarvik.lib           (Visual Studio, x86)
 *   wine sale.exe [logo.bmp]
 *
 * The tare field is a plain byte array of 6 bytes, never terminated by the
 * library; the weight line comes zero-terminated, in TARVIK_WEIGHT_LINE_MAX + 1
 * bytes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvik.h" /* brings <windows.h> */

/* The last error of the call said() saw last. */
static DWORD last_code;

/* Prints "name = result". A call that did not succeed is a failed call: its
 * reason follows, and the answer is 0, which ends the sale. The last error
 * and the words are taken first: printf may change the last error. */
static int said(const char* name, int result, int succeeded) {
  DWORD code = GetLastError();
  char words[512];
  GetLastReason(words, sizeof words); /* cut short to fit; leaves the code */
  last_code = code;
  printf("%s = %d\n", name, result);
  if (succeeded) return 1;
  printf("  last error %lu: %s\n", (unsigned long)code, words);
  return 0;
}

/* The same, for a call that succeeds with one result. */
static int ok(const char* name, int result, int expected) {
  return said(name, result, result == expected);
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

/* The board marks the weight stable. Which byte says so, and how, is the
 * board's own: the simulated board has 'S' (stable) or 'U' (in motion) at
 * byte 2 of its line; a real board's manual gives its own mark. */
static int marked_stable(const char* line) { return line[2] == 'S'; }

/* A weight line ([4] sign, [5..10] net kg, [12..17] tare kg) the board
 * marks stable, with a net weight above zero: goods to sell. */
static int goods_on(const char* line, int length) {
  char kg[7];
  if (length < 18 || !marked_stable(line) || line[4] != '+') return 0;
  memcpy(kg, line + 5, 6);
  kg[6] = '\0';
  return atof(kg) > 0.0;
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
  char weight[TARVIK_WEIGHT_LINE_MAX + 1];
  char net[8], tare[8], line[64];

  if (!printer_ready()) return 0;
  if (!ok("send_zero", send_zero(), RESULT_OK)) return 0;

  memset(field, ' ', sizeof field);
  if (!ok("send_tare", send_tare(field), RESULT_OK)) return 0;
  printf("  tare field \"%.6s\"\n", field);

  /* The whole line, not the 16-byte record: the record leaves out the
   * board's marks, and a trade scale prices only a weight its board marks
   * stable. A weight in motion, under zero or with nothing on the platter is
   * read again, as the board sends it (30 s at most). */
  printf("waiting for the goods on the platter, weighed stable\n");
  {
    DWORD start = GetTickCount();
    int length;
    do {
      length = read_weight_line(weight, sizeof weight); /* paced by the board's weight lines */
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
