/*
 * Turns one line of a script into a Command and vets a call's pointer arguments before they reach
 * an export. Parse settles lines that are not calls by their first word, then reads a call's
 * prefixes, target, arguments and expected result. Strings and buffers keep their bytes in
 * Arg::data; an empty data marks an integer or null, and later steps tell pointers from numbers by
 * that alone. The runner applies RefusedArguments first and then WidenTextArguments, which
 * rewrites text in place as UTF-16. Bad syntax is thrown as ParseError, while those two return a
 * message, empty when there is nothing to report.
 */
#include "ctl_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvikctl {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* ArgText(const Arg& arg) {
  // Integers and null have no bytes. The pointer returned leads into arg's own data, so it lasts
  // only while that vector is left alone.
  if (arg.data.empty()) return nullptr;
  return std::memchr(arg.data.data(), 0, arg.data.size())
             ? reinterpret_cast<const char*>(arg.data.data())
             : nullptr;
}

// Accepts -2147483648 to 4294967295, so a word may be written signed or unsigned: -1 and
// 0xFFFFFFFF both store 0xFFFFFFFF. *out is written only on success.
bool ParseInt(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  const char* p = s.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  // strtoull would itself skip white space and take a sign, so a digit is demanded first; this
  // refuses "--5" and a lone "-".
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // Base 10 unless 0x: a leading zero is not octal here.
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (HexDigit(*p) < 0) return false;
  }
  // strtoull reports overflow only through errno, which it does not clear on success, so it is
  // zeroed here; *end then catches trailing text such as the x in 12x.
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
namespace {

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
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string: "a\"b" is one word of six characters.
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
    // Each word has at least one character, so Parse and ParseArg may look at word[0] unchecked.
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Takes a word as Split leaves it, with both quotes. The zero byte added at the end means that
// even "" has data and so goes out as a pointer, not as an integer.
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
        // The bounds keep the closing quote out of the digits. \x41 gives hi 4 and lo 1, so byte
        // 65; i += 2 then leaves the last digit for the loop's ++i to pass.
        int hi = i + 1 < quoted.size() - 1 ? HexDigit(quoted[i + 1]) : -1;
        int lo = i + 2 < quoted.size() - 1 ? HexDigit(quoted[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw ParseError{"\\x needs two hex digits in " + quoted};
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: throw ParseError{std::string("unknown escape \\") + e + " in " + quoted};
    }
  }
  out.push_back(0);
  return out;
}

// Fills arg from hex:BYTES or buf:N[:XX]; the caller has checked the prefix. buf:4:FF ends with
// size 4 and 20 bytes of data: four FF, then the sixteen guard bytes.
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
    // ParseInt comes first, so count[0] is looked at only when count is not empty. The cap is 16
    // MiB, and the sign test also turns away -0.
    if (!ParseInt(count, &n) || count[0] == '-' || n > 16u * 1024 * 1024)
      throw ParseError{"buffer size must be 0 to 16777216 in " + word};
    if (fill.size() != 2 || HexDigit(fill[0]) < 0 || HexDigit(fill[1]) < 0)
      throw ParseError{"fill byte must be two hex digits in " + word};
    bytes.assign(n, static_cast<uint8_t>(HexDigit(fill[0]) * 16 + HexDigit(fill[1])));
  }
  arg->isBuffer = true;
  // Taken before the guard goes on, as the only record of where the buffer ends. Thanks to the
  // guard, data is not empty even for buf:0, which therefore still goes out as a pointer.
  arg->size = bytes.size();
  arg->data = bytes;
  arg->data.insert(arg->data.end(), kGuardSize, kGuardByte);
}

// The quote is tested first, so "null" or "buf:4" in quotes stays text.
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

// An ordinal must start with a digit, since ParseInt alone would let #+5 through; #0x10 is ordinal
// 16. The upper limit is the largest ordinal that GetProcAddress takes.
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

}  // namespace

