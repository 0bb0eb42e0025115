// The real DLL called from several threads of one host (thread_host.exe)
// against the simulated board and printer, each pattern beside the same calls
// made on one thread: a poller beside the keys, lines queued while BeginPrint
// prints, a drawer pulse during a receipt, two logos at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/bmp_builder.h"
#include "../unit/weight_record.h"
#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::BoardCommand;
using tarvik::sim::PrinterSim;
using tarvik::sim::ScaleBoard;
using tarvik::wine::Bytes;
using tarvik::wine::WineRig;
using weight::RecordOf;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

// One line of thread_host's report, split into words.
using Words = std::vector<std::string>;

std::vector<Words> Report(const std::string& out, const std::string& kind) {
  std::vector<Words> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    Words w;
    for (std::string word; words >> word;) w.push_back(word);
    if (!w.empty() && w[0] == kind) lines.push_back(w);
  }
  return lines;
}

// Runs thread_host with `args`; it must finish with 0 and say "done".
std::string Host(WineRig& rig, const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ(rig.Run("thread_host.exe", args, &out), 0) << out;
  EXPECT_NE(out.find("done"), std::string::npos) << out;
  return out;
}

class threadsWine : public ::testing::Test {
 protected:
  void SetUp() override { rig_ = std::make_unique<WineRig>(); }
  void TearDown() override { rig_.reset(); }  // Wine first, then the devices it owns
  std::unique_ptr<WineRig> rig_;
};

// ---- Scale ----

struct ScaleRun {
  std::vector<Words> polls, keys;
  std::vector<BoardCommand> commands;
  std::set<std::string> records;  // every record the board's lines could give
};

std::string Printable(std::string text) {
  for (char& c : text)
    if (!(c >= 0x21 && c < 0x7F)) c = '_';
  return text;
}

ScaleRun RunScale(WineRig& rig, ScaleBoard& board, const char* mode) {
  board.SetGross(1570);
  board.SetTare(0);
  board.ClearRecord();
  ScaleRun run;
  const std::string out = Host(rig, {"scale", "12", mode});
  run.polls = Report(out, "poll");
  run.keys = Report(out, "key");
  run.commands = board.Commands();
  // The lines the board sent: its state at the start and after each command.
  run.records.insert(Printable(RecordOf(ScaleBoard::FormatLine(1570, 0, true))));
  for (const BoardCommand& c : run.commands)
    run.records.insert(
        Printable(RecordOf(ScaleBoard::FormatLine(c.grossAfter, c.tareAfter, true))));
  return run;
}

// The commands the keys sent, in the order they ran: PAUSE, the command,
// RESUME for each.
std::vector<std::string> ExpectedCommands(std::vector<Words> keys) {
  std::sort(keys.begin(), keys.end(),
            [](const Words& a, const Words& b) { return std::stoul(a[1]) < std::stoul(b[1]); });
  std::vector<std::string> names;
  for (const Words& k : keys) {
    const std::string& fn = k[4];
    names.push_back("PAUSE");
    names.push_back(fn == "send_zero" ? "ZERO" : fn == "send_pre_tare" ? "YTARE" : "TARE");
    names.push_back("RESUME");
  }
  return names;
}

unsigned long Longest(const std::vector<Words>& calls) {
  unsigned long most = 0;
  for (const Words& c : calls) most = std::max(most, std::stoul(c[2]));
  return most;
}

