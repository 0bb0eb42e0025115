/*
 * Judges a rendered paper against a stored one in three steps, each building on the one before:
 * the layout text, the picture's size, then the dots. Once the layouts agree, the glyph boxes of
 * the actual paper hold for both pictures, so one list sorts the dots into cells and the ground
 * outside. CompareWithGolden() reads the two files that WriteGolden() makes. DescribeLayout()
 * serves both writing and comparing, so a change to its format makes stored layouts differ.
 */
#include "paper_compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace sim {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line end and yields no empty line after the last one, so a missing final
  // newline is no difference. A carriage return stays in the line and is one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::string DescribeLayout(const RenderResult& paper) {
  std::string out =
      "paper " + std::to_string(paper.width) + " x " + std::to_string(paper.height) + "\n";
  char line[128];
  for (const PlacedGlyph& g : paper.glyphs) {
    std::snprintf(line, sizeof line, "glyph %d %d %d %d U+%04X%s", g.x, g.y, g.width, g.height,
                  static_cast<unsigned>(g.codePoint), g.bold ? " bold" : "");
    out += line;
    if (g.underline) out += " underline " + std::to_string(g.underline);
    out += "\n";
  }
  for (const PlacedImage& im : paper.images)
    out += "image " + std::to_string(im.x) + " " + std::to_string(im.y) + " " +
           std::to_string(im.width) + " " + std::to_string(im.height) + "\n";
  return out;
}

PaperComparison ComparePaper(const RenderResult& actual, const GrayImage& expected,
                             const std::string& expectedLayout, int margin) {
  PaperComparison result;
  const std::vector<std::string> want = Lines(expectedLayout), got = Lines(DescribeLayout(actual));
  // Runs to the longer list, so a missing or surplus line is reported too, with "(nothing)" on the
  // side that ended.
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "(nothing)",
                      g = i < got.size() ? got[i] : "(nothing)";
    if (w != g) {
      result.report = "layout line " + std::to_string(i + 1) + ": expected \"" + w + "\", got \"" +
                      g + "\" (" + std::to_string(want.size()) + " lines expected, " +
                      std::to_string(got.size()) + " got)";
      return result;
    }
  }
  // An empty paper is still compared as a picture of one row.
  const int rows = std::max(actual.height, 1);
  if (expected.width != actual.width + 2 * margin || expected.height != rows + 2 * margin ||
      expected.gray.size() != static_cast<size_t>(expected.width) * expected.height) {
    result.report = "the picture is " + std::to_string(expected.width) + " x " +
                    std::to_string(expected.height) + ", the layout says paper " +
                    std::to_string(actual.width) + " x " + std::to_string(actual.height);
    return result;
  }
  // Takes paper coordinates and adds the margin itself; a grey value below 128 is ink. The size
  // check above keeps the index within the picture.
  auto expectedInk = [&](int x, int y) {
    return expected.gray[static_cast<size_t>(y + margin) * expected.width + x + margin] < 128;
  };

  // Which dots belong to a character cell (index + 1 of its glyph).
  std::vector<int> owner(static_cast<size_t>(actual.width) * rows, 0);
  // Boxes are clipped to the paper, as a glyph may reach past its edge. Where two overlap, the
  // later glyph owns the dots; 0 stays for dots outside the cells.
  for (size_t i = 0; i < actual.glyphs.size(); ++i) {
    const PlacedGlyph& g = actual.glyphs[i];
    for (int y = std::max(g.y, 0); y < std::min(g.y + g.height, rows); ++y)
      for (int x = std::max(g.x, 0); x < std::min(g.x + g.width, actual.width); ++x)
        owner[static_cast<size_t>(y) * actual.width + x] = static_cast<int>(i) + 1;
  }
  // Outside the cells, dot for dot. Inside, a dot counts as differing only
  // when the other picture has no dot of its kind within one dot of it (a
  // stroke moved by a dot is the same glyph; a blank or another glyph is not).
  auto inkNear = [&](bool inActual, int x, int y, const PlacedGlyph& g) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int u = x + dx, v = y + dy;
        // Neighbours outside the glyph's own box do not count, so ink of the next cell cannot
        // excuse a missing stroke in this one.
        if (u < g.x || u >= g.x + g.width || v < g.y || v >= g.y + g.height || u >= actual.width ||
            v >= rows)
          continue;
        if (inActual ? actual.Ink(u, v) : expectedInk(u, v)) return true;
      }
    return false;
  };
  std::vector<int> differ(actual.glyphs.size(), 0), ink(actual.glyphs.size(), 0),
      inkExpected(actual.glyphs.size(), 0);
  size_t outside = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < actual.width; ++x) {
      const bool a = actual.Ink(x, y), e = expectedInk(x, y);
      const int o = owner[static_cast<size_t>(y) * actual.width + x];
      if (o > 0) {
        const PlacedGlyph& g = actual.glyphs[o - 1];
        ink[o - 1] += a;
        inkExpected[o - 1] += e;
        // Both directions are tested: a drawn dot needs expected ink near it, an expected dot
        // needs drawn ink near it.
        if ((a && !e && !inkNear(false, x, y, g)) || (e && !a && !inkNear(true, x, y, g)))
          ++differ[o - 1];
      } else if (a != e) {
        if (outside++ == 0) firstX = x, firstY = y;
      }
    }
  std::string report;
  if (outside > 0)
    report += std::to_string(outside) + " dots outside character cells differ (the first at " +
              std::to_string(firstX) + "," + std::to_string(firstY) + ")\n";
  int badCells = 0;
  for (size_t i = 0; i < actual.glyphs.size(); ++i) {
    const int most = std::max(ink[i], inkExpected[i]);
    // The larger ink count sets both limits. With 200 dots expected and 190 drawn, up to 20 may
    // lack a neighbour and the counts may be 66 apart. With 12 dots the limits are 2 and 4, the
    // minimums that keep small glyphs such as a full stop from failing over single dots.
    if (differ[i] <= std::max(2, most / 10) &&
        std::abs(ink[i] - inkExpected[i]) <= std::max(4, most / 3))
      continue;
    // The first five bad cells are described and the others just counted, which keeps the message
    // short when a whole font differs.
    if (++badCells <= 5) {
      const PlacedGlyph& g = actual.glyphs[i];
      char line[160];
      std::snprintf(line, sizeof line,
                    "cell of U+%04X at %d,%d: %d of its dots have none of their kind near (%d ink "
                    "expected, %d drawn)\n",
                    static_cast<unsigned>(g.codePoint), g.x, g.y, differ[i], inkExpected[i],
                    ink[i]);
      report += line;
    }
  }
  if (badCells > 5) report += "... " + std::to_string(badCells - 5) + " more cells\n";
  result.same = report.empty();
  result.report = report;
  return result;
}

PaperComparison CompareWithGolden(const RenderResult& actual, const std::string& base) {
  PaperComparison result;
  GrayImage image;
  std::string layout;
  if (!ReadPng(base + ".png", &image)) {
    result.report = "no golden picture at " + base + ".png";
    return result;
  }
  if (!ReadText(base + ".layout.txt", &layout)) {
    result.report = "no golden layout at " + base + ".layout.txt";
    return result;
  }
  return ComparePaper(actual, image, layout);
}

bool WriteGolden(const RenderResult& paper, const std::string& base) {
  if (!WritePng(base + ".png", paper)) return false;
  std::ofstream out(base + ".layout.txt", std::ios::binary | std::ios::trunc);
  out << DescribeLayout(paper);
  // Closing flushes the stream, so a failed late write shows in the state returned below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace sim
