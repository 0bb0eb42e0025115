// The logo corpus (tests/wine/logos: files made by ImageMagick, Pillow and
// netpbm) through the library against the stand-in, under the sanitizers:
// each file that prints sends exactly the dots its picture shows, in one
// write; each refused one leaves COM2 alone. The Wine test does the same with
// the real DLL.
#include <string>
#include <vector>

#include "library_fixture.h"
#include "logo_corpus.h"
#include "tarvik.h"

namespace {

using logoCorpus = LibraryTest;

TEST_F(logoCorpus, EveryFilePrintsAsShownOrIsRefused) {
  const std::vector<logos::Entry> corpus = logos::Corpus();
  ASSERT_FALSE(corpus.empty()) << "no corpus at " << logos::kCorpus;
  for (const logos::Entry& e : corpus) {
    SCOPED_TRACE(e.file + " (" + e.verdict + "; made by" + e.how + ")");
    fake::Reset();
    fake::Device& com2 = fake::AddDevice("COM2");
    fake::AddFile("c:\\logo.bmp", logos::ReadAll(logos::kCorpus + e.file));
    const int result = PrintBitmapFile("c:\\logo.bmp", 1);
    if (e.verdict != "prints") {
      EXPECT_EQ(result, RESULT_FAIL);
      EXPECT_TRUE(fake::CallsOf("CreateFileA", "COM2").empty());
      continue;
    }
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_EQ(fake::CallsOf("WriteFile", "COM2").size(), 1u);
    EXPECT_EQ(logos::CompareWithPicture(com2.written, e.file), "");
  }
}

}  // namespace
