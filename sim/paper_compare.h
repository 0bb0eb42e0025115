// Compares a rendered paper with a committed one by what matters, so that a
// routine update of FreeType or of the DejaVu font, which moves a stroke of a
// glyph by a dot, does not fail a test while a real fault still does:
// - the layout must be the same, line for line: the paper's size, every
//   character cell (place, size, character, emphasis, underline) and every
//   bit image (place, size). It is kept as text beside the PNG;
// - every dot outside the character cells must be the same: bit images, cut
//   marks, the markers of unknown input are our own drawing, exact anywhere;
// - inside a character cell a dot may move by one dot (its kind is found
//   within one dot in the other picture), a tenth of the cell's ink (at least
//   2 dots) may not, and the ink may grow or shrink by a third: more is a
//   fault (a blank, a box, a wrong glyph).
#pragma once

#include <string>

#include "escpos_render.h"

namespace sim {

// One line for the paper, then one per character cell and per bit image:
//   paper 384 x 512
//   glyph 12 0 24 48 U+00E9 bold underline 1
//   image 152 300 80 24
std::string DescribeLayout(const RenderResult& paper);

struct PaperComparison {
  bool same = false;
  std::string report;  // what differs, for a failure message; "" when same
};

// `expected` is the picture of the expected paper as PaperImage draws it
// (with its margin); `expectedLayout` its DescribeLayout.
PaperComparison ComparePaper(const RenderResult& actual, const GrayImage& expected,
                             const std::string& expectedLayout, int margin = kPngMargin);

// A golden is two files: <base>.png and <base>.layout.txt.
PaperComparison CompareWithGolden(const RenderResult& actual, const std::string& base);
bool WriteGolden(const RenderResult& paper, const std::string& base);

}  // namespace sim
