// tarvikctl.exe itself: that arguments reach the export as written, that its
// output has the documented form, and that its own checks (stack, expected
// results, bad lines) fire and leave the tool running. The other Wine tests
// trust these checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarvik_version.h"
#include "printer_sim.h"
#include "wine_rig.h"
#include "pty_device.h"

namespace {

using tarvik::sim::PrinterSim;
using tarvik::sim::PtyDevice;
using tarvik::wine::Bytes;
using tarvik::wine::CallResult;
using tarvik::wine::CtlSession;
using tarvik::wine::WineRig;

class TarvikctlWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<WineRig>();
    printer_ = &rig_->Own(std::make_unique<PrinterSim>(rig_->com2Link()));
  }
  std::unique_ptr<WineRig> rig_;
  PrinterSim* printer_ = nullptr;  // the rig's, gone after Wine
};

// add_test hands back what it was given, so it shows how each integer form
// was read; read_baseinfo ignores its buffer, so it comes back as it went in.
TEST_F(TarvikctlWineTest, ArgumentsReachTheExportAsWritten) {
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  struct Sum {
    const char* call;
    int32_t result;
  };
  for (const Sum& s : {Sum{"add_test 0x7fffffff 0", INT32_MAX}, Sum{"add_test 4294967295 0", -1},
                       Sum{"add_test -2147483648 0", INT32_MIN}, Sum{"add_test +7 -0x10", -9},
                       Sum{"add_test 010 0X1f", 41}, Sum{"add_test null 0", 0}}) {
    CallResult r = ctl->Call(s.call);
    EXPECT_TRUE(r.stackBalanced) << s.call << "\n" << r.raw;
    EXPECT_EQ(r.result, s.result) << s.call;
  }

  struct Buffers {
    const char* call;
    int32_t result;
    std::vector<Bytes> after;
  };
  const Buffers buffers[] = {
      {"read_baseinfo hex:00FF7F0A", 255, {{0x00, 0xFF, 0x7F, 0x0A}}},
      {"read_baseinfo buf:3", 255, {{0xCC, 0xCC, 0xCC}}},
      {"read_baseinfo buf:2:5a", 255, {{0x5A, 0x5A}}},
      {"read_baseinfo buf:0", 255, {{}}},
      {"ShowBalance hex:01 7 buf:1:00", 240, {{0x01}, {0x00}}},
  };
  for (const Buffers& b : buffers) {
    CallResult r = ctl->Call(b.call);
    EXPECT_EQ(r.result, b.result) << b.call;
    EXPECT_EQ(r.buffers, b.after) << b.call << "\n" << r.raw;
  }

  // The documented form, byte for byte.
  const std::string failed = ctl->Call("read_baseinfo hex:41007A").raw;
  EXPECT_EQ(failed.rfind("read_baseinfo(hex:41007A) = 255\n  arg1 [3] = 41 00 7A |A.z|\n"
                         "  last error = ",
                         0),
            0u)
      << failed;
  CallResult addr = ctl->Call("addr OpenPrinter");
  EXPECT_EQ(addr.raw.rfind("addr OpenPrinter = 0x", 0), 0u) << addr.raw;
  EXPECT_EQ(ctl->Call("echo  two  spaces \"kept\"").raw, "two  spaces \"kept\"\n");
  EXPECT_EQ(ctl->Finish(), 0);
}

// A string argument's escapes, seen on the wire through the text queue.
TEST_F(TarvikctlWineTest, StringEscapesBecomeTheirBytes) {
  std::string out;
  EXPECT_EQ(
      rig_->RunCtl(
          {"PrintText \"a\\tb\\\\c\\\"d\\x7f\\xC3e\\r\\n\" 0 => 240", "BeginPrint 0 => 240"}, &out),
      0)
      << out;
  const Bytes expected = {'a',  '\t', 'b', '\\', 'c',  '"',  'd',
                          0x7F, 0xC3, 'e', '\r', '\n', 0x1B, 0x6D};
  printer_->WaitForBytes(expected.size(), 5000);
  EXPECT_EQ(printer_->WaitForQuiet(300, 5000), expected);
}

