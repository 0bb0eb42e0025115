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
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_TRUE(g_printer.port.IsOpen());
  EXPECT_EQ(com2->openCount, 1);

  EXPECT_EQ(Com2Calls(),
            (std::vector<std::string>{"CreateFileA COM2", "GetCommState COM2", "SetCommState COM2",
                                      "GetCommTimeouts COM2", "SetCommTimeouts COM2"}));
  const std::vector<fake::Call> opens = fake::CallsOf("CreateFileA");
  ASSERT_EQ(opens.size(), 1u);
  // access, share mode, security, creation, flags, template
  EXPECT_EQ(opens[0].args,
            (std::vector<uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0}));
  g_printer.port.ClosePort();
}

// Only the four line fields may change; everything else the port reported
// (flow control, DTR/RTS, special characters, reserved words) goes back as read.
// Two poisons, so a field the code zeroes or fills shows up in one of them.
TEST_F(printerLink, OpenPortChangesOnlyTheLineFieldsOfTheDcb) {
  for (uint8_t poison : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
    SCOPED_TRACE(testing::Message() << "poison 0x" << std::hex << int(poison));
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    std::memset(&com2->dcb, poison, sizeof com2->dcb);
    DCB expected = com2->dcb;
    expected.BaudRate = 38400;
    expected.ByteSize = 8;
    expected.Parity = NOPARITY;
    expected.StopBits = ONESTOPBIT;

    ASSERT_TRUE(g_printer.port.OpenPort());
    EXPECT_EQ(std::memcmp(&com2->dcb, &expected, sizeof expected), 0);
    EXPECT_EQ(com2->dcb.BaudRate, 38400u);
    EXPECT_EQ(com2->dcb.ByteSize, 8);
    EXPECT_EQ(com2->dcb.Parity, 0);
    EXPECT_EQ(com2->dcb.StopBits, 0);
    g_printer.port.ClosePort();
  }
}

