/*
 * Acts as a serial line in memory: one byte queue runs to the device, one to the host, both under
 * a single mutex and condition variable. The host side (Open, ReadHost, WriteHost, Purge and the
 * settings) behaves like a Win32 COM port, while Read, Write, Flow and HoldHostOutput serve the
 * simulated device. A change that may release a waiter notifies them all, and each waiter checks
 * its own condition again. The baud rate is kept and handed back but does not slow the bytes down.
 */
#include "virtual_line.h"

#include <algorithm>

namespace tarvik::vt {

VirtualLine::VirtualLine(DWORD baud, sim::LineFlow flow) {
  dcb_.DCBlength = sizeof dcb_;
  dcb_.BaudRate = baud;
  dcb_.fBinary = 1;
  dcb_.ByteSize = 8;
  dcb_.Parity = NOPARITY;
  dcb_.StopBits = ONESTOPBIT;
  dcb_.fDtrControl = DTR_CONTROL_ENABLE;
  dcb_.fRtsControl = RTS_CONTROL_ENABLE;
  dcb_.XonChar = 0x11;
  dcb_.XoffChar = 0x13;
  // Fills in the flow control fields, and replaces the RTS setting above when the flow is RtsCts.
  SetFlow(flow);
}

size_t VirtualLine::Read(uint8_t* buffer, size_t size, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A held line passes nothing on: the host's bytes stay in its buffer.
  changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                    [&] { return !held_ && !toDevice_.empty(); });
  // The wait also ends on time-out, so the condition is checked again; 0 means nothing came or the
  // line is held.
  if (held_ || toDevice_.empty()) return 0;
  const size_t n = std::min(size, toDevice_.size());
  std::copy_n(toDevice_.begin(), n, buffer);
  toDevice_.erase(toDevice_.begin(), toDevice_.begin() + static_cast<std::ptrdiff_t>(n));
  // A running total of bytes the device took, which WaitTaken returns. The notify below wakes a
  // WriteHost waiting for room as well as WaitTaken.
  taken_ += n;
  changed_.notify_all();
  return n;
}

size_t VirtualLine::Write(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return size;  // nobody listens: the bytes are gone
  // Never waits: with room for 10 bytes and 25 given, it takes 10 and returns 10, and the rest is
  // the caller's to offer again. The inner min keeps the unsigned subtraction from wrapping.
  const size_t n = std::min(size, kLineBuffer - std::min(kLineBuffer, toHost_.size()));
  toHost_.insert(toHost_.end(), data, data + n);
  if (n) changed_.notify_all();
  return n;
}

sim::LineFlow VirtualLine::Flow() {
  std::lock_guard<std::mutex> lock(mutex_);
  // If the host turned on both kinds, RTS/CTS is the one reported.
  if (dcb_.fOutxCtsFlow) return sim::LineFlow::RtsCts;
  if (dcb_.fOutX) return sim::LineFlow::XonXoff;
  return sim::LineFlow::None;
}

bool VirtualLine::SetFlow(sim::LineFlow flow) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes to the same DCB as the host's SetState, so whichever came last holds, and GetState
  // shows the host this change.
  dcb_.fOutxCtsFlow = flow == sim::LineFlow::RtsCts;
  dcb_.fRtsControl = flow == sim::LineFlow::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb_.fOutX = dcb_.fInX = flow == sim::LineFlow::XonXoff;
  return true;
}

void VirtualLine::HoldHostOutput(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stops both Read and WriteHost. Setting it must notify as well as clearing it, since WaitTaken
  // gives up on a held line.
  held_ = hold;
  changed_.notify_all();
}

bool VirtualLine::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A COM port has one owner at a time; a second open fails with the error Windows gives for a
  // port in use.
  if (open_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  open_ = true;
  return true;
}

void VirtualLine::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    // Only bytes the host has not read are dropped. Those it wrote stay in toDevice_, so the
    // device can still take the end of a print after the close.
    toHost_.clear();
    changed_.notify_all();
  }
  // Called without the lock: the printer's callback calls WaitTaken, which locks the same mutex.
  // Close returns only once the callback has.
  if (afterClose_) afterClose_();
}

uint64_t VirtualLine::WaitTaken(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Ends when the queue is empty, the line is held or the time is up; the returned total does not
  // say which. Taken means handed to the device, not yet processed by it.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return held_ || toDevice_.empty(); });
  return taken_;
}

