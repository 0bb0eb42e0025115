// Both builds of the band encoder as the DLL's compiler makes them (i686, the
// DLL's objects), each forced in turn and also the one CPUID chose, against
// the per-dot rule over a table of band widths, lengths and positions. Run
// under Wine by tests/wine/band_encoder_wine_test.cpp; prints one line per
// mismatch and a summary, exits 0 when every build matched everywhere. The
// chosen build also runs on a misaligned stack, as 32-bit hosts may call.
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

#if defined(__i386__)
// Calls fn with the stack 4 bytes off the 16-byte alignment that this
// compiler keeps, as a host built for 4-byte stacks calls the DLL.
extern "C" void CallWithMisalignedStack(void (*fn)());
asm(".text\n"
    "_CallWithMisalignedStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $4, %esp\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");
#else
void CallWithMisalignedStack(void (*fn)()) { fn(); }
#endif

bool g_misalignedMatched = false;

// The largest band through the chosen build, on a misaligned stack.
void EncodeOnMisalignedStack() {
  Bytes raster(24 * 48);
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<BYTE>(i * 37 + 11);
  Bytes band(24 * 48, 0);
  EncodeRasterBand(raster.data(), 48, 0, 24, band.data());
  g_misalignedMatched = band == ReferenceBand(raster, 48, 0, 24);
}

}  // namespace

int main() {
  struct Path {
    const char* name;
    BandEncoderPath path;
    bool chosen;
  };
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
  CallWithMisalignedStack(EncodeOnMisalignedStack);
  if (!g_misalignedMatched) {
    ++mismatches;
    std::printf("MISMATCH on a stack 4 bytes off alignment\n");
  }
  std::printf("chosen %s; %d cases, %d mismatches\n",
              ChosenBandEncoderPath() == BandEncoderPath::kSse2 ? "sse2" : "portable", cases,
              mismatches);
  std::fflush(stdout);
  return mismatches == 0 && cases > 0 ? 0 : 1;
}
