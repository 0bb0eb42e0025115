// Font A of the simulated printer: one 12 x 24 dot cell per character,
// drawn from the monospace font TARVIK_PRINTER_FONT names.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "escpos_render.h"

namespace sim::escpos {

using Cell = std::array<uint8_t, kFontWidth * kFontHeight>;

// The crossed box drawn where unknown input occurred.
Cell MarkerCell();

// One cell per character, rasterised on first use.
class Font {
 public:
  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  bool ok() const { return face_ != nullptr; }

  // FreeType's face is not safe for two threads at once; renderers of
  // several printers share this one. codePoint 0: a byte the code page
  // leaves undefined (a hollow box, as is a character the font lacks).
  Cell Glyph(uint32_t codePoint);

 private:
  Cell Rasterise(uint32_t cp);

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<uint32_t, Cell> cells_;
};

// Loaded on first use, once per process.
Font& SharedFont();

}  // namespace sim::escpos
