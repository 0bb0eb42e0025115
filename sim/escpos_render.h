// The simulated receipt printer's paper: the ESC/POS bytes it received,
// rendered as the picture of a 58 mm roll, deterministically, with a record
// of what it placed (character cells, bit images, text lines) so a test can
// compare it with a committed paper by what matters (paper_compare.h).
//
// Paper and text
// - 384 dots across (58 mm at 203 dpi), 1 dot = 1 pixel, ink or blank.
// - Font A: 12 x 24 dot cells, 32 to a line, glyphs of DejaVu Sans Mono
//   (TARVIK_PRINTER_FONT) drawn by FreeType at 20 px, hinted and rendered
//   1-bit, baseline 19 dots below the top of the cell. GS ! magnifies the 12 x 24 cell dot by
//   dot, as a printer scales its ROM font; it does not redraw the glyph larger.
// - Bytes 0x20-0x7E are ASCII. Bytes 0x80-0xFF are read in the code page
//   ESC t selected, Windows-1252 (the host's ANSI code page) until then; a
//   byte the page leaves undefined, or a character the font lacks, prints as
//   a hollow box.
//
// Commands understood (anything else is "unknown", see below)
// - LF 0A     prints the line buffer and feeds the paper by the larger of the
//             line spacing and the height of what the line holds: 24 dots for
//             a bit-image band, 24 x height multiplier for text. An empty line
//             holds nothing and feeds the line spacing alone. So bands sent
//             under ESC 3 0 butt together with no gap and no overlap, and a
//             double-size line never runs into the next.
// - CR 0D     ignored, as a printer with automatic line feed off does.
// - ESC @     initialise: every mode back to PrinterModes{} (size 1x1, left
//             alignment, spacing 30, no emphasis or underline, Windows-1252).
//             A printer discards a half-built line here; so do we, and log it.
// - ESC 2     line spacing 30 dots (3.75 mm), the default.
// - ESC 3 n   line spacing n dots.
// - ESC a n   alignment of the line as printed, text and images alike:
//             n = 0/1/2 or '0'/'1'/'2' for left/centre/right. Centring rounds
//             to the left: an 8-dot image on 384 dots starts at dot 188.
// - GS ! n    character size: width (n >> 4 & 7) + 1, height (n & 7) + 1.
// - ESC * m nL nH d1..dk   bit image of n = nL + 256 nH columns, appended to
//             the line at its current position. m = 33: 24-dot double density,
//             3 bytes a column, top to bottom, MSB the top dot, 1 dot wide.
//             m = 32: the same, each column 2 dots wide. m = 0 / 1: 8-dot
//             single / double density, 1 byte a column, each bit 3 dots tall,
//             columns 2 / 1 dots wide. Every mode makes a 24-dot band.
//             Whatever passes the right edge of the paper is clipped and logged;
//             an image of no columns adds nothing to the line.
// - ESC i, ESC m   paper cut: the line buffer is printed first, then a dashed
//             line across the paper marks the cut (16 dots of paper).
// - GS V m / GS V m n   cut as ESC i: m 0/'0' full, 1/'1' partial; 65/66
//             feed n dots first. Another m is unknown and does not cut.
// - ESC d n   prints the line, feeds n x the line spacing (at least the line).
// - ESC J n   prints the line, feeds n dots (at least the line).
// - ESC E n   emphasis (bit 0): every dot struck again one dot to its right.
// - ESC - n   underline 0/1/2 dots ('0'-'2' too) under the whole cell, spaces
//             included, in the cell's last rows; not magnified by the size.
// - ESC ! n   bit 3 emphasis, bit 4 double height, bit 5 double width, bit 7
//             underline; bit 0 (font B) is logged and drawn in font A.
// - ESC t n   code page: 0 (437), 2 (850), 3 (860), 4 (863), 5 (865), 13
//             (857), 16 (1252), 17 (866), 18 (852), 19 (858), 45 (1250), 46
//             (1251), 47 (1253), 48 (1254), 51 (1257), 52 (1258); another n is
//             unknown and the page stays.
// - GS h n, GS w n, GS H n, GS f n   barcode height (dots, 1-255), bar
//             width (dots, 1-6), human-readable line (0 none, 1 above, 2
//             below, 3 both; '0'-'3' too), its font (drawn in font A).
// - GS k m d1..dk NUL (m 0-6) / GS k m n d1..dn (m 65-73)   a barcode: the
//             line in progress is printed first, then the bars at the line's
//             alignment, GS h dots high, with the readable line in 12 x 24
//             cells. Drawn: UPC-A (0, 65), EAN-13 (2, 67), EAN-8 (3, 68),
//             CODE128 (73; "{A" "{B" "{C" select code sets, "{{" is '{'),
//             from escpos_codes.h. Another symbology, data it cannot hold
//             or bars wider than the paper: logged, a crossed box instead.
// - GS ( k pL pH cn fn ...   with cn 49, the QR code: fn 65 model, 67 module
//             size (1-16 dots), 69 error correction (48-51), 80 store the
//             data, 81 print what is stored (drawn by libqrencode, at the
//             line's alignment, as GS k draws its bars), 82 size request
//             (logged). Another cn or fn is logged and its bytes skipped, as
//             the length says.
// - ESC p m t1 t2  drawer pulse: logged with its pin and times, nothing drawn.
// - DLE EOT n real-time status request, n = 1 to 4: logged, nothing drawn
//             (the printer answers it as the bytes arrive, see printer_sim.h);
//             another n is unknown.
//
// Line layout: characters gather in the line buffer until LF; a character
// that does not fit the rest of the line prints the line first (the wrap of a
// real printer) and starts the next one. Bit images do not wrap. Items of
// different heights on one line share its bottom edge. Data that ends with
// an unfinished line prints that line and logs it.
//
// Unknown input (an unknown ESC or GS command, a bad parameter, a control
// byte, a command cut short by the end of the data) is logged with its byte
// offset and drawn as a crossed box in a 12 x 24 cell at the current position
// of the line. Of an unknown command only the prefix and the command byte
// are consumed: its parameters, if it had any, print as text, as they would
// on a printer that does not know it.
//
// Safety: any byte sequence renders, with bounds checks on every read and
// write; the paper stops at kMaxPaperHeight dots (content below is dropped
// and logged once), the log at kMaxLogLines lines (the counts stay exact) and
// the text record at kMaxTextLines lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kPaperWidth = 384;
constexpr int kFontWidth = 12;
constexpr int kFontHeight = 24;
constexpr int kDefaultLineSpacing = 30;
constexpr int kCutHeight = 16;
// The largest bitmap job the library can send is 20,568 rows; this leaves room
// for the text of a long receipt as well.
constexpr int kMaxPaperHeight = 32768;
constexpr size_t kMaxLogLines = 1000;
// Text lines recorded; a paper of 32,768 dots holds at most 1,092 lines of 30 dots.
constexpr size_t kMaxTextLines = 4096;
// Grey border around the paper in the PNG, so its edges show.
constexpr int kPngMargin = 8;

