// tarvikctl check against each fault a technician meets: every fault named
// with what to do, a verdict per device and its exit code, all within
// seconds, and a working terminal passed with a slip and a drawer pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printer_sim.h"
#include "pty_device.h"
#include "scale_board.h"
#include "wine_rig.h"

namespace {

using tarvik::sim::PortState;
using tarvik::sim::PrinterSim;
using tarvik::sim::PtyDevice;
using tarvik::sim::ScaleBoard;
using tarvik::wine::ReadText;
using tarvik::wine::WineRig;

// The devices a row's setUp attached to its rig. The pointers own nothing: the objects were handed
// to the rig through Own, so they may be used only while the rig lives. A null board or printer
// means the row made none, and the tests leave out the expectations about it.
struct Devices {
  ScaleBoard* board = nullptr;
  PtyDevice* quiet = nullptr;
  PrinterSim* printer = nullptr;
};

// 1750 g gross less 500 g tare leaves 1250 g net, which the check shows as "+ 1.250T 0.500kg".
// Rows that need another load call this first, as it sets d.board, and then overwrite the two
// weights.
void Board(WineRig& rig, Devices& d) {
  d.board = &rig.Own(std::make_unique<ScaleBoard>(rig.com6Link()));
  d.board->SetGross(1750);
  d.board->SetTare(500);
}
void Printer(WineRig& rig, Devices& d) {
  d.printer = &rig.Own(std::make_unique<PrinterSim>(rig.com2Link()));
}

// What reached the printer without check's status requests (10 04 n).
std::vector<uint8_t> WithoutStatusRequests(const std::vector<uint8_t>& bytes) {
  // Anything that is not a complete request is kept, so stray printing cannot hide behind a
  // request: 10 04 01 41 leaves 41, while 10 04 05 or a lone 10 04 at the end comes through
  // unchanged.
  std::vector<uint8_t> rest;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The test on i + 2 comes first because it keeps the two reads after it inside the vector.
    if (i + 2 < bytes.size() && bytes[i] == 0x10 && bytes[i + 1] == 0x04 && bytes[i + 2] >= 1 &&
        bytes[i + 2] <= 4) {
      // Two steps here and the loop's own ++i pass over all three bytes of the request.
      i += 2;
      continue;
    }
    rest.push_back(bytes[i]);
  }
  return rest;
}

// One run of tarvikctl: setUp attaches the devices, args is the command line, and the rest is what
// the run must give. Fields left out at the end of a row keep their defaults, so a row without
// zeros does not count them.
struct Case {
  const char* name;
  std::function<void(WineRig&, Devices&)> setUp;
  std::vector<std::string> args;
  // In these rows 5 is a fault of the scale board, 6 of the printer and 7 of both; 2 stands for a
  // DLL that does not load or an option that is not known. A row whose verdicts are all OK expects
  // 0.
  int exitCode;
  std::vector<std::string> shows;  // each somewhere in the output, in this order
  int zeros = -1;                  // the ZEROs the board got; -1: not counted
};

// An empty platter, which --commands may zero.
void EmptyBoard(WineRig& rig, Devices& d) {
  // Board must run first, since it sets d.board and also puts the 1750 and 500 there that the next
  // two lines clear.
  Board(rig, d);
  d.board->SetGross(0);
  d.board->SetTare(0);
}

