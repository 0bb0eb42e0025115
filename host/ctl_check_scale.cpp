// check's look at the scale board: its port by hand, its stream, its answers
// to commands, then the library's own weight read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_check_parts.h"
#include "ctl_words.h"

namespace tarvikctl {
namespace {

// The board answers a command at once; a second is generous.
const DWORD kReplyWaitMs = 1000;

// Lines as the board sends them, each with its line end stripped.
class LineReader {
 public:
  explicit LineReader(HANDLE h) : h_(h) {}
  // Reads what has come, for at most ms; false when nothing came at all.
  void Pump(DWORD ms, std::vector<std::string>* lines) {
    DWORD start = GetTickCount();
    do {
      char buf[256];
      DWORD n = 0;
      if (ReadFile(h_, buf, sizeof buf, &n, nullptr) && n > 0) {
        bytes_ += n;
        for (DWORD i = 0; i < n; ++i) {
          if (buf[i] == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines->push_back(partial_);
            partial_.clear();
          } else if (partial_.size() < 200) {
            partial_ += buf[i];
          }
        }
        continue;
      }
      Sleep(10);
    } while (GetTickCount() - start < ms);
  }
  // Reads until a line starting "RET:" comes or ms pass; "" when none came.
  std::string Reply(DWORD ms) {
    DWORD start = GetTickCount();
    std::vector<std::string> lines;
    do {
      Pump(20, &lines);
      for (const std::string& l : lines)
        if (l.compare(0, 4, "RET:") == 0) return l;
      lines.clear();
    } while (GetTickCount() - start < ms);
    return "";
  }
  size_t bytes() const { return bytes_; }
  const std::string& partial() const { return partial_; }

