// tarvik-printer-sim: the simulated receipt printer as a tool. It records what
// a host sends on a pseudo-terminal or a serial device and renders the paper;
// or it renders a saved byte file. See docs/printer-sim.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "escpos_render.h"
#include "printer_sim.h"
#include "pty_device.h"
#include "tool_loop.h"
#include "tarvik_contract.h"
#include "web_panel_devices.h"

// Two steps, because # does not expand its argument: SIM_TEXT() first replaces TARVIK_PRINTER_BAUD
// by its figure, which SIM_TEXT_OF() then quotes. SIM_TEXT_OF() alone would print the macro's
// name.
#define SIM_TEXT_OF(figure) #figure
#define SIM_TEXT(figure) SIM_TEXT_OF(figure)

namespace {

// One literal joined from many, so TARVIK_PRINTER_PORT has to be a string literal itself, while
// the baud figure is made into one by SIM_TEXT().
const char kUsage[] =
    "usage: tarvik-printer-sim (--link PATH | --device PATH) [--out DIR] [--quiet-ms MS]\n"
    "                          [--flow none|rtscts|xonxoff]\n"
    "       tarvik-printer-sim --render FILE.bin [--out DIR]\n"
    "\n"
    "Simulates the 58 mm ESC/POS receipt printer: records every byte it receives\n"
    "and renders the paper. It runs until SIGINT or SIGTERM (or \"quit\" on stdin),\n"
    "and keeps these files in DIR:\n"
    "  received.bin       every byte received, as received\n"
    "  receipt.png        the roll: 384 dots wide, one pixel a dot, a grey border\n"
    "  receipt-NNNN.png   each receipt, from the cut before it to its own cut\n"
    "  printed.txt        what was printed: each receipt's text lines, pictures,\n"
    "                     drawer pulses and cut\n"
    "  printer.log        a summary, then one line per event: \"@<offset>: <what>\"\n"
    "                     (cuts, drawer pulses, unknown commands, clipping)\n"
    "They are brought up to date whenever the line has been quiet for MS\n"
    "milliseconds after new bytes, so a host's output can be looked at without\n"
    "stopping the printer.\n"
    "\n"
    "  --link PATH      make a pseudo-terminal and point the symlink PATH at its\n"
    "                   slave (give PATH to Wine as " TARVIK_PRINTER_PORT "); the slave's path is\n"
    "                   printed at startup for a host of your own\n"
    "  --device PATH    use an existing tty or serial device instead, set raw at\n"
    "                   " SIM_TEXT(TARVIK_PRINTER_BAUD) " 8N1\n"
    "  --out DIR        where the files go (default: the current folder); made\n"
    "                   when missing\n"
    "  --quiet-ms MS    quiet time before the files are brought up to date\n"
    "                   (default 300)\n"
    "  --flow MODE      the line's flow control, set before a host opens it (the\n"
    "                   port's own setting, which the host's GetCommState reads):\n"
    "                   none (default), rtscts or xonxoff. Out of paper, with the\n"
    "                   cover open or offline, the printer holds the line when it\n"
    "                   has flow control (the host's write times out) and loses\n"
    "                   the bytes when it has none (the roll says how many)\n"
    "  --render FILE    no device: render the bytes saved in FILE (for instance a\n"
    "                   received.bin) to the files above but received.bin\n"
    "  --panel PORT     serve a web page of the printer on 127.0.0.1:PORT (0: any\n"
    "                   free port): the receipts as they come, the drawer (to push\n"
    "                   shut) and the paper (to run out)\n"
    "  --panel-host HOST  where the page listens (default 127.0.0.1)\n"
    "  --help           this text\n"
    "\n"
    "Commands on stdin while it runs: close (the drawer), paper-out, paper-in (a new\n"
    "roll), near-end, cover-open, cover-close, offline, online, status-off (answers\n"
    "no status requests), status-on, flow none|rtscts|xonxoff, port absent|refusing|present\n"
    "(bend the --link: the port will not open, opens but fails every serial call, or\n"
    "works again), status, help, quit.\n"
    "It answers the real-time status requests DLE EOT 1 to 4 from its condition.\n";

constexpr const char* kTool = "tarvik-printer-sim";

// For mistakes on the command line: exits with 2, where failures at work give 1. As it never
// returns, callers need no path for a refused value.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", kTool, problem.c_str(), kUsage);
  std::exit(2);
}

