// The scale link through the real tarvik.dll under Wine, against the
// simulated weighing board on a pseudo-terminal: bytes on the wire, the trace
// file on D: as msvcrt writes it, the caller's buffers, and a long run
// against a board that misbehaves at random.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../unit/weight_record.h"
#include "pty_device.h"
#include "scale_board.h"
#include "tarvik_contract.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::BoardCommand;
using tarvik::sim::BoardReply;
using tarvik::sim::PortState;
using tarvik::sim::ScaleBoard;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;
using tarvik::wine::CtlSession;
using tarvik::wine::ReadText;
using tarvik::wine::WineRig;
using weight::RecordOf;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string S(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A mark as msvcrt's text mode stores it: its "\r\n" as 0D 0D 0A.
std::string OnDisk(const std::string& mark) { return mark.substr(0, mark.size() - 2) + "\r\r\n"; }

std::string Join(const std::vector<std::string>& marks) {
  std::string all;
  for (const std::string& m : marks) all += OnDisk(m);
  return all;
}

const std::vector<std::string> kWritePair = {"write_add_start\r\n", "write_add_end\r\n"};

std::vector<std::string> TareMarks(const std::string& start, const std::string& end,
                                   int commandWrites) {
  std::vector<std::string> marks = {start};
  for (int i = 0; i < 1 + commandWrites; ++i)
    marks.insert(marks.end(), kWritePair.begin(), kWritePair.end());
  marks.push_back("ReadSerialLineData_start\r\n");
  marks.push_back("ReadSerialLineData_end\r\n");
  marks.insert(marks.end(), kWritePair.begin(), kWritePair.end());
  marks.push_back(end);
  return marks;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

// What a tare exchange leaves in a 6-byte buffer poisoned with 0xCC.
Bytes FieldAfterTare(int tareGrams, Bytes before = Bytes(6, 0xCC)) {
  std::string field = ScaleBoard::TareField(tareGrams);
  if (field[0] == ' ')
    std::copy(field.begin() + 1, field.end(), before.begin());
  else
    std::copy(field.begin(), field.end(), before.begin());
  return before;
}

class scaleWine : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<WineRig>();
    board_ = &rig_->Own(std::make_unique<ScaleBoard>(rig_->com6Link()));
    board_->SetPeriodMs(50);
    ctl_ = rig_->StartCtl();
  }
  void TearDown() override {
    if (ctl_) EXPECT_EQ(ctl_->Finish(), 0) << "tarvikctl reported a problem";
    ctl_.reset();
    rig_.reset();  // Wine first, then the board it holds
  }

  CallResult Call(const std::string& line) {
    CallResult r = ctl_->Call(line);
    EXPECT_TRUE(r.bound) << line << "\n" << r.raw;
    EXPECT_TRUE(r.stackBalanced) << line << "\n" << r.raw;
    return r;
  }
  std::string TracePath() const { return rig_->tracePath(); }
  bool TraceExists() const { return std::ifstream(TracePath()).good(); }
  std::string Trace() const { return ReadText(TracePath()); }
  void ClearTrace() { std::remove(TracePath().c_str()); }
  // The commands of one exchange: those the board got since `from`, up to
  // the RESUME that ends it (waited for a little, since the board's thread
  // may still be parsing it).
  std::vector<BoardCommand> ExchangeSince(size_t from) {
    std::vector<BoardCommand> got;
    for (int waited = 0; waited < 3000; waited += 10) {
      std::vector<BoardCommand> all = board_->Commands();
      got.assign(all.begin() + std::min(from, all.size()), all.end());
      if (!got.empty() && got.back().name == "RESUME") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
  // Whether an exchange reached the board whole: PAUSE, the one command, RESUME.
  static bool Whole(const std::vector<BoardCommand>& got, const std::string& name,
                    const std::string& value = "") {
    return got.size() == 3 && got[0].name == "PAUSE" && got[1].name == name &&
           got[1].value == value && got[2].name == "RESUME";
  }

  std::unique_ptr<WineRig> rig_;
  ScaleBoard* board_ = nullptr;
  std::unique_ptr<CtlSession> ctl_;
};

TEST_F(scaleWine, TheRoadOfATareUnderEveryNameAndOrdinal) {
  struct Name {
    const char* call;
    const char* start;
    const char* end;
  };
  const Name names[] = {
      {"send_tare", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"send_tare_stdcall", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"clear_tare", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"clear_tare_stdcall", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"#45", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"#46", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"#51", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"#52", "send_tare_start\r\n", "send_tare_end\r\n"},
      {"set_tare_bykey", "set_tare_start\r\n", "set_tare_end\r\n"},
      {"set_tare_bykey_stdcall", "set_tare_start\r\n", "set_tare_end\r\n"},
      {"#59", "set_tare_start\r\n", "set_tare_end\r\n"},
      {"#60", "set_tare_start\r\n", "set_tare_end\r\n"},
  };
  int gross = 1250;
  for (const Name& n : names) {
    SCOPED_TRACE(n.call);
    board_->SetGross(gross);
    ClearTrace();
    board_->ClearRecord();
    CallResult r = Call(std::string(n.call) + " buf:8");
    EXPECT_EQ(r.result, kOk);
    EXPECT_TRUE(Whole(ExchangeSince(0), "TARE"));
    EXPECT_EQ(S(board_->Received()), "PAUSE\r\n\r\nTARE\r\nRESUME\r\n");
    EXPECT_EQ(Trace(), Join(TareMarks(n.start, n.end, 1)));
    ASSERT_EQ(r.buffers.size(), 1u) << r.raw;
    Bytes expected = FieldAfterTare(gross);
    expected.resize(8, 0xCC);
    EXPECT_EQ(r.buffers[0], expected) << r.raw;
    gross += 9000;  // 10.250 and up: a six-byte field from the second name on
  }
  // The bytes on disk of one mark, spelled out once.
  EXPECT_EQ(Trace().substr(Trace().size() - 16 - 15, 16),
            S({0x77, 0x72, 0x69, 0x74, 0x65, 0x5F, 0x61, 0x64, 0x64, 0x5F, 0x65, 0x6E, 0x64, 0x0D,
               0x0D, 0x0A}));
}

TEST_F(scaleWine, ZeroLeavesSixMarksAndPresetTareFourteen) {
  for (const char* call : {"send_zero", "send_zero_stdcall", "#43", "#44"}) {
    SCOPED_TRACE(call);
    board_->SetGross(700);
    ClearTrace();
    board_->ClearRecord();
    EXPECT_EQ(Call(call).result, kOk);
    EXPECT_TRUE(Whole(ExchangeSince(0), "ZERO"));
    EXPECT_EQ(S(board_->Received()), "PAUSE\r\nZERO\r\nRESUME\r\n");
    EXPECT_EQ(Trace(), Join({kWritePair[0], kWritePair[1], kWritePair[0], kWritePair[1],
                             kWritePair[0], kWritePair[1]}));
    EXPECT_EQ(board_->gross(), 0);
  }

  struct Preset {
    const char* name;
    std::string value;
    int result;
    int tareAfter;
  };
  const Preset presets[] = {
      {"send_pre_tare", " 0.250", kOk, 250},
      {"send_pre_tare_stdcall", "12.345", kOk, 12345},
      {"#61", "  1.5 ", kOk, 1500},
      // A zero byte goes on the wire like any other; the board refuses the value.
      {"#62", std::string("0.2\0\x13", 5) + "5", kFail, 1500},
  };
  for (const Preset& p : presets) {
    SCOPED_TRACE(p.name);
    ClearTrace();
    board_->ClearRecord();
    CallResult r = Call(std::string(p.name) + " hex:" + Hex(p.value));
    EXPECT_TRUE(Whole(ExchangeSince(0), "YTARE", p.value));
    EXPECT_EQ(r.result, p.result);
    EXPECT_EQ(S(board_->Received()), "PAUSE\r\n\r\nYTARE" + p.value + "\r\nRESUME\r\n");
    EXPECT_EQ(Trace(), Join(TareMarks("send_pre_tare_start\r\n", "send_tare_end\r\n", 3)));
    EXPECT_EQ(board_->tare(), p.tareAfter);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0], FieldAfterTare(p.tareAfter, B(p.value))) << r.raw;
  }

  ClearTrace();
  board_->ClearRecord();
  EXPECT_EQ(Call("send_pre_tare null").result, kFail);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(board_->Received().empty());
  EXPECT_FALSE(TraceExists());
}

