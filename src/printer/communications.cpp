#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/failed_call.h"
#include "platform/process_lock.h"
#include "printer/printer.h"
#include "tarvik.h"

namespace {

const int kWriteAttempts = 5;
const BYTE kLineFeed = 0x0A;

}  // namespace

PrinterLink g_printer;

// The output buffer is left as static storage has it (zeros, never touched
// until a logo is assembled): only its first outputLength bytes mean
// anything, and a megabyte written at load would be a megabyte committed.
PrinterLink::PrinterLink() : textJobs() {}

PrinterLink::~PrinterLink() {
  for (int i = 0; i < textJobCount; ++i) delete textJobs[i];
}

PrinterLink& PrinterLink::operator=(PrinterLink&& fresh) {
  for (int i = 0; i < textJobCount; ++i) delete textJobs[i];
  port = fresh.port;
  textJobCount = fresh.textJobCount;
  for (int i = 0; i < kTextJobSlots; ++i) {
    textJobs[i] = fresh.textJobs[i];
    fresh.textJobs[i] = nullptr;
  }
  fresh.textJobCount = 0;
  codePage = fresh.codePage;
  outputLength = fresh.outputLength;  // the bytes past it mean nothing
  pulseSent = fresh.pulseSent;
  pulseTick = fresh.pulseTick;
  return *this;
}

CCommunications::CCommunications()
    : m_hComm(INVALID_HANDLE_VALUE),
      m_bStalled(FALSE),
      m_dwFailure(ERROR_SUCCESS),
      m_failedCall(""),
      m_bFailedAtOpen(false),
      m_dwStallWritten(0),
      m_dwStallLength(0),
      m_dwOwed(0),
      m_fillerTail(),
      m_dwFillerTail(0),
      m_bRealign(FALSE) {}

CCommunications::~CCommunications() {}

void CCommunications::Fail(DWORD reason, const char* call) {
  if (m_dwFailure != ERROR_SUCCESS) return;
  m_dwFailure = reason;
  m_failedCall = call;
  m_bFailedAtOpen = false;  // an open's step says so itself
}

Outcome CCommunications::FailureOutcome() const {
  const char* port = TARVIK_PRINTER_PORT;
  const DWORD code = m_dwFailure;
  const unsigned long shown = code;
  if (m_bFailedAtOpen)
    return PortOpenFailure(port, m_failedCall, code,
                           {Reason::kPrinterPortMissing, Reason::kPrinterPortHeld,
                            Reason::kPrinterPortFailed});
  if (code == ERROR_TIMEOUT)
    return Failed(Reason::kPrinterStalled, code,
                  "%s: the printer stopped taking bytes (a write of %lu bytes took %lu within "
                  "its time-out)",
                  port, static_cast<unsigned long>(m_dwStallLength),
                  static_cast<unsigned long>(m_dwStallWritten));
  if (std::strcmp(m_failedCall, "ReadFile") == 0)
    return Failed(Reason::kPrinterPortFailed, code, "%s: a read answered error %lu", port, shown);
  return Failed(Reason::kPrinterWriteFailed, code,
                "%s: all %d attempts of a write failed; the last answered error %lu", port,
                kWriteAttempts, shown);
}

Outcome WithMore(Outcome outcome, const char* format, ...) {
  size_t used = std::strlen(outcome.detail);
  if (used + 3 >= sizeof outcome.detail) return outcome;
  std::memcpy(outcome.detail + used, "; ", 3);
  used += 2;
  va_list args;
  va_start(args, format);
  std::vsnprintf(outcome.detail + used, sizeof outcome.detail - used, format, args);
  va_end(args);
  return outcome;
}

