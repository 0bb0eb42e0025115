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
#include "pty_device.h"

namespace {

const char kUsage[] =
    "usage: tarvik-printer-sim (--link PATH | --device PATH) [--out DIR] [--quiet-ms MS]\n"
    "       tarvik-printer-sim --render FILE.bin [--out DIR]\n"
    "\n"
    "Simulates the 58 mm ESC/POS receipt printer: records every byte it receives\n"
    "and renders the paper as a PNG. It runs until SIGINT or SIGTERM, then writes\n"
    "into DIR:\n"
    "  received.bin   every byte received, as received\n"
    "  receipt.png    the paper: 384 dots wide, one pixel a dot, a grey border\n"
    "  printer.log    a summary, then one line per event: \"@<offset>: <what>\"\n"
    "                 (cuts, drawer pulses, unknown commands, clipping)\n"
    "The three files are also brought up to date whenever the line has been quiet\n"
    "for MS milliseconds after new bytes, so a host's output can be looked at\n"
    "without stopping the printer.\n"
    "\n"
    "  --link PATH      make a pseudo-terminal and point the symlink PATH at its\n"
    "                   slave (give PATH to Wine as COM2); the slave's path is\n"
    "                   printed at startup for a host of your own\n"
    "  --device PATH    use an existing tty or serial device instead, set raw at\n"
    "                   38400 8N1\n"
    "  --out DIR        where the files go (default: the current folder); made\n"
    "                   when missing\n"
    "  --quiet-ms MS    quiet time before the files are brought up to date\n"
    "                   (default 300)\n"
    "  --render FILE    no device: render the bytes saved in FILE (for instance a\n"
    "                   received.bin) to DIR/receipt.png and DIR/printer.log\n"
    "  --help           this text\n";

constexpr const char* kTool = "tarvik-printer-sim";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", kTool, problem.c_str(), kUsage);
  std::exit(2);
}

// Written under a temporary name and renamed, so that whoever watches the
// folder never reads half a file.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string Summary(const sim::RenderResult& paper, size_t bytes) {
  std::string s = std::to_string(bytes) + " bytes, paper " + std::to_string(paper.height) +
                  " dots (" + std::to_string(paper.height / 8) + " mm), " +
                  std::to_string(paper.cuts) + " cut(s), " + std::to_string(paper.drawerPulses) +
                  " drawer pulse(s), " + std::to_string(paper.unknown) + " unknown";
  if (paper.clipped) s += ", clipped";
  return s;
}

// The PNG and the log of `bytes`; received.bin too when `withBytes`.
bool WriteOutputs(const std::string& dir, const std::vector<uint8_t>& bytes, bool withBytes,
                  sim::RenderResult* rendered) {
  *rendered = sim::RenderReceipt(bytes);
  const sim::RenderResult& paper = *rendered;
  std::string log = "# " + Summary(paper, bytes.size()) + "\n";
  for (const std::string& line : paper.log) log += line + "\n";
  const std::vector<uint8_t> png = sim::EncodePng(sim::PaperImage(paper));
  bool ok = !png.empty() && WriteFileAtomically(dir + "/receipt.png", png.data(), png.size());
  ok = WriteFileAtomically(dir + "/printer.log", log.data(), log.size()) && ok;
  if (withBytes) ok = WriteFileAtomically(dir + "/received.bin", bytes.data(), bytes.size()) && ok;
  if (!ok) std::fprintf(stderr, "%s: cannot write into %s: %s\n", kTool, dir.c_str(), std::strerror(errno));
  return ok;
}

bool MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::fprintf(stderr, "%s: cannot make the folder %s\n", kTool, dir.c_str());
  return false;
}

int RenderFile(const std::string& file, const std::string& dir) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", kTool, file.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "%s: cannot read %s\n", kTool, file.c_str());
    return 1;
  }
  if (!MakeFolder(dir)) return 1;
  sim::RenderResult paper;
  if (!WriteOutputs(dir, bytes, false, &paper)) return 1;
  std::printf("%s: %s -> %s/receipt.png, %s/printer.log\n", file.c_str(), Summary(paper, bytes.size()).c_str(),
              dir.c_str(), dir.c_str());
  return 0;
}

