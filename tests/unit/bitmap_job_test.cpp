// The whole bitmap print job: BMP file in the stand-in, bytes out on COM2.
// Expected streams come from a per-dot reference written from the wire
// format, never from the library's own encoder.
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap_reference.h"
#include "bmp_builder.h"
#include "library_fixture.h"
#include "tarvik.h"

namespace {

using Bytes = fake::Bytes;
using bmp::Dots;
using bmp::ReferenceJob;
using bmp::Speckled;

const char kPath[] = "c:\\logo.bmp";

bmp::Bytes UnpaddedFile(uint32_t width, uint32_t height, const Dots& dot) {
  const uint32_t stride = (width + 7) / 8;
  bmp::Layout s;
  s.width = int32_t(width);
  s.height = int32_t(height);
  return bmp::Build(s, bmp::DotRows(width, height, stride, dot));
}

class bitmapJob : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    com2_ = &fake::AddDevice("COM2");
  }

  int Print(const bmp::Bytes& file, int alignment) {
    fake::AddFile(kPath, file);
    return PrintBitmapFile(kPath, alignment);
  }

  // Nothing was sent and COM2 was never opened.
  void ExpectPortUntouched() {
    EXPECT_TRUE(fake::CallsOf("CreateFileA", "COM2").empty());
    EXPECT_TRUE(com2_->written.empty());
  }

  // One write, and the port closed again.
  void ExpectOneWriteAndClosed() {
    EXPECT_EQ(fake::CallsOf("WriteFile", "COM2").size(), 1u);
    EXPECT_EQ(com2_->openCount, 0);
    EXPECT_FALSE(g_printer.port.IsOpen());
    EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }

  fake::Device* com2_ = nullptr;
};

// An 8-dot wide image stored one byte a row, dot at the top left.
bmp::Bytes TopLeftDot(uint32_t height) {
  return UnpaddedFile(8, height, [](uint32_t x, uint32_t y) { return x == 0 && y == 0; });
}

TEST_F(bitmapJob, OneBandExactBytes) {
  EXPECT_EQ(Print(TopLeftDot(24), 1), RESULT_OK);
  Bytes expected = {0x1B, 0x61, 0x31, 0x1B, 0x33, 0x00, 0x1B, 0x2A, 0x21, 0x08, 0x00, 0x80};
  expected.insert(expected.end(), 23, 0x00);
  expected.insert(expected.end(), {0x0A, 0x1B, 0x32});
  EXPECT_EQ(com2_->written, expected);
  EXPECT_EQ(g_printer.outputLength, 38u);
  ExpectOneWriteAndClosed();
}

