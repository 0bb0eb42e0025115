// A slow, plain reference of what the loader and the print job must make of a
// file, written from the rules and not from the library's code: the fuzzers
// compare the library against it on every input, so a wrong byte is a finding
// just as a crash is.
//
// Everything is computed in 64 bits straight from the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace model {

// Little-endian fields of the file; bytes past its end read as 0.
inline uint32_t U16(const uint8_t* d, size_t n, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 2; ++i) v |= uint32_t(at + i < n ? d[at + i] : 0) << (8 * i);
  return v;
}
inline uint32_t U32(const uint8_t* d, size_t n, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(at + i < n ? d[at + i] : 0) << (8 * i);
  return v;
}

enum class Verdict { kRefused, kLoads, kOpen };  // kOpen: the rules leave it to the library

struct Load {
  Verdict verdict = Verdict::kRefused;
  uint64_t blockSize = 0;       // the file from byte 14 on
  uint64_t tableEnd = 0;        // end of the colour table in the block
  uint64_t bitsOffset = 0;      // where the stored rows begin in the block
  bool bitsOffsetOpen = false;  // bfOffBits exactly at the end of the file
  uint64_t altBitsOffset = 0;   // the other reading of that boundary
};

inline Load ExpectLoad(const uint8_t* d, size_t n) {
  Load e;
  if (n < 14 + 40 || d[0] != 'B' || d[1] != 'M') return e;
  e.blockSize = n - 14;
  const uint64_t infoSize = U32(d, n, 14);
  if (infoSize < 40 || infoSize > e.blockSize) return e;
  const uint32_t bitCount = U16(d, n, 28);
  const uint32_t clrUsed = U32(d, n, 46);
  uint64_t colours;
  if (clrUsed != 0) {
    colours = clrUsed;
  } else if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
    colours = uint64_t(1) << bitCount;
  } else if (bitCount >= 9) {
    colours = 0;
  } else {
    e.verdict = Verdict::kOpen;  // the colour count of these depths is the library's choice
    return e;
  }
  e.tableEnd = infoSize + 4 * colours;
  if (e.tableEnd > e.blockSize) return e;
  e.verdict = Verdict::kLoads;
  const uint64_t offBits = U32(d, n, 10);
  e.bitsOffset = e.tableEnd;
  if (offBits >= 14 + e.tableEnd && offBits < n) e.bitsOffset = offBits - 14;
  if (offBits >= 14 + e.tableEnd && offBits == n) {
    e.bitsOffsetOpen = true;
    e.altBitsOffset = offBits - 14;
  }
  return e;
}

inline bool HasAlignmentCommand(int alignment) { return alignment >= 0 && alignment <= 2; }

inline bool FinalBandWithoutSpacing(uint64_t rows) {
  uint64_t r = rows % 24;
  return r >= 9 && r <= 16;
}

inline uint64_t OutputSize(uint64_t stride, uint64_t rows, int alignment) {
  const uint64_t bands = (rows + 23) / 24;
  uint64_t size = bands * ((HasAlignmentCommand(alignment) ? 14 : 11) + 24 * stride);
  if (FinalBandWithoutSpacing(rows)) size -= 5;
  return size;
}

// The job of a file that loads with its rows at `bitsOffset` of the block.
struct Job {
  bool prints = false;
  bool oneIsDot = false;  // a stored 1 bit is the dot: entry 1 is the darker colour
  uint64_t width = 0, rows = 0, stride = 0, size = 0;
};

// 299 R + 587 G + 114 B of colour table entry i (blue, green, red order).
inline uint64_t EntryLuminance(const uint8_t* d, size_t n, uint64_t at) {
  return 114 * uint64_t(at < n ? d[at] : 0) + 587 * uint64_t(at + 1 < n ? d[at + 1] : 0) +
         299 * uint64_t(at + 2 < n ? d[at + 2] : 0);
}

inline Job ExpectJob(const uint8_t* d, size_t n, uint64_t bitsOffset, int alignment) {
  Job j;
  const int32_t width = static_cast<int32_t>(U32(d, n, 18));
  const int32_t height = static_cast<int32_t>(U32(d, n, 22));
  if (U16(d, n, 28) != 1 || width <= 0 || height <= 0) return j;
  if (U32(d, n, 30) != 0 || width > 384) return j;
  j.width = uint64_t(width);
  j.rows = uint64_t(height);
  j.stride = U32(d, n, 34) / j.rows;
  if (j.stride < (j.width + 7) / 8) j.stride = (j.width + 31) / 32 * 4;
  if (j.stride > 48) return j;
  // The file loads, so a colour count of two or more means both entries are there.
  const uint32_t clrUsed = U32(d, n, 46);
  if (clrUsed == 0 || clrUsed >= 2) {
    const uint64_t table = 14 + uint64_t(U32(d, n, 14));
    j.oneIsDot = EntryLuminance(d, n, table + 4) < EntryLuminance(d, n, table);
  }
  if (j.rows * j.stride > (n - 14) - bitsOffset) return j;
  j.size = OutputSize(j.stride, j.rows, alignment);
  if (j.size > 1000000) return j;
  j.prints = true;
  return j;
}

// The bytes the printer must receive for a job that prints, dot by dot.
inline std::vector<uint8_t> JobBytes(const uint8_t* d, uint64_t bitsOffset, const Job& j,
                                     int alignment) {
  const uint8_t* rowsAt = d + 14 + bitsOffset;
  // Pixel positions inside the row's padded 4-byte groups but at or behind
  // the width are fill bits and print blank; bytes behind those groups print.
  const uint64_t paddedBytes = (j.width + 31) / 32 * 4;
  auto dot = [&](uint64_t row, uint64_t column) -> uint8_t {
    if (row >= j.rows) return 0;
    if (column >= j.width && column / 8 < paddedBytes) return 0;
    const uint64_t stored = j.rows - 1 - row;
    const uint8_t byte = rowsAt[stored * j.stride + column / 8];
    const uint8_t bit = (byte >> (7 - column % 8)) & 1;
    return j.oneIsDot ? bit : uint8_t(1 - bit);
  };
  std::vector<uint8_t> out;
  out.reserve(j.size);
  const uint64_t bands = (j.rows + 23) / 24;
  const uint64_t columns = 8 * j.stride;
  for (uint64_t b = 0; b < bands; ++b) {
    const bool spacing = !(b + 1 == bands && FinalBandWithoutSpacing(j.rows));
    if (HasAlignmentCommand(alignment))
      out.insert(out.end(), {0x1B, 0x61, uint8_t(0x30 + alignment)});
    if (spacing) out.insert(out.end(), {0x1B, 0x33, 0x00});
    out.insert(out.end(), {0x1B, 0x2A, 0x21, uint8_t(columns % 256), uint8_t(columns / 256)});
    for (uint64_t c = 0; c < columns; ++c)
      for (uint64_t k = 0; k < 3; ++k) {
        uint8_t v = 0;
        for (uint64_t bit = 0; bit < 8; ++bit)
          v |= uint8_t(dot(24 * b + 8 * k + bit, c) << (7 - bit));
        out.push_back(v);
      }
    out.push_back(0x0A);
    if (spacing) out.insert(out.end(), {0x1B, 0x32});
  }
  return out;
}

}  // namespace model
