// A process-wide lock of the library: a critical section (recursive, on every
// Windows a terminal runs) made by the static initializer of its one global,
// so it exists before any host thread can call in. The DLL's static
// initializers run at process attach, before DllMain and before LoadLibrary
// returns; the host build has no DllMain at all. It is never deleted: a host
// thread may still be inside a call when the process ends.
#pragma once

#include "platform/win32.h"

class ProcessLock {
 public:
  ProcessLock() { InitializeCriticalSection(&section_); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  // false: another thread holds it; this one does not wait.
  bool TryEnter() { return TryEnterCriticalSection(&section_) != FALSE; }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};