 private:
  HANDLE h_;
  std::string partial_;
  size_t bytes_ = 0;
};

// A reply as LineReader gives it, without its line end.
std::string WithoutLineEnd(const std::string& line) {
  const std::string end = TARVIK_BOARD_END;
  return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0
             ? line.substr(0, line.size() - end.size())
             : line;
}

bool IsWeightLine(const std::string& l) { return l.size() >= 18 && l[0] == 'W' && l[1] == ':'; }

bool WriteCommand(HANDLE h, const char* text) {
  DWORD len = static_cast<DWORD>(std::strlen(text)), written = 0;
  return WriteFile(h, text, len, &written, nullptr) && written == len;
}

}  // namespace

std::string CheckScale(HMODULE dll, const CheckOptions& options) {
  Out(std::string("scale board on ") + kScalePort + ":");
  if (options.commands)
    Out("  --commands sends ZERO, which zeroes the scale: the platter must be empty");
  std::string problem;
  HANDLE h = OpenPort(kScalePort, LineMode(TARVIK_SCALE_BAUD).c_str(), TARVIK_SCALE_BAUD,
                      kScaleDevice, &problem);
  if (!h) {
    Out("  FAULT: " + problem);
    return problem;
  }
  Out("  port: opened, " + LineName(TARVIK_SCALE_BAUD));

  LineReader reader(h);
  std::vector<std::string> lines;
  reader.Pump(static_cast<DWORD>(options.listenMs), &lines);
  size_t weights = 0;
  std::string lastWeight, firstOther;
  for (const std::string& l : lines) {
    if (IsWeightLine(l)) {
      ++weights;
      lastWeight = l;
    } else if (firstOther.empty()) {
      firstOther = l;
    }
  }
  double seconds = options.listenMs / 1000.0;
  char rate[160];
  std::snprintf(rate, sizeof rate,
                "  stream: %u weight line(s) in %.1f s (%.1f a second), %u other line(s), %u bytes",
                static_cast<unsigned>(weights), seconds, static_cast<double>(weights) / seconds,
                static_cast<unsigned>(lines.size() - weights),
                static_cast<unsigned>(reader.bytes()));
  Out(rate);
  if (!lastWeight.empty())
    Out("  last weight line: " + Shown(lastWeight) +
        (lastWeight.size() > 2 && lastWeight[2] == 'U' ? " (unstable)" : ""));
  if (!firstOther.empty()) Out("  first other line: " + Shown(firstOther));

  // PAUSE and RESUME change nothing on the board but prove it takes commands.
  // A board may take those and still refuse ZERO and TARE, which only a
  // command that changes something shows: ZERO, between them, as the
  // library sends it.
  auto answered = [](const std::string& reply) {
    return reply.empty() ? std::string("nothing") : Shown(reply);
  };
  std::string pause = WriteCommand(h, TARVIK_BOARD_PAUSE) ? reader.Reply(kReplyWaitMs) : "";
  std::string zero;
  if (options.commands) zero = WriteCommand(h, TARVIK_BOARD_ZERO) ? reader.Reply(kReplyWaitMs) : "";
  std::string resume = WriteCommand(h, TARVIK_BOARD_RESUME) ? reader.Reply(kReplyWaitMs) : "";
  Out("  commands: PAUSE answered " + answered(pause) +
      (options.commands ? ", ZERO answered " + answered(zero) : std::string()) +
      ", RESUME answered " + answered(resume));
  CloseHandle(h);

  bool answers = !pause.empty() || !resume.empty();
  const std::string ok = WithoutLineEnd(TARVIK_BOARD_REPLY_OK);
  bool accepts = pause == ok && resume == ok;
  std::string fault;
  if (reader.bytes() == 0) {
    fault = "the board is silent: nothing in " + std::to_string(options.listenMs) +
            " ms and no answer to a command; it is unplugged, switched off or on another "
            "port; check its cable and power";
  } else if (weights == 0 && !answers) {
    fault = std::string(kScalePort) +
            " carries bytes, but no weight lines and no answers: " + "another device is on " +
            kScalePort + ", or it does not run at " + LineName(TARVIK_SCALE_BAUD);
  } else if (!answers) {
    fault =
        "the board streams weight but does not answer commands within 1 s: zero and "
        "tare will fail; check the board's settings (command mode) or replace it";
  } else if (!accepts) {
    fault = "the board refuses commands (answered " + Shown(pause == ok ? resume : pause) +
            " where " + ok + " was due): zero and tare will fail; check the board's settings";
  } else if (options.commands && zero.empty()) {
    fault =
        "the board does not answer ZERO within 1 s, though it answers PAUSE and RESUME: "
        "send_zero and the tares will fail; check the board's settings (command mode)";
  } else if (options.commands && zero != ok) {
    fault = "the board answers ZERO with " + zero +
            ": it takes commands but refuses to zero, so send_zero and the tares fail "
            "(ERROR_GEN_FAILURE); a board refuses while the platter is loaded or unsteady: "
            "empty it and keep it still, then check the board's zero range and settings";
  } else if (weights == 0) {
    fault =
        "the board answers commands but sends no weight lines: reading the weight will "
        "fail; check that the board is set to stream";
  }
  if (!fault.empty()) {
    Out("  FAULT: " + fault);
    return fault;
  }

  if (dll) {
    PtrFn readStandard = Proc<PtrFn>(dll, "read_standard");
    NoArgFn closePort = Proc<NoArgFn>(dll, "CloseADCom");
    if (!readStandard || !closePort) {
      fault =
          "tarvik.dll has no read_standard or CloseADCom export: it is not the tarvik.dll "
          "this tool was built for";
    } else {
      char record[TARVIK_WEIGHT_RECORD_SIZE];
      std::memset(record, 0xCC, sizeof record);
      int result;
      DWORD error;
      {
        WaitNotice notice("read_standard", kScaleDevice, WaitBoundSeconds(Wait::kScaleWeight, 0));
        SetLastError(kLastErrorPoison);
        result = readStandard(record);
        error = GetLastError();
      }
      closePort();
      Out("  through tarvik.dll: read_standard = " + std::to_string(result) +
          (result == RESULT_OK ? ", record " + Shown(std::string(record, sizeof record))
                               : ", last error = " + LastErrorWords(error, Family::kScale)));
      if (result != RESULT_OK)
        fault =
            "the board streams, but tarvik.dll read no weight line from it; another "
            "program may have taken " +
            std::string(kScalePort) + " meanwhile; run check again";
    }
    if (!fault.empty()) {
      Out("  FAULT: " + fault);
      return fault;
    }
  }
  return "";
}

}  // namespace tarvikctl
