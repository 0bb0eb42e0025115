// What the virtual-terminal DLL's renderer needs from FreeType and iconv,
// made at build time on the build machine by bake/bake_glyphs.cpp from the
// same font and the same code page tables the native simulator reads, so the
// paper comes out dot for dot the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::vt::baked {

constexpr size_t kCellBytes = 36;  // 12 x 24 dots, a bit each, row by row, first dot in bit 0
using PackedCell = std::array<uint8_t, kCellBytes>;

struct Glyph {
  uint32_t codePoint;
  PackedCell cell;
};
struct Page {
  const char* iconvName;
  std::array<uint32_t, 128> high;
};

extern const Glyph kGlyphs[];  // every character the font has, by code point
extern const size_t kGlyphCount;
extern const PackedCell kMissing;  // what the font draws for a character it lacks
extern const PackedCell kMarker;
extern const Page kPages[];
extern const size_t kPageCount;

}  // namespace tarvik::vt::baked
