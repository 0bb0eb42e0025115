// What the printer must receive for a picture, worked out one dot at a time
// from the ESC/POS bit-image format, independently of the library's encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bmp {

using Dots = std::function<bool(uint32_t, uint32_t)>;

// The job's stream for a picture `dot(x, y)` (y from the top): per band of
// 24 rows, ESC a n (alignment 0-2 only), ESC 3 0, ESC * 33 nL nH, the
// columns of 24 dots (three bytes, top dot in the high bit), LF, ESC 2. A
// final band of 9 to 16 rows goes without ESC 3 0 and ESC 2. The image is
// 8 x stride dots wide; dots at x >= width never print.
inline std::vector<uint8_t> ReferenceJob(uint32_t width, uint32_t height, uint32_t stride,
                                         const Dots& dot, int alignment) {
  std::vector<uint8_t> out;
  const uint32_t columns = 8 * stride;
  for (uint32_t top = 0; top < height; top += 24) {
    const uint32_t rows = height - top < 24 ? height - top : 24;
    const bool spaced = !(rows >= 9 && rows <= 16);
    if (alignment >= 0 && alignment <= 2)
      out.insert(out.end(), {0x1B, 0x61, uint8_t(0x30 + alignment)});
    if (spaced) out.insert(out.end(), {0x1B, 0x33, 0x00});
    out.insert(out.end(), {0x1B, 0x2A, 0x21, uint8_t(columns % 256), uint8_t(columns / 256)});
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t k = 0; k < 3; ++k) {
        uint8_t byte = 0;
        for (uint32_t j = 0; j < 8; ++j) {
          const uint32_t row = 8 * k + j;
          if (row < rows && x < width && dot(x, top + row)) byte |= uint8_t(0x80 >> j);
        }
        out.push_back(byte);
      }
    out.push_back(0x0A);
    if (spaced) out.insert(out.end(), {0x1B, 0x32});
  }
  return out;
}

}  // namespace bmp
