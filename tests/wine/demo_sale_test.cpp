// The demo sale end to end: the real DLL under Wine weighs on the simulated
// board and prints on the simulated printer, and the paper comes out as the
// committed picture and layout.
//
// TARVIK_UPDATE_GOLDEN=1 writes both anew into tests/wine/golden/ (look at
// the picture before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demo_sale.h"
#include "paper_compare.h"

namespace {

const std::string kSource = TARVIK_SOURCE_DIR;
const std::string kGolden = kSource + "/tests/wine/golden/demo_receipt";  // .png, .layout.txt

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DemoSale, WeighsPrintsAndMatchesTheCommittedReceipt) {
  tarvik::demo::DemoResult demo =
      tarvik::demo::RunDemo(kSource + "/demo/sale.ctl", kSource + "/demo/logo.bmp");
  ASSERT_TRUE(demo.sale.ok) << demo.sale.error;
  EXPECT_EQ(demo.sale.weight, "1.250");  // 1570 g on the platter less 320 g of tare
  EXPECT_EQ(::testing::PrintToString(demo.boardCommands),
            ::testing::PrintToString(
                std::vector<std::string>{"PAUSE", "ZERO", "RESUME", "PAUSE", "TARE", "RESUME"}));
  // A zero leaves three pairs of marks, a tare five; each ends CR CR LF on disk.
  EXPECT_EQ(CountOf(demo.trace, "\r\r\n"), 16) << demo.trace;
  EXPECT_EQ(demo.paper.cuts, 1);
  EXPECT_EQ(demo.paper.drawerPulses, 1);
  EXPECT_EQ(demo.paper.unknown, 0);

  // Compared by what matters (sim/paper_compare.h), so that a new FreeType
  // or font build does not fail it: layout and bit images exactly, glyphs
  // within a tolerance.
  if (std::getenv("TARVIK_UPDATE_GOLDEN")) {
    ASSERT_TRUE(::sim::WriteGolden(demo.paper, kGolden));
    GTEST_SKIP() << "wrote " << kGolden << ".png and .layout.txt";
  }
  const ::sim::PaperComparison compared = ::sim::CompareWithGolden(demo.paper, kGolden);
  if (!compared.same) {
    const std::string where = ::testing::TempDir() + "demo_receipt.actual.png";
    ::sim::WritePng(where, demo.paper);
    ADD_FAILURE() << "the receipt differs from " << kGolden << ".png:\n"
                  << compared.report << "this run's receipt is at " << where;
  }
}

}  // namespace