// Words such as sleep or help count only as the first word, so an export of that name can still be
// called after raw, cdecl or stdcall.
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
  // Only other white space (a form feed, a vertical tab) is a blank line too.
  if (words.empty()) return cmd;
  if (words[0] == "sleep") {
    // ParseInt maps -1 to 0xFFFFFFFF, which Sleep takes as forever, hence the test for a minus
    // sign.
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
  if (words[0] == "stop-on-failure") {
    if (words.size() != 1) throw ParseError{"stop-on-failure takes nothing after it"};
    cmd.kind = Command::kStopOnFailure;
    return cmd;
  }
  // With anything after it, quit or exit falls through and is read as a call to an export of that
  // name.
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
    // With no convention written, the table of known exports decides; an unknown target counts as
    // stdcall, whose callee removes the arguments.
    const KnownExport* known = tarvikctl::FindKnownExport(cmd.target);
    cmd.callerCleans = known && known->callerCleans;
  }

  // end is where the arguments stop: at => or after the last word. Quoted text keeps its quotes,
  // so "=>" in quotes is not taken for the marker.
  size_t end = words.size();
  for (size_t k = i; k < words.size(); ++k) {
    if (words[k] == "=>") {
      // => R, => R error N, or => unbound.
      size_t left = words.size() - k - 1;
      // In Foo 1 => 0 error 5 the marker is at k = 2 of 6 words, so left is 3. The count is tested
      // first, which keeps words[k + 2] in range.
      bool withError = left == 3 && words[k + 2] == "error";
      if (left != 1 && !withError)
        throw ParseError{"=> takes one value at the end, or a value then error CODE"};
      cmd.hasExpect = true;
      if (words[k + 1] == "unbound" && !withError)
        cmd.expectUnbound = true;
      else if (!ParseInt(words[k + 1], &cmd.expect))
        throw ParseError{"bad expected result '" + words[k + 1] + "': an integer or unbound"};
      if (withError) {
        cmd.hasExpectError = true;
        if (!ParseInt(words[k + 3], &cmd.expectError))
          throw ParseError{"bad expected last error '" + words[k + 3] + "': an integer"};
      }
      end = k;
      break;
    }
  }
  if (end - i > kMaxArgs) throw ParseError{"more than 32 arguments"};
  for (size_t k = i; k < end; ++k) cmd.args.push_back(ParseArg(words[k]));
  return cmd;
}

