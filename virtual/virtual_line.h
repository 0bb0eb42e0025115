// One serial port of the virtual terminal: the host's COM2 or COM6 as the
// library sees it through Win32 (virtual_ports.cpp), joined inside the process
// to a device model's line (device_line.h). It behaves as the rig's pty does
// under Wine, so a host sees the same results, waits and faults:
// - each direction has a buffer of kLineBuffer bytes. A device that sends
//   while nobody reads fills it and then waits (the board starts no new line
//   until its last one has gone). While the printer holds the line the
//   host's write takes nothing and waits until its write time-out, then
//   returns TRUE with fewer bytes written, as Wine's write to a stopped pty
//   does (and a UART's with CTS low).
// - reads follow the handle's COMMTIMEOUTS; PurgeComm drops what is buffered.
// - while no handle is open, what the device sends is lost (no UART listens).
// - the flow control is the host's DCB: fOutxCtsFlow is RTS/CTS, fOutX
//   XON/XOFF, as Wine maps them onto a terminal.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "device_line.h"

namespace tarvik::vt {

class VirtualLine : public sim::DeviceLine {
 public:
  static constexpr size_t kLineBuffer = 4096;

  VirtualLine(DWORD baud, sim::LineFlow flow);

  // ---- The device's side ----
  size_t Read(uint8_t* buffer, size_t size, int waitMs) override;
  size_t Write(const uint8_t* data, size_t size) override;
  sim::LineFlow Flow() override;
  bool SetFlow(sim::LineFlow flow) override;
  bool CanHoldHost() const override { return true; }
  void HoldHostOutput(bool hold) override;

  // ---- The host's side: each sets the last error as Windows does ----
  bool Open();  // false (ERROR_ACCESS_DENIED) while a handle is open: share mode 0
  void Close();  // then runs the after-close step, if any
  // Run after each close, outside the line's lock (the printer's receipts
  // are made there, so a host that ends right after its print leaves them).
  void SetAfterClose(std::function<void()> step) { afterClose_ = std::move(step); }
  // Waits up to timeoutMs until the device has taken what the host wrote;
  // the bytes it took in all.
  uint64_t WaitTaken(int timeoutMs);
  BOOL ReadHost(void* buffer, DWORD size, DWORD* read);
  BOOL WriteHost(const void* data, DWORD size, DWORD* written);
  BOOL Purge(DWORD flags);
  BOOL GetState(DCB* dcb);
  BOOL SetState(const DCB* dcb);
  BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
  BOOL SetTimeouts(const COMMTIMEOUTS* timeouts);
  BOOL SetMask(DWORD mask);

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> toDevice_;  // written by the host, not yet taken by the device
  std::deque<uint8_t> toHost_;    // sent by the device, not yet read by the host
  bool open_ = false;
  bool held_ = false;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  uint64_t taken_ = 0;  // bytes the device has taken from the host
  std::function<void()> afterClose_;
};

}  // namespace tarvik::vt
