// A simulated board stopped and started again under a running host: Wine's
// server must not have taken its line as its controlling terminal (it would
// get a hang-up and dump its object table to the terminal), and the host,
// once it has opened the port again, weighs with the new board.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pty_device.h"
#include "scale_board.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::ScaleBoard;
using tarvik::wine::WineRig;

// The controlling terminal (tty_nr of /proc/PID/stat) of each wine server of
// the prefix.
std::vector<long> ServerTerminals(const std::string& prefix) {
  std::vector<long> ttys;
  for (const std::string& pid : tarvik::wine::PrefixProcesses(prefix, {"wineserver"})) {
    const std::string stat = tarvik::wine::ReadText("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session,
                    &tty) == 5)
      ttys.push_back(tty);
  }
  return ttys;
}

long DeviceNumber(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_rdev) : -1;
}

TEST(SimRestartWine, ABoardRestartedUnderARunningHostHangsUpNothing) {
  auto rig = std::make_unique<WineRig>();
  auto board = std::make_unique<ScaleBoard>(rig->com6Link());
  board->SetPeriodMs(50);
  auto ctl = rig->StartCtl();
  EXPECT_EQ(ctl->Call("send_zero").result, 240);
  const std::vector<long> servers = ServerTerminals(rig->dir() + "/prefix");
  ASSERT_FALSE(servers.empty()) << "no wine server of this rig found";
  const long line = DeviceNumber(board->pty()->slavePath());
  for (long tty : servers)
    EXPECT_NE(tty, line) << "the server took the board's line as its terminal";

  board.reset();
  board = std::make_unique<ScaleBoard>(rig->com6Link());
  board->SetPeriodMs(50);
  board->SetGross(1250);
  // The library keeps its handle on the old line until the host opens the port again.
  EXPECT_EQ(ctl->Call("OpenADCom 0 0").result, 1);
  const tarvik::wine::CallResult weighed = ctl->Call("read_standard buf:16");
  EXPECT_EQ(weighed.result, 240) << weighed.raw;
  ASSERT_EQ(weighed.buffers.size(), 1u);
  EXPECT_EQ(std::string(weighed.buffers[0].begin(), weighed.buffers[0].begin() + 7), "+ 1.250")
      << weighed.raw;
  for (long tty : ServerTerminals(rig->dir() + "/prefix"))
    EXPECT_NE(tty, DeviceNumber(board->pty()->slavePath())) << "the server took the new line";

  EXPECT_EQ(ctl->Finish(), 0);
  ctl.reset();
  rig.reset();
}

}  // namespace