TEST_F(scaleWine, ReadStandardDropsStaleInputAndSkipsOtherLines) {
  board_->SetGross(3000);
  board_->SetTare(1000);
  EXPECT_EQ(Call("OpenADCom 0 0").result, 1);

  // A weight line nobody read, then silence until the call has purged.
  board_->SetStreaming(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(board_->pty()->WriteAll("W:S +99.999T 9.999kg\r\n"));
  std::future<CallResult> reading =
      std::async(std::launch::async, [&] { return Call("read_standard buf:16"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  board_->InjectLines({"RET:OK\r\n", "#noise\r\n", std::string(40, 'L') + "\r\n"});
  board_->SetStreaming(true);
  CallResult r = reading.get();
  EXPECT_EQ(r.result, kOk);
  ASSERT_EQ(r.buffers.size(), 1u);
  EXPECT_EQ(r.buffers[0], B("+ 2.0000P 1.0000")) << r.raw;

  for (const char* call : {"read_standard_stdcall", "#49", "#50"}) {
    SCOPED_TRACE(call);
    board_->SetGross(4321);
    board_->SetTare(21);
    r = Call(std::string(call) + " buf:16");
    EXPECT_EQ(r.result, kOk);
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0], B("+ 4.3000P 0.0210")) << r.raw;
  }
  EXPECT_EQ(Call("read_standard null").result, kFail);
  EXPECT_TRUE(board_->Received().empty()) << "reading writes no command";
  EXPECT_FALSE(TraceExists()) << "reading leaves no mark";
}

// The board's whole line, as it streams it: stable and in motion, cut to a
// short buffer (the result still the whole length), and zero-terminated.
TEST_F(scaleWine, ReadWeightLineGivesTheBoardsWholeLine) {
  board_->SetGross(3000);
  board_->SetTare(1000);
  for (bool stable : {true, false}) {
    SCOPED_TRACE(stable ? "stable" : "in motion");
    board_->SetStable(stable);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a line of the new state
    std::string line = ScaleBoard::FormatLine(3000, 1000, stable);
    line.resize(line.size() - 2);  // without its CR LF
    const CallResult r = Call("read_weight_line buf:33 33");
    EXPECT_EQ(r.result, int(line.size())) << r.raw;
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(S(Bytes(r.buffers[0].begin(), r.buffers[0].begin() + long(line.size()) + 1)),
              line + std::string(1, '\0'))
        << r.raw;
    EXPECT_EQ(r.buffers[0][2], stable ? 'S' : 'U');
  }
  const CallResult cut = Call("read_weight_line buf:33 5");
  EXPECT_EQ(cut.result, int(ScaleBoard::FormatLine(3000, 1000, false).size() - 2));
  ASSERT_EQ(cut.buffers.size(), 1u);
  EXPECT_EQ(S(Bytes(cut.buffers[0].begin(), cut.buffers[0].begin() + 6)),
            ScaleBoard::FormatLine(3000, 1000, false).substr(0, 4) + std::string(1, '\0') + "\xCC");
  for (const char* call : {"read_weight_line null 33", "read_weight_line buf:33 0"}) {
    SCOPED_TRACE(call);
    const CallResult r = Call(std::string(call) + " => 255 error 87");
    EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
  }
  // tarvikctl's weightline command shows the same line.
  std::string out;
  EXPECT_EQ(rig_->RunCtl({"weightline"}, &out), 0) << out;
  const std::string line = ScaleBoard::FormatLine(3000, 1000, false);
  EXPECT_NE(out.find("read_weight_line = " + std::to_string(line.size() - 2) + ": \"" +
                     line.substr(0, line.size() - 2) + "\""),
            std::string::npos)
      << out;
}

TEST_F(scaleWine, Com6AbsentFailsEverythingAndLeavesNoMark) {
  board_->pty()->SetState(PortState::Absent);
  EXPECT_EQ(Call("send_zero").result, kFail);
  CallResult tare = Call("send_tare buf:6");
  EXPECT_EQ(tare.result, kFail);
  EXPECT_EQ(tare.buffers.at(0), Bytes(6, 0xCC));
  EXPECT_EQ(Call("send_pre_tare hex:203130303030").result, kFail);
  CallResult read = Call("read_standard buf:16");
  EXPECT_EQ(read.result, kFail);
  EXPECT_EQ(read.buffers.at(0), Bytes(16, 0xCC));
  EXPECT_EQ(Call("OpenADCom 0 0").result, 0);
  EXPECT_EQ(Call("CloseADCom").result, 1);
  EXPECT_EQ(Call("CloseADCom").result, 1);
  EXPECT_FALSE(TraceExists());
  EXPECT_TRUE(board_->Received().empty());

  // Back again: the failed zero did not leave the scale busy.
  board_->pty()->SetState(PortState::Present);
  board_->SetGross(500);
  read = Call("read_standard buf:16");
  EXPECT_EQ(read.result, kOk);
  EXPECT_EQ(read.buffers.at(0), B("+ 0.5000P 0.0000"));
  EXPECT_EQ(Call("OpenADCom 7 8").result, 1);
  EXPECT_EQ(Call("#55 0 0").result, 1);
  EXPECT_EQ(Call("#56").result, 1);
}

// Hundreds of calls in one host process against a board that answers wrong,
// late, or after noise at random, with the port vanishing now and then: no
// call may hang past its bounds, and every result must be what the board did.
TEST_F(scaleWine, SoakAgainstABoardThatMisbehavesAtRandom) {
  const uint32_t seed = 20261223;
  board_->EnableRandomFaults(seed, 0.3);
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int kOperations = 300;
  bool portPresent = true;
  bool deadHandle = false;  // a re-open failed: every call opens again, in vain while it is gone
  int exchanges = 0, reads = 0, failures = 0;
  auto longest = std::chrono::milliseconds(0);

  for (int i = 0; i < kOperations; ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    if (pick(10) == 0) board_->SetGross(pick(30000));
    if (pick(portPresent ? 40 : 4) == 0) {
      // The port goes away, is re-opened in vain, and comes back.
      portPresent = !portPresent;
      board_->pty()->SetState(portPresent ? PortState::Present : PortState::Absent);
      int opened = Call("OpenADCom 0 0").result;
      EXPECT_EQ(opened, portPresent ? 1 : 0);
      deadHandle = !portPresent;
      continue;
    }
    const size_t before = board_->Commands().size();
    const int what = pick(5);
    std::string line;
    std::string presetValue;
    switch (what) {
      case 0: line = "send_zero"; break;
      case 1: line = "send_tare buf:6"; break;
      case 2: line = "set_tare_bykey buf:6"; break;
      case 3: {
        const int grams = pick(12000);
        char value[16];
        std::snprintf(value, sizeof value, "%6.3f", grams / 1000.0);
        presetValue = pick(8) == 0 ? std::string("x\0y\r\n!", 6) : std::string(value, 6);
        line = "send_pre_tare hex:" + Hex(presetValue);
        break;
      }
      default: line = "read_standard buf:16"; break;
    }
    const auto start = std::chrono::steady_clock::now();
    CallResult r = Call(line);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    longest = std::max(longest, took);
    EXPECT_LT(took.count(), 8000) << line;
    if (r.result != kOk) ++failures;

    if (deadHandle) {
      EXPECT_EQ(r.result, kFail) << line;
      EXPECT_EQ(board_->Commands().size(), before) << "nothing reaches a vanished port";
      continue;
    }
    if (what == 4) {
      ++reads;
      ASSERT_EQ(r.buffers.size(), 1u) << r.raw;
      EXPECT_EQ(r.result, kOk) << r.raw;
      EXPECT_EQ(r.buffers[0], B(RecordOf(board_->WeightLine()))) << r.raw;
      continue;
    }
    ++exchanges;
    std::vector<BoardCommand> got = ExchangeSince(before);
    const std::string name = what == 0 ? "ZERO" : what == 3 ? "YTARE" : "TARE";
    ASSERT_TRUE(Whole(got, name, presetValue))
        << line << ": the board got " << got.size() << " commands";
    EXPECT_EQ(r.result, got[1].replyOk ? kOk : kFail) << line << "\n" << r.raw;
    const int tareAfter = got[1].tareAfter;
    if (what == 0) continue;
    ASSERT_EQ(r.buffers.size(), 1u) << r.raw;
    Bytes before6 = what == 3 ? B(presetValue) : Bytes(6, 0xCC);
    EXPECT_EQ(r.buffers[0], FieldAfterTare(tareAfter, before6)) << line << "\n" << r.raw;
  }
  EXPECT_GT(exchanges, 100);
  EXPECT_GT(reads, 30);
  EXPECT_GT(failures, 10) << "the board's faults were felt";
  std::printf("soak: %d exchanges, %d reads, %d failed, longest call %lld ms\n", exchanges, reads,
              failures, static_cast<long long>(longest.count()));
}

// ---- Bounds against a board that misbehaves in time ----

// Milliseconds one call took, tarvikctl's own few included.
long long TimedMs(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The rig has started tarvikctl before a test's first call: what is left
// on top of the library's own time is the pipe to tarvikctl and a loaded
// machine's scheduling.
const int kMarginMs = 500;

TEST_F(scaleWine, ASilentBoardCostsEachCallSecondsNotMinutes) {
  board_->SetStreaming(false);
  board_->SetReply(BoardReply{"", 0, {}});
  board_->SetPauseResumeReply("");
  struct Case {
    const char* call;
    int ms;
  };
  for (const Case& c : {Case{"read_standard buf:16", TARVIK_SILENT_READ_STANDARD_MS},
                        Case{"send_zero", TARVIK_SILENT_SEND_ZERO_MS},
                        Case{"send_tare buf:6", TARVIK_SILENT_TARE_MS}}) {
    SCOPED_TRACE(c.call);
    CallResult r;
    const long long took = TimedMs([&] { r = Call(c.call); });
    EXPECT_EQ(r.result, kFail);
    EXPECT_GE(took, static_cast<long long>(c.ms) - 100);
    EXPECT_LE(took, c.ms + kMarginMs);
    for (const Bytes& b : r.buffers) EXPECT_EQ(b, Bytes(b.size(), 0xCC)) << r.raw;
  }
}

// "WSNG+0012", 3 s, "34 000500\r\n" once made read_standard answer 240 with
// "+0012230P 000500" and a tare copy "00050".
TEST_F(scaleWine, AWeightLineThatStallsMidwayIsNeverAWeight) {
  board_->SetMidLineStall(9, 3000);
  for (const char* call : {"read_standard buf:16", "send_tare buf:6", "read_standard buf:16",
                           "read_weight_line buf:33 33"}) {
    SCOPED_TRACE(call);
    CallResult r;
    const long long took = TimedMs([&] { r = Call(call); });
    EXPECT_EQ(r.result, kFail) << r.raw;
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0], Bytes(r.buffers[0].size(), 0xCC)) << "no false weight: " << r.raw;
    EXPECT_LE(took, TARVIK_TARE_LONGEST_MS + kMarginMs);
  }
  // The same board whole again: the link reads it at once.
  board_->SetMidLineStall(0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));  // the last stalled tail
  EXPECT_EQ(Call("read_standard buf:16").result, kOk);
}

