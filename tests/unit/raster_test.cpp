// Image preparation and the band encoder, against plain per-pixel rules.
// Buffers are exactly as large as the contract says, so a byte read or
// written past them is an ASan report.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitmap/bitmap.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (BYTE& v : b) v = static_cast<BYTE>(gen());
  return b;
}

// ---- PrepareRasterRows ----

struct WidthCase {
  DWORD width;
  DWORD stride;
  Bytes keep;  // per byte of a row: the output is (NOT stored) AND keep
};

// Each row of the output is its mirror row complemented and masked; the
// source gets exactly the masked-off bits set, in its own row and no other.
TEST(rasterPrepare, WidthTable) {
  const std::vector<WidthCase> cases = {
      {1, 4, {0x80, 0x00, 0x00, 0x00}},
      {8, 4, {0xFF, 0x00, 0x00, 0x00}},
      {9, 4, {0xFF, 0x80, 0x00, 0x00}},
      {16, 4, {0xFF, 0xFF, 0x00, 0x00}},
      {17, 4, {0xFF, 0xFF, 0x80, 0x00}},
      {24, 4, {0xFF, 0xFF, 0xFF, 0x00}},
      {25, 4, {0xFF, 0xFF, 0xFF, 0x80}},
      {31, 4, {0xFF, 0xFF, 0xFF, 0xFE}},
      {32, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {33, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}},
      {48, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {100,
       16,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0}},
      {384, 48, Bytes(48, 0xFF)},
      {383, 48,
       [] {
         Bytes k(48, 0xFF);
         k[47] = 0xFE;
         return k;
       }()},
      // Rows wider than the standard length: the extra bytes are not forced.
      {8, 8, {0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Rows stored unpadded: the fill bits stop at the row's own bytes.
      {8, 1, {0xFF}},
      {1, 1, {0x80}},
      {12, 2, {0xFF, 0xF0}},
      {20, 3, {0xFF, 0xFF, 0xF0}},
      {40, 5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {36, 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00}},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " stride " + std::to_string(c.stride));
    ASSERT_EQ(c.keep.size(), c.stride);
    const DWORD rows = 3;
    const Bytes stored = RandomBytes(rows * c.stride, c.width * 131 + c.stride);
    Bytes source = stored;
    Bytes output(rows * c.stride, 0x5A);
    PrepareRasterRows(c.width, c.stride, source.data(), output.data(), rows);
    for (DWORD r = 0; r < rows; ++r)
      for (DWORD j = 0; j < c.stride; ++j) {
        const BYTE from = stored[(rows - 1 - r) * c.stride + j];
        EXPECT_EQ(output[r * c.stride + j], BYTE(~from & c.keep[j]))
            << "output row " << r << " byte " << j;
        EXPECT_EQ(source[r * c.stride + j], BYTE(stored[r * c.stride + j] | ~c.keep[j]))
            << "source row " << r << " byte " << j;
      }
  }
}

TEST(rasterPrepare, NothingToDoTouchesNothing) {
  Bytes source = RandomBytes(8, 7);
  const Bytes before = source;
  Bytes output(8, 0x5A);
  PrepareRasterRows(1, 4, source.data(), output.data(), 0);  // no rows
  EXPECT_EQ(source, before);
  EXPECT_EQ(output, Bytes(8, 0x5A));
  PrepareRasterRows(1, 0, source.data(), output.data(), 5);  // rows of 0 bytes
  EXPECT_EQ(source, before);
  EXPECT_EQ(output, Bytes(8, 0x5A));
}

// ---- EncodeRasterBand ----

bool RasterBit(const Bytes& raster, DWORD stride, DWORD row, DWORD x) {
  return (raster[size_t(row) * stride + x / 8] >> (7 - x % 8)) & 1;
}

// The band as the ESC * 33 data are defined, one dot at a time.
Bytes ReferenceBand(const Bytes& raster, DWORD stride, DWORD firstRow, DWORD rows) {
  Bytes band(24 * stride, 0);
  for (DWORD c = 0; c < 8 * stride; ++c)
    for (DWORD i = 0; i < rows; ++i)
      if (RasterBit(raster, stride, firstRow + i, c)) band[3 * c + i / 8] |= BYTE(0x80 >> (i % 8));
  return band;
}

TEST(rasterEncode, SingleDotLandsOnItsOneBit) {
  const DWORD stride = 2;
  for (DWORD r = 0; r < 24; ++r)
    for (DWORD c = 0; c < 8 * stride; ++c) {
      Bytes raster(24 * stride, 0);
      raster[r * stride + c / 8] = BYTE(0x80 >> (c % 8));
      Bytes band(24 * stride, 0xA5);
      EncodeRasterBand(raster.data(), stride, 0, 24, band.data());
      Bytes expected(24 * stride, 0);
      expected[3 * c + r / 8] = BYTE(0x80 >> (r % 8));
      ASSERT_EQ(band, expected) << "dot at row " << r << " column " << c;
    }
}

TEST(rasterEncode, NamedBytes) {
  struct Case {
    DWORD row, column, byte;
    BYTE value;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, 0x80}, {7, 0, 0, 0x01}, {8, 0, 1, 0x80}, {23, 0, 2, 0x01}, {8, 9, 28, 0x80}}) {
    Bytes raster(24 * 2, 0);
    raster[c.row * 2 + c.column / 8] = BYTE(0x80 >> (c.column % 8));
    Bytes band(48, 0);
    EncodeRasterBand(raster.data(), 2, 0, 24, band.data());
    EXPECT_EQ(band[c.byte], c.value) << "row " << c.row << " column " << c.column;
  }

  Bytes raster(24, 0);
  raster[0] = 0xF0;
  Bytes band(24, 0xEE);
  EncodeRasterBand(raster.data(), 1, 0, 24, band.data());
  Bytes expected(24, 0);
  expected[0] = expected[3] = expected[6] = expected[9] = 0x80;
  EXPECT_EQ(band, expected);
}

