// Image preparation and the band encoder: the two inner loops of a bitmap
// job. Neither allocates, and neither walks pixels one by one.
#include <cstdint>
#include <cstring>

#if defined(__i386__)
#include <cpuid.h>
#endif

#include "bitmap/bitmap.h"

namespace {

typedef uint64_t Lanes16 __attribute__((vector_size(16)));

// Sixteen bytes at a time, so the copy keeps pace with memcpy on any compiler.
void CopyComplemented(const BYTE* from, BYTE* to, DWORD n) {
  DWORD i = 0;
  for (; i + 16 <= n; i += 16) {
    Lanes16 w;
    std::memcpy(&w, from + i, sizeof w);
    w = ~w;
    std::memcpy(to + i, &w, sizeof w);
  }
  for (; i < n; ++i) to[i] = static_cast<BYTE>(~from[i]);
}

}  // namespace

void PrepareRasterRows(DWORD width, DWORD stride, BYTE* source, BYTE* output, DWORD rows,
                       bool storedOneIsDot) {
  if (rows == 0) return;

  // Fill bits to the blank value in the source: 1, so that the complement
  // below clears them, or 0 where the rows are copied as they are stored.
  // They lie in the 4-byte group that holds pixel width - 1, starting at byte
  // `group`; the masks are decided once, then each row takes a few ORs.
  const DWORD k = width % 32;
  const DWORD group = 4 * (width / 32);
  if (k != 0 && group < stride) {
    BYTE mask[4];
    for (DWORD j = 0; j < 4; ++j) {
      const DWORD firstPixel = 8 * j;
      mask[j] = firstPixel >= k       ? 0xFF
                : firstPixel + 8 <= k ? 0x00
                                      : static_cast<BYTE>(0xFF >> (k - firstPixel));
    }
    // A stride below the 4-byte multiple (rows stored unpadded) leaves part
    // of the group outside the row: those bytes belong to the next row.
    const DWORD inRow = stride - group < 4 ? stride - group : 4;
    for (DWORD i = 0; i < rows; ++i) {
      BYTE* row = source + static_cast<size_t>(i) * stride + group;
      if (storedOneIsDot) {
        for (DWORD j = 0; j < inRow; ++j) row[j] &= static_cast<BYTE>(~mask[j]);
        continue;
      }
      switch (inRow) {
        case 4: row[3] |= mask[3]; [[fallthrough]];
        case 3: row[2] |= mask[2]; [[fallthrough]];
        case 2: row[1] |= mask[1]; [[fallthrough]];
        default: row[0] |= mask[0];
      }
    }
  }

  // Bottom-up to top-down: complemented where a stored 0 (the first colour,
  // black in a standard monochrome file) is a dot, else as stored.
  for (DWORD r = 0; r < rows; ++r) {
    const BYTE* from = source + static_cast<size_t>(rows - 1 - r) * stride;
    BYTE* to = output + static_cast<size_t>(r) * stride;
    if (storedOneIsDot)
      std::memcpy(to, from, stride);
    else
      CopyComplemented(from, to, stride);
  }
}

