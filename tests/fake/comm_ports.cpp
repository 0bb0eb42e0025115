// Serial devices: their line state, input that arrives on the clock, output
// that drains at the line's pace, and the comm calls.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "model.h"

namespace fake {
namespace detail {
namespace {

DCB DefaultDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 7;
  dcb.Parity = 2;  // even
  dcb.StopBits = 2;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.EofChar = 0x1A;
  return dcb;
}

// How long one byte takes on the line, in microseconds: start bit, data
// bits, parity bit, stop bits at the DCB's baud rate. 0 (no pacing) for a
// baud rate of 0.
uint64_t ByteTimeUs(const DCB& dcb) {
  if (dcb.BaudRate == 0) return 0;
  const uint64_t halfBits =
      2u * (1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u)) + (dcb.StopBits == 0   ? 2u
                                                                       : dcb.StopBits == 1 ? 3u
                                                                                           : 4u);
  return (halfBits * 1000000 / 2 + dcb.BaudRate - 1) / dcb.BaudRate;
}

}  // namespace

Device* DeviceOf(HANDLE handle, const char* fn) {
  HandleEntry* entry = Lookup(handle, fn);
  if (!entry) return nullptr;
  if (!entry->isDevice) {
    g_lastError = ERROR_INVALID_FUNCTION;  // a comm call on a regular file
    return nullptr;
  }
  return M().devices.at(entry->name).get();
}

size_t Arrived(const Device& device) {
  size_t n = 0;
  while (n < device.input.size() && device.input[n].at <= M().now) ++n;
  return n;
}

uint64_t NextOutgoingMs() {
  uint64_t next = kNever;
  for (auto& [name, device] : M().devices)
    if (!device->output.empty()) next = std::min(next, (device->output.front().atUs + 999) / 1000);
  return next;
}

void DeliverDue() {
  const uint64_t nowUs = M().now * 1000;
  for (auto& [name, device] : M().devices) {
    Bytes out;
    while (!device->output.empty() && device->output.front().atUs <= nowUs) {
      out.push_back(device->output.front().byte);
      device->output.pop_front();
    }
    if (out.empty()) continue;
    device->wire.insert(device->wire.end(), out.begin(), out.end());
    if (device->responder) device->responder(*device, out);
  }
}

BOOL ReadDevice(Device* device, size_t callIndex, uint8_t* out, DWORD toRead, LPDWORD read,
                bool hasScript, const Outcome& scripted) {
  if (device->input.empty() && device->idleSource) device->idleSource(*device);
  size_t available = Arrived(*device);
  if (available == 0 && toRead > 0) {
    const COMMTIMEOUTS& t = device->timeouts;
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    uint64_t timeout =
        immediate ? 0
                  : uint64_t(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant;
    // No total time-out: the read waits for its first byte, however long.
    const bool forEver = t.ReadIntervalTimeout != MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
    const uint64_t deadline = forEver ? kNever : M().now + timeout;
    // Wakes at the first byte's arrival or at the time-out, whichever comes
    // first. While it waits, queued output goes out and may be answered, and
    // another thread may queue input.
    const bool woken = WaitUntil(
        [device, deadline] {
          return device->input.empty() ? deadline : std::min(deadline, device->input.front().at);
        },
        [device] {
          if (device->input.empty() && device->idleSource) device->idleSource(*device);
        });
    if (!woken)
      M().violations.push_back("ReadFile on " + device->name +
                               " with no time-out and nothing to come");
    available = Arrived(*device);
  }
  size_t n = std::min<size_t>(toRead, available);
  if (hasScript && scripted.transferred >= 0)
    n = std::min(n, static_cast<size_t>(scripted.transferred));
  for (size_t i = 0; i < n; ++i) {
    out[i] = device->input.front().byte;
    device->input.pop_front();
  }
  if (read) *read = static_cast<DWORD>(n);
  // Other threads may have added calls while this one waited.
  Call& done = M().calls[callIndex];
  done.data.assign(out, out + n);
  return Finish(done, true);
}

BOOL WriteDevice(Device* device, Call& call, const uint8_t* in, DWORD toWrite, LPDWORD written,
                 bool hasScript, const Outcome& scripted) {
  size_t n = toWrite;
  if (hasScript && scripted.transferred >= 0)
    n = std::min(n, static_cast<size_t>(scripted.transferred));
  const bool stalls = n > device->takes;
  if (stalls) n = static_cast<size_t>(device->takes);
  device->takes -= n;
  Bytes bytes(in, in + n);
  device->written.insert(device->written.end(), bytes.begin(), bytes.end());
  // Behind whatever is still queued; each byte is out once its frame is.
  const uint64_t byteUs = ByteTimeUs(device->dcb);
  uint64_t atUs = M().now * 1000;
  if (!device->output.empty()) atUs = std::max(atUs, device->output.back().atUs);
  for (uint8_t b : bytes) {
    atUs += byteUs;
    device->output.push_back({b, atUs});
  }
  if (stalls) {
    // The call waits out its whole time-out, then reports what was taken.
    const COMMTIMEOUTS& t = device->timeouts;
    const uint64_t total =
        uint64_t(t.WriteTotalTimeoutMultiplier) * toWrite + t.WriteTotalTimeoutConstant;
    const size_t index = M().calls.size() - 1;  // `call` may move while the clock runs
    if ((t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) ||
        total >= MAXDWORD)
      M().violations.push_back("WriteFile on stalled " + device->name + " would wait for ever");
    else
      WaitFor(total);
    if (written) *written = static_cast<DWORD>(n);
    M().calls[index].data = bytes;
    Finish(M().calls[index], true);
    if (device->onWrite) device->onWrite(*device, bytes);
    return TRUE;
  }
  if (written) *written = static_cast<DWORD>(n);
  call.data = bytes;
  Finish(call, true);
  if (device->onWrite) device->onWrite(*device, bytes);
  DeliverDue();  // at once on an unpaced line
  return TRUE;
}

namespace {

// The comm calls share their shape: look the device up, honour a script, act.
// Those that reach the line itself fail on a line that hung up.
template <typename Action>
BOOL CommCall(const char* fn, HANDLE handle, uint64_t arg, Action action, bool onTheLine = false) {
  Lock lock;
  Call& call = Record(fn, NameOf(handle), arg);
  Device* device = DeviceOf(handle, fn);
  if (!device) return Finish(call, false, g_lastError);
  if (onTheLine && Lookup(handle, fn)->hungUp) return Finish(call, false, ERROR_NOT_READY);
  Outcome scripted;
  if (TakeScript(fn, device->name, &scripted) && !scripted.ok)
    return Finish(call, false, scripted.error);
  size_t index = M().calls.size() - 1;  // `call` may move if the action records
  action(*device, M().calls[index]);
  return Finish(M().calls[index], true);
}

}  // namespace
}  // namespace detail