TEST_F(printerLink, OpenPortSetsEveryTimeoutWhateverThePortHad) {
  com2->timeouts = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_EQ(com2->timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(com2->timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(com2->timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(com2->timeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(com2->timeouts.WriteTotalTimeoutConstant, 5000u);
  g_printer.port.ClosePort();
}

struct OpenFailureCase {
  const char* name;
  // Runs after COM2 is registered and before OpenPort. It either changes the device or scripts the
  // next outcome of one Win32 call.
  std::function<void(fake::Device&)> arrange;
  std::vector<std::string> calls;  // on COM2, in order
};

TEST_F(printerLink, OpenPortFailureAtAnyStepLeavesThePortClosed) {
  const std::vector<OpenFailureCase> cases = {
      {"COM2 absent", [](fake::Device& d) { d.absent = true; }, {"CreateFileA COM2"}},
      {"COM2 held by another process",
       [](fake::Device& d) { d.heldElsewhere = true; },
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
    fake::Reset();
    ResetPrinterForTesting();
    fake::Device& device = fake::AddDevice("COM2");
    c.arrange(device);

    EXPECT_FALSE(g_printer.port.OpenPort());
    EXPECT_FALSE(g_printer.port.IsOpen());
    EXPECT_EQ(fake::OpenHandleCount(), 0);
    EXPECT_EQ(Com2Calls(), c.calls);
    EXPECT_TRUE(device.written.empty());
  }
}

// Share mode 0 means a handle of our own elsewhere in the process blocks it too.
TEST_F(printerLink, OpenPortFailsWhileAnotherHandleOfThisProcessHoldsCom2) {
  HANDLE other = CreateFileA("COM2", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(g_printer.port.OpenPort());
  EXPECT_FALSE(g_printer.port.IsOpen());
  CloseHandle(other);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(printerLink, OpenPortOnAnOpenPortChangesNothing) {
  ASSERT_TRUE(g_printer.port.OpenPort());
  const size_t callsBefore = fake::Calls().size();

  EXPECT_FALSE(g_printer.port.OpenPort());
  EXPECT_TRUE(g_printer.port.IsOpen());
  EXPECT_EQ(fake::Calls().size(), callsBefore);
  EXPECT_EQ(com2->openCount, 1);
  EXPECT_TRUE(g_printer.port.Write("x", 1));  // still usable
  g_printer.port.ClosePort();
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
    ASSERT_TRUE(g_printer.port.OpenPort());
    fake::Script("WriteFile", c.script);

    EXPECT_EQ(g_printer.port.Write(data.data(), static_cast<DWORD>(data.size())) != FALSE, c.result);
    const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
    ASSERT_EQ(writes.size(), c.attempts);
    for (const fake::Call& w : writes) {
      EXPECT_EQ(w.arg, data.size()) << "every attempt is of the whole run";
      EXPECT_EQ(w.args, (std::vector<uint64_t>{1, 0})) << "a count variable, no OVERLAPPED";
    }
    EXPECT_EQ(com2->written, Bytes(data.begin(), data.begin() + c.bytesOnWire));
    EXPECT_TRUE(g_printer.port.IsOpen()) << "Write never closes the port";
    g_printer.port.ClosePort();
  }
}

TEST_F(printerLink, WriteOnAClosedPortCallsNothing) {
  EXPECT_FALSE(g_printer.port.Write("abc", 3));
  EXPECT_TRUE(fake::Calls().empty());
  EXPECT_FALSE(g_printer.port.IsOpen());
}

TEST_F(printerLink, WriteOfNoBytesIsOneEmptyWriteFile) {
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_TRUE(g_printer.port.Write("", 0));
  const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].arg, 0u);
  EXPECT_TRUE(com2->written.empty());
  g_printer.port.ClosePort();
}

// --- ClosePort --------------------------------------------------------------------

// The bounded read: what came, as soon as it came; nothing after the bound;
// and no ReadFile at all on a closed port.
TEST_F(printerLink, ReadWaitsForTheFirstByteWithinItsBoundOnly) {
  ASSERT_TRUE(g_printer.port.OpenPort());
  uint8_t got[8] = {};
  DWORD count = 99;
  com2->Send(Bytes{0x12, 0x16}, 35);
  uint64_t start = fake::Now();
  EXPECT_TRUE(g_printer.port.Read(got, sizeof got, 200, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(got[0], 0x12);
  EXPECT_EQ(got[1], 0x16);
  EXPECT_LE(fake::Now() - start, 35u + kReadPollMs);

  start = fake::Now();
  EXPECT_TRUE(g_printer.port.Read(got, sizeof got, 200, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_GE(fake::Now() - start, 200u);
  EXPECT_LE(fake::Now() - start, 200u + kReadPollMs);
  EXPECT_EQ(g_printer.port.Failure(), DWORD{ERROR_SUCCESS});

  fake::Script("ReadFile", {Outcome::Fail(ERROR_NOT_READY)}, "COM2");
  EXPECT_FALSE(g_printer.port.Read(got, sizeof got, 200, &count));
  EXPECT_EQ(g_printer.port.Failure(), DWORD{ERROR_NOT_READY});
  g_printer.port.ClosePort();

  const size_t before = fake::Calls().size();
  EXPECT_FALSE(g_printer.port.Read(got, sizeof got, 200, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fake::Calls().size(), before);
}

TEST_F(printerLink, ClosePortOnAClosedPortCallsNothing) {
  EXPECT_FALSE(g_printer.port.ClosePort());
  EXPECT_TRUE(fake::CallsOf("CloseHandle").empty());
}

TEST_F(printerLink, ClosePortLeavesThePortClosedEvenWhenCloseHandleFails) {
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_TRUE(g_printer.port.ClosePort());
  EXPECT_FALSE(g_printer.port.IsOpen());

  ASSERT_TRUE(g_printer.port.OpenPort());
  fake::Script("CloseHandle", {Outcome::Fail()});
  EXPECT_FALSE(g_printer.port.ClosePort());
  EXPECT_FALSE(g_printer.port.IsOpen());
  EXPECT_EQ(fake::CallsOf("CloseHandle").size(), 2u);
  EXPECT_TRUE(g_printer.port.OpenPort()) << "a failed close must not wedge the link";
  g_printer.port.ClosePort();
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
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "CreateFileA COM2");
    // The close follows the write at once: no wait in between.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"WriteFile COM2 " + std::to_string(c.bytes.size()),
                                        "CloseHandle COM2"}));
    EXPECT_EQ(fake::CallsOf("WriteFile").size(), 1u);
    EXPECT_FALSE(g_printer.port.IsOpen());
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }
}

TEST_F(printerLink, CommandsOnAnUnavailablePortFailAndSendNothing) {
  const std::vector<std::pair<const char*, std::function<void(fake::Device&)>>> ports = {
      {"absent", [](fake::Device& d) { d.absent = true; }},
      {"not registered at all", nullptr},
      {"held elsewhere", [](fake::Device& d) { d.heldElsewhere = true; }},
      {"refusing its settings",
       [](fake::Device&) { fake::Script("SetCommState", {Outcome::Fail()}); }},
  };
  for (const auto& [portName, arrange] : ports) {
    for (const CommandCase& c : CommandCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", COM2 " << portName);
      fake::Reset();
      ResetPrinterForTesting();
      if (arrange) arrange(fake::AddDevice("COM2"));

      EXPECT_EQ(c.call(), RESULT_FAIL);
      EXPECT_TRUE(fake::CallsOf("WriteFile").empty());
      if (fake::Device* d = fake::FindDevice("COM2")) EXPECT_TRUE(d->written.empty());
      EXPECT_FALSE(g_printer.port.IsOpen());
      EXPECT_EQ(fake::OpenHandleCount(), 0);
    }
  }
}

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
      EXPECT_EQ(fake::CallsOf("CloseHandle").size(), 1u);
      EXPECT_FALSE(g_printer.port.IsOpen());
      EXPECT_EQ(fake::OpenHandleCount(), 0);
    }
  }
}