namespace {

// The UTF-16 units of UTF-8 `bytes` (up to its first zero), surrogates
// written as UTF-8 included; false when `bytes` is no such text.
bool Utf16Of(const std::vector<uint8_t>& bytes, std::vector<uint16_t>* units) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] != 0) {
    const uint8_t lead = bytes[i++];
    uint32_t value;
    int more;
    if (lead < 0x80) {
      value = lead, more = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      value = lead & 0x1Fu, more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      value = lead & 0x0Fu, more = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      value = lead & 0x07u, more = 3;
    } else {
      // C0 and C1 could only start overlong forms, F5 and up lie past 10FFFF, and 80 to BF cannot
      // lead.
      return false;
    }
    for (int k = 0; k < more; ++k) {
      // The string's zero byte is no continuation byte either, so a cut-off sequence fails here
      // and is not read past its end.
      if (i >= bytes.size() || (bytes[i] & 0xC0) != 0x80) return false;
      value = value << 6 | (bytes[i++] & 0x3Fu);
    }
    // Overlong three- and four-byte forms; two-byte ones were ruled out by starting at C2.
    if ((more == 2 && value < 0x800) || (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
    if (value >= 0x10000) {
      // For 1F600, taking off 10000 leaves F600: its top ten bits, 3D, give D83D, and its low ten,
      // 200, give DE00.
      units->push_back(static_cast<uint16_t>(0xD800 + ((value - 0x10000) >> 10)));
      units->push_back(static_cast<uint16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      units->push_back(static_cast<uint16_t>(value));
    }
  }
  units->push_back(0);
  return true;
}

}  // namespace

std::string WidenTextArguments(const KnownExport& e, Command* cmd) {
  for (int i = 0; i < e.argc && static_cast<size_t>(i) < cmd->args.size(); ++i) {
    Arg& a = cmd->args[static_cast<size_t>(i)];
    // A buf: or hex: argument goes out as the bytes written, so it must hold UTF-16 already.
    if (e.args[i].kind != ArgKind::kWideText || a.data.empty() || a.isBuffer) continue;
    std::vector<uint16_t> units;
    if (!Utf16Of(a.data, &units))
      return std::string(e.name) + " takes " + e.args[i].what + " (argument " +
             std::to_string(i + 1) + ") as UTF-8, which " + a.text + " is not";
    // units ends in a zero unit, so "A" becomes 41 00 00 00, low byte first. The assign may move
    // data, so addresses must be taken after this.
    a.data.assign(units.size() * 2, 0);
    for (size_t k = 0; k < units.size(); ++k) {
      a.data[2 * k] = static_cast<uint8_t>(units[k] & 0xFF);
      a.data[2 * k + 1] = static_cast<uint8_t>(units[k] >> 8);
    }
  }
  return "";
}

// Why a call to a known export must not be made as written, or "". Only
// pointer arguments are checked: a missing, integer or short buffer lets the
// export read or write memory that is not the argument's. A wrong count of
// integers is left to the stack check, which survives it.
std::string RefusedArguments(const KnownExport& e, const Command& cmd) {
  // Goes by the export's declared arguments and reports the first that fails; extra ones in cmd
  // are not looked at.
  for (int i = 0; i < e.argc; ++i) {
    const ArgSpec& spec = e.args[i];
    if (spec.kind == ArgKind::kInt) continue;
    const std::string n = std::to_string(i + 1);
    const bool buffer = spec.kind != ArgKind::kText && spec.kind != ArgKind::kWideText;
    const std::string want = buffer ? "buf:" + std::to_string(spec.size) : std::string("\"text\"");
    const std::string role = std::string(spec.what) + " (argument " + n + ")";
    if (static_cast<size_t>(i) >= cmd.args.size())
      return e.name + std::string(" needs ") + role + ", which is missing: give " + want;
    const Arg& a = cmd.args[static_cast<size_t>(i)];
    if (a.data.empty()) {  // an integer or null
      if (a.value == 0 && spec.nullOk) continue;
      return std::string(e.name) + " takes a pointer for " + role + ", not the integer " + a.text +
             ": give " + want + (spec.nullOk ? " or null" : "");
    }
    // Strings carry their zero byte; buffers carry the guard after `size`.
    size_t have = a.isBuffer ? a.size : a.data.size();
    if (spec.sizedByNext && static_cast<size_t>(i + 1) < cmd.args.size()) {
      const Arg& sizeArg = cmd.args[static_cast<size_t>(i) + 1];
      // Read as signed, so a size of 0 or below is left to the export. buf:16 followed by 32 is
      // refused, as 32 is more than the 16 bytes held.
      const int32_t told = static_cast<int32_t>(sizeArg.value);
      if (sizeArg.data.empty() && told > 0 && static_cast<size_t>(told) > have)
        return std::string(e.name) + " may write " + sizeArg.text + " bytes at " + role +
               " (argument " + std::to_string(i + 2) + " says so), but " + a.text + " holds " +
               std::to_string(have) + ": give a size of at most " + std::to_string(have);
    }
    if (buffer && have < spec.size)
      return std::string(e.name) +
             (spec.kind == ArgKind::kInOut ? " reads and writes " : " writes ") +
             std::to_string(spec.size) + " bytes at " + role + ", but " + a.text + " holds " +
             std::to_string(have) + ": give " + want;
    // Quoted strings end in zero through Unescape, so only buffers are searched, and only up to
    // size: the guard is not part of the text.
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

}  // namespace tarvikctl
