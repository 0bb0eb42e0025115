// Paper cut and cash drawer through the real tarvik.dll under Wine: the exact
// bytes on COM2, and what happens when COM2 cannot be opened.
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
const Bytes kCutFull = {0x1B, 0x69};
const Bytes kCutOther = {0x1B, 0x6D};
const Bytes kDrawer = {0x1B, 0x70, 0x30, 0x8F, 0x9F};

struct Command {
  const char* call;
  Bytes wire;
};
const Command kCommands[] = {
    {"CutPaper 1", kCutFull},
    {"CutPaper 0", kCutOther},
    {"CutPaper 2", kCutOther},
    {"CutPaper -1", kCutOther},
    {"CutPaper 0x80000000", kCutOther},
    {"#63 1", kCutFull},
    {"OpenCashDrawerEx", kDrawer},
    {"OpenCashDrawerEx_stdcall", kDrawer},
    {"#57", kDrawer},
    {"#58", kDrawer},
};

using PrinterWineTest = tarvik::wine::PrinterSessionTest;

TEST_F(PrinterWineTest, EachCommandPutsExactlyItsBytesOnCom2) {
  for (const Command& c : kCommands) {
    int result = 0;
    EXPECT_EQ(SentBy(c.call, c.wire, &result), c.wire) << c.call;
    EXPECT_EQ(result, kOk) << c.call;
  }
}

// The port is bent between two calls of one host process. Each round starts
// right after a call that succeeded: had that call left COM2 open, the next
// one would reuse its handle, still on the pty, and print despite the link.
// And a failed call must not leave anything behind that stops the next one.
TEST_F(PrinterWineTest, UnavailableCom2FailsWithNothingSentAndLeavesThePortClosed) {
  struct Unavailable {
    PortState state;
    const char* name;
  };
  for (Unavailable u :
       {Unavailable{PortState::Absent, "absent"}, Unavailable{PortState::Refusing, "refusing"}}) {
    for (const char* call : {"CutPaper 1", "CutPaper 0", "OpenCashDrawerEx", "#58"}) {
      SCOPED_TRACE(std::string(call) + " with COM2 " + u.name);
      printer_->pty().SetState(u.state);
      int result = 0;
      EXPECT_TRUE(SentBy(call, {}, &result).empty());
      EXPECT_EQ(result, kFail);
      printer_->pty().SetState(PortState::Present);
      EXPECT_EQ(SentBy("OpenCashDrawerEx", kDrawer, &result), kDrawer);
      EXPECT_EQ(result, kOk);
    }
  }
}

}  // namespace
