// tarvikctl's reading of GetPrinterStatus's answer: what the flags, or the
// reason of a failed call, mean for the technician.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_status.h"
#include "tarvik.h"

namespace {

using tarvikctl::DescribePrinterStatus;
using tarvikctl::Severity;
using tarvikctl::StatusAnswer;
using tarvikctl::StatusFinding;

// The answer of a call that succeeded: no error code, and the flags alone decide the findings.
StatusAnswer Flags(int flags) { return {RESULT_OK, 0, flags, false}; }
// The answer of a call that failed: the flags are 0 and the error decides. `writeTimedOut`
// separates two cases that share error 1460, a printer that sends no status back and one that
// takes no bytes.
StatusAnswer Failed(uint32_t error, bool writeTimedOut = false) {
  return {RESULT_FAIL, error, 0, writeTimedOut};
}

TEST(ctlStatus, EachPrinterStateIsNamedWithWhatToDo) {
  // Online is a flag of its own, so an answer without it reads as offline, even when no other flag
  // is set.
  const int kOnline = TARVIK_STATUS_ONLINE;
  struct Case {
    const char* name;
    StatusAnswer answer;
    // Whether flow control is in use. Among these cases it changes only the wording for a held
    // line.
    bool flow;
    // Each finding: its severity and a piece of its text, in order.
    std::vector<std::pair<Severity, std::string>> findings;
  };
  // A fault or warning comes before the plain state lines. A paper finding replaces the "paper:
  // enough" line, and paper out hides near end when both flags are set, so that case expects two
  // findings. A failed call gives a single finding and no state lines.
  const Case cases[] = {
      {"ready",
       Flags(kOnline),
       false,
       {{Severity::kInfo, "online, drawer shut (pin 3 low)"},
        {Severity::kInfo, "paper: enough on the roll"}}},
      {"paper out",
       Flags(TARVIK_STATUS_PAPER_OUT | TARVIK_STATUS_PAPER_NEAR_END),
       false,
       {{Severity::kFault, "out of paper: put in a new roll"}, {Severity::kInfo, "offline, drawer shut"}}},
      {"near its end",
       Flags(kOnline | TARVIK_STATUS_PAPER_NEAR_END),
       false,
       {{Severity::kWarning, "near its end: put in a new roll soon"}, {Severity::kInfo, "online"}}},
      {"cover open",
       Flags(TARVIK_STATUS_COVER_OPEN),
       false,
       {{Severity::kFault, "cover is open: close it"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper: enough"}}},
      {"offline, no cause",
       Flags(0),
       false,
       {{Severity::kFault, "offline with no cause it reports"},
        {Severity::kInfo, "offline"},
        {Severity::kInfo, "paper: enough"}}},
      {"an error",
       Flags(TARVIK_STATUS_ERROR),
       false,
       {{Severity::kFault, "reports an error"}, {Severity::kInfo, "offline"}, {Severity::kInfo, "paper"}}},
      {"drawer open",
       Flags(kOnline | TARVIK_STATUS_DRAWER_OPEN),
       false,
       {{Severity::kInfo, "online, drawer open (pin 3 high)"}, {Severity::kInfo, "paper: enough"}}},
      {"no status", Failed(1460), false, {{Severity::kWarning, "no status comes back: a one-way cable"}}},
      {"no status bytes", Failed(13), false, {{Severity::kWarning, "bytes that are no status byte"}}},
      {"the line held, with flow control", Failed(1460, true), true,
       {{Severity::kFault, "holds the line and takes nothing"}}},
      {"the line held, without flow control", Failed(1460, true), false,
       {{Severity::kFault, "takes nothing, though it has no flow control"}}},
      {"the port's own code", Failed(5), false, {{Severity::kFault, "could not be asked (error 5)"}}},
  };
  for (const Case& c : cases) {
    const std::vector<StatusFinding> got = DescribePrinterStatus(c.answer, c.flow);
    // The count must match before the loop indexes both lists; the message guards against an empty
    // result too.
    ASSERT_EQ(got.size(), c.findings.size()) << c.name << ": " << (got.empty() ? "" : got[0].text);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].severity, c.findings[i].first) << c.name << ": " << got[i].text;
      // Only a piece of the text is compared, so the wording around it may change without breaking
      // the test.
      EXPECT_NE(got[i].text.find(c.findings[i].second), std::string::npos)
          << c.name << ": '" << c.findings[i].second << "' not in '" << got[i].text << "'";
      // Each finding has to stay on one line.
      EXPECT_EQ(got[i].text.find('\n'), std::string::npos) << c.name;
    }
  }
}

}  // namespace
