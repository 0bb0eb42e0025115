// The printer link on COM2 (open, write, close) and the two one-command
// operations on it, paper cut and cash drawer.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "library_fixture.h"
#include "tarvik.h"

namespace {

using fake::Bytes;
using fake::Outcome;

// Gives the calls made on COM2 as strings in call order, such as "CreateFileA COM2"; a WriteFile
// entry also carries its byte count, as in "WriteFile COM2 2". Tests compare whole lists, so an
// extra, absent or reordered call fails them.
std::vector<std::string> Com2Calls() { return fake::CallNames("COM2", true); }

// Adds a registered COM2 to the clean state of LibraryTest. The inherited TearDown still applies,
// so a test fails on leftover Win32 misuse even if its own checks hold.
class PrinterLinkTest : public LibraryTest {
 protected:
  // The base must run first: it empties the Win32 model, which would drop a COM2 registered
  // earlier.
  void SetUp() override {
    LibraryTest::SetUp();
    com2 = &fake::AddDevice("COM2");
  }
  // Points into the current model, so a test that calls fake::Reset() must take it again from
  // AddDevice before using it.
  fake::Device* com2 = nullptr;
};
// Lower case, so that the test names match the file names in a ctest -R filter.
using printerLink = PrinterLinkTest;

// --- OpenPort -----------------------------------------------------------------

TEST_F(printerLink, OpenPortAsksForAnExclusiveSynchronousOpenOfCom2) {
  ASSERT_TRUE(g_printerPort.OpenPort());
  EXPECT_NE(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
  EXPECT_EQ(com2->openCount, 1);

  // The order matters: the DCB is read before it is set because the port's own values are the
  // starting point, and both settings come after the open because they need its handle.
  EXPECT_EQ(Com2Calls(), (std::vector<std::string>{"CreateFileA COM2", "GetCommState COM2",
                                                   "SetCommState COM2", "GetCommTimeouts COM2",
                                                   "SetCommTimeouts COM2"}));
  // Asked without a device name, so the count of one also rules out an open of some other port or
  // file.
  const std::vector<fake::Call> opens = fake::CallsOf("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  // access, share mode, security, creation, flags, template
  EXPECT_EQ(opens[0].args, (std::vector<uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, 0,
                                                  OPEN_EXISTING, 0, 0}));
  g_printerPort.ClosePort();
}

// Only the four line fields may change; everything else the port reported
// (flow control, DTR/RTS, special characters, reserved words) goes back as read.
// Two poisons, so a field the code zeroes or fills shows up in one of them.
TEST_F(printerLink, OpenPortChangesOnlyTheLineFieldsOfTheDcb) {
  // The value 0x5A differs from both 0x00 and 0xFF in every byte, so a byte cleared or filled by
  // the code cannot pass for one left alone.
  for (uint8_t poison : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
    SCOPED_TRACE(testing::Message() << "poison 0x" << std::hex << int(poison));
    // SetUp runs once per test, not per loop pass, so each pass restores the model and the printer
    // state itself and registers a fresh COM2.
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    std::memset(&com2->dcb, poison, sizeof com2->dcb);
    // Copied from the poisoned block, so the expected value carries the poison in the flag bits
    // and reserved words too, and the byte-wise compare below covers them.
    DCB expected = com2->dcb;
    expected.BaudRate = 38400;
    expected.ByteSize = 8;
    expected.Parity = NOPARITY;
    expected.StopBits = ONESTOPBIT;

    ASSERT_TRUE(g_printerPort.OpenPort());
    EXPECT_EQ(std::memcmp(&com2->dcb, &expected, sizeof expected), 0);
    EXPECT_EQ(com2->dcb.BaudRate, 38400u);
    EXPECT_EQ(com2->dcb.ByteSize, 8);
    EXPECT_EQ(com2->dcb.Parity, 0);
    EXPECT_EQ(com2->dcb.StopBits, 0);
    g_printerPort.ClosePort();
  }
}

TEST_F(printerLink, OpenPortSetsEveryTimeoutWhateverThePortHad) {
  // Five distinct non-zero values: a field that OpenPort left alone or swapped with another would
  // keep a recognisable pattern.
  com2->timeouts = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  ASSERT_TRUE(g_printerPort.OpenPort());
  // In Win32, MAXDWORD here with both read totals at zero makes a read return at once with
  // whatever has already arrived.
  EXPECT_EQ(com2->timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(com2->timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(com2->timeouts.ReadTotalTimeoutConstant, 0u);
  // The write limit is 1 ms a byte plus 5000 ms, so a write of 412 bytes may wait 5412 ms. The
  // stalled-printer test below relies on these two values.
  EXPECT_EQ(com2->timeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(com2->timeouts.WriteTotalTimeoutConstant, 5000u);
  g_printerPort.ClosePort();
}

struct OpenFailureCase {
  const char* name;
  // Runs after COM2 is registered and before OpenPort. It either changes the device or scripts the
  // next outcome of one Win32 call.
  std::function<void(fake::Device&)> arrange;
  std::vector<std::string> calls;  // on COM2, in order
};

// Walks the failure through the steps of OpenPort. The expected list ends at the refused step,
// followed by CloseHandle only if CreateFileA had given a handle; a refused GetCommState thus
// yields open, get, close.
TEST_F(printerLink, OpenPortFailureAtAnyStepLeavesThePortClosed) {
  const std::vector<OpenFailureCase> cases = {
      {"COM2 absent", [](fake::Device& d) { d.absent = true; }, {"CreateFileA COM2"}},
      {"COM2 held by another process", [](fake::Device& d) { d.heldElsewhere = true; },
       {"CreateFileA COM2"}},
      {"CreateFileA refused",
       [](fake::Device&) { fake::Script("CreateFileA", {Outcome::Fail(ERROR_ACCESS_DENIED)}); },
       {"CreateFileA COM2"}},
      {"GetCommState refused",
       [](fake::Device&) { fake::Script("GetCommState", {Outcome::Fail()}); },
       {"CreateFileA COM2", "GetCommState COM2", "CloseHandle COM2"}},
      {"SetCommState refused",
       [](fake::Device&) { fake::Script("SetCommState", {Outcome::Fail()}); },
       {"CreateFileA COM2", "GetCommState COM2", "SetCommState COM2", "CloseHandle COM2"}},
      {"GetCommTimeouts refused",
       [](fake::Device&) { fake::Script("GetCommTimeouts", {Outcome::Fail()}); },
       {"CreateFileA COM2", "GetCommState COM2", "SetCommState COM2", "GetCommTimeouts COM2",
        "CloseHandle COM2"}},
      {"SetCommTimeouts refused",
       [](fake::Device&) { fake::Script("SetCommTimeouts", {Outcome::Fail()}); },
       {"CreateFileA COM2", "GetCommState COM2", "SetCommState COM2", "GetCommTimeouts COM2",
        "SetCommTimeouts COM2", "CloseHandle COM2"}},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Also drops outcomes scripted by the previous case, which could otherwise fail a step this
    // case expects to pass.
    fake::Reset();
    ResetPrinterForTesting();
    fake::Device& device = fake::AddDevice("COM2");
    c.arrange(device);

    EXPECT_FALSE(g_printerPort.OpenPort());
    EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
    EXPECT_EQ(Com2Calls(), c.calls);
    EXPECT_TRUE(device.written.empty());
  }
}

// Share mode 0 means a handle of our own elsewhere in the process blocks it too.
TEST_F(printerLink, OpenPortFailsWhileAnotherHandleOfThisProcessHoldsCom2) {
  HANDLE other = CreateFileA("COM2", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(g_printerPort.OpenPort());
  EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
  // Closed before the count, so zero open handles shows that the refused OpenPort left none
  // behind.
  CloseHandle(other);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(printerLink, OpenPortOnAnOpenPortChangesNothing) {
  ASSERT_TRUE(g_printerPort.OpenPort());
  const HANDLE held = g_printerPort.m_hComm;
  const size_t callsBefore = fake::Calls().size();

  // FALSE does not mean the port is closed: here it is open and stays so. A caller has to look at
  // m_hComm to tell this from a failed open.
  EXPECT_FALSE(g_printerPort.OpenPort());
  EXPECT_EQ(g_printerPort.m_hComm, held);
  EXPECT_EQ(fake::Calls().size(), callsBefore);
  EXPECT_EQ(com2->openCount, 1);
  EXPECT_TRUE(g_printerPort.Write("x", 1));  // still usable
  g_printerPort.ClosePort();
}

// --- Write ----------------------------------------------------------------------

struct WriteCase {
  const char* name;
  // Once the script is used up, calls succeed in full: two failures in the script give three
  // attempts and all 5 bytes on the wire.
  std::vector<Outcome> script;  // outcomes of the WriteFile calls, in order
  bool result;
  size_t attempts;
  // Length of the leading part of the data that reaches the device; a failed attempt adds nothing
  // to it.
  size_t bytesOnWire;
};

// Only a WriteFile that reports failure is tried again. A success with a short count ends the run
// with FALSE: after one failure and then 3 of 5 bytes, there are two attempts and 3 bytes out. The
// spare success after five failures would be taken by a sixth attempt, so that case pins the upper
// limit.
TEST_F(printerLink, WriteMakesUpToFiveAttemptsOfTheWholeRun) {
  const Bytes data = {0x1B, 0x40, 0x41, 0x42, 0x43};
  const Outcome fail = Outcome::Fail(), ok = Outcome::Succeed();
  const std::vector<WriteCase> cases = {
      {"first attempt succeeds", {}, true, 1, 5},
      {"fails twice, then succeeds", {fail, fail}, true, 3, 5},
      {"fails four times, fifth succeeds", {fail, fail, fail, fail}, true, 5, 5},
      {"fails five times", {fail, fail, fail, fail, fail, ok}, false, 5, 0},
      {"fails more often than five", {fail, fail, fail, fail, fail, fail, fail}, false, 5, 0},
      // Part of the run is out already: another attempt would repeat it.
      {"short write", {Outcome::Succeed(2)}, false, 1, 2},
      {"fails, then a short write", {fail, Outcome::Succeed(3)}, false, 2, 3},
      {"nothing written but success", {Outcome::Succeed(0)}, false, 1, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    ASSERT_TRUE(g_printerPort.OpenPort());
    fake::Script("WriteFile", c.script);

    EXPECT_EQ(g_printerPort.Write(data.data(), static_cast<DWORD>(data.size())) != FALSE,
              c.result);
    const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
    ASSERT_EQ(writes.size(), c.attempts);
    for (const fake::Call& w : writes) {
      EXPECT_EQ(w.arg, data.size()) << "every attempt is of the whole run";
      EXPECT_EQ(w.args, (std::vector<uint64_t>{1, 0})) << "a count variable, no OVERLAPPED";
    }
    EXPECT_EQ(com2->written, Bytes(data.begin(), data.begin() + c.bytesOnWire));
    EXPECT_NE(g_printerPort.m_hComm, INVALID_HANDLE_VALUE) << "Write never closes the port";
    g_printerPort.ClosePort();
  }
}

TEST_F(printerLink, WriteOnAClosedPortCallsNothing) {
  // COM2 is registered, so the refusal comes from the closed link, not from a missing port. Write
  // has to check the handle before it calls WriteFile.
  EXPECT_FALSE(g_printerPort.Write("abc", 3));
  EXPECT_TRUE(fake::Calls().empty());
  EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
}

TEST_F(printerLink, WriteOfNoBytesIsOneEmptyWriteFile) {
  ASSERT_TRUE(g_printerPort.OpenPort());
  // Zero bytes written equals zero asked, so this is a success at the first attempt. A count of
  // zero for a five-byte run is a failure, as the table above shows.
  EXPECT_TRUE(g_printerPort.Write("", 0));
  const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].arg, 0u);
  EXPECT_TRUE(com2->written.empty());
  g_printerPort.ClosePort();
}

// --- ClosePort --------------------------------------------------------------------

TEST_F(printerLink, ClosePortOnAClosedPortCallsNothing) {
  // FALSE here only says there was nothing to close, and no invalid handle is passed to
  // CloseHandle.
  EXPECT_FALSE(g_printerPort.ClosePort());
  EXPECT_TRUE(fake::CallsOf("CloseHandle").empty());
}

TEST_F(printerLink, ClosePortLeavesThePortClosedEvenWhenCloseHandleFails) {
  ASSERT_TRUE(g_printerPort.OpenPort());
  EXPECT_TRUE(g_printerPort.ClosePort());
  EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(g_printerPort.OpenPort());
  // Scripted after the second open, so it applies to the second close; the count of two below
  // includes the earlier, successful one.
  fake::Script("CloseHandle", {Outcome::Fail()});
  EXPECT_FALSE(g_printerPort.ClosePort());
  EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake::CallsOf("CloseHandle").size(), 2u);
  // Works only because m_hComm was reset despite the failure; an OpenPort that still saw a handle
  // would return FALSE without a call.
  EXPECT_TRUE(g_printerPort.OpenPort()) << "a failed close must not wedge the link";
  g_printerPort.ClosePort();
}

// --- CutPaper and OpenCashDrawerEx --------------------------------------------------

struct CommandCase {
  const char* name;
  std::function<int()> call;
  // The complete output of the command, with nothing before or after it.
  Bytes bytes;
};

// Shared by the tests below, so a command added here is also checked on an unavailable port and
// with failing writes. Only the exact value 1 selects ESC i; every other value listed, negative
// ones included, gives ESC m. The value 257 is 0x101, whose low byte is 1, so it would expose a
// narrowing of the argument.
std::vector<CommandCase> CommandCases() {
  const Bytes escI = {0x1B, 0x69}, escM = {0x1B, 0x6D};
  return {
      {"CutPaper(1)", [] { return CutPaper(1); }, escI},
      {"CutPaper(0)", [] { return CutPaper(0); }, escM},
      {"CutPaper(2)", [] { return CutPaper(2); }, escM},
      {"CutPaper(-1)", [] { return CutPaper(-1); }, escM},
      {"CutPaper(INT_MIN)", [] { return CutPaper(INT_MIN); }, escM},
      {"CutPaper(INT_MAX)", [] { return CutPaper(INT_MAX); }, escM},
      {"CutPaper(257)", [] { return CutPaper(257); }, escM},  // not just the low byte
      {"OpenCashDrawerEx", [] { return OpenCashDrawerEx(); }, {0x1B, 0x70, 0x30, 0x8F, 0x9F}},
  };
}

TEST_F(printerLink, EachCommandIsOneWriteOfItsBytesBetweenOpenAndClose) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");

    EXPECT_EQ(c.call(), RESULT_OK);
    EXPECT_EQ(com2->written, c.bytes);
    const std::vector<std::string> calls = Com2Calls();
    // Must stop the test if it fails, since the check of the last two entries steps back two from
    // the end.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "CreateFileA COM2");
    // The close follows the write at once: no wait in between.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"WriteFile COM2 " + std::to_string(c.bytes.size()),
                                        "CloseHandle COM2"}));
    // Counts writes to every device, so a command cannot have split its bytes or sent some
    // elsewhere.
    EXPECT_EQ(fake::CallsOf("WriteFile").size(), 1u);
    EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }
}

