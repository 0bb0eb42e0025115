#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_lock.h"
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

bool Usable(HANDLE port) { return port != nullptr && port != INVALID_HANDLE_VALUE; }

// Without our time-outs a read may never return, and with other line
// settings every byte is wrong: either failing means no scale.
bool ConfigureScalePort(HANDLE port, const char* settings) {
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 1000;
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutMultiplier = 1000;
  timeouts.WriteTotalTimeoutConstant = 1000;
  if (!SetCommTimeouts(port, &timeouts)) return false;
  // Nothing ever waits on the events, so a driver that refuses the mask is
  // still a working port.
  SetCommMask(port, EV_RXCHAR | EV_CTS);
  DCB dcb = {};
  if (!GetCommState(port, &dcb)) return false;
  // The board does not use the modem lines; BuildCommDCBA keeps what the
  // text does not name, so they are cleared here.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  return BuildCommDCBA(settings, &dcb) && SetCommState(port, &dcb);
}

ProcessLock g_scaleLinkLock;

}  // namespace

ScaleLock::ScaleLock(Mode mode) : owns_(true) {
  if (mode == kTry)
    owns_ = g_scaleLinkLock.TryEnter();
  else
    g_scaleLinkLock.Enter();
}

ScaleLock::~ScaleLock() {
  if (owns_) g_scaleLinkLock.Leave();
}

int OpenScalePort() {
  char portName[64];
  char settings[64];

  std::free(g_scaleCommandBuffer);
  g_scaleCommandBuffer = static_cast<char*>(std::malloc(kScaleCommandBufferSize));

  g_scaleOverlapped.Offset = 0;
  g_scaleOverlapped.OffsetHigh = 0;
  g_scaleOverlapped.hEvent = nullptr;

  if (Usable(g_hScalePort)) CloseHandle(g_hScalePort);
  g_hScalePort = nullptr;

  std::snprintf(portName, sizeof portName, "COM%d", kScalePortNumber);
  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", kScaleBaud, 'N',
                8, 1);

  g_hScalePort = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (g_hScalePort == INVALID_HANDLE_VALUE) return 0;
  if (!ConfigureScalePort(g_hScalePort, settings)) {
    CloseHandle(g_hScalePort);
    g_hScalePort = INVALID_HANDLE_VALUE;
    return 0;
  }
  PurgeComm(g_hScalePort, kScaleInputPurge);
  return 1;
}

bool EnsureScalePortOpen() {
  if (g_scalePortOpen && Usable(g_hScalePort)) return true;
  if (!OpenScalePort()) return false;
  g_scalePortOpen = 1;
  return true;
}

int OpenScaleLink() {
  ScaleLock lock(ScaleLock::kWait);
  int opened = OpenScalePort();
  if (opened) g_scalePortOpen = 1;
  return opened;
}

int CloseScaleLink() {
  ScaleLock lock(ScaleLock::kWait);
  if (Usable(g_hScalePort)) CloseHandle(g_hScalePort);
  g_scalePortOpen = 0;
  g_hScalePort = nullptr;
  return 1;
}

extern "C" int TARVIK_CALL OpenADCom(int, int) { return OpenScaleLink(); }

extern "C" int TARVIK_CALL CloseADCom(void) { return CloseScaleLink(); }

void WriteScaleCommand(const char* text, DWORD length) {
  g_scaleBytesLeft = static_cast<int>(length);
  TraceLog("write_add_start\r\n");
  if (g_scaleCommandBuffer) {  // null only when its allocation failed
    std::memset(g_scaleCommandBuffer, 0, length);
    std::memcpy(g_scaleCommandBuffer, text, length);
    PurgeComm(g_hScalePort, kScaleInputPurge);
    g_scaleOverlapped.Offset = 0;
    g_scaleOverlapped.OffsetHigh = 0;
    DWORD sent = 0;
    while (g_scaleBytesLeft > 0) {
      DWORD written = 0;
      BOOL ok = WriteFile(g_hScalePort, g_scaleCommandBuffer + sent,
                          static_cast<DWORD>(g_scaleBytesLeft), &written, &g_scaleOverlapped);
      // A failed or empty write would repeat forever on a dead port (a board
      // unplugged, an adapter gone).
      if (!ok || written == 0) break;
      g_scaleBytesLeft -= static_cast<int>(written);
      sent += written;
    }
  }
  TraceLog("write_add_end\r\n");
}

char* ReadScaleLine(int* received, bool* broken, DWORD boundMs) {
  std::memset(g_scaleLine, 0, sizeof g_scaleLine);
  const DWORD start = GetTickCount();
  int count = 0;
  char last = 0;  // what the positions after a break hold
  bool cut = false;
  int position = 0;
  for (; position < kScaleLineSize; ++position) {
    // Unsigned difference: right across the tick count's wrap.
    if (GetTickCount() - start >= boundMs) {
      cut = true;  // a board trickling bytes never ends its line on its own
      break;
    }
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(g_hScalePort, &byte, 1, &got, &g_scaleOverlapped) || got != 1) {
      cut = true;  // a gap: the rest, if it comes, is no part of this line
      break;
    }
    last = byte;
    ++count;
    g_scaleLine[position] = byte;
    if (byte == '\n') break;
  }
  if (cut) std::memset(g_scaleLine + position, last, kScaleLineSize - position);
  if (received) *received = count;
  if (broken) *broken = cut;
  return g_scaleLine;
}

const char* WaitForWeightLine() {
  // Bounded in lines and in time: a board that stops talking, talks only of
  // other things, or trickles must not hold the host (and g_scaleIdle).
  const DWORD start = GetTickCount();
  for (int lines = 0; lines < kWeightLineWaitLines; ++lines) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kWeightWaitBoundMs) return nullptr;
    const DWORD left = kWeightWaitBoundMs - elapsed;
    bool broken = false;
    const char* line =
        ReadScaleLine(nullptr, &broken, left < kScaleLineBoundMs ? left : kScaleLineBoundMs);
    if (broken) return nullptr;
    if (line[0] == 'W') return line;
  }
  return nullptr;
}
