// tarvik-scale-board-sim: the simulated weighing board as a tool, for trying
// the library by hand or from a script. See docs/scale.md.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "scale_board.h"
#include "pty_device.h"
#include "tool_loop.h"
#include "tarvik_contract.h"
#include "web_panel_devices.h"

// Two steps are needed because # turns its operand into text without expanding it. SIM_TEXT
// expands its argument first, so the usage text shows the figure behind TARVIK_SCALE_BAUD and not
// that name.
#define SIM_TEXT_OF(figure) #figure
#define SIM_TEXT(figure) SIM_TEXT_OF(figure)

namespace {

// The port name and baud rate follow tarvik_contract.h, but the defaults are typed by hand and
// must agree with the starting values in main, such as period = 100 and rate = 0.2.
const char kUsage[] =
    "usage: tarvik-scale-board-sim (--link PATH | --device PATH) [options]\n"
    "\n"
    "Simulates the scale's weighing board: answers PAUSE, ZERO, TARE, YTARE and\n"
    "RESUME and streams weight lines (\"W:S + 1.250T 0.500kg\\r\\n\") until SIGINT\n"
    "or SIGTERM.\n"
    "\n"
    "  --link PATH      make a pseudo-terminal and point the symlink PATH at its\n"
    "                   slave (give PATH to Wine as " TARVIK_SCALE_PORT ")\n"
    "  --device PATH    use an existing tty instead, set raw at "
    SIM_TEXT(TARVIK_SCALE_BAUD) " 8N1\n"
    "  --weight KG      gross weight on the platter (default 0)\n"
    "  --tare KG        tare (default 0)\n"
    "  --unstable       mark the weight unstable ('U' at byte 2)\n"
    "  --period MS      one weight line every MS milliseconds (default 100)\n"
    "  --no-stream      send no weight lines at all\n"
    "  --reply TEXT     answer ZERO/TARE/YTARE with TEXT; \\r and \\n are escapes\n"
    "                   (default 'RET:OK\\r\\n'); an empty TEXT answers nothing\n"
    "  --late MS        send each answer MS milliseconds late\n"
    "  --fault-noise    send a noise line before each answer\n"
    "  --fault-long     send a 40-byte line before each answer\n"
    "  --fault-seed N   inject random faults, reproducible for seed N\n"
    "  --fault-rate P   their probability per answer (default 0.2)\n"
    "  --fault-trickle MS  send every byte alone, MS milliseconds apart\n"
    "  --fault-stall MS    stop each weight line after 9 bytes for MS milliseconds\n"
    "  --verbose        print each command and its answer on stdout\n"
    "  --panel PORT     serve a web page of the board on 127.0.0.1:PORT (0: any\n"
    "                   free port): its weight line, and weight, tare, stable and\n"
    "                   unplugged to set while it runs\n"
    "  --panel-host HOST  where the page listens (default 127.0.0.1)\n"
    "  --help           this text\n"
    "\n"
    "Commands on stdin while it runs (one a line; each change prints a status\n"
    "line, and a summary comes at the end):\n"
    "  weight KG        the weight the board reads      tare KG     the tare\n"
    "  stable | unstable                                 noise on|off\n"
    "  unplug | plug    silent (sends and hears nothing) or back on the line\n"
    "  reply TEXT       the next ZERO/TARE/YTARE is answered TEXT (escapes as\n"
    "                   --reply; 'reply' alone: the next one gets no answer)\n"
    "  refuse | silent  from now on ZERO/TARE/YTARE are answered RET:ERR, or not\n"
    "                   at all (the weight lines go on)\n"
    "  late MS          from now on every answer comes MS milliseconds late\n"
    "  answer           from now on RET:OK again, on time\n"
    "  port absent | refusing | present   bend the --link: the port will not open,\n"
    "                   opens but fails every serial call, or works again\n"
    "  status | help | quit\n";

constexpr const char* kTool = "tarvik-scale-board-sim";

// Kilograms as the board holds them: 0 to 99.999, at most three decimals.
bool ParseKg(const std::string& text, int* grams) {
  // Only digits and dots pass, so a sign, a blank or an exponent never reaches strtol below.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  const size_t dot = text.find('.');
  // A second dot or a fourth decimal is refused, not rounded: 1.2500 has four characters after its
  // dot and fails, though it weighs the same as 1.250.
  if (dot != std::string::npos &&
      (text.find('.', dot + 1) != std::string::npos || text.size() - dot - 1 > 3))
    return false;
  if (text == ".") return false;
  const std::string whole = text.substr(0, dot == std::string::npos ? text.size() : dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  // Padding to three digits makes the fraction read as grams: for 1.25 the fraction 25 becomes
  // 250, and 1 * 1000 + 250 gives 1250. For 5 or 5. it becomes 000.
  fraction.resize(3, '0');
  const long kg = whole.empty() ? 0 : std::strtol(whole.c_str(), nullptr, 10);
  // The length test also refuses extra leading zeros, so 007 fails while 07 is 7 kg. The result is
  // written only after this last check, so a refused text leaves the caller's figure as it was.
  if (whole.size() > 2 || kg > 99) return false;
  *grams = static_cast<int>(kg * 1000 + std::strtol(fraction.c_str(), nullptr, 10));
  return true;
}

// Takes a whole decimal number from lo to hi, both included, and leaves *value alone when it
// returns false.
bool ParseInt(const std::string& text, long lo, long hi, long* value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol skips leading blanks and accepts a sign, so the first character must be a digit: +5 is
  // refused like -5. For 100ms, end stops at the m and the text is refused; errno catches a number
  // too big for long.
  if (errno != 0 || *end != '\0' || v < lo || v > hi ||
      !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  *value = v;
  return true;
}

// Ends the program with status 2, while a board or panel that cannot start makes main return 1, so
// a script can tell the two apart. Callers carry on without a check because this does not return.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", kTool, problem.c_str(), kUsage);
  std::exit(2);
}

std::string Kg(int grams) {
  char text[24];
  // The sign is written apart because the division loses it below one kilogram: -250 / 1000 is 0,
  // yet the text must read -0.250.
  std::snprintf(text, sizeof text, "%s%d.%03d", grams < 0 ? "-" : "", std::abs(grams) / 1000,
                std::abs(grams) % 1000);
  return text;
}

// Turns typed escapes into the bytes to send. A backslash before any character but r and n yields
// that character, so two backslashes give one; a lone backslash at the end is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Makes line ends and control bytes visible so that an answer stays on one line of output: byte
// 0x1B shows as \x1B. Backslashes are not doubled, so the result cannot always be turned back with
// Unescape. Bytes from 0x80 up pass unchanged, which needs the cast where char is signed.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else
      out += c;
  }
  return out;
}

}  // namespace

