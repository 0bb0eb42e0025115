// tarvikctl's reading of a printer's real-time status bytes: which byte of
// what came back is the answer, and what the four answers mean for the
// technician, for the states a receipt printer is found in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_status.h"

namespace {

using tarvikctl::DescribePrinterStatus;
using tarvikctl::ReadStatusReply;
using tarvikctl::Severity;
using tarvikctl::StatusFinding;
using tarvikctl::StatusReply;

StatusReply Reply(const std::vector<uint8_t>& bytes) {
  return ReadStatusReply(bytes.data(), bytes.size());
}

TEST(ctlStatus, TheAnswerIsTheFirstStatusByteAfterFlowControlAndNoise) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    StatusReply::Kind kind;
    uint8_t byte;
  };
  const Case cases[] = {
      {"nothing", {}, StatusReply::kNone, 0},
      {"a status byte", {0x16}, StatusReply::kStatus, 0x16},
      {"XOFF then XON before it", {0x13, 0x11, 0x1A}, StatusReply::kStatus, 0x1A},
      {"only flow control", {0x13, 0x11}, StatusReply::kNone, 0},
      {"noise before it", {0x41, 0x12}, StatusReply::kStatus, 0x12},
      {"the first of two", {0x12, 0x1E}, StatusReply::kStatus, 0x12},
      // Bit 0 or 7 set, bit 1 or 4 clear: no status byte whatever else.
      {"bits 0 and 7", {0x93, 0x00, 0xFF, 0x02, 0x10}, StatusReply::kNotStatus, 0x93},
  };
  for (const Case& c : cases) {
    const StatusReply r = Reply(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.byte, c.byte) << c.name;
  }
  EXPECT_EQ(ReadStatusReply(nullptr, 5).kind, StatusReply::kNone);
}

StatusReply S(uint8_t b) { return {StatusReply::kStatus, b}; }
const StatusReply kNoReply{};

TEST(ctlStatus, EachPrinterStateIsNamedWithWhatToDo) {
  struct Case {
    const char* name;
    StatusReply replies[tarvikctl::kStatusRequests];
    // Each finding: its severity and a piece of its text, in order.
    std::vector<std::pair<Severity, std::string>> findings;
  };
  const Case cases[] = {
      {"ready",
       {S(0x12), S(0x12), S(0x12), S(0x12)},
       {{Severity::kInfo, "online, drawer shut (pin 3 low)"},
        {Severity::kInfo, "paper: enough on the roll"}}},
      {"paper out",
       {S(0x1A), S(0x32), S(0x12), S(0x7E)},
       {{Severity::kFault, "out of paper: put in a new roll"},
        {Severity::kInfo, "offline, drawer shut"}}},
      {"paper out by its sensor alone",
       {S(0x12), kNoReply, kNoReply, S(0x72)},
       {{Severity::kFault, "out of paper"}, {Severity::kInfo, "online"}}},
      {"near its end",
       {S(0x12), S(0x12), S(0x12), S(0x1E)},
       {{Severity::kWarning, "near its end: put in a new roll soon"}, {Severity::kInfo, "online"}}},
      {"one near-end bit",
       {S(0x12), S(0x12), S(0x12), S(0x16)},
       {{Severity::kWarning, "near its end"}, {Severity::kInfo, "online"}}},
      {"cover open",
       {S(0x1A), S(0x16), S(0x12), S(0x12)},
       {{Severity::kFault, "cover is open: close it"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper: enough"}}},
      {"offline, no cause",
       {S(0x1A), S(0x12), S(0x12), S(0x12)},
       {{Severity::kFault, "offline with no cause it reports"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper: enough"}}},
      {"drawer open",
       {S(0x16), S(0x12), S(0x12), S(0x12)},
       {{Severity::kInfo, "online, drawer open (pin 3 high)"}, {Severity::kInfo, "paper: enough"}}},
      {"cutter stuck",
       {S(0x1A), S(0x52), S(0x1A), S(0x12)},
       {{Severity::kFault, "the cutter is stuck"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper"}}},
      {"an error it does not name",
       {S(0x1A), S(0x52), kNoReply, S(0x12)},
       {{Severity::kFault, "reports an error and does not say which"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper"}}},
      {"only the offline cause, and none",
       {kNoReply, S(0x12), kNoReply, kNoReply},
       {{Severity::kInfo, "no fault reported"}}},
      {"no status",
       {kNoReply, kNoReply, kNoReply, kNoReply},
       {{Severity::kWarning, "no status comes back: a one-way cable"}}},
      {"no status bytes at all",
       {{StatusReply::kNotStatus, 0x41}, {StatusReply::kNotStatus, 0x42}, kNoReply, kNoReply},
       {{Severity::kWarning, "answers the status request with 0x41, which is no status byte"}}},
      {"one reply is noise",
       {S(0x12), {StatusReply::kNotStatus, 0xFF}, S(0x12), S(0x12)},
       {{Severity::kWarning, "DLE EOT 2 was answered with 0xFF"},
        {Severity::kInfo, "online"},
        {Severity::kInfo, "paper"}}},
  };
  for (const Case& c : cases) {
    const std::vector<StatusFinding> got = DescribePrinterStatus(c.replies);
    ASSERT_EQ(got.size(), c.findings.size()) << c.name << ": " << (got.empty() ? "" : got[0].text);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].severity, c.findings[i].first) << c.name << ": " << got[i].text;
      EXPECT_NE(got[i].text.find(c.findings[i].second), std::string::npos)
          << c.name << ": '" << c.findings[i].second << "' not in '" << got[i].text << "'";
    }
  }
}

}  // namespace
