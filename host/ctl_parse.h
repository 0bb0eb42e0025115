// tarvikctl's call syntax: one line of a script (or one command-line
// argument) read into a command, and the check of a call's pointer arguments
// against what the export does with them. No Win32 here, so the native build
// can fuzz it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ctl_exports.h"

namespace tarvikctl {

inline constexpr size_t kMaxArgs = 32;
// Bytes after each buffer that the call must leave alone.
inline constexpr size_t kGuardSize = 16;
inline constexpr uint8_t kGuardByte = 0xA5;

struct Arg {
  std::string text;           // as written, for the echo of the call
  uint32_t value = 0;         // what goes on the stack
  bool isBuffer = false;      // buf: or hex:, printed after the call
  std::vector<uint8_t> data;  // strings and buffers (buffers carry the guard)
  size_t size = 0;            // the buffer's size without the guard
};

struct Command {
  enum Kind { kNone, kCall, kAddr, kEcho, kSleep, kHelp, kQuit, kStopOnFailure } kind = kNone;
  std::string target;  // NAME or #ORD; help's topic
  bool raw = false;    // no argument check
  bool callerCleans = false;
  bool conventionGiven = false;
  std::vector<Arg> args;
  bool hasExpect = false;
  bool expectUnbound = false;
  uint32_t expect = 0;
  bool hasExpectError = false;  // => R error N
  uint32_t expectError = 0;
  std::string text;  // echo
  uint32_t ms = 0;   // sleep
};

struct ParseError {
  std::string message;
};

// An argument's bytes as a zero-terminated text, or null when it is no
// pointer or holds no zero byte (a raw call may pass any buffer, and the
// export may have written over the one it had).
const char* ArgText(const Arg& arg);

// Reads one line; a blank or comment line is kind kNone. Throws ParseError.
Command Parse(const std::string& line);
// A 32-bit integer in decimal or 0x hex, with an optional sign.
bool ParseInt(const std::string& s, uint32_t* out);
// Turns each text argument of `e` that the export takes as UTF-16 (kWideText)
// from the UTF-8 it was written in into UTF-16 units, zero-terminated. A
// surrogate written as UTF-8 (ED A0 80 for D800) passes as the one unit it
// names, so a lone surrogate can be given. "" when done, else why not (text
// that is no UTF-8; nothing is changed then).
std::string WidenTextArguments(const KnownExport& e, Command* cmd);
// Why a call to a known export must not be made as written, or "".
std::string RefusedArguments(const KnownExport& e, const Command& cmd);

}  // namespace tarvikctl
