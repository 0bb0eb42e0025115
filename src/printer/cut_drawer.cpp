// Paper cut and cash drawer: one fixed ESC/POS command each, in a printer
// operation of its own. Success means the port opened and the bytes went out;
// nothing is read back from the printer.
#include "printer/printer.h"
#include "tarvik.h"

namespace {

// The reason is taken before the port closes, and the last error set after
// it, so the close cannot change either.
DWORD SendCommand(const unsigned char* bytes, DWORD length) {
  PrinterOperation operation;
  if (!operation.Open()) return g_printer.port.Failure();
  return g_printer.port.Write(bytes, length) ? ERROR_SUCCESS : g_printer.port.Failure();
}

int SendPrinterCommand(const unsigned char* bytes, DWORD length) {
  return PrinterAnswer(SendCommand(bytes, length));
}

}  // namespace

extern "C" int TARVIK_CALL CutPaper(int mode) {
  static const unsigned char kCutEscI[] = {0x1B, 0x69};  // ESC i
  static const unsigned char kCutEscM[] = {0x1B, 0x6D};  // ESC m
  return mode == 1 ? SendPrinterCommand(kCutEscI, sizeof kCutEscI)
                   : SendPrinterCommand(kCutEscM, sizeof kCutEscM);
}

// ESC p m t1 t2: pulse on drawer pin 2, 143 x 2 ms on, 159 x 2 ms off.
extern "C" int TARVIK_CALL OpenCashDrawerEx(void) {
  static const unsigned char kDrawerPulse[] = {0x1B, 0x70, 0x30, 0x8F, 0x9F};
  return SendPrinterCommand(kDrawerPulse, sizeof kDrawerPulse);
}
