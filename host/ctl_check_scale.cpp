// check's look at the scale board: its port by hand, its stream, its answers
// to commands, then the library's own weight read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Grams from the weight line's field at `at`, `size` bytes ("  1.250");
// false when it is no number.
bool FieldGrams(const std::string& line, size_t at, size_t size, long* grams) {
  if (line.size() < at + size) return false;
  const std::string field = line.substr(at, size);
  char* end = nullptr;
  const double kg = std::strtod(field.c_str(), &end);
  if (end == field.c_str() || *end != '\0' || !(kg >= 0 && kg < 1000)) return false;
  *grams = std::lround(kg * 1000);
  return true;
}

std::string Kg(long grams) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld.%03ld kg", grams < 0 ? "-" : "", std::labs(grams) / 1000,
                std::labs(grams) % 1000);
  return text;
}

// Why ZERO must not go now, from the weight lines of the listen: a load on
// the platter (gross, the net plus the tare, off zero) or a weight that is
// not still would be zeroed away, and the scale would then weigh short.
// "" when every line shows an empty, still platter.
std::string PlatterNotEmpty(const std::vector<std::string>& lines) {
  std::string loaded;
  bool unstable = false, any = false, unread = false;
  for (const std::string& l : lines) {
    if (!IsWeightLine(l)) continue;
    any = true;
    if (l[2] == 'U') unstable = true;
    long net = 0, tare = 0;
    if (!FieldGrams(l, 5, 6, &net) || !FieldGrams(l, 12, 6, &tare) ||
        (l[4] != '+' && l[4] != '-')) {
      unread = true;
      continue;
    }
    if (l[4] == '-') net = -net;
    if (net + tare != 0)
      loaded = "the board shows " + Kg(net + tare) + " on the platter (net " + Kg(net) +
               ", tare " + Kg(tare) + ")";
  }
  std::string why;
  if (!any)
    why = "the board sent no weight line to show an empty platter";
  else if (unread)
    why = "its weight lines do not read as numbers";
  if (!loaded.empty()) why = loaded;
  if (unstable) why += (why.empty() ? "" : ", and ") + std::string("the weight is not still");
  return why;
}

bool WriteCommand(HANDLE h, const char* text) {
  DWORD len = static_cast<DWORD>(std::strlen(text)), written = 0;
  return WriteFile(h, text, len, &written, nullptr) && written == len;
}

}  // namespace

std::string CheckScale(HMODULE dll, const CheckOptions& options, Untried* untried) {
  Out(std::string("scale board on ") + kScalePort + ":");
  if (options.commands)
    Out(options.zeroAnyway
            ? "  --commands --zero-anyway sends ZERO, which zeroes the scale as it is now"
            : "  --commands sends ZERO, which zeroes the scale, if the board shows an empty, "
              "still platter");
  std::string problem;
  HANDLE h = OpenPort(kScalePort, LineMode(TARVIK_SCALE_BAUD).c_str(), TARVIK_SCALE_BAUD,
                      kScaleDevice, &problem);
  if (!h) {
    Out("  FAULT: " + problem);
    if (options.commands) NotTried(untried, "ZERO not sent: " + std::string(kScalePort) +
                                                " did not open");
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
  bool sendZero = options.commands;
  if (sendZero && !options.zeroAnyway) {
    const std::string loaded = PlatterNotEmpty(lines);
    if (!loaded.empty()) {
      sendZero = false;
      NotTried(untried, "ZERO not sent: " + loaded +
                            "; empty the platter and keep it still, then run check --commands "
                            "again (--zero-anyway zeroes it as it is)");
    }
  }
  std::string pause = WriteCommand(h, TARVIK_BOARD_PAUSE) ? reader.Reply(kReplyWaitMs) : "";
  std::string zero;
  if (sendZero) zero = WriteCommand(h, TARVIK_BOARD_ZERO) ? reader.Reply(kReplyWaitMs) : "";
  std::string resume = WriteCommand(h, TARVIK_BOARD_RESUME) ? reader.Reply(kReplyWaitMs) : "";
  Out("  commands: PAUSE answered " + answered(pause) +
      (sendZero ? ", ZERO answered " + answered(zero) : std::string()) +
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
  } else if (sendZero && zero.empty()) {
    fault =
        "the board does not answer ZERO within 1 s, though it answers PAUSE and RESUME: "
        "send_zero and the tares will fail; check the board's settings (command mode)";
  } else if (sendZero && zero != ok) {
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
  // PAUSE and RESUME passing says little of ZERO and TARE.
  if (!options.commands)
    NotTried(untried,
             "commands not tried: run check --commands, which sends ZERO (it zeroes the "
             "scale), to see that the board takes it");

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