// An operation that finds the port open uses it as it is, and still closes it.
TEST_F(printerLink, ACommandOnAnAlreadyOpenPortDoesNotOpenAgain) {
  ASSERT_TRUE(g_printer.port.OpenPort());
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  EXPECT_EQ(fake::CallsOf("CreateFileA").size(), 1u);
  EXPECT_EQ(com2->written, (Bytes{0x1B, 0x69}));
  EXPECT_FALSE(g_printer.port.IsOpen());
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

// --- A printer that stops taking bytes ----------------------------------------

// Switched off, out of paper with hardware flow control: the first write of
// each operation waits out its time-out (1 ms a byte + 5 s), nothing more is
// tried, the operation fails and the port is closed. Once the printer takes
// bytes again the next operation goes through.
TEST_F(printerLink, AStalledPrinterCostsEachOperationOneWriteTimeout) {
  const bmp::Bytes logo = bmp::Picture(64, 48, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; });
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<int()> call;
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
      {"PrintBitmapFile", [] {}, [] { return PrintBitmapFile("c:\\logo.bmp", 1); },
       2 * (14 + 24 * 8)},
  };
  for (const auto& c : cases)
    for (uint64_t takes : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", the printer takes " << takes << " bytes");
      fake::Reset();
      ResetPrinterForTesting();
      com2 = &fake::AddDevice("COM2");
      fake::AddFile("c:\\logo.bmp", logo);
      com2->takes = takes;
      c.arrange();

      const uint64_t start = fake::Now();
      EXPECT_EQ(c.call(), RESULT_FAIL);
      uint64_t slept = 0;
      for (const fake::Call& sleep : fake::CallsOf("Sleep")) slept += sleep.arg;
      EXPECT_EQ(fake::Now() - start - slept, c.firstWrite + 5000);
      EXPECT_EQ(fake::CallsOf("WriteFile").size(), 1u);
      EXPECT_EQ(com2->written.size(), std::min(takes, c.firstWrite));
      EXPECT_FALSE(g_printer.port.IsOpen());
      EXPECT_EQ(fake::OpenHandleCount(), 0);

      com2->takes = UINT64_MAX;
      com2->written.clear();
      c.arrange();
      EXPECT_EQ(c.call(), RESULT_OK);
      EXPECT_FALSE(com2->written.empty());
    }
}

// The stand-in itself: a stalled port with time-outs that wait for ever must
// show up as misuse, not hang the test or pass it.
TEST_F(printerLink, StandInFlagsWritesThatWouldWaitForEver) {
  for (const COMMTIMEOUTS& timeouts :
       {COMMTIMEOUTS{MAXDWORD, 0, 0, 0, MAXDWORD}, COMMTIMEOUTS{0, 0, 0, 0, 0}}) {
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    com2->takes = 0;
    ASSERT_TRUE(g_printer.port.OpenPort());
    com2->timeouts = timeouts;  // as if the port's time-outs had been set so
    EXPECT_FALSE(g_printer.port.Write("\x1B\x69", 2));
    ASSERT_EQ(fake::Violations().size(), 1u);
    EXPECT_NE(fake::Violations()[0].find("for ever"), std::string::npos);
    fake::ClearViolations();
    g_printer.port.ClosePort();
  }
}

}  // namespace

