/*
 * A host as small as a host can be: linked against tarvik.lib through the
 * declarations of tarvik.h, with no C runtime. It binds every export of the
 * table through the import library, checks that each lands where
 * GetProcAddress finds its name and its ordinal, makes a few calls that need
 * no device, and prints one line per failure and a summary.
 *
 * Built three ways by the link test, for each width: mingw with -L -ltarvik,
 * mingw with the library's path, and an MSVC-style link (clang for the msvc
 * target and lld-link, /safeseh on 32-bit) with no Windows headers at all.
 */
#ifdef TARVIK_NO_WINDOWS_H
/* The few kernel32 calls this host makes, declared from their documentation. */
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int(__stdcall* FARPROC)(void);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, DWORD size,
                                              DWORD* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) HANDLE __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HANDLE module, const char* name);
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#endif

#include <stddef.h>

#include "tarvik.h"

/* The one function-pointer type every other may be cast to and back. */
typedef void (*AnyFunction)(void);

static void Write(const char* text) {
  DWORD written = 0;
  DWORD size = 0;
  while (text[size]) ++size;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void WriteNumber(int value) {
  char digits[12];
  int at = 11;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  digits[at] = 0;
  do {
    digits[--at] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) digits[--at] = '-';
  Write(digits + at);
}

static int failures;

static void Expect(int ok, const char* what, int got) {
  if (ok) return;
  ++failures;
  Write("FAIL ");
  Write(what);
  Write(": ");
  WriteNumber(got);
  Write("\r\n");
}

/* Compares a function pointer through the import library with the loader's. */
static void ExpectSameAddress(const char* name, AnyFunction imported, AnyFunction found) {
  Expect(imported != 0 && found == imported, name, found != 0);
}

/* The assignment to the header's function-pointer type fails to compile
 * when that type and the declaration disagree. */
#define TARVIK_EXPORT(name, ordinal, argBytes, convention, function)                       \
  {                                                                                        \
    TARVIK_PFN_##name typed = &name;                                                       \
    ExpectSameAddress(#name, (AnyFunction)typed, (AnyFunction)GetProcAddress(dll, #name)); \
    ExpectSameAddress(#name " by ordinal", (AnyFunction)typed,                             \
                      (AnyFunction)GetProcAddress(dll, (const char*)(size_t)ordinal));     \
    ++bound;                                                                               \
  }

int HostMain(void) {
  HANDLE dll = GetModuleHandleA("tarvik.dll");
  int bound = 0;
  Expect(dll != 0, "tarvik.dll is not loaded", 0);
  if (dll) {
#include "tarvik_exports.h"
  }
  Expect(add_test(2, 3) == 5, "add_test(2, 3)", add_test(2, 3));
  Expect(add_test(2147483647, 1) == (-2147483647 - 1), "add_test wraps", 0);
  Expect(OpenPrinter() == RESULT_OK, "OpenPrinter()", OpenPrinter());
  Expect(SetTakeLabelSensor_stdcall(7) == RESULT_OK, "SetTakeLabelSensor_stdcall(7)", 0);
  Expect(ShowProduct(1, 2, 3, 4, 5, 6) == RESULT_OK, "ShowProduct", 0);
  Expect(read_baseinfo(0) == RESULT_FAIL, "read_baseinfo(0)", read_baseinfo(0));
  Write("bound ");
  WriteNumber(bound);
  Write(" exports, failures ");
  WriteNumber(failures);
  Write("\r\n");
  ExitProcess(failures ? 1u : 0u);
  return 0;
}

#ifndef TARVIK_NO_WINDOWS_H
/* mingw's start-up code calls main; the MSVC-style link enters at HostMain. */
int main(void) { return HostMain(); }
#endif