// The text doubles as the test for change: main prints it again whenever it differs from the last
// one. A value that moves by itself, such as a running time, would therefore print a line at every
// tick.
std::string StatusLine(const tarvik::sim::BoardStatus& s) {
  std::string line = "weight " + Kg(s.gross) + " kg, tare " + Kg(s.tare) + " kg, net " + Kg(s.net) +
                     " kg, " + (s.stable ? "stable" : "unstable");
  if (s.silent) line += ", unplugged";
  if (s.noise) line += ", noise";
  if (!s.streaming) line += ", not streaming";
  if (s.paused) line += ", paused by the host";
  if (s.scriptedReplies > 0)
    line += ", " + std::to_string(s.scriptedReplies) + " scripted reply(s) waiting";
  return line;
}

// How the board answers ZERO/TARE/YTARE from now on, when it is not the
// plain RET:OK on time.
std::string AnswerNote(const tarvik::sim::BoardReply& standing) {
  std::string note;
  // Text and delay are judged apart, so after late 3000 and then refuse both are noted. For a
  // plain answer on time the note stays empty, and otherwise it starts with a comma because it is
  // appended to StatusLine.
  if (standing.text.empty())
    note = ", answers nothing";
  else if (standing.text != tarvik::sim::ScaleBoard::kOk)
    note = ", answers " + Printable(standing.text);
  if (standing.delayMs > 0) note += ", answers " + std::to_string(standing.delayMs) + " ms late";
  return note;
}

