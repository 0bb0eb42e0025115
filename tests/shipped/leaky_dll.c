/* A DLL built to fail the contents check: a test hook, a fault counter and
   an import beyond KERNEL32 and msvcrt, beside the two exports the check
   looks for to know the symbol table is there. */
#include <windows.h>

int g_bitmapBufferFailures;

__declspec(dllexport) void __stdcall ResetScaleForTesting(void) { g_bitmapBufferFailures = 0; }
__declspec(dllexport) int __stdcall OpenADCom(int port, int baud) {
  return MessageBeep(port + baud);
}
__declspec(dllexport) int __stdcall CutPaper(int mode) { return mode; }
