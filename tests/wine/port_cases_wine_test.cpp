// The table of port cases (tests/fake/port_cases.cpp) under Wine on a pty,
// with the answers the stand-in gives natively (tests/unit/port_cases_test.cpp).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../fake/port_cases.h"  // the hang-up request the cases send
#include "pty_device.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::PtyDevice;
using tarvik::wine::WineRig;

// The far end of the line: sends every byte back 300 ms after it could first
// have read it, so a purge of output right after a write finds it unread;
// closes its pty (the line hangs up) when it hears the hang-up request.
class Echo {
 public:
  explicit Echo(const std::string& link)
      : pty_(std::make_unique<PtyDevice>(link)), thread_([this] { Run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::string heard;
    while (!stop_) {
      pollfd pfd{pty_->fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      char buf[256];
      const ssize_t n = ::read(pty_->fd(), buf, sizeof buf);
      if (n <= 0) continue;
      heard.append(buf, static_cast<size_t>(n));
      if (heard.find(kHangUpRequest) != std::string::npos) {
        pty_.reset();
        return;
      }
      pty_->WriteAll(buf, static_cast<size_t>(n));
    }
  }
  std::unique_ptr<PtyDevice> pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(portCasesWine, WineOnAPtyAnswersAsTheStandInDoes) {
  auto rig = std::make_unique<WineRig>();
  rig->Own(std::make_unique<Echo>(rig->com6Link()));
  std::string out;
  EXPECT_EQ(rig->Run("port_cases.exe", {"COM6"}, &out), 0) << out;
  std::printf("%s", out.c_str());
  rig.reset();
}

}  // namespace
