// Module entry point. The library keeps all of its state in statically
// initialised globals, so there is nothing to do at load or unload: no port is
// opened, no file touched, and an open scale port or queued receipt text is
// left to the end of the process, as hosts expect. The devices' locks are made
// by static initializers, which the runtime runs at process attach before this
// function, so they exist before LoadLibrary returns to any host thread.
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
