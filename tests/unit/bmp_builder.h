// Builds BMP files in memory for tests and fuzz seeds: any width, height,
// depth, header size, colour count, gap before the rows and stored row data.
// Depends on the standard library only, so any test world can use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bmp {

using Bytes = std::vector<uint8_t>;

struct Layout {
  int32_t width = 8;
  int32_t height = 1;
  uint16_t bitCount = 1;
  uint32_t infoSize = 40;    // biSize; bytes past 40 are written as zeros
  uint32_t clrUsed = 0;      // as stored
  int64_t colours = -1;      // colour table entries written; -1: the count biClrUsed implies
  uint32_t gap = 0;          // bytes between the colour table and the rows
  int64_t sizeImage = -1;    // biSizeImage as stored; -1: the rows' byte count
  int64_t offBits = -1;      // bfOffBits as stored; -1: where the rows begin
  uint16_t type = 0x4D42;    // "BM"
  uint32_t compression = 0;  // biCompression as stored
  // Colour table entries as 0xRRGGBB, written in order; empty: black, white,
  // then grey for any further entry.
  std::vector<uint32_t> table;
};

// The standard stored row length of a 1-bit image: a multiple of 4 bytes.
inline uint32_t StandardStride(int64_t width, int bitCount = 1) {
  return static_cast<uint32_t>(((width * bitCount + 31) / 32) * 4);
}

inline int64_t ImpliedColours(const Layout& s) {
  if (s.clrUsed != 0) return s.clrUsed;
  if (s.bitCount == 0 || s.bitCount > 8) return 0;
  return int64_t(1) << s.bitCount;
}

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The whole file: headers, colour table (black then white, then grey fill),
// `gap` bytes of 0xEE, then `rows` exactly as given (stored order, bottom-up).
inline Bytes Build(const Layout& s, const Bytes& rows) {
  const int64_t colours = s.colours >= 0 ? s.colours : ImpliedColours(s);
  const uint32_t pixelsAt = 14 + s.infoSize + uint32_t(colours) * 4 + s.gap;
  Bytes b;
  Put16(b, s.type);
  Put32(b, uint32_t(pixelsAt + rows.size()));
  Put32(b, 0);
  Put32(b, s.offBits >= 0 ? uint32_t(s.offBits) : pixelsAt);
  const size_t infoStart = b.size();
  Put32(b, s.infoSize);
  Put32(b, uint32_t(s.width));
  Put32(b, uint32_t(s.height));
  Put16(b, 1);
  Put16(b, s.bitCount);
  Put32(b, s.compression);
  Put32(b, s.sizeImage >= 0 ? uint32_t(s.sizeImage) : uint32_t(rows.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, s.clrUsed);
  Put32(b, 0);
  while (b.size() < infoStart + s.infoSize) b.push_back(0);
  b.resize(infoStart + s.infoSize);  // an infoSize below 40 cuts the header short
  for (int64_t i = 0; i < colours; ++i) {
    if (size_t(i) < s.table.size()) {
      const uint32_t rgb = s.table[size_t(i)];
      b.insert(b.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0});
      continue;
    }
    const uint8_t v = i == 0 ? 0x00 : i == 1 ? 0xFF : 0x80;
    b.insert(b.end(), {v, v, v, 0});
  }
  b.insert(b.end(), s.gap, 0xEE);
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// Stored rows of a 1-bit picture: `dot(x, y)` (y counted from the top) is a
// dot to print, stored as a 0 bit (the first colour, black). Bits behind the
// last pixel get `fill`, the way a careless writer leaves them.
inline Bytes DotRows(uint32_t width, uint32_t height, uint32_t stride,
                     const std::function<bool(uint32_t, uint32_t)>& dot, bool fill = false) {
  Bytes rows(size_t(height) * stride, 0);
  for (uint32_t stored = 0; stored < height; ++stored) {
    const uint32_t y = height - 1 - stored;
    for (uint32_t x = 0; x < stride * 8; ++x) {
      const bool bit = x < width ? !dot(x, y) : fill;
      if (bit) rows[size_t(stored) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return rows;
}

// A picture with dots all over, different in every row and column.
inline bool Speckled(uint32_t x, uint32_t y) { return ((x * 7 + y * 13) ^ (x * y)) % 3 == 0; }

// A whole 1-bit file of the picture with standard rows (or `stride` when given).
inline Bytes Picture(uint32_t width, uint32_t height,
                     const std::function<bool(uint32_t, uint32_t)>& dot, uint32_t stride = 0) {
  Layout s;
  s.width = int32_t(width);
  s.height = int32_t(height);
  return Build(s, DotRows(width, height, stride ? stride : StandardStride(width), dot));
}

}  // namespace bmp
