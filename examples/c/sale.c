/*
 * sale.c: one short sale through tarvik.dll, linked with its import library.
 *
 * Shows what a C or C++ point-of-sale program does when it links tarvik.lib:
 * open the scale, zero it, tare, read the weight record and pick the net
 * weight and tare out of it, print the shop's logo, queue the receipt's lines
 * (a double-size shop name, the weight read), print them with the cut, open
 * the cash drawer and close the scale. Every call is checked, and each result
 * printed on its own line.
 *
 *   i686-w64-mingw32-gcc -Iinclude sale.c -Lbuild/dll -ltarvik -o sale.exe
 *   cl /Iinclude sale.c build\dll\tarvik.lib           (Visual Studio, x86)
 *   wine sale.exe [logo.bmp]
 *
 * The buffers are plain byte arrays: 6 bytes for a tare field, 16 for the
 * weight record, neither ever terminated by the library.
 */
#include <stdio.h>
#include <string.h>

#include "tarvik.h"

static int failed = 0;

/* Prints "name = result" and notes a result other than the one expected. */
static int check(const char* name, int result, int expected) {
  printf("%s = %d\n", name, result);
  if (result != expected) {
    printf("  expected %d\n", expected);
    failed = 1;
  }
  return result;
}

/* The n bytes at p without leading spaces, as a terminated string. */
static const char* trimmed(const char* p, size_t n, char* out) {
  while (n > 0 && *p == ' ') { ++p; --n; }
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
  memset(record, ' ', sizeof record);
  check("read_standard", read_standard(record), RESULT_OK);
  trimmed(record + 1, 6, net);
  trimmed(record + 9, 6, tare);
  printf("  record \"%.16s\": net %c%s kg, tare %s kg\n", record, record[0], net, tare);

  check("PrintBitmapFile", PrintBitmapFile(logo, 1), RESULT_OK);
  check("PrintText", PrintText("FRESH MARKET", 30), RESULT_OK);
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  check("PrintText", PrintText(line, 0), RESULT_OK);
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  check("PrintText", PrintText(line, 0), RESULT_OK);
  check("BeginPrint", BeginPrint(0), RESULT_OK);
  check("OpenCashDrawerEx", OpenCashDrawerEx(), RESULT_OK);
  check("CloseADCom", CloseADCom(), 1);

  printf(failed ? "sale failed\n" : "sale done\n");
  return failed;
}
