// Why a printer or bitmap call failed, as the real tarvik.dll under Wine
// leaves it in the calling thread's last error, each row made by a real
// fault on the rig: a missing COM2, a port that refuses its settings, files
// the job refuses, a device path, null arguments, an empty BeginPrint.
// tarvikctl checks each "=> RESULT error CODE" and names any mismatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../unit/bmp_builder.h"
#include "printer_session.h"

namespace {

using bmp::Speckled;
using tarvik::sim::PortState;

bmp::Bytes With(void (*change)(bmp::Layout&), size_t rowBytes) {
  bmp::Layout s;
  s.width = 16;
  s.height = 24;
  change(s);
  return bmp::Build(s, bmp::Bytes(rowBytes, 0x0F));
}

class printerReasonsWine : public tarvik::wine::PrinterSessionTest {
 protected:
  // A row: the call with its expectation ("=> RESULT error CODE"; tarvikctl
  // prints UNEXPECTED on a miss) and what the library's words must hold
  // ("" for a success, whose words are empty).
  struct Row {
    std::string line;
    std::string words;
  };
  void Expect(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      const tarvik::wine::CallResult r = CallChecked(row.line);
      EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << row.line << "\n" << r.raw;
      if (!row.words.empty())
        EXPECT_NE(r.raw.find(row.words), std::string::npos)
            << row.line << ": the words lack \"" << row.words << "\"\n" << r.raw;
    }
  }
  // The thread's words now, through GetLastReason itself.
  std::string Words() {
    const tarvik::wine::CallResult r = CallChecked("GetLastReason buf:600 600");
    if (r.buffers.empty()) return "<no buffer>";
    const tarvik::wine::Bytes& b = r.buffers[0];
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
  }
};

TEST_F(printerReasonsWine, EachFaultLeavesItsCodeAndWords) {
  const bmp::Bytes good = bmp::Picture(16, 24, Speckled);
  rig_->Stage("good.bmp", good);
  rig_->Stage("notbm.bmp", bmp::Bytes(80, 'P'));
  rig_->Stage("short.bmp", bmp::Bytes(good.begin(), good.begin() + 60));
  rig_->Stage("tiny.bmp", bmp::Bytes(good.begin(), good.begin() + 30));
  rig_->Stage("eight.bmp", With([](bmp::Layout& s) { s.bitCount = 8; }, 24 * 16));
  rig_->Stage("rle.bmp", With([](bmp::Layout& s) { s.compression = 1; }, 96));
  rig_->Stage("wide.bmp", With([](bmp::Layout& s) { s.width = 385; }, 24 * 52));
  rig_->Stage("pastend.bmp", With([](bmp::Layout& s) { s.sizeImage = 24 * 4; }, 23 * 4));
  rig_->Stage("flat.bmp", With([](bmp::Layout& s) { s.height = 0; }, 4));
  rig_->Stage("longrows.bmp", With([](bmp::Layout& s) { s.sizeImage = 24 * 52; }, 24 * 52));
  bmp::Bytes table = good;
  table[46] = 0xFF;  // biClrUsed: a colour table far past the end
  table[47] = 0xFF;
  rig_->Stage("table.bmp", table);
  const std::string tooLong(2048, 'x');

  {
    SCOPED_TRACE("COM2 missing");
    printer_->pty().SetState(PortState::Absent);
    Expect({{"CutPaper 1 => 255 error 5", "COM2 is held by another program"},
            {"OpenCashDrawerEx => 255 error 5", "(CreateFileA answered 5); nothing was sent"},
            {"PrintText \"kept\\n\" 0 => 240 error 0", ""},
            {"BeginPrint 0 => 255 error 5",
             "nothing was sent; the 1 queued texts wait for the next BeginPrint"},
            {"PrintBitmapFile \"good.bmp\" 1 => 255 error 5", "the logo good.bmp was not sent"},
            {"PrintBitmapFile_stdcall \"good.bmp\" 1 => 240 error 5", "COM2 is held"}});
    EXPECT_NE(Words().find("Technician: Find what holds COM2"), std::string::npos);
  }
  {
    SCOPED_TRACE("COM2 refuses its settings");
    printer_->pty().SetState(PortState::Refusing);
    Expect({{"CutPaper 0 => 255 error 1", "COM2 opened, but GetCommState refused it with error 1"},
            {"BeginPrint 0 => 255 error 1", "the 1 queued texts wait"}});
  }
  {
    SCOPED_TRACE("the printer back");
    printer_->pty().SetState(PortState::Present);
    printer_->Clear();
    Expect({{"BeginPrint 0 => 240 error 0", ""},
            {"BeginPrint 0 => 255 error 232", "BeginPrint: nothing is queued; nothing was sent"},
            {"CutPaper 1 => 240 error 0", ""}});
    EXPECT_EQ(Words(), "") << "a success leaves no words";
    Expect({{"OpenCashDrawerEx => 240 error 0", ""},
            {"PrintBitmapFile \"good.bmp\" 1 => 240 error 0", ""},
            {"PrintBitmapFile_stdcall \"good.bmp\" 1 => 240 error 0", ""}});
    printer_->WaitForQuiet(200, 5000);
  }
  {
    SCOPED_TRACE("what the queue and the job refuse, each rule in its own words");
    printer_->Clear();
    Expect({
        {"PrintText null 0 => 255 error 87", "PrintText: the text is a null pointer"},
        {"PrintTextByPaperWidth null 30 0 => 255 error 87",
         "PrintTextByPaperWidth: the text is a null pointer"},
        {"PrintText \"" + tooLong + "\" 0 => 255 error 122",
         "the text is longer than 2047 bytes"},
        {"PrintBitmapFile null 0 => 255 error 87", "the logo's path is a null pointer"},
        {"PrintBitmapFile \"none.bmp\" 0 => 255 error 2", "none.bmp: no such file"},
        {"PrintBitmapFile \"no-folder\\\\logo.bmp\" 0 => 255 error 3",
         "its folder does not exist"},
        {"PrintBitmapFile \"notbm.bmp\" 0 => 255 error 11",
         "notbm.bmp is no BMP file: it starts with 50 50"},
        {"PrintBitmapFile \"tiny.bmp\" 0 => 255 error 11",
         "tiny.bmp is cut short: 30 bytes, fewer than the 54"},
        {"PrintBitmapFile \"short.bmp\" 0 => 255 error 11", "short.bmp's colour table of 2 entries runs past the file's end"},
        {"PrintBitmapFile \"table.bmp\" 0 => 255 error 11", "colour table of 65535 entries"},
        {"PrintBitmapFile \"eight.bmp\" 0 => 255 error 11", "eight.bmp has 8 bits per pixel"},
        {"PrintBitmapFile \"rle.bmp\" 0 => 255 error 11", "rle.bmp is compressed"},
        {"PrintBitmapFile \"wide.bmp\" 0 => 255 error 11",
         "wide.bmp is 385 dots wide; the printer takes at most 384"},
        {"PrintBitmapFile \"flat.bmp\" 0 => 255 error 11", "flat.bmp is 16 x 0 dots"},
        {"PrintBitmapFile \"longrows.bmp\" 0 => 255 error 11", "stores rows of 52 bytes"},
        {"PrintBitmapFile \"pastend.bmp\" 0 => 255 error 11", "run past the file's end"},
        {"PrintBitmapFile_stdcall \"pastend.bmp\" 0 => 240 error 11", "run past the file's end"},
        {"read_baseinfo 0 => 255 error 50", "no base-information command"},
        // The entries that do nothing leave tarvikctl's marker in place.
        {"OpenPrinter => 240 error 0xDEAD0001", ""},
        {"ClosePrinterEx => 240 error 0xDEAD0001", ""},
        {"add_test 2 3 => 5 error 0xDEAD0001", ""},
    });
    EXPECT_TRUE(printer_->WaitForQuiet(300, 2000).empty()) << "a refused call sent something";
  }
}

