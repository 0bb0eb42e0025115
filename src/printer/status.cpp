// The printer's and the drawer's state, read back from the printer: each
// call is a printer operation of its own (COM2 opened, the real-time status
// requests sent, each answer read within TARVIK_PRINTER_STATUS_WAIT_MS, the
// port closed), so a request never lands inside another operation's bytes;
// a command left cut off is completed by the request's own write first.
#include "printer/printer.h"
#include "printer/printer_status.h"
#include "tarvik.h"

namespace {

const DWORD kStatusWaitMs = TARVIK_PRINTER_STATUS_WAIT_MS;
const DWORD kDrawerPollMs = TARVIK_DRAWER_POLL_MS;
const DWORD kDrawerWaitMaxMs = TARVIK_DRAWER_WAIT_MAX_MS;
const DWORD kDrawerOpenWaitMs = TARVIK_DRAWER_OPEN_WAIT_MS;

// Sends DLE EOT n and reads its answer into *status. ERROR_TIMEOUT: nothing
// but flow control came within the bound (a one-way cable, a printer without
// real-time status); ERROR_INVALID_DATA: bytes came, none a status byte.
Outcome AskStatus(uint8_t n, uint8_t* status) {
  const EscPosCommand& command = EscPos(kDleEotStatus);
  BYTE request[sizeof command.bytes];
  for (BYTE i = 0; i < command.length; ++i) request[i] = command.bytes[i];
  request[2] = n;
  if (!g_printer.port.Write(request, command.length))
    return WithMore(g_printer.port.FailureOutcome(), "DLE EOT %u did not go out", n);
  bool noise = false;
  uint8_t first = 0;
  const DWORD start = GetTickCount();
  for (DWORD elapsed = 0; elapsed < kStatusWaitMs; elapsed = GetTickCount() - start) {
    BYTE chunk[16];
    DWORD got = 0;
    if (!g_printer.port.Read(chunk, sizeof chunk, kStatusWaitMs - elapsed, &got))
      return WithMore(g_printer.port.FailureOutcome(), "the answer to DLE EOT %u was not read", n);
    const StatusReply reply = ReadStatusReply(chunk, got);
    if (reply.kind == StatusReply::kStatus) {
      *status = reply.byte;
      return Succeeded();
    }
    if (reply.kind == StatusReply::kNotStatus && !noise) first = reply.byte;
    noise = noise || reply.kind == StatusReply::kNotStatus;
  }
  if (noise)
    return Failed(Reason::kStatusNotStatus, 0,
                  TARVIK_PRINTER_PORT ": DLE EOT %u was answered with 0x%02X, which is no status "
                  "byte: another device on the line, or a printer at another speed than %d; "
                  "nothing is guessed from it",
                  n, first, TARVIK_PRINTER_BAUD);
  return Failed(Reason::kStatusNoAnswer, 0,
                TARVIK_PRINTER_PORT ": no status came back within %u ms of DLE EOT %u: a one-way "
                "cable (only the printer's receive line wired) or a printer without real-time "
                "status, no fault by itself",
                static_cast<unsigned>(kStatusWaitMs), n);
}

// One printer operation asking the first `count` requests of the status.
Outcome ReadStatus(int count, uint8_t (&replies)[kStatusRequests]) {
  PrinterOperation operation;
  if (!operation.Open()) return WithMore(g_printer.port.FailureOutcome(), "no status was asked");
  // An answer left from before is no answer to these requests.
  if (!g_printer.port.DropInput())
    return WithMore(g_printer.port.FailureOutcome(), "no status was asked");
  for (int i = 0; i < count; ++i) {
    Outcome asked = AskStatus(kStatusRequestOf[i], &replies[i]);
    if (asked.Failed()) return asked;
  }
  return Succeeded();
}

Outcome ReadDrawer(bool* pinHigh) {
  uint8_t replies[kStatusRequests] = {};
  Outcome read = ReadStatus(1, replies);
  *pinHigh = DrawerPinHigh(replies[0]);
  return read;
}

Outcome NullPointer(const char* call, const char* what) {
  return Failed(Reason::kStateBadArgument, 0, "%s: %s is a null pointer; nothing was asked", call,
                what);
}

}  // namespace

extern "C" int TARVIK_CALL GetPrinterStatus(int* status) {
  if (!status) return Answer(NullPointer("GetPrinterStatus", "status"), RESULT_OK, RESULT_FAIL);
  uint8_t replies[kStatusRequests] = {};
  const Outcome read = ReadStatus(kStatusRequests, replies);
  *status = read.Failed() ? 0 : StatusFlags(replies);
  return Answer(read, RESULT_OK, RESULT_FAIL);
}

extern "C" int TARVIK_CALL GetDrawerState(int* open) {
  if (!open) return Answer(NullPointer("GetDrawerState", "open"), RESULT_OK, RESULT_FAIL);
  bool pinHigh = false;
  const Outcome read = ReadDrawer(&pinHigh);
  *open = !read.Failed() && pinHigh ? 1 : 0;
  return Answer(read, RESULT_OK, RESULT_FAIL);
}

extern "C" int TARVIK_CALL WaitDrawerClosed(int timeoutMs) {
  if (timeoutMs < 0)
    return Answer(Failed(Reason::kStateBadArgument, 0,
                         "WaitDrawerClosed: a negative time-out (%d ms)", timeoutMs),
                  RESULT_OK, RESULT_FAIL);
  const DWORD bound = static_cast<DWORD>(timeoutMs) < kDrawerWaitMaxMs
                          ? static_cast<DWORD>(timeoutMs)
                          : kDrawerWaitMaxMs;
  const DWORD start = GetTickCount();
  // Whether a drawer that reads shut may be one our own pulse has yet to open.
  bool opening = false;
  DWORD pulseTick = 0;
  {
    PrinterOperation operation;  // the pulse's time is written under this lock
    pulseTick = g_printer.pulseTick;
    opening = g_printer.pulseSent && start - pulseTick < kDrawerOpenWaitMs;
  }
  for (;;) {
    // Each look is an operation of its own: between two, other threads'
    // receipts and pulses go out.
    bool pinHigh = false;
    const Outcome read = ReadDrawer(&pinHigh);
    if (read.Failed()) return Answer(read, RESULT_OK, RESULT_FAIL);
    const DWORD now = GetTickCount();
    if (pinHigh)
      opening = false;
    else if (!opening || now - pulseTick >= kDrawerOpenWaitMs)
      return Answer(Succeeded(), RESULT_OK, RESULT_FAIL);
    const DWORD elapsed = now - start;
    if (elapsed >= bound) {
      // Still shut when the time ran out while it was awaited to open.
      if (!pinHigh) return Answer(Succeeded(), RESULT_OK, RESULT_FAIL);
      return Answer(Failed(Reason::kDrawerStillOpen, 0,
                           "WaitDrawerClosed: the drawer was still open after %u ms",
                           static_cast<unsigned>(bound)),
                    RESULT_OK, RESULT_FAIL);
    }
    Sleep(bound - elapsed < kDrawerPollMs ? bound - elapsed : kDrawerPollMs);
  }
}
