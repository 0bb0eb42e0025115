// The simulators driven while they run, as the tools' stdin and the web panel
// drive them: through the run-time API, with a host on the other end of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"

namespace {

namespace fs = std::filesystem;
using tarvik::sim::BoardReply;
using tarvik::sim::LineFlow;
using tarvik::sim::PaperState;
using tarvik::sim::PrinterSim;
using tarvik::sim::ScaleBoard;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// Gives each test a temporary directory for the device link and the host's descriptor on it, so
// commands go through the port while setters run on the simulator object. Devices are locals of
// the test bodies, so they are gone before TearDown closes the port and deletes the directory.
// ASSERT_* needs a function that returns void, which is why OpenPort and Send return nothing.
class SimControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and dir_ is
    // taken only after the call.
    std::string pattern = (fs::temp_directory_path() / "tarvik-ctl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (port_ >= 0) ::close(port_);
    fs::remove_all(dir_);
  }

  void OpenPort(const std::string& link) {
    // O_NONBLOCK keeps a read with nothing waiting from hanging the test; O_NOCTTY keeps the line
    // from becoming the test's controlling terminal.
    port_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port_, 0);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(port_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the device sent within ms.
  std::string ReadFor(int ms) {
    std::string got;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // Runs for the whole time even once bytes have come, so an empty result means silence
    // throughout. The 10 ms poll slices keep the overrun past the deadline small.
    while (Clock::now() < until) {
      pollfd pfd{port_, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(port_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // The last complete weight line among what came within ms.
  std::string LastWeightLine(int ms) {
    const std::string got = ReadFor(ms);
    const size_t end = got.rfind("kg\r\n");
    // "W:S + 1.250T 0.000" is 18 characters and "kg\r\n" four more, hence 22 in all. A tail whose
    // beginning was not read has fewer than 18 before "kg" and gives an empty string.
    if (end == std::string::npos || end < 18) return "";
    return got.substr(end - 18, 22);
  }
  void Drain() { ReadFor(150); }

  std::string dir_;
  int port_ = -1;
};

TEST_F(SimControlTest, BoardWeighsWhatIsSetAfterZeroAndTare) {
  ScaleBoard board(dir_ + "/com6");
  board.SetPeriodMs(20);
  OpenPort(dir_ + "/com6");
  board.SetGross(1250);
  EXPECT_EQ(LastWeightLine(200), "W:S + 1.250T 0.000kg\r\n");

  // A host session: zero an empty platter, tare a box, weigh the goods.
  board.SetGross(0);
  Send("PAUSE\r\nZERO\r\nRESUME\r\n");
  ASSERT_TRUE(board.WaitForCommands(3, 2000));
  board.SetGross(320);
  Drain();
  Send("PAUSE\r\n\r\nTARE\r\nRESUME\r\n");
  ASSERT_TRUE(board.WaitForCommands(6, 2000));
  EXPECT_EQ(board.Commands()[4].tareAfter, 320);
  board.SetGross(1570);
  board.SetStable(false);
  EXPECT_EQ(LastWeightLine(200), "W:U + 1.250T 0.320kg\r\n");

  const tarvik::sim::BoardStatus s = board.Status();
  EXPECT_EQ(s.gross, 1570);
  EXPECT_EQ(s.tare, 320);
  EXPECT_EQ(s.net, 1250);
  EXPECT_EQ(s.commands, 6u);
  EXPECT_EQ(s.lastCommand, "RESUME");
  EXPECT_EQ(s.lastReply, "RET:OK\r\n");
  EXPECT_GT(s.linesSent, 5u);

  // In motion it zeroes and tares nothing; a preset tare is still taken.
  Send("ZERO\r\n\r\nTARE\r\n\r\nYTARE 0.100\r\n");
  ASSERT_TRUE(board.WaitForCommands(9, 2000));
  const std::vector<tarvik::sim::BoardCommand> c = board.Commands();
  EXPECT_EQ(c[6].reply.text, "RET:ERR\r\n");
  EXPECT_EQ(c[6].grossAfter, 1570);
  EXPECT_EQ(c[7].reply.text, "RET:ERR\r\n");
  EXPECT_EQ(c[7].tareAfter, 320);
  EXPECT_EQ(c[8].reply.text, "RET:OK\r\n");
  EXPECT_EQ(c[8].tareAfter, 100);
}

TEST_F(SimControlTest, UnpluggedBoardSendsAndHearsNothingUntilPluggedBack) {
  ScaleBoard board(dir_ + "/com6");
  board.SetPeriodMs(20);
  OpenPort(dir_ + "/com6");
  Drain();
  board.SetSilent(true);
  Drain();  // a line already on its way may still arrive
  Send("PAUSE\r\n");
  EXPECT_EQ(ReadFor(300), "") << "no answer, no weight line";
  EXPECT_TRUE(board.Commands().empty()) << "what an unplugged board got is not understood";
  // PAUSE is five bytes, and CR and LF make seven.
  EXPECT_EQ(board.Received().size(), 7u) << "but it is on record";
  EXPECT_TRUE(board.Status().silent);

  board.SetSilent(false);
  Send("PAUSE\r\n");
  EXPECT_EQ(ReadFor(300).substr(0, 8), "RET:OK\r\n") << "a fresh command buffer, answered at once";
}

TEST_F(SimControlTest, BoardNoiseAndScriptedRepliesReachTheLine) {
  ScaleBoard board(dir_ + "/com6");
  board.SetPeriodMs(20);
  OpenPort(dir_ + "/com6");
  board.SetNoise(true);
  const std::string noisy = ReadFor(200);
  // Finding both in one match shows that the noise is a line of its own, directly followed by an
  // intact weight line.
  EXPECT_NE(noisy.find("#noise\r\nW:S +"), std::string::npos) << noisy;
  board.SetNoise(false);
  Drain();
  EXPECT_EQ(ReadFor(200).find('#'), std::string::npos);

  board.ScriptReplies({BoardReply{"RET:ERR\r\n", 0, {}}});
  EXPECT_EQ(board.Status().scriptedReplies, 1u);
  // With weight lines stopped and drained, the reads below can be compared with the reply alone,
  // byte for byte.
  board.SetStreaming(false);
  Drain();
  Send("ZERO\r\n");
  EXPECT_EQ(ReadFor(200), "RET:ERR\r\n");
  Send("ZERO\r\n");
  EXPECT_EQ(ReadFor(200), "RET:OK\r\n") << "a scripted reply is used once";
  EXPECT_EQ(board.Status().scriptedReplies, 0u);
}

// A watcher on another thread wakes for a change from the line and from a setter.
TEST_F(SimControlTest, BoardWatcherWakesOnEachChange) {
  ScaleBoard board(dir_ + "/com6");
  OpenPort(dir_ + "/com6");
  // The count is taken before the thread starts, so a change that lands before the wait begins
  // still differs from it and is not missed.
  uint64_t seen = board.Status().changes;
  EXPECT_FALSE(board.WaitForChange(seen, 100)) << "weight lines alone change nothing";
  std::thread host([&] { Send("PAUSE\r\n"); });
  EXPECT_TRUE(board.WaitForChange(seen, 2000));
  host.join();
  seen = board.Status().changes;
  std::thread panel([&] { board.SetGross(5000); });
  EXPECT_TRUE(board.WaitForChange(seen, 2000));
  panel.join();
  EXPECT_EQ(board.Status().gross, 5000);
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Two receipts and the start of a third, a drawer pulse after the first cut:
// the first receipt's, as a host opens the drawer once the receipt is cut.
const std::string kTwoReceipts =
    "\x1b@"
    "\x1d!\x11"
    "SHOP\n"
    "\x1d!\x00"
    "Apples 1.20\n"
    "\x1bi"
    "\x1bp\x00\x19\xfa"
    "\x1b"
    "a\x01"
    "Bread\n"
    "\x1bm"
    "half"s;

TEST_F(SimControlTest, PrinterMakesOneReceiptPerCut) {
  PrinterSim::Options options;
  options.quietMs = 50;
  options.outDir = dir_ + "/out";
  fs::create_directories(options.outDir);
  PrinterSim printer(dir_ + "/com2", options);
  OpenPort(dir_ + "/com2");
  Send(kTwoReceipts);
  ASSERT_TRUE(printer.WaitForBytes(kTwoReceipts.size(), 2000));

  const std::vector<tarvik::sim::Receipt> receipts = printer.Receipts();
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].number, 1);
  EXPECT_TRUE(receipts[0].cut);
  EXPECT_EQ(receipts[0].text, (std::vector<std::string>{"SHOP", "Apples 1.20"}));
  EXPECT_EQ(receipts[1].text, (std::vector<std::string>{"Bread"}));
  EXPECT_EQ(receipts[0].drawerPulses, 1);
  EXPECT_EQ(receipts[1].drawerPulses, 0);
  EXPECT_EQ(receipts[0].firstByte + receipts[0].bytes, receipts[1].firstByte);
  EXPECT_EQ(receipts[1].data.front(), 0x1B) << "the second starts with its own ESC a";
  EXPECT_EQ(receipts[1].data[1], 'a');
  EXPECT_EQ(printer.Receipts(1).size(), 1u);
  EXPECT_FALSE(receipts[0].png.empty());

  // Each receipt's paper is the paper its bytes make alone, from the modes
  // the printer was left in: centring from the second carries on.
  const std::vector<uint8_t> all = Bytes(kTwoReceipts);
  const size_t secondEnd = receipts[1].firstByte + receipts[1].bytes;
  const sim::RenderResult first = sim::RenderReceipt(all.data(), receipts[0].bytes);
  EXPECT_EQ(receipts[0].png, sim::EncodePng(sim::PaperImage(first)));
  const sim::RenderResult second =
      sim::RenderReceipt(all.data() + receipts[0].bytes, receipts[1].bytes, first.endModes);
  EXPECT_EQ(receipts[1].png, sim::EncodePng(sim::PaperImage(second)));
  const tarvik::sim::Receipt open = printer.OpenReceipt();
  EXPECT_EQ(open.number, 0);
  EXPECT_FALSE(open.cut);
  EXPECT_EQ(open.text, (std::vector<std::string>{"half"}));
  EXPECT_EQ(open.firstByte, secondEnd);
  ASSERT_FALSE(sim::RenderReceipt(Bytes("half"), second.endModes).glyphs.empty());
  EXPECT_EQ(sim::RenderReceipt(Bytes("half"), second.endModes).glyphs[0].x, (384 - 48) / 2);

  // The folder, once the line has been quiet.
  printer.WaitForQuiet(100, 2000);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!fs::exists(options.outDir + "/printed.txt") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(printer.WriteRoll());
  for (const char* name :
       {"receipt-0001.png", "receipt-0002.png", "receipt.png", "received.bin", "printer.log"})
    EXPECT_TRUE(fs::exists(options.outDir + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(options.outDir + "/receipt-0003.png"));
  std::ifstream in(options.outDir + "/printed.txt");
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed,
            "== receipt 1 (11 mm)\n  SHOP\n  Apples 1.20\n-- drawer pulse\n-- cut\n"
            "== receipt 2 (5 mm)\n  Bread\n-- cut\n"
            "== not cut yet\n  half\n");
}

// Where one receipt ends and the next begins: after the cut and whatever
// follows it without reaching the paper (drawer pulses, status requests), so
// that each receipt's bytes start with its own first command. While the line
// may still bring a pulse, a receipt cut last stays open.
TEST(CutReceipts, AReceiptKeepsThePulsesAfterItsCut) {
  const struct {
    const char* name;
    std::string bytes;
    bool more;
    std::vector<size_t> sizes;  // of the receipts made
    size_t consumed;
  } cases[] = {
      {"cut, pulse, next", "A\n\x1bi\x1bp\x30\x8f\x9f\x1b@B\n"s, false, {9}, 9},
      {"two pulses and a status request", "A\n\x1bi\x1bp\x00\x19\xfa\x10\x04\x01\x1bp\x01\x19\xfa" "B"s,
       false, {17}, 17},
      {"cut last, line quiet", "A\n\x1bi"s, false, {4}, 4},
      {"cut last, line busy", "A\n\x1bi"s, true, {}, 0},
      {"pulse last, line busy", "A\n\x1bi\x1bp\x30\x8f\x9f"s, true, {}, 0},
      {"half a pulse, line busy", "A\n\x1bi\x1bp\x30"s, true, {}, 0},
      {"half a pulse, at rest", "A\n\x1bi\x1bp\x30"s, false, {7}, 7},
      {"the next receipt begun, line busy", "A\n\x1bi\x1bp\x30\x8f\x9f" "B"s, true, {9}, 9},
      {"a pulse before the first cut stays there", "\x1bp\x30\x8f\x9f" "A\n\x1bi" "B\n\x1bi"s, false,
       {9, 4}, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
    sim::PrinterModes modes;
    size_t consumed = 0;
    sim::RenderResult rest;
    const std::vector<tarvik::sim::Receipt> made = tarvik::sim::CutReceipts(
        data.data(), data.size(), &modes, 1, &consumed, &rest, {}, c.more);
    std::vector<size_t> sizes;
    for (const auto& r : made) sizes.push_back(r.data.size());
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST_F(SimControlTest, PrinterDrawerPaperAndWatcher) {
  PrinterSim printer(dir_ + "/com2");
  OpenPort(dir_ + "/com2");
  uint64_t seen = printer.Status().changes;
  std::thread host([&] { Send("\x1bp\x00\x19\xfa"s); });
  EXPECT_TRUE(printer.WaitForChange(seen, 2000));
  host.join();
  ASSERT_TRUE(printer.WaitForBytes(5, 2000));
  // The worker makes it out once the line is quiet; a watcher sees it come.
  tarvik::sim::PrinterStatus s = printer.Status();
  for (const auto until = Clock::now() + std::chrono::seconds(3);
       !s.drawerOpen && Clock::now() < until;) {
    printer.WaitForChange(s.changes, 100);
    s = printer.Status();
  }
  EXPECT_TRUE(s.drawerOpen) << "the pulse opens it before any cut";
  EXPECT_EQ(s.drawerPulses, 1);
  EXPECT_EQ(s.receipts, 0);

  seen = s.changes;
  printer.CloseDrawer();
  EXPECT_TRUE(printer.WaitForChange(seen, 0));
  EXPECT_FALSE(printer.Status().drawerOpen);

  // With the paper out nothing of what comes reaches a receipt.
  printer.SetPaperOut(true);
  Send("lost\n\x1bi");
  ASSERT_TRUE(printer.WaitForBytes(5 + 7, 2000));
  s = printer.Status();
  EXPECT_EQ(s.paper, PaperState::Out);
  EXPECT_EQ(s.bytesReceived, 12u);
  EXPECT_EQ(s.receipts, 0);
  printer.SetPaperOut(false);
  Send("kept\n\x1bi");
  ASSERT_TRUE(printer.WaitForBytes(12 + 7, 2000));
  printer.WaitForQuiet(400, 3000);  // cut last: finished once the line is quiet
  const std::vector<tarvik::sim::Receipt> receipts = printer.Receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].text, (std::vector<std::string>{"[lost: 7 bytes, paper out]", "kept"}));
  EXPECT_EQ(printer.Status().paperFedDots, receipts[0].heightDots);
}

// What a host that asks DLE EOT 1 to 4 reads back, by the printer's
// condition; the requests come split over two writes, and among text.
TEST_F(SimControlTest, PrinterAnswersStatusRequestsFromItsCondition) {
  const std::string ask = "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04";
  const struct {
    const char* name;
    std::function<void(PrinterSim&)> set;
    std::string answers;
  } cases[] = {
      {"ready", [](PrinterSim&) {}, "\x12\x12\x12\x12"},
      {"paper out", [](PrinterSim& p) { p.SetPaperOut(true); }, "\x1a\x32\x12\x7e"},
      {"near its end", [](PrinterSim& p) { p.SetPaperNearEnd(true); }, "\x12\x12\x12\x1e"},
      {"cover open", [](PrinterSim& p) { p.SetCoverOpen(true); }, "\x1a\x16\x12\x12"},
      {"offline", [](PrinterSim& p) { p.SetOffline(true); }, "\x1a\x12\x12\x12"},
      {"no status", [](PrinterSim& p) { p.SetAnswersStatus(false); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterSim printer(dir_ + "/com2");
    OpenPort(dir_ + "/com2");
    c.set(printer);
    Send("ab" + ask.substr(0, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Send(ask.substr(4) + "\x10\x04\x05" + "\x10\x04");  // no such status; cut short
    EXPECT_EQ(ReadFor(300), c.answers);
    EXPECT_EQ(printer.Status().statusAnswers, c.answers.size());
    ::close(port_);
    port_ = -1;
  }

  // The drawer's switch: open after a pulse until pushed shut.
  PrinterSim::Options quick;
  quick.quietMs = 20;
  PrinterSim printer(dir_ + "/com2", quick);
  OpenPort(dir_ + "/com2");
  Send("\x1bp\x00\x19\xfa"s);
  for (const auto until = Clock::now() + std::chrono::seconds(3);
       !printer.Status().drawerOpen && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Send("\x10\x04\x01");
  EXPECT_EQ(ReadFor(200), "\x16");
  printer.CloseDrawer();
  Send("\x10\x04\x01");
  EXPECT_EQ(ReadFor(200), "\x12");
}

// Not ready, the printer holds the line when it has flow control (the
// host's write does not go through, then prints once it is ready), and
// loses the bytes without (the paper says how many and why). The line's
// settings say which, as the host's GetCommState would read them.
TEST_F(SimControlTest, NotReadyPrinterHoldsTheLineWithFlowControlAndLosesBytesWithout) {
  const struct {
    const char* name;
    std::function<void(PrinterSim&, bool)> set;
    const char* why;
  } reasons[] = {
      {"paper out", [](PrinterSim& p, bool on) { p.SetPaperOut(on); }, "paper out"},
      {"cover open", [](PrinterSim& p, bool on) { p.SetCoverOpen(on); }, "cover open"},
      {"offline", [](PrinterSim& p, bool on) { p.SetOffline(on); }, "offline"},
  };
  const std::string text(200, 'x');
  for (LineFlow flow : {LineFlow::None, LineFlow::RtsCts, LineFlow::XonXoff})
    for (const auto& r : reasons) {
      SCOPED_TRACE(std::string(tarvik::sim::FlowName(flow)) + ", " + r.name);
      PrinterSim::Options options;
      options.quietMs = 20;
      options.flow = flow;
      PrinterSim printer(dir_ + "/com2", options);
      OpenPort(dir_ + "/com2");
      EXPECT_EQ(tarvik::sim::FlowOf(port_), flow);
      Send("before\n");
      ASSERT_TRUE(printer.WaitForBytes(7, 2000));
      r.set(printer, true);
      const ssize_t taken = ::write(port_, text.data(), text.size());
      if (flow == LineFlow::None) {
        ASSERT_EQ(taken, static_cast<ssize_t>(text.size()));
        ASSERT_TRUE(printer.WaitForBytes(7 + text.size(), 2000));
        EXPECT_FALSE(printer.Status().holding);
        EXPECT_EQ(printer.Status().lostBytes, text.size());
      } else {
        EXPECT_EQ(taken, -1) << "the line is held before the first byte";
        EXPECT_EQ(errno, EAGAIN);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(printer.Status().holding);
        EXPECT_EQ(printer.Status().bytesReceived, 7u);
      }
      r.set(printer, false);
      EXPECT_FALSE(printer.Status().holding);
      if (flow != LineFlow::None) Send(text);
      Send("\nafter\n\x1bi");
      ASSERT_TRUE(printer.WaitForBytes(7 + text.size() + 9, 2000));
      printer.WaitForQuiet(100, 3000);  // cut last: finished once the line is quiet
      const std::vector<tarvik::sim::Receipt> receipts = printer.Receipts();
      ASSERT_EQ(receipts.size(), 1u);
      const std::vector<std::string> printed =
          flow == LineFlow::None
              ? std::vector<std::string>{"before", "[lost: 200 bytes, " + std::string(r.why) + "]",
                                         "", "after"}
              : std::vector<std::string>{"before",
                                         std::string(32, 'x'),
                                         std::string(32, 'x'),
                                         std::string(32, 'x'),
                                         std::string(32, 'x'),
                                         std::string(32, 'x'),
                                         std::string(32, 'x'),
                                         std::string(8, 'x'),
                                         "after"};
      EXPECT_EQ(receipts[0].text, printed);
      EXPECT_EQ(printer.Status().lostBytes, flow == LineFlow::None ? text.size() : 0u);
      ::close(port_);
      port_ = -1;
    }
}

}  // namespace
