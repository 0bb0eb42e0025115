// tarvikctl's call mode: one line of a script at a time, in one process, so
// the library's state carries from call to call as it does in a host.
#pragma once

#include <windows.h>

#include <string>

#include "ctl_parse.h"
#include "ctl_wait.h"

namespace tarvikctl {

// The process's exit code: the worst problem of the run.
enum class Exit : int {
  kOk = 0,
  kMismatch = 1,  // an expectation failed, an export was missing, a buffer overrun, or
                  // a failed call under stop-on-failure
  kUsage = 2,     // a bad or refused line or option, or the DLL did not load
  kStack = 3,     // a stack imbalance
  kCrash = 4,     // an export raised an exception; the run stops there
};

class Runner {
 public:
  Runner(HMODULE dll, bool rawAll, bool stopOnFailure)
      : dll_(dll), rawAll_(rawAll), stopOnFailure_(stopOnFailure) {}
  // Runs one line; false when the run ends there (quit, or a failure under
  // stop-on-failure).
  bool RunLine(const std::string& line, const std::string& where);
  int exitCode() const { return static_cast<int>(exit_); }

 private:
  // What became of one call, for stop-on-failure.
  enum class Outcome { kFine, kFailed };
  Outcome RunCall(Command& cmd, const std::string& where);
  bool BindAsExpected(const Command& cmd, FARPROC fn);
  bool Refused(const KnownExport* known, const Command& cmd, const std::string& where);
  void Raise(Exit code);

  HMODULE dll_;
  bool rawAll_;
  bool stopOnFailure_;
  Exit exit_ = Exit::kOk;
  WaitEstimate waits_;
};

// The call under way, for the report of an export that crashes ("" between
// calls).
const char* CurrentCall();

}  // namespace tarvikctl
