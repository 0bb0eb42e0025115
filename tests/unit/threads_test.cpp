// The library called from several threads at once, against the stand-in's
// devices on the virtual clock: the scale lock (a poll beside an exchange),
// the printer lock (a pulse during a receipt, two logos at once) and the text
// queue filled while it prints. Also a whole one-thread session, compared
// call by call, wait by wait, with its recording.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "library_fixture.h"
#include "tarvik.h"
#include "weight_record.h"

namespace {

using fake::Bytes;
using weight::RecordOf;

// A weighing board that streams a weight line every 200 ms unless paused (a
// line is queued, for its 200 ms tick, when a read finds nothing) and answers
// every command line with RET:OK after 5 ms. Each line carries a number of
// its own in the weight, so a record shows which line it came from.
struct StreamingBoard {
  static constexpr uint64_t kPeriodMs = 200;
  bool paused = false;
  int lineNumber = 0;
  std::string heard;
  std::vector<std::string> commands;  // every command line it heard, in order
  std::set<std::string> sentLines;    // every weight line it queued

  void Attach(fake::Device& device) {
    device.responder = [this](fake::Device& d, const Bytes& bytes) { Hear(d, bytes); };
    device.idleSource = [this](fake::Device& d) { Stream(d); };
  }

  static std::string WeightLine(int number) {
    char line[32];
    std::snprintf(line, sizeof line, "W:S + %d.%03dT 0.500kg\r\n", number / 1000 % 10,
                  number % 1000);
    return line;
  }

  void Stream(fake::Device& device) {
    if (paused) return;
    const uint64_t now = fake::Now();
    const uint64_t tick = (now / kPeriodMs + 1) * kPeriodMs;
    const std::string line = WeightLine(++lineNumber);
    sentLines.insert(line);
    device.Send(line, tick - now);
  }

  void Hear(fake::Device& device, const Bytes& bytes) {
    heard.append(bytes.begin(), bytes.end());
    for (size_t end; (end = heard.find("\r\n")) != std::string::npos;) {
      const std::string command = heard.substr(0, end);
      heard.erase(0, end + 2);
      if (command.empty()) continue;
      commands.push_back(command);
      // A line not due yet is never sent once the board pauses.
      if (command == "PAUSE") {
        paused = true;
        while (!device.input.empty() && device.input.back().at > fake::Now())
          device.input.pop_back();
      }
      if (command == "RESUME") paused = false;
      device.Send("RET:OK\r\n", 5);
    }
  }
};

std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

bool Stripes(uint32_t x, uint32_t y) { return (x / 3 + y) % 4 == 0; }

// The whole call log from `from` on: every call with its argument, its
// virtual time and the bytes it moved, one line each.
std::vector<std::string> Transcript(size_t from = 0) {
  std::vector<std::string> lines;
  const std::vector<fake::Call>& calls = fake::Calls();
  for (size_t i = from; i < calls.size(); ++i) {
    const fake::Call& c = calls[i];
    std::ostringstream line;
    line << c.fn << (c.object.empty() ? "" : " " + c.object) << " " << c.arg << " @" << c.time
         << (c.ok ? "" : " failed") << " " << Hex(c.data);
    lines.push_back(line.str());
  }
  return lines;
}

// Names the first call where two transcripts part, each line cut short, so a
// failure stays readable even with a logo's bytes in it.
::testing::AssertionResult SameCalls(const std::vector<std::string>& got,
                                     const std::vector<std::string>& want) {
  auto cut = [](const std::string& line) {
    return line.size() > 160 ? line.substr(0, 160) + "..." : line;
  };
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "<none>";
    const std::string w = i < want.size() ? want[i] : "<none>";
    if (g != w)
      return ::testing::AssertionFailure()
             << "call " << i << " of " << want.size() << " differs:\n  got  " << cut(g)
             << "\n  want " << cut(w);
  }
  return ::testing::AssertionSuccess();
}