std::string Summary(const sim::RenderResult& paper, size_t bytes) {
  // Eight dots count as one millimetre and the remainder is dropped: 1003 dots give 125 mm.
  std::string s = std::to_string(bytes) + " bytes, paper " + std::to_string(paper.height) +
                  " dots (" + std::to_string(paper.height / 8) + " mm), " +
                  std::to_string(paper.cuts) + " cut(s), " + std::to_string(paper.drawerPulses) +
                  " drawer pulse(s), " + std::to_string(paper.unknown) + " unknown";
  if (paper.clipped) s += ", clipped";
  return s;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the state is read, since buffered text may fail to reach the disk only at this
  // point.
  out.close();
  return static_cast<bool>(out);
}

bool MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The folder's existence decides, not the error of creating it: one that was already there is
  // fine, while a plain file of that name fails.
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::fprintf(stderr, "%s: cannot make the folder %s\n", kTool, dir.c_str());
  return false;
}

// The saved bytes are rendered twice: once whole, for the roll and the log, and once cut by cut,
// for the single receipts and the printed text. The result is the tool's exit status.
int RenderFile(const std::string& file, const std::string& dir) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", kTool, file.c_str());
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "%s: cannot read %s\n", kTool, file.c_str());
    return 1;
  }
  if (!MakeFolder(dir)) return 1;
  const sim::RenderResult paper = sim::RenderReceipt(bytes);
  std::string log = "# " + Summary(paper, bytes.size()) + "\n";
  for (const std::string& line : paper.log) log += line + "\n";
  // The receipts as the running printer would have made them.
  sim::PrinterModes modes;
  size_t consumed = 0;
  sim::RenderResult rest;
  // Numbers start at 1. This overload expects no further data, so a receipt cut at the very end of
  // the file is complete. Afterwards `consumed` is where the last cut receipt ends and `rest` is
  // the rendering of what follows it.
  const std::vector<tarvik::sim::Receipt> receipts =
      tarvik::sim::CutReceipts(bytes.data(), bytes.size(), &modes, 1, &consumed, &rest);
  std::string printed;
  // The log is written only if the picture was. The later writes stand before "&& ok", so they are
  // tried even after a failure, and one failure is enough for status 1.
  bool ok = sim::WritePng(dir + "/receipt.png", paper) && WriteText(dir + "/printer.log", log);
  for (const tarvik::sim::Receipt& r : receipts) {
    char name[32];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", r.number);
    ok = WriteText(dir + name, std::string(r.png.begin(), r.png.end())) && ok;
    printed += tarvik::sim::PrintedText(r);
  }
  // The tail without a cut gets no picture of its own but does appear in printed.txt as not cut
  // yet. With 1000 bytes and the last receipt ending at 900, it is the final 100 bytes.
  if (consumed < bytes.size())
    printed +=
        tarvik::sim::PrintedText(tarvik::sim::MakeReceipt(rest, consumed, bytes.size() - consumed));
  ok = WriteText(dir + "/printed.txt", printed) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write into %s: %s\n", kTool, dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::printf("%s: %s -> %s/receipt.png, %zu receipt-NNNN.png, printed.txt, printer.log\n",
              file.c_str(), Summary(paper, bytes.size()).c_str(), dir.c_str(), receipts.size());
  return 0;
}

}  // namespace

