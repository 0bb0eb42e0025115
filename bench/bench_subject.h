// What both bitmap benchmarks measure, natively and as the DLL ships: the
// largest image the job prints and the bars its ratios are held to. One
// definition, so the two programs' figures stay comparable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "bitmap/bitmap.h"

namespace bench {

constexpr DWORD kStride = kMaxRasterStride;  // the widest row the job takes
constexpr DWORD kRows = 20568;
constexpr DWORD kBands = kRows / kBandRows;
constexpr size_t kEncodedBytes = size_t(kBands) * kBandRows * kStride;
constexpr int kAlignment = 1;
constexpr size_t kJobBytes = size_t(kBands) * (14 + kBandRows * kStride);
constexpr double kEncoderBar = 10.0;
constexpr double kJobBar = 20.0;

// The same bytes on every run and in both programs.
inline std::vector<BYTE> RandomBytes(size_t n) {
  std::mt19937 random(20568);
  std::vector<BYTE> bytes(n);
  for (BYTE& b : bytes) b = static_cast<BYTE>(random());
  return bytes;
}

inline void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// A 1-bit, 384 x 20,568 BMP file with a 40-byte header and two colours,
// holding `rows`.
inline std::vector<BYTE> LargestBmp(const std::vector<BYTE>& rows) {
  const uint32_t bitsAt = 14 + 40 + 8;
  std::vector<BYTE> b(bitsAt + rows.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(bitsAt + rows.size()));
  Put32(b, 10, bitsAt);
  Put32(b, 14, 40);
  Put32(b, 18, kStride * 8);
  Put32(b, 22, kRows);
  b[26] = 1;  // planes
  b[28] = 1;  // bits per pixel
  Put32(b, 34, static_cast<uint32_t>(rows.size()));
  Put32(b, 58, 0x00FFFFFF);  // colour 1 white
  std::copy(rows.begin(), rows.end(), b.begin() + bitsAt);
  return b;
}

}  // namespace bench
