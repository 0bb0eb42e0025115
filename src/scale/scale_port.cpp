#include <cstdio>
#include <cstring>

#include "platform/failed_call.h"
#include "scale/scale.h"
#include "scale/scale_link.h"
#include "tarvik.h"

ScaleLink g_scaleLink;

ScaleLink::ScaleLink(const char* tracePath) {
  if (std::strlen(tracePath) < sizeof m_tracePath) std::strcpy(m_tracePath, tracePath);
}

ScaleLink& ScaleLink::operator=(ScaleLink&& fresh) {
  m_hPort = fresh.m_hPort;
  m_bOpen = fresh.m_bOpen;
  m_overlapped = fresh.m_overlapped;
  std::memcpy(m_line, fresh.m_line, sizeof m_line);
  std::memcpy(m_command, fresh.m_command, sizeof m_command);
  m_dwFault = fresh.m_dwFault;
  m_faultCall = fresh.m_faultCall;
  m_faultAtOpen = fresh.m_faultAtOpen;
  std::memcpy(m_tracePath, fresh.m_tracePath, sizeof m_tracePath);
  return *this;
}

// No handle, whatever the open flag says (a re-open keeps it).
void ScaleLink::ReleaseHandle() {
  if (Usable()) CloseHandle(m_hPort);
  m_hPort = nullptr;
}

// Back to the state at load: no handle, and nothing counted as open.
void ScaleLink::Drop() {
  ReleaseHandle();
  m_bOpen = 0;
}

// The port is dead (the device went away under the handle): the handle is
// closed at once, so nothing more of this call reaches it, and the next
// scale call opens COM6 again as after a failed open. The first code is the
// one the host hears: it names what happened first.
void ScaleLink::Fail(DWORD error, const char* call) {
  if (!m_dwFault) {
    m_dwFault = error;
    m_faultCall = call;
    m_faultAtOpen = false;
  }
  Drop();
}

// A step of the open failed: the code and the call that gave it.
void ScaleLink::FailOpen(DWORD error, const char* call) {
  m_dwFault = error;
  m_faultCall = call;
  m_faultAtOpen = true;
}

namespace {

const DWORD kReadMsPerByte = 1000;
const DWORD kReadMsConstant = 1000;
// Every read is of one byte.
static_assert(kReadMsPerByte + kReadMsConstant == kScaleReadWaitMs, "one read's wait");

// Without our time-outs a read may never return, and with other line
// settings every byte is wrong: either failing means no scale. 0, or the
// failing call's code.
DWORD ConfigureScalePort(HANDLE port, const char* settings, const char** call) {
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = kReadMsPerByte;
  timeouts.ReadTotalTimeoutConstant = kReadMsConstant;
  timeouts.WriteTotalTimeoutMultiplier = 1000;
  timeouts.WriteTotalTimeoutConstant = 1000;
  *call = "SetCommTimeouts";
  if (!SetCommTimeouts(port, &timeouts)) return FailedCallCode();
  // Nothing ever waits on the events, so a driver that refuses the mask is
  // still a working port.
  SetCommMask(port, EV_RXCHAR | EV_CTS);
  DCB dcb = {};
  *call = "GetCommState";
  if (!GetCommState(port, &dcb)) return FailedCallCode();
  // The board does not use the modem lines; BuildCommDCBA keeps what the
  // text does not name, so they are cleared here.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  *call = "BuildCommDCBA";
  if (!BuildCommDCBA(settings, &dcb)) return FailedCallCode();
  *call = "SetCommState";
  if (!SetCommState(port, &dcb)) return FailedCallCode();
  *call = "PurgeComm";
  if (!PurgeComm(port, kScaleInputPurge)) return FailedCallCode();
  return 0;
}

}  // namespace

bool ScaleLink::Enter(ScaleLock::Mode mode) {
  if (mode == ScaleLock::kTry) {
    if (!m_lock.TryEnter()) return false;
  } else {
    m_lock.Enter();
  }
  m_dwFault = 0;
  m_faultCall = "";
  m_faultAtOpen = false;
  return true;
}

