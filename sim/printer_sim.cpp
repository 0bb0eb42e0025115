#include "printer_sim.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tarvik::sim {

PrinterSim::PrinterSim(const std::string& linkPath) : pty_(linkPath) {
  reader_ = std::thread([this] { Run(); });
}

PrinterSim::~PrinterSim() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  reader_.join();
}

void PrinterSim::Run() {
  uint8_t buf[8192];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    // A short poll so that destruction never waits long for the thread.
    pollfd pfd{pty_.fd(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, 20);
    if (ready <= 0) continue;
    if (!(pfd.revents & POLLIN)) {
      // POLLHUP without data: no handle on the line right now.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ssize_t n = ::read(pty_.fd(), buf, sizeof buf);
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), buf, buf + n);
    arrived_.notify_all();
  }
}

std::vector<uint8_t> PrinterSim::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void PrinterSim::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

bool PrinterSim::WaitForBytes(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return received_.size() >= n; });
}

std::vector<uint8_t> PrinterSim::WaitForQuiet(int quietMs, int maxMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = received_.size();
  auto quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
  for (;;) {
    auto until = quietUntil < deadline ? quietUntil : deadline;
    arrived_.wait_until(lock, until, [&] { return received_.size() != seen; });
    if (received_.size() != seen) {
      seen = received_.size();
      quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
    }
    if (Clock::now() >= quietUntil || Clock::now() >= deadline) return received_;
  }
}

}  // namespace tarvik::sim
