// The table of reasons and the one answer path: every row complete, the
// words the answer leaves (per thread, empty after a success), and
// GetLastReason's contract (length, cut, null, the last error left alone).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "library_fixture.h"
#include "reasons/reasons.h"
#include "tarvik.h"

namespace {

std::string Words() {
  char words[2048];
  std::memset(words, '#', sizeof words);
  const int length = GetLastReason(words, static_cast<int>(sizeof words));
  EXPECT_EQ(length, static_cast<int>(std::strlen(words)));
  return words;
}

TEST(reasonTable, EveryRowIsWhole) {
  size_t count = 0;
  const ReasonRow* rows = ReasonTable(&count);
  ASSERT_EQ(count, static_cast<size_t>(Reason::kCount));
  std::set<std::string> names;
  for (size_t i = 1; i < count; ++i) {
    const ReasonRow& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "a name twice";
    EXPECT_NE(row.code, ERROR_SUCCESS);
    EXPECT_NE(row.exports, 0u) << "no export can leave it";
    for (unsigned bit = 1; bit != 0 && bit <= row.exports; bit <<= 1)
      if (row.exports & bit) EXPECT_STRNE(ReasonExportNames(bit), "");
    for (const char* sentence : {row.cashier, row.technician}) {
      const size_t n = std::strlen(sentence);
      ASSERT_GT(n, 0u);
      EXPECT_TRUE(sentence[0] >= 'A' && sentence[0] <= 'Z') << sentence;
      EXPECT_EQ(sentence[n - 1], '.') << sentence;
    }
  }
  EXPECT_EQ(rows[0].code, ERROR_SUCCESS);
}

class answerPath : public LibraryTest {};

// The words of a failure: what happened, the cashier's sentence, the
// technician's; the code last, so nothing after it changes it.
TEST_F(answerPath, AFailureLeavesItsCodeAndWordsASuccessClearsThem) {
  EXPECT_EQ(Answer(Failed(Reason::kScaleSilent, 0, "COM6: the board sent nothing for %d s", 2),
                   RESULT_OK, RESULT_FAIL),
            RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(Words(), std::string("COM6: the board sent nothing for 2 s. ") +
                         ReasonOf(Reason::kScaleSilent).cashier + " Technician: " +
                         ReasonOf(Reason::kScaleSilent).technician);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT) << "reading the words keeps the code";

  // A system code of its own beats the row's usual one.
  Answer(Failed(Reason::kScalePortFailed, ERROR_NOT_READY, "x"), RESULT_OK, RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  EXPECT_EQ(Answer(Succeeded(), 1, 0), 1);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Words(), "");
}

TEST_F(answerPath, GetLastReasonCutsAnswersTheLengthAndRefusesNoBuffer) {
  Answer(Failed(Reason::kQueueEmpty, 0, "BeginPrint: nothing is queued"), RESULT_OK, RESULT_FAIL);
  const std::string whole = Words();
  const int length = static_cast<int>(whole.size());

  char small[8];
  std::memset(small, '#', sizeof small);
  SetLastError(4242);
  EXPECT_EQ(GetLastReason(small, 8), length);
  EXPECT_EQ(std::string(small), whole.substr(0, 7));
  EXPECT_EQ(GetLastError(), 4242u);

  char one = '#';
  EXPECT_EQ(GetLastReason(&one, 1), length);
  EXPECT_EQ(one, '\0');

  for (int size : {0, -1, -2147483647 - 1}) {
    char untouched[4] = {'#', '#', '#', '#'};
    SetLastError(0);
    EXPECT_EQ(GetLastReason(untouched, size), length) << size;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << size;
    EXPECT_EQ(std::string(untouched, 4), "####") << size;
  }
  SetLastError(0);
  EXPECT_EQ(GetLastReason(nullptr, 64), length);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Words(), whole) << "a refused GetLastReason keeps the words";
}

// Per thread: another thread's failure and success touch only its own words.
TEST_F(answerPath, WordsArePerThread) {
  Answer(Failed(Reason::kTextNull, 0, "PrintText: mine"), RESULT_OK, RESULT_FAIL);
  std::string otherBefore, otherAfter;
  std::thread other([&] {
    otherBefore = Words();
    Answer(Failed(Reason::kLogoDevice, 0, "CON: theirs"), RESULT_OK, RESULT_FAIL);
    otherAfter = Words();
  });
  other.join();
  EXPECT_EQ(otherBefore, "") << "a new thread starts with no words";
  EXPECT_EQ(otherAfter.rfind("CON: theirs", 0), 0u) << otherAfter;
  EXPECT_EQ(Words().rfind("PrintText: mine", 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A detail longer than its room is cut, never overrun; the words still end
// with the row's sentences cut to the thread's block.
TEST_F(answerPath, LongDetailsAreCut) {
  const std::string path(5000, 'p');
  Answer(Failed(Reason::kLogoMissing, ERROR_FILE_NOT_FOUND, "%s: no such file", path.c_str()),
         RESULT_OK, RESULT_FAIL);
  const std::string words = Words();
  EXPECT_LT(words.size(), 1024u);
  EXPECT_EQ(words.substr(0, kReasonDetailSize - 1), path.substr(0, kReasonDetailSize - 1));
}

}  // namespace
