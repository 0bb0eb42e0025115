// Paper cut and cash drawer: one fixed ESC/POS command each, in a printer
// operation of its own. Success means the port opened and the bytes went out;
// nothing is read back from the printer.
#include "printer/printer.h"
#include "tarvik.h"

namespace {

// The reason is taken before the port closes, and the last error set after
// it, so the close cannot change either.
DWORD SendCommand(const EscPosCommand& command) {
  PrinterOperation operation;
  if (!operation.Open()) return g_printer.port.Failure();
  return g_printer.port.Write(command.bytes, command.length) ? ERROR_SUCCESS
                                                            : g_printer.port.Failure();
}

int SendPrinterCommand(EscPosId id) { return PrinterAnswer(SendCommand(EscPos(id))); }

}  // namespace

extern "C" int TARVIK_CALL CutPaper(int mode) {
  return SendPrinterCommand(mode == 1 ? kEscCutFull : kEscCutPartial);
}

extern "C" int TARVIK_CALL OpenCashDrawerEx(void) { return SendPrinterCommand(kEscDrawerPulse); }