BOOL CCommunications::OpenPort() {
  if (m_hComm != INVALID_HANDLE_VALUE) return FALSE;
  m_dwFailure = ERROR_SUCCESS;
  m_failedCall = "";
  m_bFailedAtOpen = false;

  // Every failed step ends the open alike: its own code is kept before the
  // close can change the last error, and the port is left closed.
  const auto abandon = [this](const char* call) {
    Fail(FailedCallCode(), call);
    m_bFailedAtOpen = true;
    ClosePort();  // no call at all when the open itself failed
    return FALSE;
  };

  m_hComm = CreateFileA(TARVIK_PRINTER_PORT, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (m_hComm == INVALID_HANDLE_VALUE) return abandon("CreateFileA");

  DCB dcb = {};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(m_hComm, &dcb)) return abandon("GetCommState");
  dcb.BaudRate = TARVIK_PRINTER_BAUD;
  dcb.ByteSize = TARVIK_LINE_DATA_BITS;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(m_hComm, &dcb)) return abandon("SetCommState");

  COMMTIMEOUTS timeouts = {};
  if (!GetCommTimeouts(m_hComm, &timeouts)) return abandon("GetCommTimeouts");
  // Reads return at once (a bounded read polls). A write may take about four
  // times its wire time at 38400 baud plus a few seconds, then gives up: a
  // printer that is off, or holds its flow-control line, must not freeze the
  // till. The line's flow control itself stays as the installation set it.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteMsConstant;
  if (!SetCommTimeouts(m_hComm, &timeouts)) return abandon("SetCommTimeouts");
  return TRUE;
}

// Up to five attempts of the whole run. *written: what the last attempt took.
BOOL CCommunications::WriteOnce(const BYTE* data, DWORD length, DWORD* written) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    *written = 0;
    if (WriteFile(m_hComm, data, length, written, nullptr)) {
      if (*written > length) *written = length;
      if (*written == length) return TRUE;
      // A short write is a write time-out: the printer stopped taking bytes,
      // and every further write of this operation would wait as long again.
      m_bStalled = TRUE;
      if (m_dwFailure == ERROR_SUCCESS) {
        m_dwStallWritten = *written;
        m_dwStallLength = length;
      }
      Fail(ERROR_TIMEOUT);
      return FALSE;
    }
    const DWORD error = FailedCallCode();
    if (*written > length) *written = length;
    if (attempt == kWriteAttempts - 1) Fail(error);
  }
  return FALSE;
}

BOOL CCommunications::Write(const void* data, DWORD length, PrinterRun run) {
  if (m_hComm == INVALID_HANDLE_VALUE) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m_bStalled) {
    Fail(ERROR_TIMEOUT);
    return FALSE;
  }
  const BYTE* bytes = static_cast<const BYTE*>(data);
  DWORD written = 0;
  if (!m_bRealign) {
    const BOOL sent = WriteOnce(bytes, length, &written);
    NoteCutOff(bytes, length, written, run, 0);
    return sent;
  }

  // The filler and the operation's bytes leave in one WriteFile, so the
  // printer's return costs no wait of its own.
  const DWORD filler = m_dwOwed <= MAXDWORD - m_dwFillerTail ? m_dwOwed + m_dwFillerTail : MAXDWORD;
  BYTE* joined = length <= MAXDWORD - filler
                     ? static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, filler + length))
                     : nullptr;
  if (!joined) {
    if (!SendFillerAlone()) return FALSE;
    return Write(data, length, run);
  }
  std::memset(joined, 0, m_dwOwed);
  std::memcpy(joined + m_dwOwed, m_fillerTail, m_dwFillerTail);
  if (length) std::memcpy(joined + filler, bytes, length);
  const BOOL sent = WriteOnce(joined, filler + length, &written);
  HeapFree(GetProcessHeap(), 0, joined);
  NoteCutOff(bytes, length, written, run, filler);
  return sent;
}

