// The scale link on the fake's COM6: the port and its settings, the command
// write and the line read, the zero/tare/preset-tare exchanges, the weight
// record and the trace marks, with the virtual clock for every wait.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "scale/scale.h"
#include "scale/scale_link.h"
#include "tarvik.h"

namespace {

using fake::Bytes;
using fake::Outcome;
using ::testing::ElementsAreArray;

// Eight bytes with the CR LF, which is why the exchanges with a behaving board log eight one-byte
// reads for the reply.
const char kOk[] = "RET:OK\r\n";
// The line format the simulated board streams: byte 4 the sign, 5..10 the
// weight, 11 'T', 12..17 the tare field.
const char kWeightLine[] = "W:S + 1.250T 0.500kg\r\n";

std::vector<std::string> Repeat(const std::string& item, int n) {
  return std::vector<std::string>(n, item);
}

// Joins the parts in the order given, so an expected call log or list of marks can be written step
// by step as the exchange runs.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The calls made since `from` (an index into the fake's call log).
std::vector<std::string> CallsSince(size_t from) {
  // `from` comes from fake::Calls().size() but indexes the list of names, so it holds only while
  // the fake gives one name per call in the same order. The clamp makes an index past the end give
  // an empty list rather than an iterator outside the vector.
  std::vector<std::string> all = fake::CallNames("", true);
  return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
}

// The order counts: tests that make a step fail expect a prefix of this list. GetCommState stands
// before BuildCommDCBA because the settings text names only four values and the other fields must
// keep what the port had. The mask 9 is EV_RXCHAR (1) plus EV_CTS (8), and the purge argument 10
// holds only the two receive flags, 2 and 8.
const std::vector<std::string> kOpenSequence = {
    "CreateFileA COM6", "SetCommTimeouts COM6", "SetCommMask COM6 9", "GetCommState COM6",
    "BuildCommDCBA",    "SetCommState COM6",    "PurgeComm COM6 10"};

// One command write of n bytes: the purge, then the write.
std::vector<std::string> CommandWrite(int n) {
  // Holds for a write the port takes whole. A short write adds further WriteFile calls without
  // another purge, so tests of short writes spell out their own list.
  return {"PurgeComm COM6 10", "WriteFile COM6 " + std::to_string(n)};
}

// A weighing board scripted per test: answers the commands it recognises
// with a canned reply and, after RESUME, sends the lines given.
struct ScriptedBoard {
  // The defaults make a board that behaves. A test changes these members after FreshStart, which
  // puts a new board in place and so drops earlier changes.
  std::string zeroReply = kOk;
  std::string tareReply = kOk;
  // The strings are sent as they are and need not be whole lines: tests put broken pieces here to
  // make a board that stops in the middle of a line.
  std::vector<std::string> afterResume = {kWeightLine};
  // How long after RESUME each line of afterResume comes (20 ms when not given).
  std::vector<uint64_t> afterResumeDelays;
  // Stays as the test's record after `heard` is cleared, so back() shows the last command that got
  // through, usually RESUME.
  std::vector<std::string> commands;  // every command it recognised, in order
  // Gathers bytes across writes, because a preset tare comes in three of them and can be
  // recognised only when its last two bytes are there.
  std::string heard;

  void Attach(fake::Device& device) {
    // The lambda keeps a pointer to this board, so the board must stay at its address as long as
    // the device may call it. The fixture assigns a new board into the same member, which keeps
    // the address.
    device.responder = [this](fake::Device& d, const Bytes& bytes) { Hear(d, bytes); };
  }

  // Matches the whole of what has gathered, not its end. For a preset tare the pieces of 7, 6 and
  // 2 bytes match nothing until the 15th byte; a plain command matches as soon as its last byte is
  // in.
  void Hear(fake::Device& device, const Bytes& bytes) {
    heard.append(bytes.begin(), bytes.end());
    static const char* kPlain[] = {"PAUSE\r\n", "ZERO\r\n", "\r\nTARE\r\n", "RESUME\r\n"};
    for (const char* command : kPlain)
      if (heard == command) return Answer(device);
    // 7 bytes of head, 6 of field and 2 of line end make 15. The field itself is not looked at, so
    // a zero or a control byte in it still counts as a preset tare.
    if (heard.size() == 15 && heard.compare(0, 7, "\r\nYTARE") == 0 &&
        heard.compare(13, 2, "\r\n") == 0)
      return Answer(device);
    // 15 bytes is the longest command known here, so a buffer that long without a match can no
    // longer become one. Dropping it lets the next command be compared from its first byte.
    if (heard.size() >= 15) heard.clear();  // nothing it knows
  }

