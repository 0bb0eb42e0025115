// A host that lets go of tarvik.dll while it runs: loads it, opens the
// scale (with the virtual terminal: its devices and panel start), says
// "loaded", waits for the file named second to appear (up to 60 s), calls
// FreeLibrary, says "unloaded", then ends. Run under Wine by tests/wine/virtual_terminal_wine_test.cpp
// with a page following the panel's event stream meanwhile.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "tarvik.dll";
  HMODULE dll = LoadLibraryA(path);
  if (!dll) {
    std::printf("LoadLibrary(%s) failed: %lu\n", path, GetLastError());
    return 1;
  }
  // OpenADCom(port, baud), stdcall on 32-bit, the one convention on x64.
  typedef int(WINAPI * OpenFn)(int, int);
  typedef int(WINAPI * CloseFn)();
  auto open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(dll, "OpenADCom")));
  auto close = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(GetProcAddress(dll, "CloseADCom")));
  if (!open || !close) {
    std::printf("OpenADCom or CloseADCom not found\n");
    return 1;
  }
  std::printf("OpenADCom = %d\n", open(0, 0));
  std::printf("CloseADCom = %d\n", close());
  std::printf("loaded\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && argc > 2; ++i) {
    if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  std::printf("FreeLibrary = %d\n", FreeLibrary(dll) ? 1 : 0);
  std::printf("unloaded\n");
  std::fflush(stdout);
  Sleep(300);  // the process runs on after the DLL has gone
  std::printf("done\n");
  return 0;
}