BOOL VirtualLine::ReadHost(void* buffer, DWORD size, DWORD* read) {
  std::unique_lock<std::mutex> lock(mutex_);
  DWORD got = 0;
  // A copy, so a SetTimeouts during the wait affects only later reads.
  const COMMTIMEOUTS t = timeouts_;
  auto take = [&] {
    const size_t n = std::min<size_t>(size - got, toHost_.size());
    std::copy_n(toHost_.begin(), n, static_cast<uint8_t*>(buffer) + got);
    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
    got += static_cast<DWORD>(n);
    if (n) changed_.notify_all();
  };
  take();
  // These settings ask for no wait at all: the read returns what was queued, perhaps nothing.
  const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
  const bool total = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  // MAXDWORD / MAXDWORD / constant: at once with what has come, else the first byte.
  const bool anyByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
  // With a multiplier of 2, a constant of 100 and 50 bytes asked for, the limit is 200 ms. The
  // 64-bit product cannot overflow.
  const uint64_t totalMs = anyByte ? t.ReadTotalTimeoutConstant
                                   : uint64_t{t.ReadTotalTimeoutMultiplier} * size +
                                         t.ReadTotalTimeoutConstant;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
  const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
  while (!immediate && got < size && !(anyByte && got > 0)) {
    // time_point::max() means no limit. With every time-out at zero the read waits until all the
    // bytes asked for have come.
    Clock::time_point until = total ? deadline : Clock::time_point::max();
    // The gap timer starts afresh after each batch and never before the first byte. With a 20 ms
    // interval, a read whose last bytes came at 10 ms ends at 30 ms, or at the total deadline if
    // that is sooner.
    if (interval && got > 0)
      until = std::min(until, Clock::now() + std::chrono::milliseconds(t.ReadIntervalTimeout));
    const bool more = until == Clock::time_point::max()
                          ? (changed_.wait(lock, [&] { return !toHost_.empty(); }), true)
                          : changed_.wait_until(lock, until, [&] { return !toHost_.empty(); });
    // A time-out is no error: the call still returns TRUE, with the count so far, which may be 0.
    if (!more) break;
    take();
  }
  if (read) *read = got;
  return TRUE;
}

BOOL VirtualLine::WriteHost(const void* data, DWORD size, DWORD* written) {
  std::unique_lock<std::mutex> lock(mutex_);
  const COMMTIMEOUTS t = timeouts_;
  // With both values zero the write waits as long as it takes for the device to make room.
  const bool timed = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(uint64_t{t.WriteTotalTimeoutMultiplier} * size +
                                               t.WriteTotalTimeoutConstant);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  DWORD done = 0;
  for (;;) {
    // A held line takes nothing: a pty whose output is stopped, and a UART
    // whose CTS is low, pass no byte on, and the write waits from its first.
    const size_t room = held_ ? 0 : kLineBuffer - std::min(kLineBuffer, toDevice_.size());
    // A write larger than the free room goes in pieces: fill what is free, wait for the device to
    // read, go on. One of size 0 ends on the first pass, even on a held line.
    const size_t n = std::min<size_t>(room, size - done);
    toDevice_.insert(toDevice_.end(), p + done, p + done + n);
    done += static_cast<DWORD>(n);
    if (n) changed_.notify_all();
    if (done == size) break;
    auto roomAgain = [&] { return !held_ && toDevice_.size() < kLineBuffer; };
    if (!timed)
      changed_.wait(lock, roomAgain);
    else if (!changed_.wait_until(lock, deadline, roomAgain))
      break;  // the write time-out: TRUE with what the line took
  }
  if (written) *written = done;
  return TRUE;
}

BOOL VirtualLine::Purge(DWORD flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unknown flags are refused before either queue is touched.
  if (flags & ~DWORD{PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR}) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // RX and TX are the host's view: RX is what the device sent, TX what the host wrote. Cleared
  // bytes do not count as taken, and the notify lets a waiting writer use the new room.
  if (flags & PURGE_RXCLEAR) toHost_.clear();
  if (flags & PURGE_TXCLEAR) toDevice_.clear();
  changed_.notify_all();
  return TRUE;
}

BOOL VirtualLine::GetState(DCB* dcb) {
  std::lock_guard<std::mutex> lock(mutex_);
  *dcb = dcb_;
  return TRUE;
}

BOOL VirtualLine::SetState(const DCB* dcb) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused DCB leaves the old settings whole. Data bits run from 5 to 8, parity from NOPARITY
  // (0) to SPACEPARITY (4), stop bits up to TWOSTOPBITS (2).
  if (dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > 4 ||
      dcb->StopBits > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dcb_ = *dcb;
  // Set again so that GetState reports the true size whatever the caller passed.
  dcb_.DCBlength = sizeof dcb_;
  changed_.notify_all();
  return TRUE;
}

BOOL VirtualLine::GetTimeouts(COMMTIMEOUTS* timeouts) {
  std::lock_guard<std::mutex> lock(mutex_);
  *timeouts = timeouts_;
  return TRUE;
}

BOOL VirtualLine::SetTimeouts(const COMMTIMEOUTS* timeouts) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken without checks; reads and writes already waiting keep the values they began with.
  timeouts_ = *timeouts;
  return TRUE;
}

BOOL VirtualLine::SetMask(DWORD mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  mask_ = mask;
  return TRUE;
}

}  // namespace tarvik::vt
