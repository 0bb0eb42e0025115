// A printer that stops taking bytes (switched off, out of paper with its
// flow-control line held) through the real tarvik.dll under Wine: every
// printer call gives up within its write time-out and answers 255, and the
// host process goes on; once the printer reads again, the next call prints.
//
// The line stalls the way a real one does: nobody reads the pty's master, and
// its buffer is filled first, so the library's very first byte has to wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../unit/bmp_builder.h"
#include "pty_device.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::PtyDevice;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;

const int kOk = 240;
const int kFail = 255;

class StalledPrinterWine : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<tarvik::wine::WineRig>();
    line_ = std::make_unique<PtyDevice>(rig_->com2Link());
    ctl_ = rig_->StartCtl();
  }
  void TearDown() override {
    if (ctl_) EXPECT_EQ(ctl_->Finish(), 0) << "tarvikctl reported a problem";
    ctl_.reset();
    rig_.reset();
    line_.reset();
  }

  // Fills the line towards the printer until it takes no more.
  void Stall() {
    const int fd = ::open(line_->slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> chunk(4096, 0x00);
    size_t filled = 0;
    // The kernel moves bytes on to the reader's side a little later, which
    // frees room again: full means a moment's wait made no room.
    for (int round = 0; round < 100; ++round) {
      size_t taken = 0;
      for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n > 0) {
          taken += size_t(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      filled += taken;
      if (round > 0 && taken == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(fd);
    ASSERT_GT(filled, 0u);
  }

  // Reads the line until it has been quiet for a moment: the printer is back.
  Bytes Drain() {
    Bytes all;
    for (;;) {
      const Bytes got = line_->ReadSome(300);
      if (got.empty()) return all;
      all.insert(all.end(), got.begin(), got.end());
    }
  }

  // One call; it must bind and leave the stack balanced. *ms: its wall time.
  int Call(const std::string& line, double* seconds) {
    const auto start = std::chrono::steady_clock::now();
    const CallResult r = ctl_->Call(line);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.bound) << line << "\n" << r.raw;
    EXPECT_TRUE(r.stackBalanced) << line << "\n" << r.raw;
    return r.result;
  }

  std::unique_ptr<tarvik::wine::WineRig> rig_;
  std::unique_ptr<PtyDevice> line_;
  std::unique_ptr<tarvik::wine::CtlSession> ctl_;
};

// Each call's first write waits 1 ms a byte + 5 s and no more is tried; the
// bound below leaves room for a loaded machine, far short of "for ever".
TEST_F(StalledPrinterWine, EveryPrinterCallGivesUpAndTheHostGoesOn) {
  rig_->Stage("logo.bmp", bmp::Picture(64, 48, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }));
  ASSERT_NO_FATAL_FAILURE(Stall());
  const struct {
    const char* name;
    std::vector<std::string> before;  // calls that only queue
    std::string call;
  } cases[] = {
      {"CutPaper", {}, "CutPaper 1"},
      {"OpenCashDrawerEx", {}, "OpenCashDrawerEx"},
      {"BeginPrint", {"PrintText \"one\\n\" 0", "PrintText \"TWO\" 30"}, "BeginPrint 1"},
      {"PrintBitmapFile", {}, "PrintBitmapFile \"logo.bmp\" 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double seconds = 0;
    for (const std::string& q : c.before) ASSERT_EQ(Call(q, &seconds), kOk);
    EXPECT_EQ(Call(c.call, &seconds), kFail);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 20.0);
  }

  // The printer reads again: the same host process prints.
  Drain();
  double seconds = 0;
  EXPECT_EQ(Call("CutPaper 1", &seconds), kOk);
  EXPECT_EQ(Drain(), (Bytes{0x1B, 0x69}));
}

}  // namespace
