// The simulated serial line the Wine tests stand on: a raw pty behind a port
// link that can be bent, and the printer recorder on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"

namespace {

namespace fs = std::filesystem;
using tarvik::sim::PortState;
using tarvik::sim::PrinterSim;
using tarvik::sim::PtyDevice;
using tarvik::sim::ScaleBoard;

class SimPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvik-pty-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the port the way Wine does: through the link.
  int OpenThroughLink(const std::string& link) {
    return ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  static std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    return all;
  }

  std::string dir_;
};

// XON/XOFF, ^C, CR and LF are the bytes a cooked line would eat or rewrite.
TEST_F(SimPtyTest, EveryByteValuePassesBothWaysUnchanged) {
  PtyDevice pty(dir_ + "/com6");
  int port = OpenThroughLink(pty.linkPath());
  ASSERT_GE(port, 0);
  const std::vector<uint8_t> all = AllByteValues();

  ASSERT_TRUE(pty.WriteAll(all.data(), all.size()));
  std::vector<uint8_t> atPort;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (atPort.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t buf[512];
    ssize_t n = ::read(port, buf, sizeof buf);
    if (n > 0) atPort.insert(atPort.end(), buf, buf + n);
  }
  EXPECT_EQ(atPort, all) << "device -> library";

  ASSERT_EQ(::write(port, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  std::vector<uint8_t> atDevice;
  while (atDevice.size() < all.size()) {
    std::vector<uint8_t> some = pty.ReadSome(2000);
    if (some.empty()) break;
    atDevice.insert(atDevice.end(), some.begin(), some.end());
  }
  EXPECT_EQ(atDevice, all) << "library -> device";
  EXPECT_TRUE(pty.ReadSome(50).empty()) << "nothing echoed back";
  ::close(port);
}

TEST_F(SimPtyTest, TheLinkIsBentAndRestoredAndGoesWithTheDevice) {
  const std::string link = dir_ + "/com2";
  {
    PtyDevice pty(link);
    struct Step {
      PortState state;
      bool opens;
      int error;  // errno of a failed open
    };
    for (Step s : {Step{PortState::Absent, false, EISDIR}, Step{PortState::Present, true, 0},
                   Step{PortState::Refusing, false, ENOENT}, Step{PortState::Present, true, 0}}) {
      pty.SetState(s.state);
      EXPECT_EQ(pty.state(), s.state);
      errno = 0;
      int port = OpenThroughLink(link);
      EXPECT_EQ(port >= 0, s.opens) << static_cast<int>(s.state);
      if (port >= 0) {
        EXPECT_EQ(fs::read_symlink(link).string(), pty.slavePath());
        ::close(port);
      } else {
        EXPECT_EQ(errno, s.error) << static_cast<int>(s.state);
      }
    }
  }
  // Nothing of the device is left for the next one at the same link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_empty(dir_));
  PtyDevice again(link);
  EXPECT_EQ(fs::read_symlink(link).string(), again.slavePath());
}

// Wine's server opens ports from a session of its own without O_NOCTTY; a
// line it took as its terminal would hang it up when the device goes.
TEST_F(SimPtyTest, NoOtherSessionTakesTheLineAsItsTerminal) {
  pid_t holder = -1;
  {
    PtyDevice pty(dir_ + "/com6");
    holder = pty.terminalHolder();
    ASSERT_GT(holder, 0);
    const pid_t opener = ::fork();
    if (opener == 0) {
      ::setsid();
      const int fd = ::open((dir_ + "/com6").c_str(), O_RDWR | O_NONBLOCK);
      ::_exit(fd < 0 ? 2 : ::tcgetsid(fd) == ::getsid(0) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(opener, &status, 0), opener);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the line became the opener's terminal; 2: it did not open";
    // The line still carries bytes both ways with the holder on it.
    const int port = OpenThroughLink(pty.linkPath());
    ASSERT_GE(port, 0);
    ASSERT_TRUE(pty.WriteAll("ok", 2));
    char buf[2] = {};
    for (int i = 0; i < 200 && ::read(port, buf, 2) != 2; ++i) ::usleep(5000);
    EXPECT_EQ(std::string(buf, 2), "ok");
    ::close(port);
  }
  EXPECT_NE(::kill(holder, 0), 0) << "the holder outlived its device";
}

TEST_F(SimPtyTest, ThePrinterRecordsEverythingUntilTheLineGoesQuiet) {
  auto printer = std::make_unique<PrinterSim>(dir_ + "/com2");
  int port = OpenThroughLink(printer->pty().linkPath());
  ASSERT_GE(port, 0);
  const std::vector<uint8_t> all = AllByteValues();
  std::vector<uint8_t> expected;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(::write(port, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    expected.insert(expected.end(), all.begin(), all.end());
    ::usleep(50 * 1000);  // bursts closer together than the quiet time
  }
  EXPECT_EQ(printer->WaitForQuiet(200, 5000), expected);
  EXPECT_TRUE(printer->WaitForBytes(expected.size(), 0));
  EXPECT_FALSE(printer->WaitForBytes(expected.size() + 1, 100));

  printer->Clear();
  EXPECT_TRUE(printer->Received().empty());
  EXPECT_TRUE(printer->WaitForQuiet(100, 5000).empty());
  ::close(port);
  printer.reset();  // the reader thread must stop
}

// What the board sends on its own, with the ms since the first byte at which
// each byte came, for `forMs`.
std::vector<std::pair<char, long>> Listen(int port, int forMs) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<char, long>> got;
  const Clock::time_point start = Clock::now();
  Clock::time_point first;
  while (Clock::now() - start < std::chrono::milliseconds(forMs)) {
    char byte;
    if (::read(port, &byte, 1) == 1) {
      if (got.empty()) first = Clock::now();
      got.push_back({byte, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - first)
                                                 .count())});
    } else {
      ::usleep(1000);
    }
  }
  return got;
}

TEST_F(SimPtyTest, TheBoardTricklesOrStallsMidLineWhenTold) {
  auto board = std::make_unique<ScaleBoard>(dir_ + "/com6");
  // The board streams from its start: on a busy machine a line of the
  // default weight can wait in the pty before the settings below take.
  // Stream only once they are in and what came before is dropped.
  board->SetStreaming(false);
  board->SetGross(1250);
  board->SetTare(500);
  board->SetPeriodMs(50);
  board->SetMidLineStall(9, 400);
  int port = OpenThroughLink(board->pty()->linkPath());
  ASSERT_GE(port, 0);
  ::tcflush(port, TCIFLUSH);
  board->SetStreaming(true);
  std::vector<std::pair<char, long>> got = Listen(port, 1000);
  ASSERT_GE(got.size(), 22u);
  std::string line;
  for (size_t i = 0; i < 22; ++i) line += got[i].first;
  EXPECT_EQ(line, "W:S + 0.750T 0.500kg\r\n");
  EXPECT_LT(got[8].second, 100);
  EXPECT_GE(got[9].second - got[8].second, 350) << "the gap after the ninth byte";

  board->SetMidLineStall(0, 0);
  board->SetTrickle(120);
  Listen(port, 300);  // whatever was on its way
  got = Listen(port, 1000);
  // Timed where they are read: a reader held up on a busy machine reads a
  // byte late and the next one on time, so that one gap shrinks by what the
  // one before it gained, though the board kept its 120 ms. So a few short
  // gaps are a late reader's; the pace over all of them is the board's. Sent
  // in twos, or streamed freely (a line every 50 ms), half or all the gaps
  // would be short.
  ASSERT_GE(got.size(), 5u);
  size_t shortGaps = 0;
  for (size_t i = 1; i < got.size(); ++i)
    if (got[i].second - got[i - 1].second < 90) ++shortGaps;
  const size_t gaps = got.size() - 1;
  EXPECT_LT(shortGaps * 3, gaps) << shortGaps << " of " << gaps << " gaps under 90 ms";
  EXPECT_GE(got.back().second - got.front().second, static_cast<long>(90 * gaps))
      << gaps << " gaps";
  ::close(port);
}

}  // namespace
