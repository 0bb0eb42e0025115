// tarvikctl check: the technician's first look at a terminal. Each port is
// opened here first, without the DLL, so that a fault gets the system's own
// reason; only then does the DLL run the same path a point-of-sale program
// would. Nothing changes the scale's zero or tare but --commands, which says
// so first.
#include <string>
#include <vector>

#include "ctl_check_parts.h"

namespace tarvikctl {

int RunCheck(HMODULE dll, const std::string& loadProblem, const CheckOptions& options) {
  if (dll)
    Out("tarvikctl check: tarvik.dll " + DescribeModule(dll));
  else
    Out("tarvikctl check: FAULT: " + loadProblem + "; the ports are checked without it");
  std::string scale = CheckScale(dll, options);
  std::vector<std::string> warnings;
  std::string printer = CheckPrinter(dll, options, &warnings);
  // The verdict names the fault; the advice was given above it. A warning
  // is no fault: the device works now, but a failure may go unseen or come.
  auto brief = [](const std::string& fault) { return fault.substr(0, fault.find("; ")); };
  std::string noted;
  for (const std::string& w : warnings)
    noted += (noted.empty() ? " (warning: " : "; ") + w.substr(0, w.find(": "));
  if (!noted.empty()) noted += ")";
  Out("verdict: scale board " + (scale.empty() ? std::string("OK") : "FAULT: " + brief(scale)));
  Out("verdict: printer " + (printer.empty() ? "OK" + noted : "FAULT: " + brief(printer)));
  if (!dll) {
    Out("verdict: tarvik.dll FAULT: " + loadProblem);
    return 2;
  }
  if (!scale.empty() && !printer.empty()) return 7;
  if (!scale.empty()) return 5;
  return printer.empty() ? 0 : 6;
}

}  // namespace tarvikctl