// An existing line, raw at the printer's speed.
int OpenDevice(const std::string& path) {
  std::string error, warning;
  const int fd = tarvik::sim::OpenRawLine(path, B38400, &error, &warning);
  if (fd < 0) std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
  if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", kTool, warning.c_str());
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, device, render, out = ".";
  int quietMs = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      if (v.empty() || *end != '\0' || ms < 1 || ms > 60000) Usage("--quiet-ms takes 1 to 60000");
      quietMs = static_cast<int>(ms);
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (!render.empty()) {
    if (!link.empty() || !device.empty()) Usage("--render takes no --link or --device");
    return RenderFile(render, out);
  }
  if (link.empty() == device.empty()) Usage("give exactly one of --link, --device and --render");
  if (out.empty()) Usage("--out needs a folder");
  if (!MakeFolder(out)) return 1;

  // Blocked before anything else runs, and read from a descriptor, so that a
  // stop request waits its turn behind the bytes that came before it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::fprintf(stderr, "%s: signalfd: %s\n", kTool, std::strerror(errno));
    return 1;
  }

  std::unique_ptr<tarvik::sim::PtyDevice> pty;
  int fd = -1;
  if (!link.empty()) {
    try {
      pty = std::make_unique<tarvik::sim::PtyDevice>(link);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", kTool, e.what());
      return 1;
    }
    fd = pty->fd();
    std::printf("printer on %s (%s), files in %s\n", pty->linkPath().c_str(), pty->slavePath().c_str(),
                out.c_str());
  } else {
    fd = OpenDevice(device);
    if (fd < 0) return 1;
    std::printf("printer on %s, files in %s\n", device.c_str(), out.c_str());
  }
  std::fflush(stdout);

  std::vector<uint8_t> received;
  sim::RenderResult paper;
  bool ok = WriteOutputs(out, received, true, &paper);  // no stale receipt of an earlier run
  bool dirty = false;
  auto lastByte = std::chrono::steady_clock::now();
  // After a stop request the bytes already on the line are still read, for
  // a moment at most, so that a host that never stops cannot hold us.
  using Clock = std::chrono::steady_clock;
  bool stopping = false;
  Clock::time_point stopBy;
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    int wait = -1;
    if (stopping) {
      wait = 0;
    } else if (dirty) {
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
      wait = std::max(0, quietMs - static_cast<int>(since.count()));
    }
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: poll: %s\n", kTool, std::strerror(errno));
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) && !stopping) {
      signalfd_siginfo info;  // read only so that poll stops reporting it
      const ssize_t consumed = ::read(stopFd, &info, sizeof info);
      static_cast<void>(consumed);
      stopping = true;
      stopBy = Clock::now() + std::chrono::milliseconds(500);
    }
    bool got = false;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      uint8_t buf[8192];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        received.insert(received.end(), buf, buf + n);
        lastByte = Clock::now();
        dirty = got = true;
      }
    }
    if (stopping && (!got || Clock::now() >= stopBy)) break;
    if (got) continue;
    if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR))) {
      // Nobody on the other end right now (a device unplugged, a FIFO between
      // two writers): poll would report it at once, again and again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (dirty && Clock::now() - lastByte >= std::chrono::milliseconds(quietMs)) {
      ok = WriteOutputs(out, received, true, &paper) && ok;
      std::printf("%s\n", Summary(paper, received.size()).c_str());
      std::fflush(stdout);
      dirty = false;
    }
  }

  ok = WriteOutputs(out, received, true, &paper) && ok;
  std::printf("stopped: %s; %s/receipt.png, %s/received.bin, %s/printer.log\n",
              Summary(paper, received.size()).c_str(), out.c_str(), out.c_str(), out.c_str());
  std::fflush(stdout);
  if (pty == nullptr) ::close(fd);
  return ok ? 0 : 1;
}
