/*
 * Carries out one script line against the loaded DLL: RunLine parses it, and RunCall takes a call
 * through binding, the pointer check, the widening of text, the call itself and the checks of what
 * came back. The order matters, since arguments are refused before anything is called and
 * addresses are taken only once the bytes are final. Answers and mismatches go to stdout. Problems
 * raise the exit code kept in the Runner, while a separate fine or failed outcome serves
 * stop-on-failure.
 */
#include "ctl_run.h"

#include <cstdio>

#include "ctl_common.h"
#include "ctl_exports.h"
#include "ctl_help.h"
#include "ctl_hints.h"
#include "ctl_thunk.h"
#include "ctl_words.h"

namespace tarvikctl {
namespace {

// Points at the Command owned by RunLine, and is set just around the call to its export.
const Command* g_current = nullptr;

FARPROC Bind(HMODULE dll, const std::string& target) {
  if (target[0] == '#') {
    uint32_t ord = 0;
    // ValidTarget has already accepted the number, so the result is not tested. GetProcAddress
    // reads a pointer whose high bits are zero as an ordinal: #12 becomes the pointer value 12.
    ParseInt(target.substr(1), &ord);
    return GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ord)));
  }
  return GetProcAddress(dll, target.c_str());
}

// One machine word per argument: a pointer is 64 bits in the 64-bit tool.
std::vector<uintptr_t> StackWords(const Command& cmd) {
  // The words borrow addresses from cmd.args, so no argument's data may grow or be replaced until
  // the call is over.
  std::vector<uintptr_t> words;
  for (const Arg& a : cmd.args)
    words.push_back(a.data.empty() ? a.value : reinterpret_cast<uintptr_t>(a.data.data()));
  return words;
}

// "NAME(ARG, ...) = RESULT"
void PrintResult(const Command& cmd, uint32_t result) {
  std::string shown = cmd.target + "(";
  for (size_t i = 0; i < cmd.args.size(); ++i) shown += (i ? ", " : "") + cmd.args[i].text;
  std::printf("%s) = %d\n", shown.c_str(), static_cast<int>(static_cast<int32_t>(result)));
}

// "  argN [size] = bytes |text|"; false when the call wrote past the buffer.
bool PrintBuffer(size_t index, const Arg& arg) {
  std::printf("  arg%u [%u] =", static_cast<unsigned>(index + 1), static_cast<unsigned>(arg.size));
  for (size_t i = 0; i < arg.size; ++i) std::printf(" %02X", arg.data[i]);
  std::printf(" |");
  for (size_t i = 0; i < arg.size; ++i) {
    uint8_t c = arg.data[i];
    std::putchar(c >= 0x20 && c < 0x7F ? c : '.');
  }
  std::printf("|\n");
  // Only size bytes were shown above; the rest is the guard from ParseBuffer, and the first
  // changed byte of it settles the matter.
  for (size_t i = arg.size; i < arg.data.size(); ++i) {
    if (arg.data[i] != kGuardByte) {
      std::printf("  BUFFER OVERRUN: arg%u was written past its %u bytes\n",
                  static_cast<unsigned>(index + 1), static_cast<unsigned>(arg.size));
      return false;
    }
  }
  return true;
}

// False when the callee did not remove what its convention owes.
bool StackBalanced(const Command& cmd, const CallOutcome& out) {
  if (!out.stackMeasured) return true;
  // Four bytes a word: a stdcall export called with 3 arguments owes 12, a cdecl one 0.
  const int32_t owed = cmd.callerCleans ? 0 : static_cast<int32_t>(4 * cmd.args.size());
  if (out.removedBytes == owed) return true;
  std::printf(
      "  STACK IMBALANCE: %s removed %d bytes of arguments; as %s with %u "
      "argument(s) it must remove %d\n",
      cmd.target.c_str(), static_cast<int>(out.removedBytes),
      cmd.callerCleans ? "cdecl" : "stdcall", static_cast<unsigned>(cmd.args.size()),
      static_cast<int>(owed));
  return false;
}

// False when a stated result or last error did not come.
bool AsExpected(const Command& cmd, const CallOutcome& out) {
  // Both checks run, so a line can report a wrong result and a wrong last error together. Results
  // compare as 32-bit patterns, which makes => -1 and => 0xFFFFFFFF the same.
  bool fine = true;
  if (cmd.hasExpect && out.result != cmd.expect) {
    std::printf("  UNEXPECTED RESULT: expected %d, got %d\n",
                static_cast<int>(static_cast<int32_t>(cmd.expect)),
                static_cast<int>(static_cast<int32_t>(out.result)));
    fine = false;
  }
  if (cmd.hasExpectError && out.lastError != cmd.expectError) {
    std::printf("  UNEXPECTED LAST ERROR: expected %s, got %s\n",
                ErrorShown(cmd.expectError).c_str(), ErrorShown(out.lastError).c_str());
    fine = false;
  }
  return fine;
}

}  // namespace

const char* CurrentCall() { return g_current ? g_current->target.c_str() : ""; }

void Runner::Raise(Exit code) {
  // Keeps the highest code seen, so Exit's numbers must stay in order of gravity.
  if (static_cast<int>(code) > static_cast<int>(exit_)) exit_ = code;
}

