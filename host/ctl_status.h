// The receipt printer's real-time status, as an ESC/POS printer answers
// DLE EOT n (10 04 n): n = 1 the printer, 2 why it is offline, 3 its errors,
// 4 the roll's paper sensors, one byte each. The bytes come from a device
// that may be anything (a printer without status, another device, noise at
// the wrong speed), so nothing here trusts them. No Win32 here, so the native
// build can fuzz it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvikctl {

inline constexpr int kStatusRequests = 4;  // DLE EOT 1 to 4

// Every status byte has bits 1 and 4 set and bits 0 and 7 clear, so that it
// can be neither XON (0x11), XOFF (0x13) nor a text byte.
inline constexpr uint8_t kStatusFixedMask = 0x93;
inline constexpr uint8_t kStatusFixedBits = 0x12;

struct StatusReply {
  enum Kind : uint8_t {
    kNone,       // nothing came back
    kStatus,     // a status byte
    kNotStatus,  // bytes came, none of them a status byte
  } kind = kNone;
  uint8_t byte = 0;  // kStatus: the status byte; kNotStatus: the first byte that came
};

// The answer among the bytes read after one request. XON and XOFF are the
// printer's flow control, not an answer, and are passed over; the first
// status byte is the answer.
StatusReply ReadStatusReply(const uint8_t* bytes, size_t count);

enum class Severity : uint8_t {
  kInfo,     // the state of a part: the drawer, the feed button
  kWarning,  // no fault yet, but one is coming or cannot be seen
  kFault,    // the printer will not print now
};

struct StatusFinding {
  Severity severity;
  std::string text;  // what it is, then what to do
};

// What the replies to DLE EOT 1 to 4 (replies[0] for n = 1) say, faults
// first. With no reply at all, one warning saying so. Each finding's text
// is one line.
std::vector<StatusFinding> DescribePrinterStatus(const StatusReply (&replies)[kStatusRequests]);

}  // namespace tarvikctl
