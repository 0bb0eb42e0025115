// Pieces tarvikctl's call mode and its check share.
#pragma once

#include <windows.h>

#include <string>

namespace tarvikctl {

// Says on stderr that a call is waiting on a device once it has taken a
// second, and how long it took once it returns. The call itself runs on the
// caller's thread; a helper thread only watches the clock, so the DLL still
// sees a one-thread host.
class WaitNotice {
 public:
  // `call` as shown ("send_zero"), `device` ("the scale board"), the
  // library's own bound in seconds. A kNone wait (empty device) shows nothing.
  WaitNotice(const std::string& call, const char* device, double boundSeconds);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  bool active_ = false;
};

// "Z:\dir\tarvik.dll, version 1.2.3.4" from the module's path and its
// version resource; the virtual-terminal build adds so.
std::string DescribeModule(HMODULE module);
// The module is the virtual-terminal build (its version resource's
// SpecialBuild "virtual terminal"): its devices are simulated in-process.
bool IsVirtualTerminal(HMODULE module);

struct CheckOptions {
  bool print = false;     // a short test slip through the DLL
  bool drawer = false;    // a drawer pulse through the DLL
  std::string logo;       // a BMP printed on the slip
  int listenMs = 1500;    // how long to watch the board's stream
  bool commands = false;  // send ZERO too (it zeroes the scale)
  bool zeroAnyway = false;  // send it though the board shows a load or no still weight
  bool verbose = false;     // the long form of the warnings
};

// tarvikctl check: both ports by hand, then through the DLL (when it loaded;
// `dll` may be null, `loadProblem` then says why). Returns the exit code.
int RunCheck(HMODULE dll, const std::string& loadProblem, const CheckOptions& options);

}  // namespace tarvikctl
