/*
 * Draws a printer's byte stream as dots on paper and records a log, the text, and where glyphs and
 * images landed. Run moves pos_ through the data; Step turns a byte into a character or hands it
 * to a command method, which moves pos_ past what it used. Characters, markers and bit images wait
 * in line_ until PrintLine draws them at y_. Barcodes, QR codes, cuts and notes print a waiting
 * line first, then draw at y_ themselves. The modes in m_ start from the caller's and go back in
 * endModes, so a later call can carry on from them.
 */
#include "escpos_render.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "escpos_codepages.h"
#include "escpos_codes.h"
#include "escpos_font.h"

#ifndef TARVIK_PRINTER_FONT
// Used here only for the message in Run. It has to match the default in escpos_font.cpp, or the
// log names a file that was not the one tried.
#define TARVIK_PRINTER_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
#endif

namespace sim {
namespace {

using escpos::AppendUtf8;
using escpos::Cell;
using escpos::CodePageName;
using escpos::CodePoint;
using escpos::FindCodePage;
using escpos::Font;
using escpos::HighHalfOf;
using escpos::MarkerCell;
using escpos::SharedFont;

constexpr uint8_t DLE = 0x10;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t GS = 0x1D;
// The same for all four image modes: three bytes of 8 dots at height 1, or one byte of 8 dots at
// height 3.
constexpr int kBandHeight = 24;

// One element of the line still waiting to be printed. Width and height are in paper dots with the
// magnification already applied, so layout needs no knowledge of the kind.
struct Item {
  enum Kind { kGlyph, kMarker, kImage } kind;
  int64_t width;
  int height;
  int wmul = 1, hmul = 1;         // glyphs
  uint8_t byte = 0;               // glyphs
  uint32_t codePoint = 0;         // glyphs: the byte in the code page selected when it came
  bool bold = false;              // glyphs
  int underline = 0;              // glyphs: dots
  // Points into the caller's bytes and owns nothing, so those bytes must stay in place until the
  // line is printed.
  const uint8_t* data = nullptr;  // images: columns x bytesPerColumn bytes
  int64_t columns = 0;
  int bytesPerColumn = 3, dotWidth = 1, dotHeight = 1;
};

// "0x45 'E'": the byte, and the character a reader of the host's code looks for.
std::string Hex(uint8_t b) {
  char buf[16];
  // A space is left out of the quoted form, where it would be hard to see.
  if (b > 0x20 && b < 0x7F)
    std::snprintf(buf, sizeof buf, "0x%02X '%c'", b, b);
  else
    std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// Good for one Run, which moves the result out. It keeps the data pointer and a reference to the
// notes, so both must outlive it.
class Renderer {
 public:
  Renderer(const uint8_t* data, size_t size, const PrinterModes& start,
           const std::vector<PaperNote>& notes)
      : data_(data), size_(data ? size : 0), notes_(notes), m_(start) {}

  RenderResult Run() {
    if (!font_.ok())
      Log(0, "font " TARVIK_PRINTER_FONT " could not be loaded: characters print as boxes");
    // m_.codePage must name a page FindCodePage knows, because the ESC t message reads that page's
    // label without a null check. A zero at entry 0x41 of the high half counts as a missing table,
    // here as in ESC t.
    if (m_.codePage != 16 && (!FindCodePage(m_.codePage) || HighHalfOf(m_.codePage)[0x41] == 0)) {
      Log(0, "code page " + std::to_string(m_.codePage) +
                 " to start with is not available: Windows-1252 instead");
      m_.codePage = 16;
    }
    while (pos_ < size_) {
      // Notes go first, so one at offset 10 prints before the command that starts at byte 10; one
      // that falls inside a command waits until that command is done.
      NotesUpTo(pos_);
      Step();
    }
    if (!line_.empty()) {
      Log(size_, "data ended inside a line (no LF after it): printed as if fed");
      PrintLine();
    }
    // The largest offset releases the notes still waiting, including any placed past the end of
    // the data.
    NotesUpTo(SIZE_MAX);
    // Pushed directly, because Log would refuse it: the log is already full when anything has been
    // suppressed.
    if (logSuppressed_ > 0)
      out_.log.push_back("... " + std::to_string(logSuppressed_) + " further events not logged");
    out_.endModes = m_;
    out_.height = static_cast<int>(std::min<int64_t>(y_, kMaxPaperHeight));
    // Feeding moves y_ without adding pixels, so blank rows at the end get theirs here.
    out_.pixels.resize(static_cast<size_t>(out_.height) * kPaperWidth, 0);
    return std::move(out_);
  }

 private:
  // Relies on pos_ not passing size_; the subtraction would wrap to a huge number and defeat the
  // length checks.
  size_t Left() const { return size_ - pos_; }

  void Log(size_t offset, const std::string& what) {
    if (out_.log.size() >= kMaxLogLines) {
      ++logSuppressed_;
      return;
    }
    out_.log.push_back("@" + std::to_string(offset) + ": " + what);
  }

  // The marker joins the waiting line like a character, so it shows where on the paper the trouble
  // came and may wrap the line. A later cut or barcode finds that line unprinted even if no text
  // was sent.
  void Unknown(size_t offset, const std::string& what) {
    Log(offset, what);
    ++out_.unknown;
    Item m{Item::kMarker, kFontWidth, kFontHeight};
    AddWrapping(m);
  }

  // A command whose bytes run past the end of the data: nothing more follows.
  void Truncated(const char* name, size_t need) {
    Unknown(pos_, std::string(name) + " cut short by the end of the data (" +
                      std::to_string(Left()) + " of " + std::to_string(need) + " bytes)");
    // Comes after the message, which still needs the old Left(), and ends the loop in Run.
    pos_ = size_;
  }

  // Handles one character or one command. Every path has to advance pos_, or Run would never
  // finish.
  void Step() {
    const uint8_t b = data_[pos_];
    if (b >= 0x20 && b != 0x7F) {
      // The size is fixed when the character arrives: at 2 x 2 a 12 x 24 cell takes 24 x 48 dots,
      // whatever size is set before the line prints.
      Item g{Item::kGlyph, int64_t{kFontWidth} * m_.widthMul, kFontHeight * m_.heightMul};
      g.wmul = m_.widthMul;
      g.hmul = m_.heightMul;
      g.byte = b;
      // Looked up now because ESC t may select another page while this character still waits in
      // the line.
      g.codePoint = CodePoint(b, m_.codePage);
      g.bold = m_.bold;
      g.underline = m_.underline;
      AddWrapping(g);
      ++pos_;
      return;
    }
    switch (b) {
      case 0x0A:
        PrintLine();
        ++pos_;
        return;
      // Ignored, so CR LF prints one line and a lone CR prints nothing.
      case 0x0D: ++pos_; return;
      case ESC: Escape(); return;
      case GS: GroupSeparator(); return;
      case DLE:
        if (Left() >= 2 && data_[pos_ + 1] == EOT) return StatusRequest();
        Unknown(pos_, "control byte " + Hex(b));
        ++pos_;
        return;
      default:
        Unknown(pos_, "control byte " + Hex(b));
        ++pos_;
        return;
    }
  }

  void Escape() {
    if (Left() < 2) return Truncated("ESC", 2);
    // Kept for the log, since the cases move pos_ before they report.
    const size_t at = pos_;
    const uint8_t cmd = data_[pos_ + 1];
    switch (cmd) {
      case '@':
        if (!line_.empty())
          Log(at,
              "ESC @ discarded an unprinted line of " + std::to_string(line_.size()) + " items");
        line_.clear();
        lineWidth_ = 0;
        // The barcode settings and the stored QR data are modes too, so they return to their
        // defaults here; the paper already printed and y_ stay.
        m_ = PrinterModes{};
        pos_ += 2;
        return;
      case '2':
        m_.lineSpacing = kDefaultLineSpacing;
        pos_ += 2;
        return;
      case '3':
        if (Left() < 3) return Truncated("ESC 3", 3);
        m_.lineSpacing = data_[pos_ + 2];
        pos_ += 3;
        return;
      case 'a': {
        if (Left() < 3) return Truncated("ESC a", 3);
        const uint8_t n = data_[pos_ + 2];
        pos_ += 3;
        // For both accepted forms the low two bits are the value: '2' is 0x32, and 0x32 & 3 is 2.
        if (n <= 2 || (n >= '0' && n <= '2'))
          m_.align = n & 3;
        else
          Unknown(at, "ESC a with invalid alignment " + Hex(n) + ": ignored");
        return;
      }
      case '*': return BitImage();
      case 'i':
      // pos_ moves before the call because Cut records it as the end of the cut command.
      case 'm': pos_ += 2; return Cut(at, cmd == 'i' ? "ESC i" : "ESC m", 0);
      case 'E': {
        if (Left() < 3) return Truncated("ESC E", 3);
        m_.bold = data_[pos_ + 2] & 1;
        pos_ += 3;
        return;
      }
      case '-': {
        if (Left() < 3) return Truncated("ESC -", 3);
        const uint8_t n = data_[pos_ + 2];
        pos_ += 3;
        if (n <= 2 || (n >= '0' && n <= '2'))
          m_.underline = n & 3;
        else
          Unknown(at, "ESC - with invalid thickness " + Hex(n) + ": ignored");
        return;
      }
      case '!': {
        if (Left() < 3) return Truncated("ESC !", 3);
        const uint8_t n = data_[pos_ + 2];
        pos_ += 3;
        // Font B (bit 0) is not drawn: its characters come out in font A.
        if ((n & 1) && !fontBLogged_) {
          Log(at, "ESC ! selects font B: drawn in font A");
          fontBLogged_ = true;
        }
        // One byte sets all four modes, so a clear bit switches its mode off: 0x30 gives double
        // width and height and ends bold and underline. It also replaces a size set by GS !.
        m_.bold = (n & 0x08) != 0;
        m_.heightMul = (n & 0x10) ? 2 : 1;
        m_.widthMul = (n & 0x20) ? 2 : 1;
        m_.underline = (n & 0x80) ? 1 : 0;
        return;
      }
      case 't': {
        if (Left() < 3) return Truncated("ESC t", 3);
        const uint8_t n = data_[pos_ + 2];
        pos_ += 3;
        const CodePageName* page = FindCodePage(n);
        // A page without a name is accepted as it is; a named one only if its table could be had.
        if (page && (page->name == nullptr || HighHalfOf(n)[0x41] != 0))
          m_.codePage = n;
        else
          Unknown(at, "ESC t with code page " + std::to_string(n) +
                          " not available: the page stays " + FindCodePage(m_.codePage)->label);
        return;
      }
      case 'd': {
        if (Left() < 3) return Truncated("ESC d", 3);
        const int n = data_[pos_ + 2];
        pos_ += 3;
        // One feed, not n separate lines: 3 at a spacing of 30 moves the paper 90 dots, and the
        // waiting line prints within them. With n = 0 the paper still moves by the line's own
        // height.
        return PrintLine(int64_t{n} * m_.lineSpacing);
      }
      case 'J': {
        if (Left() < 3) return Truncated("ESC J", 3);
        const int n = data_[pos_ + 2];
        pos_ += 3;
        return PrintLine(n);
      }
      case 'p': {
        if (Left() < 5) return Truncated("ESC p", 5);
        const uint8_t m = data_[pos_ + 2], t1 = data_[pos_ + 3], t2 = data_[pos_ + 4];
        pos_ += 5;
        // Counted even when the pin number is invalid; the log line tells the two apart.
        ++out_.drawerPulses;
        const char* pin = (m == 0 || m == '0')   ? "pin 2"
                          : (m == 1 || m == '1') ? "pin 5"
                                                 : "invalid pin";
        Log(at, std::string("drawer pulse ESC p m=") + Hex(m) + " (" + pin +
                    ") t1=" + std::to_string(t1) + " (" + std::to_string(t1 * 2) + " ms on) t2=" +
                    std::to_string(t2) + " (" + std::to_string(t2 * 2) + " ms off)");
        return;
      }
      // Only the two command bytes are skipped, as the number of parameters is unknown; what
      // follows is read as text or further commands.
      default: pos_ += 2; return Unknown(at, "unknown command ESC " + Hex(cmd));
    }
  }

  void GroupSeparator() {
    if (Left() < 2) return Truncated("GS", 2);
    const size_t at = pos_;
    const uint8_t cmd = data_[pos_ + 1];
    if (cmd == 'V') {
      if (Left() < 3) return Truncated("GS V", 3);
      const uint8_t m = data_[pos_ + 2];
      if (m == 0 || m == 1 || m == '0' || m == '1') {
        pos_ += 3;
        // In these modes an odd number means partial. With 65 and 66 below it is the other way
        // round, so that branch compares with 66 instead of testing the bit.
        return Cut(at, (m & 1) ? "GS V (partial)" : "GS V (full)", 0);
      }
      if (m == 65 || m == 66) {
        if (Left() < 4) return Truncated("GS V", 4);
        const int n = data_[pos_ + 3];
        pos_ += 4;
        return Cut(at, m == 66 ? "GS V (feed, partial)" : "GS V (feed, full)", n);
      }
      pos_ += 3;
      return Unknown(at, "GS V with invalid mode " + Hex(m) + ": no cut");
    }
    if (cmd == 'h' || cmd == 'w' || cmd == 'H' || cmd == 'f') {
      if (Left() < 3) return Truncated("GS h/w/H/f", 3);
      const uint8_t n = data_[pos_ + 2];
      pos_ += 3;
      // GS f matches none of the branches: its byte is consumed and no mode changes.
      if (cmd == 'h') {
        if (n >= 1) m_.barcodeHeight = n;
        else Unknown(at, "GS h 0: the height stays");
      } else if (cmd == 'w') {
        if (n >= 1 && n <= 6) m_.barcodeModule = n;
        else Unknown(at, "GS w " + std::to_string(n) + ": the bar width stays");
      } else if (cmd == 'H') {
        if (n <= 3 || (n >= '0' && n <= '3')) m_.hriPosition = n & 3;
        else Unknown(at, "GS H " + std::to_string(n) + ": the readable line stays");
      }
      return;
    }
    if (cmd == 'k') return BarcodeCommand();
    if (cmd == '(') {
      if (Left() < 3) return Truncated("GS (", 3);
      if (data_[pos_ + 2] == 'k') return QrCommand();
      // Stops on the third byte, which the message names and the next Step then reads as ordinary
      // input.
      pos_ += 2;
      return Unknown(at, "unknown command GS ( " + Hex(data_[pos_]));
    }
    if (cmd == '!') {
      if (Left() < 3) return Truncated("GS !", 3);
      const uint8_t n = data_[pos_ + 2];
      pos_ += 3;
      // Three bits each, less one: 0x11 gives 2 x 2 and 0x70 gives width 8, height 1.
      m_.widthMul = ((n >> 4) & 7) + 1;
      m_.heightMul = (n & 7) + 1;
      return;
    }
    pos_ += 2;
    Unknown(at, "unknown command GS " + Hex(cmd));
  }

  // Parses, encodes and checks the width before it touches the paper, so a refused barcode leaves
  // only a marker in the waiting line.
  void BarcodeCommand() {
    const size_t at = pos_;
    if (Left() < 3) return Truncated("GS k", 3);
    const uint8_t m = data_[pos_ + 2];
    const uint8_t* begin;
    size_t n;
    if (m <= 6) {  // function A: the data end at a NUL
      begin = data_ + pos_ + 3;
      // The Left() test above keeps this length from going below zero.
      const uint8_t* end =
          static_cast<const uint8_t*>(memchr(begin, 0, size_ - (pos_ + 3)));
      // At least one more byte, the NUL, would have been needed, hence Left() + 1.
      if (!end) return Truncated("GS k (no NUL after its data)", Left() + 1);
      n = static_cast<size_t>(end - begin);
      pos_ += 3 + n + 1;
    } else if (m >= 65 && m <= 73) {
      if (Left() < 4) return Truncated("GS k", 4);
      n = data_[pos_ + 3];
      if (Left() < 4 + n) return Truncated("GS k", 4 + n);
      begin = data_ + pos_ + 4;
      pos_ += 4 + n;
    } else {
      pos_ += 3;
      return Unknown(at, "GS k with unknown symbology " + std::to_string(m));
    }
    const escpos::Barcode code = escpos::EncodeBarcode(m, begin, n);
    if (!code.error.empty()) return Unknown(at, "GS k " + code.name + ": " + code.error + ": not printed");
    // For example, 95 modules at a bar width of 3 take 285 dots.
    const int64_t width = static_cast<int64_t>(code.modules.size()) * m_.barcodeModule;
    if (width > kPaperWidth)
      return Unknown(at, "GS k " + code.name + " of " + std::to_string(width) +
                             " dots is wider than the paper: not printed");
    if (!line_.empty()) {
      Log(at, "GS k with an unprinted line: printed before the barcode");
      PrintLine();
    }
    Log(at, "barcode " + code.name + " " + code.readable);
    const int64_t x0 = AlignedX(width);
    const int hri = m_.hriPosition;
    // Bit 0 of the position asks for text above the bars and bit 1 for text below, so 3 means
    // both: bars 100 dots high then take 100 + 24 + 24 = 148.
    const int64_t total = m_.barcodeHeight + ((hri & 1) ? kFontHeight : 0) + ((hri & 2) ? kFontHeight : 0);
    // The barcode is drawn whole or not at all. y_ moves on either way, so what follows is placed
    // as if it had been drawn.
    if (y_ + total > kMaxPaperHeight) {
      Dropped(at);
      y_ += total;
      return;
    }
    // Must come before any drawing, because Dot drops ink on rows that do not exist yet.
    Grow(y_ + total);
    if (hri & 1) {
      ReadableLine(code.readable, x0, width);
      y_ += kFontHeight;
    }
    for (size_t i = 0; i < code.modules.size(); ++i) {
      if (!code.modules[i]) continue;
      for (int dx = 0; dx < m_.barcodeModule; ++dx)
        for (int y = 0; y < m_.barcodeHeight; ++y)
          Dot(x0 + static_cast<int64_t>(i) * m_.barcodeModule + dx, y_ + y);
    }
    // y_ is already below any text above the bars, so the recorded box holds the bars alone.
    out_.images.push_back(PlacedImage{static_cast<int>(x0), static_cast<int>(y_),
                                      static_cast<int>(width), m_.barcodeHeight});
    y_ += m_.barcodeHeight;
    if (hri & 2) {
      ReadableLine(code.readable, x0, width);
      y_ += kFontHeight;
    }
    if (out_.text.size() < kMaxTextLines) out_.text.push_back("[" + code.name + " " + code.readable + "]");
    // Ends a run of image bands, so that the next band starts a new text entry instead of
    // overwriting this one.
    lastImageLine_ = false;
  }

  // A barcode's readable line, centred under (or over) its `width` dots.
  void ReadableLine(const std::string& text, int64_t x0, int64_t width) {
    // Thirteen digits take 156 dots; under bars of 285 they start (285 - 156) / 2 = 64 dots in.
    // Text wider than the bars may start left of them, but not off the paper.
    int64_t x = x0 + (width - static_cast<int64_t>(text.size()) * kFontWidth) / 2;
    if (x < 0) x = 0;
    for (unsigned char c : text) {
      if (x + kFontWidth > kPaperWidth) break;
      const Cell cell = GlyphCell(c, false);
      for (int gy = 0; gy < kFontHeight; ++gy)
        for (int gx = 0; gx < kFontWidth; ++gx)
          if (cell[gy * kFontWidth + gx]) Dot(x + gx, y_ + gy);
      PlacedGlyph g;
      g.x = static_cast<int>(x);
      g.y = static_cast<int>(y_);
      g.width = kFontWidth;
      g.height = kFontHeight;
      g.byte = c;
      g.codePoint = c;
      out_.glyphs.push_back(g);
      x += kFontWidth;
    }
  }

  // 1 centres, 2 sets right, anything else sets left. The result is not negative only because
  // callers refuse widths beyond the paper first.
  int64_t AlignedX(int64_t width) const {
    return m_.align == 1 ? (kPaperWidth - width) / 2 : m_.align == 2 ? kPaperWidth - width : 0;
  }

  void QrCommand() {
    const size_t at = pos_;
    if (Left() < 5) return Truncated("GS ( k", 5);
    // Low byte first, counting the bytes after this field: 3 and 1 mean 259.
    const size_t length = data_[pos_ + 3] + 256u * data_[pos_ + 4];
    if (Left() < 5 + length) return Truncated("GS ( k", 5 + length);
    const uint8_t* p = data_ + pos_ + 5;
    // Moved past the whole block before the contents are looked at, so a function that is refused
    // or unknown does not spill its data onto the paper as text.
    pos_ += 5 + length;
    // The length test comes first because p[0] and p[1] may lie beyond the data when it fails.
    if (length < 2 || p[0] != 49) {
      return Unknown(at, "GS ( k for a symbol other than QR (cn " +
                             std::to_string(length ? p[0] : 0) + "): skipped");
    }
    const uint8_t fn = p[1];
    switch (fn) {
      case 65:  // model: only model 2 is drawn
        if (length < 4 || p[2] != 50)
          Log(at, "GS ( k QR model " + std::to_string(length >= 3 ? p[2] : 0) +
                      ": drawn as model 2");
        return;
      case 67:
        if (length >= 3 && p[2] >= 1 && p[2] <= 16) m_.qrModule = p[2];
        else Unknown(at, "GS ( k QR module size out of 1-16: it stays");
        return;
      case 69:
        // Kept as the raw 48-51, the form EncodeQr takes.
        if (length >= 3 && p[2] >= 48 && p[2] <= 51) m_.qrLevel = p[2];
        else Unknown(at, "GS ( k QR error correction out of 48-51: it stays");
        return;
      case 80:
        if (length < 3) return Unknown(at, "GS ( k QR store without its m byte");
        // Replaces what was stored before. The data stay after printing, so function 81 can print
        // the same code again until another store or ESC @.
        m_.qrData.assign(p + 3, p + length);
        return;
      case 81: return PrintQr(at);
      case 82: Log(at, "GS ( k QR size request (no answer)"); return;
      default: return Unknown(at, "GS ( k QR function " + std::to_string(fn) + ": skipped");
    }
  }

  // Encodes from the stored modes and checks the width before flushing the line, in the same order
  // as BarcodeCommand.
  void PrintQr(size_t at) {
    const escpos::QrSymbol symbol = escpos::EncodeQr(m_.qrData.data(), m_.qrData.size(), m_.qrLevel);
    if (symbol.width == 0) return Unknown(at, "GS ( k QR print: " + symbol.error + ": not printed");
    // A symbol 25 modules wide at 6 dots a module takes 150 x 150 dots.
    const int64_t dots = int64_t{symbol.width} * m_.qrModule;
    if (dots > kPaperWidth)
      return Unknown(at, "GS ( k QR code of " + std::to_string(dots) +
                             " dots is wider than the paper: not printed");
    if (!line_.empty()) {
      Log(at, "GS ( k QR print with an unprinted line: printed before the code");
      PrintLine();
    }
    std::string data;
    for (uint8_t b : m_.qrData) {
      // Limits only the preview for the log and text record to 80 characters; the symbol holds all
      // the data.
      if (data.size() >= 80) {
        data += "...";
        break;
      }
      data += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    Log(at, "QR code " + std::to_string(symbol.width) + " x " + std::to_string(symbol.width) +
                " modules of " + std::to_string(m_.qrModule) + " dots: " + data);
    if (y_ + dots > kMaxPaperHeight) {
      Dropped(at);
      y_ += dots;
      return;
    }
    Grow(y_ + dots);
    const int64_t x0 = AlignedX(dots);
    for (int row = 0; row < symbol.width; ++row)
      for (int col = 0; col < symbol.width; ++col) {
        // Modules lie row by row, so the index is row * width + col; light ones are skipped
        // because new rows start blank.
        if (!symbol.modules[static_cast<size_t>(row) * static_cast<size_t>(symbol.width) +
                            static_cast<size_t>(col)])
          continue;
        for (int dy = 0; dy < m_.qrModule; ++dy)
          for (int dx = 0; dx < m_.qrModule; ++dx)
            Dot(x0 + int64_t{col} * m_.qrModule + dx, y_ + int64_t{row} * m_.qrModule + dy);
      }
    out_.images.push_back(PlacedImage{static_cast<int>(x0), static_cast<int>(y_),
                                      static_cast<int>(dots), static_cast<int>(dots)});
    y_ += dots;
    if (out_.text.size() < kMaxTextLines)
      out_.text.push_back("[QR " + std::to_string(symbol.width) + " x " +
                          std::to_string(symbol.width) + " modules: " + data + "]");
    lastImageLine_ = false;
  }

  void StatusRequest() {
    if (Left() < 3) return Truncated("DLE EOT", 3);
    const size_t at = pos_;
    const uint8_t n = data_[pos_ + 2];
    if (n < 1 || n > 4) {
      // Leaves the unknown number in the data, where the next Step reads it as a character or
      // command.
      pos_ += 2;
      return Unknown(at, "DLE EOT with unknown status " + Hex(n));
    }
    // A valid request leaves the paper and the waiting line alone; only the log shows it.
    pos_ += 3;
    Log(at, "status request DLE EOT " + std::to_string(n));
  }

  // The notes due by `offset`, each on a line of its own after the line in
  // progress; their lines do not touch the modes.
  void NotesUpTo(size_t offset) {
    // Stops at the first note that is not yet due, so the notes must come sorted by offset; one
    // out of order would be held up by a later one ahead of it.
    while (nextNote_ < notes_.size() && notes_[nextNote_].offset <= offset) {
      const PaperNote& note = notes_[nextNote_++];
      if (!line_.empty()) PrintLine();
      Log(note.offset, note.text);
      if (out_.text.size() < kMaxTextLines) out_.text.push_back("[" + note.text + "]");
      lastImageLine_ = false;
      if (y_ + kFontHeight > kMaxPaperHeight) {
        Dropped(note.offset);
      } else {
        Grow(y_ + kFontHeight);
        // A solid black bar across the paper; the letters are then cleared out of it and read
        // white on black.
        for (int64_t y = y_; y < y_ + kFontHeight; ++y)
          for (int x = 0; x < kPaperWidth; ++x) Dot(x, y);
        int64_t x = kFontWidth;
        for (unsigned char c : note.text) {
          // Leaves one cell free at the right as at the left, and cuts off longer text instead of
          // wrapping it.
          if (x + kFontWidth > kPaperWidth - kFontWidth) break;
          // Bytes from 0x80 up become code point 0, which the font draws as a hollow box.
          const Cell cell = font_.Glyph(c < 0x80 ? c : 0);
          for (int gy = 0; gy < kFontHeight; ++gy)
            for (int gx = 0; gx < kFontWidth; ++gx)
              if (cell[gy * kFontWidth + gx]) Blank(x + gx, y_ + gy);
          x += kFontWidth;
        }
      }
      // Advances at least a cell's height, so a small line spacing cannot pull the next line into
      // the bar.
      y_ += std::max(m_.lineSpacing, kFontHeight);
    }
  }

  void BitImage() {
    const size_t at = pos_;
    if (Left() < 5) return Truncated("ESC *", 5);
    const uint8_t m = data_[pos_ + 2];
    // Low byte first: 128 and 1 give 128 + 256 = 384 columns.
    const int64_t columns = data_[pos_ + 3] + 256 * int64_t{data_[pos_ + 4]};
    Item img{Item::kImage, 0, kBandHeight};
    // The modes differ in bytes per column and in how large a dot prints. Mode 0 gives 8 dots,
    // each 2 wide and 3 high; 32 and 33 keep the default height of 1.
    switch (m) {
      case 0:
        img.bytesPerColumn = 1;
        img.dotWidth = 2;
        img.dotHeight = 3;
        break;
      case 1:
        img.bytesPerColumn = 1;
        img.dotWidth = 1;
        img.dotHeight = 3;
        break;
      case 32:
        img.bytesPerColumn = 3;
        img.dotWidth = 2;
        break;
      case 33:
        img.bytesPerColumn = 3;
        img.dotWidth = 1;
        break;
      default:
        pos_ += 5;
        return Unknown(at,
                       "ESC * with unknown mode " + std::to_string(m) + ": its data print as text");
    }
    pos_ += 5;
    const size_t need = static_cast<size_t>(columns) * img.bytesPerColumn;
    img.data = data_ + pos_;
    img.columns = columns;
    // Only whole columns are kept: with 100 bytes left at 3 a column, 33 are drawn and the odd
    // byte is dropped.
    if (Left() < need) {
      img.columns = static_cast<int64_t>(Left() / img.bytesPerColumn);
      Log(at, "ESC * " + std::to_string(m) + " cut short by the end of the data: " +
                  std::to_string(img.columns) + " of " + std::to_string(columns) + " columns");
      pos_ = size_;
    } else {
      pos_ += need;
    }
    img.width = img.columns * img.dotWidth;
    // Images do not wrap, so only what can still show joins the line: that
    // keeps the line buffer small whatever a stream of images asks for.
    if (lineWidth_ + img.width > kPaperWidth) {
      out_.clipped = true;
      Log(at,
          "ESC * image of " + std::to_string(img.width) + " dots passes the right edge: clipped");
    }
    if (img.width > 0 && lineWidth_ < kPaperWidth) {
      // lineWidth_ may pass the paper's width here; the next character then wraps, and PrintLine
      // limits the width it aligns by.
      line_.push_back(img);
      lineWidth_ += img.width;
    }
    // Added after the image, so the marker stands behind the part that did arrive.
    if (img.columns < columns) Unknown(pos_, "end of an image cut short");
  }

  // `feed`: dots fed before the cut (GS V 65/66).
  void Cut(size_t at, const char* name, int feed) {
    if (!line_.empty()) {
      Log(at, std::string(name) + " with an unprinted line: printed before the cut");
      PrintLine();
    }
    // Happens after the waiting line is printed, so the feed separates that line from the cut.
    y_ += feed;
    ++out_.cuts;
    // The offset just past the cut command, right only because callers move pos_ before calling.
    out_.cutEnds.push_back(pos_);
    Log(at, std::string("paper cut ") + name);
    if (y_ + kCutHeight <= kMaxPaperHeight) {
      Grow(y_ + kCutHeight);
      // Draws the cut as a dashed line two dots thick: 8 dots of ink, then 4 blank.
      for (int row = 7; row <= 8; ++row)
        for (int x = 0; x < kPaperWidth; ++x)
          if (x % 12 < 8) Dot(x, y_ + row);
    } else {
      Dropped(at);
    }
    y_ += kCutHeight;
  }

  void AddWrapping(const Item& item) {
    // An item wider than the paper still goes onto an empty line; without the empty() test an
    // extra blank line would be fed before it.
    if (!line_.empty() && lineWidth_ + item.width > kPaperWidth) PrintLine();
    line_.push_back(item);
    lineWidth_ += item.width;
  }

  // Marks the result as clipped each time but logs once, or the events after the limit would fill
  // the log.
  void Dropped(size_t at) {
    out_.clipped = true;
    if (!droppedLogged_)
      Log(at, "paper reached its " + std::to_string(kMaxPaperHeight) +
                  "-dot limit: the rest is not drawn");
    droppedLogged_ = true;
  }

  void Grow(int64_t rows) {
    // Adds blank rows and never removes any; the cap keeps memory bounded however far y_ runs.
    const size_t want = static_cast<size_t>(std::min<int64_t>(rows, kMaxPaperHeight)) * kPaperWidth;
    if (out_.pixels.size() < want) out_.pixels.resize(want, 0);
  }

  // The check for drawing at any position: points off the paper or on rows not yet grown are
  // dropped, so callers need not clip. An ink of 0 clears the dot.
  void Dot(int64_t x, int64_t y, uint8_t ink = 1) {
    if (x < 0 || x >= kPaperWidth || y < 0 || y >= kMaxPaperHeight) return;
    const size_t i = static_cast<size_t>(y) * kPaperWidth + static_cast<size_t>(x);
    if (i < out_.pixels.size()) out_.pixels[i] = ink;
  }
  void Blank(int64_t x, int64_t y) { Dot(x, y, 0); }

  // The line as text for the record; a line of nothing but an image of the
  // width of the one before extends that one, so a logo sent band by band
  // reads as one picture.
  void RecordText(int height) {
    std::string text;
    bool onlyImage = !line_.empty();
    int64_t imageWidth = 0;
    for (const Item& it : line_) {
      if (it.kind == Item::kGlyph) {
        // A byte that its code page leaves undefined has code point 0 and is recorded as the
        // replacement character.
        AppendUtf8(text, it.codePoint != 0 ? it.codePoint : 0xFFFD);
        onlyImage = false;
      } else if (it.kind == Item::kMarker) {
        AppendUtf8(text, 0xFFFD);
        onlyImage = false;
      } else {
        text += "[image " + std::to_string(it.width) + " x " + std::to_string(it.height) + "]";
        imageWidth += it.width;
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Three bands of 384 x 24 in a row become one entry, "[image 384 x 72]". The heights are those
    // of the bands without extra feed; a blank line between them ends the run.
    if (onlyImage && line_.size() == 1 && lastImageLine_ && lastImageWidth_ == imageWidth &&
        !out_.text.empty()) {
      lastImageHeight_ += height;
      out_.text.back() =
          "[image " + std::to_string(imageWidth) + " x " + std::to_string(lastImageHeight_) + "]";
      return;
    }
    lastImageLine_ = onlyImage && line_.size() == 1;
    lastImageWidth_ = imageWidth;
    lastImageHeight_ = height;
    if (out_.text.size() < kMaxTextLines) out_.text.push_back(text);
  }

  // Prints the line buffer and feeds the larger of `feed` (the line spacing
  // unless told) and the line's height, so that nothing overlaps.
  void PrintLine(int64_t feed = -1) {
    // A negative feed stands for "not given", so that an explicit 0 from ESC d or ESC J is
    // honoured.
    if (feed < 0) feed = m_.lineSpacing;
    int height = 0;
    for (const Item& it : line_) height = std::max(height, it.height);
    // Recorded before the limit check, so text still reaches the record when the paper is too long
    // to draw it.
    RecordText(height);
    if (!line_.empty()) {
      if (y_ + height > kMaxPaperHeight) {
        Dropped(pos_);
      } else {
        Grow(y_ + height);
        // Images can make the line wider than the paper; unlimited, centring or right alignment
        // would give a negative start.
        const int64_t used = std::min<int64_t>(lineWidth_, kPaperWidth);
        int64_t x = m_.align == 1   ? (kPaperWidth - used) / 2
                    : m_.align == 2 ? kPaperWidth - used
                                    : 0;
        for (const Item& it : line_) {
          if (x >= kPaperWidth) break;
          // Items stand on a common bottom edge: a 24-dot character beside a 48-dot one starts 24
          // dots lower.
          Draw(it, x, y_ + height - it.height);
          x += it.width;
        }
      }
    }
    // At a spacing of 30, a 24-dot line leaves 6 blank rows below it and a 48-dot line moves the
    // paper 48. Image bands join without a gap when the spacing is 24 or less.
    y_ += std::max<int64_t>(feed, height);
    line_.clear();
    lineWidth_ = 0;
  }

  void Draw(const Item& it, int64_t x0, int64_t top) {
    switch (it.kind) {
      case Item::kGlyph:
      case Item::kMarker: {
        // Markers are drawn but not listed among the glyphs, as they stand for no character.
        if (it.kind == Item::kGlyph && x0 < kPaperWidth) {
          PlacedGlyph g;
          g.x = static_cast<int>(x0);
          g.y = static_cast<int>(top);
          g.width = static_cast<int>(it.width);
          g.height = it.height;
          g.byte = it.byte;
          g.codePoint = it.codePoint;
          g.bold = it.bold;
          g.underline = it.underline;
          out_.glyphs.push_back(g);
        }
        const Cell cell = it.kind == Item::kGlyph ? GlyphCell(it.codePoint, it.bold) : marker_;
        for (int gy = 0; gy < kFontHeight; ++gy)
          for (int gx = 0; gx < kFontWidth; ++gx) {
            if (!cell[gy * kFontWidth + gx]) continue;
            // A font dot becomes a block of wmul x hmul dots, which is how magnified characters
            // are made from the one cell size.
            for (int dy = 0; dy < it.hmul; ++dy)
              for (int dx = 0; dx < it.wmul; ++dx)
                Dot(x0 + int64_t{gx} * it.wmul + dx, top + int64_t{gy} * it.hmul + dy);
          }
        // The underline runs under the whole (magnified) cell, spaces too,
        // in the cell's last rows; its thickness does not grow with the size.
        for (int k = 0; it.kind == Item::kGlyph && k < it.underline; ++k)
          for (int64_t dx = 0; dx < it.width; ++dx) Dot(x0 + dx, top + it.height - 1 - k);
        return;
      }
      case Item::kImage: {
        // Rounded up, so a column that begins on the paper counts: with 3 dots left and dots 2
        // wide, (3 + 1) / 2 = 2 columns, and Dot cuts the second in half.
        const int64_t visible =
            std::min<int64_t>(it.columns, (kPaperWidth - x0 + it.dotWidth - 1) / it.dotWidth);
        if (visible > 0)
          out_.images.push_back(PlacedImage{
              static_cast<int>(x0), static_cast<int>(top),
              static_cast<int>(std::min<int64_t>(visible * it.dotWidth, kPaperWidth - x0)),
              it.height});
        for (int64_t c = 0; c < visible; ++c) {
          const uint8_t* col = it.data + c * it.bytesPerColumn;
          for (int k = 0; k < it.bytesPerColumn; ++k)
            for (int j = 0; j < 8; ++j) {
              // The highest bit is the topmost dot of its byte.
              if (!(col[k] & (0x80 >> j))) continue;
              // Byte 1, bit 2 from the top lies at row 10 when dots are 1 high; byte 0, bit 2
              // starts at row 6 when they are 3 high.
              const int row = (8 * k + j) * it.dotHeight;
              for (int dy = 0; dy < it.dotHeight; ++dy)
                for (int dx = 0; dx < it.dotWidth; ++dx)
                  Dot(x0 + c * it.dotWidth + dx, top + row + dy);
            }
        }
        return;
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  const std::vector<PaperNote>& notes_;
  size_t nextNote_ = 0;
  // Emphasis strikes each dot twice, the second one dot to the right, as a
  // printer's emphasised mode does: strokes get one dot wider.
  Cell GlyphCell(uint32_t codePoint, bool bold) {
    // Code points fit in the low 32 bits, so bit 32 can hold the bold flag and both forms of a
    // character are cached apart.
    const uint64_t key = codePoint | (bold ? uint64_t{1} << 32 : 0);
    auto found = cells_.find(key);
    if (found != cells_.end()) return found->second;
    Cell cell = font_.Glyph(codePoint);
    if (bold) {
      // Reads from an untouched copy: testing the cell being changed would carry one dot on to the
      // end of its row. Ink in the last column does not spill into the next cell.
      const Cell plain = cell;
      for (int y = 0; y < kFontHeight; ++y)
        for (int x = 1; x < kFontWidth; ++x)
          if (plain[y * kFontWidth + x - 1]) cell[y * kFontWidth + x] = 1;
    }
    cells_.emplace(key, cell);
    return cell;
  }

  Font& font_ = SharedFont();
  // Saves this renderer from taking the shared font's lock for every repeated character.
  std::unordered_map<uint64_t, Cell> cells_;
  const Cell marker_ = MarkerCell();
  bool fontBLogged_ = false;
  RenderResult out_;
  size_t logSuppressed_ = 0;
  bool droppedLogged_ = false;
  bool lastImageLine_ = false;
  int64_t lastImageWidth_ = 0;
  int lastImageHeight_ = 0;

  PrinterModes m_;
  std::vector<Item> line_;
  // The sum of the widths in line_; it must be reset whenever line_ is cleared, or wrapping goes
  // wrong.
  int64_t lineWidth_ = 0;
  int64_t y_ = 0;  // paper fed so far; may run past the limit, which only stops drawing
};

}  // namespace

// The data and notes are only borrowed for the length of the call. Null data render as an empty
// receipt, and the notes are still printed.
RenderResult RenderReceipt(const uint8_t* data, size_t size, const PrinterModes& start,
                           const std::vector<PaperNote>& notes) {
  return Renderer(data, size, start, notes).Run();
}

RenderResult RenderReceipt(const std::vector<uint8_t>& bytes, const PrinterModes& start,
                           const std::vector<PaperNote>& notes) {
  return RenderReceipt(bytes.data(), bytes.size(), start, notes);
}

}  // namespace sim
