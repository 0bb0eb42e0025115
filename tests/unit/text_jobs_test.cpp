// The receipt text queue: what PrintText keeps, and the exact writes of the
// BeginPrint flush.
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "tarvik.h"

namespace {
int g_failNothrowNews = 0;  // how many of the next nothrow allocations fail
}  // namespace

// The queue allocates its jobs with the nothrow new; this replacement lets a
// test run it out of memory. Everything else (the throwing forms, delete) stays
// the sanitizer's own, so its leak and mismatch checks still see every job.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNews > 0) {
    --g_failNothrowNews;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using fake::Bytes;
using fake::Outcome;

const Bytes kDoubleSize = {0x1D, 0x21, 0x11};
const Bytes kLineEndAndReset = {0x0A, 0x0D, 0x1B, 0x40};
const Bytes kSpace = {0x20};
const Bytes kCut = {0x1B, 0x6D};

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The pieces of a large line: one Write each, the spaces one byte apiece.
std::vector<Bytes> LargeLine(const std::string& text, int spaces) {
  std::vector<Bytes> pieces = {kDoubleSize};
  for (int i = 0; i < spaces; ++i) pieces.push_back(kSpace);
  pieces.push_back(Of(text));
  pieces.push_back(kLineEndAndReset);
  return pieces;
}

Bytes Joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A text of n bytes that shows where a byte went missing or moved.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

class TextQueueTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    g_failNothrowNews = 0;
    com2 = &fake::AddDevice("COM2");
  }
  void TearDown() override {
    g_failNothrowNews = 0;
    LibraryTest::TearDown();
  }

  // The data of every WriteFile on COM2, in order, successful or not.
  static std::vector<Bytes> Pieces() {
    std::vector<Bytes> out;
    for (const fake::Call& c : fake::CallsOf("WriteFile", "COM2")) out.push_back(c.data);
    return out;
  }
  // Lengths asked by every WriteFile on COM2 (a failed one writes no data).
  static std::vector<uint64_t> PieceLengths() {
    std::vector<uint64_t> out;
    for (const fake::Call& c : fake::CallsOf("WriteFile", "COM2")) out.push_back(c.arg);
    return out;
  }
  // Fresh model and queue inside a table-driven test.
  void Restart() {
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
  }
  void ExpectClosedAndEmpty() {
    EXPECT_EQ(g_printer.textJobCount, 0);
    for (int i = 0; i < kTextJobSlots; ++i) ASSERT_EQ(g_printer.textJobs[i], nullptr) << "slot " << i;
    EXPECT_FALSE(g_printer.port.IsOpen());
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }

  fake::Device* com2 = nullptr;
};
// Lower case, so that the test names match the file names in a ctest -R filter.
using textQueue = TextQueueTest;

// --- the flush ------------------------------------------------------------------

TEST_F(textQueue, AFlushWritesEachPieceSeparatelyThenCutsWaitsAndCloses) {
  ASSERT_EQ(PrintText("AB", 30), RESULT_OK);
  ASSERT_EQ(PrintText("xyz\n", 0), RESULT_OK);
  ASSERT_EQ(PrintTextByPaperWidth("TOTAL", 31, 12345), RESULT_OK);  // width ignored
  ASSERT_EQ(PrintText("", 1), RESULT_OK);
  EXPECT_TRUE(fake::Calls().empty()) << "queueing sends nothing";

  EXPECT_EQ(BeginPrint(0), RESULT_OK);

  std::vector<Bytes> expected = LargeLine("AB", 7);
  expected.push_back(Of("xyz\n"));
  for (const Bytes& p : LargeLine("TOTAL", 6)) expected.push_back(p);
  expected.push_back({});  // an empty plain text is still one write, of no bytes
  expected.push_back(kCut);
  EXPECT_EQ(Pieces(), expected);
  EXPECT_EQ(com2->written, Joined(expected));

  // The wait comes after the cut and before the close.
  const std::vector<std::string> calls = fake::CallNames("", true);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"WriteFile COM2 2", "Sleep 100", "CloseHandle COM2"}));
  EXPECT_EQ(fake::CallsOf("Sleep").size(), 1u);
  EXPECT_EQ(fake::Now(), 100u);
  EXPECT_EQ(fake::CallsOf("CreateFileA").size(), 1u) << "one printer operation";
  ExpectClosedAndEmpty();
}

