// tarvikctl: loads tarvik.dll, binds exports by name or ordinal and calls
// them with the arguments given, printing each result and every buffer the
// call saw, and checking after each call that the callee left the stack
// pointer where its calling convention says. `tarvikctl check` looks at
// both devices without the DLL first (ctl_check.cpp). The syntax and output
// are documented in docs/tarvikctl.md; scripts and tests depend on them.
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ctl_common.h"
#include "ctl_exports.h"
#include "ctl_parse.h"
#include "ctl_words.h"

namespace {

using tarvikctl::Arg;
using tarvikctl::ArgKind;
using tarvikctl::Command;
using tarvikctl::KnownExport;
using tarvikctl::kGuardByte;
using tarvikctl::Parse;
using tarvikctl::ParseError;
using tarvikctl::ParseInt;
using tarvikctl::RefusedArguments;

const char kUsage[] =
    "usage: tarvikctl [--dll PATH] [--raw] [--version] [CALL...]\n"
    "       tarvikctl [--dll PATH] check [--print] [--drawer] [--logo FILE] [--listen MS]\n"
    "\n"
    "Loads tarvik.dll (by default the one beside tarvikctl.exe) and runs each\n"
    "CALL given as one command-line argument, or, when none is given, one call\n"
    "per line of standard input, all in this one process.\n"
    "check opens COM6 and COM2 itself, watches the scale board, and gives a\n"
    "verdict per device (exit 0 fine, 5 scale board, 6 printer, 7 both).\n"
    "\n"
    "A call:   [raw] [cdecl|stdcall] NAME|#ORDINAL [ARG...] [=> EXPECTED [error CODE]]\n"
    "  ARG      an integer (12, -5, 0xF0; any 32-bit value)\n"
    "           \"text\" with escapes \\r \\n \\t \\\\ \\\" \\xHH (passed as a pointer)\n"
    "           null (a 0 pointer)\n"
    "           buf:N or buf:N:XX (an N-byte buffer filled with 0xCC, or with XX)\n"
    "           hex:0102AB (a buffer holding those bytes)\n"
    "  EXPECTED an integer, or 'unbound' when the export must be missing;\n"
    "           error CODE also states the thread's last error after the call\n"
    "  Every call is stdcall (the callee removes its arguments) except\n"
    "  add_test / #53, which is cdecl; a first word cdecl or stdcall overrides.\n"
    "  A known export's pointer arguments are checked before the call (a buffer\n"
    "  it writes must be there and large enough: read_standard buf:16, the tare\n"
    "  calls buf:6); raw, or --raw for the whole run, calls without the check.\n"
    "Other lines:\n"
    "  help [NAME|exports]  this text, one export's arguments, or all of them\n"
    "  quit, exit           end the run (so does the end of input)\n"
    "  addr NAME|#ORDINAL   print the address the export binds to\n"
    "  echo TEXT            print TEXT\n"
    "  sleep MS             wait MS milliseconds\n"
    "  blank lines and lines starting with ';' are ignored\n"
    "\n"
    "Output:  NAME(ARG, ...) = RESULT, then '  argN [size] = bytes |text|'\n"
    "         for every buf:/hex: argument, and after a failed call\n"
    "         '  last error = N (NAME): why'.\n"
    "Exit:    0 all fine; 1 an expectation failed or an export was missing;\n"
    "         2 a bad or refused line or option, or the DLL did not load;\n"
    "         3 stack imbalance; 4 an export crashed (the run stops there).\n"
    "While a call waits on a device for over a second, stderr says so and for\n"
    "how long it may wait.\n";

// Calls every known export unchecked, for the whole run (--raw).
bool g_rawAll = false;
// What the text queue holds, for the printer job's wait estimate.
uint32_t g_queuedBytes = 0;
uint32_t g_queuedTexts = 0;

// Worst problem seen so far; the process exits with it.
int g_exitCode = 0;
void Raise(int code) {
  // 3 (stack) outranks 2 (usage), which outranks 1 (expectation).
  if (code > g_exitCode) g_exitCode = code;
}

// The first argument as a zero-terminated text, or null when it holds no
// zero byte (a raw call may pass any buffer, and the export may have written
// over the one it had).
const char* FirstArgText(const Command& cmd) {
  if (cmd.args.empty() || cmd.args[0].data.empty()) return nullptr;
  const std::vector<uint8_t>& d = cmd.args[0].data;
  return std::memchr(d.data(), 0, d.size()) ? reinterpret_cast<const char*>(d.data()) : nullptr;
}

struct CallFrame {
  const void* fn;           // 0
  const uint32_t* args;     // 4
  uint32_t count;           // 8
  uint32_t espSaved;        // 12
  uint32_t espWithArgs;     // 16
  uint32_t espAfter;        // 20
  uint32_t result;          // 24
  uint32_t lastError;       // 28: GetLastError() as the export left it
  uint32_t poison;          // 32: put in the last error before the call
  const void* setLastError; // 36
  const void* getLastError; // 40
};
static_assert(offsetof(CallFrame, result) == 24 && offsetof(CallFrame, lastError) == 28 &&
                  offsetof(CallFrame, getLastError) == 40,
              "CallChecked addresses the frame by these offsets");

// After a device call that failed, a pointer to what tells why.
void HintFailure(const KnownExport& e, const Command& cmd, const CallFrame& frame) {
  if (!tarvikctl::CallFailed(e, frame.result, frame.lastError)) return;
  const char* path = FirstArgText(cmd);
  if (e.wait == tarvikctl::Wait::kPrinterBitmap && path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "tarvikctl: %s failed: the file %s cannot be opened: %s\n",
                   cmd.target.c_str(), path, tarvikctl::FileOpenWords(GetLastError()).c_str());
      return;
    }
    CloseHandle(f);
    std::fprintf(stderr,
                 "tarvikctl: %s failed; the file opens, so either it is not a 1-bit "
                 "uncompressed BMP at most 384 dots wide, or the printer is at fault "
                 "('tarvikctl check' tells which)\n",
                 cmd.target.c_str());
    return;
  }
  bool scale = std::strcmp(e.name, "OpenADCom") == 0 ||
               std::string(tarvikctl::WaitDevice(e.wait)) == "the scale board";
  bool printer = e.wait == tarvikctl::Wait::kPrinterWrite || e.wait == tarvikctl::Wait::kPrinterJob ||
                 e.wait == tarvikctl::Wait::kPrinterBitmap;
  if (scale || printer)
    std::fprintf(stderr, "tarvikctl: %s failed; 'tarvikctl check' says what is wrong with %s\n",
                 cmd.target.c_str(), scale ? "the scale board" : "the printer");
}

