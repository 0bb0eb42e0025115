/*
 * Turns rendered paper into a grey picture with a grey border around it, black for ink and white
 * for paper, and saves that as a PNG file.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "escpos_render.h"

namespace sim {

GrayImage PaperImage(const RenderResult& paper, int margin) {
  margin = std::clamp(margin, 0, 1024);
  // Paper without rows still gets one, so the picture has a height even with no margin.
  const int rows = std::max(paper.height, 1);
  GrayImage img;
  img.width = paper.width + 2 * margin;
  img.height = rows + 2 * margin;
  img.gray.assign(static_cast<size_t>(img.width) * img.height, 200);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < paper.width; ++x)
      img.gray[static_cast<size_t>(y + margin) * img.width + x + margin] =
          paper.Ink(x, y) ? 0 : 255;
  return img;
}

bool WritePng(const std::string& path, const RenderResult& paper) {
  const std::vector<uint8_t> png = EncodePng(PaperImage(paper));
  if (png.empty()) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  const bool wrote = std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
  // release() leaves the closing to this line alone, and a failed close counts because buffered
  // bytes may be written only then.
  return std::fclose(f.release()) == 0 && wrote;
}

}  // namespace sim