namespace {

// The band encoder works on many byte positions of the rows at once: 16
// (two 64-bit lanes of a vector where the compiler has one, plain 64-bit
// words otherwise), then 8, then single positions for the rest. A block of
// positions takes two fixed networks of swaps: a bit transpose inside every
// byte (rows become columns) and a byte transpose that lays the three bytes
// of each column out in wire order, so the output goes out in 64-bit stores.
// Lanes are bytes in memory order, which is what the x86 targets give.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte lanes assume little-endian words");

typedef uint64_t Lanes8;

// The networks only pay when they stay in registers; compilers otherwise
// keep EncodeBlock out of line and spill its 24 words.
#define ALWAYS_INLINE __attribute__((always_inline))

// By reference: vectors passed or returned by value change the calling
// convention on targets without vector registers.
template <typename W>
ALWAYS_INLINE inline void LoadLanes(const BYTE* p, W& w) {
  std::memcpy(&w, p, sizeof w);
}

inline uint64_t Lane(const Lanes8& w, int) { return w; }
inline uint64_t Lane(const Lanes16& w, int i) { return w[i]; }
template <typename W>
constexpr int LaneCount() {
  return sizeof(W) / sizeof(uint64_t);
}

inline void Store64(BYTE* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Exchanges the bits of `a` under `mask` with those of `b` under mask << shift.
template <typename W>
ALWAYS_INLINE inline void SwapBlocks(W& a, W& b, int shift, uint64_t mask) {
  const W t = (a ^ (b >> shift)) & mask;
  a ^= t;
  b ^= t << shift;
}

// Eight rows (w[0] the top one), each byte lane the same byte position with
// its leftmost pixel in the high bit, become eight columns: afterwards w[p]
// holds, in every lane, column p of the lane with the top row in the high bit.
template <typename W>
ALWAYS_INLINE inline void TransposeBits(W (&w)[8]) {
  const uint64_t nibbles = 0x0F0F0F0F0F0F0F0Full, pairs = 0x3333333333333333ull,
                 singles = 0x5555555555555555ull;
  SwapBlocks(w[0], w[4], 4, nibbles);
  SwapBlocks(w[1], w[5], 4, nibbles);
  SwapBlocks(w[2], w[6], 4, nibbles);
  SwapBlocks(w[3], w[7], 4, nibbles);
  SwapBlocks(w[0], w[2], 2, pairs);
  SwapBlocks(w[1], w[3], 2, pairs);
  SwapBlocks(w[4], w[6], 2, pairs);
  SwapBlocks(w[5], w[7], 2, pairs);
  SwapBlocks(w[0], w[1], 1, singles);
  SwapBlocks(w[2], w[3], 1, singles);
  SwapBlocks(w[4], w[5], 1, singles);
  SwapBlocks(w[6], w[7], 1, singles);
}

// Byte j of w[i] changes place with byte i of w[j] (in every 64-bit lane).
template <typename W>
ALWAYS_INLINE inline void TransposeBytes(W (&w)[8]) {
  const uint64_t words = 0x00000000FFFFFFFFull, halves = 0x0000FFFF0000FFFFull,
                 bytes = 0x00FF00FF00FF00FFull;
  SwapBlocks(w[4], w[0], 32, words);
  SwapBlocks(w[5], w[1], 32, words);
  SwapBlocks(w[6], w[2], 32, words);
  SwapBlocks(w[7], w[3], 32, words);
  SwapBlocks(w[2], w[0], 16, halves);
  SwapBlocks(w[3], w[1], 16, halves);
  SwapBlocks(w[6], w[4], 16, halves);
  SwapBlocks(w[7], w[5], 16, halves);
  SwapBlocks(w[1], w[0], 8, bytes);
  SwapBlocks(w[3], w[2], 8, bytes);
  SwapBlocks(w[5], w[4], 8, bytes);
  SwapBlocks(w[7], w[6], 8, bytes);
}

// Byte position b of eight rows, `stride` bytes apart, from the top one at p.
template <typename W>
ALWAYS_INLINE inline void LoadGroup(const BYTE* p, size_t stride, W (&w)[8]) {
  LoadLanes(p, w[0]);
  LoadLanes(p + stride, w[1]);
  LoadLanes(p + 2 * stride, w[2]);
  LoadLanes(p + 3 * stride, w[3]);
  LoadLanes(p + 4 * stride, w[4]);
  LoadLanes(p + 5 * stride, w[5]);
  LoadLanes(p + 6 * stride, w[6]);
  LoadLanes(p + 7 * stride, w[7]);
}

// The byte positions from p on (8 per lane) of the band's 24 rows, to the
// 24 bytes each position takes from `band` on.
template <typename W>
ALWAYS_INLINE inline void EncodeBlock(const BYTE* p, size_t stride, BYTE* band) {
  W top[8], middle[8], bottom[8];  // column bytes of rows 0-7, 8-15, 16-23, per pixel
  LoadGroup(p, stride, top);
  LoadGroup(p + 8 * stride, stride, middle);
  LoadGroup(p + 16 * stride, stride, bottom);
  TransposeBits(top);
  TransposeBits(middle);
  TransposeBits(bottom);
  // A position's 24 bytes are pixel 0's top, middle, bottom byte, then pixel
  // 1's, and so on: three runs of 8, each gathered by one byte transpose.
  W first[8] = {top[0], middle[0], bottom[0], top[1], middle[1], bottom[1], top[2], middle[2]};
  W second[8] = {bottom[2], top[3], middle[3], bottom[3], top[4], middle[4], bottom[4], top[5]};
  W third[8] = {middle[5], bottom[5], top[6], middle[6], bottom[6], top[7], middle[7], bottom[7]};
  TransposeBytes(first);
  TransposeBytes(second);
  TransposeBytes(third);
  for (int lane = 0; lane < LaneCount<W>(); ++lane)
    for (int i = 0; i < 8; ++i) {
      BYTE* out = band + 24 * (8 * lane + i);
      Store64(out, Lane(first[i], lane));
      Store64(out + 8, Lane(second[i], lane));
      Store64(out + 16, Lane(third[i], lane));
    }
}

// One byte position, for the last few of a row: the byte of row i (0 at the
// top) in bits 63 - 8i to 56 - 8i.
inline uint64_t Gather8(const BYTE* p, size_t stride) {
  return (uint64_t(p[0]) << 56) | (uint64_t(p[stride]) << 48) | (uint64_t(p[2 * stride]) << 40) |
         (uint64_t(p[3 * stride]) << 32) | (uint64_t(p[4 * stride]) << 24) |
         (uint64_t(p[5 * stride]) << 16) | (uint64_t(p[6 * stride]) << 8) | uint64_t(p[7 * stride]);
}

// The same 8 x 8 bit transpose on one word holding eight rows of one byte.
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

inline void EncodePosition(const BYTE* p, size_t stride, BYTE* out) {
  Scatter8(Transpose8x8(Gather8(p, stride)), out);
  Scatter8(Transpose8x8(Gather8(p + 8 * stride, stride)), out + 1);
  Scatter8(Transpose8x8(Gather8(p + 16 * stride, stride)), out + 2);
}

// All 24 rows present, `stride` bytes apart from the top one at `first`;
// byte positions 0 to width - 1 are encoded. Built twice below: the same
// code compiled for any x86, and compiled with SSE2, where the 16-position
// blocks live in vector registers instead of pairs of 32-bit ones.
ALWAYS_INLINE inline void EncodeFullBandBody(const BYTE* first, size_t stride, DWORD width,
                                             BYTE* band) {
  DWORD b = 0;
  for (; b + 16 <= width; b += 16) EncodeBlock<Lanes16>(first + b, stride, band + 24 * b);
  for (; b + 8 <= width; b += 8) EncodeBlock<Lanes8>(first + b, stride, band + 24 * b);
  for (; b < width; ++b) EncodePosition(first + b, stride, band + 24 * b);
}

void EncodeFullBandPortable(const BYTE* first, size_t stride, DWORD width, BYTE* band) {
  EncodeFullBandBody(first, stride, width, band);
}

#if defined(__x86_64__)
// Every x86-64 processor has SSE2 and its ABI keeps the stack 16-byte
// aligned: no question to the CPU, no realignment.
void EncodeFullBandSse2(const BYTE* first, size_t stride, DWORD width, BYTE* band) {
  EncodeFullBandBody(first, stride, width, band);
}

bool CpuHasSse2() { return true; }
#elif defined(__i386__)
// 32-bit Windows keeps the stack 4-byte aligned, and hosts built for it call
// the DLL so: the vectors this build keeps on the stack need it realigned.
__attribute__((target("sse2"), force_align_arg_pointer)) void EncodeFullBandSse2(const BYTE* first,
                                                                                 size_t stride,
                                                                                 DWORD width,
                                                                                 BYTE* band) {
  EncodeFullBandBody(first, stride, width, band);
}

bool CpuHasSse2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CPUID leaf 1, EDX bit 26. CPUs without leaf 1 have no SSE2 either.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 26)) != 0;
}
#else
void EncodeFullBandSse2(const BYTE* first, size_t stride, DWORD width, BYTE* band) {
  EncodeFullBandBody(first, stride, width, band);
}