void PrintHelp(const std::string& topic) {
  size_t count = 0;
  const KnownExport* all = tarvikctl::KnownExports(&count);
  if (topic.empty()) {
    std::fputs(kUsage, stdout);
    std::printf("help exports lists every export with its arguments.\n");
    return;
  }
  if (topic == "exports") {
    for (size_t i = 0; i < count; ++i)
      std::printf("  %s\n", tarvikctl::DescribeExport(all[i]).c_str());
    return;
  }
  if (const KnownExport* e = tarvikctl::FindKnownExport(topic)) {
    std::printf("  %s\n", tarvikctl::DescribeExport(*e).c_str());
    return;
  }
  std::string guess = tarvikctl::SuggestExport(topic);
  std::printf("%s: not a known export%s\n", topic.c_str(),
              guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
}

FARPROC Bind(HMODULE dll, const std::string& target) {
  if (target[0] == '#') {
    uint32_t ord = 0;
    ParseInt(target.substr(1), &ord);
    return GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ord)));
  }
  return GetProcAddress(dll, target.c_str());
}


// Poisons the thread's last error, pushes the arguments last to first,
// calls, and records where ESP was with the arguments on the stack, where
// the callee left it and the last error it left; ESP is then put back
// whatever the callee did, so a wrong convention cannot kill the tool. The
// last error is read by the very next instruction after the result is
// stored: any C++ in between (the wait notice, stdio) may call Win32 and
// overwrite it. The frame is reached through a callee-saved register because
// anything addressed relative to ESP moves while the arguments are pushed.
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

void PrintBuffer(size_t index, const Arg& arg) {
  std::printf("  arg%u [%u] =", static_cast<unsigned>(index + 1),
              static_cast<unsigned>(arg.size));
  for (size_t i = 0; i < arg.size; ++i) std::printf(" %02X", arg.data[i]);
  std::printf(" |");
  for (size_t i = 0; i < arg.size; ++i) {
    uint8_t c = arg.data[i];
    std::putchar(c >= 0x20 && c < 0x7F ? c : '.');
  }
  std::printf("|\n");
  for (size_t i = arg.size; i < arg.data.size(); ++i) {
    if (arg.data[i] != kGuardByte) {
      std::printf("  BUFFER OVERRUN: arg%u was written past its %u bytes\n",
                  static_cast<unsigned>(index + 1), static_cast<unsigned>(arg.size));
      Raise(1);
      break;
    }
  }
}

