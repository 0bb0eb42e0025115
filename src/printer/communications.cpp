#include "platform/process_lock.h"
#include "printer/printer.h"

namespace {

const int kWriteAttempts = 5;

}  // namespace

CCommunications g_printerPort;

CCommunications::CCommunications() : m_hComm(INVALID_HANDLE_VALUE), m_bStalled(FALSE) {}

CCommunications::~CCommunications() {}

BOOL CCommunications::OpenPort() {
  if (m_hComm != INVALID_HANDLE_VALUE) return FALSE;

  m_hComm = CreateFileA(TARVIK_PRINTER_PORT, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        0, nullptr);
  if (m_hComm == INVALID_HANDLE_VALUE) return FALSE;

  DCB dcb = {};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(m_hComm, &dcb)) {
    CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
    return FALSE;
  }
  dcb.BaudRate = TARVIK_PRINTER_BAUD;
  dcb.ByteSize = TARVIK_LINE_DATA_BITS;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(m_hComm, &dcb)) {
    ClosePort();
    return FALSE;
  }

  COMMTIMEOUTS timeouts = {};
  if (!GetCommTimeouts(m_hComm, &timeouts)) {
    ClosePort();
    return FALSE;
  }
  // Reads return at once (the link never reads). A write may take about four
  // times its wire time at 38400 baud plus a few seconds, then gives up: a
  // printer that is off, or holds its flow-control line, must not freeze the
  // till. The line's flow control itself stays as the installation set it.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
  timeouts.WriteTotalTimeoutConstant = kWriteMsConstant;
  if (!SetCommTimeouts(m_hComm, &timeouts)) {
    ClosePort();
    return FALSE;
  }
  return TRUE;
}

BOOL CCommunications::Write(const void* data, DWORD length) {
  if (m_hComm == INVALID_HANDLE_VALUE || m_bStalled) return FALSE;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    DWORD written = 0;
    if (!WriteFile(m_hComm, data, length, &written, nullptr)) continue;
    // A short write is a write time-out: the printer stopped taking bytes,
    // and every further write of this operation would wait as long again.
    if (written != length) m_bStalled = TRUE;
    return written == length;
  }
  return FALSE;
}

BOOL CCommunications::ClosePort() {
  if (m_hComm == INVALID_HANDLE_VALUE) return FALSE;
  BOOL closed = CloseHandle(m_hComm);
  m_hComm = INVALID_HANDLE_VALUE;
  m_bStalled = FALSE;
  return closed ? TRUE : FALSE;
}

namespace {

ProcessLock g_printerLock;

}  // namespace

PrinterOperation::PrinterOperation() { g_printerLock.Enter(); }

PrinterOperation::~PrinterOperation() {
  g_printerPort.ClosePort();  // no call at all when it is closed
  g_printerLock.Leave();
}

void PrinterOperation::Close() { g_printerPort.ClosePort(); }

bool PrinterOperation::Open() {
  return g_printerPort.m_hComm != INVALID_HANDLE_VALUE || g_printerPort.OpenPort();
}
