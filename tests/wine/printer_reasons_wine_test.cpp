// Why a printer or bitmap call failed, as the real tarvik.dll under Wine
// leaves it in the calling thread's last error, each row made by a real
// fault on the rig: a missing COM2, a port that refuses its settings, files
// the job refuses, a device path, null arguments, an empty BeginPrint.
// tarvikctl checks each "=> RESULT error CODE" and names any mismatch.
#include <gtest/gtest.h>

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
  // Each line carries its expectation; tarvikctl prints UNEXPECTED on a miss.
  void Expect(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      const tarvik::wine::CallResult r = CallChecked(line);
      EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << line << "\n" << r.raw;
    }
  }
};

TEST_F(printerReasonsWine, EachFaultLeavesItsCode) {
  const bmp::Bytes good = bmp::Picture(16, 24, Speckled);
  rig_->Stage("good.bmp", good);
  rig_->Stage("notbm.bmp", bmp::Bytes(80, 'P'));
  rig_->Stage("short.bmp", bmp::Bytes(good.begin(), good.begin() + 60));
  rig_->Stage("eight.bmp", With([](bmp::Layout& s) { s.bitCount = 8; }, 24 * 16));
  rig_->Stage("rle.bmp", With([](bmp::Layout& s) { s.compression = 1; }, 96));
  rig_->Stage("wide.bmp", With([](bmp::Layout& s) { s.width = 392; }, 24 * 52));
  rig_->Stage("pastend.bmp", With([](bmp::Layout& s) { s.sizeImage = 24 * 4; }, 23 * 4));
  const std::string tooLong(2048, 'x');

  {
    SCOPED_TRACE("COM2 missing");
    printer_->pty().SetState(PortState::Absent);
    Expect({"CutPaper 1 => 255 error 5", "OpenCashDrawerEx => 255 error 5",
            "PrintText \"kept\\n\" 0 => 240 error 0", "BeginPrint 0 => 255 error 5",
            "PrintBitmapFile \"good.bmp\" 1 => 255 error 5",
            "PrintBitmapFile_stdcall \"good.bmp\" 1 => 240 error 5"});
  }
  {
    SCOPED_TRACE("COM2 refuses its settings");
    printer_->pty().SetState(PortState::Refusing);
    Expect({"CutPaper 0 => 255 error 1", "BeginPrint 0 => 255 error 1"});
  }
  {
    SCOPED_TRACE("the printer back");
    printer_->pty().SetState(PortState::Present);
    printer_->Clear();
    Expect({"BeginPrint 0 => 240 error 0", "BeginPrint 0 => 255 error 232",
            "CutPaper 1 => 240 error 0", "OpenCashDrawerEx => 240 error 0",
            "PrintBitmapFile \"good.bmp\" 1 => 240 error 0",
            "PrintBitmapFile_stdcall \"good.bmp\" 1 => 240 error 0"});
    printer_->WaitForQuiet(200, 5000);
  }
  {
    SCOPED_TRACE("what the queue and the job refuse");
    printer_->Clear();
    Expect(
        {"PrintText null 0 => 255 error 87", "PrintTextByPaperWidth null 30 0 => 255 error 87",
         "PrintText \"" + tooLong + "\" 0 => 255 error 122",
         "PrintBitmapFile null 0 => 255 error 87", "PrintBitmapFile \"none.bmp\" 0 => 255 error 2",
         "PrintBitmapFile \"no-folder\\\\logo.bmp\" 0 => 255 error 3",
         "PrintBitmapFile \"notbm.bmp\" 0 => 255 error 11",
         "PrintBitmapFile \"short.bmp\" 0 => 255 error 11",
         "PrintBitmapFile \"eight.bmp\" 0 => 255 error 11",
         "PrintBitmapFile \"rle.bmp\" 0 => 255 error 11",
         "PrintBitmapFile \"wide.bmp\" 0 => 255 error 11",
         "PrintBitmapFile \"pastend.bmp\" 0 => 255 error 11",
         "PrintBitmapFile_stdcall \"pastend.bmp\" 0 => 240 error 11",
         "PrintBitmapFile \"NUL\" 0 => 255 error 222",
         "PrintBitmapFile_stdcall \"COM2\" 0 => 240 error 222", "read_baseinfo 0 => 255 error 50",
         // The entries that do nothing leave tarvikctl's marker in place.
         "OpenPrinter => 240 error 0xDEAD0001", "ClosePrinterEx => 240 error 0xDEAD0001",
         "add_test 2 3 => 5 error 0xDEAD0001"});
    EXPECT_TRUE(printer_->WaitForQuiet(300, 2000).empty()) << "a refused call sent something";
  }
}

}  // namespace
