// Image preparation and the band encoder: the two inner loops of a bitmap
// job. Neither allocates, and neither walks pixels one by one.
#include <cstdint>
#include <cstring>

#include "bitmap/bitmap.h"

void PrepareRasterRows(DWORD width, DWORD stride, BYTE* source, BYTE* output, DWORD rows) {
  if (rows == 0) return;

  // Fill bits to 1 in the source, so that the complement below clears them.
  // They lie in the 4-byte group that holds pixel width - 1, starting at byte
  // `group`; the masks are decided once, then each row takes a few ORs.
  const DWORD k = width % 32;
  const DWORD group = 4 * (width / 32);
  if (k != 0 && group < stride) {
    BYTE mask[4];
    for (DWORD j = 0; j < 4; ++j) {
      const DWORD firstPixel = 8 * j;
      mask[j] = firstPixel >= k ? 0xFF : firstPixel + 8 <= k ? 0x00 : static_cast<BYTE>(0xFF >> (k - firstPixel));
    }
    // A stride below the 4-byte multiple (rows stored unpadded) leaves part
    // of the group outside the row: those bytes belong to the next row.
    const DWORD inRow = stride - group < 4 ? stride - group : 4;
    BYTE* row = source + group;
    for (DWORD i = 0; i < rows; ++i, row += stride) {
      switch (inRow) {
        case 4: row[3] |= mask[3]; [[fallthrough]];
        case 3: row[2] |= mask[2]; [[fallthrough]];
        case 2: row[1] |= mask[1]; [[fallthrough]];
        default: row[0] |= mask[0];
      }
    }
  }

  // Bottom-up to top-down, complemented: a stored 0 (the first colour, black
  // in a standard monochrome file) is a dot.
  const BYTE* from = source + static_cast<size_t>(rows - 1) * stride;
  BYTE* to = output;
  for (DWORD r = 0; r < rows; ++r, from -= stride, to += stride)
    for (DWORD j = 0; j < stride; ++j) to[j] = static_cast<BYTE>(~from[j]);
}

namespace {

// The byte of row i (0 at the top) in bits 63 - 8i to 56 - 8i.
inline uint64_t Gather8(const BYTE* const* rows, DWORD b) {
  return (uint64_t(rows[0][b]) << 56) | (uint64_t(rows[1][b]) << 48) |
         (uint64_t(rows[2][b]) << 40) | (uint64_t(rows[3][b]) << 32) |
         (uint64_t(rows[4][b]) << 24) | (uint64_t(rows[5][b]) << 16) |
         (uint64_t(rows[6][b]) << 8) | uint64_t(rows[7][b]);
}

// 8 x 8 bit transpose: row bytes (top row first, leftmost pixel in the high
// bit) become column bytes (leftmost column first, top row in the high bit),
// by swapping ever larger blocks across the diagonal.
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Column p's byte goes to out[3p]: the columns interleave three row groups.
inline void Scatter8(uint64_t x, BYTE* out) {
  out[0] = static_cast<BYTE>(x >> 56);
  out[3] = static_cast<BYTE>(x >> 48);
  out[6] = static_cast<BYTE>(x >> 40);
  out[9] = static_cast<BYTE>(x >> 32);
  out[12] = static_cast<BYTE>(x >> 24);
  out[15] = static_cast<BYTE>(x >> 16);
  out[18] = static_cast<BYTE>(x >> 8);
  out[21] = static_cast<BYTE>(x);
}

void EncodeFullBand(const BYTE* const* rows, DWORD stride, BYTE* band) {
  for (DWORD b = 0; b < stride; ++b, band += 3 * 8) {
    Scatter8(Transpose8x8(Gather8(rows, b)), band);
    Scatter8(Transpose8x8(Gather8(rows + 8, b)), band + 1);
    Scatter8(Transpose8x8(Gather8(rows + 16, b)), band + 2);
  }
}

}  // namespace

void EncodeRasterBand(const BYTE* raster, DWORD stride, DWORD firstRow, DWORD rows, BYTE* band) {
  if (stride == 0 || rows == 0) return;
  const BYTE* first = raster + static_cast<size_t>(firstRow) * stride;
  const BYTE* rowPointers[kBandRows];
  if (rows >= kBandRows) {
    for (DWORD i = 0; i < kBandRows; ++i) rowPointers[i] = first + static_cast<size_t>(i) * stride;
    EncodeFullBand(rowPointers, stride, band);
    return;
  }
  // A final band: its rows are copied beside blank ones, so the absent rows
  // are never read from the raster (they may lie past its end). A stride
  // wider than the scratch rows is taken in slices of whole row bytes.
  BYTE padded[kBandRows * kMaxRasterStride];
  for (DWORD start = 0; start < stride; start += kMaxRasterStride) {
    const DWORD width = stride - start < kMaxRasterStride ? stride - start : kMaxRasterStride;
    for (DWORD i = 0; i < rows; ++i)
      std::memcpy(padded + i * width, first + static_cast<size_t>(i) * stride + start, width);
    std::memset(padded + rows * width, 0, (kBandRows - rows) * width);
    for (DWORD i = 0; i < kBandRows; ++i) rowPointers[i] = padded + i * width;
    EncodeFullBand(rowPointers, width, band + static_cast<size_t>(start) * kBandRows);
  }
}