// The call under way, for the report of an export that crashes.
const Command* g_current = nullptr;

// An export that faults would otherwise end the process with a debugger's
// dump (or a dialog on Windows) and no word of which call it was.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info->ExceptionRecord;
  std::printf("CRASH: %s raised exception 0x%08lX at 0x%08X\n",
              g_current ? g_current->target.c_str() : "tarvikctl",
              static_cast<unsigned long>(rec->ExceptionCode),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec->ExceptionAddress)));
  std::fflush(stdout);
  ExitProcess(4);
  return EXCEPTION_EXECUTE_HANDLER;
}

void RunCall(HMODULE dll, Command& cmd, const std::string& where) {
  FARPROC fn = Bind(dll, cmd.target);
  if (!fn) {
    if (cmd.expectUnbound) {
      std::printf("%s: not exported (as expected)\n", cmd.target.c_str());
    } else {
      std::string guess = tarvikctl::SuggestExport(cmd.target);
      std::printf("%s: not exported%s\n", cmd.target.c_str(),
                  guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
      Raise(1);
    }
    return;
  }
  if (cmd.expectUnbound) {
    std::printf("%s: bound at 0x%08X, expected unbound (not called)\n", cmd.target.c_str(),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
    Raise(1);
    return;
  }

  const KnownExport* known = tarvikctl::FindKnownExport(cmd.target);
  if (known && !cmd.raw && !g_rawAll) {
    std::string refused = RefusedArguments(*known, cmd);
    if (!refused.empty()) {
      std::printf("error: %s: %s\n", where.c_str(), refused.c_str());
      std::printf("  (not called; 'raw %s ...' calls it unchecked)\n", cmd.target.c_str());
      Raise(2);
      return;
    }
  }

  std::vector<uint32_t> stack;
  for (Arg& a : cmd.args)
    stack.push_back(a.data.empty() ? a.value
                                   : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.data.data())));
  CallFrame frame{reinterpret_cast<const void*>(fn),
                  stack.data(),
                  static_cast<uint32_t>(stack.size()),
                  0, 0, 0, 0, 0,
                  tarvikctl::kLastErrorPoison,
                  reinterpret_cast<const void*>(&SetLastError),
                  reinterpret_cast<const void*>(&GetLastError)};
  {
    tarvikctl::Wait wait = known ? known->wait : tarvikctl::Wait::kNone;
    uint32_t bytes = 0, writes = 1;
    if (wait == tarvikctl::Wait::kPrinterJob) {
      bytes = g_queuedBytes;
      writes = g_queuedTexts + 1;
    } else if (wait == tarvikctl::Wait::kPrinterBitmap) {
      WIN32_FILE_ATTRIBUTE_DATA file;
      const char* path = FirstArgText(cmd);
      if (path && GetFileAttributesExA(path, GetFileExInfoStandard, &file))
        bytes = file.nFileSizeLow;
      // One write per band of 24 rows of a 384-dot line, and the set-up.
      writes = 2 + bytes / 1152;
    }
    tarvikctl::WaitNotice notice(cmd.target, tarvikctl::WaitDevice(wait),
                                 tarvikctl::WaitBoundSeconds(wait, bytes, writes));
    g_current = &cmd;
    CallChecked(&frame);
    g_current = nullptr;
  }

  std::string shown = cmd.target + "(";
  for (size_t i = 0; i < cmd.args.size(); ++i) shown += (i ? ", " : "") + cmd.args[i].text;
  shown += ")";
  int32_t result = static_cast<int32_t>(frame.result);
  std::printf("%s = %d\n", shown.c_str(), static_cast<int>(result));
  for (size_t i = 0; i < cmd.args.size(); ++i)
    if (cmd.args[i].isBuffer) PrintBuffer(i, cmd.args[i]);

  if (known && tarvikctl::CallFailed(*known, frame.result, frame.lastError))
    std::printf("  last error = %s\n",
                tarvikctl::LastErrorWords(frame.lastError, known->family).c_str());

  if (known) {
    HintFailure(*known, cmd, frame);
    if (known->wait == tarvikctl::Wait::kPrinterJob) {
      g_queuedBytes = 0;
      g_queuedTexts = 0;
    } else if (known->wait == tarvikctl::Wait::kNone && known->args[0].kind == ArgKind::kText &&
               result == 240 && FirstArgText(cmd)) {
      g_queuedBytes += static_cast<uint32_t>(std::strlen(FirstArgText(cmd)));
      ++g_queuedTexts;
    }
  }

  int32_t removed = static_cast<int32_t>(frame.espAfter - frame.espWithArgs);
  int32_t owed = cmd.callerCleans ? 0 : static_cast<int32_t>(4 * stack.size());
  if (removed != owed) {
    std::printf("  STACK IMBALANCE: %s removed %d bytes of arguments; as %s with %u "
                "argument(s) it must remove %d\n",
                cmd.target.c_str(), static_cast<int>(removed), cmd.callerCleans ? "cdecl" : "stdcall",
                static_cast<unsigned>(stack.size()), static_cast<int>(owed));
    Raise(3);
  }
  if (cmd.hasExpect && frame.result != cmd.expect) {
    std::printf("  UNEXPECTED RESULT: expected %d, got %d\n",
                static_cast<int>(static_cast<int32_t>(cmd.expect)), static_cast<int>(result));
    Raise(1);
  }
  if (cmd.hasExpectError && frame.lastError != cmd.expectError) {
    std::printf("  UNEXPECTED LAST ERROR: expected %s, got %s\n",
                tarvikctl::ErrorShown(cmd.expectError).c_str(),
                tarvikctl::ErrorShown(frame.lastError).c_str());
    Raise(1);
  }
}

