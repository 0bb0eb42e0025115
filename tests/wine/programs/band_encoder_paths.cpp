// Both builds of the band encoder as the DLL's compiler makes them (i686, the
// DLL's objects), each forced in turn and also the one CPUID chose, against
// the per-dot rule over a table of band widths, lengths and positions. Run
// under Wine by tests/wine/band_encoder_wine_test.cpp; prints one line per
// mismatch and a summary, exits 0 when every build matched everywhere.
#include <cstdio>
#include <random>
#include <vector>

#include "bitmap/bitmap.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes ReferenceBand(const Bytes& raster, DWORD stride, DWORD firstRow, DWORD rows) {
  Bytes band(24 * stride, 0);
  for (DWORD c = 0; c < 8 * stride; ++c)
    for (DWORD i = 0; i < rows; ++i)
      if ((raster[size_t(firstRow + i) * stride + c / 8] >> (7 - c % 8)) & 1)
        band[3 * c + i / 8] |= BYTE(0x80 >> (i % 8));
  return band;
}

}  // namespace

int main() {
  struct Path { const char* name; BandEncoderPath path; bool chosen; };
  const Path paths[] = {{"portable", BandEncoderPath::kPortable, false},
                        {"sse2", BandEncoderPath::kSse2, false},
                        {"chosen", ChosenBandEncoderPath(), true}};
  std::mt19937 random(24);
  int cases = 0, mismatches = 0;
  for (const Path& p : paths) {
    if (!BandEncoderPathAvailable(p.path)) {
      std::printf("%s: not available on this CPU\n", p.name);
      continue;
    }
    for (DWORD stride : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 24u, 47u, 48u, 100u})
      for (DWORD rows = 1; rows <= 24; ++rows)
        for (DWORD firstRow : {0u, 24u, 48u}) {
          Bytes raster(size_t(firstRow + rows) * stride);
          for (BYTE& b : raster) b = static_cast<BYTE>(random());
          Bytes band(24 * stride, 0xC3);
          if (p.chosen)
            EncodeRasterBand(raster.data(), stride, firstRow, rows, band.data());
          else
            EncodeRasterBandWith(p.path, raster.data(), stride, firstRow, rows, band.data());
          ++cases;
          if (band != ReferenceBand(raster, stride, firstRow, rows)) {
            ++mismatches;
            std::printf("MISMATCH %s: stride %lu rows %lu first row %lu\n", p.name,
                        static_cast<unsigned long>(stride), static_cast<unsigned long>(rows),
                        static_cast<unsigned long>(firstRow));
          }
        }
  }
  std::printf("chosen %s; %d cases, %d mismatches\n",
              ChosenBandEncoderPath() == BandEncoderPath::kSse2 ? "sse2" : "portable", cases,
              mismatches);
  std::fflush(stdout);
  return mismatches == 0 && cases > 0 ? 0 : 1;
}
