/*
 * Turns the raw results of a sale's calls (result number, buffer, tarvikctl's printed text) into
 * wording for the sale card, and says for the printer, weight and drawer checks whether the sale
 * may go on. LookAtAnswer picks a reader by the call's name, the reader fills a HostLook, and
 * AddLook copies what was seen onto the card. When a sale fails, FailedSale builds the card from
 * the list of calls instead, and UndoneBy works out what did and did not happen. ReasonOf and
 * PlainCall give both paths the same wording for errors and calls. No state is kept between calls.
 */
#include "web_panel_sale.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

// The flags only: the sim's models build without the Windows headers.
#define TARVIK_NO_WINDOWS_H
#include "tarvik.h"

namespace tarvik::sim {
namespace {

// An all-blank string has to return early, because substr with npos as its start throws. For "  ab
// " b is 2 and the last kept character is at 3, so 3 - 2 + 1 = 2 characters are taken.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The line of `text` that starts (after its indent) with `key`, the rest of it; "" when none.
std::string LineAfter(const std::string& text, const std::string& key) {
  // The first matching line wins. Trim also drops the '\r' of a CRLF ending, and a final line
  // without '\n' runs to the end of the text. Since the line is trimmed before the comparison, a
  // key that starts with a space could never match.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    if (line.compare(0, key.size(), key) == 0) return Trim(line.substr(key.size()));
    at = end + 1;
  }
  return "";
}

// Stops at the first whitespace, so an indented line gives an empty name: trim first where an
// indent is possible.
std::string NameOf(const std::string& line) {
  size_t end = 0;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  return line.substr(0, end);
}

// The last error tarvikctl printed for a call; 0 when it printed none.
long LastErrorIn(const std::string& printed) {
  // strtol stops at the first character that is no digit, so "31 (ERROR_GEN_FAILURE): ..." gives
  // 31, and the empty string of a missing line gives 0.
  return std::strtol(LineAfter(printed, "last error = ").c_str(), nullptr, 10);
}

// An int the call filled, from its buffer's first four bytes (little-endian,
// as both widths store it); 0 when the buffer is short.
int IntIn(const std::vector<uint8_t>& buffer) {
  if (buffer.size() < 4) return 0;
  // The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not
  // overflow a signed int. Bytes 0C 00 00 00 give 12.
  return static_cast<int>(static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                          static_cast<uint32_t>(buffer[2]) << 16 |
                          static_cast<uint32_t>(buffer[3]) << 24);
}

// "0x0C (PAPER_NEAR_END | PAPER_OUT)": the flags as the header names them.
std::string FlagsShown(int flags) {
  static const struct {
    int bit;
    const char* name;
  } kNames[] = {{TARVIK_STATUS_ONLINE, "ONLINE"},
                {TARVIK_STATUS_COVER_OPEN, "COVER_OPEN"},
                {TARVIK_STATUS_PAPER_NEAR_END, "PAPER_NEAR_END"},
                {TARVIK_STATUS_PAPER_OUT, "PAPER_OUT"},
                {TARVIK_STATUS_DRAWER_OPEN, "DRAWER_OPEN"},
                {TARVIK_STATUS_ERROR, "ERROR"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(flags));
  std::string names;
  // A bit without an entry in kNames shows only in the hex number; flags of 0 give "0x00 (none)".
  for (const auto& n : kNames)
    if (flags & n.bit) names += (names.empty() ? "" : " | ") + std::string(n.name);
  return std::string(hex) + " (" + (names.empty() ? "none" : names) + ")";
}

// The board's line as text a person reads: printable ASCII as it is, any
// other byte as \xHH, quoted.
std::string LineShown(const std::string& line) {
  std::string out = "\"";
  // The unsigned char keeps bytes from 0x80 up positive, so they print as two hex digits. A quote
  // or backslash inside the line is also written as hex (\x22, \x5C), so the outer quotes and the
  // \x marks stay unambiguous.
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

HostLook LookAtStatus(const std::string& line, int32_t result, const std::vector<uint8_t>& buffer,
                      const std::string& printed) {
  HostLook look;
  // Both the error number and the words must match before a missing status lets the sale go on;
  // any other unread status takes the warning branch.
  if (result != 240) {
    // Only a printer that answers nothing lets the sale go on: a held line,
    // a port that will not open or bytes that are no status stop it.
    if (LastErrorIn(printed) == 1460 && ReasonOf(printed).find("no status came back") !=
                                            std::string::npos) {
      look.then = HostLook::Then::kGoOn;
      look.printerSaw =
          "no status (one-way cable or a printer without status): not a fault by itself; the "
          "sale goes on (GetPrinterStatus answered " +
          std::to_string(result) + ", last error 1460)";
    } else {
      // `then` is not set here and keeps HostLook's default, as it does for an unread line in
      // LookAtLine; changing that default changes both cases.
      look.printerWarning = true;
      const std::string why = ReasonOf(printed);
      look.printerSaw = "not read: " + (why.empty() ? "the library gave no reason" : why);
    }
    return look;
  }
  const int flags = IntIn(buffer);
  const std::string answered = "GetPrinterStatus answered 240, flags " + FlagsShown(flags);
  // Faults are added in order of importance, since the headline names only faults[0] while the
  // reason lists them all.
  std::vector<std::string> faults, todo;
  if (flags & TARVIK_STATUS_PAPER_OUT) {
    faults.push_back("paper out");
    todo.push_back("put in a new roll");
  }
  if (flags & TARVIK_STATUS_COVER_OPEN) {
    faults.push_back("cover open");
    todo.push_back("close the cover");
  }
  if (flags & TARVIK_STATUS_ERROR) {
    faults.push_back("a printer error");
    todo.push_back("free the cutter or the jam, or switch the printer off and on");
  }
  // This bit is read the other way round: its absence is the fault. The online button is advised
  // only when no other fault explains it, so cover open and not online together advise just
  // closing the cover, while flags of 0 advise the button.
  if (!(flags & TARVIK_STATUS_ONLINE)) {
    faults.push_back("not online");
    if (todo.empty()) todo.push_back("press its online button");
  }
  const std::string drawer =
      flags & TARVIK_STATUS_DRAWER_OPEN ? "drawer open" : "drawer shut";
  if (!faults.empty()) {
    std::string words, what;
    for (size_t i = 0; i < faults.size(); ++i) words += (i ? ", " : "") + faults[i];
    for (size_t i = 0; i < todo.size(); ++i) what += (i ? ", " : "") + todo[i];
    look.then = HostLook::Then::kStop;
    look.printerWarning = true;
    look.printerSaw = "not ready: " + words + "; " + drawer + " (" + answered + ")";
    look.headline = "Not sold: the printer is not ready (" + faults[0] + ")";
    look.call = PlainCall(line) + " answered 240, flags " + FlagsShown(flags);
    look.reason = "the printer reports " + words +
                  ", so the sale stopped before anything was weighed; " + what +
                  ", then sell again";
    // The same sentence UndoneBy gives for a failed GetPrinterStatus; keep the two alike.
    look.undone = "Nothing weighed, no receipt printed, drawer not opened.";
    return look;
  }
  look.then = HostLook::Then::kGoOn;
  // Reached only without faults, so paper near its end warns but never stops the sale. Flags 0x0C
  // stop above on paper out.
  if (flags & TARVIK_STATUS_PAPER_NEAR_END) {
    look.printerWarning = true;
    look.printerSaw = "online, paper near its end: the sale goes on; put in a new roll soon; " +
                      drawer + " (" + answered + ")";
  } else {
    look.printerSaw = "online, ready; " + drawer + " (" + answered + ")";
  }
  return look;
}

HostLook LookAtLine(const std::string& line, int32_t result, const std::vector<uint8_t>& buffer,
                    const std::string& printed, bool pricing) {
  HostLook look;
  if (result < 0 || result == 255) {
    const std::string why = ReasonOf(printed);
    look.lineSaw = "not read: " + (why.empty() ? "the library gave no reason" : why);
    return look;
  }
  // The line as the call left it: up to its terminator, within the buffer.
  std::string text;
  // `result` is the length the call reported; it cannot be negative here, so the cast is sound.
  // The buffer size and a zero byte bound the copy as well.
  for (size_t i = 0; i < buffer.size() && buffer[i] != 0 && i < static_cast<size_t>(result); ++i)
    text += static_cast<char>(buffer[i]);
  // The status is at index 2 and the sign at index 4. "01S -0.250" reads as stable and under zero.
  // A line too short for an index gives no mark or no minus, so an empty line counts as not stable
  // and stops the sale.
  const char mark = text.size() > 2 ? text[2] : '\0';
  const bool stable = mark == 'S';
  const bool underZero = text.size() > 4 && text[4] == '-';
  const std::string byte =
      mark >= 0x20 && mark < 0x7F ? "'" + std::string(1, mark) + "'" : std::string("none");
  look.lineUnstable = !stable;
  look.lineSaw = LineShown(text) + ": " +
                 (stable ? std::string("stable") : mark == 'U' ? "unstable, in motion"
                                                               : "not marked stable") +
                 " (the board's status byte 2: " + byte + ")";
  look.call = PlainCall(line) + " answered " + std::to_string(result) + ": " + LineShown(text);
  // Stability is tested first, so an unstable weight under zero is reported as unstable. A stable
  // weight under zero stops the sale only when `pricing` is set.
  if (!stable) {
    look.then = HostLook::Then::kStop;
    look.headline = "Not sold: the weight is not stable";
    look.reason = std::string("the board marks the weight ") +
                  (mark == 'U' ? "in motion" : "not stable") +
                  ": a trade scale zeroes and prices only a weight the board marks stable. Let "
                  "it settle, then sell again";
  } else if (pricing && underZero) {
    look.then = HostLook::Then::kStop;
    look.headline = "Not sold: the net weight is under zero";
    look.reason =
        "the board shows a net weight under zero, which is no weight to sell: put the goods in "
        "the container, or take the tare off";
  } else {
    look.then = HostLook::Then::kGoOn;
    // The call was filled in above for the two stopping cases; a sale that goes on has no failed
    // call to show.
    look.call.clear();
  }
  return look;
}

HostLook LookAtDrawer(int32_t result, const std::vector<uint8_t>& buffer,
                      const std::string& printed) {
  // The sale is made by now: a drawer that cannot be read stops nothing.
  HostLook look;
  look.then = HostLook::Then::kGoOn;
  if (result != 240) {
    const std::string why = ReasonOf(printed);
    look.drawerSaw = "not known, from GetDrawerState (answered " + std::to_string(result) +
                     "): " + (why.empty() ? "the library gave no reason" : why);
    return look;
  }
  const int open = IntIn(buffer);
  look.drawerSaw = std::string(open ? "drawer open" : "drawer shut") +
                   ", from GetDrawerState (answered 240, open = " + std::to_string(open) + ")";
  return look;
}

}  // namespace

// Rewrites a script line as a call. For example, read_weight_line "COM3" buf:64 => 12 becomes
// read_weight_line("COM3", buffer[64]).
std::string PlainCall(const std::string& line) {
  std::string body = line;
  // The expected result, outside quotes.
  bool quoted = false;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    // Skips the escaped character, so \" does not end the quoted part and a => inside quotes is
    // not taken for the expected result.
    if (body[i] == '\\' && quoted) {
      ++i;
    } else if (body[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && body[i] == '=' && body[i + 1] == '>') {
      body.resize(i);
      break;
    }
  }
  const std::string name = NameOf(Trim(body));
  std::vector<std::string> args;
  const std::string rest = Trim(body).substr(name.size());
  for (size_t i = 0; i < rest.size();) {
    if (std::isspace(static_cast<unsigned char>(rest[i]))) {
      ++i;
      continue;
    }
    std::string arg;
    if (rest[i] == '"') {
      arg += '"';
      for (++i; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          const char e = rest[++i];
          // \n and \r stay visible as two characters, keeping the shown call on one line; any
          // other escape loses its backslash.
          arg += e == 'n' ? std::string("\\n") : e == 'r' ? std::string("\\r") : std::string(1, e);
        } else {
          arg += rest[i];
        }
      }
      arg += '"';
      // Steps over the closing quote; an unclosed string has already run to the end.
      if (i < rest.size()) ++i;
    } else {
      while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i]))) arg += rest[i++];
      if (arg.compare(0, 4, "buf:") == 0) arg = "buffer[" + arg.substr(4) + "]";
    }
    args.push_back(arg);
  }
  std::string out = name + "(";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out + ")";
}