// What a printer keeps between commands, and so between receipts.
struct PrinterModes {
  int widthMul = 1, heightMul = 1;  // GS ! / ESC !
  int align = 0;                    // 0 left, 1 centre, 2 right
  int lineSpacing = kDefaultLineSpacing;
  bool bold = false;  // ESC E / ESC ! bit 3
  int underline = 0;  // ESC - / ESC ! bit 7: 0 off, 1 or 2 dots thick
  int codePage = 16;  // ESC t n: 0 (437) or 16 (Windows-1252)
  int barcodeHeight = 162;  // GS h n, dots
  int barcodeModule = 3;    // GS w n, dots of the narrowest bar
  int hriPosition = 0;      // GS H n: 0 none, 1 above, 2 below, 3 both
  int qrModule = 3;         // GS ( k function 167, dots
  int qrLevel = 48;         // GS ( k function 169: 48-51, L M Q H
  // GS ( k function 180: the data the next QR print draws; a printer keeps
  // it across a cut, until ESC @.
  std::vector<uint8_t> qrData;
  bool operator==(const PrinterModes& o) const {
    return widthMul == o.widthMul && heightMul == o.heightMul && align == o.align &&
           lineSpacing == o.lineSpacing && bold == o.bold && underline == o.underline &&
           codePage == o.codePage && barcodeHeight == o.barcodeHeight &&
           barcodeModule == o.barcodeModule && hriPosition == o.hriPosition &&
           qrModule == o.qrModule && qrLevel == o.qrLevel && qrData == o.qrData;
  }
};

