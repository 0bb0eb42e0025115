// Font A of the simulated printer: one 12 x 24 dot cell per character,
// drawn from the monospace font TARVIK_PRINTER_FONT names: by FreeType in the
// native build (escpos_font.cpp), from cells FreeType drew at build time in
// the virtual-terminal DLL, which has no FreeType (virtual/baked_font.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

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

  struct Face;  // where the cells come from
  Face* face_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<uint32_t, Cell> cells_;
};

// Loaded on first use, once per process.
Font& SharedFont();

}  // namespace sim::escpos