// Puts the words first and the code last. The example below becomes "the board answered, ... (last
// error 31, ERROR_GEN_FAILURE)". Without words only the code is given, and without an error line
// the result is empty, which callers replace with their own text.
std::string ReasonOf(const std::string& printed) {
  // "last error = 31 (ERROR_GEN_FAILURE): the board answered, ..."
  const std::string last = LineAfter(printed, "last error = ");
  if (last.empty()) return "";
  const size_t colon = last.find(": ");
  const std::string code = colon == std::string::npos ? last : last.substr(0, colon);
  std::string words = colon == std::string::npos ? "" : last.substr(colon + 2);
  std::string shownCode = code;
  const size_t paren = code.find(" (");
  if (paren != std::string::npos && code.back() == ')')
    shownCode = code.substr(0, paren) + ", " + code.substr(paren + 2, code.size() - paren - 3);
  if (words.empty()) return "last error " + shownCode;
  return words + " (last error " + shownCode + ")";
}

// Judges by the calls made, in their order. A print that succeeded outranks one that failed, and
// an empty result means both receipt and drawer were done.
std::string UndoneBy(const std::vector<SaleCall>& calls) {
  bool printed = false, opened = false, printFailed = false;
  for (const SaleCall& c : calls) {
    const std::string name = NameOf(c.line);
    // The sale asks the printer before it weighs.
    if (c.failed && name == "GetPrinterStatus")
      return "Nothing weighed, no receipt printed, drawer not opened.";
    const bool print = name == "BeginPrint" || name == "BeginPrint_stdcall";
    const bool drawer = name == "OpenCashDrawerEx" || name == "OpenCashDrawerEx_stdcall";
    if (print && !c.failed) printed = true;
    if (drawer && !c.failed) opened = true;
    if (c.failed && (print || name == "PrintBitmapFile" || name == "PrintBitmapFile_stdcall"))
      printFailed = true;
  }
  if (printed && opened) return "";
  if (printed) return "The receipt printed; the drawer was not opened.";
  if (printFailed)
    return "The receipt did not print whole (what reached the printer is on the roll); drawer "
           "not opened.";
  return "No receipt printed, drawer not opened.";
}