// Each check fires, names its problem, sets the exit code, and the tool goes
// on to the next call.
TEST_F(TarvikctlWineTest, ChecksAndBadLinesSetTheExitCodeAndTheToolGoesOn) {
  struct Case {
    std::string call;
    int exitCode;
    const char* shows;
  };
  const Case cases[] = {
      // The stack check, with the convention wrong in each direction.
      {"stdcall add_test 1 2", 3, "STACK IMBALANCE: add_test removed 0 bytes"},
      {"cdecl ShowBalance 1 2 3", 3, "STACK IMBALANCE: ShowBalance removed 12 bytes"},
      {"ShowProduct 1 2 3", 3, "STACK IMBALANCE: ShowProduct removed 24 bytes"},
      // Expectations and binding.
      {"read_baseinfo 0 => 240", 1, "UNEXPECTED RESULT: expected 240, got 255"},
      {"add_test 1 1 => 0x2", 0, "add_test(1, 1) = 2"},
      {"#54", 1, "#54: not exported"},
      {"NoSuchExport 1", 1, "NoSuchExport: not exported"},
      {"#54 => unbound", 0, "#54: not exported (as expected)"},
      {"OpenPrinter => unbound", 1, "expected unbound"},
      // Bad lines.
      {"add_test 4294967296 0", 2, "bad argument '4294967296'"},
      {"add_test -2147483649 0", 2, "bad argument"},
      {"add_test 1x 0", 2, "bad argument '1x'"},
      {"add_test 0x 0", 2, "bad argument"},
      {"add_test 0x-1 0", 2, "bad argument"},
      {"add_test 1.5 0", 2, "bad argument"},
      {"PrintText \"open 0", 2, "unterminated string"},
      {"PrintText \"a\\q\" 0", 2, "unknown escape \\q"},
      {"PrintText \"a\\x4\" 0", 2, "\\x needs two hex digits"},
      {"PrintText \"a\"b 0", 2, "text after a closing quote"},
      {"read_baseinfo hex:0", 2, "odd number of hex digits"},
      {"read_baseinfo hex:0G", 2, "not a hex digit"},
      {"read_baseinfo buf:-1", 2, "buffer size"},
      {"read_baseinfo buf:2:G0", 2, "fill byte"},
      {"add_test 1 2 => x", 2, "bad expected result 'x'"},
      {"add_test 1 => 2 3", 2, "=> takes one value at the end, or a value then error CODE"},
      {"add_test 1 2 => 3 errors 0", 2, "=> takes one value"},
      {"add_test 1 2 => 3 error", 2, "=> takes one value"},
      {"add_test 1 2 => 3 error x", 2, "bad expected last error 'x'"},
      {"add_test 1 2 => unbound error 0", 2, "bad expected result 'unbound'"},
      // add_test leaves the last error alone, so it shows the marker put
      // there before every call; no line follows a call that did not fail.
      {"add_test 1 2 => 3 error 0xDEAD0001", 0, "add_test(1, 2) = 3\nOpenPrinter"},
      {"add_test 1 2 => 3 error 0", 1,
       "add_test(1, 2) = 3\n  UNEXPECTED LAST ERROR: expected 0 (ERROR_SUCCESS), got 0xDEAD0001 "
       "(not set)\n"},
      {"add_test 254 1 => 255", 0, "add_test(254, 1) = 255\nOpenPrinter"},
      {"Cut-Paper 1", 2, "is not an export name"},
      {"#0", 2, "is not an export name"},
      {"#65536", 2, "is not an export name"},
      {"cdecl", 2, "needs an export"},
      {"raw", 2, "raw needs a call"},
      {"sleep soon", 2, "sleep takes"},
      {"help me please", 2, "help takes at most one"},
      // A misspelt name gets the nearest export; a far one gets no guess.
      {"sendzero", 1, "sendzero: not exported; did you mean send_zero?"},
      {"OPENPRINTER", 1, "OPENPRINTER: not exported; did you mean OpenPrinter?"},
      {"read_stanard buf:16", 1, "did you mean read_standard?"},
      {"frobnicate", 1, "frobnicate: not exported\n"},
      // Pointer arguments of known exports are refused before the call when
      // the export would read or write outside them.
      {"read_standard", 2, "read_standard needs the weight record (argument 1), which is missing"},
      {"#49", 2, "read_standard needs the weight record"},
      {"read_standard 16", 2,
       "takes a pointer for the weight record (argument 1), not the integer 16"},
      {"read_standard_stdcall buf:15", 2,
       "writes 16 bytes at the weight record (argument 1), but buf:15 holds 15"},
      {"send_tare buf:5", 2, "writes 6 bytes at the tare field"},
      {"clear_tare \"abcd\"", 2, "but \"abcd\" holds 5"},
      {"send_pre_tare hex:2031", 2, "reads and writes 6 bytes at the preset tare field"},
      {"PrintText hex:4142 0", 2, "up to a zero byte, and hex:4142 has none"},
      {"PrintText 7 0", 2, "takes a pointer for the text (argument 1), not the integer 7"},
      {"PrintBitmapFile", 2, "needs the file's path (argument 1), which is missing"},
      // What the export can take passes: null where it copes with one, a
      // large enough buffer, a terminated text in a buffer.
      {"read_standard null", 0, "read_standard(null) = 255"},
      {"send_tare 0", 0, "send_tare(0) = 255"},
      {"PrintText hex:414200 0", 0, "PrintText(hex:414200, 0) = 240"},
      {"raw read_standard buf:10", 0, "read_standard(buf:10) = 255"},
      {"raw cdecl add_test 1 2", 0, "add_test(1, 2) = 3"},
  };
  for (const Case& c : cases) {
    // x64 has one calling convention and the caller removes the arguments:
    // no callee can leave the stack wrong, so the 64-bit tool has no stack
    // check to fire.
    if (tarvik::wine::Width() == 64 && std::string(c.shows).find("STACK") != std::string::npos)
      continue;
    std::string out;
    EXPECT_EQ(rig_->RunCtl({c.call, "OpenPrinter => 240"}, &out), c.exitCode) << c.call << "\n"
                                                                              << out;
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.call << "\n" << out;
    if (c.exitCode == 2) EXPECT_NE(out.find("error: argument 1: "), std::string::npos) << out;
    // A refused call never reaches the export.
    if (out.find("(not called;") != std::string::npos)
      EXPECT_EQ(out.find(") = "), out.find("OpenPrinter() = ") + 12) << c.call << "\n" << out;
    EXPECT_NE(out.find("OpenPrinter() = 240"), std::string::npos)
        << "the tool stopped after " << c.call << "\n"
        << out;
  }

  // A fault in an export ends the run there, naming the call.
  std::string crash;
  EXPECT_EQ(rig_->RunCtl({"add_test 1 2", "raw PrintText 0x10 0", "OpenPrinter"}, &crash), 4)
      << crash;
  EXPECT_NE(crash.find("add_test(1, 2) = 3\nCRASH: PrintText raised exception 0xC0000005"),
            std::string::npos)
      << crash;
  EXPECT_EQ(crash.find("OpenPrinter()"), std::string::npos) << crash;

  // The worst problem decides the exit code.
  std::string out;
  if (tarvik::wine::Width() == 32)  // the 64-bit tool has no stack check (above)
    EXPECT_EQ(rig_->RunCtl({"#54", "bad!", "stdcall add_test 1 2"}, &out), 3) << out;
  EXPECT_EQ(rig_->RunCtl({"#54", "bad!"}, &out), 2) << out;
}

