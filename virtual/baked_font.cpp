// The printer's font from cells FreeType drew at build time (baked.h): the
// virtual-terminal DLL's stand-in for sim/escpos_font.cpp, same interface.
#include <algorithm>

#include "baked.h"
#include "escpos_font.h"

namespace sim::escpos {
namespace {

Cell Unpack(const tarvik::vt::baked::PackedCell& packed) {
  Cell cell{};
  for (size_t i = 0; i < cell.size(); ++i) cell[i] = (packed[i / 8] >> (i % 8)) & 1;
  return cell;
}

}  // namespace

struct Font::Face {};

Cell MarkerCell() { return Unpack(tarvik::vt::baked::kMarker); }

Font::Font() {
  static Face baked;
  face_ = &baked;
}

Font::~Font() = default;

Cell Font::Glyph(uint32_t codePoint) { return Rasterise(codePoint); }

Cell Font::Rasterise(uint32_t cp) {
  using tarvik::vt::baked::kGlyphs;
  const auto* end = kGlyphs + tarvik::vt::baked::kGlyphCount;
  const auto* found = std::lower_bound(
      kGlyphs, end, cp, [](const tarvik::vt::baked::Glyph& g, uint32_t c) { return g.codePoint < c; });
  if (cp != 0 && found != end && found->codePoint == cp) return Unpack(found->cell);
  // What FreeType gives for a character the font lacks (and for code point 0).
  return Unpack(tarvik::vt::baked::kMissing);
}

Font& SharedFont() {
  static Font font;
  return font;
}

}  // namespace sim::escpos