bool ParsePortState(const std::string& word, tarvik::sim::PortState* state) {
  using tarvik::sim::PortState;
  // An unknown word leaves *state unwritten, so the caller may read it only after true.
  if (word == "absent") *state = PortState::Absent;
  else if (word == "refusing") *state = PortState::Refusing;
  else if (word == "present") *state = PortState::Present;
  else return false;
  return true;
}

// One command from stdin; false for quit. Answers go to stdout. `standing`
// is the answer to ZERO/TARE/YTARE from now on, which refuse, silent, late
// and answer change.
bool RunCommand(tarvik::sim::ScaleBoard& board, tarvik::sim::BoardReply& standing,
                const std::string& line) {
  const size_t space = line.find(' ');
  // Without a space find gives npos, and substr then takes the whole line as the word. In the same
  // way an argument of blanks alone is erased completely below.
  const std::string word = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  arg.erase(0, arg.find_first_not_of(' '));
  int grams = 0;
  if (word == "quit" || word == "exit") return false;
  if (word == "weight" || word == "tare") {
    if (!ParseKg(arg, &grams)) {
      std::printf("%s takes kilograms, 0 to 99.999 (for instance %s 1.250)\n", word.c_str(),
                  word.c_str());
    } else if (word == "weight") {
      board.SetGross(grams);
    } else {
      board.SetTare(grams);
    }
  } else if (word == "stable" || word == "unstable") {
    board.SetStable(word == "stable");
  } else if (word == "unplug" || word == "plug") {
    board.SetSilent(word == "unplug");
  } else if (word == "noise" && (arg == "on" || arg == "off")) {
    board.SetNoise(arg == "on");
  } else if (word == "reply") {
    // A fresh reply carries just the typed text: the delay and the fault lines held in standing
    // are not copied into it, and standing itself stays unchanged.
    tarvik::sim::BoardReply reply;
    reply.text = Unescape(arg);
    board.ScriptReplies({reply});
  } else if (word == "refuse" || word == "silent" || word == "answer") {
    // Only the text is replaced, so a delay set earlier stays: late 3000 and then refuse gives an
    // error three seconds late. The word answer clears the delay too, while lines from
    // --fault-noise or --fault-long remain in all three cases.
    standing.text = word == "refuse" ? tarvik::sim::ScaleBoard::kError
                    : word == "silent" ? "" : tarvik::sim::ScaleBoard::kOk;
    if (word == "answer") standing.delayMs = 0;
    board.SetReply(standing);
  } else if (word == "late") {
    long ms = 0;
    if (!ParseInt(arg, 0, 600000, &ms)) {
      std::printf("late takes 0 to 600000 milliseconds (for instance late 3000)\n");
    } else {
      standing.delayMs = static_cast<int>(ms);
      board.SetReply(standing);
    }
  } else if (word == "port") {
    tarvik::sim::PortState state;
    // Without a pseudo-terminal there is no symlink to bend and pty() is null, so this test must
    // come before the calls through it.
    if (!board.pty())
      std::printf("port: the board is on a device, not on a --link to bend\n");
    else if (!ParsePortState(arg, &state))
      std::printf("port takes absent, refusing or present\n");
    else {
      board.pty()->SetState(state);
      std::printf("port %s: %s\n", arg.c_str(), board.pty()->linkPath().c_str());
    }
  } else if (word == "status") {
    std::printf("%s%s\n", StatusLine(board.Status()).c_str(), AnswerNote(standing).c_str());
  } else if (word == "help") {
    std::printf(
        "commands: weight KG, tare KG, stable, unstable, noise on|off, unplug, plug, reply TEXT, "
        "refuse, silent, late MS, answer, port absent|refusing|present, status, quit\n");
  } else {
    std::printf("unknown command '%s' (try help)\n", line.c_str());
  }
  // Output to a pipe is held back in blocks, so without this flush a script waiting for the answer
  // might not see it.
  std::fflush(stdout);
  return true;
}

