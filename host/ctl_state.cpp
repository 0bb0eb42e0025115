/*
 * Runs the commands that ask the DLL for a device's state: the printer's status, the drawer, or a
 * line from the scale. RunStateCommand picks the function, which looks up its export, calls it
 * under a WaitNotice and prints the answer, with the reason after a failure. The return value is 0
 * for success, 1 for a missing export or failed call and 2 for bad words.
 */
#include "ctl_state.h"

#include <cstdio>

#include "ctl_check_parts.h"
#include "ctl_parse.h"
#include "ctl_status.h"
#include "ctl_words.h"

namespace tarvikctl {
namespace {

typedef int(__stdcall* IntPtrFn)(int*);
typedef int(__stdcall* LineFn)(char*, int);

// "NAME = RESULT" and, after a failure, the reason in words.
void ShowResult(const char* call, int result, DWORD error, Family family) {
  Out(std::string(call) + " = " + std::to_string(result) + Reason(result, error, family));
}

int Status(HMODULE dll) {
  IntPtrFn fn = Proc<IntPtrFn>(dll, "GetPrinterStatus");
  if (!fn) {
    Out("tarvikctl: tarvik.dll lacks GetPrinterStatus");
    return 1;
  }
  StatusAnswer answer;
  // If the call leaves this unwritten it shows as 0xFFFFFFFF, which still fits flags[16].
  answer.flags = -1;
  const DWORD start = GetTickCount();
  {
    WaitNotice notice("GetPrinterStatus", kPrinterDevice, WaitBoundSeconds(Wait::kPrinterStatus, 3));
    // Set just before the call, so that an older error is not taken for the export's; GetLastError
    // follows at once, before the notice's destructor could change the value. The other calls here
    // keep the same order.
    SetLastError(kLastErrorPoison);
    answer.result = fn(&answer.flags);
    answer.error = GetLastError();
  }
  // Judged by elapsed time, not by the export's answer. The unsigned difference stays right when
  // the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  answer.writeTimedOut = GetTickCount() - start >= TARVIK_PRINTER_WRITE_MS_CONSTANT;
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%02X", static_cast<unsigned>(answer.flags));
  Out("GetPrinterStatus = " + std::to_string(answer.result) + ", flags " + flags +
      Reason(answer.result, answer.error, Family::kStatus));
  // A table of the line's flow control would need the port by hand; the
  // words for a held line say both cases.
  for (const StatusFinding& f : DescribePrinterStatus(answer, true))
    Out(std::string(f.severity == Severity::kFault     ? "  FAULT: "
                    : f.severity == Severity::kWarning ? "  WARNING: "
                                                       : "  status: ") +
        f.text);
  return answer.result == RESULT_OK ? 0 : 1;
}

int Drawer(HMODULE dll, const std::vector<std::string>& words) {
  if (words.size() == 1) {
    IntPtrFn fn = Proc<IntPtrFn>(dll, "GetDrawerState");
    if (!fn) {
      Out("tarvikctl: tarvik.dll lacks GetDrawerState");
      return 1;
    }
    int open = -1;
    int result;
    DWORD error;
    {
      WaitNotice notice("GetDrawerState", kPrinterDevice, WaitBoundSeconds(Wait::kPrinterStatus, 3));
      SetLastError(kLastErrorPoison);
      result = fn(&open);
      error = GetLastError();
    }
    ShowResult("GetDrawerState", result, error, Family::kStatus);
    if (result == RESULT_OK) Out(open ? "  drawer: open (pin 3 high)" : "  drawer: shut (pin 3 low)");
    return result == RESULT_OK ? 0 : 1;
  }
  uint32_t ms = 0;
  // The minus test matters for -0, which ParseInt reads as 0; other negative numbers become large
  // ones and fail the upper limit.
  if (words.size() != 3 || words[1] != "--wait" || !ParseInt(words[2], &ms) ||
      words[2][0] == '-' || ms > TARVIK_DRAWER_WAIT_MAX_MS) {
    std::fprintf(stderr, "tarvikctl: drawer takes nothing, or --wait and 0 to %d ms\n",
                 TARVIK_DRAWER_WAIT_MAX_MS);
    return 2;
  }
  IntFn fn = Proc<IntFn>(dll, "WaitDrawerClosed");
  if (!fn) {
    Out("tarvikctl: tarvik.dll lacks WaitDrawerClosed");
    return 1;
  }
  int result;
  DWORD error;
  {
    // A second more than the export is asked to wait: 1500 ms gives 2.5.
    WaitNotice notice("WaitDrawerClosed", kPrinterDevice, ms / 1000.0 + 1);
    SetLastError(kLastErrorPoison);
    result = fn(static_cast<int>(ms));
    error = GetLastError();
  }
  ShowResult(("WaitDrawerClosed(" + std::to_string(ms) + ")").c_str(), result, error,
             Family::kStatus);
  if (result == RESULT_OK) Out("  drawer: shut");
  return result == RESULT_OK ? 0 : 1;
}

int WeightLine(HMODULE dll) {
  LineFn fn = Proc<LineFn>(dll, "read_weight_line");
  if (!fn) {
    Out("tarvikctl: tarvik.dll lacks read_weight_line");
    return 1;
  }
  // Zero-filled, so it reads as empty text if the call writes nothing.
  char line[TARVIK_WEIGHT_LINE_MAX + 1] = {};
  int result;
  DWORD error;
  {
    WaitNotice notice("read_weight_line", kScaleDevice, WaitBoundSeconds(Wait::kScaleWeight, 0));
    SetLastError(kLastErrorPoison);
    result = fn(line, static_cast<int>(sizeof line));
    error = GetLastError();
  }
  // Only RESULT_FAIL counts as failure; any other result is printed as a number beside the line.
  if (result == RESULT_FAIL) {
    ShowResult("read_weight_line", result, error, Family::kScale);
    return 1;
  }
  Out("read_weight_line = " + std::to_string(result) + ": " + Shown(line));
  return 0;
}

}  // namespace

bool IsStateCommand(const std::string& word) {
  return word == "status" || word == "drawer" || word == "weightline";
}

// Expects a first word that IsStateCommand accepts: whatever is neither status nor drawer is run
// as weightline.
int RunStateCommand(HMODULE dll, const std::vector<std::string>& words) {
  if (words[0] == "status") {
    if (words.size() != 1) {
      std::fprintf(stderr, "tarvikctl: status takes nothing\n");
      return 2;
    }
    return Status(dll);
  }
  if (words[0] == "drawer") return Drawer(dll, words);
  if (words.size() != 1) {
    std::fprintf(stderr, "tarvikctl: weightline takes nothing\n");
    return 2;
  }
  return WeightLine(dll);
}

}  // namespace tarvikctl
