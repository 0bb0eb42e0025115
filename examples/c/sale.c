/*
 * sale.c: one short sale through tarvik.dll, linked with its import library.
 *
 * Shows what a C or C++ point-of-sale program does when it links tarvik.lib:
 * open the scale, zero it, tare, read the weight record and pick the net
 * weight and tare out of it, print the shop's logo, queue the receipt's lines
 * (a double-size shop name, the weight read, a line with accents and the euro
 * sign, one in Cyrillic, a QR code), print them with the cut, open
 * the cash drawer and close the scale. Every call is checked, and each result
 * printed on its own line; after a failed call, the reason the library left
 * in the thread's last error (GetLastError, in the system's words through
 * FormatMessage).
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

static int failed = 0;

/* Prints code and its text, e.g. "  last error 1460: This operation returned
 * because the timeout period expired." */
static void print_reason(DWORD code) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                           0, text, sizeof text, NULL);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  text[n] = '\0';
  printf("  last error %lu: %s\n", (unsigned long)code, n > 0 ? text : "(no text for this code)");
}

/* Prints "name = result" and notes a result other than the one expected,
 * with its reason. The last error is taken first: printf may change it. */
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

int main(int argc, char** argv) {
  const char* logo = argc > 1 ? argv[1] : "logo.bmp";
  char field[TARVIK_TARE_FIELD_SIZE];
  char record[TARVIK_WEIGHT_RECORD_SIZE];
  char net[8], tare[8], line[64];

  check("OpenADCom", OpenADCom(0, 0), 1);
  check("send_zero", send_zero(), RESULT_OK);

  memset(field, ' ', sizeof field);
  check("send_tare", send_tare(field), RESULT_OK);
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
    check("read_standard", result, RESULT_OK);
  }
  trimmed(record + 1, 6, net);
  trimmed(record + 9, 6, tare);
  printf("  record \"%.16s\": net %c%s kg, tare %s kg\n", record, record[0], net, tare);

  check("PrintBitmapFile", PrintBitmapFile(logo, 1), RESULT_OK);
  check("PrintText", PrintText("FRESH MARKET", TARVIK_TEXT_STYLE_LARGE), RESULT_OK);
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  check("PrintText", PrintText(line, 0), RESULT_OK);
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  check("PrintText", PrintText(line, 0), RESULT_OK);
  /* Unicode text in the printer's table: "Grüße, 2,40 €" as UTF-8 in 858,
   * "Спасибо!" as UTF-16 in 866; then a QR code for the receipt online. */
  check("SetPrinterCodePage", SetPrinterCodePage(858), RESULT_OK);
  check("PrintTextUtf8", PrintTextUtf8("Gr\xC3\xBC\xC3\x9F" "e, 2,40 \xE2\x82\xAC\n", 0), RESULT_OK);
  check("SetPrinterCodePage", SetPrinterCodePage(866), RESULT_OK);
  check("PrintTextW", PrintTextW(L"\x0421\x043F\x0430\x0441\x0438\x0431\x043E!\n", 0), RESULT_OK);
  check("PrintQrCode", PrintQrCode("https://example.test/r/42", 4, 1), RESULT_OK);
  check("BeginPrint", BeginPrint(0), RESULT_OK);
  check("OpenCashDrawerEx", OpenCashDrawerEx(), RESULT_OK);
  check("CloseADCom", CloseADCom(), 1);

  printf(failed ? "sale failed\n" : "sale done\n");
  return failed;
}