PanelSaleOutcome FailedSale(const std::vector<SaleCall>& calls, const std::string& error) {
  PanelSaleOutcome out;
  out.ok = false;
  // The last failed call is the one reported; `error` is used only when no call is marked failed.
  // The pointer refers into `calls`, so it must not outlive it.
  const SaleCall* failed = nullptr;
  for (const SaleCall& c : calls)
    if (c.failed) failed = &c;
  if (failed) {
    out.headline = "Not sold: " + NameOf(failed->line) + " failed";
    out.call = PlainCall(failed->line) + " answered " + std::to_string(failed->result);
    out.reason = ReasonOf(failed->printed);
    if (out.reason.empty()) out.reason = "the library gave no reason";
  } else {
    out.headline = "Not sold";
    out.reason = error;
  }
  out.undone = UndoneBy(calls);
  return out;
}

HostLook LookAtAnswer(const std::string& line, int32_t result, const std::vector<uint8_t>& buffer,
                      const std::string& printed, bool pricing) {
  const std::string name = NameOf(Trim(line));
  if (name == "GetPrinterStatus") return LookAtStatus(line, result, buffer, printed);
  if (name == "read_weight_line") return LookAtLine(line, result, buffer, printed, pricing);
  if (name == "GetDrawerState") return LookAtDrawer(result, buffer, printed);
  // A call with no reader gives an empty look, which AddLook leaves off the card.
  return HostLook{};
}

// An empty text means the look did not cover that device, so earlier findings stay. Each warning
// flag travels with its text, so a newer look can also clear an older warning. The look's `then`,
// headline, call, reason and undone are not copied; the caller has to act on them. `card` must not
// be null.
void AddLook(const HostLook& look, PanelSaleOutcome* card) {
  if (!look.printerSaw.empty()) {
    card->printerSaw = look.printerSaw;
    card->printerWarning = look.printerWarning;
  }
  if (!look.lineSaw.empty()) {
    card->lineSaw = look.lineSaw;
    card->lineUnstable = look.lineUnstable;
  }
  if (!look.drawerSaw.empty()) card->drawerSaw = look.drawerSaw;
}

}  // namespace tarvik::sim