class threads : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tracePath_ = ::testing::TempDir() + "threads_trace_" + std::to_string(getpid()) + "_" +
                 info->name() + ".txt";
    std::remove(tracePath_.c_str());
    ResetScaleForTesting(tracePath_.c_str());
    com6 = &fake::AddDevice("COM6");
    board.Attach(*com6);
    com2 = &fake::AddDevice("COM2");
  }
  void TearDown() override {
    std::remove(tracePath_.c_str());
    LibraryTest::TearDown();
  }

  // Load-time state and fresh devices, for the one-thread run a threaded one
  // is compared with.
  void Fresh() {
    for (const std::string& v : fake::Violations()) ADD_FAILURE() << "Win32 misuse: " << v;
    fake::Reset();
    ResetPrinterForTesting();
    ResetScaleForTesting(tracePath_.c_str());
    std::remove(tracePath_.c_str());
    com6 = &fake::AddDevice("COM6");
    board = StreamingBoard();
    board.Attach(*com6);
    com2 = &fake::AddDevice("COM2");
  }

  // A printer that takes `ms` of virtual time to take each write, as a slow
  // line does, so another thread's call can come in the middle of an operation.
  void SlowPrinter(uint64_t ms) {
    com2->onWrite = [ms](fake::Device&, const Bytes&) { fake::Advance(ms); };
  }

  std::string TraceText() const {
    std::ifstream in(tracePath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fake::Device* com6 = nullptr;
  fake::Device* com2 = nullptr;
  StreamingBoard board;

 private:
  std::string tracePath_;
};

// ---- One thread: the same calls, bytes, marks, results and waits ----

// Every export that touches a device, in the order a sale uses them, each
// step with its result, its virtual time and every Win32 call it made.
std::string OneThreadSession() {
  std::ostringstream out;
  size_t seen = 0;
  auto step = [&](const std::string& name, int result) {
    out << "== " << name << " => " << result << " @" << fake::Now() << "\n";
    const std::vector<fake::Call>& calls = fake::Calls();
    for (; seen < calls.size(); ++seen) {
      const fake::Call& c = calls[seen];
      out << "  " << c.fn << (c.object.empty() ? "" : " " + c.object) << " " << c.arg << " @"
          << c.time << (c.ok ? "" : " failed");
      if (!c.data.empty() && c.fn != "ReadFile" && c.object != "c:\\logo.bmp")
        out << " " << Hex(c.data);
      if (c.fn == "ReadFile" && c.object == "COM6") out << " " << Hex(c.data);
      out << "\n";
    }
  };
  auto buffer = [&](const char* bytes, size_t n) {
    out << "  buffer " << Hex(Bytes(bytes, bytes + n)) << "\n";
  };

  fake::AddFile("c:\\logo.bmp", bmp::Picture(40, 30, Stripes));
  char field[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  char record[16] = {};

  step("OpenADCom", OpenADCom(0, 0));
  step("send_zero", send_zero());
  step("send_tare", send_tare(field));
  buffer(field, sizeof field);
  step("set_tare_bykey", set_tare_bykey(field));
  std::memcpy(field, "00.250", 6);
  step("send_pre_tare", send_pre_tare(field));
  buffer(field, sizeof field);
  step("read_standard", read_standard(record));
  buffer(record, sizeof record);
  step("send_tare again", send_tare(field));
  step("CloseADCom", CloseADCom());
  step("read_standard (lazy open)", read_standard(record));
  buffer(record, sizeof record);
  step("PrintText plain", PrintText("Apples 1.250 kg\n", 0));
  step("PrintText large", PrintText("SHOP", 30));
  step("PrintTextByPaperWidth", PrintTextByPaperWidth("Total 3.10\n", 0, 0));
  step("BeginPrint", BeginPrint(1));
  step("BeginPrint empty", BeginPrint(1));
  step("CutPaper 1", CutPaper(1));
  step("CutPaper 0", CutPaper(0));
  step("OpenCashDrawerEx", OpenCashDrawerEx());
  step("PrintBitmapFile", PrintBitmapFile("c:\\logo.bmp", 1));
  step("PrintBitmapFile missing", PrintBitmapFile("c:\\none.bmp", 0));
  step("CloseADCom", CloseADCom());
  return out.str();
}

TEST_F(threads, OneThreadSessionMatchesItsRecording) {
  std::string session = OneThreadSession();
  session += "== trace\n" + TraceText();
  const std::string golden =
      std::string(TARVIK_SOURCE_DIR) + "/tests/unit/golden/one_thread_session.txt";
  if (std::getenv("TARVIK_RECORD_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << session;
    GTEST_SKIP() << "recorded " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::ostringstream recorded;
  recorded << in.rdbuf();
  // Line by line, so a difference names its step. A change of the one-thread
  // behaviour that is meant is recorded again with TARVIK_RECORD_GOLDEN=1.
  std::istringstream a(session), b(recorded.str());
  std::string got, want;
  int line = 0;
  while (true) {
    const bool more = static_cast<bool>(std::getline(a, got));
    const bool moreWanted = static_cast<bool>(std::getline(b, want));
    ++line;
    if (!more && !moreWanted) break;
    ASSERT_EQ(more ? got : "<end>", moreWanted ? want : "<end>")
        << "line " << line << " of " << golden
        << "; when the change of a one-thread call is meant, record it again: "
           "TARVIK_RECORD_GOLDEN=1 tarvik_unit_threads --gtest_filter=*OneThreadSession*";
  }
}

// ---- Scale: a poll beside an exchange ----

struct Exchange {
  const char* name;
  int (*run)(char* field);
  std::vector<std::string> commands;  // the command lines the board must hear, once each
};

int RunZero(char*) { return send_zero(); }
int RunPreset(char* field) {
  std::memcpy(field, "00.250", 6);
  return send_pre_tare(field);
}

const Exchange kExchanges[] = {
    {"send_zero", RunZero, {"PAUSE", "ZERO", "RESUME"}},
    {"send_tare", send_tare, {"PAUSE", "TARE", "RESUME"}},
    {"set_tare_bykey", set_tare_bykey, {"PAUSE", "TARE", "RESUME"}},
    {"send_pre_tare", RunPreset, {"PAUSE", "YTARE00.250", "RESUME"}},
};

TEST_F(threads, APollDuringAnExchangeAnswers255AtOnceAndLeavesTheExchangeAlone) {
  for (const Exchange& exchange : kExchanges) {
    for (uint64_t pollAt : {1, 90, 170, 230}) {
      SCOPED_TRACE(std::string(exchange.name) + ", poll at " + std::to_string(pollAt) + " ms");
      Fresh();
      ASSERT_EQ(OpenADCom(0, 0), 1);
      const size_t start = fake::Calls().size();
      char alone[6] = {};
      const int aloneResult = exchange.run(alone);
      const std::vector<std::string> aloneCalls = Transcript(start);
      const std::string aloneMarks = TraceText();

      Fresh();
      ASSERT_EQ(OpenADCom(0, 0), 1);
      char field[6] = {};
      char record[16];
      std::memset(record, 0x5A, sizeof record);
      char line[TARVIK_WEIGHT_LINE_MAX + 1];
      std::memset(line, 0x5A, sizeof line);
      int exchangeResult = 0, pollResult = 0, linePollResult = 0;
      DWORD pollError = 0, linePollError = 0;
      uint64_t pollStart = 0, pollEnd = 0;
      {
        fake::Thread keys([&] { exchangeResult = exchange.run(field); });
        fake::Thread timer([&] {
          fake::Advance(pollAt);
          pollStart = fake::Now();
          pollResult = read_standard(record);
          pollError = GetLastError();
          linePollResult = read_weight_line(line, sizeof line);
          linePollError = GetLastError();
          pollEnd = fake::Now();
        });
      }
      EXPECT_EQ(pollResult, RESULT_FAIL);
      EXPECT_EQ(linePollResult, RESULT_FAIL);
      EXPECT_EQ(pollError, DWORD{ERROR_BUSY});
      EXPECT_EQ(linePollError, DWORD{ERROR_BUSY});
      EXPECT_EQ(pollEnd, pollStart) << "the polls must not wait";
      EXPECT_EQ(std::string(record, 16), std::string(16, 0x5A)) << "record untouched";
      EXPECT_EQ(std::string(line, sizeof line), std::string(sizeof line, 0x5A)) << "line untouched";
      EXPECT_EQ(exchangeResult, aloneResult);
      EXPECT_EQ(std::string(field, 6), std::string(alone, 6));
      EXPECT_TRUE(SameCalls(Transcript(start), aloneCalls))
          << "the same calls, bytes and times as alone";
      EXPECT_EQ(TraceText(), aloneMarks);
      EXPECT_EQ(board.commands, exchange.commands);
    }
  }
}

TEST_F(threads, AnExchangeDuringAPollWaitsForItAndThenRunsAsOnOneThread) {
  for (const Exchange& exchange : kExchanges) {
    SCOPED_TRACE(exchange.name);
    // One thread: the poll, then the exchange.
    Fresh();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    const size_t start = fake::Calls().size();
    char aloneRecord[16] = {}, aloneField[6] = {};
    const int alonePoll = read_standard(aloneRecord);
    const int aloneExchange = exchange.run(aloneField);
    const std::vector<std::string> aloneCalls = Transcript(start);
    const std::string aloneMarks = TraceText();
    ASSERT_EQ(alonePoll, RESULT_OK);

    // Two threads: the exchange starts 50 ms into the poll's wait for a line.
    Fresh();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    char record[16] = {}, field[6] = {};
    int pollResult = 0, exchangeResult = 0;
    {
      fake::Thread timer([&] { pollResult = read_standard(record); });
      fake::Thread keys([&] {
        fake::Advance(50);
        exchangeResult = exchange.run(field);
      });
    }
    EXPECT_EQ(pollResult, RESULT_OK);
    EXPECT_EQ(std::string(record, 16), RecordOf(StreamingBoard::WeightLine(1)));
    EXPECT_EQ(exchangeResult, aloneExchange);
    EXPECT_EQ(std::string(field, 6), std::string(aloneField, 6));
    EXPECT_TRUE(SameCalls(Transcript(start), aloneCalls));
    EXPECT_EQ(TraceText(), aloneMarks);
    EXPECT_EQ(board.commands, exchange.commands);
  }
}

// The host pattern: a timer polls a few times a second while the keys zero
// and tare every 700 ms or so. Every poll is a record the board sent or an
// immediate 255; every exchange succeeds, each command is heard once, and no
// exchange waits longer than one poll beyond its own time. In the other cases
// poll and key often come at the same virtual moment, so the two threads
// really run side by side (what ThreadSanitizer needs to see); in the last
// the timer polls again 1 ms after every refusal.
TEST_F(threads, APollerBesideTareAndZeroKeysNeverStallsOrMixesLines) {
  struct Case {
    const char* name;
    uint64_t pollGap, retryGap, keyJitter;
    int keysDuringPolls;
  };
  const Case kCases[] = {{"keys while polls wait", 130, 130, 17, 3},
                         {"keys and polls together", 100, 100, 0, 0},
                         {"a poll again right after a refusal", 130, 1, 17, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    struct Poll {
      int result;
      uint64_t start, took;
      std::string record;
    };
    struct Key {
      int result;
      uint64_t start, took;
    };
    std::vector<Poll> polls;
    std::vector<Key> keys;
    {
      fake::Thread timer([&] {
        while (fake::Now() < 12000) {
          char record[16] = {};
          const uint64_t t0 = fake::Now();
          const int result = read_standard(record);
          polls.push_back({result, t0, fake::Now() - t0, std::string(record, 16)});
          fake::Advance(result == RESULT_OK ? c.pollGap : c.retryGap);
        }
      });
      fake::Thread cashier([&] {
        for (int i = 0; i < 16; ++i) {
          fake::Advance(700 + c.keyJitter * (i % 7));  // a person, not a metronome
          char field[6] = {};
          const uint64_t t0 = fake::Now();
          const int result = kExchanges[i % 4].run(field);
          keys.push_back({result, t0, fake::Now() - t0});
        }
      });
    }
    std::set<std::string> sentRecords;
    for (const std::string& line : board.sentLines) sentRecords.insert(RecordOf(line));
    int answered = 0;
    for (size_t i = 0; i < polls.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i));
      if (polls[i].result == RESULT_OK) {
        ++answered;
        EXPECT_EQ(sentRecords.count(polls[i].record), 1u) << polls[i].record;
        EXPECT_LE(polls[i].took, StreamingBoard::kPeriodMs + 20);
      } else {
        EXPECT_EQ(polls[i].took, 0u) << "a refused poll answers at once";
      }
    }
    EXPECT_GT(answered, 20);
    // The case that matters most happened: keys pressed while a poll waited.
    int keysDuringPolls = 0;
    for (const Key& key : keys)
      for (const Poll& poll : polls)
        if (poll.result == RESULT_OK && key.start > poll.start &&
            key.start < poll.start + poll.took)
          ++keysDuringPolls;
    EXPECT_GE(keysDuringPolls, c.keysDuringPolls);

    std::vector<std::string> expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("key " + std::to_string(i));
      EXPECT_EQ(keys[i].result, RESULT_OK);
      // A tare alone takes 240 ms of pauses plus its wait for a weight line.
      EXPECT_LE(keys[i].took, 240 + 2 * StreamingBoard::kPeriodMs + 40);
      const auto& commands = kExchanges[i % 4].commands;
      expected.insert(expected.end(), commands.begin(), commands.end());
    }
    EXPECT_EQ(board.commands, expected);
  }
}

// ---- Printer: the queue, a pulse during a receipt, two logos ----

// Two threads queue lines (at 3 and 7 ms past every 10 ms, so the order of
// acceptance is plain) while a third calls BeginPrint every 30 ms. The paper
// must be what one thread doing the same calls in the same order prints:
// every line once, in the order accepted, in the same receipts.
TEST_F(threads, TextsQueuedWhileBeginPrintPrintsGoToTheNextReceipt) {
  const int kLines = 120;
  auto line = [](char who, int n) { return std::string(1, who) + std::to_string(n) + "\n"; };
  struct Event {
    uint64_t at;
    int kind;
    int n;
  };  // kind 0: 'A' text, 1: 'B' text, 2: BeginPrint

  // One thread, the calls merged by their times; a call whose time passed
  // while another ran comes right after it.
  std::vector<int> aloneResults;
  {
    std::vector<Event> pending;
    for (int n = 0; n < kLines; ++n) {
      pending.push_back({3 + 10ull * n, 0, n});
      pending.push_back({7 + 10ull * n, 1, n});
    }
    uint64_t nextPrint = 0;
    size_t next = 0;
    std::sort(pending.begin(), pending.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    while (next < pending.size() || nextPrint < 10ull * kLines + 200) {
      const bool print = next == pending.size() || nextPrint < pending[next].at;
      const uint64_t at = print ? nextPrint : pending[next].at;
      if (at > fake::Now()) fake::Advance(at - fake::Now());
      if (print) {
        aloneResults.push_back(BeginPrint(1));
        fake::Advance(30);
        nextPrint = fake::Now();
      } else {
        const Event& e = pending[next++];
        ASSERT_EQ(PrintText(line(e.kind == 0 ? 'A' : 'B', e.n).c_str(), 0), RESULT_OK);
      }
    }
  }
  const std::string alonePaper = com2->WrittenText();
  const std::vector<std::string> aloneCalls = Transcript();

  Fresh();
  std::vector<int> results, accepted[2];
  {
    auto producer = [&](char who, uint64_t offset, std::vector<int>& answers) {
      fake::Advance(offset);
      for (int n = 0; n < kLines; ++n) {
        answers.push_back(PrintText(line(who, n).c_str(), 0));
        fake::Advance(10);
      }
    };
    fake::Thread a([&] { producer('A', 3, accepted[0]); });
    fake::Thread b([&] { producer('B', 7, accepted[1]); });
    fake::Thread till([&] {
      while (fake::Now() < 10ull * kLines + 200) {
        results.push_back(BeginPrint(1));
        fake::Advance(30);
      }
    });
  }
  for (const auto& answers : accepted)
    EXPECT_EQ(std::count(answers.begin(), answers.end(), RESULT_OK), kLines);
  const std::string paper = com2->WrittenText();
  for (char who : {'A', 'B'})
    for (int n = 0; n < kLines; ++n) {
      const std::string text = line(who, n);
      const size_t at = paper.find(text);
      EXPECT_TRUE(at != std::string::npos && paper.find(text, at + 1) == std::string::npos)
          << text << " printed once";
    }
  EXPECT_EQ(paper, alonePaper);
  EXPECT_EQ(results, aloneResults);
  EXPECT_TRUE(SameCalls(Transcript(), aloneCalls));
}

struct PrinterCall {
  const char* name;
  int (*run)();
};

int PrintLogo() { return PrintBitmapFile("c:\\logo.bmp", 1); }
int CutFull() { return CutPaper(1); }
int AskStatus() {
  int status = 0;
  return GetPrinterStatus(&status);
}

// A drawer pulse, a cut or a logo started while a receipt prints waits for
// the receipt's cut and the port's close, then runs as it would alone.
TEST_F(threads, APrinterCallDuringAReceiptWaitsForTheWholeReceipt) {
  const PrinterCall kCalls[] = {{"OpenCashDrawerEx", OpenCashDrawerEx},
                                {"CutPaper", CutFull},
                                {"PrintBitmapFile", PrintLogo},
                                {"GetPrinterStatus", AskStatus}};
  auto setUp = [&] {
    Fresh();
    SlowPrinter(3);
    fake::AddFile("c:\\logo.bmp", bmp::Picture(40, 30, Stripes));
    for (int i = 0; i < 20; ++i) PrintText(("line " + std::to_string(i) + "\n").c_str(), 0);
    PrintText("TOTAL", 30);
  };
  for (const PrinterCall& call : kCalls) {
    for (uint64_t at : {1, 20, 70, 130}) {
      SCOPED_TRACE(std::string(call.name) + " at " + std::to_string(at) + " ms");
      setUp();
      const int aloneReceipt = BeginPrint(1);
      const int aloneCall = call.run();
      const std::vector<std::string> aloneCalls = Transcript();

      setUp();
      int receipt = 0, other = 0;
      {
        fake::Thread till([&] { receipt = BeginPrint(1); });
        fake::Thread drawer([&] {
          fake::Advance(at);
          other = call.run();
        });
      }
      EXPECT_EQ(receipt, aloneReceipt);
      EXPECT_EQ(other, aloneCall);
      EXPECT_TRUE(SameCalls(Transcript(), aloneCalls));
    }
  }
}

TEST_F(threads, TwoLogosAtOnceEachPrintWhole) {
  const bmp::Bytes wide = bmp::Picture(384, 200, Stripes);
  const bmp::Bytes narrow =
      bmp::Picture(72, 61, [](uint32_t x, uint32_t y) { return (x ^ y) % 5 == 0; });
  auto setUp = [&] {
    Fresh();
    SlowPrinter(40);
    fake::AddFile("c:\\wide.bmp", wide);
    fake::AddFile("c:\\narrow.bmp", narrow);
  };
  setUp();
  const int aloneWide = PrintBitmapFile("c:\\wide.bmp", 0);
  const int aloneNarrow = PrintBitmapFile("c:\\narrow.bmp", 2);
  const std::vector<std::string> aloneCalls = Transcript();
  ASSERT_EQ(aloneWide, RESULT_OK);

  setUp();
  int first = 0, second = 0;
  {
    fake::Thread one([&] { first = PrintBitmapFile("c:\\wide.bmp", 0); });
    fake::Thread two([&] {
      fake::Advance(1);
      second = PrintBitmapFile("c:\\narrow.bmp", 2);
    });
  }
  EXPECT_EQ(first, aloneWide);
  EXPECT_EQ(second, aloneNarrow);
  EXPECT_TRUE(SameCalls(Transcript(), aloneCalls));
}

// ---- Printer calls at full speed ----
//
// No pauses between calls: the threads run side by side in real time, so
// the locks are what keeps them apart (and ThreadSanitizer sees every access).

TEST_F(threads, TextsFromTwoThreadsAtFullSpeedEachPrintOnceInTheirOrder) {
  const int kLines = 200;
  std::atomic<int> producing{2};
  std::vector<int> answers[2];
  {
    auto producer = [&](char who, std::vector<int>& out) {
      for (int n = 0; n < kLines; ++n)
        out.push_back(PrintText((std::string(1, who) + std::to_string(n) + "\n").c_str(), 0));
      --producing;
    };
    fake::Thread a([&] { producer('A', answers[0]); });
    fake::Thread b([&] { producer('B', answers[1]); });
    fake::Thread till([&] {
      while (BeginPrint(1) == RESULT_OK || producing > 0) fake::Advance(1);
    });
  }
  for (const auto& out : answers) EXPECT_EQ(std::count(out.begin(), out.end(), RESULT_OK), kLines);
  // Every line once; each thread's lines in the order it queued them.
  std::istringstream paper(com2->WrittenText());
  int next[2] = {0, 0};
  for (std::string text; std::getline(paper, text);) {
    if (text.size() >= 2 && text.compare(0, 2, "\x1b\x6d") == 0)
      text.erase(0, 2);          // a cut before it
    if (text.empty()) continue;  // the last cut
    const int who = text[0] - 'A';
    ASSERT_TRUE(who == 0 || who == 1) << text;
    EXPECT_EQ(text.substr(1), std::to_string(next[who])) << "lines of " << text[0];
    next[who] = std::stoi(text.substr(1)) + 1;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

// Receipts, pulses, cuts and logos from four threads: COM2 is opened by one
// operation at a time, and what each wrote between its open and its close is
// one whole operation, the same bytes it sends alone.
TEST_F(threads, PrinterCallsFromFourThreadsAtOnceEachGoOutWhole) {
  fake::AddFile("c:\\logo.bmp", bmp::Picture(40, 30, Stripes));
  auto receipt = [] {
    PrintText("one\n", 0);
    PrintText("TWO", 30);
    return BeginPrint(1);
  };
  // Each operation alone, for its bytes.
  std::map<std::string, std::string> alone;  // bytes -> name
  auto record = [&](const std::string& name, const std::function<int()>& run) {
    const size_t from = com2->written.size();
    ASSERT_EQ(run(), RESULT_OK) << name;
    alone[std::string(com2->written.begin() + from, com2->written.end())] = name;
  };
  record("receipt", receipt);
  record("pulse", OpenCashDrawerEx);
  record("cut", CutFull);
  record("logo", PrintLogo);
  ASSERT_EQ(alone.size(), 4u);

  Fresh();
  fake::AddFile("c:\\logo.bmp", bmp::Picture(40, 30, Stripes));
  const int kRounds = 8;
  std::vector<int> results[4];
  {
    const std::function<int()> runs[4] = {receipt, OpenCashDrawerEx, CutFull, PrintLogo};
    std::vector<std::unique_ptr<fake::Thread>> threads;  // joined before `runs` goes
    for (int t = 0; t < 4; ++t)
      threads.push_back(std::make_unique<fake::Thread>([&, t] {
        for (int i = 0; i < kRounds; ++i) results[t].push_back(runs[t]());
      }));
  }
  for (const auto& r : results) EXPECT_EQ(std::count(r.begin(), r.end(), RESULT_OK), kRounds);

  std::map<std::string, int> seen;
  std::string current;
  bool open = false;
  for (const fake::Call& c : fake::CallsOf("", "COM2")) {
    if (c.fn == "CreateFileA") {
      EXPECT_FALSE(open) << "COM2 opened while open";
      open = true;
      current.clear();
    } else if (c.fn == "WriteFile") {
      EXPECT_TRUE(open);
      current.append(c.data.begin(), c.data.end());
    } else if (c.fn == "CloseHandle") {
      open = false;
      auto it = alone.find(current);
      EXPECT_TRUE(it != alone.end()) << "an operation's bytes mixed with another's: "
                                     << Hex(Bytes(current.begin(), current.end())).substr(0, 200);
      if (it != alone.end()) ++seen[it->second];
    }
  }
  EXPECT_EQ(seen,
            (std::map<std::string, int>{
                {"cut", kRounds}, {"logo", kRounds}, {"pulse", kRounds}, {"receipt", kRounds}}));
}

// A logo cut off on one thread is completed by whichever printer call comes
// next, here a drawer pulse from another thread that was waiting for the
// printer; each thread reads the reason of its own call only.
TEST_F(threads, ALogoCutOffOnOneThreadIsCompletedByTheNextCallFromAnother) {
  bmp::Layout layout;  // 8 dots wide, one byte a row: one band of 24 data bytes
  layout.width = 8;
  layout.height = 24;
  fake::AddFile("c:\\logo.bmp", bmp::Build(layout, bmp::DotRows(8, 24, 1, Stripes)));
  com2->takes = 20;  // the framing and 9 of the band's data bytes, then it stalls
  // The printer takes bytes again once the stalled write has given up.
  com2->onWrite = [](fake::Device& d, const Bytes&) { d.takes = UINT64_MAX; };

  int logo = 0, pulse = 0;
  DWORD logoError = 0, pulseError = 0;
  SetLastError(0xDEAD0001);
  {
    fake::Thread till([&] {
      SetLastError(0xDEAD0002);
      logo = PrintBitmapFile("c:\\logo.bmp", 1);
      logoError = GetLastError();
    });
    fake::Thread drawer([&] {
      fake::Advance(100);  // while the logo's write waits
      SetLastError(0xDEAD0003);
      pulse = OpenCashDrawerEx();
      pulseError = GetLastError();
    });
  }
  EXPECT_EQ(logo, RESULT_FAIL);
  EXPECT_EQ(logoError, ERROR_TIMEOUT);
  EXPECT_EQ(pulse, RESULT_OK);
  EXPECT_EQ(pulseError, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), 0xDEAD0001u) << "another thread's reason showed on this one";

  ASSERT_EQ(com2->written.size(), 20u + 15u + 3u + 5u);
  EXPECT_EQ(Bytes(com2->written.begin() + 20, com2->written.end()),
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x1B, 0x32, 0x1B, 0x70, 0x30,
                   0x8F, 0x9F}));
}

}  // namespace