ScaleLock::ScaleLock(Mode mode) : owns_(g_scaleLink.Enter(mode)) {}

ScaleLock::~ScaleLock() {
  if (owns_) g_scaleLink.Leave();
}

DWORD ScaleFault() { return g_scaleLink.Fault(); }

Outcome ScaleFaultOutcome() {
  const ScaleLink& link = g_scaleLink;
  const DWORD code = link.Fault();
  const unsigned long shown = code;
  const char* port = TARVIK_SCALE_PORT;
  if (!link.FaultAtOpen())
    return Failed(Reason::kScaleLineFailed, code,
                  "%s failed under its handle: %s answered error %lu; the port is closed, "
                  "and the next scale call opens it again",
                  port, link.FaultCall(), shown);
  return PortOpenFailure(port, link.FaultCall(), code,
                         {Reason::kScalePortMissing, Reason::kScalePortHeld,
                          Reason::kScalePortFailed});
}

bool ScalePortUsable() { return g_scaleLink.Usable(); }

int OpenScalePort() { return g_scaleLink.OpenPort(); }

int ScaleLink::OpenPort() {
  char settings[64];

  m_overlapped.Offset = 0;
  m_overlapped.OffsetHigh = 0;
  m_overlapped.hEvent = nullptr;

  ReleaseHandle();

  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", TARVIK_SCALE_BAUD,
                'N', TARVIK_LINE_DATA_BITS, TARVIK_LINE_STOP_BITS);

  m_hPort = CreateFileA(TARVIK_SCALE_PORT, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (m_hPort == INVALID_HANDLE_VALUE) {
    FailOpen(FailedCallCode(), "CreateFileA");
    return 0;
  }
  const char* step = "";
  if (const DWORD error = ConfigureScalePort(m_hPort, settings, &step)) {
    FailOpen(error, step);
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    return 0;
  }
  m_dwFault = 0;
  m_faultCall = "";
  m_faultAtOpen = false;
  return 1;
}

bool EnsureScalePortOpen() { return g_scaleLink.EnsureOpen(); }

bool ScaleLink::EnsureOpen() {
  if (m_bOpen && Usable()) return true;
  if (!OpenPort()) return false;
  m_bOpen = 1;
  return true;
}

Outcome OpenScaleLink() {
  ScaleLock lock(ScaleLock::kWait);
  const int opened = OpenScalePort();
  if (opened) g_scaleLink.MarkOpen();
  return opened ? Succeeded() : ScaleFaultOutcome();
}

int CloseScaleLink() {
  ScaleLock lock(ScaleLock::kWait);
  g_scaleLink.Drop();
  return 1;
}

extern "C" int TARVIK_CALL OpenADCom(int, int) { return Answer(OpenScaleLink(), 1, 0); }

// Leaves the thread's last error as it was: it has nothing to report.
extern "C" int TARVIK_CALL CloseADCom(void) { return CloseScaleLink(); }

void PurgeScaleInput() { g_scaleLink.PurgeInput(); }

void ScaleLink::PurgeInput() {
  if (!Usable()) return;
  if (!PurgeComm(m_hPort, kScaleInputPurge)) Fail(FailedCallCode(), "PurgeComm");
}

void PauseForBoard() {
  if (ScalePortUsable()) Sleep(kCommandPauseMs);
}

void WriteScaleCommand(const char* text, DWORD length) { g_scaleLink.WriteCommand(text, length); }