// One character cell as the renderer placed it on the paper.
struct PlacedGlyph {
  int x = 0, y = 0;           // top left of the (magnified) cell
  int width = 0, height = 0;  // of the cell, in dots
  uint8_t byte = 0;           // as received
  uint32_t codePoint = 0;     // what the byte means in the code page then selected; 0: undefined
  bool bold = false;
  int underline = 0;
};

// One bit image (or the part of it that fits) as placed on the paper.
struct PlacedImage {
  int x = 0, y = 0, width = 0, height = 0;
};

struct RenderResult {
  int width = kPaperWidth;
  int height = 0;               // paper fed, in dots (0 for no feed at all)
  std::vector<uint8_t> pixels;  // width x height, row by row; 1 = ink, 0 = blank
  // One line per notable event, "@<byte offset>: <what>", in input order.
  std::vector<std::string> log;
  int cuts = 0;
  int drawerPulses = 0;
  int unknown = 0;       // markers drawn
  bool clipped = false;  // something fell off the right edge or the bottom
  // The byte offset just past each cut command, in order.
  std::vector<size_t> cutEnds;
  // The lines printed, in UTF-8, trailing blanks dropped; a bit image on a
  // line shows as "[image W x H]" where it stands, a barcode as
  // "[EAN-13 4006381333931]", a QR code as "[QR 25 x 25 modules: data]".
  // An empty line fed is "".
  std::vector<std::string> text;
  // Every character cell and bit image drawn (on the paper; none past its end).
  std::vector<PlacedGlyph> glyphs;
  std::vector<PlacedImage> images;
  PrinterModes endModes;  // the modes after the last byte

  // False outside the paper.
  bool Ink(int x, int y) const {
    return x >= 0 && x < width && y >= 0 && y < height &&
           pixels[static_cast<size_t>(y) * width + x] != 0;
  }
};

// A line the simulator prints on the paper itself, not from the bytes (where
// bytes were lost, say): white on a black band, in the log and the text
// record as "[text]". It comes after the line in progress, before the first
// command that starts at or after `offset`; one past the end of the data
// comes last.
struct PaperNote {
  size_t offset = 0;
  std::string text;
};

// The paper that `size` bytes at `data` produce. Deterministic; data may be
// null when size is 0.
// `start` is what the printer was set to before the first byte (after a
// power-on: the defaults). `notes` in the order of their offsets.
RenderResult RenderReceipt(const uint8_t* data, size_t size, const PrinterModes& start = {},
                           const std::vector<PaperNote>& notes = {});
RenderResult RenderReceipt(const std::vector<uint8_t>& bytes, const PrinterModes& start = {},
                           const std::vector<PaperNote>& notes = {});

// 8-bit grey picture: 0 black, 255 white.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> gray;
};

// The paper with a grey border of `margin` pixels: ink 0, paper 255, border
// 200. At least one row of paper is shown, so the picture is never empty.
GrayImage PaperImage(const RenderResult& paper, int margin = kPngMargin);

// PNG (8-bit greyscale) of an image; empty on failure.
std::vector<uint8_t> EncodePng(const GrayImage& image);
// Writes PaperImage(paper) as a PNG file. False when the file cannot be written.
bool WritePng(const std::string& path, const RenderResult& paper);
// Reads any PNG file as 8-bit grey. False when it cannot be read or decoded.
bool ReadPng(const std::string& path, GrayImage* image);

}  // namespace sim
