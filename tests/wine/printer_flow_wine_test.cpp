// A printer out of paper through the real tarvik.dll under Wine, by the flow
// control of its line. The flow control is the line's own terminal setting:
// Windows reports it in GetCommState's DCB, the library's own SetCommState
// keeps it, and it decides what the paper-out printer does. With it, the
// printer holds the line, the library's bounded write times out and the call
// answers 255 with ERROR_TIMEOUT; without it the bytes are lost and the call answers 240: the
// library never asks the printer, so it cannot know.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "printer_sim.h"
#include "pty_device.h"
#include "tarvik_contract.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::LineFlow;
using tarvik::sim::PrinterSim;

using tarvik::wine::kFail;
using tarvik::wine::kOk;

TEST(PrinterFlowWine, APaperOutPrinterHoldsTheLineWithFlowControlAndLosesTheBytesWithout) {
  tarvik::wine::WineRig rig;
  PrinterSim::Options options;
  options.quietMs = 50;
  auto& printer = rig.Own(std::make_unique<PrinterSim>(rig.com2Link(), options));
  const struct {
    LineFlow flow;
    const char* dcb;  // as opened, and again after the library's kind of SetCommState
  } cases[] = {
      {LineFlow::None, "outxCts=0 outxDsr=0 dtr=1 rts=1 outX=0 inX=0"},
      {LineFlow::RtsCts, "outxCts=1 outxDsr=0 dtr=1 rts=1 outX=0 inX=0"},
      {LineFlow::XonXoff, "outxCts=0 outxDsr=0 dtr=1 rts=1 outX=1 inX=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tarvik::sim::FlowName(c.flow));
    printer.SetFlow(c.flow);
    printer.SetPaperOut(false);
    printer.Clear();

    std::string out;
    ASSERT_EQ(rig.Run("comm_flow.exe", {"COM2"}, &out), 0) << out;
    EXPECT_NE(out.find(std::string("opened: ") + c.dcb), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("set: ") + c.dcb + " baud=38400"), std::string::npos) << out;
    EXPECT_EQ(printer.Status().flow, c.flow) << "the line's settings as Windows left them";

    printer.SetPaperOut(true);
    auto ctl = rig.StartCtl();
    EXPECT_EQ(ctl->Call("PrintText \"no paper\\n\" 0").result, kOk);
    const auto start = std::chrono::steady_clock::now();
    const tarvik::wine::CallResult r = ctl->Call("BeginPrint 1");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.bound && r.stackBalanced) << r.raw;
    if (c.flow == LineFlow::None) {
      EXPECT_EQ(r.result, kOk) << r.raw;
      EXPECT_EQ(r.raw.find("last error"), std::string::npos) << r.raw;
      printer.WaitForQuiet(200, 5000);
      const tarvik::sim::PrinterStatus s = printer.Status();
      EXPECT_GT(s.lostBytes, 0u);
      EXPECT_EQ(s.lostBytes, s.bytesReceived);
      const std::vector<std::string> text = printer.OpenReceipt().text;
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.front(), "[lost: " + std::to_string(s.lostBytes) + " bytes, paper out]");
    } else {
      EXPECT_EQ(r.result, kFail) << r.raw;
      EXPECT_NE(r.raw.find("last error = 1460 (ERROR_TIMEOUT)"), std::string::npos) << r.raw;
      EXPECT_GE(seconds * 1000, TARVIK_PRINTER_WRITE_MS_CONSTANT - 500)
          << "the library's write time-out";
      EXPECT_LT(seconds, 20.0);
      EXPECT_TRUE(printer.Status().holding);
      EXPECT_EQ(printer.Status().lostBytes, 0u);
    }

    // A new roll: the same host process prints again.
    printer.SetPaperOut(false);
    printer.Clear();
    EXPECT_EQ(ctl->Call("CutPaper 1").result, kOk);
    ASSERT_TRUE(printer.WaitForBytes(2, 5000));
    EXPECT_EQ(printer.WaitForQuiet(200, 2000), (tarvik::wine::Bytes{0x1B, 0x69}));
    EXPECT_EQ(ctl->Finish(), 0);
  }
}

}  // namespace