// Each row runs on a rig of its own. The loop notes the board's weights after setUp, runs the tool
// once, then compares exit code, output, time taken, the commands the board got, its weights and
// what reached the printer.
TEST(TarvikctlCheckWineTest, EachFaultIsNamedWithWhatToDoAndItsExitCode) {
  const Case cases[] = {
      {"all fine",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         Printer(r, d);
       },
       {"check"},
       0,
       {"scale board on COM6:", "  port: opened, 9600 8N1", " a second)",
        "last weight line: \"W:S + 1.250T 0.500kg\"",
        "PAUSE answered \"RET:OK\", RESUME answered \"RET:OK\"",
        "read_standard = 240, record \"+ 1.2500P 0.5000\"", "printer on COM2:", "nothing printed",
        "verdict: scale board OK (commands not tried: run check --commands, which sends ZERO",
        "\nverdict: printer OK"}},
      // A board that takes PAUSE and RESUME but refuses to zero passes the
      // plain check, which says what it did not try.
      {"board refusing ZERO, plain check",
       [](WineRig& r, Devices& d) {
         EmptyBoard(r, d);
         // This reply reaches ZERO but not PAUSE and RESUME, which the row still expects to be
         // answered with RET:OK; those two have their own setter, SetPauseResumeReply. The plain
         // check sends no ZERO, so the refusal must stay unseen and the exit code 0.
         d.board->SetReply({"RET:ERR\r\n", 0, {}});
         Printer(r, d);
       },
       {"check"},
       0,
       {"PAUSE answered \"RET:OK\", RESUME answered \"RET:OK\"\n",
        "  commands not tried: run check --commands",
        "verdict: scale board OK (commands not tried: run check --commands"},
       0},
      // --commands says first that it zeroes, then names the refusal.
      {"board refusing ZERO",
       [](WineRig& r, Devices& d) {
         // The platter has to be empty and still, or the tool would hold ZERO back and the refusal
         // would never show. The refused ZERO still counts as one the board got, hence the 1 at
         // the end of the row.
         EmptyBoard(r, d);
         d.board->SetReply({"RET:ERR\r\n", 0, {}});
         Printer(r, d);
       },
       {"check", "--commands"},
       5,
       {"  --commands sends ZERO, which zeroes the scale, if the board shows an empty, still "
        "platter\n",
        "PAUSE answered \"RET:OK\", ZERO answered \"RET:ERR\", RESUME answered \"RET:OK\"",
        "FAULT: the board answers ZERO with RET:ERR: it takes commands but refuses to zero",
        "verdict: scale board FAULT: the board answers ZERO with RET:ERR: it takes commands but "
        "refuses to zero, so send_zero and the tares fail (ERROR_GEN_FAILURE); a board refuses "
        "while the platter is loaded or unsteady: empty it"},
       1},
      {"board taking ZERO",
       [](WineRig& r, Devices& d) {
         EmptyBoard(r, d);
         Printer(r, d);
       },
       {"check", "--commands"},
       0,
       {"ZERO answered \"RET:OK\"", "read_standard = 240", "verdict: scale board OK\n"},
       1},
      // A load, or a weight not still, would be zeroed away: the scale would
      // weigh short from then on. --commands does not zero it, and says so.
      {"2 kg on the platter",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         // Without a tare, gross and net are both 2.000 kg. As ZERO must not be sent, the loop
         // also expects the gross to be 2000 still after the run.
         d.board->SetGross(2000);
         d.board->SetTare(0);
         Printer(r, d);
       },
       {"check", "--commands"},
       0,
       {"  ZERO not sent: the board shows 2.000 kg on the platter (net 2.000 kg, tare 0.000 kg); "
        "empty the platter and keep it still, then run check --commands again (--zero-anyway "
        "zeroes it as it is)\n",
        "  commands: PAUSE answered \"RET:OK\", RESUME answered \"RET:OK\"\n",
        "verdict: scale board OK (ZERO not sent: the board shows 2.000 kg on the platter"},
       0},
      {"a tare on the platter",
       [](WineRig& r, Devices& d) {
         // Board's own weights are wanted here: the message has to give the gross of 1.750 kg as
         // the load and list net 1.250 and tare 0.500 beside it.
         Board(r, d);
         Printer(r, d);
       },
       {"check", "--commands"},
       0,
       {"ZERO not sent: the board shows 1.750 kg on the platter (net 1.250 kg, tare 0.500 kg)"},
       0},
      {"an empty platter, not still",
       [](WineRig& r, Devices& d) {
         EmptyBoard(r, d);
         // The weights are zero, so the missing stillness is the only thing left that can hold
         // ZERO back.
         d.board->SetStable(false);
         Printer(r, d);
       },
       {"check", "--commands"},
       0,
       {"ZERO not sent: the weight is not still; empty the platter"},
       0},
      {"2 kg on the platter, --zero-anyway",
       [](WineRig& r, Devices& d) {
         // The same load as in the row that holds ZERO back, so the option alone makes the
         // difference. The tare is cleared because the loop expects it unchanged in every row,
         // even after a ZERO.
         Board(r, d);
         d.board->SetGross(2000);
         d.board->SetTare(0);
         Printer(r, d);
       },
       {"check", "--commands", "--zero-anyway"},
       0,
       {"  --commands --zero-anyway sends ZERO, which zeroes the scale as it is now\n",
        "ZERO answered \"RET:OK\"", "verdict: scale board OK\n"},
       1},
      {"COM6 missing",
       [](WineRig& r, Devices& d) { Printer(r, d); },
       {"check"},
       5,
       {"FAULT: COM6 opens but is not a working serial port (error 1): nothing is attached",
        "plug the scale board in again",
        "verdict: scale board FAULT: COM6 opens but is not a working serial port (error 1): "
        "nothing is attached behind the name, or its adapter was pulled; plug the scale board in "
        "again",
        "verdict: printer OK"}},
      {"COM6 held",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         // The board is made first and only then is its port marked Absent. The tool must report
         // this as error 5, a port that is held, and not as the error 1 of the row where no board
         // was made.
         d.board->pty()->SetState(PortState::Absent);
         Printer(r, d);
       },
       {"check"},
       5,
       {"FAULT: COM6 is held by another program or may not be opened by this user (error 5)",
        "close the program that has it", "verdict: printer OK"}},
      {"board silent",
       [](WineRig& r, Devices& d) {
         // A bare pty gives COM6 a port that opens but has no board behind it to stream or answer.
         // d.board stays null, so the loop skips its checks of commands and weights.
         d.quiet = &r.Own(std::make_unique<PtyDevice>(r.com6Link()));
         Printer(r, d);
       },
       {"check"},
       5,
       {"stream: 0 weight line(s)", "PAUSE answered nothing", "FAULT: the board is silent",
        "check its cable and power", "verdict: scale board FAULT: the board is silent"}},
      {"board refusing",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         // The weight lines are left on and only the answers to PAUSE and RESUME change, so the
         // fault named must be the refusal and not a silent board.
         d.board->SetPauseResumeReply(ScaleBoard::kError);
         Printer(r, d);
       },
       {"check"},
       5,
       {"PAUSE answered \"RET:ERR\"", "FAULT: the board refuses commands (answered \"RET:ERR\"",
        "zero and tare will fail"}},
      {"board without weight lines",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         // The opposite of the refusing board: commands are still answered but no weight lines
         // come, which the tool has to tell apart from a board that is silent altogether.
         d.board->SetStreaming(false);
         Printer(r, d);
       },
       {"check"},
       5,
       {"stream: 0 weight line(s)", "FAULT: the board answers commands but sends no weight lines"}},
      {"COM2 missing",
       [](WineRig& r, Devices& d) { Board(r, d); },
       {"check", "--print"},
       6,
       {"  test slip not printed: COM2 did not open\n", "verdict: scale board OK",
        "verdict: printer FAULT: COM2 opens but is not a working serial port (error 1)",
        "(test slip not printed: COM2 did not open)\n"}},
      {"COM2 held",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         Printer(r, d);
         // As with COM6 held, the printer exists and only its port is marked. With --drawer given,
         // the output must also say that the pulse was left out, once in the printer's section and
         // again in the verdict.
         d.printer->pty().SetState(PortState::Absent);
       },
       {"check", "--drawer"},
       6,
       {"FAULT: COM2 is held by another program or may not be opened by this user (error 5)",
        "  drawer not pulsed: COM2 did not open\n",
        "verdict: printer FAULT: COM2 is held by another program or may not be opened by this "
        "user (error 5); close the program that has it",
        "(drawer not pulsed: COM2 did not open)\n"}},
      {"both missing",
       [](WineRig&, Devices&) {},
       {"check"},
       7,
       {"verdict: scale board FAULT", "verdict: printer FAULT"}},
      {"logo file missing",
       [](WineRig& r, Devices& d) {
         // Nothing is staged under the name given to --logo, so the file is missing while both
         // devices are in order; the exit code 6 comes from the logo alone.
         Board(r, d);
         Printer(r, d);
       },
       {"check", "--logo", "no-logo.bmp"},
       6,
       {"FAULT: the logo file no-logo.bmp cannot be opened: no such file (error 2); check the path",
        "verdict: printer FAULT: the logo file no-logo.bmp cannot be opened: no such file (error "
        "2); check the path"}},
      {"logo file not a BMP",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         Printer(r, d);
         // The file exists and has the right ending, but holds only the five letters "notes", so
         // it has to be refused for its content. The slip and the drawer asked for on the same
         // command line must then be skipped and the reason given.
         r.Stage("notes.bmp", {'n', 'o', 't', 'e', 's'});
       },
       {"check", "--logo", "notes.bmp", "--print", "--drawer"},
       6,
       {"logo: PrintBitmapFile = 255",
        "FAULT: tarvik.dll would not print the logo notes.bmp: it must be a 1-bit uncompressed "
        "BMP at most 384 dots wide\n",
        "  test slip not printed: the logo failed first\n  drawer not pulsed: the logo failed "
        "first\n",
        "verdict: printer FAULT: tarvik.dll would not print the logo notes.bmp: it must be",
        "(test slip not printed: the logo failed first; drawer not pulsed: the logo failed "
        "first)\n"}},
      {"logo printed",
       [](WineRig& r, Devices& d) {
         Board(r, d);
         Printer(r, d);
         // The demo logo is read from the source tree and staged under the name the command line
         // uses. The row passes only while that file is one the DLL will print, so a change to
         // demo/logo.bmp can break it.
         const std::string logo = ReadText(std::string(TARVIK_SOURCE_DIR) + "/demo/logo.bmp");
         r.Stage("logo.bmp", tarvik::wine::Bytes(logo.begin(), logo.end()));
       },
       {"check", "--logo", "logo.bmp"},
       0,
       {"logo: PrintBitmapFile = 240", "test slip: PrintText = 240, BeginPrint = 240",
        "verdict: printer OK"}},
      {"no DLL",
       [](WineRig& r, Devices& d) {
         // Both devices work, so the port checks can pass without the DLL; the exit code must be 2
         // all the same, although the scale board's verdict is OK.
         Board(r, d);
         Printer(r, d);
       },
       {"--dll", "no-such.dll", "check"},
       2,
       {"tarvikctl check: FAULT: cannot load no-such.dll (error 126",
        "ports are checked without it", "PAUSE answered \"RET:OK\"", "verdict: scale board OK",
        "verdict: tarvik.dll FAULT: cannot load no-such.dll"}},
      {"bad option", [](WineRig&, Devices&) {}, {"check", "--bogus"}, 2, {}},
  };
  for (const Case& c : cases) {
    auto rig = std::make_unique<WineRig>();
    Devices devices;
    c.setUp(*rig, devices);
    // Read after setUp and before the run, so that a later difference can only come from the run.
    // The 0 for a row without a board is never compared.
    const int gross0 = devices.board ? devices.board->gross() : 0;
    const int tare0 = devices.board ? devices.board->tare() : 0;
    std::string out;
    // Only the tool's run is timed; making the rig and its devices is not counted.
    auto start = std::chrono::steady_clock::now();
    int code = rig->RunCtl(c.args, &out);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, c.exitCode) << c.name << "\n" << out;
    // The search for each text starts behind the last one found, so order matters and a text
    // listed twice must appear twice. After a miss the position stays put, and the remaining texts
    // are still looked for.
    size_t at = 0;
    for (const std::string& s : c.shows) {
      size_t found = out.find(s, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no '" << s << "' in\n" << out;
      if (found != std::string::npos) at = found + s.size();
    }
    // Listening, two replies and the DLL's weight read, with a wide margin
    // for a loaded machine.
    EXPECT_LT(seconds, 15.0) << c.name;
    // Nothing but --commands changed the board's zero or tare, and that only
    // by its ZERO.
    const bool commands = std::find(c.args.begin(), c.args.end(), "--commands") != c.args.end();
    if (devices.board && c.zeros >= 0) {
      int zeros = 0;
      // The comparison adds 1 for a ZERO and 0 for anything else. A ZERO counts when the board got
      // it, whatever it answered.
      for (const auto& command : devices.board->Commands()) zeros += command.name == "ZERO";
      EXPECT_EQ(zeros, c.zeros) << c.name;
    }
    if (devices.board) {
      for (const auto& command : devices.board->Commands())
        EXPECT_TRUE(command.name == "PAUSE" || command.name == "RESUME" ||
                    (commands && command.name == "ZERO"))
            << c.name << ": " << command.name;
      EXPECT_EQ(devices.board->tare(), tare0) << c.name;
      // The gross is left out only where --commands is expected to get a ZERO through to the
      // board. Where ZERO must be held back, as with 2 kg on the platter, it is compared even with
      // --commands.
      if (!commands || c.zeros == 0) EXPECT_EQ(devices.board->gross(), gross0) << c.name;
    }
    // --logo belongs here because it prints the test slip as well, as the "logo printed" row shows
    // without --print.
    const bool prints = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "--print" || a == "--drawer" || a == "--logo";
    });
    // The check asks for the printer's status even when it prints nothing, so those requests are
    // taken out before the rest must be empty.
    if (devices.printer && c.exitCode != 6 && !prints)
      EXPECT_TRUE(WithoutStatusRequests(devices.printer->Received()).empty())
          << c.name << ": printed without --print";
    // This comes last in the pass because the pointers in devices lead to objects the rig owns.
    rig.reset();
  }
}

