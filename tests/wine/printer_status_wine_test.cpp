// The printer's and the drawer's state through the real tarvik.dll under
// Wine, against the simulated printer: each state the printer can be found
// in as GetPrinterStatus reports it, the bound held by a printer that never
// answers, the requests on the wire after a logo's bytes, and the drawer's
// wait in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../unit/bmp_builder.h"
#include "printer_session.h"
#include "tarvik.h"

namespace {

using tarvik::sim::PrinterSim;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;
using tarvik::wine::kFail;
using tarvik::wine::kOk;

const Bytes kRequests = {0x10, 0x04, 1, 0x10, 0x04, 2, 0x10, 0x04, 4};

long long TimedMs(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

int FlagsOf(const CallResult& r) {
  if (r.buffers.size() != 1 || r.buffers[0].size() != 4) return -1;
  int flags = 0;
  std::memcpy(&flags, r.buffers[0].data(), 4);
  return flags;
}

class printerStatusWine : public tarvik::wine::PrinterSessionTest {
 public:
  // Back to a ready printer with its drawer shut.
  void Ready() {
    printer_->SetPaperOut(false);
    printer_->SetPaperNearEnd(false);
    printer_->SetCoverOpen(false);
    printer_->SetOffline(false);
    printer_->SetError(false);
    printer_->SetAnswersStatus(true);
    printer_->SetStatusNoise(-1);
    printer_->SetDrawerWiring(true);
    printer_->CloseDrawer();
  }
  void OpenDrawer() {
    int result = 0;
    SentBy("OpenCashDrawerEx", {0x1B, 'p', '0', 0x8F, 0x9F}, &result);
    ASSERT_EQ(result, kOk);
    printer_->Summary();  // the pulse is seen once the bytes are made into paper
    ASSERT_TRUE(printer_->Status().drawerOpen);
  }
};

TEST_F(printerStatusWine, EachPrinterStateGivesItsFlagsAndReason) {
  struct Case {
    const char* name;
    void (*set)(printerStatusWine&, PrinterSim&);
    int result;
    int flags;
    int error;
  };
  const int kOnline = TARVIK_STATUS_ONLINE;
  const Case cases[] = {
      {"online", [](printerStatusWine&, PrinterSim&) {}, kOk, kOnline, 0},
      {"paper near its end", [](printerStatusWine&, PrinterSim& p) { p.SetPaperNearEnd(true); },
       kOk, kOnline | TARVIK_STATUS_PAPER_NEAR_END, 0},
      {"paper out", [](printerStatusWine&, PrinterSim& p) { p.SetPaperOut(true); }, kOk,
       TARVIK_STATUS_PAPER_OUT | TARVIK_STATUS_PAPER_NEAR_END, 0},
      {"cover open", [](printerStatusWine&, PrinterSim& p) { p.SetCoverOpen(true); }, kOk,
       TARVIK_STATUS_COVER_OPEN, 0},
      {"offline", [](printerStatusWine&, PrinterSim& p) { p.SetOffline(true); }, kOk, 0, 0},
      {"an error", [](printerStatusWine&, PrinterSim& p) { p.SetError(true); }, kOk,
       TARVIK_STATUS_ERROR, 0},
      {"drawer open, wired open-high", [](printerStatusWine& t, PrinterSim&) { t.OpenDrawer(); },
       kOk, kOnline | TARVIK_STATUS_DRAWER_OPEN, 0},
      {"drawer shut, wired open-high", [](printerStatusWine&, PrinterSim&) {}, kOk, kOnline, 0},
      {"drawer open, wired open-low",
       [](printerStatusWine& t, PrinterSim& p) {
         p.SetDrawerWiring(false);
         t.OpenDrawer();
       },
       kOk, kOnline, 0},
      {"drawer shut, wired open-low",
       [](printerStatusWine&, PrinterSim& p) { p.SetDrawerWiring(false); }, kOk,
       kOnline | TARVIK_STATUS_DRAWER_OPEN, 0},
      {"no status answers", [](printerStatusWine&, PrinterSim& p) { p.SetAnswersStatus(false); },
       kFail, 0, 1460},
      {"a garbage status byte", [](printerStatusWine&, PrinterSim& p) { p.SetStatusNoise(0xFF); },
       kFail, 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ready();
    c.set(*this, *printer_);
    const CallResult r = CallChecked("GetPrinterStatus buf:4 => " + std::to_string(c.result) +
                                     " error " + std::to_string(c.error));
    EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
    EXPECT_EQ(FlagsOf(r), c.flags) << r.raw;
  }
}

// One request's bound, not three, and not a write time-out: nothing is
// asked after an unanswered DLE EOT 1.
TEST_F(printerStatusWine, APrinterThatNeverAnswersHoldsTheCallOneBound) {
  printer_->SetAnswersStatus(false);
  printer_->Clear();
  CallResult r;
  const long long took = TimedMs([&] { r = CallChecked("GetPrinterStatus buf:4"); });
  EXPECT_EQ(r.result, kFail);
  EXPECT_GE(took, TARVIK_PRINTER_STATUS_WAIT_MS);
  EXPECT_LE(took, TARVIK_PRINTER_STATUS_WAIT_MS + 1500);
  EXPECT_EQ(printer_->WaitForQuiet(200, 2000), Bytes({0x10, 0x04, 1}));
}

// After a logo the requests follow its last byte, never inside it.
TEST_F(printerStatusWine, TheRequestsFollowALogosLastByte) {
  rig_->Stage("logo.bmp", bmp::Picture(64, 48, bmp::Speckled));
  printer_->Clear();
  EXPECT_EQ(Call("PrintBitmapFile \"logo.bmp\" 1"), kOk);
  CallResult r = CallChecked("GetPrinterStatus buf:4");
  EXPECT_EQ(r.result, kOk) << r.raw;
  const Bytes wire = printer_->WaitForQuiet(200, 5000);
  ASSERT_GT(wire.size(), kRequests.size());
  EXPECT_EQ(Bytes(wire.end() - long(kRequests.size()), wire.end()), kRequests);
  // The logo ends with its last band's ESC 2.
  EXPECT_EQ(wire[wire.size() - kRequests.size() - 2], 0x1B);
  EXPECT_EQ(wire[wire.size() - kRequests.size() - 1], '2');
}

TEST_F(printerStatusWine, WaitDrawerClosedAnswersOnceShutOrAtItsTimeOut) {
  OpenDrawer();
  std::thread cashier([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    printer_->CloseDrawer();
  });
  CallResult r;
  long long took = TimedMs([&] { r = CallChecked("WaitDrawerClosed 10000 => 240 error 0"); });
  cashier.join();
  EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
  EXPECT_GE(took, 1400);
  EXPECT_LE(took, 1500 + TARVIK_DRAWER_POLL_MS + 1000);

  OpenDrawer();
  took = TimedMs([&] { r = CallChecked("WaitDrawerClosed 1000 => 255 error 1460"); });
  EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
  // The DLL counts its 1000 ms in GetTickCount's ticks, which Wine takes
  // from a clock of its own: a loaded machine measured 999 ms here.
  EXPECT_GE(took, 1000 - 20);
  EXPECT_LE(took, 1000 + 1000);

  r = CallChecked("GetDrawerState buf:4 => 240 error 0");
  EXPECT_EQ(FlagsOf(r), 1) << r.raw;
  r = CallChecked("WaitDrawerClosed -1 => 255 error 87");
  EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
}

// The sale's last steps in one breath: the pulse, then the wait. The drawer
// still reads shut when the wait starts (the printer has yet to run the
// pulse); the wait is for the cashier, who shuts it a second after it opens.
TEST_F(printerStatusWine, WaitDrawerClosedRightAfterThePulseWaitsForTheCashier) {
  printer_->CloseDrawer();
  ASSERT_FALSE(printer_->Status().drawerOpen);
  std::thread cashier([&] {
    for (int i = 0; i < 500 && !printer_->Status().drawerOpen; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    printer_->CloseDrawer();
  });
  EXPECT_EQ(Call("OpenCashDrawerEx"), kOk);
  CallResult r;
  const long long took =
      TimedMs([&] { r = CallChecked("WaitDrawerClosed 10000 => 240 error 0"); });
  cashier.join();
  EXPECT_GE(took, 900) << "the wait took the drawer for shut before it opened";
  EXPECT_LE(took, 1000 + TARVIK_DRAWER_POLL_MS + 1500);
  EXPECT_EQ(r.raw.find("UNEXPECTED"), std::string::npos) << r.raw;
}

}  // namespace

namespace {

// tarvikctl's status and drawer commands say what the exports answered.
TEST_F(printerStatusWine, TarvikctlStatusAndDrawerAskThroughTheExports) {
  std::string out;
  EXPECT_EQ(rig_->RunCtl({"status"}, &out), 0) << out;
  EXPECT_NE(out.find("GetPrinterStatus = 240, flags 0x01"), std::string::npos) << out;
  EXPECT_NE(out.find("status: online, drawer shut (pin 3 low)"), std::string::npos) << out;

  printer_->SetPaperOut(true);
  EXPECT_EQ(rig_->RunCtl({"status"}, &out), 0) << out;
  EXPECT_NE(out.find("FAULT: the printer is out of paper"), std::string::npos) << out;
  printer_->SetPaperOut(false);

  printer_->SetAnswersStatus(false);
  EXPECT_EQ(rig_->RunCtl({"status"}, &out), 1) << out;
  EXPECT_NE(out.find("1460 (ERROR_TIMEOUT)"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: no status comes back: a one-way cable"), std::string::npos) << out;
  printer_->SetAnswersStatus(true);

  EXPECT_EQ(rig_->RunCtl({"drawer"}, &out), 0) << out;
  EXPECT_NE(out.find("drawer: shut (pin 3 low)"), std::string::npos) << out;
  OpenDrawer();
  EXPECT_EQ(rig_->RunCtl({"drawer", "--wait", "300"}, &out), 1) << out;
  EXPECT_NE(out.find("WaitDrawerClosed(300) = 255"), std::string::npos) << out;
  EXPECT_EQ(rig_->RunCtl({"drawer", "--wait", "x"}, &out), 2) << out;
}

}  // namespace
