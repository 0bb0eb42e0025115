// The one call into an export: the thread's last error poisoned before it,
// the arguments pushed, the result, the last error and (on 32-bit x86, where
// the callee removes its arguments) the stack pointer taken after it.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvikctl {

struct CallOutcome {
  uint32_t result = 0;
  uint32_t lastError = 0;    // GetLastError() as the export left it
  int32_t removedBytes = 0;  // how far the callee moved ESP (stdcall: its argument bytes)
  // False in the 64-bit tool: x64 has one convention and the caller removes
  // the arguments, so no callee can leave the stack wrong.
  bool stackMeasured = false;
};

// Calls `fn` with `args` pushed last to first, after setting the thread's
// last error to `poison`. ESP is put back whatever the callee did, so a wrong
// convention cannot kill the tool.
CallOutcome CallExport(const void* fn, const std::vector<uintptr_t>& args, uint32_t poison);

}  // namespace tarvikctl