// A device's name as a logo path is refused by its name, before any open,
// whether or not the device would open: COM2 is the printer itself, and CON
// would wait on the console.
TEST_F(printerReasonsWine, DeviceNamesAreRefusedWithoutAnOpen) {
  printer_->Clear();
  std::vector<Row> rows;
  for (const char* path : {"CON", "con", "NUL", "nul.bmp", "AUX", "PRN.txt", "COM2", "com6.bmp",
                           "Lpt1", "LPT9.bmp", "d:\\\\CON", "d:\\\\logos\\\\nul.bmp",
                           "\\\\\\\\.\\\\COM2", "\\\\\\\\.\\\\con"})
    rows.push_back({"PrintBitmapFile \"" + std::string(path) + "\" 0 => 255 error 222",
                    "names a device, not a disk file"});
  Expect(rows);
  EXPECT_EQ(Words().find("COM2 is"), std::string::npos) << "the advice does not blame COM2";
  EXPECT_TRUE(printer_->WaitForQuiet(300, 1000).empty()) << "a device path sent something";
}

// GetLastReason itself: the length it needed, cut to the buffer, nothing
// written for a null buffer or a size of 0, and the last error left as the
// failed call left it; ClearPrintQueue answers what it dropped.
TEST_F(printerReasonsWine, GetLastReasonAndClearPrintQueue) {
  printer_->Clear();
  Expect({{"BeginPrint 0 => 255 error 232", ""}});
  const std::string whole = Words();
  ASSERT_FALSE(whole.empty());
  const std::string length = std::to_string(whole.size());
  // A good call leaves the last error as it found it (tarvikctl's marker);
  // one of 8 bytes holds 7 and a zero.
  tarvik::wine::CallResult cut =
      CallChecked("GetLastReason buf:8 8 => " + length + " error 0xDEAD0001");
  EXPECT_EQ(cut.raw.find("UNEXPECTED"), std::string::npos) << cut.raw;
  ASSERT_EQ(cut.buffers.size(), 1u);
  EXPECT_EQ(std::string(cut.buffers[0].begin(), cut.buffers[0].end()),
            whole.substr(0, 7) + std::string(1, '\0'));
  // Nothing written: the buffer keeps tarvikctl's fill (CC).
  tarvik::wine::CallResult none = CallChecked("GetLastReason buf:8 0 => " + length + " error 87");
  EXPECT_EQ(none.raw.find("UNEXPECTED"), std::string::npos) << none.raw;
  ASSERT_EQ(none.buffers.size(), 1u);
  EXPECT_EQ(none.buffers[0], tarvik::wine::Bytes(8, 0xCC)) << "size 0 wrote into the buffer";
  Expect({{"GetLastReason null 64 => " + length + " error 87", ""},
          {"GetLastReason buf:8 -1 => " + length + " error 87", ""}});
  EXPECT_EQ(Words(), whole) << "a bad GetLastReason keeps the words";

  Expect({{"ClearPrintQueue => 0 error 0", ""},
          {"PrintText \"a\\n\" 0 => 240", ""},
          {"PrintText \"b\\n\" 0 => 240", ""},
          {"ClearPrintQueue => 2 error 0", ""},
          {"BeginPrint 0 => 255 error 232", "nothing is queued"}});
  EXPECT_TRUE(printer_->WaitForQuiet(300, 1000).empty()) << "a cleared receipt was printed";
}

}  // namespace
