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
#include "ctl_help.h"
#include "ctl_parse.h"
#include "ctl_run.h"
#include "ctl_state.h"
#include "ctl_words.h"

namespace {

using tarvikctl::kUsageText;
using tarvikctl::ParseInt;

// An export that faults would otherwise end the process with a debugger's
// dump (or a dialog on Windows) and no word of which call it was.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info->ExceptionRecord;
  std::printf("CRASH: %s raised exception 0x%08lX at 0x%08X\n",
              *tarvikctl::CurrentCall() ? tarvikctl::CurrentCall() : "tarvikctl",
              static_cast<unsigned long>(rec->ExceptionCode),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec->ExceptionAddress)));
  std::fflush(stdout);
  ExitProcess(4);
  return EXCEPTION_EXECUTE_HANDLER;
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
      int m = WideCharToMultiByte(GetConsoleCP(), 0, buf, static_cast<int>(n), bytes, sizeof bytes,
                                  nullptr, nullptr);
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
    } else if (w == "--commands") {
      options->commands = true;
    } else if (w == "--zero-anyway") {
      options->zeroAnyway = true;
    } else if (w == "--verbose") {
      options->verbose = true;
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
      std::fprintf(stderr, "tarvikctl: check does not take %s\n\n%s", w.c_str(), kUsageText);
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
  bool rawAll = false, stopOnFailure = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // check's own options follow it, and drawer's.
    if (!calls.empty() && (calls[0] == "check" || tarvikctl::IsStateCommand(calls[0])))
      optionsDone = true;
    if (!optionsDone && (a == "--help" || a == "-h" || a == "/?")) {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    if (!optionsDone && a == "--dll") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarvikctl: --dll needs a path\n\n%s", kUsageText);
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
      rawAll = true;
      continue;
    }
    if (!optionsDone && a == "--stop-on-failure") {
      stopOnFailure = true;
      continue;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.size() > 1 && a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "tarvikctl: unknown option %s\n\n%s", a.c_str(), kUsageText);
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
  tarvikctl::UseLibraryReasons(dll);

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
  if (!calls.empty() && tarvikctl::IsStateCommand(calls[0])) {
    int code = tarvikctl::RunStateCommand(dll, calls);
    std::fflush(stdout);
    return code;
  }
  if (version) {
    std::printf("tarvik.dll %s\n", tarvikctl::DescribeModule(dll).c_str());
    std::fflush(stdout);
    if (calls.empty()) return 0;
  }

  tarvikctl::Runner runner(dll, rawAll, stopOnFailure);
  if (!calls.empty()) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (!runner.RunLine(calls[i], "argument " + std::to_string(i + 1))) break;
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
      if (!runner.RunLine(line, "line " + std::to_string(n))) break;
      if (input.ended()) break;
    }
  }
  FreeLibrary(dll);
  std::fflush(stdout);
  return runner.exitCode();
}
