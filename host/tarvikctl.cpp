// tarvikctl: loads tarvik.dll, binds exports by name or ordinal and calls
// them with the arguments given, printing each result and every buffer the
// call saw, and checking after each call that the callee left the stack
// pointer where its calling convention says. The syntax and output are
// documented in docs/tarvikctl.md; scripts and tests depend on them.
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ctl_common.h"
#include "ctl_exports.h"
#include "ctl_words.h"

namespace {

using tarvikctl::ArgKind;
using tarvikctl::ArgSpec;
using tarvikctl::KnownExport;

const char kUsage[] =
    "usage: tarvikctl [--dll PATH] [--raw] [CALL...]\n"
    "       tarvikctl [--dll PATH] check [--print] [--drawer] [--logo FILE] [--listen MS]\n"
    "\n"
    "Loads tarvik.dll (by default the one beside tarvikctl.exe) and runs each\n"
    "CALL given as one command-line argument, or, when none is given, one call\n"
    "per line of standard input, all in this one process.\n"
    "check opens COM6 and COM2 itself, watches the scale board, and gives a\n"
    "verdict per device (exit 0 fine, 5 scale board, 6 printer, 7 both).\n"
    "\n"
    "A call:   [raw] [cdecl|stdcall] NAME|#ORDINAL [ARG...] [=> EXPECTED]\n"
    "  ARG      an integer (12, -5, 0xF0; any 32-bit value)\n"
    "           \"text\" with escapes \\r \\n \\t \\\\ \\\" \\xHH (passed as a pointer)\n"
    "           null (a 0 pointer)\n"
    "           buf:N or buf:N:XX (an N-byte buffer filled with 0xCC, or with XX)\n"
    "           hex:0102AB (a buffer holding those bytes)\n"
    "  EXPECTED an integer, or 'unbound' when the export must be missing\n"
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
    "         for every buf:/hex: argument.\n"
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

const size_t kMaxArgs = 32;
// Bytes after each buffer that the call must leave alone.
const size_t kGuardSize = 16;
const uint8_t kGuardByte = 0xA5;

// Worst problem seen so far; the process exits with it.
int g_exitCode = 0;
void Raise(int code) {
  // 3 (stack) outranks 2 (usage), which outranks 1 (expectation).
  if (code > g_exitCode) g_exitCode = code;
}

struct Arg {
  std::string text;           // as written, for the echo of the call
  uint32_t value = 0;         // what goes on the stack
  bool isBuffer = false;      // buf: or hex:, printed after the call
  std::vector<uint8_t> data;  // strings and buffers (buffers carry the guard)
  size_t size = 0;            // the buffer's size without the guard
};

struct Command {
  enum Kind { kNone, kCall, kAddr, kEcho, kSleep, kHelp, kQuit } kind = kNone;
  std::string target;      // NAME or #ORD; help's topic
  bool raw = false;        // no argument check
  bool callerCleans = false;
  bool conventionGiven = false;
  std::vector<Arg> args;
  bool hasExpect = false;
  bool expectUnbound = false;
  uint32_t expect = 0;
  std::string text;        // echo
  uint32_t ms = 0;         // sleep
};

struct ParseError {
  std::string message;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseInt(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  const char* p = s.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // Base 10 unless 0x: a leading zero is not octal here.
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (HexDigit(*p) < 0) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(p, &end, base);
  if (errno != 0 || *end != '\0') return false;
  if (negative) {
    if (v > 0x80000000ULL) return false;
    *out = static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
  } else {
    if (v > 0xFFFFFFFFULL) return false;
    *out = static_cast<uint32_t>(v);
  }
  return true;
}

// Splits a line into words; a "quoted string" is one word, kept with its
// quotes and escapes so that the argument parser sees it whole.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        ++i;
      }
      if (i >= line.size()) throw ParseError{"unterminated string: " + line.substr(start)};
      ++i;
      if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        throw ParseError{"text after a closing quote: " + line.substr(start)};
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    }
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<uint8_t> Unescape(const std::string& quoted) {
  std::vector<uint8_t> out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\') {
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    char e = quoted[++i];
    switch (e) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x': {
        int hi = i + 1 < quoted.size() - 1 ? HexDigit(quoted[i + 1]) : -1;
        int lo = i + 2 < quoted.size() - 1 ? HexDigit(quoted[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw ParseError{"\\x needs two hex digits in " + quoted};
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        throw ParseError{std::string("unknown escape \\") + e + " in " + quoted};
    }
  }
  out.push_back(0);
  return out;
}

