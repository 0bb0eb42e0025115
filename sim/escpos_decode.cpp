/*
 * Walks a printer's byte stream from front to back and lists it as text, one line per command or
 * run of characters. DecodeEscPos writes the text runs itself and passes anything else to Read,
 * which looks at the leading bytes and answers with the command's length and a description. No
 * printer state is kept, so a command reads the same whatever came before it. A length of 0 from
 * Read means the data end inside the command; the walk then lists the remainder as its last line.
 */
#include "escpos_decode.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace sim {
namespace {

struct Command {
  size_t length;  // bytes taken, 0: cut short
  std::string what;
};

std::string Num(int n) { return std::to_string(n); }

// Takes the number both as a plain value and as an ASCII digit, so 1 and '1' (0x31) both read as
// centre.
const char* Align(uint8_t n) {
  switch (n) {
    case 0:
    case '0': return "left";
    case 1:
    case '1': return "centre";
    case 2:
    case '2': return "right";
    default: return "invalid";
  }
}

// The command at data[0], of `left` bytes in all.
Command Read(const uint8_t* p, size_t left) {
  // Counts from the command's first byte: need(3) has to hold before p[2] is read.
  const auto need = [&](size_t n) { return left >= n; };
  const uint8_t b = p[0];
  if (b == 0x0A) return {1, "LF: print the line, feed"};
  if (b == 0x0D) return {1, "CR"};
  if (b == 0x10) {
    // Only the DLE is taken here, so the byte after it gets a line of its own or joins a text run.
    if (!need(2) || p[1] != 0x04) return {1, "DLE: unknown"};
    if (!need(3)) return {0, "DLE EOT cut short"};
    // The empty first entry lets the status number, 1 to 4, index the table directly.
    static const char* const kAsks[] = {"", "printer", "offline cause", "error cause",
                                        "roll paper sensor"};
    if (p[2] >= 1 && p[2] <= 4)
      return {3, "DLE EOT " + Num(p[2]) + ": status request (" + kAsks[p[2]] + ")"};
    return {3, "DLE EOT " + Num(p[2]) + ": unknown status request"};
  }
  if (b == 0x1D) {
    if (!need(2)) return {0, "GS cut short"};
    if (p[1] == '!') {
      if (!need(3)) return {0, "GS ! cut short"};
      // Bits 4-6 hold the width less one and bits 0-2 the height less one: 0x11 reads as size 2 x
      // 2, 0x70 as 8 x 1.
      return {3, "GS ! " + Num(p[2]) + ": size " + Num(((p[2] >> 4) & 7) + 1) + " x " +
                     Num((p[2] & 7) + 1)};
    }
    if (p[1] == 'V') {
      if (!need(3)) return {0, "GS V cut short"};
      // These two modes carry a fourth byte, the feed; any other mode ends after three.
      if (p[2] == 65 || p[2] == 66) {
        if (!need(4)) return {0, "GS V cut short"};
        return {4, "GS V " + Num(p[2]) + " " + Num(p[3]) + ": feed " + Num(p[3]) + " dots, cut"};
      }
      return {3, "GS V " + Num(p[2]) + ": cut"};
    }
    if (p[1] == 'h' || p[1] == 'w' || p[1] == 'H' || p[1] == 'f') {
      if (!need(3)) return {0, "GS " + std::string(1, static_cast<char>(p[1])) + " cut short"};
      static const char* const kHri[] = {"none", "above", "below", "above and below"};
      const std::string n = Num(p[2]);
      switch (p[1]) {
        case 'h': return {3, "GS h " + n + ": barcode height " + n + " dots"};
        case 'w': return {3, "GS w " + n + ": barcode bar width " + n + " dots"};
        case 'H':
          // The low two bits pick the name for plain values and ASCII digits alike: '2' is 0x32,
          // and 0x32 & 3 is 2, "below".
          return {3, "GS H " + n + ": readable line " +
                         ((p[2] & 0xFC) == 0 || (p[2] >= '0' && p[2] <= '3') ? kHri[p[2] & 3]
                                                                               : "invalid")};
        default: return {3, "GS f " + n + ": readable line's font"};
      }
    }
    if (p[1] == 'k') {
      if (!need(3)) return {0, "GS k cut short"};
      static const std::map<int, const char*> kNames = {
          {0, "UPC-A"},   {1, "UPC-E"},  {2, "EAN-13"}, {3, "EAN-8"},   {4, "CODE39"},
          {5, "ITF"},     {6, "CODABAR"}, {65, "UPC-A"}, {66, "UPC-E"}, {67, "EAN-13"},
          {68, "EAN-8"},  {69, "CODE39"}, {70, "ITF"},   {71, "CODABAR"}, {72, "CODE93"},
          {73, "CODE128"}};
      const auto name = kNames.find(p[2]);
      const std::string what = name == kNames.end() ? "unknown symbology" : name->second;
      size_t begin, n;
      // Symbologies up to 6 end their data with a NUL; the higher ones give a length byte first.
      if (p[2] <= 6) {
        begin = 3;
        // The need(3) above keeps left - 3 from wrapping round; with nothing after the header the
        // search finds no NUL and the command counts as cut short.
        const void* nul = std::memchr(p + 3, 0, left - 3);
        if (!nul) return {0, "GS k " + what + " cut short (no NUL)"};
        n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p + 3));
      } else {
        if (!need(4)) return {0, "GS k cut short"};
        begin = 4;
        n = p[3];
        if (!need(4 + n)) return {0, "GS k " + what + " cut short"};
      }
      std::string data;
      // Bytes outside printable ASCII show as dots, so a newline in the data cannot split the
      // listing's line.
      for (size_t i = 0; i < n; ++i)
        data += p[begin + i] >= 0x20 && p[begin + i] < 0x7F ? static_cast<char>(p[begin + i]) : '.';
      // The extra byte in the first form is the closing NUL, which would otherwise be listed as a
      // control byte.
      return {begin + n + (p[2] <= 6 ? 1 : 0), "GS k " + Num(p[2]) + ": barcode " + what + " \"" + data + "\""};
    }
    if (p[1] == '(') {
      if (!need(5)) return {0, "GS ( cut short"};
      // Low byte first: 3 and 1 give 3 + 256 = 259. The count starts at p[5], so the whole command
      // takes 5 + length bytes.
      const size_t length = p[3] + 256u * p[4];
      if (!need(5 + length)) return {0, "GS ( " + Num(p[2]) + " cut short"};
      // A length of at least 2 is what makes p[5] and p[6] readable, so it is tested before p[5]
      // and covers the switch below.
      if (p[2] != 'k' || length < 2 || p[5] != 49)
        return {5 + length, "GS ( " + Num(p[2]) + ": unknown, " + std::to_string(length) + " bytes"};
      const std::string fn = Num(p[6]);
      switch (p[6]) {
        // The length includes p[5] and p[6], so p[7] belongs to the command only from length 3 on.
        // A model byte of 50 shows as 2.
        case 65: return {5 + length, "GS ( k QR " + fn + ": model " + (length >= 3 ? Num(p[7] - 48) : "?")};
        case 67: return {5 + length, "GS ( k QR " + fn + ": module " + (length >= 3 ? Num(p[7]) : "?") + " dots"};
        case 69: {
          static const char kLevels[] = "LMQH";
          const bool known = length >= 3 && p[7] >= 48 && p[7] <= 51;
          return {5 + length, "GS ( k QR " + fn + ": error correction " +
                                  (known ? std::string(1, kLevels[p[7] - 48]) : "invalid")};
        }
        case 80: {
          std::string data;
          // The stored data start at p[8], after three bytes the length also counts; at most 64 of
          // them are shown, while the byte count below is the full one.
          for (size_t i = 8; i < 5 + length && data.size() < 64; ++i)
            data += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
          return {5 + length, "GS ( k QR " + fn + ": store " + std::to_string(length >= 3 ? length - 3 : 0) +
                                  " bytes \"" + data + "\""};
        }
        case 81: return {5 + length, "GS ( k QR " + fn + ": print the stored code"};
        default: return {5 + length, "GS ( k QR " + fn + ": unknown function"};
      }
    }
    // The parameters of an unknown command have no known length, so the walk resumes right after
    // its second byte.
    return {2, "GS " + Num(p[1]) + ": unknown"};
  }
  if (b != 0x1B) return {1, "control byte: unknown"};
  if (!need(2)) return {0, "ESC cut short"};
  const uint8_t c = p[1];
  // Callers whose meaning text reads p[2] must test need(3) themselves, because arguments are
  // evaluated before this check runs.
  const auto one = [&](const std::string& name, const std::string& meaning) -> Command {
    if (!need(3)) return {0, name + " cut short"};
    return {3, name + " " + Num(p[2]) + ": " + meaning};
  };
  switch (c) {
    case '@': return {2, "ESC @: initialise"};
    case '2': return {2, "ESC 2: line spacing 30 dots"};
    case 'i': return {2, "ESC i: cut"};
    case 'm': return {2, "ESC m: cut"};
    case '3':
      return need(3) ? one("ESC 3", "line spacing " + Num(p[2]) + " dots")
                     : Command{0, "ESC 3 cut short"};
    case 'a':
      return need(3) ? one("ESC a", std::string("align ") + Align(p[2]))
                     : Command{0, "ESC a cut short"};
    case 'E':
      return need(3) ? one("ESC E", (p[2] & 1) ? "emphasis on" : "emphasis off")
                     : Command{0, "ESC E cut short"};
    case '-':
      return need(3) ? one("ESC -", "underline " + Num(p[2] & 3)) : Command{0, "ESC - cut short"};
    case '!': return need(3) ? one("ESC !", "print modes") : Command{0, "ESC ! cut short"};
    case 't': return need(3) ? one("ESC t", "code page") : Command{0, "ESC t cut short"};
    case 'd':
      return need(3) ? one("ESC d", "print, feed " + Num(p[2]) + " lines")
                     : Command{0, "ESC d cut short"};
    case 'J':
      return need(3) ? one("ESC J", "print, feed " + Num(p[2]) + " dots")
                     : Command{0, "ESC J cut short"};
    case 'p':
      if (!need(5)) return {0, "ESC p cut short"};
      // The times come in units of 2 ms: a byte of 25 is listed as 50 ms.
      return {5, "ESC p " + Num(p[2]) + " " + Num(p[3]) + " " + Num(p[4]) + ": drawer pulse, " +
                     Num(p[3] * 2) + " ms on, " + Num(p[4] * 2) + " ms off"};
    case '*': {
      if (!need(5)) return {0, "ESC * cut short"};
      const size_t columns = p[3] + 256u * p[4];
      // Three bytes a column make 24 dots and one byte makes 8; 0 marks a mode whose data size is
      // unknown.
      const int perColumn = p[2] == 32 || p[2] == 33 ? 3 : p[2] == 0 || p[2] == 1 ? 1 : 0;
      if (perColumn == 0) return {5, "ESC * " + Num(p[2]) + ": unknown image mode"};
      // Mode 33 with width bytes 128 and 1 has 384 columns, so 5 + 384 * 3 = 1157 bytes.
      const size_t length = 5 + columns * perColumn;
      if (length > left)
        return {0, "ESC * " + Num(p[2]) + " of " + std::to_string(columns) + " columns cut short"};
      return {length, "ESC * " + Num(p[2]) + ": bit image, " + std::to_string(columns) +
                          " columns of " + Num(8 * perColumn) + " dots"};
    }
    default: return {2, "ESC " + Num(c) + ": unknown"};
  }
}

