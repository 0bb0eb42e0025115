#include "library_reset.h"
#include "printer/printer.h"

void ResetPrinterForTesting() {
  // The Win32 model is reset beside this, so a handle left open by the last
  // test is unknown to it now: closing it would be a call on a stray handle.
  g_printerPort = CCommunications();
  for (int i = 0; i < g_textJobCount; ++i) {
    delete g_textJobs[i];
    g_textJobs[i] = nullptr;
  }
  g_textJobCount = 0;
}
