// Writes the C++ source of baked.h's tables: every character of the printer's
// font as the native simulator draws it (escpos_font.cpp, FreeType), and every
// code page's high half as it reads it (escpos_codepages.cpp, iconv).
//   bake_glyphs OUT.cpp
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>
#include <vector>

#include "escpos_codepages.h"
#include "escpos_font.h"

namespace {

std::string Packed(const sim::escpos::Cell& cell) {
  unsigned char bytes[36] = {};
  for (size_t i = 0; i < cell.size(); ++i)
    if (cell[i]) bytes[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  std::string out = "{{";
  for (size_t i = 0; i < sizeof bytes; ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "}}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bake_glyphs OUT.cpp\n");
    return 2;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, TARVIK_PRINTER_FONT, 0, &face) != 0) {
    std::fprintf(stderr, "bake_glyphs: cannot open %s\n", TARVIK_PRINTER_FONT);
    return 1;
  }
  std::vector<uint32_t> codePoints;
  FT_UInt index = 0;
  for (FT_ULong cp = FT_Get_First_Char(face, &index); index != 0;
       cp = FT_Get_Next_Char(face, cp, &index))
    if (cp > 0 && cp < 0x110000) codePoints.push_back(static_cast<uint32_t>(cp));
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  sim::escpos::Font& font = sim::escpos::SharedFont();
  if (!font.ok()) {
    std::fprintf(stderr, "bake_glyphs: the simulator's font does not load\n");
    return 1;
  }
  std::string out =
      "// Made by virtual/bake/bake_glyphs.cpp from " TARVIK_PRINTER_FONT
      " and iconv: do not edit.\n#include \"baked.h\"\n\nnamespace tarvik::vt::baked {\n\n"
      "const Glyph kGlyphs[] = {\n";
  for (uint32_t cp : codePoints)
    out += "    {" + std::to_string(cp) + "u, " + Packed(font.Glyph(cp)) + "},\n";
  out += "};\nconst size_t kGlyphCount = " + std::to_string(codePoints.size()) + ";\n";
  // A code point no font has: what the renderer draws for a missing character.
  out += "const PackedCell kMissing = " + Packed(font.Glyph(0x10FFFF)) + ";\n";
  out += "const PackedCell kMarker = " + Packed(sim::escpos::MarkerCell()) + ";\n";
  out += "\nconst Page kPages[] = {\n";
  size_t pages = 0;
  for (int n = 0; n < 256; ++n) {
    const sim::escpos::CodePageName* page = sim::escpos::FindCodePage(n);
    if (!page || !page->name) continue;
    const sim::escpos::HighHalf high = sim::escpos::ReadHighHalf(page->name);
    out += "    {\"" + std::string(page->name) + "\", {";
    for (size_t i = 0; i < high.size(); ++i) out += (i ? "," : "") + std::to_string(high[i]) + "u";
    out += "}},\n";
    ++pages;
  }
  if (pages == 0) out += "    {\"\", {}},\n";  // no empty array in C++
  out += "};\nconst size_t kPageCount = " + std::to_string(pages) + ";\n\n}  // namespace tarvik::vt::baked\n";
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "bake_glyphs: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