// Reads the options, then either renders a file and returns, or runs the printer: stop signals
// blocked, printer and panel started, commands served until the stop, and the files written a last
// time. The signals have to be blocked before the printer exists, because its constructor starts
// threads.
int main(int argc, char** argv) {
  std::string link, device, render, out = ".", panelHost = "127.0.0.1";
  // A panel port of -1 means no panel, as 0 already asks for any free port.
  int quietMs = 300, panelPort = -1;
  tarvik::sim::LineFlow flow = tarvik::sim::LineFlow::None;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` on, so the loop does not take the value for an option. Whatever follows is taken,
    // even if it begins with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--link") {
      link = value();
    } else if (arg == "--device") {
      device = value();
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--render") {
      render = value();
    } else if (arg == "--quiet-ms") {
      const std::string v = value();
      char* end = nullptr;
      const long ms = std::strtol(v.c_str(), &end, 10);
      // `end` must have reached the end of the text, which refuses "300x". An empty text would
      // pass that test and is refused by itself. A figure too large for a long comes back as the
      // largest long and fails the range.
      if (v.empty() || *end != '\0' || ms < 1 || ms > 60000) Usage("--quiet-ms takes 1 to 60000");
      quietMs = static_cast<int>(ms);
    } else if (arg == "--flow") {
      if (!tarvik::sim::ParseFlow(value(), &flow)) Usage("--flow takes none, rtscts or xonxoff");
    } else if (arg == "--panel") {
      // A negative result has to stop here: kept in panelPort, it would mean that no panel was
      // asked for.
      if ((panelPort = tarvik::sim::ParsePanelPort(value())) < 0)
        Usage("--panel takes a port, 0 to 65535");
    } else if (arg == "--panel-host") {
      panelHost = value();
    } else {
      Usage("unknown option " + arg);
    }
  }
  // Rendering needs no line, so it returns before signals, printer or panel are set up;
  // --quiet-ms, --flow and --panel have no effect with it.
  if (!render.empty()) {
    if (!link.empty() || !device.empty()) Usage("--render takes no --link or --device");
    return RenderFile(render, out);
  }
  // The two are equal both when neither was given and when both were, so one test refuses either
  // case.
  if (link.empty() == device.empty()) Usage("give exactly one of --link, --device and --render");
  if (out.empty()) Usage("--out needs a folder");
  if (!MakeFolder(out)) return 1;

  // Blocked before anything else runs, and read from a descriptor, so that a
  // stop request waits its turn behind the bytes that came before it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit this mask from the one that starts them, so the printer's reader and worker
  // block the signals as well. In a thread that did not, SIGTERM would end the process before the
  // last write of the files.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::fprintf(stderr, "%s: signalfd: %s\n", kTool, std::strerror(errno));
    return 1;
  }

  tarvik::sim::PrinterSim::Options options;
  options.quietMs = quietMs;
  options.outDir = out;
  options.flow = flow;
  std::unique_ptr<tarvik::sim::PrinterSim> printer;
  // An exception from either way of opening the line ends the tool with its text and status 1,
  // before a panel is started.
  try {
    if (!link.empty()) {
      printer = std::make_unique<tarvik::sim::PrinterSim>(link, options);
      std::printf("printer on %s (%s), flow control %s, files in %s\n",
                  printer->pty().linkPath().c_str(), printer->pty().slavePath().c_str(),
                  tarvik::sim::FlowName(flow), out.c_str());
    } else {
      std::string warning;
      printer = tarvik::sim::PrinterSim::OnDevice(device, options, &warning);
      // A warning does not stop the printer; it goes to stderr, apart from the startup line on
      // stdout.
      if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", kTool, warning.c_str());
      std::printf("printer on %s, files in %s\n", device.c_str(), out.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kTool, e.what());
    return 1;
  }
  // Stdout is buffered in full when it is a pipe, so a script waiting for the slave's path would
  // otherwise not see it yet.
  std::fflush(stdout);
  std::unique_ptr<tarvik::sim::WebPanel> panel;
  // The panel is given a bare pointer to the printer. Being declared after it, the panel is
  // destroyed first, on the early return as well as at the end.
  if (panelPort >= 0 &&
      !(panel = tarvik::sim::StartToolPanel(kTool, tarvik::sim::PanelFor(nullptr, printer.get()),
                                            panelHost, panelPort)))
    return 1;
  // A failure here does not stop the printer, but it is kept in `ok` and makes the exit status 1
  // even if later writes succeed.
  bool ok = printer->WriteRoll();  // no stale receipt of an earlier run

  // Changes up to here are not announced; onTick prints when the count has moved past this one.
  uint64_t shown = printer->Status().changes;
  std::string lastSummary;
  // Returns false for quit and exit, which ends the run, and true for everything else, unknown
  // commands included.
  const auto onCommand = [&](const std::string& command) {
    if (command == "quit" || command == "exit") return false;
    // Read only after ParseFlow() has accepted the word. A flow command with any other word
    // matches no branch below and is answered as unknown.
    tarvik::sim::LineFlow newFlow;
    if (command == "close")
      printer->CloseDrawer();
    else if (command == "paper-out")
      printer->SetPaperOut(true);
    else if (command == "paper-in") {
      // A new roll is neither out nor near its end, so both conditions are cleared, whichever of
      // them was set.
      printer->SetPaperOut(false);
      printer->SetPaperNearEnd(false);
    } else if (command == "near-end")
      printer->SetPaperNearEnd(true);
    else if (command == "cover-open")
      printer->SetCoverOpen(true);
    else if (command == "cover-close")
      printer->SetCoverOpen(false);
    else if (command == "offline")
      printer->SetOffline(true);
    else if (command == "online")
      printer->SetOffline(false);
    else if (command == "error")
      printer->SetError(true);
    else if (command == "error-clear")
      printer->SetError(false);
    else if (command == "wiring high")
      printer->SetDrawerWiring(true);
    else if (command == "wiring low")
      printer->SetDrawerWiring(false);
    else if (command == "status-off")
      printer->SetAnswersStatus(false);
    else if (command == "status-on")
      printer->SetAnswersStatus(true);
    else if (command.rfind("flow ", 0) == 0 && tarvik::sim::ParseFlow(command.substr(5), &newFlow))
      printer->SetFlow(newFlow);
    else if (command.rfind("port ", 0) == 0) {
      // The prefix with its space is five characters long, so "port absent" leaves "absent".
      const std::string state = command.substr(5);
      using tarvik::sim::PortState;
      // An unknown word becomes Present here as well, but the tests below refuse it before
      // SetState() is reached.
      const PortState to = state == "absent"     ? PortState::Absent
                           : state == "refusing" ? PortState::Refusing
                                                 : PortState::Present;
      // Tested first, since only a printer made with --link has a pseudo-terminal to bend; on a
      // device the command just explains itself.
      if (link.empty())
        std::printf("port: the printer is on a device, not on a --link to bend\n");
      else if (state != "absent" && state != "refusing" && state != "present")
        std::printf("port takes absent, refusing or present\n");
      else {
        printer->pty().SetState(to);
        std::printf("port %s: %s\n", state.c_str(), link.c_str());
      }
    }
    else if (command == "status")
      std::printf("%s\n", printer->Summary().c_str());
    else if (command == "help")
      std::printf(
          "commands: close, paper-out, paper-in, near-end, cover-open, cover-close, offline, "
          "online, error, error-clear, wiring high|low (pin 3 when the drawer is open), "
          "status-off, status-on, flow none|rtscts|xonxoff, port absent|refusing|present, status, "
          "help, quit\n");
    else
      std::printf("unknown command '%s' (try help)\n", command.c_str());
    // Flushed after each command, so that a program driving the tool through pipes gets its answer
    // at once.
    std::fflush(stdout);
    return true;
  };
  const auto onTick = [&] {
    // Status() never renders; the worker has made the receipts by the time
    // their count moves.
    const tarvik::sim::PrinterStatus status = printer->Status();
    // The count is a cheap first test: it moves with every arrival of bytes and every change of
    // condition, and while it stands still no line is built.
    if (status.changes == shown) return;
    shown = status.changes;
    const tarvik::sim::PrinterCondition& c = status.condition;
    // Conditions are named only when they differ from a printer in good order, apart from the
    // drawer and the flow control, which are always given. Paper near its end is left out once the
    // paper is out, which says more.
    std::string line = std::to_string(status.receipts) + " receipt(s) cut, " +
                       std::to_string(status.drawerPulses) + " drawer pulse(s), drawer " +
                       (status.drawerOpen ? "open" : "closed") + (c.paperOut ? ", paper out" : "") +
                       (c.paperNearEnd && !c.paperOut ? ", paper near its end" : "") +
                       (c.coverOpen ? ", cover open" : "") + (c.offline ? ", offline" : "") +
                       (c.error ? ", error" : "") +
                       (c.drawerOpenHigh ? "" : ", drawer wired open-low") +
                       (c.answersStatus ? "" : ", no status answers") + ", flow control " +
                       tarvik::sim::FlowName(status.flow);
    if (status.holding) line += ", holding the line";
    if (status.lostBytes) line += ", " + std::to_string(status.lostBytes) + " bytes lost";
    // The byte count is left out of this comparison and added only when printing. Otherwise each
    // piece of a long receipt would print a line of its own though nothing else had changed.
    if (line != lastSummary) {
      std::printf("%s; %llu bytes received\n", line.c_str(),
                  static_cast<unsigned long long>(status.bytesReceived));
      std::fflush(stdout);
      lastSummary = line;
    }
  };
  tarvik::sim::RunToolLoop(kTool, stopFd, onCommand, onTick);

  // After a stop request the bytes already on the line are still read, for
  // a moment at most, so that a host that never stops cannot hold us.
  printer->WaitForQuiet(50, 500);
  // WriteRoll() stands first so that it runs even when the first write failed. writeFailed() is
  // asked after it because WriteRoll() also processes the bytes still waiting, which may write
  // further receipt pictures whose failure its own result does not include.
  ok = printer->WriteRoll() && ok && !printer->writeFailed();
  if (!ok) std::fprintf(stderr, "%s: cannot write into %s\n", kTool, out.c_str());
  std::printf(
      "stopped: %s; %s/receipt.png, receipt-NNNN.png, printed.txt, received.bin, printer.log\n",
      printer->Summary().c_str(), out.c_str());
  std::fflush(stdout);
  // A failed write at any of these points gives status 1. The locals then go in reverse order, the
  // panel before the printer, whose destructor joins its threads.
  return ok ? 0 : 1;
}
