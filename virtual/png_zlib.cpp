// The paper as PNG through zlib alone: Debian has zlib for mingw but no
// libpng. An 8-bit greyscale image, each row unfiltered, one IDAT chunk. The
// pixels are those of the native build's libpng file (sim/escpos_png_libpng.cpp);
// the bytes differ.
#include <zlib.h>

#include <cstring>

#include "escpos_render.h"

namespace sim {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  Put32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

std::vector<uint8_t> EncodePng(const GrayImage& image) {
  std::vector<uint8_t> out;
  if (image.width <= 0 || image.height <= 0 ||
      image.gray.size() != static_cast<size_t>(image.width) * image.height)
    return out;
  const size_t stride = static_cast<size_t>(image.width) + 1;
  std::vector<uint8_t> raw(stride * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    raw[y * stride] = 0;  // filter: none
    std::memcpy(&raw[y * stride + 1], &image.gray[static_cast<size_t>(y) * image.width],
                static_cast<size_t>(image.width));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return out;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.assign(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(image.width));
  Put32(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, greyscale, deflate, no filter, no interlace
  Chunk(out, "IHDR", header.data(), header.size());
  Chunk(out, "IDAT", packed.data(), packedSize);
  Chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace sim
