// tarvikctl's script reader and argument check, fed any bytes as lines. It
// must never crash, and a call it lets through to a known export must give
// every pointer argument what the export reads or writes through it.
#include <cstdint>
#include <cstring>
#include <string>

#include "ctl_exports.h"
#include "ctl_parse.h"
#include "fuzz_require.h"

namespace {

using tarvikctl::Arg;
using tarvikctl::ArgKind;
using tarvikctl::Command;

// Checks first what holds for every parsed call, then, for a known export whose arguments were not
// refused, that each pointer argument can bear what the export does with it.
void CheckCall(const Command& cmd) {
  FUZZ_REQUIRE(cmd.args.size() <= tarvikctl::kMaxArgs, "%zu arguments", cmd.args.size());
  for (const Arg& a : cmd.args) {
    if (a.isBuffer) {
      FUZZ_REQUIRE(a.data.size() == a.size + tarvikctl::kGuardSize, "guard missing on %s",
                   a.text.c_str());
      for (size_t i = a.size; i < a.data.size(); ++i)
        FUZZ_REQUIRE(a.data[i] == tarvikctl::kGuardByte, "guard byte %zu of %s", i, a.text.c_str());
    } else if (!a.data.empty()) {
      FUZZ_REQUIRE(a.data.back() == 0, "string %s without its zero", a.text.c_str());
    }
  }
  const tarvikctl::KnownExport* e = tarvikctl::FindKnownExport(cmd.target);
  if (!e) {
    // The suggestion is dropped; the call is made only to run it on arbitrary names.
    tarvikctl::SuggestExport(cmd.target);
    return;
  }
  if (!tarvikctl::RefusedArguments(*e, cmd).empty()) return;
  // Runs over the export's parameters, not the arguments given, so a missing pointer is noticed.
  for (int i = 0; i < e->argc; ++i) {
    const tarvikctl::ArgSpec& spec = e->args[i];
    if (spec.kind == ArgKind::kInt) continue;
    FUZZ_REQUIRE(static_cast<size_t>(i) < cmd.args.size(), "argument %d of %s let through missing",
                 i + 1, e->name);
    const Arg& a = cmd.args[i];
    // No data means a plain integer was given, and only 0 may stand for a pointer, where the
    // export accepts null.
    if (a.data.empty()) {
      FUZZ_REQUIRE(a.value == 0 && spec.nullOk, "integer %s let through as a pointer",
                   a.text.c_str());
      continue;
    }
    // The guard does not count as room, so a text buffer needs its zero within its own size. A
    // string's closing zero does count.
    size_t have = a.isBuffer ? a.size : a.data.size();
    if (spec.kind == ArgKind::kText)
      FUZZ_REQUIRE(std::memchr(a.data.data(), 0, have) != nullptr, "text %s without a zero",
                   a.text.c_str());
    else
      FUZZ_REQUIRE(have >= spec.size, "%s holds %zu of %u bytes", a.text.c_str(), have,
                   static_cast<unsigned>(spec.size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string script(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  // `<=` also parses the empty line behind a final line feed: for "a\n", start becomes 2, equal to
  // the size, and one empty line follows before 3 ends the loop.
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(start, end - start);
    start = end + 1;
    Command cmd;
    // ParseError is the one accepted way to reject a line; another exception would escape and end
    // the run as a finding.
    try {
      cmd = tarvikctl::Parse(line);
    } catch (const tarvikctl::ParseError&) {
      continue;
    }
    if (cmd.kind == Command::kCall) CheckCall(cmd);
  }
  return 0;
}