TEST_F(printerLink, CommandsOnAnUnavailablePortFailAndSendNothing) {
  // An empty function means COM2 is not added to the model at all, unlike the absent case, where
  // the device is registered but marked as missing.
  const std::vector<std::pair<const char*, std::function<void(fake::Device&)>>> ports = {
      {"absent", [](fake::Device& d) { d.absent = true; }},
      {"not registered at all", nullptr},
      {"held elsewhere", [](fake::Device& d) { d.heldElsewhere = true; }},
      {"refusing its settings", [](fake::Device&) { fake::Script("SetCommState", {Outcome::Fail()}); }},
  };
  for (const auto& [portName, arrange] : ports) {
    for (const CommandCase& c : CommandCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", COM2 " << portName);
      fake::Reset();
      ResetPrinterForTesting();
      if (arrange) arrange(fake::AddDevice("COM2"));

      EXPECT_EQ(c.call(), RESULT_FAIL);
      EXPECT_TRUE(fake::CallsOf("WriteFile").empty());
      // FindDevice gives null for the unregistered case, which then has no written bytes to check.
      if (fake::Device* d = fake::FindDevice("COM2")) EXPECT_TRUE(d->written.empty());
      EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
      EXPECT_EQ(fake::OpenHandleCount(), 0);
    }
  }
}

