#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

int g_scaleIdle = 1;

namespace {

const char kReplyOk[] = "RET:OK\r\n";
const size_t kReplyOkLength = 8;
const int kPresetValueLength = 6;

void SendCommand(const char* text) { WriteScaleCommand(text, static_cast<DWORD>(std::strlen(text))); }

// A broken line cannot be "RET:OK\r\n" (its line feed would have ended it
// whole), but it is refused by name so that no later change of the rule can
// turn a cut-off reply into a success.
bool ReadReplyIsOk() {
  bool broken = false;
  const char* line = ReadScaleLine(nullptr, &broken);
  return !broken && std::memcmp(line, kReplyOk, kReplyOkLength) == 0;
}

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
  SendCommand("PAUSE\r\n");
  Sleep(kCommandPauseMs);
  PurgeComm(g_hScalePort, kScaleInputPurge);
  if (kind.preset) {
    SendCommand("\r\nYTARE");
    WriteScaleCommand(field, kPresetValueLength);  // as they stand, zero bytes too
    SendCommand("\r\n");
  } else {
    SendCommand("\r\nTARE\r\n");
  }
  Sleep(kCommandPauseMs);

  TraceLog("ReadSerialLineData_start\r\n");
  bool replyOk = ReadReplyIsOk();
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

int ZeroScale() {
  ScaleLock lock(ScaleLock::kWait);
  g_scaleIdle = 0;
  if (!EnsureScalePortOpen()) {
    g_scaleIdle = 1;
    return RESULT_FAIL;
  }
  SendCommand("PAUSE\r\n");
  Sleep(kCommandPauseMs);
  PurgeComm(g_hScalePort, kScaleInputPurge);
  SendCommand("ZERO\r\n");
  Sleep(kCommandPauseMs);
  bool replyOk = ReadReplyIsOk();
  SendCommand("RESUME\r\n");
  Sleep(kCommandPauseMs);
  g_scaleIdle = 1;
  return replyOk ? RESULT_OK : RESULT_FAIL;
}

int TareScale(char* field) { return RunTareExchange(kSendTare, field); }

int TareScaleByKey(char* field) { return RunTareExchange(kSetTareByKey, field); }

int PresetScaleTare(char* field) {
  // The preset value is read from `field`: with none there is nothing to send.
  if (!field) return RESULT_FAIL;
  return RunTareExchange(kPresetTare, field);
}

extern "C" int TARVIK_CALL send_zero(void) { return ZeroScale(); }

extern "C" int TARVIK_CALL send_tare(char* field) { return TareScale(field); }

extern "C" int TARVIK_CALL set_tare_bykey(char* field) { return TareScaleByKey(field); }

extern "C" int TARVIK_CALL send_pre_tare(char* field) { return PresetScaleTare(field); }