TEST_F(scaleWine, ABoardTricklingAByteEvery1900MsHoldsAReadSecondsNotAnHour) {
  board_->SetTrickle(1900);
  CallResult r;
  const long long took = TimedMs([&] { r = Call("read_standard buf:16"); });
  EXPECT_EQ(r.result, kFail);
  EXPECT_EQ(r.buffers.at(0), Bytes(16, 0xCC));
  EXPECT_LE(took, TARVIK_READ_STANDARD_LONGEST_MS + kMarginMs);
}

// Each preset is three writes back to back; the purge before the next one
// once dropped a piece still in the pty now and then (12 of 900).
TEST_F(scaleWine, ThreeHundredPresetTaresInARowLoseNoPiece) {
  board_->SetPeriodMs(10);
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    char value[16];
    std::snprintf(value, sizeof value, "%6.3f", (i * 37 % 9000) / 1000.0);
    const size_t before = board_->Commands().size();
    CallResult r = Call("send_pre_tare hex:" + Hex(std::string(value, 6)));
    if (!Whole(ExchangeSince(before), "YTARE", std::string(value, 6)) || r.result != kOk) {
      ++lost;
      ADD_FAILURE() << "preset " << i << " \"" << value << "\": " << r.raw;
    }
  }
  EXPECT_EQ(lost, 0);
}