// A poll every 200 ms beside a zero or tare every 700 ms, the board streaming
// a line every 200 ms. On one thread every call succeeds; on two, a poll that
// meets an exchange answers 255 at once, and nothing else changes: every key
// succeeds within one poll of its time alone, every record is one the board
// sent, and the board hears each command once. Each thread's last error is
// its own: a refused poll's ERROR_BUSY never shows on the keys' thread.
TEST_F(threadsWine, APollerBesideTheKeysGetsTheOneThreadResults) {
  ScaleBoard& board = rig_->Own(std::make_unique<ScaleBoard>(rig_->com6Link()));
  board.SetPeriodMs(200);

  const ScaleRun alone = RunScale(*rig_, board, "one");
  ASSERT_GE(alone.keys.size(), 10u);
  for (const Words& k : alone.keys) EXPECT_EQ(std::stoi(k[3]), kOk) << k[4] << " at " << k[1];
  for (const Words& p : alone.polls) EXPECT_EQ(std::stoi(p[3]), kOk) << "poll at " << p[1];

  const ScaleRun run = RunScale(*rig_, board, "threads");
  ASSERT_EQ(run.keys.size(), alone.keys.size());
  // Generous: the machine is loaded, and a key may wait for one poll.
  const unsigned long keyBound = Longest(alone.keys) + Longest(alone.polls) + 1500;
  for (const Words& k : run.keys) {
    SCOPED_TRACE(k[4] + " at " + k[1]);
    EXPECT_EQ(std::stoi(k[3]), kOk);
    EXPECT_EQ(k.at(6), "0") << "the key's own last error";
    EXPECT_LE(std::stoul(k[2]), keyBound);
  }
  int answered = 0;
  for (const Words& p : run.polls) {
    SCOPED_TRACE("poll at " + p[1]);
    if (std::stoi(p[3]) == kOk) {
      ++answered;
      EXPECT_EQ(run.records.count(p[4]), 1u) << "a record the board never sent: " << p[4];
      EXPECT_EQ(p.at(5), "0");
    } else {
      EXPECT_EQ(std::stoi(p[3]), kFail);
      EXPECT_LE(std::stoul(p[2]), 500u) << "a refused poll answers at once";
      EXPECT_EQ(p[4], std::string(16, '#')) << "a refused poll leaves the record alone";
      EXPECT_EQ(p.at(5), "170") << "ERROR_BUSY";
    }
  }
  EXPECT_GE(answered, static_cast<int>(run.polls.size()) / 4);

  std::vector<std::string> heard;
  for (const BoardCommand& c : run.commands) {
    heard.push_back(c.name);
    EXPECT_TRUE(c.replyOk) << c.name;
  }
  EXPECT_EQ(heard, ExpectedCommands(run.keys)) << "each command heard once, whole";
}

// The same poller reading the board's whole line: a poll that meets an
// exchange answers 255 with 170 at once and leaves the line alone; every line
// it reads is one the board sent, whole, its length the result.
TEST_F(threadsWine, AWholeLinePollerBesideTheKeysIsRefusedAtOnceOrGetsABoardLine) {
  ScaleBoard& board = rig_->Own(std::make_unique<ScaleBoard>(rig_->com6Link()));
  board.SetPeriodMs(200);
  board.SetGross(1570);
  board.SetTare(0);
  board.ClearRecord();
  const std::string out = Host(*rig_, {"lines", "8", "threads"});
  const std::vector<Words> polls = Report(out, "poll");
  const std::vector<Words> keys = Report(out, "key");
  ASSERT_GE(keys.size(), 5u) << out;
  std::set<std::string> lines = {Printable(ScaleBoard::FormatLine(1570, 0, true))};
  for (const BoardCommand& c : board.Commands())
    lines.insert(Printable(ScaleBoard::FormatLine(c.grossAfter, c.tareAfter, true)));
  int answered = 0, refused = 0;
  for (const Words& p : polls) {
    SCOPED_TRACE("poll at " + p[1]);
    const int result = std::stoi(p[3]);
    if (result != kFail) {
      ++answered;
      // The board's line without its CR LF ("__" at the end of Printable's).
      const std::string& got = p[4];
      EXPECT_EQ(size_t(result), got.size());
      bool known = false;
      for (const std::string& l : lines) known = known || l.substr(0, l.size() - 2) == got;
      EXPECT_TRUE(known) << "a line the board never sent: " << got;
      EXPECT_EQ(p.at(5), "0");
    } else if (p.at(5) == "170") {
      ++refused;
      EXPECT_LE(std::stoul(p[2]), 500u) << "a refused poll answers at once";
      EXPECT_EQ(p[4], std::string(33, '#')) << "a refused poll leaves the line alone";
    } else {
      ADD_FAILURE() << "poll failed with " << p[5];
    }
  }
  EXPECT_GE(answered, static_cast<int>(polls.size()) / 4);
  EXPECT_GE(refused, 1) << "no poll met an exchange in 8 s";
  for (const Words& k : keys) EXPECT_EQ(std::stoi(k[3]), kOk) << k[4] << " at " << k[1];
}

// ---- Printer ----

// The lines of text on the paper, in order, cuts and control bytes left out.
std::vector<std::string> PaperLines(const Bytes& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0x1B && i + 1 < bytes.size()) {
      ++i;  // ESC m: the cut, no argument
      continue;
    }
    if (b == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (b >= 0x20) {
      line += static_cast<char>(b);
    }
  }
  return lines;
}