TEST_F(bitmapJob, AlignmentPrefixes) {
  const struct {
    int alignment;
    Bytes begins;
    size_t length;
  } cases[] = {
      {0, {0x1B, 0x61, 0x30, 0x1B, 0x33, 0x00}, 38},
      {2, {0x1B, 0x61, 0x32, 0x1B, 0x33, 0x00}, 38},
      {3, {0x1B, 0x33, 0x00, 0x1B, 0x2A}, 35},
      {-1, {0x1B, 0x33, 0x00, 0x1B, 0x2A}, 35},
      {0x7FFFFFFF, {0x1B, 0x33, 0x00, 0x1B, 0x2A}, 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("alignment " + std::to_string(c.alignment));
    com2_->written.clear();
    EXPECT_EQ(Print(TopLeftDot(24), c.alignment), RESULT_OK);
    ASSERT_EQ(com2_->written.size(), c.length);
    EXPECT_EQ(Bytes(com2_->written.begin(), com2_->written.begin() + c.begins.size()), c.begins);
  }
}

TEST_F(bitmapJob, FinalBandOfNineToSixteenRowsHasNoLineSpacing) {
  EXPECT_EQ(Print(TopLeftDot(33), 0), RESULT_OK);
  Bytes band2 = {0x1B, 0x61, 0x30, 0x1B, 0x2A, 0x21, 0x08, 0x00};
  band2.insert(band2.end(), 24, 0x00);
  band2.push_back(0x0A);
  ASSERT_EQ(com2_->written.size(), 71u);
  EXPECT_EQ(Bytes(com2_->written.begin() + 38, com2_->written.end()), band2);
  EXPECT_EQ(Bytes(com2_->written.begin() + 35, com2_->written.begin() + 38),
            (Bytes{0x0A, 0x1B, 0x32}));
}

// Every height around the band edges, every alignment, widths from one
// unpadded byte to 384 dots, rows whose fill bits a careless writer set:
// the stream the reference draws, in one write.
TEST_F(bitmapJob, StreamsMatchTheReference) {
  const struct {
    uint32_t width, stride;
    bool unpadded;
  } widths[] = {{8, 1, true},     {5, 1, true},     {30, 4, false},  {100, 16, false},
                {256, 32, false}, {383, 48, false}, {384, 48, false}};
  for (const auto& w : widths)
    for (uint32_t height : {1u, 8u, 9u, 16u, 17u, 23u, 24u, 25u, 30u, 33u, 41u, 47u, 48u, 49u})
      for (int alignment : {0, 1, 2, 7}) {
        SCOPED_TRACE("width " + std::to_string(w.width) + " height " + std::to_string(height) +
                     " alignment " + std::to_string(alignment));
        fake::Reset();
        com2_ = &fake::AddDevice("COM2");
        bmp::Layout s;
        s.width = int32_t(w.width);
        s.height = int32_t(height);
        const bmp::Bytes file =
            bmp::Build(s, bmp::DotRows(w.width, height, w.stride, Speckled, true));
        ASSERT_EQ(Print(file, alignment), RESULT_OK);
        const Bytes expected = ReferenceJob(w.width, height, w.stride, Speckled, alignment);
        ASSERT_EQ(com2_->written, expected);
        EXPECT_EQ(g_printer.outputLength, expected.size());
        EXPECT_EQ(BitmapJobOutputSize(w.stride, height, alignment), expected.size());
        ExpectOneWriteAndClosed();
      }
}

TEST_F(bitmapJob, ImageHeaderCarriesTheWidthInDots) {
  const struct {
    uint32_t width;
    uint8_t nL, nH;
  } cases[] = {{384, 0x80, 0x01}, {256, 0x00, 0x01}, {100, 0x80, 0x00}};
  for (const auto& c : cases) {
    com2_->written.clear();
    ASSERT_EQ(Print(bmp::Picture(c.width, 24, Speckled), 3), RESULT_OK);
    const size_t stride = bmp::StandardStride(c.width);
    ASSERT_EQ(com2_->written.size(), 3 + 5 + 24 * stride + 1 + 2);
    EXPECT_EQ(Bytes(com2_->written.begin() + 3, com2_->written.begin() + 8),
              (Bytes{0x1B, 0x2A, 0x21, c.nL, c.nH}))
        << "width " << c.width;
  }
}

TEST_F(bitmapJob, RowsBehindAGapPrintFromBfOffBits) {
  bmp::Layout s;
  s.width = 8;
  s.height = 2;
  s.gap = 10;  // 0xEE bytes: would print as dots if taken for rows
  const Dots dot = [](uint32_t x, uint32_t y) { return x == y; };
  const bmp::Bytes file = bmp::Build(s, bmp::DotRows(8, 2, 4, dot));
  ASSERT_EQ(Print(file, 0), RESULT_OK);
  EXPECT_EQ(com2_->written, ReferenceJob(8, 2, 4, dot, 0));
}

// The row length: biSizeImage / biHeight when that holds the width's bytes,
// else (0, as some writers store it, or too small) the format's own.
TEST_F(bitmapJob, RowLengthFallsBackToTheFormatsOwn) {
  const struct {
    const char* name;
    uint32_t width, height, storedStride;
    int64_t sizeImage;
    uint32_t printedStride;  // 0: refused
  } cases[] = {
      {"size 0", 8, 30, 4, 0, 4},
      {"size 0, 100 dots", 100, 25, 16, 0, 16},
      {"size 0, 384 dots", 384, 24, 48, 0, 48},
      {"size 0, 383 dots", 383, 17, 48, 0, 48},
      {"size a row short of the width", 30, 24, 4, 24 * 3, 4},
      {"size of the rows", 30, 24, 4, 24 * 4, 4},
      {"size 0, rows stored unpadded: past the data", 8, 30, 1, 0, 0},
      {"size 0, 385 dots", 385, 24, 52, 0, 0},
      {"size 0, 512 dots", 512, 24, 64, 0, 0},
      {"385 dots in 48-byte rows", 385, 24, 48, 24 * 48, 0},
      {"100,000 dots in 8-byte rows", 100000, 24, 8, 24 * 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    com2_ = &fake::AddDevice("COM2");
    bmp::Layout s;
    s.width = int32_t(c.width);
    s.height = int32_t(c.height);
    s.sizeImage = c.sizeImage;
    const bmp::Bytes file =
        bmp::Build(s, bmp::DotRows(c.width, c.height, c.storedStride, Speckled, true));
    if (c.printedStride == 0) {
      EXPECT_EQ(Print(file, 1), RESULT_FAIL);
      ExpectPortUntouched();
      continue;
    }
    ASSERT_EQ(Print(file, 1), RESULT_OK);
    EXPECT_EQ(com2_->written, ReferenceJob(c.width, c.height, c.printedStride, Speckled, 1));
    ExpectOneWriteAndClosed();
  }
}

// The dot is the darker of the colour table's first two entries, weighed as
// the eye does (green counts most, blue least); fill bits print blank either way.
TEST_F(bitmapJob, DotIsTheDarkerColour) {
  const struct {
    const char* name;
    std::vector<uint32_t> table;
    uint32_t clrUsed;
    bool storedOneIsDot;
    uint32_t infoSize = 40;
  } cases[] = {
      {"white, black", {0xFFFFFF, 0x000000}, 0, true},
      {"white, black behind a 124-byte header", {0xFFFFFF, 0x000000}, 0, true, 124},
      {"black, white behind a 108-byte header", {0x000000, 0xFFFFFF}, 0, false, 108},
      {"black, white", {0x000000, 0xFFFFFF}, 0, false},
      {"light grey, dark grey", {0xC0C0C0, 0x404040}, 0, true},
      {"red, blue: blue is darker", {0xFF0000, 0x0000FF}, 0, true},
      {"blue, red", {0x0000FF, 0xFF0000}, 0, false},
      {"green, red: red is darker", {0x00FF00, 0xFF0000}, 0, true},
      {"equal", {0x777777, 0x777777}, 0, false},
      {"white, black in a table of four", {0xFFFFFF, 0x000000, 0x000000, 0x000000}, 4, true},
      {"one white entry", {0xFFFFFF}, 1, false},
  };
  for (const auto& c : cases)
    for (const auto& w :
         {std::make_pair(30u, 4u), std::make_pair(8u, 1u), std::make_pair(384u, 48u)})
      for (bool fill : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(w.first) +
                     (fill ? ", fill bits set" : ", fill bits clear"));
        fake::Reset();
        com2_ = &fake::AddDevice("COM2");
        bmp::Layout s;
        s.width = int32_t(w.first);
        s.height = 25;
        s.clrUsed = c.clrUsed;
        s.table = c.table;
        s.infoSize = c.infoSize;
        const Dots stored = c.storedOneIsDot
                                ? Dots([](uint32_t x, uint32_t y) { return !Speckled(x, y); })
                                : Dots(Speckled);
        ASSERT_EQ(Print(bmp::Build(s, bmp::DotRows(w.first, 25, w.second, stored, fill)), 0),
                  RESULT_OK);
        EXPECT_EQ(com2_->written, ReferenceJob(w.first, 25, w.second, Speckled, 0));
      }
}

// A path that names a device is refused by its name, before it is opened (a
// silent device would hold the call for ever, and COM2 is the printer
// itself), whether or not the device is there; any other device is refused
// by its type once open, before a byte is read from it.
TEST_F(bitmapJob, PathsThatAreNotFilesAreRefused) {
  for (const char* name : {"COM2", "\\\\.\\COM6", "LPT1", "CON", "nul.bmp", "d:\\logos\\Aux.txt",
                           "PRN .bmp", "com9", "\\\\.\\PIPE\\x", "CONOUT$"}) {
    for (const bool present : {true, false}) {
      SCOPED_TRACE(std::string(name) + (present ? " present" : " absent"));
      fake::Reset();
      com2_ = &fake::AddDevice("COM2");
      if (present && !fake::FindDevice(name)) fake::AddDevice(name);
      SetLastError(0);
      EXPECT_EQ(PrintBitmapFile(name, 0), RESULT_FAIL);
      EXPECT_EQ(GetLastError(), ERROR_BAD_FILE_TYPE);
      EXPECT_TRUE(fake::CallsOf("CreateFileA").empty());
      EXPECT_TRUE(com2_->written.empty());
      EXPECT_EQ(fake::OpenHandleCount(), 0);
      EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
    }
  }
  // Names that only look alike are files.
  for (const char* name : {"CONSOLE.bmp", "com10.bmp", "d:\\con\\logo.bmp", "LPT", "nulls"}) {
    SCOPED_TRACE(name);
    fake::Reset();
    SetLastError(0);
    EXPECT_EQ(PrintBitmapFile(name, 0), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  // A device by another name is refused by its type, before any read.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  fake::AddDevice("TILL-PORT");
  EXPECT_EQ(PrintBitmapFile("TILL-PORT", 0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FILE_TYPE);
  EXPECT_TRUE(fake::CallsOf("ReadFile").empty());
  EXPECT_EQ(fake::CallsOf("GetFileType", "TILL-PORT").size(), 1u);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
  // A file whose type cannot be told is no disk file either.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  fake::Script("GetFileType", {fake::Outcome::Fail()});
  EXPECT_EQ(Print(TopLeftDot(24), 0), RESULT_FAIL);
  ExpectPortUntouched();
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

// 857 bands at 384 dots fill the buffer to 999,262 bytes; one band more is
// refused before anything is written. Without ESC a two more bands fit.
TEST_F(bitmapJob, LargestJobsAndOneBandTooMany) {
  const struct {
    uint32_t height;
    int alignment;
    int result;
    size_t bytes;
  } cases[] = {
      {857 * 24, 1, RESULT_OK, 999262},  {858 * 24, 1, RESULT_FAIL, 0},
      {857 * 24 + 9, 1, RESULT_FAIL, 0}, {859 * 24, 5, RESULT_OK, 859 * 1163},
      {860 * 24, 5, RESULT_FAIL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    fake::Reset();
    com2_ = &fake::AddDevice("COM2");
    const Dots dot = [](uint32_t x, uint32_t y) { return (x + y) % 5 == 0; };
    if (c.result == RESULT_FAIL) {
      bmp::Layout s;
      s.width = 384;
      s.height = int32_t(c.height);
      EXPECT_EQ(Print(bmp::Build(s, bmp::Bytes(size_t(c.height) * 48, 0x00)), c.alignment),
                c.result);
      ExpectPortUntouched();
      EXPECT_EQ(g_printer.outputLength, 0u);
      continue;
    }
    EXPECT_EQ(Print(bmp::Picture(384, c.height, dot), c.alignment), c.result);
    ASSERT_EQ(com2_->written.size(), c.bytes);
    EXPECT_EQ(com2_->written, ReferenceJob(384, c.height, 48, dot, c.alignment));
    ExpectOneWriteAndClosed();
  }
}

// Files that load but cannot be printed: a failure, and COM2 never opened.
TEST_F(bitmapJob, RefusedImagesLeaveThePortAlone) {
  const bmp::Bytes good = bmp::Picture(16, 24, Speckled);
  auto with = [](void (*change)(bmp::Layout&), size_t rowBytes) {
    bmp::Layout s;
    s.width = 16;
    s.height = 24;
    change(s);
    return bmp::Build(s, bmp::Bytes(rowBytes, 0x0F));
  };
  const struct {
    const char* name;
    bmp::Bytes file;
  } cases[] = {
      {"4 bits per pixel", with([](bmp::Layout& s) { s.bitCount = 4; }, 24 * 8)},
      {"8 bits per pixel", with([](bmp::Layout& s) { s.bitCount = 8; }, 24 * 16)},
      {"24 bits per pixel", with([](bmp::Layout& s) { s.bitCount = 24; }, 24 * 48)},
      {"height 0", with([](bmp::Layout& s) { s.height = 0; }, 96)},
      {"top-down (negative height)", with([](bmp::Layout& s) { s.height = -24; }, 96)},
      {"width 0", with([](bmp::Layout& s) { s.width = 0; }, 96)},
      {"negative width", with([](bmp::Layout& s) { s.width = -16; }, 96)},
      {"stride 49", with(
                        [](bmp::Layout& s) {
                          s.width = 392;
                          s.sizeImage = 24 * 49;
                        },
                        24 * 49)},
      {"rows past the end of the file", with([](bmp::Layout& s) { s.sizeImage = 24 * 4; }, 23 * 4)},
      {"image size claims 4 GiB", with([](bmp::Layout& s) { s.sizeImage = 0xFFFFFFF0u; }, 96)},
      {"2^31 rows", with(
                        [](bmp::Layout& s) {
                          s.height = 0x7FFFFFFF;
                          s.sizeImage = 0;
                        },
                        96)},
      {"RLE8", with([](bmp::Layout& s) { s.compression = 1; }, 96)},
      {"RLE4", with([](bmp::Layout& s) { s.compression = 2; }, 96)},
      {"bit fields", with([](bmp::Layout& s) { s.compression = 3; }, 96)},
      {"JPEG", with([](bmp::Layout& s) { s.compression = 4; }, 96)},
      {"PNG", with([](bmp::Layout& s) { s.compression = 5; }, 96)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful job first: its bytes must not come out again.
    fake::Reset();
    com2_ = &fake::AddDevice("COM2");
    ASSERT_EQ(Print(good, 0), RESULT_OK);
    fake::Reset();
    com2_ = &fake::AddDevice("COM2");
    SetLastError(0xDEAD0001);
    EXPECT_EQ(Print(c.file, 0), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    ExpectPortUntouched();
    EXPECT_EQ(g_printer.outputLength, 0u);
    SetLastError(0xDEAD0001);
    EXPECT_EQ(PrintBitmapFile_stdcall(kPath, 0), RESULT_OK);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    ExpectPortUntouched();
    EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
  }
}

// Each file the job cannot print names its cause in the last error, for both
// names; the _stdcall one still answers 240.
TEST_F(bitmapJob, UnloadableFileFailsWithItsReason) {
  const bmp::Bytes good = bmp::Picture(16, 24, Speckled);
  bmp::Bytes cutShort(good.begin(), good.begin() + 60);
  const struct {
    const char* name;
    const char* path;
    std::function<void()> arrange;
    DWORD error;
  } cases[] = {
      {"no such file", "c:\\none.bmp", [] {}, ERROR_FILE_NOT_FOUND},
      {"no such folder", kPath,
       [] { fake::Script("CreateFileA", {fake::Outcome::Fail(ERROR_PATH_NOT_FOUND)}); },
       ERROR_PATH_NOT_FOUND},
      {"access denied", kPath,
       [] { fake::Script("CreateFileA", {fake::Outcome::Fail(ERROR_ACCESS_DENIED)}); },
       ERROR_ACCESS_DENIED},
      {"held by another program", kPath, [=] { fake::AddFile(kPath, good).heldElsewhere = true; },
       ERROR_SHARING_VIOLATION},
      {"null path", nullptr, [] {}, ERROR_INVALID_PARAMETER},
      {"a device", "LPT1", [] { fake::AddDevice("LPT1"); }, ERROR_BAD_FILE_TYPE},
      {"not BM", kPath, [] { fake::AddFile(kPath, bmp::Bytes(80, 'P')); }, ERROR_BAD_FORMAT},
      {"cut short", kPath, [=] { fake::AddFile(kPath, cutShort); }, ERROR_BAD_FORMAT},
      {"a failed read", kPath,
       [=] {
         fake::AddFile(kPath, good);
         fake::Script("ReadFile", {fake::Outcome::Fail(ERROR_READ_FAULT)}, kPath);
       },
       ERROR_READ_FAULT},
      {"no memory for the file", kPath,
       [=] {
         fake::AddFile(kPath, good);
         fake::FailGlobalAlloc();
       },
       ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    for (bool stdcall : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (stdcall ? ", _stdcall" : ""));
      fake::Reset();
      com2_ = &fake::AddDevice("COM2");
      c.arrange();
      SetLastError(0xDEAD0001);
      if (stdcall)
        EXPECT_EQ(PrintBitmapFile_stdcall(c.path, 0), RESULT_OK);
      else
        EXPECT_EQ(PrintBitmapFile(c.path, 0), RESULT_FAIL);
      EXPECT_EQ(GetLastError(), c.error);
      ExpectPortUntouched();
      EXPECT_EQ(fake::OpenHandleCount(), 0);
    }
  }
  // And a logo that printed clears whatever code was there.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  for (bool stdcall : {false, true}) {
    fake::AddFile(kPath, good);
    SetLastError(0xDEAD0001);
    EXPECT_EQ(stdcall ? PrintBitmapFile_stdcall(kPath, 0) : PrintBitmapFile(kPath, 0), RESULT_OK);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  }
}

TEST_F(bitmapJob, NoWorkingBufferIsAFailure) {
  fake::AddFile(kPath, bmp::Picture(16, 24, Speckled));
  for (int granted : {0, 1}) {
    SCOPED_TRACE(granted == 0 ? "raster buffer" : "band buffer");
    std::vector<fake::Outcome> script(granted, fake::Outcome::Succeed());
    script.push_back(fake::Outcome::Fail());
    fake::Script("HeapAlloc", script);
    SetLastError(0xDEAD0001);
    EXPECT_EQ(PrintBitmapFile(kPath, 0), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    ExpectPortUntouched();
    EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
  }
  EXPECT_EQ(PrintBitmapFile(kPath, 0), RESULT_OK);  // the failures were used up

  // Memory for the file itself: the load fails.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  fake::AddFile(kPath, bmp::Picture(16, 24, Speckled));
  fake::FailGlobalAlloc();
  EXPECT_EQ(PrintBitmapFile(kPath, 0), RESULT_FAIL);
  ExpectPortUntouched();
}

TEST_F(bitmapJob, PortProblems) {
  const bmp::Bytes file = TopLeftDot(24);

  // Open already: written without a second open, and closed afterwards.
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_EQ(Print(file, 1), RESULT_OK);
  EXPECT_EQ(fake::CallsOf("CreateFileA", "COM2").size(), 1u);
  EXPECT_EQ(com2_->written.size(), 38u);
  ExpectOneWriteAndClosed();

  // Cannot be opened: nothing assembled goes anywhere.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  com2_->heldElsewhere = true;
  EXPECT_EQ(Print(file, 1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(PrintBitmapFile_stdcall(kPath, 1), RESULT_OK);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(com2_->written.empty());
  EXPECT_EQ(fake::OpenHandleCount(), 0);

  // Every attempt of the write fails: a failure, and the port closed.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  fake::Script("WriteFile", std::vector<fake::Outcome>(5, fake::Outcome::Fail()), "COM2");
  EXPECT_EQ(Print(file, 1), RESULT_FAIL);
  EXPECT_EQ(com2_->openCount, 0);
  EXPECT_EQ(fake::CallsOf("WriteFile", "COM2").size(), 5u);

  // A short write: part of the job is out; a failure, not sent again.
  fake::Reset();
  com2_ = &fake::AddDevice("COM2");
  fake::Script("WriteFile", {fake::Outcome::Succeed(20)}, "COM2");
  EXPECT_EQ(Print(file, 1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(com2_->written.size(), 20u);
  // The next one goes whole, after the rest of the cut-off band (9 of its 24
  // data bytes went out) as zeros, a line feed, and the ESC 2 that undoes the
  // band's ESC 3 0.
  EXPECT_EQ(PrintBitmapFile_stdcall(kPath, 1), RESULT_OK);
  EXPECT_EQ(com2_->written.size(), 20u + 15u + 3u + 38u);
  EXPECT_EQ(Bytes(com2_->written.begin() + 20, com2_->written.begin() + 38),
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x1B, 0x32}));
}

// Files that print right today keep their exact streams: each case's whole
// job is compared with the digest of the stream the library sent for it
// before the colour table and the row-length fallback were honoured.
uint64_t Fnv1a(const Bytes& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
  return h;
}

TEST_F(bitmapJob, StandardFilesKeepTheirStreams) {
  const auto file = [](uint32_t width, uint32_t height, uint32_t stride, bool fill,
                       void (*change)(bmp::Layout&)) {
    bmp::Layout s;
    s.width = int32_t(width);
    s.height = int32_t(height);
    if (change) change(s);
    return bmp::Build(s, bmp::DotRows(width, height, stride, Speckled, fill));
  };
  const struct {
    const char* name;
    bmp::Bytes file;
    int alignment;
    size_t length;
    uint64_t digest;
  } cases[] = {
      {"8 dots, unpadded rows", file(8, 24, 1, false, nullptr), 1, 38, 0xa9ec6d5a26f6f03cull},
      {"5 dots, unpadded, fill set", file(5, 33, 1, true, nullptr), 0, 71, 0xda4522672e6650c7ull},
      {"30 dots", file(30, 41, 4, true, nullptr), 2, 220, 0x4f21931cfb3edb7bull},
      {"100 dots, no ESC a", file(100, 25, 16, false, nullptr), 7, 790, 0x2ee7ce9470c1f736ull},
      {"210 dots, fill set", file(210, 49, 28, true, nullptr), 1, 2058, 0xd2beb5673e0bf8d6ull},
      {"383 dots", file(383, 17, 48, true, nullptr), 1, 1166, 0xfe897247f2da088dull},
      {"384 dots", file(384, 48, 48, false, nullptr), 0, 2332, 0xe0dca2049a24ebb5ull},
      {"rows wider than the width needs", file(16, 24, 8, true, nullptr), 0, 206,
       0xf59895108bee13dfull},
      {"108-byte header", file(64, 30, 8, false, [](bmp::Layout& s) { s.infoSize = 108; }), 1, 412,
       0xf0bb3f21bf276950ull},
      {"124-byte header", file(200, 24, 28, true, [](bmp::Layout& s) { s.infoSize = 124; }), 2, 686,
       0xc465ab3184bedd3eull},
      {"colour count stored", file(40, 9, 8, true, [](bmp::Layout& s) { s.clrUsed = 2; }), 1, 201,
       0x70092b21f236ac4dull},
      {"image size with a remainder",
       file(24, 26, 4, true, [](bmp::Layout& s) { s.sizeImage = 26 * 4 + 3; }), 0, 220,
       0xe41ef0bebf64111aull},
      {"dark grey and white",
       file(32, 24, 4, false,
            [](bmp::Layout& s) {
              s.table = {0x202020, 0xF0F0F0};
            }),
       1, 110, 0xe5ab4b392f4061b4ull},
      {"two equal entries",
       file(32, 24, 4, false,
            [](bmp::Layout& s) {
              s.table = {0x808080, 0x808080};
            }),
       1, 110, 0xe5ab4b392f4061b4ull},
      {"a table of one white entry",
       file(32, 24, 4, false,
            [](bmp::Layout& s) {
              s.clrUsed = 1;
              s.table = {0xFFFFFF};
            }),
       1, 110, 0xe5ab4b392f4061b4ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    com2_ = &fake::AddDevice("COM2");
    ASSERT_EQ(Print(c.file, c.alignment), RESULT_OK);
    EXPECT_EQ(com2_->written.size(), c.length);
    EXPECT_EQ(Fnv1a(com2_->written), c.digest);
    ExpectOneWriteAndClosed();
  }
}

}  // namespace
