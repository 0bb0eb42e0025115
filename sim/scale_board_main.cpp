// tarvik-scale-board-sim: the simulated weighing board as a tool, for trying
// the library by hand or from a script. See docs/scale.md.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "scale_board.h"

namespace {

const char kUsage[] =
    "usage: tarvik-scale-board-sim (--link PATH | --device PATH) [options]\n"
    "\n"
    "Simulates the scale's weighing board: answers PAUSE, ZERO, TARE, YTARE and\n"
    "RESUME and streams weight lines (\"W:S + 1.250T 0.500kg\\r\\n\") until SIGINT\n"
    "or SIGTERM.\n"
    "\n"
    "  --link PATH      make a pseudo-terminal and point the symlink PATH at its\n"
    "                   slave (give PATH to Wine as COM6)\n"
    "  --device PATH    use an existing tty instead, set raw at 9600 8N1\n"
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
    "  --help           this text\n";

int Grams(const char* kg) { return static_cast<int>(std::strtod(kg, nullptr) * 1000 + 0.5); }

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

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using tarvik::sim::BoardReply;
  using tarvik::sim::ScaleBoard;

  std::string link, device;
  int gross = 0, tare = 0, period = 100, trickle = 0, stall = 0;
  bool unstable = false, stream = true, verbose = false, faults = false;
  uint32_t seed = 0;
  double rate = 0.2;
  BoardReply reply;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarvik-scale-board-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--link") link = value();
    else if (arg == "--device") device = value();
    else if (arg == "--weight") gross = Grams(value());
    else if (arg == "--tare") tare = Grams(value());
    else if (arg == "--unstable") unstable = true;
    else if (arg == "--period") period = std::atoi(value());
    else if (arg == "--no-stream") stream = false;
    else if (arg == "--reply") reply.text = Unescape(value());
    else if (arg == "--late") reply.delayMs = std::atoi(value());
    else if (arg == "--fault-noise") reply.before.push_back("#noise\r\n");
    else if (arg == "--fault-long") reply.before.push_back(std::string(40, 'L') + "\r\n");
    else if (arg == "--fault-seed") { faults = true; seed = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10)); }
    else if (arg == "--fault-rate") rate = std::strtod(value(), nullptr);
    else if (arg == "--fault-trickle") trickle = std::atoi(value());
    else if (arg == "--fault-stall") stall = std::atoi(value());
    else if (arg == "--verbose") verbose = true;
    else {
      std::fprintf(stderr, "tarvik-scale-board-sim: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (link.empty() == device.empty()) {
    std::fprintf(stderr, "tarvik-scale-board-sim: give exactly one of --link and --device\n%s",
                 kUsage);
    return 2;
  }

  // Blocked before the board's thread starts, so only sigtimedwait sees them;
  // a shell starting us in the background may have set SIGINT to be ignored,
  // and an ignored signal never reaches sigtimedwait.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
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
  board->SetTrickle(trickle);
  if (stall > 0) board->SetMidLineStall(9, stall);

  if (board->pty())
    std::printf("scale board on %s (%s)\n", board->pty()->linkPath().c_str(),
                board->pty()->slavePath().c_str());
  else
    std::printf("scale board on %s\n", device.c_str());
  std::fflush(stdout);

  size_t shown = 0;
  timespec tick{0, 200 * 1000 * 1000};
  while (sigtimedwait(&stopSignals, nullptr, &tick) < 0) {
    if (!verbose) continue;
    std::vector<tarvik::sim::BoardCommand> commands = board->Commands();
    for (; shown < commands.size(); ++shown) {
      const auto& c = commands[shown];
      std::string answer;
      for (const std::string& line : c.reply.before) answer += line;
      answer += c.reply.text;
      std::printf("%s%s%s -> %s%s\n", c.name.c_str(), c.value.empty() ? "" : " ",
                  Printable(c.value).c_str(), answer.empty() ? "(nothing)" : Printable(answer).c_str(),
                  c.reply.delayMs ? (" after " + std::to_string(c.reply.delayMs) + " ms").c_str() : "");
    }
    std::fflush(stdout);
  }
  return 0;
}
