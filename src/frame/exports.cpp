// Entries that hosts call but that have no work in this terminal: they accept
// their arguments and answer at once, touching no device and no state.
#include "platform/win32.h"
#include "reasons/reasons.h"
#include "tarvik.h"

extern "C" {

int TARVIK_CALL OpenPrinter(void) { return RESULT_OK; }

// Every printer operation opens and closes COM2 by itself, so there is
// nothing to release here.
int TARVIK_CALL ClosePrinterEx(void) { return RESULT_OK; }

int TARVIK_CALL ShowProduct(int, int, int, int, int, int) { return RESULT_OK; }

int TARVIK_CALL SetInvoiceParameter(int, int) { return RESULT_OK; }

// One function behind all 22 setting names of the export table.
int TARVIK_CALL SetUSBPrinterDirection(int) { return RESULT_OK; }

int TARVIK_CALL PrintLabelImage(int, int, int, int) { return RESULT_OK; }

int TARVIK_CALL ShowBalance(int, int, int) { return RESULT_OK; }

// The board's base information is no command this terminal's board takes.
int TARVIK_CALL read_baseinfo(int) {
  return Answer(Failed(Reason::kBaseInfoUnsupported, 0,
                       "read_baseinfo: this terminal's board has no base-information command"),
                RESULT_OK, RESULT_FAIL);
}

int TARVIK_CDECL add_test(int a, int b) {
  // Wrap like the 32-bit machine add the hosts expect, without signed overflow.
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

}  // extern "C"