void ParseBuffer(const std::string& word, Arg* arg) {
  std::vector<uint8_t> bytes;
  if (word.compare(0, 4, "hex:") == 0) {
    std::string digits = word.substr(4);
    if (digits.size() % 2 != 0) throw ParseError{"odd number of hex digits in " + word};
    for (size_t i = 0; i < digits.size(); i += 2) {
      int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
      if (hi < 0 || lo < 0) throw ParseError{"not a hex digit in " + word};
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
  } else {  // buf:N or buf:N:XX
    std::string rest = word.substr(4);
    std::string count = rest, fill = "CC";
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      count = rest.substr(0, colon);
      fill = rest.substr(colon + 1);
    }
    uint32_t n = 0;
    if (!ParseInt(count, &n) || count[0] == '-' || n > 16u * 1024 * 1024)
      throw ParseError{"buffer size must be 0 to 16777216 in " + word};
    if (fill.size() != 2 || HexDigit(fill[0]) < 0 || HexDigit(fill[1]) < 0)
      throw ParseError{"fill byte must be two hex digits in " + word};
    bytes.assign(n, static_cast<uint8_t>(HexDigit(fill[0]) * 16 + HexDigit(fill[1])));
  }
  arg->isBuffer = true;
  arg->size = bytes.size();
  arg->data = bytes;
  arg->data.insert(arg->data.end(), kGuardSize, kGuardByte);
}

Arg ParseArg(const std::string& word) {
  Arg arg;
  arg.text = word;
  if (word[0] == '"') {
    arg.data = Unescape(word);
  } else if (word == "null") {
    arg.value = 0;
  } else if (word.compare(0, 4, "buf:") == 0 || word.compare(0, 4, "hex:") == 0) {
    ParseBuffer(word, &arg);
  } else if (!ParseInt(word, &arg.value)) {
    throw ParseError{"bad argument '" + word +
                     "': expected an integer, \"string\", null, buf:N[:XX] or hex:BYTES"};
  }
  return arg;
}

bool ValidTarget(const std::string& word) {
  if (word[0] == '#') {
    uint32_t ord = 0;
    return word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1])) &&
           ParseInt(word.substr(1), &ord) && ord >= 1 && ord <= 0xFFFF;
  }
  for (char c : word)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '?' ||
          c == '$'))
      return false;
  return true;
}

std::string LeadingWordRest(const std::string& line, const std::string& word) {
  size_t at = line.find(word);
  size_t i = at + word.size();
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  return line.substr(i);
}

Command Parse(const std::string& line) {
  Command cmd;
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == ';') return cmd;
  // echo's text is taken as written, quotes and all.
  if (line.compare(first, 4, "echo") == 0 &&
      (first + 4 == line.size() || std::isspace(static_cast<unsigned char>(line[first + 4])))) {
    cmd.kind = Command::kEcho;
    cmd.text = LeadingWordRest(line, "echo");
    return cmd;
  }
  std::vector<std::string> words = Split(line);
  if (words[0] == "sleep") {
    if (words.size() != 2 || !ParseInt(words[1], &cmd.ms) || words[1][0] == '-')
      throw ParseError{"sleep takes one count of milliseconds"};
    cmd.kind = Command::kSleep;
    return cmd;
  }
  if (words[0] == "addr") {
    if (words.size() != 2 || !ValidTarget(words[1]))
      throw ParseError{"addr takes one export name or #ordinal"};
    cmd.kind = Command::kAddr;
    cmd.target = words[1];
    return cmd;
  }

  if (words[0] == "help") {
    if (words.size() > 2) throw ParseError{"help takes at most one export name"};
    cmd.kind = Command::kHelp;
    if (words.size() == 2) cmd.target = words[1];
    return cmd;
  }
  if ((words[0] == "quit" || words[0] == "exit") && words.size() == 1) {
    cmd.kind = Command::kQuit;
    return cmd;
  }

  size_t i = 0;
  if (words[0] == "raw") {
    cmd.raw = true;
    if (++i >= words.size()) throw ParseError{"raw needs a call after it"};
  }
  if (words[i] == "cdecl" || words[i] == "stdcall") {
    cmd.callerCleans = words[i] == "cdecl";
    cmd.conventionGiven = true;
    if (++i >= words.size()) throw ParseError{words[i - 1] + " needs an export after it"};
  }
  if (!ValidTarget(words[i]))
    throw ParseError{"'" + words[i] + "' is not an export name or #ordinal (1-65535)"};
  cmd.kind = Command::kCall;
  cmd.target = words[i++];
  if (!cmd.conventionGiven) {
    const KnownExport* known = tarvikctl::FindKnownExport(cmd.target);
    cmd.callerCleans = known && known->callerCleans;
  }

  size_t end = words.size();
  for (size_t k = i; k < words.size(); ++k) {
    if (words[k] == "=>") {
      if (k + 2 != words.size()) throw ParseError{"=> takes exactly one value, at the end"};
      cmd.hasExpect = true;
      if (words[k + 1] == "unbound")
        cmd.expectUnbound = true;
      else if (!ParseInt(words[k + 1], &cmd.expect))
        throw ParseError{"bad expected result '" + words[k + 1] + "': an integer or unbound"};
      end = k;
      break;
    }
  }
  if (end - i > kMaxArgs) throw ParseError{"more than 32 arguments"};
  for (size_t k = i; k < end; ++k) cmd.args.push_back(ParseArg(words[k]));
  return cmd;
}

