// The simulated receipt printer: records every byte the library sends on its
// port, from a thread of its own, until it is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_device.h"

namespace tarvik::sim {

class PrinterSim {
 public:
  explicit PrinterSim(const std::string& linkPath);
  ~PrinterSim();

  PtyDevice& pty() { return pty_; }

  std::vector<uint8_t> Received();   // every byte so far
  void Clear();
  // True once at least n bytes have arrived in all (false after timeoutMs).
  bool WaitForBytes(size_t n, int timeoutMs);
  // Waits until no byte has come for quietMs (at most maxMs), then returns Received().
  std::vector<uint8_t> WaitForQuiet(int quietMs = 300, int maxMs = 10000);

 private:
  void Run();
  PtyDevice pty_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<uint8_t> received_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace tarvik::sim
