// Bitmap printing end to end: the real tarvik.dll under Wine, BMP files on
// the Wine side, and the simulated printer on COM2 recording what arrives.
// Expected streams are worked out dot by dot from the wire format.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "../unit/bitmap_reference.h"
#include "../unit/bmp_builder.h"
#include "open_watch.h"
#include "printer_session.h"

namespace {

using tarvik::wine::CallResult;
using Bytes = std::vector<uint8_t>;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

using bmp::Speckled;

std::string Hex(const Bytes& b, size_t from, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < b.size() && i < from + count; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
    out += ' ';
  }
  return out;
}

// Where two streams first differ, for a readable failure on a megabyte.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "sizes " + std::to_string(got.size()) + " / " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(i) + ": got " + Hex(got, i, 8) + "want " +
         Hex(want, i, 8);
}

class bitmapWine : public tarvik::wine::PrinterSessionTest {
 protected:
  // One call of the export (by name, or by ordinal as "#36") on a staged file.
  CallResult Print(const std::string& fn, const std::string& name, int alignment) {
    return CallChecked(fn + " \"" + name + "\" " + std::to_string(alignment));
  }

  // What reached the printer for the last call; nothing more may follow.
  Bytes Arrived(size_t expected, int timeoutMs = 5000) {
    printer_->WaitForBytes(expected, timeoutMs);
    Bytes got = printer_->WaitForQuiet(150, timeoutMs);
    printer_->Clear();
    return got;
  }
};

// Heights on both sides of the band edges, every alignment, a width whose
// stored rows carry set fill bits (28-byte rows: the encoder's 16-, 8- and
// 1-position steps all run): the stream arrives as drawn, in one process,
// call after call.
TEST_F(bitmapWine, RoadOfABitmapPrint) {
  const uint32_t width = 210, stride = 28;
  for (uint32_t height : {1u, 9u, 16u, 17u, 23u, 24u, 25u, 48u, 49u}) {
    bmp::Layout s;
    s.width = int32_t(width);
    s.height = int32_t(height);
    const std::string name = "h" + std::to_string(height) + ".bmp";
    rig_->Stage(name, bmp::Build(s, bmp::DotRows(width, height, stride, Speckled, true)));
    for (int alignment : {0, 1, 2, 3}) {
      SCOPED_TRACE("height " + std::to_string(height) + " alignment " + std::to_string(alignment));
      const Bytes want = bmp::ReferenceJob(width, height, stride, Speckled, alignment);
      EXPECT_EQ(Print("PrintBitmapFile", name, alignment).result, kOk);
      const Bytes got = Arrived(want.size());
      EXPECT_TRUE(got == want) << FirstDifference(got, want);
    }
  }
}

TEST_F(bitmapWine, BoundByOrdinal) {
  rig_->Stage("logo.bmp", bmp::Picture(384, 30, Speckled));
  const Bytes want = bmp::ReferenceJob(384, 30, 48, Speckled, 1);
  EXPECT_EQ(Print("#36", "logo.bmp", 1).result, kOk);
  Bytes got = Arrived(want.size());
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
  EXPECT_EQ(Print("#37", "logo.bmp", 1).result, kOk);
  got = Arrived(want.size());
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
  EXPECT_EQ(Print("#37", "missing.bmp", 1).result, kOk);
  EXPECT_EQ(Print("#36", "missing.bmp", 1).result, kFail);
  EXPECT_TRUE(Arrived(0, 300).empty());
}

