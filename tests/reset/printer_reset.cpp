#include "library_reset.h"
#include "printer/printer.h"

void ResetPrinterForTesting() {
  // The Win32 model is reset beside this, so a handle left open by the last
  // test is unknown to it now: a fresh link forgets it without closing it.
  g_printer = PrinterLink();
}