// Collects all options before it opens anything, so a bad one leaves no symlink or open port
// behind. Then it sets up the board, lets RunToolLoop do the waiting and prints the summary once
// that returns.
int main(int argc, char** argv) {
  using tarvik::sim::BoardReply;
  using tarvik::sim::ScaleBoard;

  std::string link, device, panelHost = "127.0.0.1";
  // -1 stands for no page; 0 cannot, since --panel 0 asks for any free port.
  int panelPort = -1;
  int gross = 0, tare = 0, period = 100, trickle = 0, stall = 0;
  bool unstable = false, stream = true, verbose = false, faults = false;
  uint32_t seed = 0;
  double rate = 0.2;
  BoardReply reply;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value it returns, so the loop does not read that value as the next option.
    // Call it once per option; whatever follows is taken, even a word that starts with dashes.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--link")
      link = value();
    else if (arg == "--device")
      device = value();
    else if (arg == "--weight" || arg == "--tare") {
      if (!ParseKg(value(), arg == "--weight" ? &gross : &tare))
        Usage(arg + " takes kilograms, 0 to 99.999");
    } else if (arg == "--unstable")
      unstable = true;
    else if (arg == "--period") {
      long ms = 0;
      if (!ParseInt(value(), 10, 60000, &ms)) Usage("--period takes 10 to 60000 milliseconds");
      period = static_cast<int>(ms);
    } else if (arg == "--no-stream")
      stream = false;
    else if (arg == "--reply")
      reply.text = Unescape(value());
    else if (arg == "--late") {
      long ms = 0;
      if (!ParseInt(value(), 0, 600000, &ms)) Usage("--late takes 0 to 600000 milliseconds");
      reply.delayMs = static_cast<int>(ms);
    } else if (arg == "--fault-noise")
      reply.before.push_back("#noise\r\n");
    else if (arg == "--fault-long")
      reply.before.push_back(std::string(40, 'L') + "\r\n");
    else if (arg == "--fault-seed") {
      // The upper limit fits both long and uint32_t, so the cast loses nothing. A seed is what
      // turns random faults on; --fault-rate without one has no effect.
      long n = 0;
      if (!ParseInt(value(), 0, 2147483647L, &n)) Usage("--fault-seed takes a whole number");
      faults = true;
      seed = static_cast<uint32_t>(n);
    } else if (arg == "--fault-rate") {
      const std::string v = value();
      char* end = nullptr;
      rate = std::strtod(v.c_str(), &end);
      // The negated range also refuses nan, which strtod accepts, because every comparison with it
      // is false. An empty text needs its own test, since end would then point at the terminator
      // as after a full read.
      if (v.empty() || *end != '\0' || !(rate >= 0 && rate <= 1))
        Usage("--fault-rate takes 0 to 1");
    } else if (arg == "--fault-trickle" || arg == "--fault-stall") {
      long ms = 0;
      if (!ParseInt(value(), 0, 600000, &ms)) Usage(arg + " takes 0 to 600000 milliseconds");
      (arg == "--fault-trickle" ? trickle : stall) = static_cast<int>(ms);
    } else if (arg == "--verbose")
      verbose = true;
    else if (arg == "--panel") {
      if ((panelPort = tarvik::sim::ParsePanelPort(value())) < 0)
        Usage("--panel takes a port, 0 to 65535");
    } else if (arg == "--panel-host")
      panelHost = value();
    else
      Usage("unknown option " + arg);
  }
  // The two are equal when both paths are missing and when both are given, so one test refuses
  // either case. An empty path counts as missing.
  if (link.empty() == device.empty()) Usage("give exactly one of --link and --device");

  // Blocked before the board's thread starts, so only sigtimedwait sees them;
  // a shell starting us in the background may have set SIGINT to be ignored,
  // and an ignored signal never reaches sigtimedwait.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits this mask from the one that makes it. A thread started earlier could
  // still take SIGINT and end the program without its summary.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<ScaleBoard> board;
  try {
    board = link.empty() ? std::make_unique<ScaleBoard>(device, ScaleBoard::Link::OpenDevice)
                         : std::make_unique<ScaleBoard>(link);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvik-scale-board-sim: %s\n", e.what());
    return 1;
  }
  board->SetGross(gross);
  board->SetTare(tare);
  board->SetStable(!unstable);
  board->SetPeriodMs(period);
  board->SetStreaming(stream);
  board->SetReply(reply);
  if (faults) board->EnableRandomFaults(seed, rate);
  // Declared after the board so that it is destroyed first: the panel is built on the raw pointer
  // from board.get(), and its server thread must be gone before the board is.
  std::unique_ptr<tarvik::sim::WebPanel> panel;
  if (panelPort >= 0 &&
      !(panel = tarvik::sim::StartToolPanel(kTool, tarvik::sim::PanelFor(board.get(), nullptr),
                                            panelHost, panelPort)))
    return 1;
  board->SetTrickle(trickle);
  // Nine bytes end inside the gross figure: the line W:S + 1.250T 0.500kg breaks off after W:S +
  // 1.2, so a host that does not wait for the line end reads a wrong weight.
  if (stall > 0) board->SetMidLineStall(9, stall);

  if (board->pty())
    std::printf("scale board on %s (%s)\n", board->pty()->linkPath().c_str(),
                board->pty()->slavePath().c_str());
  else
    std::printf("scale board on %s\n", device.c_str());
  std::fflush(stdout);

  std::printf("%s\n", StatusLine(board->Status()).c_str());
  std::fflush(stdout);

  // A signalfd reports only signals that stay pending, so they must be blocked by now. It turns a
  // signal into a readable descriptor, which lets one poll wait for signals and typed commands
  // together.
  const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::fprintf(stderr, "%s: signalfd: %s\n", kTool, std::strerror(errno));
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  // Counts the commands already printed, so each tick starts at the first new one. This relies on
  // Commands() giving the whole list from the start, in order.
  size_t shown = 0;
  // Starts as a copy of the command line's reply, so late or refuse changes one part of it and
  // keeps the rest.
  BoardReply standing = reply;
  std::string lastStatus = StatusLine(board->Status()) + AnswerNote(standing);
  // Compares texts and not events, so a change is shown whether it came from stdin, the panel or
  // the host, and a command that changes nothing prints no status line.
  const auto showStatus = [&] {
    const std::string status = StatusLine(board->Status()) + AnswerNote(standing);
    if (status != lastStatus) std::printf("%s\n", status.c_str());
    lastStatus = status;
  };
  const auto onCommand = [&](const std::string& command) {
    const bool running = RunCommand(*board, standing, command);
    showStatus();
    return running;
  };
  const auto onTick = [&] {
    if (verbose) {
      std::vector<tarvik::sim::BoardCommand> commands = board->Commands();
      for (; shown < commands.size(); ++shown) {
        const auto& c = commands[shown];
        // Joins the fault lines and the answer in the order they are sent, so with --fault-noise
        // the noise line shows ahead of RET:OK. Only when both are empty does the output say
        // (nothing).
        std::string answer;
        for (const std::string& line : c.reply.before) answer += line;
        answer += c.reply.text;
        std::printf(
            "%s%s%s -> %s%s\n", c.name.c_str(), c.value.empty() ? "" : " ",
            Printable(c.value).c_str(), answer.empty() ? "(nothing)" : Printable(answer).c_str(),
            c.reply.delayMs ? (" after " + std::to_string(c.reply.delayMs) + " ms").c_str() : "");
      }
    }
    showStatus();
    std::fflush(stdout);
  };
  tarvik::sim::RunToolLoop(kTool, stopFd, onCommand, onTick);

  const tarvik::sim::BoardStatus end = board->Status();
  std::map<std::string, int> counts;
  // The map sorts by name, so two ZERO and one PAUSE read PAUSE 1, ZERO 2 in whatever order they
  // came.
  for (const auto& c : board->Commands()) ++counts[c.name == "?" ? "unknown" : c.name];
  std::string tally;
  for (const auto& [name, n] : counts)
    tally += (tally.empty() ? "" : ", ") + name + " " + std::to_string(n);
  // The cast drops the fraction, so 2.9 seconds show as 2. The steady clock keeps the figure right
  // when the system time is changed during the run.
  const long seconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count());
  std::printf(
      "stopped after %ld s: %zu command(s)%s%s%s, %llu weight line(s) sent, %llu byte(s) received; "
      "%s\n",
      seconds, end.commands, tally.empty() ? "" : " (", tally.c_str(), tally.empty() ? "" : ")",
      static_cast<unsigned long long>(end.linesSent),
      static_cast<unsigned long long>(end.bytesReceived), StatusLine(end).c_str());
  std::fflush(stdout);
  return 0;
}