// A port gone at a re-open leaves no usable handle; the next scale call opens
// it again. A dangling link opens but cannot be configured: that open fails.
TEST_F(scaleWine, APortThatVanishesOrRefusesComesBackWithoutOpenADCom) {
  board_->SetGross(800);
  for (PortState gone : {PortState::Absent, PortState::Refusing}) {
    SCOPED_TRACE(gone == PortState::Absent ? "absent" : "refusing");
    ASSERT_EQ(Call("OpenADCom 0 0").result, 1);
    board_->pty()->SetState(gone);
    EXPECT_EQ(Call("OpenADCom 0 0").result, 0);
    for (const char* call : {"send_zero", "read_standard buf:16"}) {
      CallResult r;
      EXPECT_LT(TimedMs([&] { r = Call(call); }), 1000) << call << ": no board waited for";
      EXPECT_EQ(r.result, kFail) << call;
    }
    board_->pty()->SetState(PortState::Present);
    board_->ClearRecord();
    CallResult r = Call("read_standard buf:16");
    EXPECT_EQ(r.result, kOk) << r.raw;
    EXPECT_EQ(r.buffers.at(0), B("+ 0.8000P 0.0000"));
    EXPECT_EQ(Call("send_zero").result, kOk);
    EXPECT_TRUE(Whole(ExchangeSince(0), "ZERO"));
    board_->SetGross(800);
  }
}