// 857 bands of 384 dots: 999,262 bytes, the most the job takes, in one write.
TEST_F(bitmapWine, LargestJobArrivesWhole) {
  const uint32_t height = 857 * 24;
  auto dot = [](uint32_t x, uint32_t y) { return (x / 8 + y) % 7 == 0 || x == y % 384; };
  rig_->Stage("tall.bmp", bmp::Picture(384, height, dot));
  const Bytes want = bmp::ReferenceJob(384, height, 48, dot, 1);
  ASSERT_EQ(want.size(), 999262u);
  EXPECT_EQ(Print("PrintBitmapFile", "tall.bmp", 1).result, kOk);
  const Bytes got = Arrived(want.size(), 30000);
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

bmp::Bytes Patch32(bmp::Bytes b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
  return b;
}

// Colour files and hostile ones: RESULT_FAIL, nothing on the wire, and the
// host process still answers (the next good file prints).
TEST_F(bitmapWine, RefusedFilesSendNothing) {
  const bmp::Bytes good = bmp::Picture(16, 24, Speckled);
  auto colour = [](uint16_t bits) {
    bmp::Layout s;
    s.width = 16;
    s.height = 24;
    s.bitCount = bits;
    return bmp::Build(s, bmp::Bytes(24 * bmp::StandardStride(16, bits), 0x5A));
  };
  bmp::Bytes cut = good;
  cut.resize(14 + 30);
  const struct {
    const char* name;
    bmp::Bytes file;
  } cases[] = {
      {"24-bit colour", colour(24)},
      {"8-bit colour", colour(8)},
      {"not a BMP", bmp::Bytes(200, 'x')},
      {"cut inside the info header", cut},
      {"biSize 4 GiB", Patch32(good, 14, 0xFFFFFFF0u)},
      {"colour count past the file", Patch32(good, 14 + 32, 0x40000000u)},
      {"negative height", Patch32(good, 14 + 8, uint32_t(-24))},
      {"stride 49", Patch32(good, 14 + 20, 24 * 49)},
      {"rows past the end", Patch32(good, 14 + 20, 24 * 4 + 4 * 24)},
      {"2^31 - 1 rows", Patch32(Patch32(good, 14 + 8, 0x7FFFFFFF), 14 + 20, 0)},
      {"marked RLE8", Patch32(good, 14 + 16, 1)},
      {"marked bit fields", Patch32(good, 14 + 16, 3)},
      {"marked PNG", Patch32(good, 14 + 16, 5)},
      {"100,000 dots wide in 8-byte rows", Patch32(Patch32(good, 14 + 4, 100000), 14 + 20, 24 * 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_->Stage("bad.bmp", c.file);
    EXPECT_EQ(Print("PrintBitmapFile", "bad.bmp", 0).result, kFail);
    EXPECT_EQ(Print("PrintBitmapFile_stdcall", "bad.bmp", 0).result, kOk);
    const Bytes got = Arrived(0, 300);
    EXPECT_TRUE(got.empty()) << Hex(got, 0, 16);
  }
  rig_->Stage("good.bmp", good);
  const Bytes want = bmp::ReferenceJob(16, 24, 4, Speckled, 0);
  EXPECT_EQ(Print("PrintBitmapFile", "good.bmp", 0).result, kOk);
  EXPECT_EQ(Arrived(want.size()), want);
}

// Paths that name devices: refused at once, though the printer on COM2 is
// silent and would never send the 14 bytes a file header read waits for.
TEST_F(bitmapWine, DevicePathsAreRefusedAtOnce) {
  for (const char* path : {"COM2", "\\\\.\\COM2", "CON", "NUL"}) {
    SCOPED_TRACE(path);
    std::string quoted;  // tarvikctl's string syntax takes \\ for a backslash
    for (const char* p = path; *p; ++p)
      quoted += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Print("PrintBitmapFile", quoted, 0).result, kFail);
    EXPECT_EQ(Print("PrintBitmapFile_stdcall", quoted, 0).result, kOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const Bytes got = Arrived(0, 300);
    EXPECT_TRUE(got.empty()) << Hex(got, 0, 16);
  }
  rig_->Stage("good.bmp", bmp::Picture(16, 24, Speckled));
  const Bytes want = bmp::ReferenceJob(16, 24, 4, Speckled, 0);
  EXPECT_EQ(Print("PrintBitmapFile", "good.bmp", 0).result, kOk);
  EXPECT_EQ(Arrived(want.size()), want);
}

using tarvik::wine::OpenWatch;

// Another Windows program has the file open: the exclusive open fails, so the
// call fails with nothing sent; once that program is gone the file prints.
TEST_F(bitmapWine, FileHeldByAnotherProgramIsRefused) {
  const bmp::Bytes file = bmp::Picture(16, 24, Speckled);
  const std::string name = rig_->Stage("held.bmp", file);
  OpenWatch watch(rig_->dir() + "/held.bmp");

  // cmd holds a built-in's redirection open while the built-in runs, and
  // `set /p` reads a line from the pipe, which gets none until pclose; its
  // prompt is empty, so the file stays as it is. (Wine's findstr does not
  // wait for its input: it ends at once, and cmd lets go of the file within
  // a quarter second.) It is `wine`'s cmd, as the rig's first program is: a
  // 64-bit cmd from the 64-bit loader now and then had not opened the file
  // after 30 s on a loaded machine.
  const std::string holderCommand = "cd '" + rig_->dir() + "' && WINEPREFIX='" + rig_->dir() +
                                    "/prefix' WINEARCH=" + tarvik::wine::WineArch() +
                                    " WINEDEBUG=-all wine cmd /c "
                                    "\"set /p line= 2>>held.bmp\" >/dev/null 2>&1";
  FILE* holder = popen(holderCommand.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watch.Opens() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool held = watch.Opens() > 0;
  if (held) {
    // A holder that lets go at once would pass by luck: give it time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The exclusive open's own code: the file is in use.
    const CallResult failed = CallChecked("PrintBitmapFile \"" + name + "\" 0 => 255 error 32");
    EXPECT_EQ(failed.raw.find("UNEXPECTED"), std::string::npos) << failed.raw;
    const CallResult twin =
        CallChecked("PrintBitmapFile_stdcall \"" + name + "\" 0 => 240 error 32");
    EXPECT_EQ(twin.raw.find("UNEXPECTED"), std::string::npos) << twin.raw;
    const Bytes got = Arrived(0, 300);
    EXPECT_TRUE(got.empty()) << Hex(got, 0, 16);
  }
  pclose(holder);  // set /p sees the end of its input; cmd closes the file
  ASSERT_TRUE(held) << "the holding program never opened the file";

  // The server drops the ended processes' handles a moment after they exit.
  int result = kFail;
  for (int attempt = 0; attempt < 50 && result != kOk; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result = Print("PrintBitmapFile", name, 0).result;
  }
  EXPECT_EQ(result, kOk);
  const Bytes want = bmp::ReferenceJob(16, 24, 4, Speckled, 0);
  EXPECT_EQ(Arrived(want.size()), want);
}

}  // namespace
