// The BMP loader against files built in memory and served by the stand-in.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bitmap/bitmap.h"
#include "bmp_builder.h"
#include "library_fixture.h"

namespace {

// Each test hands BMP bytes to the fake file system under one path, runs CDib::Load, then checks
// the object's fields together with the fake's own records: calls made, memory blocks alive,
// handles open. Those records are shared by everything in a test, so the table-driven loops call
// fake::Reset() before they register a file or script a failure. The cases follow one load from
// open through header read, allocation and body read to placing the rows, and the last test covers
// the release.
const char kPath[] = "c:\\logo.bmp";

class dibLoad : public LibraryTest {
 protected:
  // Loads `file` from kPath into a fresh object.
  std::unique_ptr<CDib> Load(const bmp::Bytes& file) {
    fake::AddFile(kPath, file);
    // The object goes back to the caller alive, because its destructor frees the block that the
    // tests still inspect and count.
    auto dib = std::make_unique<CDib>();
    loaded_ = dib->Load(kPath);
    return dib;
  }
  // After any load, loaded or not: the file is closed again.
  void ExpectFileClosed() {
    EXPECT_EQ(fake::FindFile(kPath)->openCount, 0);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }
  // Load's result is kept here because the helper returns the object; it holds the outcome of the
  // latest call only.
  BOOL loaded_ = FALSE;
};

struct Placement {
  const char* name;
  bmp::Layout layout;
  DWORD bitsOffset;  // where the rows start, bytes into the block (the file from byte 14)
  DWORD clrUsed;     // biClrUsed after the load
};

// The change runs after the 8 x 2 defaults are set, so a case can override those too. Lambdas
// passed here must capture nothing, or they would not convert to a function pointer.
bmp::Layout With(void (*change)(bmp::Layout&)) {
  bmp::Layout s;
  s.width = 8;
  s.height = 2;
  change(s);
  return s;
}

TEST_F(dibLoad, PlacesRowsBehindHeaderAndColourTable) {
  const std::vector<Placement> cases = {
      {"1 bit, count 0", With([](bmp::Layout&) {}), 48, 2},
      {"1 bit, count 2", With([](bmp::Layout& s) { s.clrUsed = 2; }), 48, 2},
      {"4 bit", With([](bmp::Layout& s) { s.bitCount = 4; }), 40 + 64, 16},
      {"8 bit", With([](bmp::Layout& s) { s.bitCount = 8; }), 40 + 1024, 256},
      {"8 bit, count 5", With([](bmp::Layout& s) {
         s.bitCount = 8;
         s.clrUsed = 5;
       }),
       40 + 20, 5},
      {"24 bit", With([](bmp::Layout& s) { s.bitCount = 24; }), 40, 0},
      {"32 bit", With([](bmp::Layout& s) { s.bitCount = 32; }), 40, 0},
      {"108-byte header", With([](bmp::Layout& s) { s.infoSize = 108; }), 108 + 8, 2},
      {"124-byte header", With([](bmp::Layout& s) { s.infoSize = 124; }), 124 + 8, 2},
      {"gap before the rows", With([](bmp::Layout& s) { s.gap = 18; }), 48 + 18, 2},
      {"bfOffBits inside the colour table", With([](bmp::Layout& s) { s.offBits = 14 + 40 + 4; }),
       48, 2},
      {"bfOffBits 0", With([](bmp::Layout& s) { s.offBits = 0; }), 48, 2},
      {"bfOffBits past the end", With([](bmp::Layout& s) { s.offBits = 100000; }), 48, 2},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    // Rows with a recognisable first byte, so the placement shows in the data too.
    bmp::Bytes rows(8, 0x3C);
    rows[0] = 0xA7;
    const bmp::Bytes file = bmp::Build(c.layout, rows);
    auto dib = Load(file);
    ASSERT_TRUE(loaded_);
    EXPECT_TRUE(dib->IsLoaded());
    EXPECT_EQ(dib->LoadError(), ERROR_SUCCESS);
    EXPECT_EQ(dib->Bits()[0], 0xA7);
    EXPECT_EQ(dib->BitsSize(), file.size() - 14 - c.bitsOffset);
    EXPECT_EQ(dib->InfoHeader().biClrUsed, c.clrUsed);
    EXPECT_EQ(dib->InfoHeader().biSize, c.layout.infoSize);
    EXPECT_EQ(dib->InfoHeader().biWidth, 8);
    EXPECT_EQ(dib->InfoHeader().biHeight, 2);
    EXPECT_EQ(dib->InfoHeader().biBitCount, c.layout.bitCount);
    ExpectFileClosed();
    EXPECT_EQ(fake::LiveGlobalBlocks(), 1);
  }
}

TEST_F(dibLoad, CopiesHeadersAsStored) {
  bmp::Layout s;
  s.width = 13;
  s.height = -5;
  s.sizeImage = 0;
  bmp::Bytes file = bmp::Build(s, bmp::Bytes(20, 0));
  const BYTE firstColour[] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(&file[54], firstColour, 4);
  auto dib = Load(file);
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(dib->InfoHeader().biSizeImage, 0u);
  EXPECT_EQ(dib->InfoHeader().biHeight, -5);
  EXPECT_EQ(dib->InfoHeader().biWidth, 13);
  EXPECT_EQ(dib->BitsSize(), 20u) << "rows at bfOffBits 62";
}

// The smallest file that loads: headers only, no colour table, no rows.
TEST_F(dibLoad, HeadersOnlyFileLoadsWithNoRows) {
  bmp::Layout s;
  s.bitCount = 24;
  auto dib = Load(bmp::Build(s, {}));
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(dib->BitsSize(), 0u);
  EXPECT_FALSE(dib->StoredOneIsDot());
}

bmp::Bytes Cut(bmp::Bytes b, size_t size) {
  b.resize(size);
  return b;
}

bmp::Bytes Patch32(bmp::Bytes b, size_t at, uint32_t value) {
  // Low byte first, as BMP stores numbers: 1000 goes in as E8 03 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return b;
}

// Files that must not load, and must leave no block, no open file, and no
// read outside what the file holds (the stand-in's buffers are exact).
TEST_F(dibLoad, RefusesFilesItCannotHold) {
  bmp::Layout eightBit;
  eightBit.bitCount = 8;
  eightBit.colours = 2;  // the table the header implies (256 entries) is not there
  const bmp::Bytes good = bmp::Picture(8, 2, [](uint32_t, uint32_t) { return true; });
  const struct {
    const char* name;
    bmp::Bytes file;
  } cases[] = {
      {"PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"text", bmp::Bytes(100, 'x')},
      {"empty", {}},
      {"shorter than the file header", {'B', 'M', 1, 2, 3}},
      {"file header only", Cut(good, 14)},
      {"info header cut short", Cut(good, 14 + 39)},
      {"biSize 12 (core header)", Patch32(good, 14, 12)},
      {"biSize 39", Patch32(good, 14, 39)},
      {"biSize past the block", Patch32(good, 14, 1000)},
      {"biSize near 4 GiB", Patch32(good, 14, 0xFFFFFFF0u)},
      {"colour table past the block", bmp::Build(eightBit, {})},
      {"colour count that wraps 32 bits", Patch32(good, 14 + 32, 0x40000000u)},
      {"colour count near 4 GiB", Patch32(good, 14 + 32, 0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    auto dib = Load(c.file);
    EXPECT_FALSE(loaded_);
    EXPECT_FALSE(dib->IsLoaded());
    EXPECT_EQ(dib->LoadError(), ERROR_BAD_FORMAT);
    EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
    ExpectFileClosed();
  }
}

TEST_F(dibLoad, RefusesWhatCannotBeOpened) {
  CDib missing;
  EXPECT_FALSE(missing.Load("c:\\none.bmp"));
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.LoadError(), ERROR_FILE_NOT_FOUND);

  CDib null;
  EXPECT_FALSE(null.Load(nullptr));
  EXPECT_EQ(null.LoadError(), ERROR_INVALID_PARAMETER);

  const bmp::Bytes good = bmp::Picture(8, 2, [](uint32_t, uint32_t) { return true; });
  fake::AddFile(kPath, good).heldElsewhere = true;
  CDib held;
  EXPECT_FALSE(held.Load(kPath));
  EXPECT_EQ(held.LoadError(), ERROR_SHARING_VIOLATION);

  // Someone of ours has it open, even sharing it for reading: the exclusive
  // open must still fail.
  fake::FindFile(kPath)->heldElsewhere = false;
  HANDLE other = CreateFileA(kPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  CDib shared;
  EXPECT_FALSE(shared.Load(kPath));
  CloseHandle(other);
  CDib alone;
  EXPECT_TRUE(alone.Load(kPath));
  EXPECT_EQ(fake::LiveGlobalBlocks(), 1);

  // A device opens like a file but is none: not a byte is read from it.
  fake::Device& port = fake::AddDevice("COM2");
  CDib device;
  EXPECT_FALSE(device.Load("COM2"));
  EXPECT_EQ(device.LoadError(), ERROR_BAD_FILE_TYPE);
  EXPECT_TRUE(fake::CallsOf("ReadFile", "COM2").empty());
  EXPECT_EQ(port.openCount, 0);
}

TEST_F(dibLoad, OpensReadOnlyAndReadsInTwoReads) {
  const bmp::Bytes file = bmp::Picture(8, 3, [](uint32_t x, uint32_t) { return x == 0; });
  auto dib = Load(file);
  ASSERT_TRUE(loaded_);
  const auto opens = fake::CallsOf("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].arg, GENERIC_READ);
  // access, share mode 0 (exclusive), no security, OPEN_EXISTING, plain file, no template
  EXPECT_EQ(opens[0].args,
            (std::vector<uint64_t>{GENERIC_READ, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0}));
  const auto reads = fake::CallsOf("ReadFile", kPath);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].arg, 14u);
  EXPECT_EQ(reads[1].arg, file.size() - 14);
  const auto allocs = fake::CallsOf("GlobalAlloc");
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0].arg, file.size() - 14);
}

TEST_F(dibLoad, FailedStepsAfterTheOpenGiveFalse) {
  const bmp::Bytes file = bmp::Picture(16, 4, [](uint32_t x, uint32_t y) { return x == y; });
  const int64_t body = static_cast<int64_t>(file.size()) - 14;
  const struct {
    const char* name;
    std::function<void()> script;
    DWORD error;  // LoadError(): cut short is a format fault, a failed call's own code
  } cases[] = {
      {"short header read", [] { fake::Script("ReadFile", {fake::Outcome::Succeed(13)}, kPath); },
       ERROR_BAD_FORMAT},
      // Headers and colour table complete, the last row byte missing.
      {"short body read",
       [=] {
         fake::Script("ReadFile", {fake::Outcome::Succeed(), fake::Outcome::Succeed(body - 1)},
                      kPath);
       },
       ERROR_BAD_FORMAT},
      {"failed body read",
       [] {
         fake::Script("ReadFile", {fake::Outcome::Succeed(), fake::Outcome::Fail(ERROR_READ_FAULT)},
                      kPath);
       },
       ERROR_READ_FAULT},
      {"failed length",
       [] { fake::Script("GetFileSize", {fake::Outcome::Fail(ERROR_NOT_READY)}, kPath); },
       ERROR_NOT_READY},
      {"no memory", [] { fake::FailGlobalAlloc(); }, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::AddFile(kPath, file);
    c.script();
    CDib dib;
    EXPECT_FALSE(dib.Load(kPath));
    EXPECT_FALSE(dib.IsLoaded());
    EXPECT_EQ(dib.LoadError(), c.error);
    EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
    ExpectFileClosed();
  }
}

TEST_F(dibLoad, DestructorReleasesTheOneBlock) {
  fake::AddFile(kPath, bmp::Picture(8, 1, [](uint32_t, uint32_t) { return false; }));
  {
    CDib dib;
    ASSERT_TRUE(dib.Load(kPath));
    ASSERT_TRUE(dib.Load(kPath));  // a second load gives the first block back
    EXPECT_EQ(fake::LiveGlobalBlocks(), 1);
  }
  EXPECT_EQ(fake::LiveGlobalBlocks(), 0);
  const auto names = fake::CallNames();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"GlobalHandle", "GlobalUnlock", "GlobalFree"}));

  fake::Reset();
  { CDib never; }
  {
    CDib failed;
    failed.Load("c:\\none.bmp");
  }
  EXPECT_TRUE(fake::CallsOf("GlobalHandle").empty());
  EXPECT_TRUE(fake::CallsOf("GlobalFree").empty());
}

}  // namespace
