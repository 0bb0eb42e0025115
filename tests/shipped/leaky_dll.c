/* A DLL built to fail the contents check: an exported test hook, a fault
   counter, a port call of the virtual-terminal build and an import beyond
   KERNEL32 and msvcrt, beside two of the
   library's names (at ordinals of their own) that tell the check the symbol
   table is there. */
#include <windows.h>

int g_bitmapBufferFailures;

__declspec(dllexport) void __stdcall ResetScaleForTesting(void) { g_bitmapBufferFailures = 0; }
__declspec(dllexport) int __stdcall OpenADCom(int port, int baud) {
  return MessageBeep(port + baud);
}
__declspec(dllexport) int __stdcall CutPaper(int mode) { return mode; }
/* The virtual terminal's port layer (virtual/): never in the real DLL. */
void* TarvikVtCreateFileA(const char* name) { return (void*)name; }
