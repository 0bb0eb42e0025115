// Fixture of the Wine tests that print: one rig, the simulated printer on its
// COM2, and one tarvikctl session, torn down host first, then Wine, then the
// device (a device that goes first would hang up on the wine server).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "printer_sim.h"
#include "pty_device.h"
#include "wine_rig.h"

namespace tarvik::wine {

class PrinterSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<WineRig>();
    printer_ = std::make_unique<sim::PrinterSim>(rig_->com2Link());
    ctl_ = rig_->StartCtl();
  }
  void TearDown() override {
    if (ctl_) EXPECT_EQ(ctl_->Finish(), 0) << "tarvikctl reported a problem";
    ctl_.reset();
    rig_.reset();
    printer_.reset();
  }

  // One call; it must bind and leave the stack balanced.
  CallResult CallChecked(const std::string& line) {
    CallResult r = ctl_->Call(line);
    EXPECT_TRUE(r.bound) << line << "\n" << r.raw;
    EXPECT_TRUE(r.stackBalanced) << line << "\n" << r.raw;
    return r;
  }
  int Call(const std::string& line) { return CallChecked(line).result; }

  // Everything the printer got for one call: at least the bytes expected
  // (the recorder may still be reading when the call returns), and whatever
  // else arrives before the line goes quiet.
  Bytes SentBy(const std::string& line, const Bytes& expected, int* result) {
    printer_->Clear();
    *result = Call(line);
    printer_->WaitForBytes(expected.size(), 5000);
    return printer_->WaitForQuiet(200, 5000);
  }

  std::unique_ptr<WineRig> rig_;
  std::unique_ptr<sim::PrinterSim> printer_;
  std::unique_ptr<CtlSession> ctl_;
};

}  // namespace tarvik::wine
