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

// The board's reply as words can show it: its printable bytes up to its line
// end, others as dots.
void ShownReply(const char* line, char* out, size_t size) {
  size_t n = 0;
  for (int i = 0; i < kScaleLineSize && n + 1 < size; ++i) {
    const char c = line[i];
    if (c == '\r' || c == '\n' || c == 0) break;
    out[n++] = c >= 0x20 && c < 0x7F ? c : '.';
  }
  out[n] = 0;
}

// Reads the board's reply to `command`: success when it is "RET:OK\r\n",
// else why not. A broken line cannot be "RET:OK\r\n" (its line feed would
// have ended it whole), but it is refused by name so that no later change of
// the rule can turn a cut-off reply into a success.
Outcome ReadReply(const char* command) {
  const char* port = TARVIK_SCALE_PORT;
  LineEnd end = LineEnd::kLineFeed;
  int received = 0;
  const char* line = ReadScaleLine(&end, kScaleLineBoundMs, &received);
  switch (end) {
    case LineEnd::kSilent:
      return Failed(Reason::kScaleSilent, 0, "%s: the board sent nothing for %lu s after %s",
                    port, static_cast<unsigned long>(kScaleReadWaitMs / 1000), command);
    case LineEnd::kBroken:
      return Failed(Reason::kScaleLineBroken, 0,
                    "%s: the board's reply to %s was broken off after %d bytes (no line end)",
                    port, command, received);
    case LineEnd::kFull:
      return Failed(Reason::kScaleLineBroken, 0,
                    "%s: the board's reply to %s ran to %d bytes with no line end", port, command,
                    kScaleLineSize);
    case LineEnd::kLineFeed: break;
  }
  if (std::memcmp(line, kReplyOk, kReplyOkLength) == 0) return Succeeded();
  char shown[kScaleLineSize + 1];
  ShownReply(line, shown, sizeof shown);
  return Failed(Reason::kScaleRefused, 0, "%s: the board answered \"%s\" to %s, not RET:OK", port,
                shown, command);
}

// The answer of an exchange: a port that died in it names the cause first,
// then the reply, then what the wait for a weight line met.
Outcome Conclude(const Outcome& reply, const Outcome& weight) {
  if (ScaleFault()) return ScaleFaultOutcome();
  return reply.Failed() ? reply : weight;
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
  const char* command;  // for the words
};

const TareKind kSendTare = {"send_tare_start\r\n", "send_tare_end\r\n", false, "TARE"};
const TareKind kSetTareByKey = {"set_tare_start\r\n", "set_tare_end\r\n", false, "TARE"};
const TareKind kPresetTare = {"send_pre_tare_start\r\n", "send_tare_end\r\n", true,
                              "the preset tare (YTARE)"};

Outcome RunTareExchange(const TareKind& kind, char* field) {
  ScaleLock lock(ScaleLock::kWait);
  if (!EnsureScalePortOpen()) return ScaleFaultOutcome();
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
  const Outcome reply = ReadReply(kind.command);
  TraceLog("ReadSerialLineData_end\r\n");

  SendCommand(TARVIK_BOARD_RESUME);
  PauseForBoard();

  Outcome weight;
  const char* weightLine = WaitForWeightLine(&weight);
  if (weightLine && field) CopyTareField(weightLine, field);
  TraceLog(kind.endMark);
  return Conclude(reply, weight);
}

}  // namespace

Outcome ZeroScale() {
  ScaleLock lock(ScaleLock::kWait);
  if (!EnsureScalePortOpen()) return ScaleFaultOutcome();
  SendCommand(TARVIK_BOARD_PAUSE);
  PauseForBoard();
  PurgeScaleInput();
  SendCommand(TARVIK_BOARD_ZERO);
  PauseForBoard();
  const Outcome reply = ReadReply("ZERO");
  SendCommand(TARVIK_BOARD_RESUME);
  PauseForBoard();
  return Conclude(reply, Succeeded());
}

Outcome TareScale(char* field) { return RunTareExchange(kSendTare, field); }

Outcome TareScaleByKey(char* field) { return RunTareExchange(kSetTareByKey, field); }

Outcome PresetScaleTare(char* field) {
  // The preset value is read from `field`: with none there is nothing to send.
  if (!field)
    return Failed(Reason::kScaleNullBuffer, 0,
                  "send_pre_tare: the preset field is a null pointer; nothing was sent to the "
                  "board");
  return RunTareExchange(kPresetTare, field);
}

extern "C" int TARVIK_CALL send_zero(void) { return Answer(ZeroScale(), RESULT_OK, RESULT_FAIL); }

extern "C" int TARVIK_CALL send_tare(char* field) {
  return Answer(TareScale(field), RESULT_OK, RESULT_FAIL);
}

extern "C" int TARVIK_CALL set_tare_bykey(char* field) {
  return Answer(TareScaleByKey(field), RESULT_OK, RESULT_FAIL);
}

extern "C" int TARVIK_CALL send_pre_tare(char* field) {
  return Answer(PresetScaleTare(field), RESULT_OK, RESULT_FAIL);
}