// Covers both ways a write can end badly. Five failures use up every attempt; one byte accepted is
// short of even the two-byte cut command, so there is no second attempt. The script's length is
// therefore also the expected number of WriteFile calls, 5 or 1.
TEST_F(printerLink, ACommandWhoseWriteFailedReportsFailureAndStillCloses) {
  const Outcome fail = Outcome::Fail();
  for (const std::vector<Outcome>& script :
       {std::vector<Outcome>{fail, fail, fail, fail, fail}, {Outcome::Succeed(1)}}) {
    for (const CommandCase& c : CommandCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << script.size() << " scripted writes");
      fake::Reset();
      ResetPrinterForTesting();
      fake::AddDevice("COM2");
      fake::Script("WriteFile", script);

      EXPECT_EQ(c.call(), RESULT_FAIL);
      EXPECT_EQ(fake::CallsOf("WriteFile").size(), script.size());
      // The port is closed once, after the last attempt, not between attempts.
      EXPECT_EQ(fake::CallsOf("CloseHandle").size(), 1u);
      EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
      EXPECT_EQ(fake::OpenHandleCount(), 0);
    }
  }
}

// An operation that finds the port open uses it as it is, and still closes it.
TEST_F(printerLink, ACommandOnAnAlreadyOpenPortDoesNotOpenAgain) {
  // Opened by hand, so the single CreateFileA counted below is this one. CutPaper closes it all
  // the same, and a caller that wants to go on must open the port again.
  ASSERT_TRUE(g_printerPort.OpenPort());
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  EXPECT_EQ(fake::CallsOf("CreateFileA").size(), 1u);
  EXPECT_EQ(com2->written, (Bytes{0x1B, 0x69}));
  EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

// --- A printer that stops taking bytes ----------------------------------------

// Switched off, out of paper with hardware flow control: the first write of
// each operation waits out its time-out (1 ms a byte + 5 s), nothing more is
// tried, the operation fails and the port is closed. Once the printer takes
// bytes again the next operation goes through.
TEST_F(printerLink, AStalledPrinterCostsEachOperationOneWriteTimeout) {
  // 64 x 48 dots make two bands of 24 rows, with no padding as 64 is a multiple of 32. Each band
  // is 14 + 3 * 64 = 206 bytes, so the job is 412 bytes, sent in one write.
  const bmp::Bytes logo = bmp::Picture(64, 48, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; });
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<int()> call;
    // For BeginPrint this is the 4 bytes of "one\n"; the later texts are not reached once the
    // first write has failed.
    uint64_t firstWrite;  // bytes of the operation's first WriteFile
  } cases[] = {
      {"CutPaper", [] {}, [] { return CutPaper(1); }, 2},
      {"OpenCashDrawerEx", [] {}, [] { return OpenCashDrawerEx(); }, 5},
      {"BeginPrint",
       [] {
         PrintText("one\n", 0);
         PrintText("TWO", 30);
         PrintText("three\n", 0);
       },
       [] { return BeginPrint(0); }, 4},
      {"PrintBitmapFile", [] {}, [] { return PrintBitmapFile("c:\\logo.bmp", 1); }, 2 * (14 + 24 * 8)},
  };
  for (const auto& c : cases)
    for (uint64_t takes : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", the printer takes " << takes << " bytes");
      fake::Reset();
      ResetPrinterForTesting();
      com2 = &fake::AddDevice("COM2");
      fake::AddFile("c:\\logo.bmp", logo);
      // Set after the device is registered and before the operation, so the port opens normally
      // and only the write stalls.
      com2->takes = takes;
      c.arrange();

      const uint64_t start = fake::Now();
      EXPECT_EQ(c.call(), RESULT_FAIL);
      // Pauses made with Sleep are taken out, which leaves the time spent waiting in WriteFile:
      // 5002 ms for CutPaper, 5412 ms for the logo.
      uint64_t slept = 0;
      for (const fake::Call& sleep : fake::CallsOf("Sleep")) slept += sleep.arg;
      EXPECT_EQ(fake::Now() - start - slept, c.firstWrite + 5000);
      // A timed-out write counts as a short write, even with no byte taken, so it is not repeated.
      // Five attempts would make the caller wait more than 25 seconds.
      EXPECT_EQ(fake::CallsOf("WriteFile").size(), 1u);
      EXPECT_EQ(com2->written.size(), std::min(takes, c.firstWrite));
      EXPECT_EQ(g_printerPort.m_hComm, INVALID_HANDLE_VALUE);
      EXPECT_EQ(fake::OpenHandleCount(), 0);

      // Lifts the limit without a reset of the library, so the retry runs on the state the failed
      // operation left behind.
      com2->takes = UINT64_MAX;
      // Cleared so that bytes found after the second call can only come from it.
      com2->written.clear();
      // Queues the texts again, so the BeginPrint case has something to print whatever became of
      // the failed job.
      c.arrange();
      EXPECT_EQ(c.call(), RESULT_OK);
      EXPECT_FALSE(com2->written.empty());
    }
}

