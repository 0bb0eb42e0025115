// The paper as PNG through libpng: the native build's. The virtual-terminal
// DLL writes its PNG through zlib alone (virtual/png_zlib.cpp).
#include <png.h>

#include "escpos_render.h"

namespace sim {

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
