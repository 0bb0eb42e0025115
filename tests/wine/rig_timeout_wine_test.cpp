// The rig's promise that a Wine test never hangs: a tarvikctl that stops
// answering is killed and the test fails, promptly and saying why.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "wine_rig.h"

namespace {

using tarvik::wine::CtlSession;
using tarvik::wine::WineRig;

class RigWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARVIK_WINE_CALL_TIMEOUT_MS", "3000", 1);
    rig_ = std::make_unique<WineRig>();
  }
  void TearDown() override {
    rig_.reset();
    ::unsetenv("TARVIK_WINE_CALL_TIMEOUT_MS");
  }
  std::unique_ptr<WineRig> rig_;
};

TEST_F(RigWineTest, ASessionThatStopsAnsweringIsKilledAndFailsTheTest) {
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  EXPECT_EQ(ctl->Call("add_test 1 2").result, 3);
  EXPECT_NONFATAL_FAILURE(ctl->Call("sleep 600000"), "no answer within the time-out; killed");
  EXPECT_NONFATAL_FAILURE(ctl->Call("add_test 1 2"), "no longer running");
  EXPECT_EQ(ctl->Finish(), -1);
}

TEST_F(RigWineTest, ARunThatDoesNotEndIsKilledAndFailsTheTest) {
  int code = 0;
  std::string out;
  EXPECT_NONFATAL_FAILURE(code = rig_->RunCtl({"echo started", "sleep 600000"}, &out),
                          "did not finish within 3000 ms");
  EXPECT_EQ(code, -1);
  EXPECT_NE(out.find("started"), std::string::npos) << out;
}

}  // namespace
