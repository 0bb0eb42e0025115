// The band encoder as the DLL ships it: both of its builds, cross-compiled
// from the DLL's own objects, run under Wine against the per-dot rule
// (tests/wine/programs/band_encoder_paths.cpp). On this machine's CPU the
// SSE2 build must be the one chosen.
#include <gtest/gtest.h>

#include <string>

#include "wine_rig.h"

namespace {

TEST(BandEncoderWine, BothBuildsMatchThePerDotRuleAndSse2IsChosen) {
  tarvik::wine::WineRig rig;
  std::string out;
  EXPECT_EQ(rig.Run("band_encoder_paths.exe", {}, &out), 0) << out;
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  EXPECT_NE(out.find("chosen sse2; 2592 cases, 0 mismatches"), std::string::npos) << out;
}

}  // namespace
