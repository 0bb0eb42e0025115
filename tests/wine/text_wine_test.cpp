// Receipt text through the real tarvik.dll under Wine: the bytes that reach
// the simulated printer on COM2, and a flush that has to wait for the port.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "printer_session.h"

namespace {

using tarvik::sim::PortState;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes LargeLine(const std::string& text, int spaces) {
  return Cat({{0x1D, 0x21, 0x11}, Bytes(spaces, 0x20), Of(text), {0x0A, 0x0D, 0x1B, 0x40}});
}
const Bytes kCut = {0x1B, 0x6D};

class TextWineTest : public tarvik::wine::PrinterSessionTest {
 protected:
  // What the printer has received once the line has been quiet a while.
  Bytes Received() { return printer_->WaitForQuiet(300, 10000); }
};
// Lower case, so that the test names match the file names in a ctest -R filter.
using textWine = TextWineTest;

TEST_F(textWine, AReceiptReachesThePrinterByteForByte) {
  EXPECT_EQ(Call("PrintText \"SHOP\" 30"), kOk);
  EXPECT_EQ(Call("PrintText_stdcall \"Apple     1.20\\n\" 0"), kOk);
  EXPECT_EQ(Call("PrintTextByPaperWidth \"Pear      0.80\\n\" 1 58"), kOk);
  EXPECT_EQ(Call("PrintTextByPaperWidth_stdcall \"TOTAL 2.00\" 31 58"), kOk);
  EXPECT_EQ(Call("#5 \"thank you\\n\" -5"), kOk);
  // Escape bytes of the host's own and the flow-control values pass unchanged.
  EXPECT_EQ(Call("PrintText \"\\x1b\\x61\\x01\\x11\\x13\\x03\\x7f\\x80\\xff\\r\\n\" 29"), kOk);
  EXPECT_TRUE(printer_->WaitForQuiet(300, 2000).empty()) << "queueing sends nothing";

  EXPECT_EQ(Call("BeginPrint 0"), kOk);
  EXPECT_EQ(Received(), Cat({LargeLine("SHOP", 6),
                             Of("Apple     1.20\n"),
                             Of("Pear      0.80\n"),
                             LargeLine("TOTAL 2.00", 3),
                             Of("thank you\n"),
                             {0x1B, 0x61, 0x01, 0x11, 0x13, 0x03, 0x7F, 0x80, 0xFF, 0x0D, 0x0A},
                             kCut}));

  printer_->Clear();
  EXPECT_EQ(Call("BeginPrint_stdcall 0"), kFail) << "the flush emptied the queue";
  EXPECT_TRUE(printer_->WaitForQuiet(300, 2000).empty());
}

TEST_F(textWine, BeginPrintWithNothingQueuedSendsNoByteNotEvenTheCut) {
  EXPECT_EQ(Call("BeginPrint 0"), kFail);
  EXPECT_EQ(Call("#42 0"), kFail);
  EXPECT_TRUE(Received().empty());
}

// The queue outlives a flush that could not open COM2: once the port is back,
// the next flush prints what was queued before and after, in order.
TEST_F(textWine, AFlushThatCannotOpenCom2KeepsEveryJobForTheNextOne) {
  for (PortState unavailable : {PortState::Absent, PortState::Refusing}) {
    SCOPED_TRACE(unavailable == PortState::Absent ? "COM2 absent" : "COM2 refusing");
    printer_->Clear();
    EXPECT_EQ(Call("PrintText \"one\\n\" 0"), kOk);
    EXPECT_EQ(Call("PrintText \"TWO\" 30"), kOk);

    printer_->pty().SetState(unavailable);
    EXPECT_EQ(Call("BeginPrint 0"), kFail);
    EXPECT_EQ(Call("PrintText \"three\\n\" 0"), kOk);
    printer_->pty().SetState(PortState::Present);
    EXPECT_TRUE(Received().empty());

    EXPECT_EQ(Call("BeginPrint 0"), kOk);
    EXPECT_EQ(Received(), Cat({Of("one\n"), LargeLine("TWO", 7), Of("three\n"), kCut}));
  }
}

}  // namespace