// The stand-in itself: a stalled port with time-outs that wait for ever must
// show up as misuse, not hang the test or pass it.
TEST_F(printerLink, StandInFlagsWritesThatWouldWaitForEver) {
  // One set has a write constant of MAXDWORD; the other has both write totals at zero, which in
  // Win32 means no time-out at all.
  for (const COMMTIMEOUTS& timeouts :
       {COMMTIMEOUTS{MAXDWORD, 0, 0, 0, MAXDWORD}, COMMTIMEOUTS{0, 0, 0, 0, 0}}) {
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    com2->takes = 0;
    ASSERT_TRUE(g_printerPort.OpenPort());
    COMMTIMEOUTS set = timeouts;
    // Has to follow OpenPort, which sets its own time-outs and would overwrite these.
    ASSERT_TRUE(SetCommTimeouts(g_printerPort.m_hComm, &set));
    EXPECT_FALSE(g_printerPort.Write("\x1B\x69", 2));
    ASSERT_EQ(fake::Violations().size(), 1u);
    EXPECT_NE(fake::Violations()[0].find("for ever"), std::string::npos);
    // The misuse was provoked on purpose; left in place after the last pass, it would be reported
    // as a failure by TearDown.
    fake::ClearViolations();
    g_printerPort.ClosePort();
  }
}

}  // namespace