bool CpuHasSse2() { return false; }
#endif

typedef void (*FullBandEncoder)(const BYTE*, size_t, DWORD, BYTE*);

FullBandEncoder EncoderFor(BandEncoderPath path) {
  return path == BandEncoderPath::kSse2 ? EncodeFullBandSse2 : EncodeFullBandPortable;
}

void EncodeBand(FullBandEncoder encodeFull, const BYTE* raster, DWORD stride, DWORD firstRow,
                DWORD rows, BYTE* band) {
  if (stride == 0 || rows == 0) return;
  const BYTE* first = raster + static_cast<size_t>(firstRow) * stride;
  if (rows >= kBandRows) {
    encodeFull(first, stride, stride, band);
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
    encodeFull(padded, width, width, band + static_cast<size_t>(start) * kBandRows);
  }
}

}  // namespace

bool BandEncoderPathAvailable(BandEncoderPath path) {
  return path == BandEncoderPath::kPortable || CpuHasSse2();
}

BandEncoderPath ChosenBandEncoderPath() {
  // Asked once: the CPU does not change under a running process.
  static const BandEncoderPath chosen =
      CpuHasSse2() ? BandEncoderPath::kSse2 : BandEncoderPath::kPortable;
  return chosen;
}

void EncodeRasterBandWith(BandEncoderPath path, const BYTE* raster, DWORD stride, DWORD firstRow,
                          DWORD rows, BYTE* band) {
  EncodeBand(EncoderFor(path), raster, stride, firstRow, rows, band);
}

void EncodeRasterBand(const BYTE* raster, DWORD stride, DWORD firstRow, DWORD rows, BYTE* band) {
  EncodeBand(EncoderFor(ChosenBandEncoderPath()), raster, stride, firstRow, rows, band);
}