// Without the memory to join them, the filler goes first, in writes of its
// own; after a time-out of one of them the stall rule keeps the rest, and the
// operation's bytes, from waiting again.
BOOL CCommunications::SendFillerAlone() {
  static const BYTE kZeros[256] = {};
  while (m_dwOwed > 0) {
    const DWORD piece = m_dwOwed < sizeof kZeros ? m_dwOwed : DWORD{sizeof kZeros};
    DWORD written = 0;
    const BOOL sent = WriteOnce(kZeros, piece, &written);
    m_dwOwed -= written;
    if (!sent) return FALSE;
  }
  while (m_dwFillerTail > 0) {
    DWORD written = 0;
    const BOOL sent = WriteOnce(m_fillerTail, m_dwFillerTail, &written);
    TakeFillerTail(written);
    if (!sent) return FALSE;
  }
  m_bRealign = FALSE;
  return TRUE;
}

// `taken` bytes of the filler's tail went out; the rest is still owed.
void CCommunications::TakeFillerTail(DWORD taken) {
  if (taken >= m_dwFillerTail) {
    m_dwFillerTail = 0;
    return;
  }
  std::memmove(m_fillerTail, m_fillerTail + taken, m_dwFillerTail - taken);
  m_dwFillerTail -= taken;
}

// `written` bytes of a write of `filler` filler bytes (as the link made them)
// and then the run went out.
void CCommunications::NoteCutOff(const BYTE* data, DWORD length, DWORD written, PrinterRun run,
                                 DWORD filler) {
  if (written < filler) {
    // Still inside the filler: what of it did not go out is owed yet.
    if (written < m_dwOwed) {
      m_dwOwed -= written;
    } else {
      TakeFillerTail(written - m_dwOwed);
      m_dwOwed = 0;
    }
    m_bRealign = m_dwOwed != 0 || m_dwFillerTail != 0;
    return;
  }
  const DWORD taken = written - filler;
  EscPosCutOff cut = {0, false};
  if (run == PrinterRun::kCommands && taken < length) cut = CommandsCutOff(data, length, taken);
  m_dwOwed = cut.owed;
  m_dwFillerTail = 0;
  if (cut.owed != 0) m_fillerTail[m_dwFillerTail++] = kLineFeed;
  if (cut.spacingChanged) {
    const EscPosCommand& spacing = EscPos(kEscLineSpacingDefault);
    m_fillerTail[m_dwFillerTail++] = spacing.bytes[0];
    m_fillerTail[m_dwFillerTail++] = spacing.bytes[1];
  }
  m_bRealign = m_dwOwed != 0 || m_dwFillerTail != 0;
}

BOOL CCommunications::Read(void* data, DWORD length, DWORD boundMs, DWORD* got) {
  *got = 0;
  if (m_hComm == INVALID_HANDLE_VALUE) {
    Fail(ERROR_INVALID_HANDLE, "ReadFile");
    return FALSE;
  }
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(m_hComm, data, length, &read, nullptr)) {
      Fail(FailedCallCode(), "ReadFile");
      return FALSE;
    }
    *got = read < length ? read : length;
    // Unsigned difference: right across the tick count's wrap.
    if (*got > 0 || length == 0 || GetTickCount() - start >= boundMs) return TRUE;
    Sleep(kReadPollMs);
  }
}

BOOL CCommunications::DropInput() {
  if (m_hComm == INVALID_HANDLE_VALUE) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (PurgeComm(m_hComm, PURGE_RXABORT | PURGE_RXCLEAR)) return TRUE;
  Fail(FailedCallCode());
  return FALSE;
}

BOOL CCommunications::ClosePort() {
  if (m_hComm == INVALID_HANDLE_VALUE) return FALSE;
  BOOL closed = CloseHandle(m_hComm);
  m_hComm = INVALID_HANDLE_VALUE;
  m_bStalled = FALSE;
  return closed ? TRUE : FALSE;
}

PrinterOperation::PrinterOperation() { g_printer.operationLock.Enter(); }

PrinterOperation::~PrinterOperation() {
  g_printer.port.ClosePort();  // no call at all when it is closed
  g_printer.operationLock.Leave();
}

void PrinterOperation::Close() { g_printer.port.ClosePort(); }

bool PrinterOperation::Open() { return g_printer.port.IsOpen() || g_printer.port.OpenPort(); }
