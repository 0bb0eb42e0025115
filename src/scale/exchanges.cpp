#include <cstring>

#include "scale/scale.h"
#include "tarvik.h"

namespace {

const char kReplyOk[] = TARVIK_BOARD_REPLY_OK;
const size_t kReplyOkLength = sizeof kReplyOk - 1;
const int kPresetValueLength = TARVIK_TARE_FIELD_SIZE;

void SendCommand(const char* text) {
  WriteScaleCommand(text, static_cast<DWORD>(std::strlen(text)));
}

// Reads the board's reply: 0 when it is "RET:OK\r\n", else why not. A broken
// line cannot be "RET:OK\r\n" (its line feed would have ended it whole), but
// it is refused by name so that no later change of the rule can turn a
// cut-off reply into a success.
DWORD ReadReply() {
  LineEnd end = LineEnd::kLineFeed;
  const char* line = ReadScaleLine(&end);
  switch (end) {
    case LineEnd::kSilent: return ERROR_TIMEOUT;
    case LineEnd::kBroken:
    case LineEnd::kFull: return ERROR_INVALID_DATA;  // no line of the protocol
    case LineEnd::kLineFeed: break;
  }
  return std::memcmp(line, kReplyOk, kReplyOkLength) == 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// The answer of an exchange: a port that died in it names the cause first,
// then the reply, then what the wait for a weight line met.
ScaleAnswer Conclude(DWORD replyError, DWORD weightError) {
  DWORD error = ScaleFault();
  if (!error) error = replyError ? replyError : weightError;
  return {error ? RESULT_FAIL : RESULT_OK, error};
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

ScaleAnswer RunTareExchange(const TareKind& kind, char* field) {
  ScaleLock lock(ScaleLock::kWait);
  if (!EnsureScalePortOpen()) return {RESULT_FAIL, ScaleFault()};
  TraceLog(kind.startMark);
  SendCommand(TARVIK_BOARD_PAUSE);
  PauseForBoard();
  PurgeScaleInput();
  if (kind.preset) {
    SendCommand(TARVIK_BOARD_PRESET_TARE);
    WriteScaleCommand(field, kPresetValueLength);  // as they stand, zero bytes too
    SendCommand(TARVIK_BOARD_END);
  } else {
    SendCommand(TARVIK_BOARD_TARE);
  }
  PauseForBoard();

  TraceLog("ReadSerialLineData_start\r\n");
  const DWORD replyError = ReadReply();
  TraceLog("ReadSerialLineData_end\r\n");

  SendCommand(TARVIK_BOARD_RESUME);
  PauseForBoard();

  DWORD weightError = ERROR_SUCCESS;
  const char* weightLine = WaitForWeightLine(&weightError);
  if (weightLine && field) CopyTareField(weightLine, field);
  TraceLog(kind.endMark);
  return Conclude(replyError, weightError);
}

}  // namespace

ScaleAnswer ZeroScale() {
  ScaleLock lock(ScaleLock::kWait);
  if (!EnsureScalePortOpen()) return {RESULT_FAIL, ScaleFault()};
  SendCommand(TARVIK_BOARD_PAUSE);
  PauseForBoard();
  PurgeScaleInput();
  SendCommand(TARVIK_BOARD_ZERO);
  PauseForBoard();
  const DWORD replyError = ReadReply();
  SendCommand(TARVIK_BOARD_RESUME);
  PauseForBoard();
  return Conclude(replyError, ERROR_SUCCESS);
}

ScaleAnswer TareScale(char* field) { return RunTareExchange(kSendTare, field); }

ScaleAnswer TareScaleByKey(char* field) { return RunTareExchange(kSetTareByKey, field); }

ScaleAnswer PresetScaleTare(char* field) {
  // The preset value is read from `field`: with none there is nothing to send.
  if (!field) return {RESULT_FAIL, ERROR_INVALID_PARAMETER};
  return RunTareExchange(kPresetTare, field);
}

extern "C" int TARVIK_CALL send_zero(void) { return AnswerHost(ZeroScale()); }

extern "C" int TARVIK_CALL send_tare(char* field) { return AnswerHost(TareScale(field)); }

extern "C" int TARVIK_CALL set_tare_bykey(char* field) { return AnswerHost(TareScaleByKey(field)); }

extern "C" int TARVIK_CALL send_pre_tare(char* field) { return AnswerHost(PresetScaleTare(field)); }
