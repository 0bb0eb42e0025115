// What a device on COM2 sends back after each of the status requests, as
// any bytes. The reader must never crash and take only a byte with a status
// byte's fixed bits as an answer, and the flags of three answers are only
// the header's TARVIK_STATUS_* bits.
#include <cstdint>
#include <cstring>

#include "fuzz_require.h"
#include "printer/printer_status.h"
#include "tarvik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte splits the rest into what came after each request: two
  // bits of length (0 to 3 bytes, or all that is left for the last) each.
  if (size == 0) return 0;
  const uint8_t split = data[0];
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  uint8_t answers[kStatusRequests] = {};
  bool all = true;
  for (int n = 0; n < kStatusRequests; ++n) {
    size_t take = n == kStatusRequests - 1 ? left : (split >> (2 * n) & 3);
    if (take > left) take = left;
    const StatusReply reply = ReadStatusReply(take ? p : nullptr, take);
    bool other = false, status = false;
    for (size_t i = 0; i < take; ++i) {
      const bool fixed = (p[i] & kStatusFixedMask) == kStatusFixedBits;
      status = status || fixed;
      other = other || (!fixed && p[i] != 0x11 && p[i] != 0x13);
    }
    if (status)
      FUZZ_REQUIRE(reply.kind == StatusReply::kStatus &&
                       (reply.byte & kStatusFixedMask) == kStatusFixedBits,
                   "reply %d: a status byte came, answer %d 0x%02X", n + 1, reply.kind, reply.byte);
    else
      FUZZ_REQUIRE(reply.kind == (other ? StatusReply::kNotStatus : StatusReply::kNone),
                   "reply %d: kind %d", n + 1, reply.kind);
    all = all && reply.kind == StatusReply::kStatus;
    answers[n] = reply.byte;
    p += take;
    left -= take;
  }
  if (all) {
    const int known = TARVIK_STATUS_ONLINE | TARVIK_STATUS_COVER_OPEN |
                      TARVIK_STATUS_PAPER_NEAR_END | TARVIK_STATUS_PAPER_OUT |
                      TARVIK_STATUS_DRAWER_OPEN | TARVIK_STATUS_ERROR;
    const int flags = StatusFlags(answers);
    FUZZ_REQUIRE((flags & ~known) == 0, "flags 0x%X beyond the header's", flags);
    FUZZ_REQUIRE(((flags & TARVIK_STATUS_DRAWER_OPEN) != 0) == DrawerPinHigh(answers[0]),
                 "drawer flag and pin disagree");
  }
  return 0;
}
