// What the library's answer to GetPrinterStatus means for the technician:
// tarvikctl asks the printer through the export (the library holds the one
// reader of the printer's status bytes) and puts its result, last error and
// flags into findings. No Win32 here, so the native build tests it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvikctl {

enum class Severity : uint8_t {
  kInfo,     // the state of a part: the drawer, the paper
  kWarning,  // no fault yet, but one is coming or cannot be seen
  kFault,    // the printer will not print now
};

struct StatusFinding {
  Severity severity;
  std::string text;  // what it is, then what to do
};

// The answer of one GetPrinterStatus call: its result, the last error it
// left, the flags it filled, and whether it took a whole write time-out
// (the printer held the line: the request did not go out).
struct StatusAnswer {
  int result = 0;
  uint32_t error = 0;
  int flags = 0;
  bool writeTimedOut = false;
};

// What the answer says, faults first; each finding's text is one line. A
// failed call gives one finding (`flowControl`: whether the line has it,
// which decides what a held line means).
std::vector<StatusFinding> DescribePrinterStatus(const StatusAnswer& answer, bool flowControl);

}  // namespace tarvikctl
