#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "escpos_render.h"

namespace sim {

GrayImage PaperImage(const RenderResult& paper, int margin) {
  margin = std::clamp(margin, 0, 1024);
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

std::vector<uint8_t> EncodePng(const GrayImage& image) {
  std::vector<uint8_t> out;
  if (image.width <= 0 || image.height <= 0 ||
      image.gray.size() != static_cast<size_t>(image.width) * image.height)
    return out;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.gray.data(), 0, nullptr))
    return out;
  out.resize(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.gray.data(), 0, nullptr)) {
    out.clear();
    return out;
  }
  out.resize(size);
  return out;
}

bool WritePng(const std::string& path, const RenderResult& paper) {
  const std::vector<uint8_t> png = EncodePng(PaperImage(paper));
  if (png.empty()) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  const bool wrote = std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
  return std::fclose(f.release()) == 0 && wrote;
}

bool ReadPng(const std::string& path, GrayImage* image) {
  if (!image) return false;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_GRAY;
  // 64 Mpixel is far beyond any receipt; refuse rather than allocate it.
  if (png.width == 0 || png.height == 0 || uint64_t{png.width} * png.height > (uint64_t{1} << 26)) {
    png_image_free(&png);
    return false;
  }
  std::vector<uint8_t> gray(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, gray.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->gray = std::move(gray);
  return true;
}

}  // namespace sim
