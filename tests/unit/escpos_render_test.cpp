// The simulated printer's paper: what each command the library sends puts on
// it, what unknown or hostile input does, and two receipts compared with
// committed pictures and layouts (TARVIK_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <zbar.h>

#include "escpos_codepages.h"
#include "escpos_decode.h"
#include "escpos_font.h"
#include "escpos_render.h"
#include "paper_compare.h"
#include "printer/code_pages.h"

namespace {

using sim::kPaperWidth;
using sim::RenderResult;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string EscA(int n) { return Bytes({0x1B, 'a', n}); }
std::string Esc3(int n) { return Bytes({0x1B, '3', n}); }
const std::string kEsc2 = Bytes({0x1B, '2'});
const std::string kInit = Bytes({0x1B, '@'});
std::string Size(int n) { return Bytes({0x1D, '!', n}); }

// ESC * 33 of `columns` columns, 24 rows: dot(column, row) says which are ink.
std::string Band(int columns, const std::function<bool(int, int)>& dot) {
  std::string s = Bytes({0x1B, '*', 33, columns & 0xFF, columns >> 8});
  for (int c = 0; c < columns; ++c)
    for (int k = 0; k < 3; ++k) {
      int byte = 0;
      for (int j = 0; j < 8; ++j)
        if (dot(c, 8 * k + j)) byte |= 0x80 >> j;
      s += static_cast<char>(byte);
    }
  return s;
}

// From a buffer of exactly the input's size, so that ASan sees a read past its end.
RenderResult Render(const std::string& bytes) {
  return sim::RenderReceipt(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += line + "\n";
  return s;
}

bool Logged(const RenderResult& paper, const std::string& line) {
  return std::find(paper.log.begin(), paper.log.end(), line) != paper.log.end();
}

// Inclusive bounds of the ink in a rectangle of the paper; empty when none.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

Box InkBox(const RenderResult& p, int x0 = 0, int y0 = 0, int x1 = kPaperWidth, int y1 = INT_MAX) {
  Box b;
  y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (p.Ink(x, y)) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

int InkCount(const RenderResult& p) {
  return static_cast<int>(std::count(p.pixels.begin(), p.pixels.end(), 1));
}

// True when the 12 x 24 cell at (x, y) of `a` holds what the cell at (u, v) of `b` holds.
bool SameCell(const RenderResult& a, int x, int y, const RenderResult& b, int u, int v) {
  for (int dy = 0; dy < sim::kFontHeight; ++dy)
    for (int dx = 0; dx < sim::kFontWidth; ++dx)
      if (a.Ink(x + dx, y + dy) != b.Ink(u + dx, v + dy)) return false;
  return true;
}

// --- Text ---------------------------------------------------------------------

TEST(escposText, GlyphsSitOnOneBaselineInsideTheirCells) {
  const RenderResult paper = Render("Hxp\n");
  EXPECT_EQ(paper.height, sim::kDefaultLineSpacing);
  EXPECT_EQ(paper.log, std::vector<std::string>{}) << "the font did not load?";
  const Box h = InkBox(paper, 0, 0, 12), x = InkBox(paper, 12, 0, 24), p = InkBox(paper, 24, 0, 36);
  for (const Box& b : {h, x, p}) {
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.top, 0);
    EXPECT_LT(b.bottom, sim::kFontHeight);
  }
  // Baseline 19: capitals and x-height letters end on the row above it, descenders pass it.
  EXPECT_EQ(h.bottom, 18);
  EXPECT_EQ(x.bottom, 18);
  EXPECT_GT(p.bottom, 19);
  EXPECT_LT(h.top, x.top);
  EXPECT_TRUE(InkBox(paper, 36).empty());
}

TEST(escposText, WrapsAtTheLineWidth) {
  struct Case {
    int size;
    int chars;
    int lines;
    int lineHeight;
  } cases[] = {
      {0x00, 32, 1, 30}, {0x00, 33, 2, 30}, {0x00, 65, 3, 30},
      {0x11, 16, 1, 48}, {0x11, 17, 2, 48}, {0x10, 17, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "GS ! 0x" << std::hex << c.size << std::dec << ", " << c.chars << " chars");
    const RenderResult paper = Render(Size(c.size) + std::string(c.chars, 'H') + "\n");
    EXPECT_EQ(paper.height, c.lines * c.lineHeight);
    // The last line holds what is left over, from the left edge.
    const int width = 12 * ((c.size >> 4) + 1);
    const int left = c.chars - (c.lines - 1) * (kPaperWidth / width);
    const Box last = InkBox(paper, 0, (c.lines - 1) * c.lineHeight);
    EXPECT_LT(last.right, left * width);
    EXPECT_GE(last.right, (left - 1) * width);
    EXPECT_FALSE(paper.clipped);
  }
}

TEST(escposText, CharacterSizeMagnifiesTheCellDotByDot) {
  const RenderResult plain = Render("Hg\n");
  struct Case {
    int n;
    int w, h;
  } cases[] = {{0x00, 1, 1}, {0x01, 1, 2}, {0x10, 2, 1}, {0x11, 2, 2},
               {0x37, 4, 8}, {0x77, 8, 8}, {0x88, 1, 1}};  // bits 3 and 7 mean nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "GS ! 0x" << std::hex << c.n);
    const RenderResult big = Render(Size(c.n) + "Hg\n");
    EXPECT_EQ(big.height, std::max(sim::kDefaultLineSpacing, 24 * c.h));
    int wrong = 0;
    for (int y = 0; y < 24 * c.h; ++y)
      for (int x = 0; x < 24 * c.w; ++x)
        if (big.Ink(x, y) != plain.Ink(x / c.w, y / c.h)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(InkBox(big, 24 * c.w).empty());
  }
}

TEST(escposText, CarriageReturnChangesNothing) {
  EXPECT_EQ(Render("AB\r\nCD\r\n\r").pixels, Render("AB\nCD\n").pixels);
}

TEST(escposText, HighBytesAreTheWindowsCodePage) {
  // 0x81 and 0x8D are undefined there (a hollow box each); 0x80 is the euro sign.
  const RenderResult paper = Render(
      "\x81\x8D\x80\xE9"
      "e\n");
  EXPECT_TRUE(SameCell(paper, 0, 0, paper, 12, 0));
  EXPECT_FALSE(SameCell(paper, 0, 0, paper, 24, 0));
  EXPECT_FALSE(SameCell(paper, 36, 0, paper, 48, 0));
  EXPECT_FALSE(InkBox(paper, 24, 0, 36).empty());
  EXPECT_EQ(paper.unknown, 0);
}

// Emphasis, underline and ESC ! change how a cell is drawn, not where it goes.
TEST(escposText, EmphasisUnderlineAndPrintModes) {
  const RenderResult plain = Render("H H\n");
  struct Case {
    const char* name;
    std::string modes;
    bool bold;
    int underline;
    int size;  // magnification of the cell
  } cases[] = {
      {"ESC E 1", Bytes({0x1B, 'E', 1}), true, 0, 1},
      {"ESC ! 0x08", Bytes({0x1B, '!', 0x08}), true, 0, 1},
      {"ESC - 1", Bytes({0x1B, '-', 1}), false, 1, 1},
      {"ESC - '2'", Bytes({0x1B, '-', '2'}), false, 2, 1},
      {"ESC ! 0x80", Bytes({0x1B, '!', 0x80}), false, 1, 1},
      {"ESC ! 0x30", Bytes({0x1B, '!', 0x30}), false, 0, 2},
      {"ESC ! 0xB8 then ESC ! 0", Bytes({0x1B, '!', 0xB8, 0x1B, '!', 0}), false, 0, 1},
      {"ESC E 1, ESC - 1, ESC @", Bytes({0x1B, 'E', 1, 0x1B, '-', 1, 0x1B, '@'}), false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderResult paper = Render(c.modes + "H H\n");
    EXPECT_EQ(paper.unknown, 0) << Joined(paper.log);
    ASSERT_EQ(paper.glyphs.size(), 3u);
    EXPECT_EQ(paper.glyphs[0].bold, c.bold);
    EXPECT_EQ(paper.glyphs[0].underline, c.underline);
    EXPECT_EQ(paper.glyphs[2].x, 2 * 12 * c.size);
    EXPECT_EQ(paper.glyphs[2].height, 24 * c.size);
    const int cellHeight = 24 * c.size;
    int added = 0, lost = 0;
    for (int y = 0; y < cellHeight; ++y)
      for (int x = 0; x < 12 * c.size; ++x) {
        const bool was = plain.Ink(x / c.size, y / c.size);
        added += paper.Ink(x, y) && !was;
        lost += !paper.Ink(x, y) && was;
      }
    EXPECT_EQ(lost, 0) << "every dot of the plain glyph stays";
    EXPECT_EQ(added > 0, c.bold || c.underline > 0);
    // The underline: the cell's last rows, the whole cell wide, under the space too.
    for (int k = 0; k < 2; ++k) {
      const int row = cellHeight - 1 - k;
      const bool full = InkBox(paper, 12, row, 24, row + 1).left == 12 &&
                        InkBox(paper, 12, row, 24, row + 1).right == 23;
      EXPECT_EQ(full, k < c.underline) << "row " << row;
    }
  }
  // ESC ! sets the size the way GS ! does.
  EXPECT_EQ(Render(Bytes({0x1B, '!', 0x30}) + "Wg\n").pixels, Render(Size(0x11) + "Wg\n").pixels);
  EXPECT_EQ(Render(Bytes({0x1B, '!', 0x10}) + "Wg\n").pixels, Render(Size(0x01) + "Wg\n").pixels);
}

TEST(escposText, CodePagesDrawTheirOwnCharacters) {
  auto escT = [](int n) { return Bytes({0x1B, 't', n}); };
  struct Case {
    std::string bytes;
    std::string text;    // as recorded, UTF-8
    std::string sameAs;  // the same characters in Windows-1252
  } cases[] = {
      {"\xC9\x80\xE9", "\xC3\x89\xE2\x82\xAC\xC3\xA9", "\xC9\x80\xE9"},  // default: 1252
      {escT(0) + "\x9B\x82\xE1", "\xC2\xA2\xC3\xA9\xC3\x9F",
       "\xA2\xE9\xDF"},  // 437: cent, e acute, sharp s
      {escT(16) + "\xC9", "\xC3\x89", "\xC9"},
      {escT(0) + "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", ""},  // 437 box drawing
      {escT(19) + "\xD5", "\xE2\x82\xAC", "\x80"},                             // 858: the euro
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RenderResult paper = Render(c.bytes + "\n");
    EXPECT_EQ(paper.unknown, 0) << Joined(paper.log);
    ASSERT_EQ(paper.text.size(), 1u);
    EXPECT_EQ(paper.text[0], c.text);
    if (!c.sameAs.empty())
      EXPECT_EQ(paper.pixels, Render(c.sameAs + "\n").pixels);
    else
      EXPECT_GT(InkCount(paper), 3 * 12);  // drawn, not boxes or blanks
  }
  const RenderResult boxes = Render(escT(0) + "\xC9\xCD\n");
  for (const sim::PlacedGlyph& g : boxes.glyphs) EXPECT_NE(g.codePoint, 0u);
  EXPECT_FALSE(SameCell(boxes, 0, 0, Render("\x81\n"), 0, 0))
      << "box drawing is not the undefined box";

  // A page not there is marked, and the page in use stays.
  const RenderResult missing = Render(escT(0) + escT(99) + "\x9B\n");
  EXPECT_EQ(missing.unknown, 1);
  EXPECT_TRUE(Logged(missing, "@3: ESC t with code page 99 not available: the page stays 437"))
      << Joined(missing.log);
  EXPECT_EQ(missing.text.back(), "\xEF\xBF\xBD\xC2\xA2");
  EXPECT_EQ(missing.endModes.codePage, 0);
  EXPECT_EQ(Render(escT(0) + kInit + "A").endModes.codePage, 16)
      << "ESC @ goes back to the default";
}

// --- Layout: alignment, line spacing, initialisation ---------------------------

TEST(escposLayout, AlignmentPlacesTheLineAsPrinted) {
  const std::string black8 = Band(8, [](int, int) { return true; });
  struct Case {
    int n;
    int left;  // of an 8-dot image
  } cases[] = {{0, 0}, {'0', 0}, {1, 188}, {'1', 188}, {2, 376}, {'2', 376}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ESC a " << c.n);
    const RenderResult paper = Render(EscA(c.n) + black8 + "\n" + black8 + "\n");
    const Box first = InkBox(paper, 0, 0, kPaperWidth, 24), second = InkBox(paper, 0, 30);
    EXPECT_EQ(first.left, c.left);
    EXPECT_EQ(first.right, c.left + 7);
    EXPECT_EQ(second.left, c.left) << "the alignment lasts to the next line";
    EXPECT_EQ(paper.unknown, 0);
  }
  // Text is centred by its cells: four of them span dots 168 to 215.
  const RenderResult text = Render(EscA(1) + "HHHH\n");
  const RenderResult plain = Render("HHHH\n");
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(SameCell(text, 168 + 12 * i, 0, plain, 12 * i, 0)) << "cell " << i;
  EXPECT_TRUE(InkBox(text, 0, 0, 168).empty());
  EXPECT_TRUE(InkBox(text, 216).empty());
}

TEST(escposLayout, LineSpacingFeedsAtLeastTheLineHeight) {
  struct Case {
    const char* what;
    std::string bytes;
    int height;
  } cases[] = {
      {"default", "A\nB\n", 60},
      {"ESC 3 50", Esc3(50) + "A\nB\n", 100},
      {"ESC 3 10 under text", Esc3(10) + "A\nB\n", 48},
      {"ESC 2 after ESC 3 50", Esc3(50) + kEsc2 + "A\nB\n", 60},
      {"empty lines feed the spacing alone", Esc3(40) + "\n\n", 80},
      {"empty lines at ESC 3 0", Esc3(0) + "\n\n", 0},
      {"double height", Size(0x01) + "A\n", 48},
      {"mixed heights share the bottom", "A" + Size(0x02) + "B\n", 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c.bytes).height, c.height);
  }
  // Items of different heights on one line share its bottom edge.
  const RenderResult mixed = Render("H" + Size(0x02) + "H\n");
  EXPECT_TRUE(SameCell(mixed, 0, 48, Render("H\n"), 0, 0));
  EXPECT_TRUE(InkBox(mixed, 0, 0, 12, 48).empty());
}

TEST(escposLayout, InitialiseResetsSizeAlignmentAndSpacing) {
  const RenderResult reset = Render(Size(0x11) + EscA(2) + Esc3(60) + kInit + "AB\nCD\n");
  EXPECT_EQ(reset.pixels, Render("AB\nCD\n").pixels);
  EXPECT_EQ(reset.height, 60);
  // The text queue's large line: size, spaces, text, LF CR ESC @; the next line is plain again.
  const RenderResult plain = Render("AB\n");
  const RenderResult large = Render(Size(0x11) + "       AB" + "\n\r" + kInit + "AB\n");
  EXPECT_EQ(large.height, 48 + 30);
  EXPECT_EQ(InkBox(large, 0, 0, kPaperWidth, 48).left, 7 * 24 + 2 * InkBox(plain).left);
  EXPECT_TRUE(SameCell(large, 0, 48, plain, 0, 0));
  // A half-built line is discarded, as a printer does, and the log says so.
  const RenderResult dropped = Render("lost" + kInit + "kept\n");
  EXPECT_EQ(dropped.pixels, Render("kept\n").pixels);
  EXPECT_TRUE(Logged(dropped, "@4: ESC @ discarded an unprinted line of 4 items"))
      << Joined(dropped.log);
}

// --- Bit images ----------------------------------------------------------------

TEST(escposImage, EachDotLandsWhereItsColumnByteSays) {
  struct Case {
    int column, row;
  } cases[] = {{0, 0}, {0, 7}, {0, 8}, {0, 23}, {9, 8}, {5, 17}, {15, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " row " << c.row);
    const RenderResult paper =
        Render(Band(16, [&](int col, int row) { return col == c.column && row == c.row; }) + "\n");
    EXPECT_EQ(InkCount(paper), 1);
    EXPECT_TRUE(paper.Ink(c.column, c.row));
    EXPECT_EQ(paper.height, 30);
  }
}

TEST(escposImage, BandsUnderZeroSpacingButtTogether) {
  // The bitmap job's framing: full bands under ESC 3 0, a final band of 9 to
  // 16 rows without it.
  const auto black = [](int, int) { return true; };
  const auto tenRows = [](int, int row) { return row < 10; };
  const std::string band = EscA(0) + Esc3(0) + Band(8, black) + "\n" + kEsc2;
  const RenderResult paper = Render(band + band + EscA(0) + Band(8, tenRows) + "\n");
  EXPECT_EQ(paper.height, 24 + 24 + 30);
  EXPECT_EQ(InkCount(paper), 8 * 58);
  const Box ink = InkBox(paper);
  EXPECT_EQ(ink.top, 0);
  EXPECT_EQ(ink.bottom, 57);
  EXPECT_EQ(ink.right, 7);
  for (int y = 0; y < 58; ++y) EXPECT_TRUE(paper.Ink(0, y) && paper.Ink(7, y)) << "row " << y;
}

TEST(escposImage, OtherDensitiesScaleTheirDots) {
  struct Case {
    int mode;
    std::string data;  // one column
    Box ink;
  } cases[] = {
      {33, Bytes({0x80, 0, 0}), {0, 0, 0, 0}},
      {32, Bytes({0x80, 0, 0}), {0, 0, 1, 0}},  // double width
      {32, Bytes({0, 0, 0x01}), {0, 23, 1, 23}},
      {0, Bytes({0x80}), {0, 0, 1, 2}},  // 8-dot: 3 rows a bit, 2 dots wide
      {1, Bytes({0x01}), {0, 21, 0, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ESC * " << c.mode);
    const RenderResult paper = Render(Bytes({0x1B, '*', c.mode, 1, 0}) + c.data + "\n");
    const Box b = InkBox(paper);
    EXPECT_EQ(b.left, c.ink.left);
    EXPECT_EQ(b.top, c.ink.top);
    EXPECT_EQ(b.right, c.ink.right);
    EXPECT_EQ(b.bottom, c.ink.bottom);
    EXPECT_EQ(paper.unknown, 0);
  }
}

TEST(escposImage, WhatPassesTheRightEdgeIsClipped) {
  const auto black = [](int, int) { return true; };
  const RenderResult paper = Render(Band(400, black) + Band(8, black) + "\n");
  EXPECT_TRUE(paper.clipped);
  EXPECT_EQ(InkCount(paper), kPaperWidth * 24);
  EXPECT_TRUE(Logged(paper, "@0: ESC * image of 400 dots passes the right edge: clipped"))
      << Joined(paper.log);
  // Text after an image goes on the same line and wraps as usual.
  const RenderResult mixed = Render(Band(380, black) + "H\n");
  EXPECT_EQ(mixed.height, 60);
  EXPECT_FALSE(InkBox(mixed, 0, 30, 12).empty());
}

// --- Cut and drawer ------------------------------------------------------------

TEST(escposCut, BothCutsPrintThePendingLineThenADashedLine) {
  for (int command : {'i', 'm'}) {
    SCOPED_TRACE(static_cast<char>(command));
    const RenderResult paper = Render("AB" + Bytes({0x1B, command}));
    EXPECT_EQ(paper.cuts, 1);
    EXPECT_EQ(paper.height, 30 + sim::kCutHeight);
    EXPECT_FALSE(InkBox(paper, 0, 0, 24, 24).empty());
    EXPECT_TRUE(Logged(paper, std::string("@2: paper cut ESC ") + static_cast<char>(command)))
        << Joined(paper.log);
    // Dashes across the whole width, inside the cut's own strip.
    const Box cut = InkBox(paper, 0, 30);
    EXPECT_EQ(cut.left, 0);
    EXPECT_GE(cut.right, kPaperWidth - 12);
    EXPECT_GT(cut.top, 30);
    EXPECT_LT(cut.bottom, 30 + sim::kCutHeight);
    int gaps = 0;
    for (int x = 1; x < kPaperWidth; ++x)
      if (!paper.Ink(x, cut.top) && paper.Ink(x - 1, cut.top)) ++gaps;
    EXPECT_GE(gaps, 20);
  }
}

TEST(escposDrawer, PulseIsLoggedWithItsPinAndTimesAndNotDrawn) {
  struct Case {
    int m;
    const char* pin;
  } cases[] = {{0x30, "0x30 '0' (pin 2)"},
               {0x00, "0x00 (pin 2)"},
               {0x31, "0x31 '1' (pin 5)"},
               {0x07, "0x07 (invalid pin)"}};
  for (const Case& c : cases) {
    const RenderResult paper = Render(Bytes({0x1B, 'p', c.m, 0x8F, 0x9F}));
    EXPECT_EQ(paper.drawerPulses, 1);
    EXPECT_EQ(paper.height, 0);
    EXPECT_EQ(paper.log, std::vector<std::string>{std::string("@0: drawer pulse ESC p m=") + c.pin +
                                                  " t1=143 (286 ms on) t2=159 (318 ms off)"});
  }
}

// A status request is answered by the printer, not printed: it neither
// breaks the line nor leaves a marker; one with another n is unknown.
TEST(escposStatus, RequestsAreLoggedNotDrawn) {
  const RenderResult asked =
      Render("A" + Bytes({0x10, 0x04, 0x01}) + "B" + Bytes({0x10, 0x04, 0x04}) + "\n");
  EXPECT_EQ(asked.unknown, 0);
  EXPECT_EQ(asked.text, std::vector<std::string>{"AB"});
  EXPECT_EQ(asked.log, (std::vector<std::string>{"@1: status request DLE EOT 1",
                                                 "@5: status request DLE EOT 4"}));

  const struct {
    std::string bytes;
    std::string log;
  } odd[] = {
      {Bytes({0x10, 0x04, 0x07}), "@0: DLE EOT with unknown status 0x07"},
      {Bytes({0x10, 0x04}), "@0: DLE EOT cut short by the end of the data (2 of 3 bytes)"},
      {Bytes({0x10, 'A'}), "@0: control byte 0x10"},
  };
  for (const auto& c : odd) {
    SCOPED_TRACE(c.log);
    const RenderResult paper = Render(c.bytes);
    EXPECT_GE(paper.unknown, 1);
    EXPECT_TRUE(Logged(paper, c.log)) << Joined(paper.log);
  }
}

// What the simulator prints itself (bytes lost, say): a black band of its
// own after the line in progress, in the text and the log, and the modes
// and lines around it as they were.
TEST(escposNote, ANoteIsABandOfItsOwnBetweenLines) {
  const std::string bytes = Size(0x11) + "ab" + "cd\n";
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  const RenderResult paper = sim::RenderReceipt(
      data, {}, {{5, "lost: 5 bytes, paper out"}, {data.size(), "lost: 1 bytes, cover open"}});
  EXPECT_EQ(paper.text, (std::vector<std::string>{"ab", "[lost: 5 bytes, paper out]", "cd",
                                                  "[lost: 1 bytes, cover open]"}));
  EXPECT_TRUE(Logged(paper, "@5: lost: 5 bytes, paper out"));
  ASSERT_EQ(paper.glyphs.size(), 4u);
  EXPECT_EQ(paper.glyphs[1].y, 0);
  EXPECT_EQ(paper.glyphs[2].y, 48 + 30) << "after the band and its feed";
  EXPECT_EQ(paper.glyphs[2].height, 48) << "the size carries on past the note";
  EXPECT_TRUE(paper.Ink(0, 48) && paper.Ink(383, 71)) << "the band is black across";
  EXPECT_FALSE(paper.Ink(0, 47) || paper.Ink(0, 72));
  const Box letters = InkBox(paper, 12, 48, 372, 72);
  int blank = 0;
  for (int y = 48; y < 72; ++y)
    for (int x = 12; x < 24; ++x) blank += !paper.Ink(x, y);
  EXPECT_GT(blank, 10) << "its first letter is cut out of the band";
  EXPECT_FALSE(letters.empty());
  EXPECT_EQ(paper.height, 48 + 30 + 48 + 30);
}

TEST(escposCut, GsVCutsAndFeedsAndEscDFeedsLines) {
  struct Case {
    std::string bytes;
    int height;
    int cuts;
    const char* logged;
  } cases[] = {
      {"A" + Bytes({0x1D, 'V', 0}), 30 + 16, 1, "@1: paper cut GS V (full)"},
      {"A" + Bytes({0x1D, 'V', '1'}), 30 + 16, 1, "@1: paper cut GS V (partial)"},
      {"A" + Bytes({0x1D, 'V', 65, 40}), 30 + 40 + 16, 1, "@1: paper cut GS V (feed, full)"},
      {"A" + Bytes({0x1D, 'V', 66, 0}), 30 + 16, 1, "@1: paper cut GS V (feed, partial)"},
      {"A" + Bytes({0x1D, 'V', 7}) + "\n", 30, 0, "@1: GS V with invalid mode 0x07: no cut"},
      {"A" + Bytes({0x1B, 'd', 3}), 90, 0, nullptr},
      {"A" + Bytes({0x1B, 'd', 0}), 24, 0, nullptr},  // prints; never less than the line's height
      {Bytes({0x1B, 'd', 2}), 60, 0, nullptr},        // empty: feeds alone
      {"A" + Bytes({0x1B, 'J', 50}), 50, 0, nullptr},
      {Size(0x11) + "A" + Bytes({0x1B, 'J', 1}), 48, 0, nullptr},
  };
  for (const Case& c : cases) {
    const RenderResult paper = Render(c.bytes);
    SCOPED_TRACE(Joined(paper.log));
    EXPECT_EQ(paper.height, c.height);
    EXPECT_EQ(paper.cuts, c.cuts);
    EXPECT_EQ(paper.cutEnds.size(), static_cast<size_t>(c.cuts));
    if (c.cuts) EXPECT_EQ(paper.cutEnds[0], c.bytes.size());
    if (c.logged) EXPECT_TRUE(Logged(paper, c.logged));
    EXPECT_EQ(InkBox(paper, 0, 0, 24).empty(), c.bytes.find('A') == std::string::npos)
        << "the text printed";
  }
}

// Rendering a roll in pieces, each from the modes the one before left, gives
// the roll's own paper: what the printer simulator does at each cut.
TEST(escposCut, ReceiptsCutFromARollCarryTheModesOn) {
  const std::string first = kInit + Bytes({0x1B, 't', 0, 0x1B, 'E', 1, 0x1B, 'a', 1}) + Size(0x11) +
                            "\x9B"
                            "1\n" +
                            Bytes({0x1D, 'V', 0});
  const std::string second =
      "\x9B"
      "2\n" +
      Bytes({0x1B, 'm'});
  const RenderResult roll = Render(first + second);
  const RenderResult a = Render(first);
  const RenderResult b =
      sim::RenderReceipt(std::vector<uint8_t>(second.begin(), second.end()), a.endModes);
  ASSERT_EQ(roll.height, a.height + b.height);
  std::vector<uint8_t> joined = a.pixels;
  joined.insert(joined.end(), b.pixels.begin(), b.pixels.end());
  EXPECT_EQ(roll.pixels, joined);
  EXPECT_EQ(b.text, std::vector<std::string>({"\xC2\xA2"
                                              "2"}));
  EXPECT_TRUE(b.glyphs.at(0).bold);
  EXPECT_EQ(b.glyphs.at(0).x, (kPaperWidth - 48) / 2);
  EXPECT_EQ(roll.cutEnds, (std::vector<size_t>{first.size(), first.size() + second.size()}));
}

// --- Unknown input ---------------------------------------------------------------

TEST(escposUnknown, LoggedWithItsOffsetAndDrawnAsAMarkerInLine) {
  const RenderResult marker = Render("\x07\n");
  ASSERT_EQ(marker.unknown, 1);
  ASSERT_FALSE(InkBox(marker, 0, 0, 12).empty());
  const RenderResult plain = Render("ABCD\n");
  struct Case {
    std::string bytes;
    std::string logged;
    bool carriesOn;  // the text after it prints
  } cases[] = {
      {"AB" + Bytes({0x1B, 'Z'}) + "CD\n", "@2: unknown command ESC 0x5A 'Z'", true},
      // Of an unknown command only its first two bytes go: its parameters print.
      {"AB" + Bytes({0x1D, 'Q', 'C'}) + "D\n", "@2: unknown command GS 0x51 'Q'", true},
      {"AB" + Bytes({0x07}) + "CD\n", "@2: control byte 0x07", true},
      {"AB" + Bytes({0x00}) + "CD\n", "@2: control byte 0x00", true},
      {"AB" + EscA(5) + "CD\n", "@2: ESC a with invalid alignment 0x05: ignored", true},
      {"AB" + Bytes({0x1B, '*', 7, 1, 0}) + "CD\n",
       "@2: ESC * with unknown mode 7: its data print as text", true},
      {"AB" + Bytes({0x1B}), "@2: ESC cut short by the end of the data (1 of 2 bytes)", false},
      {"AB" + Bytes({0x1B, '3'}), "@2: ESC 3 cut short by the end of the data (2 of 3 bytes)",
       false},
      {"AB" + Bytes({0x1B, 'a'}), "@2: ESC a cut short by the end of the data (2 of 3 bytes)",
       false},
      {"AB" + Bytes({0x1B, 'p', 0, 1}), "@2: ESC p cut short by the end of the data (4 of 5 bytes)",
       false},
      {"AB" + Bytes({0x1D, '!'}), "@2: GS ! cut short by the end of the data (2 of 3 bytes)",
       false},
      {"AB" + Bytes({0x1B, '*', 33, 1}),
       "@2: ESC * cut short by the end of the data (4 of 5 bytes)", false},
  };
  for (const Case& c : cases) {
    const RenderResult paper = Render(c.bytes);
    SCOPED_TRACE(c.logged + "\n" + Joined(paper.log));
    EXPECT_EQ(paper.unknown, 1);
    EXPECT_TRUE(Logged(paper, c.logged));
    EXPECT_TRUE(SameCell(paper, 0, 0, plain, 0, 0) && SameCell(paper, 12, 0, plain, 12, 0));
    EXPECT_TRUE(SameCell(paper, 24, 0, marker, 0, 0)) << "no marker after AB";
    if (c.carriesOn)
      EXPECT_TRUE(SameCell(paper, 36, 0, plain, 24, 0)) << "C does not follow the marker";
  }
}

TEST(escposUnknown, AnImageCutShortShowsWhereItStops) {
  // Header of 5 columns, data for 2 whole ones: those print, then the marker.
  const std::string bytes = Bytes({0x1B, '*', 33, 5, 0}) + std::string(7, '\xFF');
  const RenderResult cut = Render(bytes);
  EXPECT_EQ(cut.unknown, 1);
  EXPECT_TRUE(Logged(cut, "@0: ESC * 33 cut short by the end of the data: 2 of 5 columns"))
      << Joined(cut.log);
  EXPECT_EQ(InkBox(cut, 0, 0, 2).bottom, 23);
  EXPECT_TRUE(SameCell(cut, 2, 0, Render("\x07"), 0, 0));
}

// --- Hostile input -----------------------------------------------------------------

std::string SmallReceipt();

TEST(escposHostile, EveryPrefixOfAReceiptRenders) {
  const std::string whole = SmallReceipt();
  for (size_t n = 0; n <= whole.size(); ++n) {
    const RenderResult paper = Render(whole.substr(0, n));
    ASSERT_EQ(paper.pixels.size(), static_cast<size_t>(paper.height) * kPaperWidth) << n;
    ASSERT_LE(paper.unknown, 1) << "a prefix of " << n << " bytes";
    ASSERT_LE(paper.cuts, 1);
  }
}

TEST(escposHostile, HugeImageHeadersReadOnlyWhatIsThere) {
  for (const std::string& bytes :
       {Bytes({0x1B, '*', 33, 0xFF, 0xFF}),
        Bytes({0x1B, '*', 33, 0xFF, 0xFF}) + std::string(100, '\xAA'),
        Bytes({0x1B, '*', 0, 0xFF, 0xFF}) + std::string(5000, '\xFF') + "\n"}) {
    const RenderResult paper = Render(bytes);
    EXPECT_EQ(paper.unknown, 1);
    EXPECT_LE(paper.height, 60);
  }
}

TEST(escposHostile, EndlessTextStopsAtThePaperLimitAndSaysSo) {
  std::string line(31, 'W');
  line += '\n';
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes += line + std::string(40, 'M');  // and some wrapping
  const RenderResult paper = Render(bytes);
  EXPECT_EQ(paper.height, sim::kMaxPaperHeight);
  EXPECT_TRUE(paper.clipped);
  const long limits = std::count_if(paper.log.begin(), paper.log.end(), [](const std::string& l) {
    return l.find("limit") != std::string::npos;
  });
  EXPECT_EQ(limits, 1) << Joined(paper.log);
  EXPECT_FALSE(InkBox(paper, 0, sim::kMaxPaperHeight - 60).empty())
      << "drawn to the end of the paper";
}

TEST(escposHostile, AFloodOfUnknownBytesKeepsTheLogBoundedAndTheCountExact) {
  const RenderResult paper = Render(std::string(20000, '\x07'));
  EXPECT_EQ(paper.unknown, 20000);
  ASSERT_EQ(paper.log.size(), sim::kMaxLogLines + 1);
  // One more than the markers: the unfinished last line.
  EXPECT_EQ(paper.log.back(),
            "... " + std::to_string(20000 - sim::kMaxLogLines + 1) + " further events not logged");
}

TEST(escposHostile, RandomCommandSoupRenders) {
  // Bytes drawn mostly from the command alphabet, so that commands with odd
  // parameters and unfinished ones meet often. ASan and UBSan do the checking.
  const uint8_t alphabet[] = {0x1B, 0x1D, '*',  '!',  'a', '3',  '2', '@', 'p', 'i',
                              'm',  'E',  '-',  't',  'd', 'J',  'V', 65,  33,  32,
                              0,    1,    0xFF, '\n', 'A', 0x9B, 16,  19};
  uint32_t state = 12345;
  for (int round = 0; round < 8; ++round) {
    std::string bytes;
    for (int i = 0; i < 32768; ++i) {
      state = state * 1664525u + 1013904223u;
      const uint8_t r = static_cast<uint8_t>(state >> 24);
      bytes += static_cast<char>(r < 160 ? alphabet[r % sizeof alphabet] : r);
    }
    const RenderResult paper = Render(bytes);
    ASSERT_EQ(paper.pixels.size(), static_cast<size_t>(paper.height) * kPaperWidth);
    ASSERT_LE(paper.height, sim::kMaxPaperHeight);
    ASSERT_LE(paper.log.size(), sim::kMaxLogLines + 1);
  }
  EXPECT_EQ(sim::RenderReceipt(nullptr, 0).height, 0);
}

// --- Whole receipts against committed pictures ------------------------------------

// What the library sends for a short sale: text lines and large lines as the
// text queue frames them, a centred line, a logo as the bitmap job frames it
// (two full bands and a final one of 6 rows, centred), the cut and the drawer
// pulse. The logo comes last because the job leaves its alignment set.
std::string SmallReceipt() {
  auto logo = [](int x, int y) {
    const int dx = x - 40, dy = y - 27;
    const int r2 = dx * dx + dy * dy;
    return (r2 >= 22 * 22 && r2 <= 26 * 26) || (std::abs(dx) + std::abs(dy) <= 12) || y == 0 ||
           y == 53;
  };
  std::string s;
  s += Size(0x11) + "   " + "FRESH FOOD" + "\n\r" + kInit;
  s += "Apples, loose\n  1.250 kg x 2.40/kg        3.00\n";
  s += "Rye bread                   1.85\n";
  s += "--------------------------------\n";
  s += Size(0x11) + "  " + "TOTAL   4.85" + "\n\r" + kInit;
  s += "A line long enough to wrap at the paper's edge.\n";
  s += EscA(1) + "Thank you!\n" + EscA(0);
  for (int band = 0; band * 24 < 54; ++band) {
    s += EscA('1') + Esc3(0);
    s += Band(80, [&](int x, int row) { return band * 24 + row < 54 && logo(x, band * 24 + row); });
    s += "\n" + kEsc2;
  }
  s += Bytes({0x1B, 'm'}) + Bytes({0x1B, 'p', '0', 0x8F, 0x9F});
  return s;
}

// Every byte value the font draws, at three sizes.
std::string CharacterSheet() {
  std::string s;
  for (int row = 0x20; row < 0x100; row += 32) {
    std::string line;
    for (int c = row; c < row + 32; ++c)
      if (c != 0x7F) line += static_cast<char>(c);
    s += line + "\n";
  }
  s += Size(0x11) + "Size 2x2 Wg@\n" + Size(0x01) + "Tall 1x2 Wg@\n" + Size(0x22) + "3x3 Rg\n" +
       kInit;
  return s;
}

std::filesystem::path BuildFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The goldens are compared by what matters (sim/paper_compare.h): the
// layout exactly, the dots outside character cells exactly, the glyphs
// within a tolerance, so that a new FreeType or font build does not fail them.
void ExpectMatchesGolden(const std::string& name, const RenderResult& paper) {
  const std::string golden = std::string(TARVIK_SOURCE_DIR) + "/tests/unit/golden/" + name;
  if (std::getenv("TARVIK_UPDATE_GOLDEN")) {
    ASSERT_TRUE(sim::WriteGolden(paper, golden)) << "cannot write " << golden;
    GTEST_SKIP() << "wrote " << golden << ".png and .layout.txt";
  }
  const sim::PaperComparison compared = sim::CompareWithGolden(paper, golden);
  if (!compared.same) {
    const std::string where = (BuildFolder() / (name + ".actual.png")).string();
    const bool written = sim::WritePng(where, paper);
    ADD_FAILURE() << name << " differs from " << golden << ".png:\n"
                  << compared.report << "this run's picture "
                  << (written ? "is at " + where : "could not be written to " + where)
                  << " (TARVIK_UPDATE_GOLDEN=1 makes it the new golden)";
  }
}

// The comparison lets a glyph's stroke move and catches what a fault does.
TEST(escposGolden, ComparisonToleratesFontDriftAndCatchesFaults) {
  const std::string bytes = "Ab" + Bytes({0x1B, 'E', 1}) + "c" +
                            Band(16, [](int c, int r) { return (c + r) % 3 == 0; }) + "\n" +
                            Bytes({0x1B, 'm'});
  const RenderResult golden = Render(bytes);
  const std::string layout = sim::DescribeLayout(golden);
  ASSERT_EQ(golden.glyphs.size(), 3u);
  ASSERT_EQ(golden.images.size(), 1u);
  const sim::PlacedImage image = golden.images[0];
  auto flip = [](RenderResult& p, int x, int y) {
    p.pixels[static_cast<size_t>(y) * p.width + x] ^= 1;
  };
  struct Case {
    const char* name;
    std::function<void(RenderResult&)> change;
    bool same;
  } cases[] = {
      {"unchanged", [](RenderResult&) {}, true},
      {"the 'A' one dot to the right",
       [](RenderResult& p) {
         for (int y = 0; y < 24; ++y)
           for (int x = 11; x > 0; --x)
             p.pixels[static_cast<size_t>(y) * p.width + x] =
                 p.pixels[static_cast<size_t>(y) * p.width + x - 1];
         for (int y = 0; y < 24; ++y) p.pixels[static_cast<size_t>(y) * p.width] = 0;
       },
       true},
      {"two dots of the 'b' more",
       [&](RenderResult& p) {
         flip(p, 13, 1);
         flip(p, 14, 1);
       },
       true},
      {"the 'b' blank",
       [](RenderResult& p) {
         for (int y = 0; y < 24; ++y)
           for (int x = 12; x < 24; ++x) p.pixels[static_cast<size_t>(y) * p.width + x] = 0;
       },
       false},
      {"a 'V' drawn where the 'A' is",
       [](RenderResult& p) {
         const RenderResult v = Render("V\n");
         for (int y = 0; y < 24; ++y)
           for (int x = 0; x < 12; ++x)
             p.pixels[static_cast<size_t>(y) * p.width + x] = v.Ink(x, y);
       },
       false},
      {"one dot of the bit image", [&](RenderResult& p) { flip(p, image.x + 3, image.y + 5); },
       false},
      {"one dot of the cut mark", [&](RenderResult& p) { flip(p, 0, p.height - 9); }, false},
      {"the 'c' not bold", [](RenderResult& p) { p.glyphs[2].bold = false; }, false},
      {"a character more", [](RenderResult& p) { p.glyphs.push_back(p.glyphs[0]); }, false},
      {"a row less",
       [](RenderResult& p) {
         --p.height;
         p.pixels.resize(p.pixels.size() - p.width);
       },
       false},
  };
  for (const Case& c : cases) {
    RenderResult changed = golden;
    c.change(changed);
    // The golden is what the changed paper's picture and the golden's layout say, compared with the
    // real paper.
    const sim::PaperComparison compared =
        sim::ComparePaper(golden, sim::PaperImage(changed), sim::DescribeLayout(changed));
    EXPECT_EQ(compared.same, c.same) << c.name << ": " << compared.report;
  }
  EXPECT_TRUE(sim::ComparePaper(golden, sim::PaperImage(golden), layout).same);
}

TEST(escposGolden, SmallReceipt) {
  const RenderResult paper = Render(SmallReceipt());
  EXPECT_EQ(paper.cuts, 1);
  EXPECT_EQ(paper.drawerPulses, 1);
  EXPECT_EQ(paper.unknown, 0);
  EXPECT_FALSE(paper.clipped);
  // The logo is 80 dots wide, centred: dots 152 to 231, on the 54 rows above the cut.
  const int top = paper.height - sim::kCutHeight - 54;
  const Box logo = InkBox(paper, 0, top, kPaperWidth, top + 54);
  EXPECT_EQ(logo.left, 152);
  EXPECT_EQ(logo.right, 231);
  ExpectMatchesGolden("receipt", paper);
}

TEST(escposGolden, CharacterSheet) {
  const RenderResult paper = Render(CharacterSheet());
  EXPECT_EQ(paper.unknown, 0);
  ExpectMatchesGolden("charset", paper);
}


// --- The library's tables as the printer draws them --------------------------------

// Every table SetPrinterCodePage offers is one the printer knows by the same
// ESC t n, with the same characters (the library's from Python's codecs, the
// printer's from glibc's iconv), and the font draws each of them.
TEST(escposCodeTables, EveryOfferedTableIsDrawnWithTheLibrarysCharacters) {
  sim::escpos::Font& font = sim::escpos::SharedFont();
  ASSERT_TRUE(font.ok());
  const sim::escpos::Cell undefined = font.Glyph(0);
  for (size_t t = 0; t < printer_text::kCodePageTableCount; ++t) {
    const printer_text::CodePageTable& table = printer_text::kCodePageTables[t];
    SCOPED_TRACE(table.codePage);
    const sim::escpos::CodePageName* page = sim::escpos::FindCodePage(table.escPosTable);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(page->label), std::to_string(table.codePage));
    const sim::escpos::HighHalf& high = sim::escpos::HighHalfOf(table.escPosTable);
    for (int i = 0; i < 128; ++i) {
      EXPECT_EQ(high[i], table.high[i]) << "byte 0x" << std::hex << 0x80 + i;
      if (table.high[i] != 0 && table.high[i] != 0xA0 && table.high[i] != 0xAD)
        EXPECT_NE(font.Glyph(table.high[i]), undefined)
            << "no glyph for U+" << std::hex << table.high[i];
    }
  }
}

// A line of each table's letters: the first 28 of its high half that are
// letters (Latin, Greek, Cyrillic), after ESC t n.
std::string CodeTableSheet() {
  std::string out;
  for (size_t t = 0; t < printer_text::kCodePageTableCount; ++t) {
    const printer_text::CodePageTable& table = printer_text::kCodePageTables[t];
    out += Bytes({0x1B, 't', table.escPosTable});
    std::string label = std::to_string(table.codePage);
    out += label + std::string(5 - label.size(), ' ');
    int letters = 0;
    for (int i = 0; i < 128 && letters < 27; ++i) {
      const uint32_t cp = table.high[i];
      const bool letter = (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7) ||
                          (cp >= 0x386 && cp <= 0x3CE) || (cp >= 0x400 && cp <= 0x45F);
      if (!letter) continue;
      out += static_cast<char>(0x80 + i);
      ++letters;
    }
    out += "\n";
  }
  return out;
}

TEST(escposGolden, CodeTables) {
  const RenderResult paper = Render(CodeTableSheet());
  EXPECT_EQ(paper.unknown, 0) << Joined(paper.log);
  ASSERT_EQ(paper.text.size(), printer_text::kCodePageTableCount);
  EXPECT_EQ(paper.text[8].substr(0, 5 + 6), "866  \xD0\x90\xD0\x91\xD0\x92");  // АБВ
  ExpectMatchesGolden("code_tables", paper);
}

// --- Codes, read back by a real decoder --------------------------------------------

// Every code zbar finds on the paper, as "TYPE:data", in its order.
std::vector<std::string> Scan(const RenderResult& paper) {
  const sim::GrayImage picture = sim::PaperImage(paper);
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as stored: zbar would otherwise guess a text encoding.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::Image image(static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
                    "Y800", picture.gray.data(), picture.gray.size());
  scanner.scan(image);
  std::vector<std::string> found;
  for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
    found.push_back(symbol->get_type_name() + ":" + symbol->get_data());
  image.set_data(nullptr, 0);
  return found;
}

std::string BarcodeBytes(int m, const std::string& data, int height = 60, int width = 2) {
  return EscA(1) + Bytes({0x1D, 'h', height, 0x1D, 'w', width, 0x1D, 'H', 2, 0x1D, 'k', m,
                          static_cast<int>(data.size())}) +
         data;
}

TEST(escposCodes, BarcodesScanAsTheirDataWithTheReadableLineBelow) {
  std::string printable;
  for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);
  const struct {
    int m;
    std::string data;
    std::string scanned;
  } cases[] = {
      {67, "400638133393", "EAN-13:4006381333931"},
      {67, "4006381333931", "EAN-13:4006381333931"},
      {68, "9638507", "EAN-8:96385074"},
      {65, "03600029145", "UPC-A:036000291452"},
      {2, std::string("200123451624") + '\0', "EAN-13:2001234516242"},  // function A
      {73, "{B" + printable.substr(0, 12), "CODE-128:" + printable.substr(0, 12)},
      {73, "{B" + printable.substr(12, 12), "CODE-128:" + printable.substr(12, 12)},
      {73, "{B" + printable.substr(24, 12), "CODE-128:" + printable.substr(24, 12)},
      {73, "{B" + printable.substr(36, 12), "CODE-128:" + printable.substr(36, 12)},
      {73, "{B" + printable.substr(48, 12), "CODE-128:" + printable.substr(48, 12)},
      {73, "{B" + printable.substr(60, 12), "CODE-128:" + printable.substr(60, 12)},
      {73, "{Bz{{|}~x", "CODE-128:z{|}~x"},
      {73, "{C" + Bytes({12, 34, 56, 78, 90, 0, 99}), "CODE-128:12345678900099"},
      {73, "{BNo{C" + Bytes({42, 7}), "CODE-128:No4207"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scanned);
    const std::string bytes =
        c.m < 65 ? EscA(1) + Bytes({0x1D, 'h', 60, 0x1D, 'w', 2, 0x1D, 'H', 2, 0x1D, 'k', c.m}) + c.data
                 : BarcodeBytes(c.m, c.data);
    const RenderResult paper = Render(bytes);
    EXPECT_EQ(paper.unknown, 0) << Joined(paper.log);
    EXPECT_EQ(Scan(paper), std::vector<std::string>{c.scanned});
    ASSERT_EQ(paper.text.size(), 1u);
    // The readable line is drawn in character cells below the bars.
    std::string readable;
    for (const sim::PlacedGlyph& g : paper.glyphs) {
      EXPECT_EQ(g.y, 60);
      readable += static_cast<char>(g.byte);
    }
    EXPECT_EQ(readable, c.scanned.substr(c.scanned.find(':') + 1));
    EXPECT_EQ(paper.height, 60 + 24);
  }
}

TEST(escposCodes, BarcodesThePrinterWouldNotPrintAreMarked) {
  for (const std::string& bytes : {BarcodeBytes(67, "4006381333932"),  // wrong check digit
                                   BarcodeBytes(67, "40063813339a"), BarcodeBytes(73, "AB"),
                                   BarcodeBytes(73, "{B" + std::string(30, 'W'), 60, 2),  // too wide
                                   BarcodeBytes(69, "CODE39")}) {
    const RenderResult paper = Render(bytes);
    EXPECT_EQ(paper.unknown, 1) << Joined(paper.log);
    EXPECT_TRUE(Scan(paper).empty());
  }
}

std::string QrBytes(const std::string& data, int module, int align = 1) {
  const int stored = static_cast<int>(data.size()) + 3;
  return EscA(align) + Bytes({0x1D, '(', 'k', 4, 0, 49, 65, 50, 0}) +
         Bytes({0x1D, '(', 'k', 3, 0, 49, 67, module}) + Bytes({0x1D, '(', 'k', 3, 0, 49, 69, 49}) +
         Bytes({0x1D, '(', 'k', stored & 0xFF, stored >> 8, 49, 80, 48}) + data +
         Bytes({0x1D, '(', 'k', 3, 0, 49, 81, 48});
}

TEST(escposCodes, AQrCodeScansAsItsDataWhereTheLineStands) {
  const std::string url = "https://example.test/r/\xC3\xBC?n=42";  // UTF-8 data
  const RenderResult paper = Render("Above\n" + QrBytes(url, 4) + EscA(0) + "Below\n");
  EXPECT_EQ(paper.unknown, 0) << Joined(paper.log);
  EXPECT_EQ(Scan(paper), std::vector<std::string>{"QR-Code:" + url});
  ASSERT_EQ(paper.text.size(), 3u);
  EXPECT_EQ(paper.text[0], "Above");
  EXPECT_EQ(paper.text[1].rfind("[QR 29 x 29 modules: https://example.test/r/..?n=42]", 0), 0u)
      << paper.text[1];
  EXPECT_EQ(paper.text[2], "Below");
  ASSERT_EQ(paper.images.size(), 1u);
  EXPECT_EQ(paper.images[0].width, 29 * 4);
  EXPECT_EQ(paper.images[0].x, (kPaperWidth - 29 * 4) / 2);
  EXPECT_EQ(paper.images[0].y, 30);

  // Printed again from the same store; wider than the paper: not printed.
  const RenderResult twice = Render(QrBytes(url, 2) + Bytes({0x1D, '(', 'k', 3, 0, 49, 81, 48}));
  EXPECT_EQ(twice.images.size(), 2u);
  const RenderResult wide = Render(QrBytes(std::string(300, 'x'), 16));
  EXPECT_EQ(wide.unknown, 1);
  EXPECT_TRUE(wide.images.empty());
}

// The listing a page offers names the codes and the table, with their data.
TEST(escposDecode, CodesAndTablesAreListedWithTheirData) {
  const std::string bytes = Bytes({0x1B, 't', 19}) + BarcodeBytes(67, "400638133393", 80) +
                            QrBytes("https://x.test", 4) + Bytes({0x1D, 'k', 2}) + "9638507" +
                            Bytes({0});
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  const std::string listed = sim::DecodeEscPos(data.data(), data.size());
  for (const char* line : {"ESC t 19: code page", "GS h 80: barcode height 80 dots",
                           "GS w 2: barcode bar width 2 dots", "GS H 2: readable line below",
                           "GS k 67: barcode EAN-13 \"400638133393\"", "GS ( k QR 65: model 2",
                           "GS ( k QR 67: module 4 dots", "GS ( k QR 69: error correction M",
                           "GS ( k QR 80: store 14 bytes \"https://x.test\"",
                           "GS ( k QR 81: print the stored code", "GS k 2: barcode EAN-13 \"9638507\""})
    EXPECT_NE(listed.find(line), std::string::npos) << line << " not in\n" << listed;
  // Cut short anywhere, the listing stays inside the bytes.
  for (size_t n = 1; n < data.size(); ++n) {
    const std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<long>(n));
    sim::DecodeEscPos(part.data(), part.size());
  }
}

}  // namespace