// ---- The reason of every failure ----

// Each row a real fault on the rig, the call, and what tarvikctl must see:
// the result and the thread's last error right after it ("=> R error N"),
// and what the library's words say happened.
TEST_F(scaleWine, EveryFailureLeavesItsReasonInTheLastError) {
  struct Expected {
    std::string call;   // with its expectation
    std::string words;  // a part of the words; "" for a success
  };
  struct Row {
    const char* fault;
    std::function<void(ScaleBoard&)> make;
    std::vector<Expected> calls;
  };
  const auto behaves = [](ScaleBoard&) {};
  const std::string held = "COM6 is held by another program, or may not be opened (CreateFileA "
                           "answered 5)";
  const std::vector<Row> rows = {
      {"board behaves",
       behaves,
       {{"OpenADCom 0 0 => 1 error 0", ""},
        {"send_zero => 240 error 0", ""},
        {"send_tare buf:6 => 240 error 0", ""},
        {"send_pre_tare hex:20302E323530 => 240 error 0", ""},
        {"read_standard buf:16 => 240 error 0", ""},
        {"CloseADCom => 1 error 0xDEAD0001", ""}}},
      {"COM6 a folder",
       [](ScaleBoard& b) { b.pty()->SetState(PortState::Absent); },
       {{"OpenADCom 0 0 => 0 error 5", held},
        {"send_zero => 255 error 5", held},
        {"read_standard buf:16 => 255 error 5", held}}},
      // A link to nothing opens, to a device that refuses every comm call.
      {"COM6 dangling",
       [](ScaleBoard& b) { b.pty()->SetState(PortState::Refusing); },
       {{"OpenADCom 0 0 => 0 error 1", "refused it with error 1; the port is closed again"},
        {"send_tare buf:6 => 255 error 1", "COM6 opened, but "}}},
      {"board refuses",
       [](ScaleBoard& b) {
         b.SetReply(BoardReply{ScaleBoard::kError, 0, {}});
       },
       {{"send_zero => 255 error 31", "COM6: the board answered \"RET:ERR\" to ZERO, not RET:OK"},
        {"set_tare_bykey buf:6 => 255 error 31", "to TARE, not RET:OK"}}},
      {"weight line broken off",
       [](ScaleBoard& b) { b.SetMidLineStall(9, 3000); },
       {{"read_standard buf:16 => 255 error 13", "COM6: the board's line was broken off after"}}},
      {"null arguments",
       behaves,
       {{"send_pre_tare null => 255 error 87",
         "send_pre_tare: the preset field is a null pointer; nothing was sent to the board"},
        {"read_standard null => 255 error 87", "read_standard: the record is a null pointer"}}},
      // The one silent case: each call costs a real read time-out.
      {"board silent",
       [](ScaleBoard& b) {
         b.SetStreaming(false);
         b.SetReply(BoardReply{"", 0, {}});
         b.SetPauseResumeReply("");
       },
       {{"read_standard buf:16 => 255 error 1460",
         "COM6: the board sent nothing for 2 s while a weight line was awaited"},
        {"send_zero => 255 error 1460", "COM6: the board sent nothing for 2 s after ZERO"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    board_->pty()->SetState(PortState::Present);
    board_->SetStreaming(true);
    board_->SetReply(BoardReply{});
    board_->SetPauseResumeReply(ScaleBoard::kOk);
    board_->SetMidLineStall(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Call("OpenADCom 0 0");  // each row starts from an open port, or the fault's own open
    row.make(*board_);
    for (const Expected& e : row.calls) {
      CallResult r = Call(e.call);
      EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << e.call << "\n" << r.raw;
      if (!e.words.empty())
        EXPECT_NE(r.raw.find(e.words), std::string::npos)
            << e.call << ": the words lack \"" << e.words << "\"\n" << r.raw;
    }
  }
}

// ---- A board replugged under an open port ----

// Terminal descriptors held by the Wine processes of one prefix (its server
// and the host): a handle on a port keeps one open in one of them, also
// after its line hung up, so a handle the library loses track of shows here.
int WineDescriptors(const std::string& prefix) {
  namespace fs = std::filesystem;
  int count = 0;
  for (const std::string& pid :
       tarvik::wine::PrefixProcesses(prefix, {"wineserver", "tarvikctl"})) {
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code linkError;
      const std::string target = fs::read_symlink(it->path(), linkError).string();
      if (!linkError && target.rfind("/dev/pts/", 0) == 0) ++count;
    }
  }
  return count;
}

// The adapter pulled and plugged in again, as a pty that hangs up under the
// open port and a new one behind the same COM6. Under Wine the dead line's
// reads only time out; its writes and its state fail (ERROR_NOT_READY), and
// while no line is behind COM6 the port opens to a device that refuses every
// comm call.
TEST(scaleReplugWine, ABoardReplugUnderAnOpenPortWeighsAgainWithoutTheHost) {
  auto rig = std::make_unique<WineRig>();
  auto board = std::make_unique<ScaleBoard>(rig->com6Link());
  board->SetPeriodMs(50);
  board->SetGross(1000);
  auto ctl = rig->StartCtl();
  ASSERT_EQ(ctl->Call("read_standard buf:16").result, kOk);
  // Counted after the first replug: Wine's own start-up settles by then.
  int descriptorsBefore = 0;
  long long slowestDeadCall = 0, slowestGoneCall = 0;

  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("replug " + std::to_string(round));
    board.reset();  // the line hangs up; nothing is behind COM6 now
    // The first call meets the dead line: a weight read after one read's
    // wait, an exchange at its first write.
    const std::string first = round % 2 ? "read_standard buf:16" : "send_zero";
    CallResult r;
    const long long took = TimedMs([&] { r = ctl->Call(first); });
    EXPECT_EQ(r.result, kFail) << first << "\n" << r.raw;
    EXPECT_NE(r.raw.find("last error = 21 "), std::string::npos) << "ERROR_NOT_READY\n" << r.raw;
    EXPECT_LE(took, TARVIK_SILENT_READ_STANDARD_MS + kMarginMs) << first;
    slowestDeadCall = std::max(slowestDeadCall, took);
    // Nothing behind COM6: every call fails at once.
    for (const char* call : {"read_standard buf:16", "send_tare buf:6"}) {
      const long long gone = TimedMs([&] { r = ctl->Call(call); });
      EXPECT_EQ(r.result, kFail) << call << "\n" << r.raw;
      EXPECT_NE(r.raw.find("last error = 1 "), std::string::npos) << "ERROR_INVALID_FUNCTION\n"
                                                                  << r.raw;
      EXPECT_LT(gone, 1000) << call << ": no board waited for";
      slowestGoneCall = std::max(slowestGoneCall, gone);
    }

    board = std::make_unique<ScaleBoard>(rig->com6Link());
    board->SetPeriodMs(50);
    board->SetGross(1000 + round);
    r = ctl->Call("read_standard buf:16");  // the first call after the new board came
    EXPECT_EQ(r.result, kOk) << r.raw;
    ASSERT_EQ(r.buffers.size(), 1u) << r.raw;
    EXPECT_EQ(r.buffers[0], B(RecordOf(board->WeightLine()))) << r.raw;
    EXPECT_EQ(ctl->Call("send_zero").result, kOk);
    EXPECT_TRUE(board->WaitForCommands(3, 3000));
    if (round == 1) descriptorsBefore = WineDescriptors(rig->dir() + "/prefix");
  }
  const int descriptorsAfter = WineDescriptors(rig->dir() + "/prefix");
  EXPECT_LE(descriptorsAfter, descriptorsBefore) << "a handle was lost at each replug";
  std::printf(
      "replug: first call on the dead line %lld ms at most, with nothing behind COM6 "
      "%lld ms, terminal descriptors in Wine %d after the first replug and %d after the fifth\n",
      slowestDeadCall, slowestGoneCall, descriptorsBefore, descriptorsAfter);
  EXPECT_EQ(ctl->Finish(), 0);
  ctl.reset();
  rig.reset();  // Wine first, then the board it held
}

}  // namespace
