#include "ctl_thunk.h"

#include "ctl_parse.h"

#include <windows.h>

#include <cstddef>

namespace tarvikctl {

#if defined(__x86_64__)

// Every slot is passed; a callee reads only those it takes, and the caller
// removes them all. The last error is read right after the call, before any
// C++ may call Win32 and overwrite it.
#define TARVIKCTL_8(a, i) a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5], a[i + 6], a[i + 7]
#define TARVIKCTL_8T \
  uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t
CallOutcome CallExport(const void* fn, const std::vector<uintptr_t>& args, uint32_t poison) {
  static_assert(kMaxArgs == 32, "CallExport passes 32 argument slots");
  uintptr_t a[kMaxArgs] = {};
  for (size_t i = 0; i < args.size() && i < kMaxArgs; ++i) a[i] = args[i];
  typedef uint32_t (*Slots)(TARVIKCTL_8T, TARVIKCTL_8T, TARVIKCTL_8T, TARVIKCTL_8T);
  Slots call = reinterpret_cast<Slots>(const_cast<void*>(fn));
  CallOutcome out;
  SetLastError(poison);
  out.result = call(TARVIKCTL_8(a, 0), TARVIKCTL_8(a, 8), TARVIKCTL_8(a, 16), TARVIKCTL_8(a, 24));
  out.lastError = GetLastError();
  out.stackMeasured = false;
  return out;
}
#undef TARVIKCTL_8
#undef TARVIKCTL_8T

#else

namespace {

struct CallFrame {
  const void* fn;            // 0
  const uintptr_t* args;     // 4
  uint32_t count;            // 8
  uint32_t espSaved;         // 12
  uint32_t espWithArgs;      // 16
  uint32_t espAfter;         // 20
  uint32_t result;           // 24
  uint32_t lastError;        // 28
  uint32_t poison;           // 32
  const void* setLastError;  // 36
  const void* getLastError;  // 40
};
static_assert(offsetof(CallFrame, result) == 24 && offsetof(CallFrame, lastError) == 28 &&
                  offsetof(CallFrame, getLastError) == 40,
              "CallChecked addresses the frame by these offsets");

// The last error is read by the instruction after the result is stored:
// any C++ in between (the wait notice, stdio) may call Win32 and overwrite
// it. The frame is reached through a callee-saved register because anything
// addressed relative to ESP moves while the arguments are pushed.
void CallChecked(CallFrame* frame) {
  __asm__ __volatile__(
      "movl %%esp, 12(%0)\n\t"
      "pushl 32(%0)\n\t"
      "call *36(%0)\n\t"
      "movl 12(%0), %%esp\n\t"
      "movl 8(%0), %%ecx\n\t"
      "movl 4(%0), %%edx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%edx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, 16(%0)\n\t"
      "call *(%0)\n\t"
      "movl %%esp, 20(%0)\n\t"
      "movl 12(%0), %%esp\n\t"
      "movl %%eax, 24(%0)\n\t"
      "call *40(%0)\n\t"
      "movl %%eax, 28(%0)\n\t"
      :
      : "b"(frame)
      : "eax", "ecx", "edx", "memory", "cc");
}

}  // namespace

CallOutcome CallExport(const void* fn, const std::vector<uintptr_t>& args, uint32_t poison) {
  CallFrame frame{fn,
                  args.data(),
                  static_cast<uint32_t>(args.size()),
                  0,
                  0,
                  0,
                  0,
                  0,
                  poison,
                  reinterpret_cast<const void*>(&SetLastError),
                  reinterpret_cast<const void*>(&GetLastError)};
  CallChecked(&frame);
  CallOutcome out;
  out.result = frame.result;
  out.lastError = frame.lastError;
  out.removedBytes = static_cast<int32_t>(frame.espAfter - frame.espWithArgs);
  out.stackMeasured = true;
  return out;
}

#endif

}  // namespace tarvikctl