// The printer's state as it answers the status requests, and COM2's flow
// control as the port has it, each named with what it means, and the exit
// code: a printer that cannot print is a fault, what only may go unseen or
// is coming is a warning in the verdict.
TEST(TarvikctlCheckWineTest, ThePrintersStatusAndFlowControlAreNamed) {
  using tarvik::sim::LineFlow;
  // Here setUp gets a printer that is already made, because the flow control is an option of its
  // constructor and has to be known before setUp runs.
  struct StateCase {
    const char* name;
    // The flow control changes more than its own line: the same empty roll is named "out of paper"
    // with None, but "holds the line and takes nothing" with RtsCts.
    LineFlow flow;
    std::function<void(WineRig&, PrinterSim&)> setUp;
    int exitCode;
    std::vector<std::string> shows;  // in this order
    // Adds --verbose to the command line, and lifts the rule that the long explanation must not
    // appear.
    bool verbose = false;
  };
  const auto none = [](WineRig&, PrinterSim&) {};
  const StateCase cases[] = {
      {"ready, no flow control",
       LineFlow::None,
       none,
       0,
       {"  flow control: none, as Windows has COM2 set\n",
        "  WARNING: COM2 has no flow control: a receipt the printer cannot print is lost unseen "
        "(check --verbose says more)\n",
        "  status: online, drawer shut (pin 3 low)\n  status: paper: enough on the roll\n",
        "verdict: printer OK (warning: COM2 has no flow control)\n"}},
      {"ready, no flow control, --verbose",
       LineFlow::None,
       none,
       0,
       {"  WARNING: COM2 has no flow control: a receipt the printer cannot print is lost unseen",
        "\n    a printer that is out of paper, has its cover open or is switched off loses what is",
        "set Flow control to Hardware in COM2's settings",
        "verdict: printer OK (warning: COM2 has no flow control)\n"},
       true},
      {"ready, RTS/CTS",
       LineFlow::RtsCts,
       none,
       0,
       {"  flow control: hardware (", "holds the line, and the library's write gives up",
        "  status: online", "verdict: printer OK\n"}},
      {"ready, XON/XOFF",
       LineFlow::XonXoff,
       none,
       0,
       {"  flow control: XON/XOFF, as Windows has COM2 set", "verdict: printer OK\n"}},
      {"paper out",
       LineFlow::None,
       [](WineRig&, PrinterSim& p) { p.SetPaperOut(true); },
       6,
       {"  FAULT: the printer is out of paper: put in a new roll", "  status: offline",
        "verdict: printer FAULT: the printer is out of paper"}},
      {"paper out, the line held",
       LineFlow::RtsCts,
       [](WineRig&, PrinterSim& p) { p.SetPaperOut(true); },
       6,
       {"  FAULT: the printer holds the line and takes nothing: it is out of paper",
        "verdict: printer FAULT: the printer holds the line"}},
      {"near its end",
       LineFlow::None,
       [](WineRig&, PrinterSim& p) { p.SetPaperNearEnd(true); },
       0,
       {"  WARNING: the paper is near its end: put in a new roll soon",
        "verdict: printer OK (warning: COM2 has no flow control; the paper is near its end)\n"}},
      {"cover open",
       LineFlow::None,
       [](WineRig&, PrinterSim& p) { p.SetCoverOpen(true); },
       6,
       {"  FAULT: the printer's cover is open: close it",
        "verdict: printer FAULT: the printer's cover is open"}},
      {"offline",
       LineFlow::None,
       [](WineRig&, PrinterSim& p) { p.SetOffline(true); },
       6,
       {"  FAULT: the printer is offline with no cause it reports: it is paused"}},
      {"drawer open",
       LineFlow::None,
       [](WineRig& r, PrinterSim&) {
         // A first run of the tool opens the drawer through the library. The simulated printer
         // lives on in the rig, so the check that follows must find it open and still exit with 0,
         // since an open drawer is no fault.
         std::string out;
         EXPECT_EQ(r.RunCtl({"OpenCashDrawerEx => 240"}, &out), 0) << out;
       },
       0,
       {"  status: online, drawer open (pin 3 high)\n", "verdict: printer OK"}},
      {"no status",
       LineFlow::None,
       [](WineRig&, PrinterSim& p) { p.SetAnswersStatus(false); },
       0,
       {"  WARNING: no status comes back: a one-way cable", "no fault by itself",
        "verdict: printer OK (warning: COM2 has no flow control; no status comes back)\n"}},
  };
  for (const StateCase& c : cases) {
    auto rig = std::make_unique<WineRig>();
    Devices d;
    // A working board keeps the scale out of the result: a 6 is then the printer's alone, where a
    // faulty board as well would make it 7.
    Board(*rig, d);
    PrinterSim::Options options;
    // Has to be set before the printer is made from these options on the next line.
    options.flow = c.flow;
    PrinterSim& printer = rig->Own(std::make_unique<PrinterSim>(rig->com2Link(), options));
    c.setUp(*rig, printer);
    std::string out;
    // The listening time is in milliseconds, so 200 is 0.2 s of weight lines; the scale is not
    // what these rows are about.
    std::vector<std::string> args = {"check", "--listen", "200"};
    if (c.verbose) args.push_back("--verbose");
    EXPECT_EQ(rig->RunCtl(args, &out), c.exitCode) << c.name << "\n" << out;
    // The phrase searched for stands for the long explanation, which must stay out of the output
    // unless --verbose asks for it.
    if (!c.verbose)
      EXPECT_EQ(out.find("no program can know"), std::string::npos) << c.name << ": long form\n"
                                                                     << out;
    size_t at = 0;
    for (const std::string& s : c.shows) {
      size_t found = out.find(s, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no '" << s << "' in\n" << out;
      if (found != std::string::npos) at = found + s.size();
    }
    rig.reset();
  }
}

// With a working terminal, --print and --drawer go through the DLL to the
// printer: the slip's text, the cut and the drawer pulse arrive.
TEST(TarvikctlCheckWineTest, PrintAndDrawerReachThePrinter) {
  auto rig = std::make_unique<WineRig>();
  Devices d;
  Board(*rig, d);
  Printer(*rig, d);
  std::string out;
  // 500 ms of listening is what the output must give back as "in 0.5 s" two lines further on.
  EXPECT_EQ(rig->RunCtl({"check", "--print", "--drawer", "--listen", "500"}, &out), 0) << out;
  EXPECT_NE(out.find("stream: "), std::string::npos) << out;
  EXPECT_NE(out.find("in 0.5 s"), std::string::npos) << out;
  EXPECT_NE(out.find("test slip: PrintText = 240, BeginPrint = 240"), std::string::npos) << out;
  EXPECT_NE(out.find("drawer: OpenCashDrawerEx = 240"), std::string::npos) << out;
  const std::string slip = "TARVIKCTL TEST SLIP\n";
  // Only the first three bytes of the pulse command are compared; what follows them is left open.
  const std::vector<uint8_t> drawer = {0x1B, 'p', '0'};
  // The slip is 20 bytes, so this waits for 25, as many as the slip, the two bytes of the cut and
  // the three of the drawer pulse. Status requests arrive on the same line, so the count alone
  // proves nothing, and the contents are judged after the line has gone quiet.
  d.printer->WaitForBytes(slip.size() + 5, 5000);
  // Without taking out the status requests the slip could not be expected at the very start of the
  // bytes.
  std::vector<uint8_t> got = WithoutStatusRequests(d.printer->WaitForQuiet(300, 5000));
  // Built from the whole range, so a zero byte among the printer commands does not cut the text
  // short.
  std::string text(got.begin(), got.end());
  // rfind with position 0 tries only the start, so nothing may be printed ahead of the slip; the
  // cut and the pulse below may stand anywhere.
  EXPECT_EQ(text.rfind(slip, 0), 0u) << text;
  EXPECT_NE(text.find("\x1b"
                      "m"),
            std::string::npos)
      << "no cut";
  EXPECT_NE(std::search(got.begin(), got.end(), drawer.begin(), drawer.end()), got.end())
      << "no drawer pulse";
  rig.reset();
}

}  // namespace
