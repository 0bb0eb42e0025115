// Paper cut and cash drawer: one fixed ESC/POS command each, in a printer
// operation of its own. Success means the port opened and the bytes went out;
// nothing is read back from the printer.
#include "printer/printer.h"
#include "tarvik.h"

namespace {

// The reason is taken before the port closes, and the last error set after
// it, so the close cannot change either.
Outcome SendCommand(const char* what, EscPosId id) {
  const EscPosCommand& command = EscPos(id);
  PrinterOperation operation;
  if (!operation.Open()) return WithMore(g_printer.port.FailureOutcome(), "nothing was sent");
  if (g_printer.port.Write(command.bytes, command.length)) {
    if (id == kEscDrawerPulse) {
      g_printer.pulseSent = true;
      g_printer.pulseTick = GetTickCount();
    }
    return Succeeded();
  }
  return WithMore(g_printer.port.FailureOutcome(), "%s may not have reached the printer", what);
}

int SendPrinterCommand(const char* what, EscPosId id) {
  return Answer(SendCommand(what, id), RESULT_OK, RESULT_FAIL);
}

}  // namespace

extern "C" int TARVIK_CALL CutPaper(int mode) {
  return SendPrinterCommand("the cut", mode == 1 ? kEscCutFull : kEscCutPartial);
}

extern "C" int TARVIK_CALL OpenCashDrawerEx(void) {
  return SendPrinterCommand("the drawer pulse", kEscDrawerPulse);
}