// Why a call to a known export must not be made as written, or "". Only
// pointer arguments are checked: a missing, integer or short buffer lets the
// export read or write memory that is not the argument's. A wrong count of
// integers is left to the stack check, which survives it.
std::string RefusedArguments(const KnownExport& e, const Command& cmd) {
  for (int i = 0; i < e.argc; ++i) {
    const ArgSpec& spec = e.args[i];
    if (spec.kind == ArgKind::kInt) continue;
    const std::string n = std::to_string(i + 1);
    const bool buffer = spec.kind != ArgKind::kText;
    const std::string want =
        buffer ? "buf:" + std::to_string(spec.size) : std::string("\"text\"");
    const std::string role = std::string(spec.what) + " (argument " + n + ")";
    if (static_cast<size_t>(i) >= cmd.args.size())
      return e.name + std::string(" needs ") + role + ", which is missing: give " + want;
    const Arg& a = cmd.args[i];
    if (a.data.empty()) {  // an integer or null
      if (a.value == 0 && spec.nullOk) continue;
      return std::string(e.name) + " takes a pointer for " + role + ", not the integer " +
             a.text + ": give " + want + (spec.nullOk ? " or null" : "");
    }
    // Strings carry their zero byte; buffers carry the guard after `size`.
    size_t have = a.isBuffer ? a.size : a.data.size();
    if (buffer && have < spec.size)
      return std::string(e.name) + (spec.kind == ArgKind::kInOut ? " reads and writes " : " writes ") +
             std::to_string(spec.size) + " bytes at " + role + ", but " + a.text + " holds " +
             std::to_string(have) + ": give " + want;
    if (!buffer && a.isBuffer) {
      bool terminated = false;
      for (size_t k = 0; k < a.size; ++k) terminated = terminated || a.data[k] == 0;
      if (!terminated)
        return std::string(e.name) + " reads " + role + " up to a zero byte, and " + a.text +
               " has none: end it with 00, or give \"text\"";
    }
  }
  return "";
}

// After a device call that failed, a pointer to what tells why.
void HintFailure(const KnownExport& e, const Command& cmd, int32_t result) {
  bool failed = std::strcmp(e.name, "OpenADCom") == 0 ? result == 0 : result == 255;
  if (!failed) return;
  if (e.wait == tarvikctl::Wait::kPrinterBitmap && !cmd.args.empty() && !cmd.args[0].data.empty()) {
    const char* path = reinterpret_cast<const char*>(cmd.args[0].data.data());
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "tarvikctl: %s failed: the file %s cannot be opened: %s\n",
                   cmd.target.c_str(), path, tarvikctl::FileOpenWords(GetLastError()).c_str());
      return;
    }
    CloseHandle(f);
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

struct CallFrame {
  const void* fn;           // 0
  const uint32_t* args;     // 4
  uint32_t count;           // 8
  uint32_t espSaved;        // 12
  uint32_t espWithArgs;     // 16
  uint32_t espAfter;        // 20
  uint32_t result;          // 24
};

// Pushes the arguments last to first, calls, and records where ESP was with
// the arguments on the stack and where the callee left it; ESP is then put
// back whatever the callee did, so a wrong convention cannot kill the tool.
// The frame is reached through a callee-saved register because anything
// addressed relative to ESP moves while the arguments are pushed.
void CallChecked(CallFrame* frame) {
  __asm__ __volatile__(
      "movl %%esp, 12(%0)\n\t"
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
  CallFrame frame{reinterpret_cast<const void*>(fn), stack.data(),
                  static_cast<uint32_t>(stack.size()), 0, 0, 0, 0};
  {
    tarvikctl::Wait wait = known ? known->wait : tarvikctl::Wait::kNone;
    uint32_t bytes = 0, writes = 1;
    if (wait == tarvikctl::Wait::kPrinterJob) {
      bytes = g_queuedBytes;
      writes = g_queuedTexts + 1;
    } else if (wait == tarvikctl::Wait::kPrinterBitmap && !cmd.args.empty() &&
               !cmd.args[0].data.empty()) {
      WIN32_FILE_ATTRIBUTE_DATA file;
      if (GetFileAttributesExA(reinterpret_cast<const char*>(cmd.args[0].data.data()),
                               GetFileExInfoStandard, &file))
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

  if (known) {
    HintFailure(*known, cmd, result);
    if (known->wait == tarvikctl::Wait::kPrinterJob) {
      g_queuedBytes = 0;
      g_queuedTexts = 0;
    } else if (known->wait == tarvikctl::Wait::kNone && known->args[0].kind == ArgKind::kText &&
               result == 240 && !cmd.args.empty() &&
               !cmd.args[0].data.empty()) {
      g_queuedBytes += static_cast<uint32_t>(std::strlen(
          reinterpret_cast<const char*>(cmd.args[0].data.data())));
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