using namespace detail;

void Device::HangUp() {
  Lock lock;
  for (auto& [value, entry] : M().handles)
    if (entry.isDevice && entry.name == name) entry.hungUp = true;
}

void Device::Send(const Bytes& bytes, uint64_t delayMs) {
  Lock lock;
  uint64_t at = M().now + delayMs;
  if (!input.empty()) at = std::max(at, input.back().at);
  for (uint8_t b : bytes) input.push_back({b, at});
}

Device& AddDevice(const std::string& name) {
  Lock lock;
  auto device = std::make_unique<Device>();
  device->name = name;
  device->dcb = DefaultDcb();
  Device& ref = *device;
  M().devices[name] = std::move(device);
  return ref;
}

Device* FindDevice(const std::string& name) {
  Lock lock;
  auto it = M().devices.find(name);
  return it == M().devices.end() ? nullptr : it->second.get();
}

}  // namespace fake

using namespace fake;
using namespace fake::detail;

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
  return CommCall(
      "GetCommState", handle, 0, [&](Device& d, Call&) { *dcb = d.dcb; }, true);
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
  return CommCall(
      "SetCommState", handle, dcb->BaudRate, [&](Device& d, Call&) { d.dcb = *dcb; }, true);
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  return CommCall("GetCommTimeouts", handle, 0, [&](Device& d, Call&) { *timeouts = d.timeouts; });
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  return CommCall("SetCommTimeouts", handle, 0, [&](Device& d, Call&) { d.timeouts = *timeouts; });
}

BOOL SetCommMask(HANDLE handle, DWORD mask) {
  return CommCall("SetCommMask", handle, mask, [&](Device& d, Call&) { d.eventMask = mask; });
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  return CommCall("PurgeComm", handle, flags, [&](Device& d, Call&) {
    if (flags & PURGE_RXCLEAR)
      d.input.erase(d.input.begin(), d.input.begin() + static_cast<std::ptrdiff_t>(Arrived(d)));
    if (flags & PURGE_TXCLEAR) d.output.clear();  // what has not gone out never will
  });
}

// Parses the "baud=9600 parity=N data=8 stop=1" form. Like the documented call
// (and Wine) it changes only the fields the text names: flow control, the
// modem lines and the special characters keep what the caller had.
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
  Lock lock;
  Call& call = Record("BuildCommDCBA", "");
  if (!definition || !dcb) return Finish(call, false, ERROR_INVALID_PARAMETER);
  call.data = ToBytes(definition);
  Outcome scripted;
  if (TakeScript("BuildCommDCBA", "", &scripted) && !scripted.ok)
    return Finish(call, false, scripted.error);
  DCB result = *dcb;
  result.DCBlength = sizeof(DCB);
  std::istringstream words{std::string(definition)};
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return Finish(call, false, ERROR_INVALID_PARAMETER);
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (value.empty()) return Finish(call, false, ERROR_INVALID_PARAMETER);
    if (key == "baud") {
      result.BaudRate = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "parity") {
      static const std::string kinds = "noems";
      size_t p = kinds.find(static_cast<char>(std::tolower(value[0])));
      if (p == std::string::npos) return Finish(call, false, ERROR_INVALID_PARAMETER);
      result.Parity = static_cast<BYTE>(p);  // fParity is left as it was
    } else if (key == "data") {
      result.ByteSize = static_cast<BYTE>(std::atoi(value.c_str()));
    } else if (key == "stop") {
      result.StopBits = value == "1" ? 0 : value == "1.5" ? 1 : 2;
    } else {
      return Finish(call, false, ERROR_INVALID_PARAMETER);
    }
  }
  *dcb = result;
  return Finish(call, true);
}
