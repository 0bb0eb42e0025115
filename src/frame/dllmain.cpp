// Module entry point. The library keeps its state in statically initialised
// globals, so at load there is nothing to do: no port is opened, no file
// touched, and an open scale port or queued receipt text is left to the end
// of the process, as hosts expect. The devices' locks and the slots of the
// threads' reasons are made by static initializers, which the runtime runs
// at process attach before this function, so they exist before LoadLibrary
// returns to any host thread. The one thing kept per thread, the words of its
// last failure, is freed as the thread ends, and the unloading thread's when
// the host unloads the library.
#include "platform/win32.h"
#include "reasons/reasons.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // At process exit (reserved not null) the process's memory goes with it,
  // and the runtime may be gone already: nothing is freed then.
  if (reason == DLL_THREAD_DETACH || (reason == DLL_PROCESS_DETACH && !reserved))
    ReleaseThreadReason();
  return TRUE;
}