// Any raster, any band, any length of a final band, rows past the band left
// out of the buffer entirely: the same bytes as the per-dot rule, from both
// builds of the encoder and from the one EncodeRasterBand chooses.
TEST(rasterEncode, MatchesReferenceForEveryBandShapeOnEveryPath) {
  struct Path {
    const char* name;
    BandEncoderPath path;
    bool chosen;
  };
  const Path paths[] = {{"portable", BandEncoderPath::kPortable, false},
                        {"sse2", BandEncoderPath::kSse2, false},
                        {"chosen", ChosenBandEncoderPath(), true}};
  for (const Path& p : paths) {
    if (!BandEncoderPathAvailable(p.path)) {
      ADD_FAILURE() << p.name << " is not available on an x86-64 machine";
      continue;
    }
    uint32_t seed = 1;
    for (DWORD stride : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 24u, 47u, 48u, 100u})
      for (DWORD rows = 1; rows <= 24; ++rows)
        for (DWORD firstRow : {0u, 24u, 48u}) {
          const Bytes raster = RandomBytes(size_t(firstRow + rows) * stride, seed++);
          Bytes band(24 * stride, 0xC3);
          if (p.chosen)
            EncodeRasterBand(raster.data(), stride, firstRow, rows, band.data());
          else
            EncodeRasterBandWith(p.path, raster.data(), stride, firstRow, rows, band.data());
          ASSERT_EQ(band, ReferenceBand(raster, stride, firstRow, rows))
              << p.name << ": stride " << stride << " rows " << rows << " first row " << firstRow;
        }
  }
}

TEST(rasterEncode, BlackBandsByLength) {
  struct Case {
    DWORD rows;
    BYTE top, middle, bottom;
  };
  for (const Case& c : std::vector<Case>{{24, 0xFF, 0xFF, 0xFF},
                                         {1, 0x80, 0x00, 0x00},
                                         {9, 0xFF, 0x80, 0x00},
                                         {16, 0xFF, 0xFF, 0x00},
                                         {23, 0xFF, 0xFF, 0xFE}}) {
    const Bytes raster(c.rows, 0xFF);
    Bytes band(24, 0x11);
    EncodeRasterBand(raster.data(), 1, 0, c.rows, band.data());
    for (DWORD col = 0; col < 8; ++col) {
      EXPECT_EQ(band[3 * col], c.top) << c.rows << " rows, column " << col;
      EXPECT_EQ(band[3 * col + 1], c.middle) << c.rows << " rows, column " << col;
      EXPECT_EQ(band[3 * col + 2], c.bottom) << c.rows << " rows, column " << col;
    }
  }
}

TEST(rasterEncode, EveryByteOfTheBandIsRewritten) {
  const DWORD stride = 48;
  const Bytes black(24 * stride, 0xFF);
  Bytes band(24 * stride, 0);
  EncodeRasterBand(black.data(), stride, 0, 24, band.data());
  EXPECT_EQ(band, Bytes(24 * stride, 0xFF));
  const Bytes blankRow(stride, 0x00);
  EncodeRasterBand(blankRow.data(), stride, 0, 1, band.data());
  EXPECT_EQ(band, Bytes(24 * stride, 0x00));
}

TEST(rasterEncode, StrideZeroWritesNothing) {
  Bytes band(4, 0x77);
  EncodeRasterBand(nullptr, 0, 0, 24, band.data());
  EncodeRasterBand(nullptr, 0, 24, 5, band.data());
  EXPECT_EQ(band, Bytes(4, 0x77));
}

}  // namespace
