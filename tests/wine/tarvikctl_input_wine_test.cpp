// tarvikctl as a person uses it: the banner, help, the ways a run ends (on a
// pipe and on a console), the notice while a call waits on a device, and
// that its argument check leaves well-formed calls exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../unit/bmp_builder.h"
#include "tarvik_version.h"
#include "ctl_process.h"
#include "printer_sim.h"
#include "scale_board.h"
#include "wine_rig.h"
#include "pty_device.h"

namespace {

using tarvik::sim::PrinterSim;
using tarvik::sim::PtyDevice;
using tarvik::sim::ScaleBoard;
using tarvik::wine::CtlProcess;
using tarvik::wine::ReadText;
using tarvik::wine::WineRig;

const char kBanner[] = "\\tarvik.dll, version " TARVIK_VERSION_STRING "\n";

// A console breaks its lines at 80 columns, and the banner holds the DLL's
// path: how long it is depends on where the tree was checked out.
std::string Unwrapped(const std::string& screen) {
  std::string text;
  for (char c : screen)
    if (c != '\r' && c != '\n') text += c;
  return text;
}

TEST(TarvikctlInputWineTest, BannerHelpAndTheWaysARunEnds) {
  WineRig rig;
  struct Case {
    const char* name;
    std::string input;
    int exitCode;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"quit", "add_test 1 2\nquit\nadd_test 3 4\n", 0, {"add_test(1, 2) = 3\n"}, {"= 7"}},
      {"exit keeps the worst code", "#54\nexit\nadd_test 3 4\n", 1, {"#54: not exported"}, {"= 7"}},
      {"end of input", "add_test 1 2\nadd_test 3 4", 0, {"= 3\n", "= 7\n"}, {}},
      {"Ctrl-D", "add_test 1 2\n\x04\nadd_test 3 4\n", 0, {"= 3\n"}, {"= 7"}},
      {"Ctrl-Z", "add_test 1 2\n\x1a\nadd_test 3 4\n", 0, {"= 3\n"}, {"= 7"}},
      {"text before Ctrl-D runs", "add_test 1 2\x04\nadd_test 3 4\n", 0, {"= 3\n"}, {"= 7"}},
      {"help", "help\n", 0, {"usage: tarvikctl", "raw", "quit, exit"}, {"not exported"}},
      {"help exports",
       "help exports\n",
       0,
       {"  OpenPrinter()  #1, stdcall\n", "  PrintText(\"text\", int)  #5, stdcall\n",
        "  read_standard(buf:16)  #49, stdcall\n", "  add_test(int, int)  #53, cdecl\n",
        "  send_pre_tare(buf:6)  #61, stdcall\n", "  CutPaper(int)  #63, stdcall\n"},
       {"#54"}},
      // No board: read_standard fails at once.
      {"stop-on-failure stops at the first failed call",
       "stop-on-failure\nadd_test 1 2\nread_standard buf:16\nadd_test 3 4\n",
       1,
       {"add_test(1, 2) = 3\n", "read_standard(buf:16) = 255\n", "  last error = ",
        "stopped at line 3: it failed, and the run stops at the first failure\n"},
       {"= 7"}},
      {"a failure the line expects goes on",
       "stop-on-failure\nread_standard buf:16 => 255\nadd_test 3 4\n",
       0,
       {"= 7\n"},
       {"stopped"}},
      {"a refused call stops it too",
       "stop-on-failure\nread_standard buf:3\nadd_test 3 4\n",
       2,
       {"stopped at line 2"},
       {"= 7"}},
      {"without it the run goes on",
       "read_standard buf:16\nadd_test 3 4\n",
       0,
       {"= 7\n"},
       {"stopped"}},
      {"stop-on-failure takes no argument",
       "stop-on-failure now\nread_standard buf:16\nadd_test 3 4\n",
       2,
       {"stop-on-failure takes nothing after it", "= 7\n"},
       {"stopped"}},
      {"help on one",
       "help #45\nhelp sendzero\n",
       0,
       {"  send_tare(buf:6)  #45, stdcall\n",
        "sendzero: not a known export; did you mean send_zero?"},
       {}},
  };
  for (const Case& c : cases) {
    CtlProcess ctl(rig, CtlProcess::Input::kPipe);
    ctl.Write(c.input);
    ctl.CloseInput();
    EXPECT_EQ(ctl.Finish(20000), c.exitCode) << c.name << "\n" << ctl.out() << ctl.err();
    size_t at = 0;
    for (const std::string& s : c.shows) {
      size_t found = ctl.out().find(s, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no '" << s << "' in\n" << ctl.out();
      if (found != std::string::npos) at = found + s.size();
    }
    for (const std::string& s : c.never)
      EXPECT_EQ(ctl.out().find(s), std::string::npos) << c.name << ": '" << s << "' in\n"
                                                      << ctl.out();
    // The banner goes to stderr, so what reads the answers sees only them.
    EXPECT_NE(ctl.err().find(kBanner), std::string::npos) << c.name << "\n" << ctl.err();
    EXPECT_EQ(ctl.err().find("tarvikctl: Z:\\"), 0u) << c.name << "\n" << ctl.err();
    EXPECT_EQ(ctl.out().find(kBanner), std::string::npos) << c.name;
  }

  // The same words end a run of command-line calls, and the option stops
  // one at its first failure.
  std::string out;
  EXPECT_EQ(rig.RunCtl({"add_test 1 2", "quit", "add_test 3 4"}, &out), 0);
  EXPECT_EQ(out, "add_test(1, 2) = 3\n");
  EXPECT_EQ(rig.RunCtl({"--stop-on-failure", "OpenADCom 0 0", "add_test 3 4"}, &out), 1);
  EXPECT_NE(out.find("OpenADCom(0, 0) = 0\n  last error = "), std::string::npos) << out;
  EXPECT_NE(out.find("stopped at argument 1: it failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("= 7"), std::string::npos) << out;
}

// A console hands Ctrl-D over as a character: it must end the run at once,
// as it does for every other console program a person uses.
TEST(TarvikctlInputWineTest, CtrlDOnAConsoleEndsTheRun) {
  WineRig rig;
  CtlProcess ctl(rig, CtlProcess::Input::kTerminal);
  ASSERT_TRUE(ctl.WaitForOut("tarvikctl> ", 20000)) << ctl.out();
  const std::string banner(kBanner, sizeof kBanner - 2);  // without its line end
  EXPECT_NE(Unwrapped(ctl.out()).find(banner), std::string::npos) << ctl.out();
  EXPECT_NE(Unwrapped(ctl.out()).find("Ctrl-D"), std::string::npos) << ctl.out();
  ctl.Write("add_test 2 3\r");
  EXPECT_TRUE(ctl.WaitForOut("add_test(2, 3) = 5", 10000)) << ctl.out();
  ctl.Write("\x04");
  EXPECT_EQ(ctl.Finish(10000), 0) << ctl.out();
}

// A call that waits on a device says so on stderr once it has taken a
// second, with the library's bound, and how long it took; stdout is as ever.
TEST(TarvikctlInputWineTest, ACallThatWaitsOnADeviceIsAnnounced) {
  WineRig rig;
  PtyDevice& board = rig.Own(std::make_unique<PtyDevice>(rig.com6Link()));
  CtlProcess ctl(rig, CtlProcess::Input::kPipe);
  ASSERT_TRUE(ctl.WaitForErr(kBanner, 20000)) << ctl.err();
  ctl.Write("add_test 1 1\nread_standard buf:16\n");
  // The board dawdles over a line that is not a weight (a byte now and then
  // keeps each read from giving up) until the notice is out, then streams.
  const char kNotice[] = "read_standard is waiting for the scale board, up to ";
  for (int i = 0; i < 25 && ctl.err().find(kNotice) == std::string::npos; ++i) {
    board.WriteAll("#");
    ctl.WaitForErr(kNotice, 400);
  }
  ASSERT_NE(ctl.err().find(kNotice), std::string::npos) << ctl.err();
  board.WriteAll("\r\n");
  for (int i = 0; i < 100 && ctl.out().find("read_standard(") == std::string::npos; ++i) {
    board.WriteAll("W:S + 1.250T 0.500kg\r\n");
    ctl.WaitForOut("read_standard(", 100);
  }
  EXPECT_TRUE(ctl.WaitForOut("read_standard(buf:16) = 240\n", 10000)) << ctl.out();
  ctl.CloseInput();
  EXPECT_EQ(ctl.Finish(10000), 0);
  EXPECT_EQ(ctl.out(),
            "add_test(1, 1) = 2\nread_standard(buf:16) = 240\n"
            "  arg1 [16] = 2B 20 31 2E 32 35 30 30 50 20 30 2E 35 30 30 30 |+ 1.2500P 0.5000|\n");
  const std::string err = ctl.err();
  size_t waiting = err.find(kNotice);
  ASSERT_NE(waiting, std::string::npos) << err;
  int bound = std::atoi(err.c_str() + waiting + std::strlen(kNotice));
  EXPECT_GE(bound, 2) << err;
  EXPECT_NE(err.find(" s\ntarvikctl: read_standard returned after ", waiting), std::string::npos)
      << err;
  EXPECT_EQ(err.find("add_test"), std::string::npos) << err;
}

// A printer that takes nothing holds each operation for one write time-out
// (5 s + 1 ms a byte of that write), however many writes it would have
// made: the notice gives that bound, not one per write. A call after a logo
// that stopped part-way counts the rest of the logo its first write may
// carry.
TEST(TarvikctlInputWineTest, AStalledPrinterIsAnnouncedWithOneWriteTimeOut) {
  WineRig rig;
  PtyDevice& line = rig.Own(std::make_unique<PtyDevice>(rig.com2Link()));
  rig.Own(std::make_unique<PtyDevice>(rig.com6Link()));  // a board that says nothing
  // One band 384 dots wide: a file of 1,214 bytes, a write of 1,166.
  rig.Stage("logo.bmp", bmp::Picture(384, 24, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }));
  // Nobody reads the line: fill it until a moment's wait makes no room.
  const int fd = ::open(line.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> chunk(4096, 0);
  for (int round = 0, taken = 1; round < 100 && taken > 0; ++round) {
    taken = 0;
    while (::write(fd, chunk.data(), chunk.size()) > 0) ++taken;
    if (round == 0) taken = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(fd);

  CtlProcess ctl(rig, CtlProcess::Input::kPipe);
  ctl.Write(
      "PrintText \"one\\n\" 0\nPrintText \"two\\n\" 0\nPrintText \"THREE\" 30\n"
      "BeginPrint 0\nPrintBitmapFile \"logo.bmp\" 1\nCutPaper 1\n"
      "read_standard buf:16 => 255 error 1460\n");
  ctl.CloseInput();
  EXPECT_EQ(ctl.Finish(60000), 0) << ctl.out() << ctl.err();
  for (const char* says : {"tarvikctl: BeginPrint is waiting for the printer, up to 6 s\n",
                           "tarvikctl: PrintBitmapFile is waiting for the printer, up to 7 s\n",
                           "tarvikctl: CutPaper is waiting for the printer, up to 7 s\n"})
    EXPECT_NE(ctl.err().find(says), std::string::npos) << says << "\nin\n" << ctl.err();
  // A time-out is the printer's paper or cable for a printer call, the
  // board's silence for a scale call.
  EXPECT_NE(ctl.out().find("BeginPrint(0) = 255\n  last error = 1460 (ERROR_TIMEOUT): COM2: the "
                           "printer stopped taking bytes"),
            std::string::npos)
      << ctl.out();
  EXPECT_NE(ctl.out().find("Check paper, cover and power, then print again."), std::string::npos)
      << ctl.out();
  EXPECT_NE(ctl.out().find("  last error = 1460 (ERROR_TIMEOUT): COM6: the board sent nothing for "
                           "2 s"),
            std::string::npos)
      << ctl.out();
  EXPECT_NE(ctl.out().find("PrintBitmapFile(\"logo.bmp\", 1) = 255\n"), std::string::npos)
      << ctl.out();
}

// A failed device call says on stderr why, where tarvikctl can tell, or
// where to look; stdout keeps its form.
TEST(TarvikctlInputWineTest, AFailedDeviceCallSaysWhereToLook) {
  WineRig rig;  // no devices: COM2 and COM6 lead nowhere
  rig.Stage("notes.bmp", {'n', 'o', 't', 'e', 's'});
  rig.Stage("logo.bmp", bmp::Picture(8, 8, [](uint32_t x, uint32_t) { return x & 1; }));
  CtlProcess ctl(rig, CtlProcess::Input::kPipe);
  ctl.Write(
      "PrintBitmapFile \"no-logo.bmp\" 1\nPrintBitmapFile \"notes.bmp\" 1\n"
      "PrintBitmapFile \"logo.bmp\" 1\nsend_zero\n"
      "CutPaper 1\nOpenADCom 0 0\nread_baseinfo 0\nadd_test 1 2\n");
  ctl.CloseInput();
  EXPECT_EQ(ctl.Finish(30000), 0) << ctl.out();
  // Each failed call, and only those, is followed by its last error; which
  // code it is, is the library's business (its own tests).
  std::istringstream lines(ctl.out());
  std::string shown, line;
  while (std::getline(lines, line))
    shown += (line.rfind("  last error = ", 0) == 0 ? std::string("  last error\n") : line + "\n");
  EXPECT_EQ(shown,
            "PrintBitmapFile(\"no-logo.bmp\", 1) = 255\n  last error\n"
            "PrintBitmapFile(\"notes.bmp\", 1) = 255\n  last error\n"
            "PrintBitmapFile(\"logo.bmp\", 1) = 255\n  last error\n"
            "send_zero() = 255\n  last error\nCutPaper(1) = 255\n  last error\n"
            "OpenADCom(0, 0) = 0\n  last error\nread_baseinfo(0) = 255\n  last error\n"
            "add_test(1, 2) = 3\n");
  // The library's own words for what happened, with the names and figures
  // of this call, and what the cashier does.
  for (const char* says :
       {"PrintBitmapFile(\"no-logo.bmp\", 1) = 255\n  last error = 2 (ERROR_FILE_NOT_FOUND): "
        "no-logo.bmp: no such file (CreateFileA answered 2). Call the technician.\n",
        "PrintBitmapFile(\"notes.bmp\", 1) = 255\n  last error = 11 (ERROR_BAD_FORMAT): notes.bmp "
        "is cut short: 5 bytes of its file header, of 14.",
        "PrintBitmapFile(\"logo.bmp\", 1) = 255\n  last error = 1 (ERROR_INVALID_FUNCTION): COM2 "
        "opened, but GetCommState refused it with error 1; the port is closed again; the logo "
        "logo.bmp was not sent.",
        "send_zero() = 255\n  last error = 1 (ERROR_INVALID_FUNCTION): COM6 opened, but ",
        "CutPaper(1) = 255\n  last error = 1 (ERROR_INVALID_FUNCTION): COM2 opened, but "
        "GetCommState refused it with error 1; the port is closed again; nothing was sent. Check "
        "the printer's cable, then try again.\n",
        "read_baseinfo(0) = 255\n  last error = 50 (ERROR_NOT_SUPPORTED): read_baseinfo: this "
        "terminal's board has no base-information command."})
    EXPECT_NE(ctl.out().find(says), std::string::npos) << says << "\nin\n" << ctl.out();
  // The technician's part comes from the same reason: a port that opens
  // and will not act sends nobody to empty the platter.
  const std::string err = ctl.err();
  for (const char* says :
       {"tarvikctl: PrintBitmapFile failed; technician: Put the logo where the till program looks "
        "for it.\n",
        "tarvikctl: PrintBitmapFile failed; technician: The file was cut short",
        "tarvikctl: send_zero failed; technician: The code is the port driver's: nothing attached "
        "behind the name",
        "tarvikctl: CutPaper failed; technician: The code is the port driver's",
        "tarvikctl: OpenADCom failed; technician: The code is the port driver's",
        "tarvikctl: read_baseinfo failed; technician: The board has no base-information "
        "command"})
    EXPECT_NE(err.find(says), std::string::npos) << says << "\nin\n" << err;
  EXPECT_EQ(err.find("platter"), std::string::npos) << err;
}

// The argument check only refuses: a script of well-formed calls to
// well-behaved devices gives the same output, bytes on the wire, board
// commands and trace marks with the check as with --raw.
TEST(TarvikctlInputWineTest, CheckedCallsMatchRawCalls) {
  const std::vector<std::string> script = {
      "read_standard buf:16",
      "send_tare buf:6",
      "send_pre_tare hex:20302E353030",
      "clear_tare null",
      "send_zero => 240",
      "PrintText \"Apple 1.20\\n\" 0",
      "PrintTextByPaperWidth \"TOTAL 1.20\" 31 0",
      "BeginPrint 0 => 240",
      "CutPaper 1",
      "OpenCashDrawerEx => 240",
      "read_baseinfo 7",
      "add_test 2 3",
  };
  struct Seen {
    int code;
    std::string out;
    std::vector<uint8_t> printed;
    std::vector<std::string> commands;
    std::string marks;  // d:\log.txt
  };
  auto run = [&](bool raw) {
    auto rig = std::make_unique<WineRig>();
    ScaleBoard& board = rig->Own(std::make_unique<ScaleBoard>(rig->com6Link()));
    board.SetGross(1750);
    PrinterSim& printer = rig->Own(std::make_unique<PrinterSim>(rig->com2Link()));
    std::vector<std::string> args = script;
    if (raw) args.insert(args.begin(), "--raw");
    Seen seen;
    seen.code = rig->RunCtl(args, &seen.out);
    printer.WaitForBytes(20, 5000);
    seen.printed = printer.WaitForQuiet(300, 5000);
    for (const auto& c : board.Commands()) seen.commands.push_back(c.name + c.value);
    seen.marks = ReadText(rig->tracePath());
    rig.reset();
    return seen;
  };
  Seen checked = run(false), raw = run(true);
  EXPECT_EQ(checked.code, 0) << checked.out;
  EXPECT_EQ(checked.code, raw.code);
  EXPECT_EQ(checked.out, raw.out);
  EXPECT_EQ(checked.printed, raw.printed);
  EXPECT_EQ(checked.commands, raw.commands);
  EXPECT_EQ(checked.marks, raw.marks);
  EXPECT_NE(checked.marks.find("send_tare_start"), std::string::npos) << checked.marks;
  EXPECT_NE(checked.out.find("send_tare(buf:6) = 240\n  arg1 [6] = 31 2E 37 35 30 CC |1.750.|"),
            std::string::npos)
      << checked.out;
}

}  // namespace
