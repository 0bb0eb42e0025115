// The one call into an export: the thread's last error poisoned before it,
// the arguments pushed, the result, the last error and the stack pointer
// taken after it. 32-bit x86 only: the stack check is the point of the tool.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvikctl {

struct CallOutcome {
  uint32_t result = 0;
  uint32_t lastError = 0;   // GetLastError() as the export left it
  int32_t removedBytes = 0; // how far the callee moved ESP (stdcall: its argument bytes)
};

// Calls `fn` with `args` pushed last to first, after setting the thread's
// last error to `poison`. ESP is put back whatever the callee did, so a wrong
// convention cannot kill the tool.
CallOutcome CallExport(const void* fn, const std::vector<uint32_t>& args, uint32_t poison);

}  // namespace tarvikctl