void ScaleLink::WriteCommand(const char* text, DWORD length) {
  TraceLog("write_add_start\r\n");
  // Every command is a short constant or the six-byte preset; the bound
  // keeps a longer one from running past the buffer all the same.
  if (length > sizeof m_command) length = sizeof m_command;
  std::memcpy(m_command, text, length);
  PurgeInput();
  m_overlapped.Offset = 0;
  m_overlapped.OffsetHigh = 0;
  DWORD sent = 0;
  while (sent < length && Usable()) {
    DWORD written = 0;
    if (!WriteFile(m_hPort, m_command + sent, length - sent, &written, &m_overlapped)) {
      Fail(FailedCallCode(), "WriteFile");
      break;
    }
    // An empty write is the write time-out running out (a board holding its
    // line, a stalled adapter): the port lives, the command is cut short.
    if (written == 0) break;
    sent += written;
  }
  TraceLog("write_add_end\r\n");
}

char* ReadScaleLine(LineEnd* end, DWORD boundMs, int* received) {
  return g_scaleLink.ReadLine(end, boundMs, received);
}

char* ScaleLink::ReadLine(LineEnd* end, DWORD boundMs, int* received) {
  std::memset(m_line, 0, sizeof m_line);
  const DWORD start = GetTickCount();
  char last = 0;  // what the positions after a break hold
  LineEnd how = LineEnd::kFull;
  int position = 0;
  for (; position < kScaleLineSize; ++position) {
    // Unsigned difference: right across the tick count's wrap.
    if (!Usable() || GetTickCount() - start >= boundMs) {
      how = LineEnd::kBroken;  // a board trickling bytes never ends its line on its own
      break;
    }
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(m_hPort, &byte, 1, &got, &m_overlapped)) {
      Fail(FailedCallCode(), "ReadFile");
      how = LineEnd::kBroken;
      break;
    }
    if (got != 1) {
      // A silent board, or a line that hung up: some drivers (Wine's on a
      // pty) answer a dead line's reads with a time-out, but not its state.
      DCB dcb = {};
      if (!GetCommState(m_hPort, &dcb)) Fail(FailedCallCode(), "GetCommState");
      // A gap: the rest, if it comes, is no part of this line.
      how = position == 0 ? LineEnd::kSilent : LineEnd::kBroken;
      break;
    }
    last = byte;
    m_line[position] = byte;
    if (byte == '\n') {
      how = LineEnd::kLineFeed;
      break;
    }
  }
  if (how == LineEnd::kBroken || how == LineEnd::kSilent)
    std::memset(m_line + position, last, static_cast<size_t>(kScaleLineSize - position));
  if (end) *end = how;
  if (received) *received = position;
  return m_line;
}

const char* WaitForWeightLine(Outcome* why) {
  // Bounded in lines and in time: a board that stops talking, talks only of
  // other things, or trickles must not hold the host.
  const DWORD start = GetTickCount();
  const char* port = TARVIK_SCALE_PORT;
  int lines = 0;
  for (; lines < kWeightLineWaitLines; ++lines) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kWeightWaitBoundMs) break;
    const DWORD left = kWeightWaitBoundMs - elapsed;
    LineEnd end = LineEnd::kLineFeed;
    int received = 0;
    const char* line =
        ReadScaleLine(&end, left < kScaleLineBoundMs ? left : kScaleLineBoundMs, &received);
    if (ScaleFault()) {
      *why = ScaleFaultOutcome();
      return nullptr;
    }
    if (end == LineEnd::kSilent) {
      *why = Failed(Reason::kScaleSilent, 0,
                    "%s: the board sent nothing for %lu s while a weight line was awaited", port,
                    static_cast<unsigned long>(kScaleReadWaitMs / 1000));
      return nullptr;
    }
    if (end == LineEnd::kBroken) {
      *why = Failed(Reason::kScaleLineBroken, 0,
                    "%s: the board's line was broken off after %d bytes (no line end)", port,
                    received);
      return nullptr;
    }
    if (line[0] == 'W') {
      *why = Succeeded();
      return line;
    }
  }
  *why = Failed(Reason::kScaleNoWeightLine, 0,
                "%s: %d lines came and none was a weight line (one starting with W), within "
                "%lu s",
                port, lines, static_cast<unsigned long>(kWeightWaitBoundMs / 1000));
  return nullptr;
}