TEST_F(textQueue, APlainTextGoesOutAsItsBytesAndNothingMore) {
  ASSERT_EQ(PrintText("ABC\n", 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(com2->written, (Bytes{0x41, 0x42, 0x43, 0x0A, 0x1B, 0x6D}));

  // Every byte value but the terminator passes unconverted, line ends included.
  Restart();
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_EQ(PrintText(all.c_str(), 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{Of(all), kCut}));
}

// The centring of a large line, as the receipt's paper gives it: 16 double-width
// characters fill a line.
TEST_F(textQueue, ALargeLineIsCentredWithOneWritePerSpace) {
  const struct {
    size_t length;
    int spaces;
  } cases[] = {
      {0, 8},  {1, 8},  {2, 7},  {3, 7},  {4, 6},  {5, 6},  {6, 5},   {7, 5},
      {8, 4},  {9, 4},  {10, 3}, {11, 3}, {12, 2}, {13, 2}, {14, 1},  {15, 1},
      {16, 0}, {17, 0}, {18, 0}, {31, 0}, {32, 0}, {33, 0}, {100, 0}, {2047, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes");
    Restart();
    const std::string text = Pattern(c.length);
    ASSERT_EQ(PrintText(text.c_str(), 30), RESULT_OK);
    EXPECT_EQ(BeginPrint(0), RESULT_OK);

    std::vector<Bytes> expected = LargeLine(text, c.spaces);
    expected.push_back(kCut);
    EXPECT_EQ(Pieces(), expected);
  }
}

TEST_F(textQueue, StylesFromThirtyUpAreLargeLinesAndAllBelowArePlain) {
  const struct {
    int style;
    bool large;
  } cases[] = {
      {0, false},       {1, false}, {29, false}, {-1, false},  {-5, false},      {-30, false},
      {INT_MIN, false}, {30, true}, {31, true},  {1000, true}, {256 + 29, true},  // not judged by
                                                                                  // the low byte
      {INT_MAX, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    Restart();
    ASSERT_EQ(PrintText("Hi", c.style), RESULT_OK);
    EXPECT_EQ(BeginPrint(0), RESULT_OK);

    std::vector<Bytes> expected = c.large ? LargeLine("Hi", 7) : std::vector<Bytes>{Of("Hi")};
    expected.push_back(kCut);
    EXPECT_EQ(Pieces(), expected);
  }
}

// --- what is queued ----------------------------------------------------------------

TEST_F(textQueue, TheTextIsCopiedWhenItIsQueued) {
  auto host = std::make_unique<char[]>(16);
  std::strcpy(host.get(), "Apple 1.20\n");
  ASSERT_EQ(PrintText(host.get(), 0), RESULT_OK);
  std::strcpy(host.get(), "Pear  9.99\n");  // the host reuses its buffer...
  ASSERT_EQ(PrintText(host.get(), 30), RESULT_OK);
  host.reset();  // ...and then frees it: the sanitizer sees any late read

  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  std::vector<Bytes> expected = {Of("Apple 1.20\n")};
  for (const Bytes& p : LargeLine("Pear  9.99\n", 3)) expected.push_back(p);
  expected.push_back(kCut);
  EXPECT_EQ(Pieces(), expected);
}

TEST_F(textQueue, ATextOfMoreThan2047BytesIsRefusedAndTheQueueStaysAsItWas) {
  ASSERT_EQ(PrintText("first", 0), RESULT_OK);
  TextJob* const first = g_printer.textJobs[0];

  // Exactly sized heap strings, so reading past the terminator would show.
  for (size_t length : {size_t{2048}, size_t{2049}, size_t{100000}}) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const std::string text = Pattern(length);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text.c_str(), length + 1);
    EXPECT_EQ(PrintText(copy.get(), 0), RESULT_FAIL);
    EXPECT_EQ(PrintTextByPaperWidth(copy.get(), 30, 0), RESULT_FAIL);
    EXPECT_EQ(g_printer.textJobCount, 1);
    EXPECT_EQ(g_printer.textJobs[0], first);
    EXPECT_EQ(g_printer.textJobs[1], nullptr);
  }

  const std::string longest = Pattern(2047);
  auto copy = std::make_unique<char[]>(2048);
  std::memcpy(copy.get(), longest.c_str(), 2048);
  ASSERT_EQ(PrintText(copy.get(), 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{Of("first"), Of(longest), kCut}));
}

TEST_F(textQueue, The513thJobIsRefusedAndThe512QueuedPrintInOrder) {
  for (int i = 0; i < kTextJobSlots; ++i)
    ASSERT_EQ(PrintText(std::to_string(i).c_str(), 0), RESULT_OK) << "job " << i;
  TextJob* const last = g_printer.textJobs[kTextJobSlots - 1];

  EXPECT_EQ(PrintText("one too many", 0), RESULT_FAIL);
  EXPECT_EQ(PrintTextByPaperWidth("one too many", 30, 0), RESULT_FAIL);
  EXPECT_EQ(g_printer.textJobCount, kTextJobSlots);
  EXPECT_EQ(g_printer.textJobs[kTextJobSlots - 1], last);

  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  std::vector<Bytes> expected;
  for (int i = 0; i < kTextJobSlots; ++i) expected.push_back(Of(std::to_string(i)));
  expected.push_back(kCut);
  EXPECT_EQ(Pieces(), expected);
  ExpectClosedAndEmpty();

  EXPECT_EQ(PrintText("next receipt", 0), RESULT_OK) << "a flush frees every slot";
}

TEST_F(textQueue, ANullTextIsRefused) {
  EXPECT_EQ(PrintText(nullptr, 0), RESULT_FAIL);
  EXPECT_EQ(PrintText(nullptr, 30), RESULT_FAIL);
  EXPECT_EQ(PrintTextByPaperWidth(nullptr, 0, 0), RESULT_FAIL);
  EXPECT_EQ(PrintTextByPaperWidth(nullptr, 30, 0), RESULT_FAIL);
  EXPECT_EQ(g_printer.textJobCount, 0);
  EXPECT_EQ(g_printer.textJobs[0], nullptr);
  EXPECT_EQ(BeginPrint(0), RESULT_FAIL);
}

TEST_F(textQueue, NoMemoryForAJobIsRefusedAndTheQueueStaysAsItWas) {
  ASSERT_EQ(PrintText("kept", 0), RESULT_OK);
  g_failNothrowNews = 1;
  EXPECT_EQ(PrintText("lost", 30), RESULT_FAIL);
  ASSERT_EQ(g_failNothrowNews, 0) << "the queue did not allocate through the nothrow new";
  EXPECT_EQ(g_printer.textJobCount, 1);
  EXPECT_EQ(g_printer.textJobs[1], nullptr);

  g_failNothrowNews = 1;
  EXPECT_EQ(PrintTextByPaperWidth("lost", 0, 0), RESULT_FAIL);
  EXPECT_EQ(g_printer.textJobCount, 1);

  ASSERT_EQ(PrintText("after", 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{Of("kept"), Of("after"), kCut}));
}

// --- BeginPrint's failures -------------------------------------------------------------

TEST_F(textQueue, BeginPrintWithNothingQueuedTouchesNothing) {
  EXPECT_EQ(BeginPrint(0), RESULT_FAIL);
  EXPECT_EQ(BeginPrint(7), RESULT_FAIL);
  EXPECT_TRUE(fake::Calls().empty()) << "no open, no byte, not even the cut";

  ASSERT_EQ(PrintText("once", 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  const size_t callsAfterFirst = fake::Calls().size();
  EXPECT_EQ(BeginPrint(0), RESULT_FAIL) << "the first flush emptied the queue";
  EXPECT_EQ(fake::Calls().size(), callsAfterFirst);
  EXPECT_EQ(com2->written, (Bytes{'o', 'n', 'c', 'e', 0x1B, 0x6D}));
}

TEST_F(textQueue, BeginPrintOnAnUnavailablePortKeepsTheQueueForTheNextTry) {
  const struct {
    const char* name;
    void (*arrange)(fake::Device&);
  } cases[] = {
      {"absent", [](fake::Device& d) { d.absent = true; }},
      {"held elsewhere", [](fake::Device& d) { d.heldElsewhere = true; }},
      {"refusing its settings",
       [](fake::Device&) { fake::Script("SetCommState", {Outcome::Fail()}); }},
      {"refusing its time-outs",
       [](fake::Device&) { fake::Script("SetCommTimeouts", {Outcome::Fail()}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_EQ(PrintText("one\n", 0), RESULT_OK);
    ASSERT_EQ(PrintText("TWO", 30), RESULT_OK);
    TextJob* const queued[] = {g_printer.textJobs[0], g_printer.textJobs[1]};
    c.arrange(*com2);

    EXPECT_EQ(BeginPrint(0), RESULT_FAIL);
    EXPECT_TRUE(fake::CallsOf("WriteFile").empty());
    EXPECT_TRUE(fake::CallsOf("Sleep").empty());
    EXPECT_EQ(g_printer.textJobCount, 2);
    EXPECT_EQ(g_printer.textJobs[0], queued[0]);
    EXPECT_EQ(g_printer.textJobs[1], queued[1]);
    EXPECT_FALSE(g_printer.port.IsOpen());
    EXPECT_EQ(fake::OpenHandleCount(), 0);

    // The port comes back; jobs queued meanwhile follow the kept ones.
    com2->absent = com2->heldElsewhere = false;
    ASSERT_EQ(PrintText("three\n", 0), RESULT_OK);
    EXPECT_EQ(BeginPrint(0), RESULT_OK);
    std::vector<Bytes> expected = {Of("one\n")};
    for (const Bytes& p : LargeLine("TWO", 7)) expected.push_back(p);
    expected.push_back(Of("three\n"));
    expected.push_back(kCut);
    EXPECT_EQ(com2->written, Joined(expected));
    ExpectClosedAndEmpty();
  }
}

// Part of the receipt may be on paper already, so a piece that could not be
// sent does not stop the flush (unless the printer stopped taking bytes);
// the result tells the host it went wrong.
TEST_F(textQueue, AFlushWithAFailedPieceSendsTheRestFreesEveryJobAndFails) {
  // Pieces of the receipt below: 0 double size, 1-7 spaces, 8 "AB",
  // 9 line end and reset, 10 "tail", 11 the cut.
  std::vector<Bytes> receipt = LargeLine("AB", 7);
  receipt.push_back(Of("tail"));
  receipt.push_back(kCut);
  const Outcome fail = Outcome::Fail();
  const std::vector<Outcome> allAttemptsFail = {fail, fail, fail, fail, fail};

  const struct {
    const char* name;
    size_t piece;
    bool shortWrite;
  } cases[] = {
      {"double size", 0, false},
      {"a space", 3, false},
      {"the large text", 8, false},
      {"the reset", 9, false},
      {"a plain text", 10, false},
      {"the cut", 11, false},
      {"a short write of the large text", 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_EQ(PrintText("AB", 30), RESULT_OK);
    ASSERT_EQ(PrintText("tail", 0), RESULT_OK);
    std::vector<Outcome> script(c.piece, Outcome::Succeed());
    if (c.shortWrite) {
      script.push_back(Outcome::Succeed(1));
    } else {
      script.insert(script.end(), allAttemptsFail.begin(), allAttemptsFail.end());
    }
    fake::Script("WriteFile", script);

    EXPECT_EQ(BeginPrint(0), RESULT_FAIL);

    // A short write is a write that timed out: the printer takes no more, so
    // nothing after it is tried.
    std::vector<Bytes> sent = receipt;
    sent[c.piece] =
        c.shortWrite ? Bytes(receipt[c.piece].begin(), receipt[c.piece].begin() + 1) : Bytes{};
    if (c.shortWrite) sent.resize(c.piece + 1);
    EXPECT_EQ(com2->written, Joined(sent));
    std::vector<uint64_t> lengths;
    for (size_t i = 0; i < (c.shortWrite ? c.piece + 1 : receipt.size()); ++i) {
      const int attempts = (i == c.piece && !c.shortWrite) ? 5 : 1;
      for (int a = 0; a < attempts; ++a) lengths.push_back(receipt[i].size());
    }
    EXPECT_EQ(PieceLengths(), lengths);
    EXPECT_EQ(fake::CallsOf("Sleep").size(), 1u);
    ExpectClosedAndEmpty();
  }
}

}  // namespace

namespace {

// Every answer of the queue's exports leaves its reason in the calling
// thread's last error: poisoned before each call, so one that forgot shows.
TEST_F(textQueue, EachAnswerLeavesItsReasonInTheLastError) {
  const std::string tooLong(2048, 'x');
  const struct {
    const char* name;
    std::function<void(fake::Device&)> arrange;
    std::function<int()> call;
    int result;
    DWORD error;
  } cases[] = {
      {"PrintText queues", [](fake::Device&) {}, [] { return PrintText("a", 0); }, RESULT_OK,
       ERROR_SUCCESS},
      {"PrintTextByPaperWidth queues", [](fake::Device&) {},
       [] { return PrintTextByPaperWidth("a", 30, 9); }, RESULT_OK, ERROR_SUCCESS},
      {"null text", [](fake::Device&) {}, [] { return PrintText(nullptr, 0); }, RESULT_FAIL,
       ERROR_INVALID_PARAMETER},
      {"null text, by paper width", [](fake::Device&) {},
       [] { return PrintTextByPaperWidth(nullptr, 0, 0); }, RESULT_FAIL, ERROR_INVALID_PARAMETER},
      {"2048 bytes", [](fake::Device&) {}, [&] { return PrintText(tooLong.c_str(), 0); },
       RESULT_FAIL, ERROR_INSUFFICIENT_BUFFER},
      {"a full queue",
       [](fake::Device&) {
         for (int i = 0; i < kTextJobSlots; ++i) PrintText("x", 0);
       },
       [] { return PrintTextByPaperWidth("one too many", 0, 0); }, RESULT_FAIL,
       ERROR_INSUFFICIENT_BUFFER},
      {"no memory", [](fake::Device&) { g_failNothrowNews = 1; }, [] { return PrintText("a", 0); },
       RESULT_FAIL, ERROR_NOT_ENOUGH_MEMORY},
      {"BeginPrint prints", [](fake::Device&) { PrintText("a", 0); }, [] { return BeginPrint(0); },
       RESULT_OK, ERROR_SUCCESS},
      {"BeginPrint, nothing queued", [](fake::Device&) {}, [] { return BeginPrint(0); },
       RESULT_FAIL, ERROR_NO_DATA},
      {"BeginPrint, COM2 missing",
       [](fake::Device& d) {
         d.absent = true;
         PrintText("a", 0);
       },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_FILE_NOT_FOUND},
      {"BeginPrint, COM2 held",
       [](fake::Device& d) {
         d.heldElsewhere = true;
         PrintText("a", 0);
       },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_ACCESS_DENIED},
      {"BeginPrint, the printer stalls",
       [](fake::Device& d) {
         d.takes = 0;
         PrintText("a", 0);
       },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_TIMEOUT},
      {"BeginPrint, a piece's writes fail",
       [](fake::Device&) {
         PrintText("a", 0);
         fake::Script("WriteFile", std::vector<Outcome>(5, Outcome::Fail(ERROR_BAD_COMMAND)));
       },
       [] { return BeginPrint(0); }, RESULT_FAIL, ERROR_BAD_COMMAND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    c.arrange(*com2);
    SetLastError(0xDEAD0001);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace

// --- texts in the printer's table ---------------------------------------------------

namespace {
Bytes SelectTable(uint8_t n) { return {0x1B, 0x74, n}; }
}  // namespace

TEST_F(textQueue, AUnicodeTextGoesOutInItsTableWithTheTableBeforeIt) {
  ASSERT_EQ(SetPrinterCodePage(858), RESULT_OK);
  ASSERT_EQ(PrintTextUtf8("2,40 \xE2\x82\xAC\n", 0), RESULT_OK);
  const TARVIK_WCHAR pound[] = {0xA3, 0x20, 0x31, 0x0A, 0};
  ASSERT_EQ(PrintTextW(pound, 0), RESULT_OK);  // same table: no second ESC t
  ASSERT_EQ(PrintText("as given \x80\n", 0), RESULT_OK);
  ASSERT_EQ(PrintTextUtf8("\xC3\xBC\n", 0), RESULT_OK);  // after a host's own bytes: again
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{SelectTable(19), Of("2,40 \xD5\n"), Of("\x9C 1\n"),
                                          Of("as given \x80\n"), SelectTable(19), Of("\x81\n"),
                                          kCut}));
}

// The large line's ESC @ puts the printer back on its own table; the next
// text of a table selects it again.
TEST_F(textQueue, TheTableIsSelectedAgainAfterALargeLinesReset) {
  ASSERT_EQ(SetPrinterCodePage(1251), RESULT_OK);
  ASSERT_EQ(PrintTextUtf8("\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE", 30),
            RESULT_OK);  // Спасибо, 7 characters: centred by 5 spaces
  ASSERT_EQ(PrintTextUtf8("\xD0\xB4\xD0\xB0\n", 0), RESULT_OK);
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  std::vector<Bytes> expected = {SelectTable(46)};
  for (const Bytes& p : LargeLine("\xD1\xEF\xE0\xF1\xE8\xE1\xEE", 5)) expected.push_back(p);
  expected.push_back(SelectTable(46));
  expected.push_back(Of("\xE4\xE0\n"));
  expected.push_back(kCut);
  EXPECT_EQ(Pieces(), expected);
}

TEST_F(textQueue, TheTableIsTheOneChosenWhenTheTextWasQueued) {
  ASSERT_EQ(PrintTextUtf8("\xC3\xA9", 0), RESULT_OK);  // é in 437 until chosen
  ASSERT_EQ(SetPrinterCodePage(1252), RESULT_OK);
  ASSERT_EQ(PrintTextUtf8("\xC3\xA9", 0), RESULT_OK);
  EXPECT_EQ(SetPrinterCodePage(65001), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(PrintTextUtf8("\xC3\xA9", 0), RESULT_OK);  // 1252 stays
  EXPECT_EQ(BeginPrint(0), RESULT_OK);
  EXPECT_EQ(Pieces(), (std::vector<Bytes>{SelectTable(0), {0x82}, SelectTable(16), {0xE9}, {0xE9},
                                          kCut}));
}

TEST_F(textQueue, AUnicodeTextThatIsRefusedQueuesNothing) {
  const TARVIK_WCHAR lone[] = {0x41, 0xD800, 0x42, 0};
  const std::string longest(TARVIK_TEXT_MAX / 2, '\xC3');  // half the bytes...
  std::string tooLong;
  for (int i = 0; i < TARVIK_TEXT_MAX / 2 + 1; ++i) tooLong += "\xC3\xA9";  // ...of é: one byte each
  std::string fits;
  for (int i = 0; i < TARVIK_TEXT_MAX; ++i) fits += "\xC3\xA9";
  EXPECT_EQ(PrintTextUtf8("ok \xE2\x82", 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(PrintTextW(lone, 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(PrintTextUtf8(nullptr, 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PrintTextW(nullptr, 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(g_printer.textJobCount, 0);
  // The bound counts the converted bytes: 2047 é are 4094 bytes of UTF-8.
  EXPECT_EQ(PrintTextUtf8(fits.c_str(), 0), RESULT_OK);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(std::strlen(g_printer.textJobs[0]->text), static_cast<size_t>(TARVIK_TEXT_MAX));
  fits += "\xC3\xA9";
  EXPECT_EQ(PrintTextUtf8(fits.c_str(), 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(g_printer.textJobCount, 1);
}

// What a table lacks prints as '?': the call still answers RESULT_OK with
// last error 0, and its words say how many, for a host that looks.
TEST_F(textQueue, CharactersATableLacksAreCountedInTheWords) {
  ASSERT_EQ(SetPrinterCodePage(1252), RESULT_OK);
  char words[512];
  const struct {
    int (*queue)();
    const char* said;  // "" : no words
  } cases[] = {
      {[] { return PrintTextUtf8("\xD0\xA1 ok \xF0\x9F\x98\x80\n", 0); },
       "PrintTextUtf8: queued; 2 characters the printer's table for code page 1252 lacks will "
       "print as '?'"},
      {[] {
         static const TARVIK_WCHAR text[] = {0x0421, 0x21, 0};
         return PrintTextW(text, 0);
       },
       "PrintTextW: queued; 1 character the printer's table for code page 1252 lacks will print "
       "as '?'"},
      {[] { return PrintTextUtf8("Gr\xC3\xBC\xC3\x9F" "e\n", 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(c.queue(), RESULT_OK);
    EXPECT_EQ(GetLastError(), 0u);
    std::memset(words, 'x', sizeof words);
    GetLastReason(words, sizeof words);
    EXPECT_STREQ(words, c.said);
  }
  EXPECT_EQ(g_printer.textJobCount, 3);
}
