// The printer's and the drawer's state read back from a printer on the
// fake's COM2: a printer that answers DLE EOT n as the simulated printer
// does (the same RealTimeStatus), one that never answers, one that answers
// noise, and the drawer's wait on the virtual clock.
#include <cstring>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "library_fixture.h"
#include "printer/printer_status.h"
#include "printer_sim.h"
#include "tarvik.h"

namespace {

using fake::Bytes;
using tarvik::sim::PrinterCondition;

const Bytes kAskPrinter = {0x10, 0x04, 1};
const Bytes kAskOffline = {0x10, 0x04, 2};
const Bytes kAskPaper = {0x10, 0x04, 4};

// Answers each DLE EOT n it hears with the simulated printer's byte for its
// condition, `noise` in its place when given, or nothing.
struct StatusPrinter {
  PrinterCondition condition;
  Bytes noise;
  // The drawer opens at this virtual ms (a pulse run late), and is shut from
  // drawerShutAt on (neither by default).
  uint64_t drawerOpensAt = UINT64_MAX;
  uint64_t drawerShutAt = UINT64_MAX;
  int seen = 0;  // bytes of a DLE EOT seen so far
  int asked = 0;

  void Attach(fake::Device& device) {
    device.responder = [this](fake::Device& d, const Bytes& bytes) {
      for (uint8_t b : bytes) {
        if (seen == 2) {
          seen = 0;
          ++asked;
          if (fake::Now() >= drawerOpensAt) {
            condition.drawerOpen = true;
            drawerOpensAt = UINT64_MAX;
          }
          if (fake::Now() >= drawerShutAt) condition.drawerOpen = false;
          const int answer = tarvik::sim::RealTimeStatus(b, condition);
          if (!noise.empty())
            d.Send(noise);
          else if (answer >= 0 && condition.answersStatus)
            d.Send(Bytes{static_cast<uint8_t>(answer)});
          continue;
        }
        seen = b == 0x10 ? 1 : (seen == 1 && b == 0x04) ? 2 : 0;
      }
    };
  }
};

// The library's one reader of status bytes: which byte of what came back is
// the answer.
TEST(statusReply, TheAnswerIsTheFirstStatusByteAfterFlowControlAndNoise) {
  struct Case {
    const char* name;
    Bytes bytes;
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
    const StatusReply r = ReadStatusReply(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.byte, c.byte) << c.name;
  }
  EXPECT_EQ(ReadStatusReply(nullptr, 5).kind, StatusReply::kNone);
}

class PrinterStatusTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    com2 = &fake::AddDevice("COM2");
    printer.Attach(*com2);
  }
  // Back to the library as loaded and a new printer on COM2, for each case
  // of a table; `set` readies the printer before it is attached.
  template <typename Set>
  void Fresh(Set set) {
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    printer = StatusPrinter();
    set(printer);
    printer.Attach(*com2);
  }
  fake::Device* com2 = nullptr;
  StatusPrinter printer;
};
using printerStatus = PrinterStatusTest;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each state of the printer, as GetPrinterStatus reports it: the result,
// the flags and the reason. *status is poisoned before each call.
TEST_F(printerStatus, EachPrinterStateGivesItsFlags) {
  struct Case {
    const char* name;
    void (*set)(PrinterCondition&, Bytes&);
    int result;
    int flags;
    DWORD error;
  };
  const int kOnline = TARVIK_STATUS_ONLINE;
  const Case cases[] = {
      {"ready", [](PrinterCondition&, Bytes&) {}, RESULT_OK, kOnline, ERROR_SUCCESS},
      {"paper near its end", [](PrinterCondition& c, Bytes&) { c.paperNearEnd = true; },
       RESULT_OK, kOnline | TARVIK_STATUS_PAPER_NEAR_END, ERROR_SUCCESS},
      {"paper out", [](PrinterCondition& c, Bytes&) { c.paperOut = true; }, RESULT_OK,
       TARVIK_STATUS_PAPER_OUT | TARVIK_STATUS_PAPER_NEAR_END, ERROR_SUCCESS},
      {"cover open", [](PrinterCondition& c, Bytes&) { c.coverOpen = true; }, RESULT_OK,
       TARVIK_STATUS_COVER_OPEN, ERROR_SUCCESS},
      {"offline", [](PrinterCondition& c, Bytes&) { c.offline = true; }, RESULT_OK, 0,
       ERROR_SUCCESS},
      {"an error", [](PrinterCondition& c, Bytes&) { c.error = true; }, RESULT_OK,
       TARVIK_STATUS_ERROR, ERROR_SUCCESS},
      {"drawer open, wired open-high", [](PrinterCondition& c, Bytes&) { c.drawerOpen = true; },
       RESULT_OK, kOnline | TARVIK_STATUS_DRAWER_OPEN, ERROR_SUCCESS},
      {"drawer shut, wired open-high", [](PrinterCondition& c, Bytes&) { c.drawerOpen = false; },
       RESULT_OK, kOnline, ERROR_SUCCESS},
      // The other wiring reads the other way round: the library reads pin 3.
      {"drawer open, wired open-low",
       [](PrinterCondition& c, Bytes&) {
         c.drawerOpenHigh = false;
         c.drawerOpen = true;
       },
       RESULT_OK, kOnline, ERROR_SUCCESS},
      {"drawer shut, wired open-low",
       [](PrinterCondition& c, Bytes&) {
         c.drawerOpenHigh = false;
         c.drawerOpen = false;
       },
       RESULT_OK, kOnline | TARVIK_STATUS_DRAWER_OPEN, ERROR_SUCCESS},
      {"no status answers", [](PrinterCondition& c, Bytes&) { c.answersStatus = false; },
       RESULT_FAIL, 0, ERROR_TIMEOUT},
      {"a byte that breaks the fixed bits", [](PrinterCondition&, Bytes& noise) { noise = {0xFF}; },
       RESULT_FAIL, 0, ERROR_INVALID_DATA},
      {"flow control and noise before the answer",
       [](PrinterCondition&, Bytes& noise) { noise = {0x13, 0x41, 0x11, 0x12}; }, RESULT_OK,
       kOnline, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh([&](StatusPrinter& p) { c.set(p.condition, p.noise); });
    int status = 0x5A5A;
    SetLastError(0xDEAD0001);
    EXPECT_EQ(GetPrinterStatus(&status), c.result);
    EXPECT_EQ(status, c.flags);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(com2->openCount, 0) << "COM2 closed again";
  }
}

// One operation: open, drop stale input, three requests each read back,
// close. A stale answer left from before is not taken for this one.
TEST_F(printerStatus, TheRequestsGoOutOneByOneAfterTheStaleInputIsDropped) {
  com2->Send(Bytes{0x1E});  // near its end, said before anyone asked
  printer.condition.drawerOpen = true;
  int status = 0;
  ASSERT_EQ(GetPrinterStatus(&status), RESULT_OK);
  EXPECT_EQ(status, TARVIK_STATUS_ONLINE | TARVIK_STATUS_DRAWER_OPEN);
  EXPECT_EQ(com2->written, Cat({kAskPrinter, kAskOffline, kAskPaper}));
  const std::vector<std::string> calls = fake::CallNames("COM2");
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[5], "PurgeComm COM2");
  EXPECT_EQ(calls.back(), "CloseHandle COM2");
}

