#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

HANDLE g_hScalePort = nullptr;
int g_scalePortOpen = 0;
char* g_scaleCommandBuffer = nullptr;
int g_scaleBytesLeft = 0;
char g_scaleLine[kScaleLineSize] = {};
OVERLAPPED g_scaleOverlapped = {};

namespace {

const int kScalePortNumber = 6;
const int kScaleBaud = 9600;
const DWORD kScalePurgeMask = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// Made by a static initializer, so it exists before any host thread can call
// in: the DLL's static initializers run at process attach, before DllMain and
// before LoadLibrary returns, and the host build has no DllMain at all. It is
// never deleted: a host thread may still be inside a call when the process
// ends.
struct LinkLock {
  CRITICAL_SECTION section;
  LinkLock() { InitializeCriticalSection(&section); }
};
LinkLock g_scaleLinkLock;

}  // namespace

ScaleLock::ScaleLock(Mode mode) : owns_(true) {
  if (mode == kTry)
    owns_ = TryEnterCriticalSection(&g_scaleLinkLock.section) != FALSE;
  else
    EnterCriticalSection(&g_scaleLinkLock.section);
}

ScaleLock::~ScaleLock() {
  if (owns_) LeaveCriticalSection(&g_scaleLinkLock.section);
}

int OpenScalePort() {
  char portName[64];
  char settings[64];

  std::free(g_scaleCommandBuffer);
  g_scaleCommandBuffer = static_cast<char*>(std::malloc(kScaleCommandBufferSize));

  g_scaleOverlapped.Offset = 0;
  g_scaleOverlapped.OffsetHigh = 0;
  g_scaleOverlapped.hEvent = nullptr;

  // Also INVALID_HANDLE_VALUE from a failed open: closing it is harmless.
  if (g_hScalePort != nullptr) {
    CloseHandle(g_hScalePort);
    g_hScalePort = nullptr;
  }

  std::snprintf(portName, sizeof portName, "COM%d", kScalePortNumber);
  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", kScaleBaud, 'N',
                8, 1);

  g_hScalePort = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (g_hScalePort == INVALID_HANDLE_VALUE) return 0;

  // A step that fails skips the rest; the port is then used with whatever
  // settings it has, which is still better than no scale at all.
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 1000;
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutMultiplier = 1000;
  timeouts.WriteTotalTimeoutConstant = 1000;
  if (SetCommTimeouts(g_hScalePort, &timeouts) && SetCommMask(g_hScalePort, EV_RXCHAR | EV_CTS)) {
    DCB dcb = {};
    if (GetCommState(g_hScalePort, &dcb)) {
      // The board does not use the modem lines; BuildCommDCBA keeps what the
      // text does not name, so they are cleared here.
      dcb.fDtrControl = DTR_CONTROL_DISABLE;
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
      if (BuildCommDCBA(settings, &dcb)) SetCommState(g_hScalePort, &dcb);
    }
  }

  PurgeComm(g_hScalePort, kScalePurgeMask);
  return 1;
}

bool EnsureScalePortOpen() {
  if (g_scalePortOpen) return true;
  if (!OpenScalePort()) return false;
  g_scalePortOpen = 1;
  return true;
}

extern "C" int TARVIK_CALL OpenADCom(int, int) {
  ScaleLock lock(ScaleLock::kWait);
  int opened = OpenScalePort();
  if (opened) g_scalePortOpen = 1;
  return opened;
}

extern "C" int TARVIK_CALL CloseADCom(void) {
  ScaleLock lock(ScaleLock::kWait);
  CloseHandle(g_hScalePort);
  g_scalePortOpen = 0;
  g_hScalePort = nullptr;
  return 1;
}

void WriteScaleCommand(const char* text, DWORD length) {
  g_scaleBytesLeft = static_cast<int>(length);
  TraceLog("write_add_start\r\n");
  if (g_scaleCommandBuffer) {  // null only when its allocation failed
    std::memset(g_scaleCommandBuffer, 0, length);
    std::memcpy(g_scaleCommandBuffer, text, length);
    PurgeComm(g_hScalePort, kScalePurgeMask);
    g_scaleOverlapped.Offset = 0;
    g_scaleOverlapped.OffsetHigh = 0;
    DWORD sent = 0;
    while (g_scaleBytesLeft > 0) {
      DWORD written = 0;
      BOOL ok = WriteFile(g_hScalePort, g_scaleCommandBuffer + sent,
                          static_cast<DWORD>(g_scaleBytesLeft), &written, &g_scaleOverlapped);
      // A failed or empty write would repeat forever on a dead port (an
      // INVALID_HANDLE_VALUE left by a failed re-open, a board unplugged).
      if (!ok || written == 0) break;
      g_scaleBytesLeft -= static_cast<int>(written);
      sent += written;
    }
  }
  TraceLog("write_add_end\r\n");
}

char* ReadScaleLine(int* received) {
  std::memset(g_scaleLine, 0, sizeof g_scaleLine);
  int count = 0;
  char last = 0;  // stored for an empty read before any byte of this line
  for (int position = 0; position < kScaleLineSize; ++position) {
    char byte = 0;
    DWORD got = 0;
    if (ReadFile(g_hScalePort, &byte, 1, &got, &g_scaleOverlapped) && got == 1) {
      last = byte;
      ++count;
    } else {
      byte = last;
    }
    g_scaleLine[position] = byte;
    if (byte == '\n') break;
  }
  if (received) *received = count;
  return g_scaleLine;
}

const char* WaitForWeightLine() {
  // Bounded: a board that stops talking, or talks only of other things, must
  // not hold the host (and g_scaleIdle) forever.
  for (int lines = 0; lines < kWeightLineWaitLines; ++lines) {
    int received = 0;
    const char* line = ReadScaleLine(&received);
    if (received == 0) return nullptr;
    if (line[0] == 'W') return line;
  }
  return nullptr;
}
