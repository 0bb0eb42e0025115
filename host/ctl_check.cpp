// tarvikctl check: the technician's first look at a terminal. Each port is
// opened here first, without the DLL, so that a fault gets the system's own
// reason; only then does the DLL run the same path a point-of-sale program
// would. Nothing changes the scale's zero or tare but --commands, which says
// so first.
#include <string>
#include <vector>

#include "ctl_check_parts.h"
#include "ctl_common.h"
#include "tarvik_contract.h"

namespace tarvikctl {

int RunCheck(HMODULE dll, const std::string& loadProblem, const CheckOptions& options) {
  if (dll)
    Out("tarvikctl check: tarvik.dll " + DescribeModule(dll));
  else
    Out("tarvikctl check: FAULT: " + loadProblem + "; the ports are checked without it");
  if (dll && IsVirtualTerminal(dll)) {
    // Its devices live in this process: nothing here reaches a port, and a
    // terminal that runs it sells on no scale at all.
    Out("  this is the virtual-terminal tarvik.dll, for development: its scale board and printer "
        "are simulated inside the program and nothing reaches " TARVIK_SCALE_PORT " or "
        TARVIK_PRINTER_PORT "; on the terminal, put the real tarvik.dll beside the program");
    Out("verdict: tarvik.dll FAULT: the virtual-terminal build is loaded, not the real one");
    return 2;
  }
  Untried scaleUntried, printerUntried;
  std::string scale = CheckScale(dll, options, &scaleUntried);
  std::vector<std::string> warnings;
  std::string printer = CheckPrinter(dll, options, &warnings, &printerUntried);
  // The verdict names each fault with what to do about it, as the report
  // above it did, and what was not tried. A warning is no fault: the device
  // works now, but a failure may go unseen or come.
  std::string noted;
  for (const std::string& w : warnings)
    noted += (noted.empty() ? " (warning: " : "; ") + w.substr(0, w.find(": "));
  if (!noted.empty()) noted += ")";
  auto untried = [](const Untried& phrases) {
    std::string s;
    for (const std::string& p : phrases) s += (s.empty() ? " (" : "; ") + p;
    return s.empty() ? s : s + ")";
  };
  Out("verdict: scale board " + (scale.empty() ? std::string("OK") : "FAULT: " + scale) +
      untried(scaleUntried));
  Out("verdict: printer " + (printer.empty() ? "OK" + noted : "FAULT: " + printer) +
      untried(printerUntried));
  if (!dll) {
    Out("verdict: tarvik.dll FAULT: " + loadProblem);
    return 2;
  }
  if (!scale.empty() && !printer.empty()) return 7;
  if (!scale.empty()) return 5;
  return printer.empty() ? 0 : 6;
}

}  // namespace tarvikctl
