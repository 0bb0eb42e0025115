#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

int g_scaleIdle = 1;

namespace {

const DWORD kScalePurgeMask = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// The board needs a moment after each command before it answers or streams.
const DWORD kCommandPauseMs = 80;
const char kReplyOk[] = "RET:OK\r\n";
const size_t kReplyOkLength = 8;
const int kPresetValueLength = 6;

void SendCommand(const char* text) { WriteScaleCommand(text, static_cast<DWORD>(std::strlen(text))); }

bool ReplyIsOk(const char* line) { return std::memcmp(line, kReplyOk, kReplyOkLength) == 0; }

// The tare field of a weight line: bytes 12..17, or 13..17 when 12 is a space
// (the board pads a five-character value on the left).
void CopyTareField(const char* line, char* field) {
  if (line[12] == ' ')
    std::memcpy(field, line + 13, 5);
  else
    std::memcpy(field, line + 12, 6);
}

struct TareKind {
  const char* startMark;
  const char* endMark;
  bool preset;
};

const TareKind kSendTare = {"send_tare_start\r\n", "send_tare_end\r\n", false};
const TareKind kSetTareByKey = {"set_tare_start\r\n", "set_tare_end\r\n", false};
const TareKind kPresetTare = {"send_pre_tare_start\r\n", "send_tare_end\r\n", true};

int RunTareExchange(const TareKind& kind, char* field) {
  ScaleLock lock(ScaleLock::kWait);
  if (!EnsureScalePortOpen()) return RESULT_FAIL;
  TraceLog(kind.startMark);
  g_scaleIdle = 0;
  if (g_hScalePort == nullptr) {
    g_scaleIdle = 1;
    return RESULT_FAIL;
  }

  SendCommand("PAUSE\r\n");
  Sleep(kCommandPauseMs);
  PurgeComm(g_hScalePort, kScalePurgeMask);
  if (kind.preset) {
    SendCommand("\r\nYTARE");
    WriteScaleCommand(field, kPresetValueLength);  // as they stand, zero bytes too
    SendCommand("\r\n");
  } else {
    SendCommand("\r\nTARE\r\n");
  }
  Sleep(kCommandPauseMs);

  TraceLog("ReadSerialLineData_start\r\n");
  bool replyOk = ReplyIsOk(ReadScaleLine());
  TraceLog("ReadSerialLineData_end\r\n");

  SendCommand("RESUME\r\n");
  Sleep(kCommandPauseMs);

  const char* weightLine = WaitForWeightLine();
  if (weightLine && field) CopyTareField(weightLine, field);
  TraceLog(kind.endMark);
  g_scaleIdle = 1;
  return weightLine && replyOk ? RESULT_OK : RESULT_FAIL;
}

}  // namespace

extern "C" int TARVIK_CALL send_zero(void) {
  ScaleLock lock(ScaleLock::kWait);
  g_scaleIdle = 0;
  if (!EnsureScalePortOpen() || g_hScalePort == nullptr) {
    g_scaleIdle = 1;
    return RESULT_FAIL;
  }
  SendCommand("PAUSE\r\n");
  Sleep(kCommandPauseMs);
  PurgeComm(g_hScalePort, kScalePurgeMask);
  SendCommand("ZERO\r\n");
  Sleep(kCommandPauseMs);
  bool replyOk = ReplyIsOk(ReadScaleLine());
  SendCommand("RESUME\r\n");
  Sleep(kCommandPauseMs);
  g_scaleIdle = 1;
  return replyOk ? RESULT_OK : RESULT_FAIL;
}

extern "C" int TARVIK_CALL send_tare(char* field) { return RunTareExchange(kSendTare, field); }

extern "C" int TARVIK_CALL set_tare_bykey(char* field) {
  return RunTareExchange(kSetTareByKey, field);
}

extern "C" int TARVIK_CALL send_pre_tare(char* field) {
  // The preset value is read from `field`: with none there is nothing to send.
  if (!field) return RESULT_FAIL;
  return RunTareExchange(kPresetTare, field);
}
