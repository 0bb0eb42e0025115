// Module entry point. The library keeps its state in statically initialised
// globals, so at load there is nothing to do: no port is opened, no file
// touched, and an open scale port or queued receipt text is left to the end
// of the process, as hosts expect. The devices' locks and the slots of the
// threads' reasons are made by static initializers, which the runtime runs
// at process attach before this function, so they exist before LoadLibrary
// returns to any host thread. The one thing kept per thread, the words of its
// last failure, is freed as the thread ends, and the unloading thread's at
// unload.
#include "platform/win32.h"
#include "reasons/reasons.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) ReleaseThreadReason();
  return TRUE;
}