// A printer that never answers costs one request's bound, not three.
TEST_F(printerStatus, APrinterThatNeverAnswersCostsOneBound) {
  printer.condition.answersStatus = false;
  int status = 7;
  const uint64_t start = fake::Now();
  EXPECT_EQ(GetPrinterStatus(&status), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_TIMEOUT});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(com2->written, kAskPrinter);
  EXPECT_GE(fake::Now() - start, uint64_t{TARVIK_PRINTER_STATUS_WAIT_MS});
  EXPECT_LE(fake::Now() - start, uint64_t{TARVIK_PRINTER_STATUS_WAIT_MS + 2 * kReadPollMs});
}

// A host's fault touches no device.
TEST_F(printerStatus, NullPointersAreRefusedBeforeThePortOpens) {
  EXPECT_EQ(GetPrinterStatus(nullptr), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(GetDrawerState(nullptr), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(WaitDrawerClosed(-1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_TRUE(fake::Calls().empty());
}

// A logo cut off part-way: the request is never read as dots. The band's
// rest (zeros) and a line feed go first, in the request's own write.
TEST_F(printerStatus, ARequestAfterACutOffLogoFollowsTheFiller) {
  fake::AddFile("c:\\logo.bmp", bmp::Picture(8, 24, [](uint32_t x, uint32_t y) {
                  return (x + y) % 2 == 0;
                }));
  // ESC a 1, ESC 3 0, ESC * 33 nL nH, then the first 4 data bytes.
  fake::Script("WriteFile", {fake::Outcome::Succeed(15)}, "COM2");
  ASSERT_EQ(PrintBitmapFile("c:\\logo.bmp", 1), RESULT_FAIL);
  const Bytes cut = com2->written;
  ASSERT_EQ(cut.size(), 15u);
  const DWORD owed = CommandBytesOwed(cut.data(), DWORD(cut.size()), DWORD(cut.size()));
  ASSERT_GT(owed, 0u);
  com2->written.clear();
  const size_t mark = fake::CallsOf("WriteFile").size();
  int status = 0;
  ASSERT_EQ(GetPrinterStatus(&status), RESULT_OK);
  const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
  ASSERT_EQ(writes.size(), mark + 3);
  // The band's rest, its line feed (and what restores the line spacing the
  // band changed), then the request.
  const Bytes& first = writes[mark].data;
  ASSERT_GT(first.size(), owed + 1 + kAskPrinter.size());
  EXPECT_EQ(Bytes(first.begin(), first.begin() + owed), Bytes(owed, 0x00));
  EXPECT_EQ(first[owed], 0x0A);
  EXPECT_EQ(Bytes(first.end() - long(kAskPrinter.size()), first.end()), kAskPrinter);
  EXPECT_LE(first.size(), owed + 1 + 2 + kAskPrinter.size());
  EXPECT_EQ(writes[mark + 1].data, kAskOffline);
}

TEST_F(printerStatus, TheDrawerStateIsPinThreeOfDleEotOne) {
  for (bool open : {true, false}) {
    printer.condition.drawerOpen = open;
    int state = -1;
    com2->written.clear();
    EXPECT_EQ(GetDrawerState(&state), RESULT_OK);
    EXPECT_EQ(state, open ? 1 : 0);
    EXPECT_EQ(com2->written, kAskPrinter);
  }
  printer.condition.answersStatus = false;
  int state = -1;
  EXPECT_EQ(GetDrawerState(&state), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_TIMEOUT});
  EXPECT_EQ(state, 0);
}

// The wait looks every TARVIK_DRAWER_POLL_MS, each look an operation of its
// own (COM2 closed between two), and ends once the drawer is shut, or at the
// time-out with 1460.
TEST_F(printerStatus, WaitDrawerClosedEndsWhenShutOrAtItsTimeOut) {
  struct Case {
    const char* name;
    uint64_t shutAt;
    int timeoutMs;
    int result;
    DWORD error;
    uint64_t atLeast, atMost;
  };
  const uint64_t poll = TARVIK_DRAWER_POLL_MS;
  const Case cases[] = {
      {"shut already", 0, 5000, RESULT_OK, ERROR_SUCCESS, 0, 10},
      {"shut after 1.5 s", 1500, 5000, RESULT_OK, ERROR_SUCCESS, 1500, 1500 + poll + 10},
      {"never shut", UINT64_MAX, 2000, RESULT_FAIL, ERROR_TIMEOUT, 2000, 2000 + 10},
      {"a time-out of 0 looks once", UINT64_MAX, 0, RESULT_FAIL, ERROR_TIMEOUT, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh([&](StatusPrinter& p) {
      p.condition.drawerOpen = true;
      p.drawerShutAt = c.shutAt;
    });
    const uint64_t start = fake::Now();
    EXPECT_EQ(WaitDrawerClosed(c.timeoutMs), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_GE(fake::Now() - start, c.atLeast);
    EXPECT_LE(fake::Now() - start, c.atMost);
    EXPECT_EQ(size_t(printer.asked), fake::CallsOf("CreateFileA").size()) << "one look an open";
    EXPECT_EQ(com2->openCount, 0);
  }
}

// Just after the library's own pulse the drawer still reads shut (the
// printer runs the pulse after what it has to print, the status at once):
// the wait looks on until it reads open, at most TARVIK_DRAWER_OPEN_WAIT_MS
// after the pulse, and only then waits for it to shut.
TEST_F(printerStatus, WaitDrawerClosedJustAfterAPulseFirstWaitsForTheDrawerToOpen) {
  struct Case {
    const char* name;
    uint64_t sinceThePulse;  // ms between the pulse and the wait
    uint64_t opensAt, shutAt;  // from the wait's start
    int timeoutMs;
    uint64_t atLeast, atMost;
  };
  const uint64_t poll = TARVIK_DRAWER_POLL_MS, openWait = TARVIK_DRAWER_OPEN_WAIT_MS;
  const Case cases[] = {
      {"opens late, shut at 1.5 s", 0, 300, 1500, 10000, 1500, 1500 + poll + 10},
      {"never opens: taken as shut at the open wait's end", 0, UINT64_MAX, UINT64_MAX, 10000,
       openWait, openWait + poll + 10},
      {"the open wait counts from the pulse", 1500, UINT64_MAX, UINT64_MAX, 10000,
       openWait - 1500, openWait - 1500 + poll + 10},
      {"a pulse long before: shut at once", openWait + 500, UINT64_MAX, UINT64_MAX, 10000, 0, 10},
      {"the time-out ends the open wait", 0, UINT64_MAX, UINT64_MAX, 500, 500, 500 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh([](StatusPrinter&) {});
    ASSERT_EQ(OpenCashDrawerEx(), RESULT_OK);
    Sleep(DWORD(c.sinceThePulse));
    const uint64_t start = fake::Now();
    printer.drawerOpensAt = c.opensAt == UINT64_MAX ? UINT64_MAX : start + c.opensAt;
    printer.drawerShutAt = c.shutAt == UINT64_MAX ? UINT64_MAX : start + c.shutAt;
    EXPECT_EQ(WaitDrawerClosed(c.timeoutMs), RESULT_OK);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    EXPECT_GE(fake::Now() - start, c.atLeast);
    EXPECT_LE(fake::Now() - start, c.atMost);
  }
}

TEST_F(printerStatus, WaitDrawerClosedWithoutStatusFailsAtTheFirstLook) {
  printer.condition.drawerOpen = true;
  printer.condition.answersStatus = false;
  EXPECT_EQ(WaitDrawerClosed(60000), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_TIMEOUT});
  EXPECT_LE(fake::Now(), uint64_t{TARVIK_PRINTER_STATUS_WAIT_MS + 2 * kReadPollMs});
}

}  // namespace
