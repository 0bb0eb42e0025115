// Fuzzes CDib::Load: the input is the file. A load must never reach outside
// the file or its block, must agree with the reference on whether the file
// loads and where its rows lie, and must leave no handle or block behind.
// See fuzz_support.h for the control bytes.
#include <cstddef>
#include <cstring>

#include "bitmap/bitmap.h"
#include "library_reset.h"
#include "bmp_model.h"
#include "fuzz_support.h"

namespace {

// Reads and writes every byte the object says is there, so ASan sees any
// size it overstates, and checks the fields against the file.
void CheckLoaded(const CDib& dib, const uint8_t* data, size_t size, const model::Load& expected) {
  FUZZ_REQUIRE(dib.IsLoaded(), "TRUE without IsLoaded");
  FUZZ_REQUIRE(dib.Bits() != nullptr, "no rows");
  FUZZ_REQUIRE(dib.BitsSize() <= size - 14, "%u bytes of rows in a file of %zu", dib.BitsSize(),
               size);
  // The rows run to the end of the block, which holds the file from byte 14.
  const uint64_t offset = (size - 14) - dib.BitsSize();
  FUZZ_REQUIRE(std::memcmp(dib.Bits(), data + 14 + offset, dib.BitsSize()) == 0,
               "rows differ from the file");
  FUZZ_REQUIRE(
      std::memcmp(&dib.InfoHeader(), data + 14, offsetof(BITMAPINFOHEADER, biClrUsed)) == 0,
      "info header differs from the file");
  volatile BYTE sink = 0;
  for (DWORD i = 0; i < dib.BitsSize(); ++i) {
    sink = sink ^ dib.Bits()[i];
    dib.Bits()[i] = static_cast<BYTE>(~dib.Bits()[i]);  // the rows are the caller's to change
  }

  if (expected.verdict != model::Verdict::kLoads) return;
  FUZZ_REQUIRE(offset == expected.bitsOffset ||
                   (expected.bitsOffsetOpen && offset == expected.altBitsOffset),
               "rows at block offset %llu, expected %llu", static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(expected.bitsOffset));
  const uint64_t colours = (expected.tableEnd - dib.InfoHeader().biSize) / 4;
  FUZZ_REQUIRE(dib.InfoHeader().biClrUsed == colours,
               "biClrUsed %u, expected the colour count %llu", dib.InfoHeader().biClrUsed,
               static_cast<unsigned long long>(colours));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::Reset();
  const fuzz::Plan plan = fuzz::ReadPlan(data, size);
  const bool faulty =
      plan.fault >= fuzz::Fault::kGlobalAllocFails && plan.fault <= fuzz::Fault::kFileHeldElsewhere;
  fake::File& file = fake::AddFile(fuzz::kBitmapPath, fake::Bytes(data, data + size));
  fuzz::ScriptLoadFault(plan, file);
  const model::Load expected = model::ExpectLoad(data, size);

  {
    CDib dib;
    for (int round = 0; round < (fuzz::SecondVariant(data, size) ? 2 : 1); ++round) {
      const size_t firstCall = fake::Calls().size();
      const BOOL loaded = dib.Load(fuzz::kBitmapPath);
      FUZZ_REQUIRE(file.openCount == 0, "the file is still open after Load");
      if (!faulty && expected.verdict != model::Verdict::kOpen)
        FUZZ_REQUIRE(loaded == (expected.verdict == model::Verdict::kLoads),
                     "Load gave %s; the file %s", loaded ? "TRUE" : "FALSE",
                     expected.verdict == model::Verdict::kLoads ? "is sound" : "must be refused");
      if (loaded) {
        FUZZ_REQUIRE(expected.verdict != model::Verdict::kRefused,
                     "TRUE for a file that must be refused");
        FUZZ_REQUIRE(fuzz::LoadRanClean(firstCall),
                     "TRUE after a failed or short read or a failed allocation");
        FUZZ_REQUIRE(plan.fault != fuzz::Fault::kFileHeldElsewhere,
                     "TRUE for a file held open elsewhere");
        CheckLoaded(dib, data, size, expected);
      } else {
        FUZZ_REQUIRE(!dib.IsLoaded(), "FALSE with IsLoaded");
      }
    }
  }
  fuzz::RequireCleanStandIn();
  return 0;
}
