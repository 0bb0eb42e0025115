/*
 * Compiles as C89/C99/C11 and as C++98/C++17 under -Wall -Wextra -pedantic
 * -Werror, with the full <windows.h> (winspool included) before tarvik.h,
 * after it, or not at all, and with the weight record's layout checked.
 */
#include <stddef.h>

#if defined(WINDOWS_FIRST)
#include <windows.h>
#include "tarvik.h"
#elif defined(TARVIK_FIRST)
#include "tarvik.h"
#include <windows.h>
#include <winspool.h>
#else
#include "tarvik.h"
#endif

#define CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK(record_size, sizeof(TARVIK_WEIGHT_RECORD) == 16);
CHECK(sign_at_0, offsetof(TARVIK_WEIGHT_RECORD, sign) == 0);
CHECK(net_at_1, offsetof(TARVIK_WEIGHT_RECORD, net) == 1);
CHECK(zero1_at_7, offsetof(TARVIK_WEIGHT_RECORD, zero1) == 7);
CHECK(mark_at_8, offsetof(TARVIK_WEIGHT_RECORD, mark) == 8);
CHECK(tare_at_9, offsetof(TARVIK_WEIGHT_RECORD, tare) == 9);
CHECK(zero2_at_15, offsetof(TARVIK_WEIGHT_RECORD, zero2) == 15);
CHECK(ordinal_of_cut, TARVIK_ORDINAL_CutPaper == 63);

int UseTheHeader(void);
int UseTheHeader(void) {
  TARVIK_WEIGHT_RECORD record;
  TARVIK_PFN_OpenPrinter open = &OpenPrinter;
  TARVIK_PFN_add_test add = &add_test;
  int result = read_standard((char*)&record);
  /* Ours takes no argument: winspool's would not compile here. */
  result += OpenPrinter() + open() + add(1, 2);
#if defined(WINDOWS_FIRST) || defined(TARVIK_FIRST)
  {
    /* winspool's stays callable under its own names. */
    HANDLE printer = NULL;
    result += OpenPrinterA(NULL, &printer, NULL);
  }
#endif
  return result;
}