void AppendHex(std::string& out, const uint8_t* p, size_t n) {
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", p[i]);
    if (i) out += ' ';
    out += hex;
  }
}

}  // namespace

std::string DecodeEscPos(const uint8_t* data, size_t size, size_t maxLines) {
  std::string out;
  size_t lines = 0, pos = 0;
  if (!data) size = 0;
  while (pos < size) {
    // Tested before a line is written: with maxLines at 3, three entries appear and then the
    // notice about the rest.
    if (lines++ >= maxLines) {
      out += "... " + std::to_string(size - pos) + " more bytes not listed\n";
      break;
    }
    char offset[24];
    // Room for the 20 digits of the largest 64-bit size_t, two spaces and the terminator.
    std::snprintf(offset, sizeof offset, "%06zu  ", pos);
    out += offset;
    const uint8_t b = data[pos];
    if (b >= 0x20 && b != 0x7F) {  // a run of text, as it reads
      // The first byte has already passed the test, so the run is never empty; one longer than 64
      // bytes continues on the next line.
      size_t end = pos;
      while (end < size && end - pos < 64 && data[end] >= 0x20 && data[end] != 0x7F) ++end;
      out += "text \"";
      for (size_t i = pos; i < end; ++i) {
        // Quotes, backslashes and bytes from 0x80 up are written as \xNN, which keeps the listing
        // ASCII and the closing quote unambiguous.
        if (data[i] < 0x80 && data[i] != '"' && data[i] != '\\') {
          out += static_cast<char>(data[i]);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", data[i]);
          out += esc;
        }
      }
      out += "\"\n";
      pos = end;
      continue;
    }
    const Command c = Read(data + pos, size - pos);
    // Taking all that is left for a cut-short command also ends the loop, which a step of 0 would
    // not.
    const size_t length = c.length == 0 ? size - pos : c.length;
    AppendHex(out, data + pos, length > 8 ? 8 : length);
    if (length > 8) out += " ... (" + std::to_string(length) + " bytes)";
    out += "  " + c.what + "\n";
    pos += length;
  }
  return out;
}

}  // namespace sim