// False when the call must not go ahead: not bound, or bound against `=> unbound`.
bool Runner::BindAsExpected(const Command& cmd, FARPROC fn) {
  if (!fn) {
    if (cmd.expectUnbound) {
      std::printf("%s: not exported (as expected)\n", cmd.target.c_str());
    } else {
      std::string guess = SuggestExport(cmd.target);
      std::printf("%s: not exported%s\n", cmd.target.c_str(),
                  guess.empty() ? "" : ("; did you mean " + guess + "?").c_str());
      Raise(Exit::kMismatch);
    }
    return false;
  }
  if (cmd.expectUnbound) {
    std::printf("%s: bound at 0x%08X, expected unbound (not called)\n", cmd.target.c_str(),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
    Raise(Exit::kMismatch);
    return false;
  }
  return true;
}

bool Runner::Refused(const KnownExport* known, const Command& cmd, const std::string& where) {
  // An export not in the table has no specs to check against; raw on the line, or rawAll_ for the
  // whole run, skips the check too.
  if (!known || cmd.raw || rawAll_) return false;
  std::string refused = RefusedArguments(*known, cmd);
  if (refused.empty()) return false;
  std::printf("error: %s: %s\n", where.c_str(), refused.c_str());
  std::printf("  (not called; 'raw %s ...' calls it unchecked)\n", cmd.target.c_str());
  Raise(Exit::kUsage);
  return true;
}

Runner::Outcome Runner::RunCall(Command& cmd, const std::string& where) {
  FARPROC fn = Bind(dll_, cmd.target);
  // BindAsExpected says false in three cases, and only a missing export that the line said would
  // be unbound is fine.
  if (!BindAsExpected(cmd, fn)) return cmd.expectUnbound && !fn ? Outcome::kFine : Outcome::kFailed;
  const KnownExport* known = FindKnownExport(cmd.target);
  if (Refused(known, cmd, where)) return Outcome::kFailed;
  if (known) {
    const std::string notWide = WidenTextArguments(*known, &cmd);
    if (!notWide.empty()) {
      std::printf("error: %s: %s\n", where.c_str(), notWide.c_str());
      Raise(Exit::kUsage);
      return Outcome::kFailed;
    }
  }

  // Taken after the widening, which replaces the bytes that these words point to.
  const std::vector<uintptr_t> stack = StackWords(cmd);
  CallOutcome out;
  {
    WaitNotice notice(cmd.target, known ? WaitDevice(known->wait) : "",
                      known ? waits_.BoundSeconds(*known, cmd) : 0);
    g_current = &cmd;
    out = CallExport(reinterpret_cast<const void*>(fn), stack, kLastErrorPoison);
    g_current = nullptr;
  }

  PrintResult(cmd, out.result);
  bool fine = true;
  // An overrun does not end the checks: the other buffers, the stack and the expectations are
  // still reported.
  for (size_t i = 0; i < cmd.args.size(); ++i)
    if (cmd.args[i].isBuffer && !PrintBuffer(i, cmd.args[i])) {
      Raise(Exit::kMismatch);
      fine = false;
    }
  const bool failed = known && CallFailed(*known, out.result, out.lastError);
  if (failed) {
    std::printf("  last error = %s\n", LastErrorWords(out.lastError, known->family).c_str());
    HintFailure(*known, cmd);
  }
  if (known) waits_.Noted(*known, cmd, failed, out.lastError);
  if (!StackBalanced(cmd, out)) {
    Raise(Exit::kStack);
    fine = false;
  }
  if (!AsExpected(cmd, out)) {
    Raise(Exit::kMismatch);
    fine = false;
  }
  // A failure the line itself expected is no reason to stop.
  const bool expectedFailure = cmd.hasExpect && out.result == cmd.expect;
  // With Foo => 0, a result of 0 that counts as failed is still fine; without the => the same 0
  // makes the outcome kFailed, though the exit code is not raised for it here.
  return fine && (!failed || expectedFailure) ? Outcome::kFine : Outcome::kFailed;
}

bool Runner::RunLine(const std::string& line, const std::string& where) {
  Command cmd;
  bool ok = true;
  try {
    // If Parse throws, cmd keeps its initial kNone, so the switch below does nothing and ok alone
    // carries the failure.
    cmd = Parse(line);
  } catch (const ParseError& e) {
    // On stdout with the calls, so a reader that waits for a call's answer
    // gets this instead; the run goes on with the next call.
    std::printf("error: %s: %s\n", where.c_str(), e.message.c_str());
    std::printf("  (tarvikctl --help shows the syntax)\n");
    Raise(Exit::kUsage);
    ok = false;
  }
  switch (cmd.kind) {
    case Command::kNone: break;
    case Command::kEcho: std::printf("%s\n", cmd.text.c_str()); break;
    case Command::kSleep: Sleep(cmd.ms); break;
    case Command::kAddr: {
      FARPROC fn = Bind(dll_, cmd.target);
      if (fn)
        std::printf("addr %s = 0x%08X\n", cmd.target.c_str(),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
      else
        std::printf("%s: not exported\n", cmd.target.c_str());
      break;
    }
    case Command::kCall: ok = RunCall(cmd, where) == Outcome::kFine; break;
    case Command::kHelp: PrintHelp(cmd.target); break;
    case Command::kStopOnFailure: stopOnFailure_ = true; break;
    case Command::kQuit: std::fflush(stdout); return false;
  }
  if (!ok && stopOnFailure_) {
    // What read the script sees why it ended, where its answers are.
    std::printf("stopped at %s: it failed, and the run stops at the first failure\n",
                where.c_str());
    // Raise leaves a higher code, such as kUsage from a bad line, as it is.
    Raise(Exit::kMismatch);
    std::fflush(stdout);
    return false;
  }
  // The C library holds back output to a pipe, so each line's answer is flushed for a reader that
  // waits for it, and is already out should a later export crash.
  std::fflush(stdout);
  return true;
}

}  // namespace tarvikctl