  // PAUSE is recorded but gets no reply, and RESUME is answered only with the lines of
  // afterResume. The two tares share one reply.
  void Answer(fake::Device& device) {
    commands.push_back(heard);
    if (heard == "ZERO\r\n") device.Send(zeroReply);
    if (heard == "\r\nTARE\r\n" || heard.compare(0, 7, "\r\nYTARE") == 0) device.Send(tareReply);
    // The default of 20 ms is shorter than the 80 ms the link sleeps after RESUME, so by default
    // the lines are waiting when the link starts to read and add nothing to the 240 ms of sleeps.
    // The delays go by index, so a shorter list leaves the later lines at 20 ms.
    if (heard == "RESUME\r\n")
      for (size_t i = 0; i < afterResume.size(); ++i)
        device.Send(afterResume[i], i < afterResumeDelays.size() ? afterResumeDelays[i] : 20);
    // Cleared last, because the comparisons above still read it.
    heard.clear();
  }
};

// Gives each test the scale link as it is after loading, a COM6 with a scripted board behind it,
// and a trace file of its own. Virtual time and the call log start again with each FreshStart, so
// a table case can compare absolute times and counts.
class scaleLink : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id, suite and test name keep the traces apart when tests run in several
    // processes at once.
    tracePath = ::testing::TempDir() + "scale_trace_" + std::to_string(getpid()) + "_" +
                info->test_suite_name() + "_" + info->name() + ".txt";
    FreshStart();
  }
  // Load-time state, an empty trace, and COM6 with a fresh scripted board:
  // for each case of a table.
  fake::Device& FreshStart() {
    // Must come first: the device, its scripted outcomes and the call log belong to the fake, and
    // a case adds its own after this. Callers use the reference returned here, not one from before
    // the reset.
    fake::Reset();
    ResetScaleForTesting(tracePath.c_str());
    std::remove(tracePath.c_str());
    com6 = &fake::AddDevice("COM6");
    // Assigned in place before Attach, so `heard`, `commands` and replies changed by an earlier
    // case are gone. Changes to the board or its responder belong after FreshStart.
    board = ScriptedBoard();
    board.Attach(*com6);
    return *com6;
  }
  void TearDown() override {
    std::remove(tracePath.c_str());
    LibraryTest::TearDown();
  }

  // A missing file reads as an empty string, so "no marks" covers both a trace never created and
  // an empty one. Binary mode keeps the CR LF that Marks splits on.
  std::string TraceText() const {
    std::ifstream in(tracePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The marks on file, each with its "\r\n".
  std::vector<std::string> Marks() const {
    std::vector<std::string> marks;
    std::string text = TraceText();
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      marks.push_back(text.substr(start, end + 2 - start));
    // A tail without CR LF is kept as an entry of its own, so a mark written only in part makes a
    // comparison fail instead of vanishing.
    if (start < text.size()) marks.push_back(text.substr(start));
    return marks;
  }

  // Opens the port and returns the call-log index after the open.
  size_t OpenPort() {
    // EXPECT and not ASSERT, since gtest's ASSERT macros return void and this method returns a
    // value. The index lets CallsSince leave out the open sequence.
    EXPECT_EQ(OpenADCom(0, 0), 1);
    return fake::Calls().size();
  }

  fake::Device* com6 = nullptr;
  ScriptedBoard board;
  std::string tracePath;
};

// WriteScaleCommand leaves this pair once per call, however many WriteFile calls it needs and also
// when the write fails.
std::vector<std::string> WritePair() { return {"write_add_start\r\n", "write_add_end\r\n"}; }

// --- Port --------------------------------------------------------------------

TEST_F(scaleLink, OpenADComOpensCom6ExclusivelyWithTheFixedSettings) {
  // The arguments have no effect on the port: 123 and -7 give the same sequence and settings as
  // the zeros the other tests pass.
  EXPECT_EQ(OpenADCom(123, -7), 1);
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 1);
  EXPECT_NE(g_scaleLink.Handle(), nullptr);
  EXPECT_NE(g_scaleLink.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake::CallNames("", true), kOpenSequence);

  const fake::Call open = fake::CallsOf("CreateFileA")[0];
  // access, share mode, security, creation, flags (no overlapped I/O), template
  EXPECT_THAT(open.args, ElementsAreArray<uint64_t>(
                             {GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0}));
  const fake::Call build = fake::CallsOf("BuildCommDCBA")[0];
  EXPECT_EQ(std::string(build.data.begin(), build.data.end()), "baud=9600 parity=N data=8 stop=1");

  // The total time-out is multiplier times bytes asked plus constant. The link reads one byte at a
  // time, so an empty read costs 1000 x 1 + 1000 = 2000 ms, the 2 s that the timing tests count
  // with.
  EXPECT_EQ(com6->timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(com6->timeouts.ReadTotalTimeoutMultiplier, 1000u);
  EXPECT_EQ(com6->timeouts.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(com6->timeouts.WriteTotalTimeoutMultiplier, 1000u);
  EXPECT_EQ(com6->timeouts.WriteTotalTimeoutConstant, 1000u);
  EXPECT_EQ(com6->eventMask, EV_RXCHAR | EV_CTS);
  EXPECT_EQ(com6->dcb.BaudRate, 9600u);
  EXPECT_EQ(com6->dcb.ByteSize, 8);
  EXPECT_EQ(com6->dcb.Parity, NOPARITY);
  EXPECT_EQ(com6->dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(com6->dcb.fDtrControl, 0u);
  EXPECT_EQ(com6->dcb.fRtsControl, 0u);
  EXPECT_EQ(com6->dcb.XonChar, 0x11) << "fields the text does not name keep the port's values";
  EXPECT_TRUE(Marks().empty()) << "opening the port leaves no mark";
}

// A step that fails must not leave a half-configured handle behind: the link closes it, keeps no
// open flag and reports a code that is never ERROR_SUCCESS. A later call then starts again from
// CreateFileA.
TEST_F(scaleLink, APortThatCannotBeConfiguredIsClosedAndTheOpenFails) {
  struct Case {
    const char* failing;
    size_t stepsMade;  // of kOpenSequence, the failing one included
    DWORD error;       // the failing call's code
    DWORD heard;       // the last error the host gets
  };
  const std::vector<Case> cases = {
      {"SetCommTimeouts", 2, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
      {"GetCommState", 4, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"BuildCommDCBA", 5, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {"SetCommState", 6, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
      // A driver that fails a call without a code has still failed it: the
      // port is not taken as configured.
      {"SetCommTimeouts", 2, ERROR_SUCCESS, ERROR_GEN_FAILURE},
      {"PurgeComm", 7, ERROR_SUCCESS, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " error " + std::to_string(c.error));
    FreshStart();
    board.afterResume = {};
    // Due at 1000 ms, so the purges of the opens find nothing to drop, and still inside the 2 s
    // that the read at the end of the case waits.
    com6->Send(kWeightLine, 1000);
    // Two failures: one for OpenADCom, one for the open that send_zero tries by itself. The third
    // open, made by read_standard, meets no scripted failure and succeeds.
    fake::Script(c.failing, {Outcome::Fail(c.error), Outcome::Fail(c.error)});
    EXPECT_EQ(OpenADCom(0, 0), 0);
    EXPECT_EQ(GetLastError(), c.heard);
    // The steps up to and including the failing one, then the close. For SetCommTimeouts that is
    // CreateFileA, SetCommTimeouts, CloseHandle.
    std::vector<std::string> calls(kOpenSequence.begin(), kOpenSequence.begin() + c.stepsMade);
    calls.push_back("CloseHandle COM6");
    EXPECT_EQ(fake::CallNames("", true), calls);
    EXPECT_EQ(g_scaleLink.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
    // The next call tries again, fails the same way, and sends nothing.
    EXPECT_EQ(send_zero(), RESULT_FAIL);
    EXPECT_TRUE(com6->written.empty());
    EXPECT_EQ(fake::OpenHandleCount(), 0);
    // Once the port can be set, the link is back without OpenADCom.
    char record[16];
    EXPECT_EQ(read_standard(record), RESULT_OK);
    EXPECT_EQ(std::string(record, 16), "+ 1.2500P 0.5000");
    EXPECT_EQ(g_scaleLink.MarkedOpen(), 1);
  }
}

// SetCommMask is the one configuring step whose failure is passed over: the remaining steps still
// run and the open succeeds. The exchanges read with timed ReadFile calls and show no wait on a
// comm event, so they can do without the mask.
TEST_F(scaleLink, AMaskTheDriverRefusesStillLeavesAWorkingPort) {
  fake::Script("SetCommMask", {Outcome::Fail()});
  EXPECT_EQ(OpenADCom(0, 0), 1);
  EXPECT_EQ(fake::CallNames("", true), kOpenSequence);
  EXPECT_EQ(com6->dcb.BaudRate, 9600u);
  EXPECT_EQ(com6->timeouts.ReadTotalTimeoutConstant, 1000u);
}

// Handle and flag are two separate states. A close leaves nullptr and 0, a failed first open
// INVALID_HANDLE_VALUE and 0, and a failed re-open INVALID_HANDLE_VALUE with the flag still 1. The
// flag alone therefore does not say that the handle can be used.
TEST_F(scaleLink, PortStateTable) {
  // Re-open: the old handle is closed before COM6 is opened again.
  ASSERT_EQ(OpenADCom(0, 0), 1);
  size_t mark = fake::Calls().size();
  ASSERT_EQ(OpenADCom(0, 0), 1);
  EXPECT_EQ(CallsSince(mark)[0], "CloseHandle COM6");
  // `opens` counts the successful opens so far, `openCount` the handles open now: two opens with
  // one handle left show that the first was closed.
  EXPECT_EQ(com6->opens, 2);
  EXPECT_EQ(com6->openCount, 1);

  // Close twice: 1 each time, and no handle left.
  EXPECT_EQ(CloseADCom(), 1);
  EXPECT_EQ(g_scaleLink.Handle(), nullptr);
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);
  EXPECT_EQ(CloseADCom(), 1);
  EXPECT_EQ(com6->openCount, 0);

  // Failed open: 0, INVALID_HANDLE_VALUE kept; a close then clears it.
  com6->absent = true;
  EXPECT_EQ(OpenADCom(0, 0), 0);
  EXPECT_EQ(g_scaleLink.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);
  EXPECT_EQ(CloseADCom(), 1);
  EXPECT_EQ(g_scaleLink.Handle(), nullptr);

  // A failed re-open of an open port leaves the flag at 1.
  com6->absent = false;
  ASSERT_EQ(OpenADCom(0, 0), 1);
  com6->absent = true;
  EXPECT_EQ(OpenADCom(0, 0), 0);
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 1);
  EXPECT_EQ(g_scaleLink.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(com6->openCount, 0);
}

// With the flag at 1 over INVALID_HANDLE_VALUE, a call that trusted the flag would purge or write
// on a dead handle. Each of the three calls instead tries one CreateFileA, fails and leaves the
// caller's buffer as it was.
TEST_F(scaleLink, AfterAFailedReOpenEveryCallOpensAgainAndTheLinkComesBackByItself) {
  ASSERT_EQ(OpenADCom(0, 0), 1);
  com6->absent = true;
  ASSERT_EQ(OpenADCom(0, 0), 0);  // g_scaleLink.MarkedOpen() stays 1, over no usable handle

  char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  char record[16];
  std::memset(record, 0xCC, sizeof record);
  size_t mark = fake::Calls().size();
  EXPECT_EQ(send_zero(), RESULT_FAIL);
  EXPECT_EQ(send_tare(field), RESULT_FAIL);
  EXPECT_EQ(read_standard(record), RESULT_FAIL);
  EXPECT_EQ(std::string(field, 6), "abcdef");
  EXPECT_EQ(record[0], '\xCC');
  EXPECT_EQ(fake::Now(), 0u) << "a port that cannot be opened costs no time";
  EXPECT_EQ(CallsSince(mark), Repeat("CreateFileA COM6", 3)) << "no call on a dead handle";
  EXPECT_TRUE(Marks().empty());

  com6->absent = false;
  // No OpenADCom comes between: the exchange opens the port by itself once COM6 is there again.
  EXPECT_EQ(send_zero(), RESULT_OK);
  EXPECT_EQ(com6->WireText(), "PAUSE\r\nZERO\r\nRESUME\r\n");
  EXPECT_EQ(com6->openCount, 1);
}

// --- Command write -------------------------------------------------------------

TEST_F(scaleLink, WriteScaleCommandSendsExactlyItsBytesAfterAPurgeBetweenTwoMarks) {
  size_t mark = OpenPort();
  com6->Send("stale reply\r\n");
  bool startMarkOnDiskBeforeTheBytes = false;
  // Looks at the trace file from inside the write, the only moment that shows the start mark is on
  // disk before the bytes go. If the process hung in the write, the trace would show the start
  // without the end.
  com6->onWrite = [&](fake::Device&, const Bytes&) {
    startMarkOnDiskBeforeTheBytes = Marks() == std::vector<std::string>{"write_add_start\r\n"};
  };
  // The text is longer than the length given: the two X must not go out, so the length rules and
  // not the end of the string.
  WriteScaleCommand("ZERO\r\nXX", 6);
  EXPECT_TRUE(com6->input.empty()) << "what the board sent before the command is dropped";
  // `written` is what the port has accepted, `wire` what has left the transmit queue. Right after
  // the call nothing has gone out yet; 6 bytes of 10 bits at 9600 baud need 6.25 ms, hence the
  // step of 7 ms.
  EXPECT_TRUE(com6->wire.empty());
  fake::Advance(7);
  EXPECT_EQ(com6->WireText(), "ZERO\r\n") << "6 bytes at 9600 8N1 take 6.25 ms";
  EXPECT_EQ(com6->written, (Bytes{0x5A, 0x45, 0x52, 0x4F, 0x0D, 0x0A}));
  EXPECT_EQ(CallsSince(mark), CommandWrite(6));
  EXPECT_TRUE(startMarkOnDiskBeforeTheBytes);
  EXPECT_EQ(Marks(), WritePair());
  EXPECT_EQ(fake::CallsOf("WriteFile")[0].args, (std::vector<uint64_t>{1, 1}))
      << "a written count and the port's OVERLAPPED";
}

// After a short write the loop asks for the rest only: 8 bytes with 3 taken leaves 5, with 2 more
// taken leaves 3. A write that fails or takes nothing ends the loop at once.
TEST_F(scaleLink, WriteLoopContinuesShortWritesAndStopsAtAFailedOrEmptyOne) {
  struct Case {
    const char* name;
    std::vector<Outcome> script;
    std::vector<std::string> writes;
    std::string wire;
  };
  const std::vector<Case> cases = {
      {"whole", {}, {"WriteFile COM6 8"}, "RESUME\r\n"},
      {"short then rest",
       {Outcome::Succeed(3), Outcome::Succeed(2)},
       {"WriteFile COM6 8", "WriteFile COM6 5", "WriteFile COM6 3"},
       "RESUME\r\n"},
      // A failed write is a dead port: it is closed at once; an empty one
      // is a write time-out, and the port stays.
      {"fails", {Outcome::Fail()}, {"WriteFile COM6 8", "CloseHandle COM6"}, ""},
      {"writes nothing", {Outcome::Succeed(0)}, {"WriteFile COM6 8"}, ""},
      {"short then fails",
       {Outcome::Succeed(3), Outcome::Fail()},
       {"WriteFile COM6 8", "WriteFile COM6 5", "CloseHandle COM6"},
       "RES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Device& port = FreshStart();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    fake::Script("WriteFile", c.script);
    size_t mark = fake::Calls().size();
    WriteScaleCommand("RESUME\r\n", 8);
    std::vector<std::string> calls = CallsSince(mark);
    // Skips the purge that opens the command, which is the same in each case.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.writes);
    EXPECT_EQ(port.WrittenText(), c.wire);
    // The end mark is written after a failed or empty write too, so the marks stay in pairs.
    EXPECT_EQ(Marks(), WritePair());
  }
}

// --- Line read ------------------------------------------------------------------

TEST_F(scaleLink, ReadScaleLineStopsAfterTheLineFeedAndZeroFillsTheRest) {
  OpenPort();
  com6->Send("RET:OK\r\nW next\r\n");
  size_t mark = fake::Calls().size();
  // Starts with a value the test does not expect, so a ReadScaleLine that left it unset would be
  // noticed.
  LineEnd end = LineEnd::kSilent;
  const char* line = ReadScaleLine(&end);
  EXPECT_EQ(line, g_scaleLink.Line());
  EXPECT_EQ(end, LineEnd::kLineFeed);
  // One byte per read, so reading stops exactly at the line feed and the bytes of the next line
  // are left in the driver.
  EXPECT_EQ(CallsSince(mark), Repeat("ReadFile COM6 1", 8));
  EXPECT_EQ(std::string(line, 32), std::string(kOk) + std::string(24, '\0'));
  EXPECT_EQ(com6->input.size(), 8u) << "the next line stays in the driver";
  EXPECT_EQ(std::string(ReadScaleLine(), 8), "W next\r\n");
}

TEST_F(scaleLink, A32ByteLineHasNoTerminatorAndItsRestStartsTheNextLine) {
  OpenPort();
  // 40 characters: the first 32, up to 'v', fill the line buffer, and "wxyzABCD" with its CR LF is
  // read as the next line. A full line has no terminating zero, so it must be taken with its
  // length of 32.
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  com6->Send(forty + "\r\n");
  LineEnd end = LineEnd::kSilent;
  EXPECT_EQ(std::string(ReadScaleLine(&end), 32), forty.substr(0, 32));
  EXPECT_EQ(end, LineEnd::kFull);
  EXPECT_EQ(std::string(ReadScaleLine(), 10), "wxyzABCD\r\n");
  EXPECT_EQ(fake::Now(), 0u);
}

// Queues `text` so that its bytes arrive one every `everyMs`, the first
// `everyMs` from now.
void Trickle(fake::Device& device, const std::string& text, uint64_t everyMs) {
  uint64_t at = fake::Now();
  for (char c : text) device.input.push_back({static_cast<uint8_t>(c), at += everyMs});
}

// Two limits work together: an empty read of 2 s ends the line, and once 4 s have passed since its
// start no new read begins. The second is checked between reads, so a line can last longer than 4
// s by the one read already begun.
TEST_F(scaleLink, ALineEndsBrokenAtItsFirstEmptyReadOrAfterFourSeconds) {
  struct Case {
    const char* name;
    std::string early;   // arrives at once
    std::string late;    // arrives 3 s later
    uint64_t trickleMs;  // or: `early` arrives a byte at a time, this far apart
    std::string line;    // the 32 bytes stored
    LineEnd end;
    uint64_t elapsedMs;
  };
  // In the last case the bytes come at 1900, 3800 and 5700 ms. At 3800 the 4 s are not over, so
  // one more read starts and brings the third byte at 5700; then the line ends with "W:S" and 29
  // copies of its last byte.
  const std::vector<Case> cases = {
      {"whole line", "RET:OK\r\n", "", 0, std::string(kOk) + std::string(24, '\0'),
       LineEnd::kLineFeed, 0},
      // One read of 2 s, and zeros where no byte came.
      {"silent", "", "", 0, std::string(32, '\0'), LineEnd::kSilent, 2000},
      // The positions after a gap hold the last byte, as a silence would leave them.
      {"stops mid line", "W:S", "", 0, "W:S" + std::string(29, 'S'), LineEnd::kBroken, 2000},
      {"stalls mid line", "WSNG+0012", "34 000500\r\n", 0, "WSNG+0012" + std::string(23, '2'),
       LineEnd::kBroken, 2000},
      {"first byte late", "", "RET:OK\r\n", 0, std::string(32, '\0'), LineEnd::kSilent, 2000},
      // Each byte within a read's 2 s, but no further read after 4 s.
      {"trickles", "W:S + 1.250", "", 1900, "W:S" + std::string(29, 'S'), LineEnd::kBroken, 5700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Device& port = FreshStart();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    if (c.trickleMs)
      Trickle(port, c.early, c.trickleMs);
    else if (!c.early.empty())
      port.Send(c.early);
    if (!c.late.empty()) port.Send(c.late, 3000);
    // No case expects kFull, so an end that was not set would fail the comparison.
    LineEnd end = LineEnd::kFull;
    EXPECT_EQ(std::string(ReadScaleLine(&end), 32), c.line);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(fake::Now(), c.elapsedMs);
  }
}

TEST_F(scaleLink, TheLineBoundHoldsAcrossTheTickCountsWrap) {
  OpenPort();
  // Puts the wrap of the 32-bit tick count just after 3000 ms, between the second byte at 3000 and
  // the third at 4500. The 4 s limit must then come from the unsigned difference of two counts;
  // comparing the counts themselves would go wrong at the wrap.
  fake::SetTickBase(0xFFFFFFFFu - 3000);
  Trickle(*com6, std::string(20, 'x'), 1500);
  LineEnd end = LineEnd::kLineFeed;
  ReadScaleLine(&end);
  EXPECT_EQ(end, LineEnd::kBroken);
  // 3000 ms is still under the limit, so a third read starts and returns at 4500, after which the
  // line is given up.
  EXPECT_EQ(fake::Now(), 4500u);
}

TEST_F(scaleLink, AFailingReadEndsTheLineAndClosesThePort) {
  OpenPort();
  com6->Send("RE");
  com6->Send("T:OK\r\n", 1);
  // The first two reads bring 'R' and 'E', the third fails. The line is then broken with its rest
  // filled with 'E', and the bytes due at 1 ms are never read.
  fake::Script("ReadFile", {Outcome::Succeed(), Outcome::Succeed(), Outcome::Fail()});
  LineEnd end = LineEnd::kLineFeed;
  EXPECT_EQ(std::string(ReadScaleLine(&end), 32), "RE" + std::string(30, 'E'));
  EXPECT_EQ(end, LineEnd::kBroken);
  EXPECT_EQ(fake::CallNames().back(), "CloseHandle COM6");
  const size_t mark = fake::Calls().size();
  // A closed port gives a zeroed line that counts as broken, not silent: only a board behind an
  // open port can be silent.
  EXPECT_EQ(std::string(ReadScaleLine(&end), 32), std::string(32, '\0'));
  EXPECT_EQ(end, LineEnd::kBroken);
  EXPECT_EQ(fake::Calls().size(), mark) << "nothing more reaches a closed port";
}

// --- Zero exchange ----------------------------------------------------------------

TEST_F(scaleLink, SendZeroIsPauseZeroOneReplyResumeWithThreeSleeps) {
  // Three sleeps of 80 ms make the 240 ms checked below; the reply has come by then and costs
  // nothing. Two purges stand before ZERO, one after the first sleep and one that belongs to the
  // command write, so nothing the board sent before it stopped can pass for the reply.
  size_t mark = OpenPort();
  EXPECT_EQ(send_zero(), RESULT_OK);
  EXPECT_EQ(CallsSince(mark), Concat({CommandWrite(7),
                                      {"Sleep 80", "PurgeComm COM6 10"},
                                      CommandWrite(6),
                                      {"Sleep 80"},
                                      Repeat("ReadFile COM6 1", 8),
                                      CommandWrite(8),
                                      {"Sleep 80"}}));
  EXPECT_EQ(com6->WrittenText(), "PAUSE\r\nZERO\r\nRESUME\r\n");
  EXPECT_EQ(fake::Now(), 240u);
  // Three pairs for the three commands and nothing else: unlike the tares, send_zero leaves no
  // marks of its own.
  EXPECT_EQ(Marks(), Concat({WritePair(), WritePair(), WritePair()}));
}

TEST_F(scaleLink, SendZeroComparesExactlyTheFirstEightBytesOfTheReply) {
  struct Case {
    std::string reply;
    int result;
  };
  // The comparison covers the CR LF, so "RET:OK" with only a line feed fails. A reply that stops
  // after "RET:OK" is filled up with 'K', which cannot match the CR LF either.
  const std::vector<Case> cases = {
      {"RET:OK\r\n", RESULT_OK},
      {"RET:OK\r\nRET:ERR\r\n", RESULT_OK},  // the second line is never read
      {"RET:ERR\r\n", RESULT_FAIL},
      {"ret:ok\r\n", RESULT_FAIL},
      {"RET:OK\n", RESULT_FAIL},
      {"RET:OK", RESULT_FAIL},  // then silence: 'K' repeated
      {"", RESULT_FAIL},        // silence
      {kWeightLine, RESULT_FAIL},
      {"RET:OK" + std::string(30, ' '), RESULT_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("reply \"" + c.reply + "\"");
    FreshStart();
    board.zeroReply = c.reply;
    EXPECT_EQ(send_zero(), c.result);
    // RESUME goes out after a refused, broken or missing reply as well. Without it the board would
    // stay paused and later weight reads would find no lines.
    EXPECT_EQ(board.commands.back(), "RESUME\r\n");
    // The reply takes at most 32 reads. More would mean that send_zero also waited for the weight
    // line the board sends after RESUME.
    EXPECT_TRUE(fake::CallsOf("ReadFile").size() <= 32u) << "one reply line, no weight wait";
  }
}

TEST_F(scaleLink, SendZeroThatCannotOpenThePortLeavesTheScaleIdle) {
  com6->absent = true;
  EXPECT_EQ(send_zero(), RESULT_FAIL);
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);
  EXPECT_TRUE(Marks().empty());

  // So a weight read works as soon as the port is back.
  com6->absent = false;
  // Due after 10 ms, so that it comes after the purges that read_standard causes when it opens the
  // port and starts.
  com6->Send(kWeightLine, 10);
  char record[16];
  EXPECT_EQ(read_standard(record), RESULT_OK);
}

TEST_F(scaleLink, AnOpenFlagOverNoHandleOpensThePortAgain) {
  // Open by the flag, but no usable handle: a re-open that failed.
  ASSERT_EQ(OpenADCom(0, 0), 1);
  com6->absent = true;
  ASSERT_EQ(OpenADCom(0, 0), 0);
  com6->absent = false;
  EXPECT_EQ(send_zero(), RESULT_OK);
  std::vector<std::string> calls = fake::CallNames("", true);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + kOpenSequence.size()),
            kOpenSequence);
  EXPECT_EQ(com6->WireText(), "PAUSE\r\nZERO\r\nRESUME\r\n");
}

// --- Tare exchanges -----------------------------------------------------------------

struct TareExport {
  const char* name;
  int (*call)(char*);
  const char* startMark;
  const char* endMark;
};

const TareExport kTareExports[] = {
    {"send_tare", send_tare, "send_tare_start\r\n", "send_tare_end\r\n"},
    {"set_tare_bykey", set_tare_bykey, "set_tare_start\r\n", "set_tare_end\r\n"},
};

// PAUSE, TARE, one reply line, RESUME, then weight lines until one can be used. The field is
// copied from the weight line that follows RESUME, not from the reply.
TEST_F(scaleLink, TheRoadOfATare) {
  for (const TareExport& e : kTareExports) {
    SCOPED_TRACE(e.name);
    fake::Device& port = FreshStart();
    char field[8];
    std::memset(field, 0xCC, sizeof field);
    EXPECT_EQ(e.call(field), RESULT_OK);

    EXPECT_EQ(fake::CallNames("", true),
              Concat({kOpenSequence,
                      CommandWrite(7),
                      {"Sleep 80", "PurgeComm COM6 10"},
                      CommandWrite(8),
                      {"Sleep 80"},
                      Repeat("ReadFile COM6 1", 8),
                      CommandWrite(8),
                      {"Sleep 80"},
                      Repeat("ReadFile COM6 1", static_cast<int>(strlen(kWeightLine)))}));
    EXPECT_EQ(port.WrittenText(), "PAUSE\r\n\r\nTARE\r\nRESUME\r\n");
    // Ten marks: start, three command pairs, one pair around the reading of the reply, end.
    // Reading the weight line leaves none.
    EXPECT_EQ(Marks(), Concat({{e.startMark},
                               WritePair(),
                               WritePair(),
                               {"ReadSerialLineData_start\r\n", "ReadSerialLineData_end\r\n"},
                               WritePair(),
                               {e.endMark}}));
    // " 0.500": a space at byte 12, so 5 bytes; the rest stays as it was.
    EXPECT_EQ(std::string(field, 8), "0.500\xCC\xCC\xCC");
    EXPECT_EQ(g_scaleLink.MarkedOpen(), 1);
    EXPECT_EQ(fake::Now(), 240u) << "the three sleeps; every line had come by then";
  }
}

TEST_F(scaleLink, TheTareFieldIsFiveBytesAfterASpaceElseSix) {
  struct Case {
    std::string weightLine;
    std::string field;  // the 8 bytes of a buffer poisoned with 0xCC afterwards
  };
  // The field starts at byte 12 of the line. With a space there, the five bytes from 13 are
  // copied; otherwise the six from 12. So " 0.500" gives "0.500" and "10.000" is copied whole. No
  // terminating zero is added.
  const std::vector<Case> cases = {
      {"W:S + 1.250T 0.500kg\r\n", "0.500\xCC\xCC\xCC"},
      {"W:S + 1.250T10.000kg\r\n", "10.000\xCC\xCC"},
      {"W:S + 1.250T-0.500kg\r\n", "-0.500\xCC\xCC"},
      // Past the end of a short line: the zeros ReadScaleLine left, 6 of them.
      {"W\r\n", std::string(6, '\0') + "\xCC\xCC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weightLine);
    FreshStart();
    board.afterResume = {c.weightLine};
    char field[8];
    std::memset(field, 0xCC, sizeof field);
    EXPECT_EQ(send_tare(field), RESULT_OK);
    EXPECT_EQ(std::string(field, 8), c.field);
  }
}

// Result and field are decided apart: the reply alone makes the call fail here, while the field
// still gets the tare of the first weight line. A caller may therefore find its buffer changed
// after RESULT_FAIL.
TEST_F(scaleLink, AWrongReplyStillResumesWaitsAndCopiesThenFails) {
  board.tareReply = "RET:ERR\r\n";
  board.afterResume = {"noise\r\n", "W:S + 2.000T 1.000kg\r\n"};
  char field[6] = {};
  EXPECT_EQ(send_tare(field), RESULT_FAIL);
  EXPECT_EQ(board.commands.back(), "RESUME\r\n");
  EXPECT_EQ(std::string(field, 5), "1.000");
  EXPECT_EQ(Marks().back(), "send_tare_end\r\n");
}

// Null only leaves out the copy. Reply and weight line are still read and the same ten marks
// written, so the board ends up resumed as after any other tare.
TEST_F(scaleLink, SendTareWithNullRunsTheWholeExchange) {
  for (const std::string reply : {"RET:OK\r\n", "RET:NO\r\n"}) {
    SCOPED_TRACE(reply);
    board.tareReply = reply;
    // The rounds share one open port and one call log, so only the trace is cleared; the calls are
    // told apart by `mark`.
    std::remove(tracePath.c_str());
    size_t mark = fake::Calls().size();
    EXPECT_EQ(send_tare(nullptr), reply == kOk ? RESULT_OK : RESULT_FAIL);
    EXPECT_EQ(Marks().size(), 10u);
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadFile COM6 1"),
              static_cast<long>(reply.size() + strlen(kWeightLine)))
        << "the reply and the weight line were read";
  }
}

TEST_F(scaleLink, PresetTareSendsTheSixBytesAsTheyStandInThreeWrites) {
  size_t mark = OpenPort();
  // A zero and a control byte in the middle show that the six bytes go by count and not as a
  // string. The two bytes behind them are there to show that nothing past the sixth is sent or
  // changed.
  char field[8] = {'1', '2', '\0', '.', '\x13', '5', '\xCC', '\xCC'};
  EXPECT_EQ(send_pre_tare(field), RESULT_OK);
  EXPECT_EQ(com6->written, (Bytes{'P',  'A',  'U',  'S',  'E',  0x0D, 0x0A,  //
                                  0x0D, 0x0A, 0x59, 0x54, 0x41, 0x52, 0x45,  //
                                  '1',  '2',  0x00, '.',  0x13, '5',         //
                                  0x0D, 0x0A,                                //
                                  'R',  'E',  'S',  'U',  'M',  'E',  0x0D, 0x0A}));
  // The command goes out as 7, 6 and 2 bytes, each through a write of its own with its own purge.
  // No sleep stands between the pieces, so the first may still be in the transmit queue when the
  // next purge comes.
  EXPECT_EQ(CallsSince(mark),
            Concat({CommandWrite(7),
                    {"Sleep 80", "PurgeComm COM6 10"},
                    CommandWrite(7),
                    CommandWrite(6),
                    CommandWrite(2),
                    {"Sleep 80"},
                    Repeat("ReadFile COM6 1", 8),
                    CommandWrite(8),
                    {"Sleep 80"},
                    Repeat("ReadFile COM6 1", static_cast<int>(strlen(kWeightLine)))}));
  // The start mark is the call's own, but the end mark is the one send_tare uses. Code that pairs
  // marks by name has to allow for that.
  EXPECT_EQ(Marks(), Concat({{"send_pre_tare_start\r\n"},
                             WritePair(),
                             WritePair(),
                             WritePair(),
                             WritePair(),
                             {"ReadSerialLineData_start\r\n", "ReadSerialLineData_end\r\n"},
                             WritePair(),
                             {"send_tare_end\r\n"}}));
  // The buffer goes in and out: "0.500" covers the first five bytes and the '5' sent as the sixth
  // stays.
  EXPECT_EQ(std::string(field, 8), "0.5005\xCC\xCC") << "the board's field over the value sent";
}

// The six bytes to send come from the field, so null is refused before the port is opened.
// send_tare, which only copies into its field, accepts null.
TEST_F(scaleLink, PresetTareWithNullFailsBeforeTouchingAnything) {
  EXPECT_EQ(send_pre_tare(nullptr), RESULT_FAIL);
  EXPECT_TRUE(fake::Calls().empty());
  EXPECT_TRUE(Marks().empty());
  EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);
}

TEST_F(scaleLink, TareThatCannotOpenThePortLeavesNoMark) {
  com6->absent = true;
  char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  for (int (*call)(char*) : {send_tare, set_tare_bykey, send_pre_tare}) {
    EXPECT_EQ(call(field), RESULT_FAIL);
    EXPECT_EQ(call(field), RESULT_FAIL);
  }
  EXPECT_TRUE(Marks().empty());
  EXPECT_EQ(std::string(field, 6), "abcdef");
  // Each retry opens again; the INVALID_HANDLE_VALUE left is not closed.
  EXPECT_EQ(fake::CallNames(), Repeat("CreateFileA COM6", 6));
}

// The wait ends at a silent read or after 64 lines, whichever comes first. The reads of each case
// are counted byte by byte, with the 8 for the reply added in the check.
TEST_F(scaleLink, TheWaitForAWeightLineIsBounded) {
  struct Case {
    const char* name;
    std::vector<std::string> afterResume;
    int result;
    std::string field;
    size_t readsAfterReply;
    uint64_t waitMs;  // virtual time spent after the three sleeps
  };
  std::vector<std::string> noise63(63, "RET:OK\r\n");
  std::vector<std::string> weightIs64th = noise63;
  weightIs64th.push_back(kWeightLine);
  std::vector<std::string> weightIs65th = noise63;
  // This is the 64th line. Its 'W' is not the first byte, so it is no weight line, and the real
  // one behind it must stay unread.
  weightIs65th.push_back(" W\r\n");
  weightIs65th.push_back(kWeightLine);
  const size_t weight = strlen(kWeightLine);
  const std::vector<Case> cases = {
      {"silent board", {}, RESULT_FAIL, "abcdef", 1, 2000},
      {"noise then silence", {"x\r\n", "y\r\n"}, RESULT_FAIL, "abcdef", 3 + 3 + 1, 2000},
      {"weight line is the 64th", weightIs64th, RESULT_OK, "0.500f", 63 * 8 + weight, 0},
      {"weight line is the 65th", weightIs65th, RESULT_FAIL, "abcdef", 63 * 8 + 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStart();
    board.afterResume = c.afterResume;
    char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(send_tare(field), c.result);
    EXPECT_EQ(std::string(field, 6), c.field);
    EXPECT_EQ(Marks().size(), 10u);
    EXPECT_EQ(Marks().back(), "send_tare_end\r\n");
    EXPECT_EQ(fake::CallsOf("ReadFile").size(), 8 + c.readsAfterReply);
    EXPECT_EQ(fake::Now(), 240u + c.waitMs);
  }
}

// --- Weight reading -------------------------------------------------------------------

TEST_F(scaleLink, ReadStandardFillsTheSixteenByteRecord) {
  struct Case {
    std::string line;
    std::string record;
  };
  // The record is bytes 4 to 10 of the line, '0', 'P', bytes 12 to 17, '0': 7 + 1 + 1 + 6 + 1 =
  // 16. In the lettered line this gives D to J and L to Q, and K at byte 11 is left out. That line
  // also shows that a full 32 bytes without a line feed is accepted as a weight line.
  const std::vector<Case> cases = {
      {"W:S + 1.250T 0.500kg\r\n", std::string("+ 1.2500P 0.5000")},
      {"W:U -12.345T10.000kg\r\n", std::string("-12.3450P10.0000")},
      {"W\r\n", std::string(7, '\0') + "0P" + std::string(6, '\0') + "0"},
      {"WABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "DEFGHIJ0PLMNOPQ0"},  // 32 bytes, no line feed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FreshStart().Send(c.line, 5);
    char record[20];
    std::memset(record, 0xCC, sizeof record);
    EXPECT_EQ(read_standard(record), RESULT_OK);
    EXPECT_EQ(std::string(record, 16), c.record);
    // Exactly 16 bytes are written and no terminating zero, so callers must take the record by its
    // length.
    EXPECT_EQ(std::string(record + 16, 4), "\xCC\xCC\xCC\xCC");
  }
}

TEST_F(scaleLink, ReadStandardDropsStaleInputAndSkipsOtherLines) {
  size_t mark = OpenPort();
  // The purge drops only what has already arrived. The tail that comes 1 ms later survives it,
  // starts with '8' and is skipped as no weight line, so a line cut in two by the purge cannot
  // give a false weight.
  com6->Send("W:S +99.999T 9.999kg\r\nW:S +88");  // before the call: stale
  com6->Send("8.888T 8.888kg\r\n", 1);            // the tail of a dropped line
  com6->Send("RET:OK\r\n", 1);
  com6->Send(std::string(32, 'x'));  // a 32-byte line without a line feed
  com6->Send("W:S + 0.750T 0.000kg\r\n", 100);
  char record[16];
  EXPECT_EQ(read_standard(record), RESULT_OK);
  EXPECT_EQ(std::string(record, 16), "+ 0.7500P 0.0000");
  EXPECT_EQ(CallsSince(mark)[0], "PurgeComm COM6 10");
  EXPECT_EQ(com6->written.size(), 0u) << "reading writes no command";
  EXPECT_TRUE(Marks().empty()) << "reading leaves no mark";
}

TEST_F(scaleLink, ReadStandardFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool nullRecord;
    DWORD error;
    size_t readsExpected;
    uint64_t elapsedMs;
  };
  const std::string weight = kWeightLine;
  // The error tells the causes apart: ERROR_TIMEOUT when a read brought nothing,
  // ERROR_INVALID_DATA when lines came but none was a weight. A null record is refused only after
  // the weight line has been read, hence its 22 reads and 5 ms.
  const std::vector<Case> cases = {
      {"null record: a weight line is still consumed",
       {weight},
       true,
       ERROR_INVALID_PARAMETER,
       weight.size(),
       5},
      {"silent board", {}, false, ERROR_TIMEOUT, 1, 2000},
      {"64 lines without a weight line", std::vector<std::string>(64, "RET:OK\r\n"), false,
       ERROR_INVALID_DATA, 64 * 8, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Device& port = FreshStart();
    std::string all;
    for (const std::string& l : c.lines) all += l;
    if (!all.empty()) port.Send(all, 5);
    char record[16];
    std::memset(record, 0xCC, sizeof record);
    EXPECT_EQ(read_standard(c.nullRecord ? nullptr : record), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::string(record, 16), std::string(16, '\xCC'));
    EXPECT_EQ(fake::CallsOf("ReadFile").size(), c.readsExpected);
    EXPECT_EQ(fake::Now(), c.elapsedMs);
    EXPECT_EQ(g_scaleLink.MarkedOpen(), 1) << "the port was opened in every case";
  }
}

TEST_F(scaleLink, ReadStandardWithoutThePortFails) {
  com6->absent = true;
  char record[16] = {};
  EXPECT_EQ(read_standard(record), RESULT_FAIL);
  // read_baseinfo does not touch the port: the single CreateFileA in the log is read_standard's.
  EXPECT_EQ(read_baseinfo(0), RESULT_FAIL);
  EXPECT_EQ(fake::CallNames(), std::vector<std::string>{"CreateFileA COM6"});
}

// --- The whole weight line ---------------------------------------------------------------

// The line as the board sent it, without its CR LF, zero-terminated, cut to
// the buffer; the result is the length it had. Nothing past the zero is
// touched.
TEST_F(scaleLink, ReadWeightLineCopiesTheWholeLineCutToTheBuffer) {
  struct Case {
    std::string line;
    int size;
    int result;
    std::string copied;
  };
  const std::string thirtyTwo = "WABCDEFGHIJKLMNOPQRSTUVWXYZ01234";  // no line feed
  // The line is 20 bytes without CR LF, so a buffer of 21 holds it with its zero and one of 20
  // loses the 'g'. The result stays 20 in both cases; a result equal to or above the size tells
  // the caller that the copy was cut.
  const std::vector<Case> cases = {
      {"W:S + 1.250T 0.500kg\r\n", 64, 20, "W:S + 1.250T 0.500kg"},
      {"W:U -12.345T10.000kg\r\n", 64, 20, "W:U -12.345T10.000kg"},
      {"W:S + 1.250T 0.500kg\r\n", 21, 20, "W:S + 1.250T 0.500kg"},
      {"W:S + 1.250T 0.500kg\r\n", 20, 20, "W:S + 1.250T 0.500k"},
      {"W:S + 1.250T 0.500kg\r\n", 5, 20, "W:S "},
      {"W:S + 1.250T 0.500kg\r\n", 1, 20, ""},
      {"W\n", 64, 1, "W"},
      {thirtyTwo, TARVIK_WEIGHT_LINE_MAX + 1, 32, thirtyTwo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " into " + std::to_string(c.size));
    FreshStart().Send(c.line, 5);
    char line[80];
    std::memset(line, 0xCC, sizeof line);
    // A poisoned last error shows that success sets ERROR_SUCCESS itself and does not just leave
    // what was there.
    SetLastError(0xDEAD0001);
    EXPECT_EQ(read_weight_line(line, c.size), c.result);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(std::string(line), c.copied);
    const size_t after = c.copied.size() + 1;
    EXPECT_EQ(std::string(line + after, sizeof line - after), std::string(sizeof line - after, '\xCC'));
  }
}

// As read_standard refuses: the same reasons, the same reads and waits, and
// the line buffer untouched.
TEST_F(scaleLink, ReadWeightLineRefusesWhatReadStandardRefuses) {
  struct Case {
    const char* name;
    std::string sent;
    bool nullLine;
    int size;
    DWORD error;
  };
  const std::string weight = kWeightLine;
  std::string replies;
  for (int i = 0; i < 64; ++i) replies += "RET:OK\r\n";
  const std::vector<Case> cases = {
      {"null line", weight, true, 64, ERROR_INVALID_PARAMETER},
      {"size 0", weight, false, 0, ERROR_INVALID_PARAMETER},
      {"negative size", weight, false, -5, ERROR_INVALID_PARAMETER},
      {"silent board", "", false, 64, ERROR_TIMEOUT},
      {"a line broken off", "W:S + 1.2", false, 64, ERROR_INVALID_DATA},
      {"64 lines without a weight line", replies, false, 64, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char line[64];
    char record[16];
    DWORD errors[2] = {};
    size_t reads[2] = {};
    uint64_t times[2] = {};
    // Runs the same fault through both calls, read_weight_line first, each from a fresh start so
    // that reads and times count from zero and can be compared directly.
    for (int which = 0; which < 2; ++which) {
      fake::Device& port = FreshStart();
      if (!c.sent.empty()) port.Send(c.sent, 5);
      std::memset(line, 0xCC, sizeof line);
      std::memset(record, 0xCC, sizeof record);
      // read_standard has no size, so a null record stands in for a size of zero or less: both are
      // arguments refused after the line was read.
      const int result = which == 0 ? read_weight_line(c.nullLine ? nullptr : line, c.size)
                                    : read_standard(c.nullLine || c.size <= 0 ? nullptr : record);
      EXPECT_EQ(result, RESULT_FAIL);
      errors[which] = GetLastError();
      reads[which] = fake::CallsOf("ReadFile").size();
      times[which] = fake::Now();
    }
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(errors[0], errors[1]) << "read_standard's reason";
    EXPECT_EQ(reads[0], reads[1]) << "read_standard's reads";
    EXPECT_EQ(times[0], times[1]) << "read_standard's wait";
    EXPECT_EQ(std::string(line, sizeof line), std::string(sizeof line, '\xCC'));
  }
}

// --- Trace ------------------------------------------------------------------------------

TEST_F(scaleLink, TraceAppendsToAnExistingFileAndCreatesAMissingOne) {
  TraceLog("send_tare_start\r\n");
  EXPECT_EQ(TraceText(), "send_tare_start\r\n");
  {
    // The block closes the stream, so "kept" is on disk before TraceLog opens the same file to
    // append.
    std::ofstream out(tracePath, std::ios::binary | std::ios::trunc);
    out << "kept\r\n";
  }
  TraceLog("write_add_end\r\n");
  EXPECT_EQ(TraceText(), "kept\r\nwrite_add_end\r\n");
}

TEST_F(scaleLink, AMarkThatCannotBeWrittenIsDroppedAndTheExchangeGoesOn) {
  const std::string unwritable =
      ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/log.txt";
  // The folder does not exist, so no mark can be written. The tare must come out the same, because
  // the trace is only a by-product of the exchange.
  ResetScaleForTesting(unwritable.c_str());
  char field[6] = {};
  EXPECT_EQ(send_tare(field), RESULT_OK);
  EXPECT_EQ(std::string(field, 5), "0.500");
  std::ifstream probe(unwritable);
  EXPECT_FALSE(probe.good());
}

// --- Bounds and broken lines ------------------------------------------------------------

TEST_F(scaleLink, ALineTheBoardBrokeOffIsNeverAWeight) {
  // "WSNG+0012", 3 s of silence, then the rest: once read as "+0012230P 000500".
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<uint64_t> delays;
  };
  const std::vector<Case> cases = {
      {"stall mid line", {"WSNG+0012", "34 000500\r\n"}, {20, 3000}},
      {"stall then a whole line", {"WSNG+0012", "34 000500\r\n", kWeightLine}, {20, 3000, 0}},
      {"line cut off for good", {"W:S + 1.2"}, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStart();
    board.afterResume = c.lines;
    board.afterResumeDelays = c.delays;
    char field[8];
    std::memset(field, 0xCC, sizeof field);
    EXPECT_EQ(send_tare(field), RESULT_FAIL);
    EXPECT_EQ(std::string(field, 8), std::string(8, '\xCC')) << "nothing copied";
    // 240 ms of sleeps, during which the first piece arrives, then one empty read of 2000 ms.
    EXPECT_EQ(fake::Now(), 240u + 2000) << "the wait ends at the gap";

    fake::Device& port = FreshStart();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    for (size_t i = 0; i < c.lines.size(); ++i) port.Send(c.lines[i], c.delays[i]);
    char record[16];
    std::memset(record, 0xCC, sizeof record);
    EXPECT_EQ(read_standard(record), RESULT_FAIL);
    EXPECT_EQ(std::string(record, 16), std::string(16, '\xCC'));
    // Here no command is sent: the first piece comes at 20 ms and the empty read after it ends
    // 2000 ms later.
    EXPECT_EQ(fake::Now(), 2020u);
  }
}

// Boards that misbehave in time, for the bounds below.
struct TimeFault {
  const char* name;
  std::function<void(fake::Device&)> setUp;
};

const std::vector<TimeFault>& TimeFaults() {
  static const std::vector<TimeFault> faults = {
      {"silent", [](fake::Device& d) { d.responder = nullptr; }},
      {"stalls mid line",
       [](fake::Device& d) {
         d.responder = nullptr;
         d.idleSource = [](fake::Device& board) {
           board.Send("WSNG+0012");
           board.Send("34 000500\r\n", 3000);
         };
       }},
      {"trickles a byte every 1.9 s",
       [](fake::Device& d) {
         d.responder = nullptr;
         // 1.9 s is just under the 2 s of a read, so no read comes back empty; only the 4 s limit
         // on the line can stop this one.
         d.idleSource = [](fake::Device& board) { Trickle(board, kWeightLine, 1900); };
       }},
      {"a noise line every 0.9 s",
       [](fake::Device& d) {
         d.responder = nullptr;
         // Whole lines with gaps short enough that neither a read nor a line runs out of time.
         // Only the limit on the whole wait, by lines or by time, ends it.
         d.idleSource = [](fake::Device& board) { board.Send("#\r\n", 900); };
       }},
      {"long lines without end",
       [](fake::Device& d) {
         d.responder = nullptr;
         // 40 bytes without a line feed: reads end at 32 bytes with a full line, and the next one
         // starts in the middle of what the board sent.
         d.idleSource = [](fake::Device& board) { board.Send(std::string(40, 'L')); };
       }},
  };
  return faults;
}

// The limits are upper bounds, so the check is "at most". The buffer of '7's serves as the preset
// tare's field and also shows that no failing call wrote to it.
TEST_F(scaleLink, EveryCallEndsWithinItsBoundWhateverTheBoardSends) {
  struct Call {
    const char* name;
    std::function<int(char*)> run;
    DWORD longestMs;
  };
  const std::vector<Call> calls = {
      {"read_standard", read_standard, kReadStandardLongestMs},
      {"send_zero", [](char*) { return send_zero(); }, kSendZeroLongestMs},
      {"send_tare", send_tare, kTareLongestMs},
      {"send_pre_tare", send_pre_tare, kTareLongestMs},
  };
  for (const TimeFault& fault : TimeFaults()) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(fault.name) + ", " + call.name);
      fake::Device& port = FreshStart();
      fault.setUp(port);
      char buffer[16];
      std::memset(buffer, '7', sizeof buffer);
      EXPECT_EQ(call.run(buffer), RESULT_FAIL);
      EXPECT_LE(fake::Now(), call.longestMs);
      EXPECT_EQ(std::string(buffer, 16), std::string(16, '7')) << "no false weight or tare";
    }
  }
}

TEST_F(scaleLink, ASilentBoardCostsSecondsNotMinutes) {
  struct Case {
    const char* name;
    std::function<int()> run;
    uint64_t ms;
  };
  char buffer[16];
  const std::vector<Case> cases = {
      {"read_standard", [&] { return read_standard(buffer); }, kSilentReadStandardMs},
      {"send_zero", [] { return send_zero(); }, kSilentSendZeroMs},
      {"send_tare", [&] { return send_tare(buffer); }, kSilentTareMs},
  };
  // Three sleeps of 80 ms, 2000 ms for the reply that does not come and 2000 ms for the weight
  // line: 240 + 2000 + 2000 = 4240.
  EXPECT_EQ(kSilentTareMs, 4240u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStart().responder = nullptr;
    EXPECT_EQ(c.run(), RESULT_FAIL);
    EXPECT_EQ(fake::Now(), c.ms);
  }
}

// Both cases hold fewer than 64 lines and no gap as long as 2 s, so neither the line count nor a
// silent read can end the wait: only its time limit can.
TEST_F(scaleLink, TheWeightWaitGivesUpAfterFiveSecondsOfLinesThatAreNoWeight) {
  struct Line {
    std::string text;
    uint64_t at;  // ms after RESUME
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
  };
  std::vector<Line> every900;
  for (uint64_t at = 900; at <= 20 * 900; at += 900) every900.push_back({"#\r\n", at});
  // The last line read before the bound starts in time, but its line feed
  // comes after it: the wait must end there, not read on line after line.
  std::vector<Line> endPastTheBound = {
      {"#\r\n", 1500}, {"#\r\n", 3000}, {"#\r\n", 4500}, {"#\r", 5000}, {"\n", 5300}};
  for (uint64_t at = 6500; at <= 6500 + 40 * 1500; at += 1500)
    endPastTheBound.push_back({"#\r\n", at});
  const std::vector<Case> cases = {{"lines every 900 ms", every900},
                                   {"a line that ends past the bound", endPastTheBound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStart();
    board.afterResume.clear();
    for (const Line& line : c.lines) {
      board.afterResume.push_back(line.text);
      board.afterResumeDelays.push_back(line.at);
    }
    // A good weight line stands at the very end. A wait without a time limit would reach it and
    // succeed, which the result and the untouched field would show.
    board.afterResume.push_back(kWeightLine);
    board.afterResumeDelays.push_back(c.lines.back().at + 900);
    char field[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(send_tare(field), RESULT_FAIL);
    EXPECT_EQ(std::string(field, 6), "abcdef");
    // Without the three sleeps. The time lies between two values because the limit is checked
    // between lines: the line being read when it passes is still read to its own end.
    const uint64_t waited = fake::Now() - 240;
    EXPECT_GE(waited, kWeightWaitBoundMs);
    EXPECT_LE(waited, kWeightWaitLongestMs);
  }
}

TEST_F(scaleLink, PresetTarePiecesStillGoingOutAreNotPurged) {
  // At 9600 baud each piece is still in the transmit queue when the next
  // command's purge comes: a purge of output would drop it.
  char field[6] = {' ', '0', '.', '2', '5', '0'};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    board.commands.clear();
    EXPECT_EQ(send_pre_tare(field), RESULT_OK);
    // Each byte the port accepted also left it. The 80 ms sleep after RESUME is long enough for
    // its 8 bytes, which need about 8.3 ms, so the queue is empty when the call returns.
    EXPECT_EQ(com6->wire, com6->written);
    // The board hears PAUSE, the preset tare put together from its three pieces, and RESUME. A
    // purged piece would leave the second one unrecognised.
    ASSERT_EQ(board.commands.size(), 3u);
    EXPECT_EQ(board.commands[1], "\r\nYTARE 0.250\r\n");
    // The call wrote the board's "0.500" over the field, so the value to send is put back for the
    // next round.
    std::memcpy(field, " 0.250", 6);
  }
  for (const fake::Call& purge : fake::CallsOf("PurgeComm"))
    EXPECT_EQ(purge.arg & (PURGE_TXCLEAR | PURGE_TXABORT), 0u);
}

TEST_F(scaleLink, EachMarkIsWrittenWithTheCriticalErrorBoxesOffAndTheHostsModeRestored) {
  const UINT hostMode = 0x8002;  // no GP fault box, no open-file box
  SetErrorMode(hostMode);
  TraceLog("send_tare_start\r\n");
  // The first entry is the test's own call. SetErrorMode tells the old mode only by replacing it,
  // so a mark takes three calls: set the flag to learn the host's mode, set both together, then
  // put the host's back.
  EXPECT_EQ(fake::ErrorModesSet(),
            (std::vector<UINT>{hostMode, SEM_FAILCRITICALERRORS, hostMode | SEM_FAILCRITICALERRORS,
                               hostMode}));
  EXPECT_EQ(TraceText(), "send_tare_start\r\n");

  ResetScaleForTesting("");  // a mark that is dropped restores the mode all the same
  TraceLog("send_tare_end\r\n");
  EXPECT_EQ(fake::ErrorMode(), hostMode);
  // One call by the test and three for each of the two marks.
  EXPECT_EQ(fake::ErrorModesSet().size(), 7u);
}

// --- A port that dies, and the reason of every failure ---------------------------------

// What Windows' USB-serial drivers and Wine (a pty that hung up: ERROR_NOT_READY;
// a link left dangling: ERROR_INVALID_FUNCTION) answer on a port gone from
// under its handle. The link treats every one of them alike.
const DWORD kDeadPortErrors[] = {
    ERROR_ACCESS_DENIED,     ERROR_BAD_COMMAND,    ERROR_GEN_FAILURE,      ERROR_NOT_READY,
    ERROR_OPERATION_ABORTED, ERROR_DEVICE_REMOVED, ERROR_INVALID_FUNCTION, ERROR_INVALID_HANDLE};

// Put into the last error before a call, so that a code left over from earlier cannot pass for one
// the call set.
const DWORD kPoison = 0xDEAD0001u;

// Five ways to meet the dead port times eight error codes, each from a fresh start. In each of
// them the link must report the code of the call that failed, close the handle and clear the flag,
// so that the next call opens the port as if it had never been open.
TEST_F(scaleLink, APortThatDiesUnderItsHandleIsClosedAndTheNextCallOpensItAgain) {
  // The reference: a weight read right after a failed open.
  FreshStart().absent = true;
  char record[16];
  ASSERT_EQ(read_standard(record), RESULT_FAIL);
  com6->absent = false;
  com6->Send(kWeightLine, 5);
  size_t mark = fake::Calls().size();
  uint64_t from = fake::Now();
  ASSERT_EQ(read_standard(record), RESULT_OK);
  // Keeps the calls and the time of a read that has to open the port first. After a port has died,
  // the next read must match both.
  const std::vector<std::string> afterFailedOpen = CallsSince(mark);
  const uint64_t afterFailedOpenMs = fake::Now() - from;

  struct Step {
    const char* fn;  // the call on the open port that fails
    const char* call;
    std::function<int()> run;
    uint64_t failingCallMs;  // how long the failing scale call takes
  };
  const std::vector<Step> steps = {
      {"ReadFile", "read_standard", [&] { return read_standard(record); }, 0},
      {"PurgeComm", "read_standard", [&] { return read_standard(record); }, 0},
      {"WriteFile", "send_zero", [] { return send_zero(); }, 0},
      {"WriteFile", "send_tare", [] { return send_tare(nullptr); }, 0},
      // The read times out, and the port's state gives the death away.
      {"GetCommState", "read_standard", [&] { return read_standard(record); }, 2000},
  };
  for (const Step& step : steps) {
    for (DWORD error : kDeadPortErrors) {
      SCOPED_TRACE(std::string(step.fn) + " failing with " + std::to_string(error) + " in " +
                   step.call);
      fake::Device& port = FreshStart();
      ASSERT_EQ(OpenADCom(0, 0), 1);
      port.responder = nullptr;  // silent, for the state to be asked
      // Scripted after OpenADCom, because the open itself calls PurgeComm and GetCommState and
      // would use up the failure.
      fake::Script(step.fn, {Outcome::Fail(error)}, "COM6");
      SetLastError(kPoison);
      from = fake::Now();
      EXPECT_EQ(step.run(), RESULT_FAIL);
      EXPECT_EQ(GetLastError(), error) << "the failing call's own code";
      EXPECT_EQ(fake::Now() - from, step.failingCallMs) << "no wait after the port died";
      const std::vector<std::string> calls = fake::CallNames();
      ASSERT_GE(calls.size(), 2u);
      // The failing call must be the last but one: no RESUME, no further read and no sleep may
      // follow on a port that is gone.
      EXPECT_EQ(calls[calls.size() - 2], std::string(step.fn) + " COM6");
      EXPECT_EQ(calls.back(), "CloseHandle COM6") << "nothing after the failure but the close";
      EXPECT_EQ(fake::OpenHandleCount(), 0);
      // Here the flag goes to 0, unlike after a failed re-open, where it stays 1.
      EXPECT_EQ(g_scaleLink.MarkedOpen(), 0);

      port.Send(kWeightLine, 5);
      mark = fake::Calls().size();
      from = fake::Now();
      SetLastError(kPoison);
      EXPECT_EQ(read_standard(record), RESULT_OK);
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      EXPECT_EQ(CallsSince(mark), afterFailedOpen) << "opened again as after a failed open";
      EXPECT_EQ(fake::Now() - from, afterFailedOpenMs);
      // The open at the start of the case and the one read_standard made by itself.
      EXPECT_EQ(port.opens, 2);
    }
  }
}

// The adapter pulled and plugged in again, five times under one open port:
// the line hangs up (reads only time out), COM6 is gone for a while, then a
// new line is behind it.
TEST_F(scaleLink, ABoardReplugWeighsAgainOnTheFirstCallAfterItIsBack) {
  ASSERT_EQ(OpenADCom(0, 0), 1);
  char record[16];
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("replug " + std::to_string(round));
    // The handle stays open over a line that has hung up, so the link learns of it only at the
    // next call.
    com6->HangUp();
    com6->absent = true;
    uint64_t from = fake::Now();
    EXPECT_EQ(read_standard(record), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY) << "the state of the line, asked after the time-out";
    // The first call after the plug is pulled costs one read of silence. Then the port's state
    // shows that it is dead and the handle is closed, so the later calls fail at the open without
    // waiting.
    EXPECT_EQ(fake::Now() - from, TARVIK_SCALE_READ_WAIT_MS);
    EXPECT_EQ(fake::OpenHandleCount(), 0);

    from = fake::Now();
    EXPECT_EQ(send_zero(), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fake::Now(), from) << "nothing to wait for while COM6 is gone";

    com6->absent = false;
    com6->Send(kWeightLine, 5);
    EXPECT_EQ(read_standard(record), RESULT_OK);
    EXPECT_EQ(std::string(record, 16), "+ 1.2500P 0.5000");
    EXPECT_EQ(fake::OpenHandleCount(), 1);
    // One open at the start and one per round. The attempt made while COM6 was missing is not
    // counted.
    EXPECT_EQ(com6->opens, round + 1);
  }
  // An exchange meets a hung-up line at its first write.
  com6->HangUp();
  const size_t mark = fake::Calls().size();
  EXPECT_EQ(send_tare(nullptr), RESULT_FAIL);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  // The purge still goes through on the hung-up line and the write of PAUSE fails. The exchange
  // ends there, without the read's 2 s and without asking for the port's state.
  EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"PurgeComm COM6 10", "WriteFile COM6 7",
                                                        "CloseHandle COM6"}));
  EXPECT_EQ(send_zero(), RESULT_OK) << "the same name, a new line";
}

// The counterpart of the dead port: a read or write that runs out of time without failing leaves
// the handle open, because the board may only be slow or switched off.
TEST_F(scaleLink, ATimeOutIsASilentBoardAndKeepsThePort) {
  struct Case {
    const char* name;
    std::function<void(fake::Device&)> fault;
    std::function<int()> run;
    DWORD error;
  };
  char record[16];
  const std::vector<Case> cases = {
      {"a read that brings nothing", [](fake::Device& d) { d.responder = nullptr; },
       [&] { return read_standard(record); }, ERROR_TIMEOUT},
      {"a write that takes nothing",
       [](fake::Device&) { fake::Script("WriteFile", {Outcome::Succeed(0)}); },
       [] { return send_zero(); }, ERROR_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Device& port = FreshStart();
    ASSERT_EQ(OpenADCom(0, 0), 1);
    // Only the first write is scripted to take nothing; the later ones go through. Without a reply
    // to ZERO the exchange ends as it would with a board that never heard PAUSE.
    board.zeroReply = "";  // a board that missed its command says nothing
    c.fault(port);
    EXPECT_EQ(c.run(), RESULT_FAIL);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(port.openCount, 1) << "the port is kept";

    // Gives the board back its voice, since the first case took the responder away.
    board.Attach(port);
    board.zeroReply = kOk;
    port.Send(kWeightLine, 5);
    const size_t mark = fake::Calls().size();
    EXPECT_EQ(read_standard(record), RESULT_OK);
    EXPECT_EQ(CallsSince(mark)[0], "PurgeComm COM6 10") << "no re-open";
    EXPECT_EQ(port.opens, 1);
  }
}

// Each row starts fresh, applies its fault and names the export to call. The codes separate a
// missing port, one held elsewhere, a silent board, a refusal and a line that cannot be used, so a
// host can tell them apart.
TEST_F(scaleLink, EveryFailureLeavesItsReasonInTheLastError) {
  using Setup = std::function<void(fake::Device&, ScriptedBoard&)>;
  struct Row {
    const char* fault;
    Setup setUp;
    const char* call;
    int result;
    DWORD error;
  };
  const Setup behaves = [](fake::Device&, ScriptedBoard&) {};
  const Setup missing = [](fake::Device& d, ScriptedBoard&) { d.absent = true; };
  const Setup held = [](fake::Device& d, ScriptedBoard&) { d.heldElsewhere = true; };
  const Setup settingsRefused = [](fake::Device&, ScriptedBoard&) {
    fake::Script("SetCommState", {Outcome::Fail(ERROR_BAD_COMMAND)});
  };
  const Setup silent = [](fake::Device& d, ScriptedBoard&) { d.responder = nullptr; };
  // A whole line with the wrong text is a refusal and gives ERROR_GEN_FAILURE. A reply broken off,
  // or one that fills 32 bytes without a line feed, was never a proper line and gives
  // ERROR_INVALID_DATA.
  const Setup refuses = [](fake::Device&, ScriptedBoard& b) {
    b.zeroReply = b.tareReply = "RET:ERR\r\n";
  };
  const Setup replyBrokenOff = [](fake::Device&, ScriptedBoard& b) {
    b.zeroReply = b.tareReply = "RET:O";
  };
  const Setup replyWithoutEnd = [](fake::Device&, ScriptedBoard& b) {
    b.zeroReply = b.tareReply = std::string(32, 'R');
  };
  // Set in two places because the calls get their lines differently: a tare reads what the board
  // sends after RESUME, while read_standard sends no command and needs the bytes on their way
  // already.
  const Setup weightBrokenOff = [](fake::Device& d, ScriptedBoard& b) {
    b.afterResume = {"W:S + 1.2"};
    d.Send("W:S + 1.2", 5);
  };
  const Setup noWeightLine = [](fake::Device& d, ScriptedBoard& b) {
    b.afterResume = std::vector<std::string>(64, "#\r\n");
    for (int i = 0; i < 64; ++i) d.Send("#\r\n", 1);
  };
  const Setup streams = [](fake::Device& d, ScriptedBoard&) { d.Send(kWeightLine, 5); };
  const Setup answersThenSilent = [](fake::Device&, ScriptedBoard& b) { b.afterResume = {}; };

  const std::vector<Row> rows = {
      {"COM6 missing", missing, "OpenADCom", 0, ERROR_FILE_NOT_FOUND},
      {"COM6 missing", missing, "send_zero", RESULT_FAIL, ERROR_FILE_NOT_FOUND},
      {"COM6 missing", missing, "send_tare", RESULT_FAIL, ERROR_FILE_NOT_FOUND},
      {"COM6 missing", missing, "read_standard", RESULT_FAIL, ERROR_FILE_NOT_FOUND},
      {"COM6 held by another program", held, "OpenADCom", 0, ERROR_ACCESS_DENIED},
      {"COM6 held by another program", held, "send_pre_tare", RESULT_FAIL, ERROR_ACCESS_DENIED},
      {"line settings refused", settingsRefused, "OpenADCom", 0, ERROR_BAD_COMMAND},
      {"line settings refused", settingsRefused, "read_standard", RESULT_FAIL, ERROR_BAD_COMMAND},
      {"board silent", silent, "send_zero", RESULT_FAIL, ERROR_TIMEOUT},
      {"board silent", silent, "set_tare_bykey", RESULT_FAIL, ERROR_TIMEOUT},
      {"board silent", silent, "read_standard", RESULT_FAIL, ERROR_TIMEOUT},
      {"board refuses", refuses, "send_zero", RESULT_FAIL, ERROR_GEN_FAILURE},
      {"board refuses", refuses, "send_tare", RESULT_FAIL, ERROR_GEN_FAILURE},
      {"board refuses", refuses, "send_pre_tare", RESULT_FAIL, ERROR_GEN_FAILURE},
      {"reply broken off", replyBrokenOff, "send_zero", RESULT_FAIL, ERROR_INVALID_DATA},
      {"reply of 32 bytes, no line end", replyWithoutEnd, "send_tare", RESULT_FAIL,
       ERROR_INVALID_DATA},
      {"weight line broken off", weightBrokenOff, "send_tare", RESULT_FAIL, ERROR_INVALID_DATA},
      {"weight line broken off", weightBrokenOff, "read_standard", RESULT_FAIL, ERROR_INVALID_DATA},
      {"64 lines, none a weight", noWeightLine, "read_standard", RESULT_FAIL, ERROR_INVALID_DATA},
      {"no weight line after the reply", answersThenSilent, "send_tare", RESULT_FAIL,
       ERROR_TIMEOUT},
      {"null field", behaves, "send_pre_tare null", RESULT_FAIL, ERROR_INVALID_PARAMETER},
      {"null record", streams, "read_standard null", RESULT_FAIL, ERROR_INVALID_PARAMETER},
      {"board behaves", behaves, "OpenADCom", 1, ERROR_SUCCESS},
      {"board behaves", behaves, "send_zero", RESULT_OK, ERROR_SUCCESS},
      {"board behaves", behaves, "send_tare", RESULT_OK, ERROR_SUCCESS},
      {"board behaves", behaves, "set_tare_bykey", RESULT_OK, ERROR_SUCCESS},
      {"board behaves", behaves, "send_pre_tare", RESULT_OK, ERROR_SUCCESS},
      {"board behaves", streams, "read_standard", RESULT_OK, ERROR_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fault) + " -> " + row.call);
    fake::Device& port = FreshStart();
    row.setUp(port, board);
    char buffer[16];
    // The first six bytes are the preset tare to send. The same buffer takes the tare field or the
    // 16-byte record, so it has the size of the larger one.
    std::memcpy(buffer, " 0.250", 6);
    const std::string call = row.call;
    SetLastError(kPoison);
    int result = -1;
    if (call == "OpenADCom")
      result = OpenADCom(0, 0);
    else if (call == "send_zero")
      result = send_zero();
    else if (call == "send_tare")
      result = send_tare(buffer);
    else if (call == "set_tare_bykey")
      result = set_tare_bykey(buffer);
    else if (call == "send_pre_tare")
      result = send_pre_tare(buffer);
    else if (call == "send_pre_tare null")
      result = send_pre_tare(nullptr);
    else if (call == "read_standard")
      result = read_standard(buffer);
    else if (call == "read_standard null")
      result = read_standard(nullptr);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(GetLastError(), row.error);
  }

  // Closing has nothing to tell, and leaves the last error alone.
  SetLastError(kPoison);
  // Poison is still there after CloseADCom, so a host can close the port after a failure and read
  // the reason afterwards.
  EXPECT_EQ(CloseADCom(), 1);
  EXPECT_EQ(GetLastError(), kPoison);
}

TEST_F(scaleLink, TheLastErrorIsTheCallingThreads) {
  ASSERT_EQ(OpenADCom(0, 0), 1);
  SetLastError(kPoison);
  DWORD pollError = 0, tareError = 0;
  int pollResult = 0, tareResult = 0;
  {
    fake::Thread keys([&] {
      SetLastError(kPoison);
      char field[6];
      tareResult = send_tare(field);
      tareError = GetLastError();
    });
    fake::Thread timer([&] {
      // The port is open already, so the tare starts at once: 90 ms lies in the second of its 80
      // ms sleeps, after TARE and before the reply is read. A read let in here could take the
      // reply, so it is turned away with ERROR_BUSY.
      fake::Advance(90);  // inside the tare's pauses
      char record[16];
      pollResult = read_standard(record);
      pollError = GetLastError();
    });
  }
  EXPECT_EQ(pollResult, RESULT_FAIL);
  EXPECT_EQ(pollError, ERROR_BUSY);
  EXPECT_EQ(tareResult, RESULT_OK);
  EXPECT_EQ(tareError, ERROR_SUCCESS) << "the poller's reason never shows on the cashier's thread";
  EXPECT_EQ(GetLastError(), kPoison) << "nor on a thread that made no call";
}

// --- A well-behaved board sees what it always saw ---------------------------------------

// Every Win32 call of one conversation with a board that behaves (time, call,
// port, argument, bytes, outcome), the results and the marks, one per line.
std::string ConversationTrace(const std::vector<std::pair<std::string, int>>& results,
                              const std::vector<std::string>& marks) {
  std::ostringstream out;
  for (const fake::Call& c : fake::Calls()) {
    out << c.time << ' ' << c.fn << ' ' << c.object << ' ' << c.arg << ' ';
    for (uint8_t b : c.data) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      out << hex;
    }
    out << (c.ok ? " ok" : " failed") << '\n';
  }
  for (const auto& [call, result] : results) out << "result " << call << ' ' << result << '\n';
  // Cuts the CR LF off, so a mark is expected to end with it, as Marks returns them.
  for (const std::string& m : marks) out << "mark " << m.substr(0, m.size() - 2) << '\n';
  return out.str();
}

TEST_F(scaleLink, AConversationWithABoardThatBehavesIsTheOneRecordedBeforeTheBounds) {
  // A line that is no weight comes first, so the recording also holds the skipping of a line in
  // each tare.
  board.afterResume = {"RET:OK\r\n", kWeightLine};
  std::vector<std::pair<std::string, int>> results;
  char field[6] = {' ', '0', '.', '2', '5', '0'};
  char record[16];
  results.push_back({"OpenADCom", OpenADCom(0, 0)});
  results.push_back({"send_zero", send_zero()});
  // The tares share `field`, so the order of the calls is part of the recording: "0.500" is copied
  // over the first five bytes, and the preset tare below sends "0.5000" and not the 0.250 set at
  // the start.
  results.push_back({"send_tare", send_tare(field)});
  results.push_back({"set_tare_bykey", set_tare_bykey(field)});
  results.push_back({"send_pre_tare", send_pre_tare(field)});
  com6->Send(std::string("#noise\r\n") + kWeightLine, 30);
  results.push_back({"read_standard", read_standard(record)});
  com6->Send(kWeightLine, 500);
  results.push_back({"read_standard", read_standard(record)});
  results.push_back({"CloseADCom", CloseADCom()});
  // Sent after the close, with 1000 ms of delay, so the read has to open the port by itself and
  // then wait for the line.
  com6->Send(kWeightLine, 1000);
  results.push_back({"read_standard", read_standard(record)});
  board.zeroReply = "RET:ERR\r\n";
  results.push_back({"send_zero", send_zero()});
  const std::string actual = ConversationTrace(results, Marks());

  const std::string golden =
      std::string(TARVIK_SOURCE_DIR) + "/tests/unit/golden/scale_conversation.txt";
  // With this variable set the test writes the file and is skipped, so it compares nothing in that
  // run. Set it only after a wanted change, and look at the difference in the file.
  if (std::getenv("TARVIK_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no trace at " << golden;
  std::ostringstream expected;
  expected << in.rdbuf();
  // The recorded copy is changed and not the actual trace, so everything else must match to the
  // byte. 15 has the two transmit flags (1 and 4) on top of the receive flags in 10. Both texts
  // are 19 characters long, and the loop ends because the new one no longer matches the search.
  std::string recorded = expected.str();
  // The one difference on purpose: purges keep the bytes still going out.
  for (size_t at; (at = recorded.find(" PurgeComm COM6 15 ")) != std::string::npos;)
    recorded.replace(at, 19, " PurgeComm COM6 10 ");
  EXPECT_EQ(actual, recorded);
}

}  // namespace
