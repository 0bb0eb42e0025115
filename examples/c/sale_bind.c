/*
 * sale_bind.c: the same sale as sale.c, with tarvik.dll bound at run time.
 *
 * Shows how a host that links no import library finds the exports: it loads
 * tarvik.dll with LoadLibraryA and takes each function with GetProcAddress,
 * by name ("send_zero") or, with --ordinal, by ordinal (MAKEINTRESOURCEA(43)).
 * Every pointer is declared __stdcall, the convention of all exports but
 * add_test: a pointer of the wrong convention or argument count would leave
 * the stack unbalanced after each call.
 *
 *   i686-w64-mingw32-gcc -Iinclude sale_bind.c -o sale_bind.exe
 *   wine sale_bind.exe [--ordinal] [logo.bmp]
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef int(__stdcall* IntIntFn)(int, int);
typedef int(__stdcall* VoidFn)(void);
typedef int(__stdcall* IntFn)(int);
typedef int(__stdcall* BufferFn)(char*);
typedef int(__stdcall* TextFn)(const char*, int);

static HMODULE dll;
static int byOrdinal = 0;
static int failed = 0;

/* The export called `name` at `ordinal`, looked up the way this run binds. */
static FARPROC lookup(const char* name, WORD ordinal) {
  FARPROC f = GetProcAddress(dll, byOrdinal ? MAKEINTRESOURCEA(ordinal) : name);
  if (f == NULL) {
    printf("%s (#%u) is not exported\n", name, (unsigned)ordinal);
    failed = 1;
  }
  return f;
}

static int check(const char* name, int result, int expected) {
  printf("%s = %d\n", name, result);
  if (result != expected) {
    printf("  expected %d\n", expected);
    failed = 1;
  }
  return result;
}

static const char* trimmed(const char* p, size_t n, char* out) {
  while (n > 0 && *p == ' ') { ++p; --n; }
  memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

int main(int argc, char** argv) {
  const char* logo = "logo.bmp";
  IntIntFn OpenADCom;
  VoidFn send_zero, CloseADCom, OpenCashDrawerEx;
  BufferFn send_tare, read_standard;
  TextFn PrintBitmapFile, PrintText;
  IntFn BeginPrint;
  char field[6], record[16], net[8], tare[8], line[64];
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ordinal") == 0) byOrdinal = 1;
    else logo = argv[i];
  }
  dll = LoadLibraryA("tarvik.dll");
  if (dll == NULL) {
    printf("tarvik.dll not found (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  /* The casts go through FARPROC, the type GetProcAddress gives every export. */
  OpenADCom = (IntIntFn)lookup("OpenADCom", 55);
  send_zero = (VoidFn)lookup("send_zero", 43);
  send_tare = (BufferFn)lookup("send_tare", 45);
  read_standard = (BufferFn)lookup("read_standard", 49);
  PrintBitmapFile = (TextFn)lookup("PrintBitmapFile", 36);
  PrintText = (TextFn)lookup("PrintText", 5);
  BeginPrint = (IntFn)lookup("BeginPrint", 7);
  OpenCashDrawerEx = (VoidFn)lookup("OpenCashDrawerEx", 57);
  CloseADCom = (VoidFn)lookup("CloseADCom", 56);
  if (failed) return 1;

  check("OpenADCom", OpenADCom(0, 0), 1);
  check("send_zero", send_zero(), 240);

  memset(field, ' ', sizeof field);
  check("send_tare", send_tare(field), 240);
  printf("  tare field \"%.6s\"\n", field);

  memset(record, ' ', sizeof record);
  check("read_standard", read_standard(record), 240);
  trimmed(record + 1, 6, net);
  trimmed(record + 9, 6, tare);
  printf("  record \"%.16s\": net %c%s kg, tare %s kg\n", record, record[0], net, tare);

  check("PrintBitmapFile", PrintBitmapFile(logo, 1), 240);
  check("PrintText", PrintText("FRESH MARKET", 30), 240);
  snprintf(line, sizeof line, "Apples, net %s kg\n", net);
  check("PrintText", PrintText(line, 0), 240);
  snprintf(line, sizeof line, "Tare %s kg\nThank you!\n", tare);
  check("PrintText", PrintText(line, 0), 240);
  check("BeginPrint", BeginPrint(0), 240);
  check("OpenCashDrawerEx", OpenCashDrawerEx(), 240);
  check("CloseADCom", CloseADCom(), 1);

  FreeLibrary(dll);
  printf(failed ? "sale failed\n" : "sale done\n");
  return failed;
}