// Returns false when the line ends the run.
bool RunLine(HMODULE dll, const std::string& line, const std::string& where) {
  Command cmd;
  try {
    cmd = Parse(line);
  } catch (const ParseError& e) {
    // On stdout with the calls, so a reader that waits for a call's answer
    // gets this instead; the run goes on with the next call.
    std::printf("error: %s: %s\n", where.c_str(), e.message.c_str());
    std::printf("  (tarvikctl --help shows the syntax)\n");
    Raise(2);
    return true;
  }
  switch (cmd.kind) {
    case Command::kNone: break;
    case Command::kEcho: std::printf("%s\n", cmd.text.c_str()); break;
    case Command::kSleep: Sleep(cmd.ms); break;
    case Command::kAddr: {
      FARPROC fn = Bind(dll, cmd.target);
      if (fn)
        std::printf("addr %s = 0x%08X\n", cmd.target.c_str(),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
      else
        std::printf("%s: not exported\n", cmd.target.c_str());
      break;
    }
    case Command::kCall: RunCall(dll, cmd, where); break;
    case Command::kHelp: PrintHelp(cmd.target); break;
    case Command::kQuit: std::fflush(stdout); return false;
  }
  std::fflush(stdout);
  return true;
}

std::string DefaultDllPath() {
  char path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir = n > 0 && n < sizeof path ? std::string(path, n) : std::string();
  size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  return dir + "tarvik.dll";
}

// Lines from standard input. On a console the line is read here rather than
// by the C runtime: a console hands Ctrl-D and Ctrl-Z over as characters
// (Wine's does even on a Unix terminal), so they are taken as the end of
// input, and Ctrl-D ends it at once where the console can wake on it.
class InputLines {
 public:
  InputLines() {
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    console_ = in_ != INVALID_HANDLE_VALUE && in_ != nullptr && GetConsoleMode(in_, &mode);
  }
  bool console() const { return console_; }

  bool Next(std::string* line) {
    if (console_) {
      std::fputs("tarvikctl> ", stderr);
      std::fflush(stderr);
      if (!ReadConsoleLine(line)) return false;
    } else if (!std::getline(std::cin, *line)) {
      return false;
    }
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    size_t end = line->find_first_of("\x04\x1a");
    if (end != std::string::npos) {
      // Text typed before the end mark still runs; nothing after it is read.
      line->erase(end);
      ended_ = true;
      return !line->empty() && line->find_first_not_of(" \t") != std::string::npos;
    }
    return true;
  }
  bool ended() const { return ended_; }

 private:
  bool ReadConsoleLine(std::string* line) {
    line->clear();
    for (;;) {
      wchar_t buf[1024];
      DWORD n = 0;
      CONSOLE_READCONSOLE_CONTROL control;
      ZeroMemory(&control, sizeof control);
      control.nLength = sizeof control;
      control.dwCtrlWakeupMask = (1u << 4) | (1u << 26);  // Ctrl-D, Ctrl-Z
      if (!ReadConsoleW(in_, buf, 1024, &n, &control) || n == 0) return !line->empty();
      char bytes[4096];
      int m = WideCharToMultiByte(GetConsoleCP(), 0, buf, static_cast<int>(n), bytes,
                                  sizeof bytes, nullptr, nullptr);
      if (m > 0) line->append(bytes, static_cast<size_t>(m));
      if (!line->empty() &&
          (line->back() == '\n' || line->find_first_of("\x04\x1a") != std::string::npos))
        return true;
    }
  }
  HANDLE in_ = nullptr;
  bool console_ = false;
  bool ended_ = false;
};

// "cannot load PATH (error N: words)": the form scripts look for, then why.
std::string LoadProblem(const std::string& path, DWORD error) {
  return "cannot load " + path + " (" + tarvikctl::LoadLibraryWords(error) + ")";
}

int ParseCheckOptions(const std::vector<std::string>& words, tarvikctl::CheckOptions* options) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--print") {
      options->print = true;
    } else if (w == "--drawer") {
      options->drawer = true;
    } else if (w == "--logo" && i + 1 < words.size()) {
      options->logo = words[++i];
    } else if (w == "--listen" && i + 1 < words.size()) {
      uint32_t ms = 0;
      if (!ParseInt(words[++i], &ms) || words[i][0] == '-' || ms < 200 || ms > 60000) {
        std::fprintf(stderr, "tarvikctl: check --listen takes 200 to 60000 ms\n");
        return 2;
      }
      options->listenMs = static_cast<int>(ms);
    } else {
      std::fprintf(stderr, "tarvikctl: check does not take %s\n\n%s", w.c_str(), kUsage);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dllPath;
  std::vector<std::string> calls;
  bool optionsDone = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // check's own options follow it.
    if (!calls.empty() && calls[0] == "check") optionsDone = true;
    if (!optionsDone && (a == "--help" || a == "-h" || a == "/?")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!optionsDone && a == "--dll") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarvikctl: --dll needs a path\n\n%s", kUsage);
        return 2;
      }
      dllPath = argv[++i];
      continue;
    }
    if (!optionsDone && a == "--version") {
      version = true;
      continue;
    }
    if (!optionsDone && a == "--raw") {
      g_rawAll = true;
      continue;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.size() > 1 && a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "tarvikctl: unknown option %s\n\n%s", a.c_str(), kUsage);
      return 2;
    }
    calls.push_back(a);
  }
  if (dllPath.empty()) dllPath = DefaultDllPath();

  SetUnhandledExceptionFilter(ReportCrash);
  // A DLL that will not load must not raise the system's own dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE dll = LoadLibraryA(dllPath.c_str());
  DWORD loadError = dll ? 0 : GetLastError();

  if (!calls.empty() && calls[0] == "check") {
    tarvikctl::CheckOptions options;
    if (int bad = ParseCheckOptions(calls, &options)) return bad;
    int code = tarvikctl::RunCheck(dll, dll ? "" : LoadProblem(dllPath, loadError), options);
    std::fflush(stdout);
    return code;
  }
  if (!dll) {
    std::printf("tarvikctl: %s\n", LoadProblem(dllPath, loadError).c_str());
    return 2;
  }
  if (version) {
    std::printf("tarvik.dll %s\n", tarvikctl::DescribeModule(dll).c_str());
    std::fflush(stdout);
    if (calls.empty()) return 0;
  }

  if (!calls.empty()) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (!RunLine(dll, calls[i], "argument " + std::to_string(i + 1))) break;
  } else {
    InputLines input;
    // On stderr, so that what reads stdout sees only the answers to its calls.
    std::fprintf(stderr, "tarvikctl: %s\n", tarvikctl::DescribeModule(dll).c_str());
    std::fprintf(stderr,
                 "tarvikctl: one call a line; help shows the syntax, help exports the calls; "
                 "quit, exit or the end of input (%s) ends the run\n",
                 input.console() ? "Ctrl-D, or Ctrl-Z then Enter" : "closing stdin");
    std::string line;
    for (unsigned n = 1; input.Next(&line); ++n) {
      if (!RunLine(dll, line, "line " + std::to_string(n))) break;
      if (input.ended()) break;
    }
  }
  FreeLibrary(dll);
  std::fflush(stdout);
  return g_exitCode;
}
