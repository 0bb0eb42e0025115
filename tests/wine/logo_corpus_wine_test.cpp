// Logos as shops make them: every file of tests/wine/logos printed through
// the real tarvik.dll under Wine. A file marked "prints" must put on the paper
// exactly the dots its picture shows, as Pillow read it (the .pbm beside it);
// one marked "refused:<reason>" must answer 255 and send nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../unit/logo_corpus.h"
#include "printer_session.h"

namespace {

using logoCorpusWine = tarvik::wine::PrinterSessionTest;

TEST_F(logoCorpusWine, EveryFilePrintsAsShownOrIsRefused) {
  const std::vector<logos::Entry> corpus = logos::Corpus();
  ASSERT_FALSE(corpus.empty()) << "no corpus at " << logos::kCorpus;
  for (const logos::Entry& e : corpus) {
    SCOPED_TRACE(e.file + " (" + e.verdict + "; made by" + e.how + ")");
    rig_->Stage(e.file, logos::ReadAll(logos::kCorpus + e.file));
    printer_->Clear();
    const int result = Call("PrintBitmapFile \"" + e.file + "\" 1");
    if (e.verdict != "prints") {
      EXPECT_EQ(result, 255);
      EXPECT_TRUE(printer_->WaitForQuiet(300, 2000).empty());
      continue;
    }
    EXPECT_EQ(result, 240);
    logos::Picture shown;
    ASSERT_TRUE(
        logos::ReadPbm(logos::kCorpus + e.file.substr(0, e.file.size() - 4) + ".pbm", &shown));
    printer_->WaitForBytes(logos::JobSize(shown.width, shown.rows.size()), 10000);
    EXPECT_EQ(logos::CompareWithPicture(printer_->WaitForQuiet(200, 5000), e.file), "");
  }
}

}  // namespace
