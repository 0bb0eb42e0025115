// The stand-in's answers to the table of port cases that the Wine test puts
// to Wine on a pty (tests/wine/port_cases_wine_test.cpp): both must match.
#include <gtest/gtest.h>

#include "fake_win32.h"
#include "port_cases.h"

namespace {

TEST(standInPort, AnswersThePortCasesAsWineDoes) {
  fake::Reset();
  fake::Device& line = fake::AddDevice("COM6");
  line.responder = [heard = std::string()](fake::Device& far, const fake::Bytes& bytes) mutable {
    heard.append(bytes.begin(), bytes.end());
    if (heard.find(kHangUpRequest) != std::string::npos) return far.HangUp();
    far.Send(bytes, 300);
  };
  std::string report;
  EXPECT_EQ(RunPortCases("COM6", &report), 0) << report;
  EXPECT_EQ(fake::OpenHandleCount(), 0);
  EXPECT_TRUE(fake::Violations().empty());
}

}  // namespace