// Two threads queue 150 lines each while a third calls BeginPrint every 30 ms.
// Every line is accepted and printed once; one printed before another was
// accepted before the other's call ended; the paper holds the same lines as
// when one thread makes the calls.
TEST_F(threadsWine, LinesQueuedDuringBeginPrintEachPrintOnceInOrderOfAcceptance) {
  PrinterSim& printer = rig_->Own(std::make_unique<PrinterSim>(rig_->com2Link()));
  auto run = [&](const char* mode, std::map<std::string, std::pair<long, long>>* stamps) {
    printer.Clear();
    const std::string out = Host(*rig_, {"queue", "150", mode});
    for (const Words& t : Report(out, "text")) {
      EXPECT_EQ(std::stoi(t[4]), kOk) << t[1] << " " << mode;
      (*stamps)[t[1]] = {std::stol(t[2]), std::stol(t[3])};
    }
    int printed = 0;
    for (const Words& p : Report(out, "print")) printed += std::stoi(p[2]) == kOk;
    const std::vector<std::string> lines = PaperLines(printer.WaitForQuiet(300, 10000));
    return std::make_pair(lines, printed);
  };
  std::map<std::string, std::pair<long, long>> aloneStamps, stamps;
  const auto alone = run("one", &aloneStamps);
  const auto threaded = run("threads", &stamps);
  ASSERT_EQ(alone.first.size(), 300u);

  std::multiset<std::string> aloneSet(alone.first.begin(), alone.first.end());
  std::multiset<std::string> set(threaded.first.begin(), threaded.first.end());
  EXPECT_TRUE(set == aloneSet) << "the same lines, each once";
  for (size_t i = 0; i + 1 < threaded.first.size(); ++i) {
    const auto& a = stamps[threaded.first[i]];
    const auto& b = stamps[threaded.first[i + 1]];
    EXPECT_FALSE(a.first > b.second)
        << threaded.first[i] << " printed before " << threaded.first[i + 1]
        << ", which was accepted before it was even asked for";
  }
  EXPECT_GE(threaded.second, 2) << "several receipts, so lines came in while one printed";
}

// Thirty lines and a large one, BeginPrint on one thread and a drawer pulse on
// another at a different moment of each receipt: the printer gets each
// receipt whole with the pulse after its cut (or before the receipt began,
// when the pulse got the printer first), the same bytes as when one thread
// prints and then pulses.
TEST_F(threadsWine, ADrawerPulseDuringAReceiptComesAfterItsCut) {
  PrinterSim& printer = rig_->Own(std::make_unique<PrinterSim>(rig_->com2Link()));
  const int kRounds = 6;
  auto run = [&](const char* mode) {
    printer.Clear();
    const std::string out = Host(*rig_, {"drawer", std::to_string(kRounds), mode});
    for (const char* kind : {"receipt", "pulse"}) {
      const std::vector<Words> calls = Report(out, kind);
      EXPECT_EQ(calls.size(), static_cast<size_t>(kRounds)) << kind;
      for (const Words& c : calls) EXPECT_EQ(std::stoi(c[3]), kOk) << kind << " " << mode;
    }
    return printer.WaitForQuiet(300, 10000);
  };
  const Bytes pulse = {0x1B, 0x70, 0x30, 0x8F, 0x9F};
  const Bytes alone = run("one");
  // One thread: each receipt, then its pulse.
  std::vector<Bytes> receipts;
  for (auto from = alone.begin();;) {
    auto at = std::search(from, alone.end(), pulse.begin(), pulse.end());
    if (at == alone.end()) break;
    receipts.emplace_back(from, at);
    from = at + static_cast<long>(pulse.size());
  }
  ASSERT_EQ(receipts.size(), static_cast<size_t>(kRounds));
  ASSERT_GT(receipts[0].size(), 30u * 20u);

  const Bytes threaded = run("threads");
  size_t at = 0;
  for (int round = 0; round < kRounds; ++round) {
    Bytes after = receipts[round], before = pulse;
    after.insert(after.end(), pulse.begin(), pulse.end());
    before.insert(before.end(), receipts[round].begin(), receipts[round].end());
    auto matches = [&](const Bytes& want) {
      return threaded.size() - at >= want.size() &&
             std::equal(want.begin(), want.end(), threaded.begin() + static_cast<long>(at));
    };
    ASSERT_TRUE(matches(after) || matches(before))
        << "receipt " << round << " is not whole with its pulse outside it (byte " << at << " of "
        << threaded.size() << ")";
    at += after.size();
  }
  EXPECT_EQ(at, threaded.size()) << "nothing else arrived";
}

