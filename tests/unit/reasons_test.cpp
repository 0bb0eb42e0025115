// The table of reasons and the one answer path: every row complete, the
// words the answer leaves (per thread, empty after a success), and
// GetLastReason's contract (length, cut, null, the last error left alone).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// ---- The table where hosts read it ----

namespace {

std::string Source(const std::string& relative) {
  FILE* file = std::fopen((std::string(TARVIK_SOURCE_DIR) + "/" + relative).c_str(), "rb");
  EXPECT_NE(file, nullptr) << relative;
  std::string text;
  if (!file) return text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

std::string Exports(unsigned bits) {
  std::string names;
  for (unsigned bit = 1; bit != 0 && bit <= bits; bit <<= 1)
    if (bits & bit) names += (names.empty() ? "" : ", ") + std::string(ReasonExportNames(bit));
  return names;
}

// "a, b" as "`a`, `b`".
std::string Backticked(const std::string& list) {
  std::string out = "`";
  for (char c : list) out += c == ',' ? std::string("`,") : c == ' ' ? std::string(" `") : std::string(1, c);
  return out + "`";
}

// docs/host-api.md's table of reasons, one row per reason, as the table makes it.
std::string HostApiReasonRows() {
  size_t count = 0;
  const ReasonRow* rows = ReasonTable(&count);
  std::string text =
      "| reason | code | left by | for the cashier (or the host's developer) | for the "
      "technician |\n|---|---|---|---|---|\n";
  for (size_t i = 1; i < count; ++i) {
    const ReasonRow& r = rows[i];
    const std::string code = std::to_string(r.code);
    text += "| `" + std::string(r.name) + "` | " +
            (r.systemCode ? "the system's (" + code + ", ...)" : code) + " | " +
            Backticked(Exports(r.exports)) + " | " + r.cashier + " | " + r.technician + " |\n";
  }
  return text;
}

}  // namespace

// The host's page shows the table of reasons as the library holds it: a
// reason added, renamed or reworded here changes the page, or this fails
// and prints the rows the page must hold.
TEST(reasonTable, TheHostApiPageShowsTheTable) {
  const std::string page = Source("docs/host-api.md");
  const std::string rows = HostApiReasonRows();
  EXPECT_NE(page.find(rows), std::string::npos)
      << "docs/host-api.md must hold these rows, as they are:\n" << rows;
}

// tarvik.h's comment for each group of exports lists each code that group
// can leave, with its Win32 name, and names each reason.
TEST(reasonTable, TheHeaderListsEachGroupsCodes) {
  const std::string header = Source("include/tarvik.h");
  // The comment block of a group: from its first line to the end of the
  // comment.
  const auto block = [&header](const std::string& start) {
    const size_t at = header.find(start);
    EXPECT_NE(at, std::string::npos) << start;
    if (at == std::string::npos) return std::string();
    // As one line: a code and its name may stand on two.
    std::string text;
    for (char c : header.substr(at, header.find("*/", at) - at)) {
      if (c == '\n' || c == '*') c = ' ';
      if (c != ' ' || text.empty() || text.back() != ' ') text += c;
    }
    return text;
  };
  const struct {
    unsigned exports;
    std::string block;
  } groups[] = {
      {kFromOpenADCom | kFromSendZero | kFromTare | kFromPresetTare | kFromReadStandard,
       block("Reasons of the scale calls")},
      {kFromReadBaseinfo, block("Always RESULT_FAIL at once, with the last error")},
      {kFromPrintText | kFromBeginPrint | kFromPrinterCommand,
       block("Reasons of the printer calls")},
      {kFromLogo, block("Prints the 1-bit uncompressed BMP file")},
      {kFromGetLastReason, block("Copies the calling thread's words")},
      {kFromPrinterState, block("Reasons: the printer's above, for COM2 and the requests'")},
  };
  size_t count = 0;
  const ReasonRow* rows = ReasonTable(&count);
  for (size_t i = 1; i < count; ++i) {
    const ReasonRow& r = rows[i];
    SCOPED_TRACE(r.name);
    for (const auto& group : groups) {
      if (!(r.exports & group.exports)) continue;
      const std::string code = std::to_string(r.code) + " ERROR_";
      EXPECT_NE(group.block.find(code), std::string::npos)
          << "the header's list for " << Exports(r.exports & group.exports) << " lacks " << code;
    }
    EXPECT_NE(header.find(std::string("[") + r.name + "]"), std::string::npos)
        << "the header does not name " << r.name;
  }
}

namespace {

// The cells of each row of the Markdown table that starts with `head`.
std::vector<std::vector<std::string>> TableRows(const std::string& page, const std::string& head) {
  std::vector<std::vector<std::string>> rows;
  size_t at = page.find(head);
  EXPECT_NE(at, std::string::npos) << head;
  if (at == std::string::npos) return rows;
  at = page.find('\n', page.find('\n', at) + 1);  // past the head and its |---| line
  while (at != std::string::npos && at + 1 < page.size() && page[at + 1] == '|') {
    const size_t end = page.find('\n', at + 1);
    const std::string line = page.substr(at + 2, end - at - 2);
    std::vector<std::string> cells;
    for (size_t from = 0, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      std::string cell = line.substr(from, bar - from);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    rows.push_back(cells);
    at = end;
  }
  return rows;
}

}  // namespace

// docs/scale.md sums up the scale calls' codes for integrators: every code a
// scale reason leaves has its row, no row names a code no scale reason
// leaves, and a row that names its calls names each call that can leave it.
TEST(reasonTable, TheScalePageListsEachScaleCodeWithItsCalls) {
  const unsigned scaleCalls = kFromOpenADCom | kFromSendZero | kFromTare | kFromPresetTare |
                              kFromReadStandard | kFromReadWeightLine;
  const auto rows = TableRows(Source("docs/scale.md"), "| code | name | calls |");
  ASSERT_FALSE(rows.empty());
  // Each code, the scale calls that leave it; a code that is the system's
  // (a port's) may be another, which the page's row "other" stands for.
  std::map<DWORD, unsigned> callsOf;
  std::set<DWORD> fixed;
  size_t count = 0;
  const ReasonRow* table = ReasonTable(&count);
  for (size_t i = 1; i < count; ++i) {
    if (!(table[i].exports & scaleCalls)) continue;
    callsOf[table[i].code] |= table[i].exports & scaleCalls;
    if (!table[i].systemCode) fixed.insert(table[i].code);
  }
  std::set<DWORD> listed;
  for (const auto& cells : rows) {
    ASSERT_GE(cells.size(), 3u);
    if (cells[0] == "other" || cells[0].find(',') != std::string::npos) continue;  // the system's
    const DWORD code = static_cast<DWORD>(std::stoul(cells[0]));
    SCOPED_TRACE("code " + cells[0]);
    listed.insert(code);
    ASSERT_TRUE(callsOf.count(code)) << "no scale reason leaves it";
    if (cells[2].rfind("all but `", 0) == 0) {  // "all but `OpenADCom`"
      const std::string but = cells[2].substr(9, cells[2].find('`', 9) - 9);
      for (unsigned bit = 1; bit <= callsOf[code]; bit <<= 1)
        if (callsOf[code] & bit)
          EXPECT_NE(std::string(ReasonExportNames(bit)).rfind(but, 0), 0u) << but << " leaves it";
      continue;
    }
    if (cells[2].find('`') == std::string::npos) continue;  // "all", "zero and tares"
    for (unsigned bit = 1; bit <= callsOf[code]; bit <<= 1) {
      if (!(callsOf[code] & bit)) continue;
      const std::string first = ReasonExportNames(bit);
      const std::string name = first.substr(0, first.find(','));
      EXPECT_NE(cells[2].find("`" + name + "`"), std::string::npos) << "its calls lack " << name;
    }
  }
  for (DWORD code : fixed)
    EXPECT_TRUE(listed.count(code)) << "docs/scale.md has no row for " << code;
}