namespace {

// --- A command cut off part-way ------------------------------------------------

Bytes Zeros(size_t n) { return Bytes(n, 0x00); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One band of an 8-dot-wide logo, centred: ESC a 1 (0-2), ESC 3 0 (3-5),
// ESC * 33 8 0 (6-10), 24 data bytes (11-34), LF (35), ESC 2 (36-37).
const Bytes kOneBand = Cat({{0x1B, 0x61, 0x31, 0x1B, 0x33, 0x00, 0x1B, 0x2A, 0x21, 0x08, 0x00},
                            Bytes(24, 0x5A),
                            {0x0A, 0x1B, 0x32}});

// What the printer still expects after each cut, reading the missing bytes
// as zeros: a zero nL or nH shrinks the image it announces.
TEST(commandBytesOwed, FollowsTheCommandsThisLibrarySends) {
  const Bytes wide = Cat({{0x1B, 0x2A, 0x21, 0x80, 0x01}, Bytes(1152, 0xFF), {0x0A}});
  const Bytes pieces = {0x1D, 0x21, 0x11, 0x0A, 0x0D, 0x1B, 0x40, 0x1B,
                        0x70, 0x30, 0x8F, 0x9F, 0x1B, 0x69, 0x1B, 0x6D};
  const struct {
    const char* name;
    const Bytes* run;
    DWORD written;
    DWORD owed;
  } cases[] = {
      {"nothing sent", &kOneBand, 0, 0},
      {"inside ESC a", &kOneBand, 2, 1},
      {"between ESC a and ESC 3", &kOneBand, 3, 0},
      {"inside ESC 3 0", &kOneBand, 5, 1},
      {"ESC alone of ESC *", &kOneBand, 7, 1},
      {"ESC * without its mode", &kOneBand, 8, 3},
      {"ESC * 33 without nL nH: zeros announce no dots", &kOneBand, 9, 2},
      {"ESC * 33 nL without nH", &kOneBand, 10, 1 + 3 * 8},
      {"header whole, no data", &kOneBand, 11, 24},
      {"part of the data", &kOneBand, 20, 15},
      {"last data byte missing", &kOneBand, 34, 1},
      {"data whole, LF missing", &kOneBand, 35, 0},
      {"inside ESC 2", &kOneBand, 37, 1},
      {"all of it", &kOneBand, 38, 0},
      {"a 384-dot band, nL sent, nH not", &wide, 4, 1 + 3 * 128},
      {"a 384-dot band, 100 data bytes in", &wide, 105, 1052},
      {"inside GS ! n", &pieces, 2, 1},
      {"after LF CR, inside ESC @", &pieces, 6, 1},
      {"inside ESC p m t1 t2", &pieces, 9, 3},
      {"between ESC i and ESC m", &pieces, 14, 0},
      {"count past the run is taken as the run", &pieces, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommandBytesOwed(c.run->data(), DWORD(c.run->size()), c.written), c.owed);
  }
}

// Every row of the table, cut after each of its bytes past those that name
// it, owes the rest of itself: the byte count reads the table as the writers
// send from it. (Cut sooner, the zeros that follow name another command.)
TEST(commandBytesOwed, EachCommandOfTheTableOwesWhatItLacks) {
  for (size_t id = 0; id < kEscPosCommandCount; ++id) {
    const EscPosCommand& command = kEscPosCommands[id];
    SCOPED_TRACE(command.name);
    for (DWORD cut = command.named; cut < command.length; ++cut) {
      // The parameters of the moment of a bit image: one column.
      Bytes run(command.bytes, command.bytes + command.length);
      if (command.rule == EscPosLength::kBitImage) run[3] = 1;
      const DWORD rest = command.rule == EscPosLength::kBitImage && cut > 3 ? 3 : 0;
      EXPECT_EQ(CommandBytesOwed(run.data(), DWORD(run.size()), cut),
                command.length - cut + rest)
          << "cut after " << cut;
    }
  }
}

// A command added to the table is counted at once: ESC E n, which the
// library's table does not know (ESC and a letter: two bytes).
TEST(commandBytesOwed, ACommandAddedToTheTableIsCountedByIt) {
  std::vector<EscPosCommand> extended(kEscPosCommands, kEscPosCommands + kEscPosCommandCount);
  extended.push_back({"ESC E n", {0x1B, 'E', 0x01}, 2, 3, EscPosLength::kFixed});
  const EscPosTable table = {extended.data(), extended.size()};
  const Bytes run = {0x1B, 'E', 0x01, 0x1B, 0x69};
  EXPECT_EQ(CommandBytesOwed(run.data(), DWORD(run.size()), 2), 0u);
  EXPECT_EQ(CommandBytesOwed(run.data(), DWORD(run.size()), 2, table), 1u);
  EXPECT_EQ(CommandBytesOwed(run.data(), DWORD(run.size()), 4, table), 1u);
  EXPECT_EQ(CommandBytesOwed(run.data(), DWORD(run.size()), 3, table), 0u);
}

class CutOffTest : public PrinterLinkTest {
 protected:
  void SetUp() override {
    PrinterLinkTest::SetUp();
    fake::AddFile("c:\\logo.bmp", Logo());
    fake::AddFile("c:\\other.bmp", bmp::Picture(8, 1, [](uint32_t x, uint32_t) { return x == 0; }));
  }
  // 8 dots wide, one byte a row: one band of 24 data bytes, as kOneBand.
  static bmp::Bytes Logo() {
    bmp::Layout s;
    s.width = 8;
    s.height = 24;
    return bmp::Build(
        s, bmp::DotRows(8, 24, 1, [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0; }));
  }
  // Prints the logo with its one write cut off after `taken` bytes.
  void CutLogoAfter(uint64_t taken) {
    fake::Script("WriteFile", {Outcome::Succeed(int64_t(taken))}, "COM2");
    SetLastError(0xDEAD0001);
    ASSERT_EQ(PrintBitmapFile("c:\\logo.bmp", 1), RESULT_FAIL);
    ASSERT_EQ(GetLastError(), ERROR_TIMEOUT);
    ASSERT_EQ(com2->written.size(), taken);
    logoBytes_ = Bytes(com2->written.begin(), com2->written.end());
    com2->written.clear();
  }
  Bytes logoBytes_;
};
using cutOff = CutOffTest;

// The rest of the band goes out as zeros and a line feed, and the band's
// ESC 3 0 is undone with ESC 2, in the same WriteFile as the next
// operation's own first bytes, whatever that is.
TEST_F(cutOff, TheNextOperationCompletesTheBandFirst) {
  const Bytes filler = Cat({Zeros(15), {0x0A, 0x1B, 0x32}});  // 9 of 24 data bytes went out
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<int()> call;
    Bytes firstWrite;  // the operation's own first piece
    size_t ownBytes;   // all the bytes the operation sends of its own
  } cases[] = {
      {"CutPaper", [] {}, [] { return CutPaper(1); }, {0x1B, 0x69}, 2},
      {"OpenCashDrawerEx",
       [] {},
       [] { return OpenCashDrawerEx(); },
       {0x1B, 0x70, 0x30, 0x8F, 0x9F},
       5},
      {"BeginPrint",
       [] {
         PrintText("TOTAL 4.20\n", 0);
         PrintText("THANKS", 30);
       },
       [] { return BeginPrint(0); }, Bytes{'T', 'O', 'T', 'A', 'L', ' ', '4', '.', '2', '0', '\n'},
       11 + 3 + 5 + 6 + 4 + 2},
      {"PrintBitmapFile",
       [] {},
       [] { return PrintBitmapFile("c:\\other.bmp", 0); },
       {},
       14 + 24 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    fake::AddFile("c:\\logo.bmp", Logo());
    fake::AddFile("c:\\other.bmp", bmp::Picture(8, 1, [](uint32_t x, uint32_t) { return x == 0; }));
    ASSERT_NO_FATAL_FAILURE(CutLogoAfter(20));
    c.arrange();
    const size_t writesBefore = fake::CallsOf("WriteFile").size();

    SetLastError(0xDEAD0001);
    EXPECT_EQ(c.call(), RESULT_OK);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
    ASSERT_GT(writes.size(), writesBefore);
    const Bytes& first = writes[writesBefore].data;
    ASSERT_GE(first.size(), filler.size() + c.firstWrite.size());
    const auto own = first.begin() + static_cast<std::ptrdiff_t>(filler.size());
    EXPECT_EQ(Bytes(first.begin(), own), filler);
    if (!c.firstWrite.empty()) EXPECT_EQ(Bytes(own, first.end()), c.firstWrite);
    EXPECT_EQ(com2->written.size(), filler.size() + c.ownBytes);

    // Owed once only.
    com2->written.clear();
    c.arrange();
    EXPECT_EQ(c.call(), RESULT_OK);
    EXPECT_EQ(com2->written.size(), c.ownBytes);
  }
}

// Where the cut falls decides the filler: nothing when it fell before the
// band's ESC 3 0; the header's own missing bytes when it fell inside the
// header; and ESC 2 whenever the ESC 3 0 went out and its ESC 2 did not, so
// the next receipt's lines are spaced as before the logo. The band: ESC a 1
// (0-2), ESC 3 0 (3-5), ESC * 33 8 0 and 24 dots (6-34), LF (35), ESC 2
// (36-37).
TEST_F(cutOff, TheFillerIsWhatTheCommandInFlightStillExpects) {
  const Bytes cut = {0x1B, 0x69};
  const Bytes spacing = {0x1B, 0x32};
  const struct {
    uint64_t taken;
    Bytes firstWrite;
  } cases[] = {
      {0, cut},
      {3, cut},
      {5, Cat({Zeros(1), {0x0A}, spacing, cut})},  // ESC 3 and a zero: ESC 3 0 all the same
      {6, Cat({spacing, cut})},
      {9, Cat({Zeros(2), {0x0A}, spacing, cut})},
      {10, Cat({Zeros(25), {0x0A}, spacing, cut})},
      {34, Cat({{0x00, 0x0A}, spacing, cut})},
      {35, Cat({spacing, cut})},
      {36, Cat({spacing, cut})},
      {37, Cat({{0x00, 0x0A}, spacing, cut})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.taken << " bytes of the band went out");
    fake::Reset();
    ResetPrinterForTesting();
    com2 = &fake::AddDevice("COM2");
    fake::AddFile("c:\\logo.bmp", Logo());
    ASSERT_NO_FATAL_FAILURE(CutLogoAfter(c.taken));
    ASSERT_EQ(CutPaper(1), RESULT_OK);
    EXPECT_EQ(fake::CallsOf("WriteFile").back().data, c.firstWrite);
  }
}

// A printer that stays stalled: the next operation waits one time-out for the
// filler and its own bytes together, and the filler stays owed, less what of
// it went out, until the printer takes it.
TEST_F(cutOff, APrinterThatStaysStalledCostsOneTimeoutAndKeepsTheDebt) {
  ASSERT_NO_FATAL_FAILURE(CutLogoAfter(20));
  com2->takes = 0;
  const uint64_t start = fake::Now();
  SetLastError(0xDEAD0001);
  EXPECT_EQ(CutPaper(1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(fake::Now() - start, 18u + 2u + 5000u);
  EXPECT_EQ(fake::CallsOf("WriteFile").size(), 2u);

  com2->takes = 5;  // five of the fifteen zeros, then it stalls again
  EXPECT_EQ(OpenCashDrawerEx(), RESULT_FAIL);
  EXPECT_EQ(com2->written, Zeros(5));

  com2->takes = UINT64_MAX;
  com2->written.clear();
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  EXPECT_EQ(com2->written, Cat({Zeros(10), {0x0A, 0x1B, 0x32, 0x1B, 0x69}}));
  EXPECT_FALSE(g_printer.port.IsOpen());
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

// Without the memory to join them, the filler goes first in writes of its
// own; a printer that stays stalled still costs one time-out.
TEST_F(cutOff, WithoutMemoryToJoinThemTheFillerGoesAlone) {
  ASSERT_NO_FATAL_FAILURE(CutLogoAfter(20));
  com2->takes = 0;
  fake::Script("HeapAlloc", {Outcome::Fail()});
  const uint64_t start = fake::Now();
  EXPECT_EQ(CutPaper(1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(fake::Now() - start, 15u + 5000u);

  com2->takes = UINT64_MAX;
  fake::Script("HeapAlloc", {Outcome::Fail()});
  const size_t before = fake::CallsOf("WriteFile").size();
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  const std::vector<fake::Call> writes = fake::CallsOf("WriteFile");
  ASSERT_EQ(writes.size(), before + 3);
  EXPECT_EQ(writes[before].data, Zeros(15));
  EXPECT_EQ(writes[before + 1].data, (Bytes{0x0A, 0x1B, 0x32}));
  EXPECT_EQ(writes[before + 2].data, (Bytes{0x1B, 0x69}));
}

// A failed WriteFile that still took bytes leaves the same debt as a short
// write; a text cut off owes nothing, its bytes are characters.
TEST_F(cutOff, AFailedWriteThatTookBytesAndACutTextOwe) {
  std::vector<Outcome> failures(5, Outcome::Fail(ERROR_OPERATION_ABORTED));
  fake::Script("WriteFile", failures, "COM2");
  SetLastError(0xDEAD0001);
  EXPECT_EQ(PrintBitmapFile("c:\\logo.bmp", 1), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  EXPECT_EQ(fake::CallsOf("WriteFile").back().data, (Bytes{0x1B, 0x69})) << "nothing went out";

  ASSERT_EQ(PrintText("a receipt line\n", 0), RESULT_OK);
  fake::Script("WriteFile", {Outcome::Succeed(3)}, "COM2");
  EXPECT_EQ(BeginPrint(0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(CutPaper(1), RESULT_OK);
  EXPECT_EQ(fake::CallsOf("WriteFile").back().data, (Bytes{0x1B, 0x69}));
}

}  // namespace

namespace {

// --- Reasons ------------------------------------------------------------------

TEST_F(printerLink, EachCommandLeavesItsReasonInTheLastError) {
  const struct {
    const char* name;
    std::function<void(fake::Device&)> arrange;
    DWORD error;
  } ports[] = {
      {"the printer takes it", [](fake::Device&) {}, ERROR_SUCCESS},
      {"COM2 missing", [](fake::Device& d) { d.absent = true; }, ERROR_FILE_NOT_FOUND},
      {"COM2 held", [](fake::Device& d) { d.heldElsewhere = true; }, ERROR_ACCESS_DENIED},
      {"GetCommState refused",
       [](fake::Device&) { fake::Script("GetCommState", {Outcome::Fail(ERROR_INVALID_FUNCTION)}); },
       ERROR_INVALID_FUNCTION},
      {"SetCommState refused",
       [](fake::Device&) {
         fake::Script("SetCommState", {Outcome::Fail(ERROR_INVALID_PARAMETER)});
       },
       ERROR_INVALID_PARAMETER},
      {"SetCommTimeouts refused",
       [](fake::Device&) { fake::Script("SetCommTimeouts", {Outcome::Fail(ERROR_GEN_FAILURE)}); },
       ERROR_GEN_FAILURE},
      {"the printer stalls", [](fake::Device& d) { d.takes = 1; }, ERROR_TIMEOUT},
      {"every write attempt fails",
       [](fake::Device&) {
         fake::Script("WriteFile", std::vector<Outcome>(5, Outcome::Fail(ERROR_OPERATION_ABORTED)));
       },
       ERROR_OPERATION_ABORTED},
  };
  for (const auto& port : ports) {
    for (const CommandCase& c : CommandCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << port.name);
      fake::Reset();
      ResetPrinterForTesting();
      port.arrange(fake::AddDevice("COM2"));
      SetLastError(0xDEAD0001);
      EXPECT_EQ(c.call(), port.error == ERROR_SUCCESS ? RESULT_OK : RESULT_FAIL);
      EXPECT_EQ(GetLastError(), port.error);
    }
  }
}

// The entries that do nothing leave the caller's last error as it was;
// read_baseinfo says why it always fails.
TEST(frameReasons, OnlyReadBaseinfoSetsTheLastError) {
  SetLastError(0xDEAD0001);
  EXPECT_EQ(read_baseinfo(0), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  const std::function<int()> idle[] = {
      [] { return OpenPrinter(); },
      [] { return ClosePrinterEx(); },
      [] { return ShowProduct(1, 2, 3, 4, 5, 6); },
      [] { return SetInvoiceParameter(1, 2); },
      [] { return SetUSBPrinterDirection(1); },
      [] { return PrintLabelImage(1, 2, 3, 4); },
      [] { return ShowBalance(1, 2, 3); },
      [] { return add_test(2, 3); },
  };
  for (const auto& call : idle) {
    SetLastError(0xDEAD0001);
    call();
    EXPECT_EQ(GetLastError(), 0xDEAD0001u);
  }
}

}  // namespace