// Two threads print a large logo each, three times: the printer gets six
// whole jobs, each byte for byte what the same logo sends alone.
TEST_F(threadsWine, TwoLogosAtOnceEachPrintWhole) {
  PrinterSim& printer = rig_->Own(std::make_unique<PrinterSim>(rig_->com2Link()));
  rig_->Stage("wide.bmp", bmp::Picture(384, 1200, [](uint32_t x, uint32_t y) {
                return (x / 5 + y / 3) % 4 == 0;
              }));
  rig_->Stage("narrow.bmp",
              bmp::Picture(200, 700, [](uint32_t x, uint32_t y) { return (x ^ y) % 7 == 0; }));
  std::vector<Bytes> jobs;
  for (const char* call : {"PrintBitmapFile \"wide.bmp\" 0", "PrintBitmapFile \"narrow.bmp\" 1"}) {
    printer.Clear();
    std::string out;
    ASSERT_EQ(rig_->RunCtl({std::string(call) + " => 240"}, &out), 0) << out;
    jobs.push_back(printer.WaitForQuiet(300, 10000));
    ASSERT_GT(jobs.back().size(), 1000u);
  }

  printer.Clear();
  const std::string out = Host(*rig_, {"logos", "wide.bmp", "narrow.bmp", "3", "threads"});
  const std::vector<Words> logos = Report(out, "logo");
  EXPECT_EQ(logos.size(), 6u);
  for (const Words& l : logos) EXPECT_EQ(std::stoi(l[4]), kOk) << "logo " << l[1];
  const Bytes got = printer.WaitForQuiet(300, 20000);
  size_t at = 0;
  int whole[2] = {0, 0};
  while (at < got.size()) {
    int which = -1;
    for (int j = 0; j < 2; ++j)
      if (got.size() - at >= jobs[j].size() &&
          std::equal(jobs[j].begin(), jobs[j].end(), got.begin() + static_cast<long>(at)))
        which = j;
    ASSERT_NE(which, -1) << "at byte " << at << " of " << got.size() << " no whole logo begins";
    ++whole[which];
    at += jobs[which].size();
  }
  EXPECT_EQ(whole[0], 3);
  EXPECT_EQ(whole[1], 3);
}

// The words are per thread, like the last error: one thread's null text and
// another's device path, each read right after its call while the other
// keeps failing, are always the thread's own, and a success empties only its
// own thread's words.
TEST_F(threadsWine, EachThreadReadsItsOwnWords) {
  const std::string out = Host(*rig_, {"reasons", "300", "threads"});
  const std::vector<Words> lines = Report(out, "reasons");
  ASSERT_EQ(lines.size(), 2u) << out;
  for (const Words& w : lines) {
    EXPECT_EQ(w[2], "300") << "thread " << w[1] << " read its own words";
    EXPECT_EQ(w[3], "0") << "thread " << w[1] << " read another thread's words";
  }
}

// ClearPrintQueue on one thread while another queues and prints receipts:
// every line is printed once or dropped once (the counts add up), none is
// printed twice, and the lines that print keep their order.
TEST_F(threadsWine, ClearPrintQueueBesideBeginPrintLosesAndDoublesNothing) {
  PrinterSim& printer = rig_->Own(std::make_unique<PrinterSim>(rig_->com2Link()));
  const int receipts = 40;
  const std::string out = Host(*rig_, {"clear", std::to_string(receipts), "threads"});
  const std::vector<std::string> lines = PaperLines(printer.WaitForQuiet(300, 10000));
  const std::vector<Words> dropped = Report(out, "dropped");
  ASSERT_EQ(dropped.size(), 1u) << out;
  EXPECT_EQ(lines.size() + std::stoul(dropped[0][1]), static_cast<size_t>(5 * receipts)) << out;
  std::set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(seen.insert(lines[i]).second) << lines[i] << " printed twice";
    if (i > 0) EXPECT_LT(lines[i - 1], lines[i]) << "out of order";
  }
  for (const Words& r : Report(out, "receipt"))
    EXPECT_TRUE(r[2] == "240" || (r[2] == "255" && r[3] == "232")) << "receipt " << r[1];
}


// The locks come from KERNEL32, and the DLL still imports nothing else but
// msvcrt.
TEST_F(threadsWine, TheDllImportsOnlyKernel32AndMsvcrt) {
  const std::string dll = rig_->dllDir() + "/tarvik.dll";
  const std::string objdump =
      tarvik::wine::Width() == 64 ? "x86_64-w64-mingw32-objdump" : "i686-w64-mingw32-objdump";
  FILE* pipe = ::popen((objdump + " -p '" + dll + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  std::vector<std::string> dlls;
  std::string current;
  std::set<std::string> fromKernel32;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("DLL Name: (\\S+)"))) {
      current = m[1];
      dlls.push_back(current);
    } else if (current == "KERNEL32.dll" &&
               std::regex_search(line, m, std::regex("^\\s+[0-9a-f]+\\s+[0-9]+\\s+(\\w+)$"))) {
      fromKernel32.insert(m[1]);
    }
  }
  EXPECT_EQ(dlls, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
  for (const char* fn : {"InitializeCriticalSection", "EnterCriticalSection",
                         "TryEnterCriticalSection", "LeaveCriticalSection"})
    EXPECT_EQ(fromKernel32.count(fn), 1u) << fn;
}

}  // namespace
