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
#include "escpos_render.h"
#include "pty_device.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::PtyDevice;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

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

  // Fills the line towards the printer until it takes no more; *bytes: how
  // many it took.
  void Stall(size_t* bytes = nullptr) {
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
    if (bytes) *bytes = filled;
  }

  // Reads exactly n bytes of what waits on the line: room for n more.
  Bytes Take(size_t n) {
    Bytes got;
    uint8_t buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      const ssize_t r = ::read(line_->fd(), buf, std::min(sizeof buf, n - got.size()));
      if (r > 0)
        got.insert(got.end(), buf, buf + r);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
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
    EXPECT_EQ(Call(c.call + " => 255 error 1460", &seconds), kFail);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 20.0);
  }

  double seconds = 0;
  EXPECT_EQ(Call("PrintBitmapFile_stdcall \"logo.bmp\" 1 => 240 error 1460", &seconds), kOk);

  // The printer reads again: the same host process prints.
  Drain();
  EXPECT_EQ(Call("CutPaper 1 => 240 error 0", &seconds), kOk);
  EXPECT_EQ(Drain(), (Bytes{0x1B, 0x69}));
}

// Walks a stream of the commands a logo is made of (ESC a n, ESC 3 n,
// ESC * 33 nL nH and its dots, LF, ESC 2) from `at`, as a printer reads them;
// returns where the first byte of anything else lies. *zeros: 0x00 bytes
// found inside the dots.
size_t WalkLogo(const Bytes& s, size_t at, size_t* images, size_t* zeros) {
  while (at < s.size()) {
    const uint8_t b = s[at];
    if (b == 0x0A) {
      ++at;
    } else if (b == 0x1B && at + 1 < s.size() && (s[at + 1] == 'a' || s[at + 1] == '3')) {
      at += 3;
    } else if (b == 0x1B && at + 1 < s.size() && s[at + 1] == '2') {
      at += 2;
    } else if (b == 0x1B && at + 4 < s.size() && s[at + 1] == '*') {
      const size_t dots = 3 * (s[at + 3] + 256 * size_t(s[at + 4]));
      for (size_t i = at + 5; i < at + 5 + dots && i < s.size(); ++i) *zeros += s[i] == 0;
      at += 5 + dots;
      ++*images;
    } else {
      break;
    }
  }
  return at;
}

// A logo cut off inside a band by a stalled printer; then the printer reads
// again and a receipt is printed in the same host process. The band in
// flight is completed with zero bytes and a line feed before the receipt's
// own bytes, so its text and its cut arrive as text and cut, not as dots.
TEST_F(StalledPrinterWine, AReceiptAfterACutOffLogoPrintsAsText) {
  // All black, so the logo's dots are 0xFF and the zeros that complete the
  // band stand out; six bands of 1,152 data bytes, more than the few
  // kilobytes a line lets through before it stalls again.
  const size_t bands = 6, bandBytes = 1166;
  rig_->Stage("logo.bmp", bmp::Picture(384, 24 * bands, [](uint32_t, uint32_t) { return true; }));
  size_t filled = 0;
  ASSERT_NO_FATAL_FAILURE(Stall(&filled));
  // A little room: the line moves on what waits in chunks, so a few
  // kilobytes of the logo go out before it stalls again.
  const size_t room = 1;
  ASSERT_EQ(Take(room), Bytes(room, 0x00));

  double seconds = 0;
  EXPECT_EQ(Call("PrintBitmapFile \"logo.bmp\" 1 => 255 error 1460", &seconds), kFail);
  Bytes stream = Drain();
  ASSERT_GE(stream.size(), filled - room);
  ASSERT_EQ(Bytes(stream.begin(), stream.begin() + long(filled - room)),
            Bytes(filled - room, 0x00));
  stream.erase(stream.begin(), stream.begin() + long(filled - room));
  const size_t cutAt = stream.size();
  ASSERT_GT(cutAt, 11u) << "no dot of the logo went out before the stall";
  ASSERT_LT(cutAt, bands * bandBytes) << "the whole logo went out";

  EXPECT_EQ(Call("PrintText \"TOTAL 4.20\\n\" 0 => 240 error 0", &seconds), kOk);
  EXPECT_EQ(Call("BeginPrint 0 => 240 error 0", &seconds), kOk);
  const Bytes after = Drain();
  stream.insert(stream.end(), after.begin(), after.end());

  size_t images = 0, zeros = 0;
  const size_t end = WalkLogo(stream, 0, &images, &zeros);
  EXPECT_EQ(images, cutAt / bandBytes + 1) << "cut after " << cutAt << " bytes";
  EXPECT_GT(zeros, 0u) << "the cut fell between two commands: nothing to complete";
  const std::string receipt = "TOTAL 4.20\n\x1B\x6D";
  ASSERT_LE(end, stream.size()) << "cut after " << cutAt << " bytes; the band ate the receipt";
  EXPECT_EQ(std::string(stream.begin() + long(end), stream.end()), receipt)
      << "cut after " << cutAt << " bytes; the receipt does not follow the completed band";
  // The band's ESC 3 0 is undone before the receipt: its lines feed as they
  // did before the logo.
  ASSERT_GE(end, 2u);
  EXPECT_EQ(Bytes(stream.begin() + long(end) - 2, stream.begin() + long(end)), (Bytes{0x1B, '2'}))
      << "cut after " << cutAt << " bytes; the line spacing is left at 0";

  const ::sim::RenderResult paper = ::sim::RenderReceipt(stream);
  EXPECT_EQ(paper.cuts, 1);
  bool shown = false;
  for (const std::string& line : paper.text) shown |= line.find("TOTAL 4.20") != std::string::npos;
  EXPECT_TRUE(shown) << "the receipt's text is not on the rendered paper";
}

}  // namespace