// The last error is taken as the export left it, with nothing of tarvikctl
// between: kernel32's own calls show what they set, and GetLastError itself
// sees the marker put there just before the call.
TEST_F(TarvikctlWineTest, TheLastErrorIsTheOneTheExportLeft) {
  std::string out;
  // After SetLastError the marker is back before the next call.
  EXPECT_EQ(rig_->RunCtl({"--dll", "kernel32.dll", "CloseHandle 0 => 0 error 6",
                          "GetLastError => 0xDEAD0001 error 0xDEAD0001", "SetLastError 1460",
                          "GetLastError => 3735879681"},
                         &out),
            0)
      << out;
  EXPECT_EQ(rig_->RunCtl({"--dll", "kernel32.dll", "CloseHandle 0 => 0 error 1460"}, &out), 1)
      << out;
  EXPECT_NE(out.find("  UNEXPECTED LAST ERROR: expected 1460 (ERROR_TIMEOUT), got 6 "
                     "(ERROR_INVALID_HANDLE)\n"),
            std::string::npos)
      << out;
}

// read_standard fills 16 bytes: into a 10-byte buffer that is an overrun the
// tool must report, into 16 bytes it is a weight record.
TEST_F(TarvikctlWineTest, ABufferWrittenPastItsEndIsReported) {
  PtyDevice& board = rig_->Own(std::make_unique<PtyDevice>(rig_->com6Link()));
  std::atomic<bool> stop{false};
  std::thread weights([&] {
    while (!stop) {
      board.WriteAll("W:  +001.250kg T000.320\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  CallResult fits = ctl->Call("read_standard buf:16");
  CallResult overrun = ctl->Call("raw read_standard buf:10");
  int code = ctl->Finish();
  stop = true;
  weights.join();

  EXPECT_EQ(fits.result, 240) << fits.raw;
  ASSERT_EQ(fits.buffers.size(), 1u) << fits.raw;
  // Line bytes 4-10, '0', 'P', line bytes 12-17, '0'.
  EXPECT_EQ(std::string(fits.buffers[0].begin(), fits.buffers[0].end()), "+001.250Pkg T000");
  EXPECT_EQ(fits.raw.find("OVERRUN"), std::string::npos) << fits.raw;
  EXPECT_NE(overrun.raw.find("  BUFFER OVERRUN: arg1 was written past its 10 bytes"),
            std::string::npos)
      << overrun.raw;
  EXPECT_EQ(code, 1);
}

TEST_F(TarvikctlWineTest, StandardInputSkipsCommentsAndNamesTheLineOfAnError) {
  std::unique_ptr<CtlSession> ctl = rig_->StartCtl();
  EXPECT_EQ(ctl->Call("; a comment \"with an odd quote").raw, "");
  EXPECT_EQ(ctl->Call("   ").raw, "");
  // Each Call sends its line and an echo line that marks the end of the
  // answer, and the session began with one such call of the rig's own (the
  // echo that waits out Wine's start), so this is the seventh line of
  // standard input.
  EXPECT_EQ(ctl->Call("bad!").raw.rfind("error: line 7: ", 0), 0u);
  // White space other than blanks and tabs makes a blank line too.
  EXPECT_EQ(ctl->Call("\f \v").raw, "");
  EXPECT_EQ(ctl->Call("add_test 2 3").result, 5);
  EXPECT_EQ(ctl->Finish(), 2);
}

TEST_F(TarvikctlWineTest, OptionsHelpAndADllThatWillNotLoad) {
  const std::string text = "this is not a DLL\n";
  const std::string notDll = rig_->Stage("not-a-dll.dll", Bytes(text.begin(), text.end()));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* shows;
  };
  const Case cases[] = {
      {{"--help"},
       0,
       "usage: tarvikctl [--dll PATH] [--raw] [--stop-on-failure] [--version] [CALL...]"},
      {{"--version"}, 0, "tarvik.dll Z:\\"},
      {{"--version", "add_test 1 2"},
       0,
       "\\tarvik.dll, version " TARVIK_VERSION_STRING "\nadd_test(1, 2) = 3\n"},
      {{"--bogus"}, 2, ""},
      {{"--dll"}, 2, ""},
      {{"--dll", "no-such.dll", "OpenPrinter"},
       2,
       "cannot load no-such.dll (error 126: the DLL, or a DLL it needs, was not found"},
      {{"--dll", notDll, "OpenPrinter"},
       2,
       tarvik::wine::Width() == 64
           ? "cannot load not-a-dll.dll (error 193: not a 64-bit Windows DLL"
           : "cannot load not-a-dll.dll (error 193: not a 32-bit Windows DLL"},
      {{"--dll", "Z:" + rig_->dllDir() + "/tarvik.dll", "OpenPrinter => 240"},
       0,
       "OpenPrinter() = 240"},
      {{"--", "--help"}, 2, "'--help' is not an export name"},
      {{"--raw", "read_standard buf:10"}, 0, "read_standard(buf:10) = 255"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(rig_->RunCtl(c.args, &out), c.exitCode) << c.args[0] << "\n" << out;
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.args[0] << "\n" << out;
  }
}

}  // namespace
