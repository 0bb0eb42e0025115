// The printer's answers to the four status requests, as any bytes a device
// on COM2 may send back. The reader must never crash, take only a byte with
// a status byte's fixed bits as an answer, and the description must give
// one-line findings, faults first.
#include <cstdint>
#include <cstring>

#include "ctl_status.h"
#include "fuzz_require.h"

using tarvikctl::Severity;
using tarvikctl::StatusReply;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte splits the rest into what came after each request: two
  // bits of length (0 to 3 bytes, or all that is left for the last) each.
  if (size == 0) return 0;
  const uint8_t split = data[0];
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  StatusReply replies[tarvikctl::kStatusRequests];
  for (int n = 0; n < tarvikctl::kStatusRequests; ++n) {
    size_t take = n == tarvikctl::kStatusRequests - 1 ? left : (split >> (2 * n) & 3);
    if (take > left) take = left;
    replies[n] = tarvikctl::ReadStatusReply(take ? p : nullptr, take);
    bool other = false, status = false;
    for (size_t i = 0; i < take; ++i) {
      const bool fixed = (p[i] & tarvikctl::kStatusFixedMask) == tarvikctl::kStatusFixedBits;
      status = status || fixed;
      other = other || (!fixed && p[i] != 0x11 && p[i] != 0x13);
    }
    if (status)
      FUZZ_REQUIRE(
          replies[n].kind == StatusReply::kStatus &&
              (replies[n].byte & tarvikctl::kStatusFixedMask) == tarvikctl::kStatusFixedBits,
          "reply %d: a status byte came, answer %d 0x%02X", n + 1, replies[n].kind,
          replies[n].byte);
    else
      FUZZ_REQUIRE(replies[n].kind == (other ? StatusReply::kNotStatus : StatusReply::kNone),
                   "reply %d: kind %d", n + 1, replies[n].kind);
    p += take;
    left -= take;
  }
  const auto findings = tarvikctl::DescribePrinterStatus(replies);
  FUZZ_REQUIRE(!findings.empty(), "no finding at all");
  for (size_t i = 0; i < findings.size(); ++i) {
    FUZZ_REQUIRE(!findings[i].text.empty() && findings[i].text.find('\n') == std::string::npos,
                 "finding %zu: '%s'", i, findings[i].text.c_str());
    if (i > 0)
      FUZZ_REQUIRE(
          static_cast<int>(findings[i - 1].severity) >= static_cast<int>(findings[i].severity),
          "finding %zu out of order", i);
  }
  return 0;
}
