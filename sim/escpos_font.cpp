#include "escpos_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstddef>

#ifndef TARVIK_PRINTER_FONT
#define TARVIK_PRINTER_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
#endif

namespace sim::escpos {
namespace {

constexpr int kFontPixelSize = 20;  // DejaVu Sans Mono: 12-dot advance, 19 up + 5 down
constexpr int kBaseline = 19;

void DrawHollowBox(Cell& cell) {
  for (int x = 2; x <= 9; ++x) cell[4 * kFontWidth + x] = cell[19 * kFontWidth + x] = 1;
  for (int y = 4; y <= 19; ++y) cell[y * kFontWidth + 2] = cell[y * kFontWidth + 9] = 1;
}

}  // namespace

Cell MarkerCell() {
  Cell cell{};
  for (int x = 0; x < kFontWidth; ++x) cell[1 * kFontWidth + x] = cell[22 * kFontWidth + x] = 1;
  for (int y = 1; y <= 22; ++y) {
    cell[y * kFontWidth + 0] = cell[y * kFontWidth + 11] = 1;
    int x = (y - 1) * 11 / 21;
    cell[y * kFontWidth + x] = cell[y * kFontWidth + 11 - x] = 1;
  }
  return cell;
}

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

Font::Font() {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  if (FT_New_Face(library, TARVIK_PRINTER_FONT, 0, &face) != 0 ||
      FT_Set_Pixel_Sizes(face, 0, kFontPixelSize) != 0) {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return;
  }
  face_ = new Face{library, face};
}

Font::~Font() {
  if (!face_) return;
  FT_Done_Face(face_->face);
  FT_Done_FreeType(face_->library);
  delete face_;
}

Cell Font::Glyph(uint32_t codePoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = cells_.find(codePoint);
  if (found != cells_.end()) return found->second;
  const Cell cell = Rasterise(codePoint);
  if (cells_.size() < 4096) cells_.emplace(codePoint, cell);
  return cell;
}

Cell Font::Rasterise(uint32_t cp) {
  Cell cell{};
  FT_Face face = face_ ? face_->face : nullptr;
  FT_UInt index = (face && cp != 0) ? FT_Get_Char_Index(face, cp) : 0;
  if (index == 0) {
    if (cp != 0x20 && cp != 0xA0) DrawHollowBox(cell);
    return cell;
  }
  // Monochrome hinting and rendering: strokes snap to whole dots and most
  // stems come out two dots wide, as on a thermal head; grey rendering cut
  // at half intensity leaves one-dot strokes, faint beside a real receipt.
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) {
    DrawHollowBox(cell);
    return cell;
  }
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return cell;
  // A few hinted glyphs (R among them) reach one dot past the 12-dot
  // advance; moving them left keeps their last stroke, where clipping
  // would cut it.
  const int overhang = slot->bitmap_left + static_cast<int>(bm.width) - kFontWidth;
  const int left = slot->bitmap_left - std::clamp(overhang, 0, std::max(slot->bitmap_left, 0));
  for (unsigned r = 0; r < bm.rows; ++r) {
    const int y = kBaseline - slot->bitmap_top + static_cast<int>(r);
    if (y < 0 || y >= kFontHeight) continue;
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
    for (unsigned c = 0; c < bm.width; ++c) {
      const int x = left + static_cast<int>(c);
      if (x < 0 || x >= kFontWidth) continue;
      const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[c >> 3] & (0x80 >> (c & 7))) != 0
                                                          : row[c] >= 128;
      if (on) cell[y * kFontWidth + x] = 1;
    }
  }
  return cell;
}

// Loaded on first use, once per process.
Font& SharedFont() {
  static Font font;
  return font;
}

}  // namespace sim::escpos
