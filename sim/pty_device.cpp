#include "pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarvik::sim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("PtyDevice: " + what + ": " + std::strerror(errno));
}

// A reader (Wine) may open the link at any moment, so it must never be seen
// missing: the new link is made under a temporary name and renamed over it.
void PointLink(const std::string& link, const std::string& target) {
  std::string tmp = link + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) Fail("symlink " + tmp);
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    Fail("rename " + tmp);
  }
}

}  // namespace

// Wine's server runs in a session of its own and opens ports without
// O_NOCTTY, so the first pty it opens becomes its controlling terminal; when
// our end closes, the hang-up goes to the server, which answers it by dumping
// its object table to its stderr (ten thousand lines for one simulator
// restarted under a running host). A terminal is the controlling terminal of
// one session at most: a child in a session of its own takes the slave first
// and keeps it until we let go. It makes only async-signal-safe calls, as
// the parent may have other threads.
void PtyDevice::HoldTerminal() {
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(alive[0], 0);  // everything else the parent had open is closed
    ::close_range(1, ~0U, 0);
    if (::setsid() < 0) ::_exit(1);
    const int tty = ::open(slavePath_.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(1);
    char c;
    while (::read(0, &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);  // our end closed: the device is going, or its process died
  }
  ::close(alive[0]);
  if (pid < 0) {
    ::close(alive[1]);
    return;
  }
  holder_ = pid;
  holderPipe_ = alive[1];
  // The link must not point at the slave before the child holds it. (Asked
  // on the slave, the session is told only to members of it.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::tcgetsid(master_) != pid && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {  // it could not take the terminal
      holder_ = -1;
      ::close(holderPipe_);
      holderPipe_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LineFlow FlowOf(int fd) {
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return LineFlow::None;
  if (tio.c_cflag & CRTSCTS) return LineFlow::RtsCts;
  if (tio.c_iflag & IXON) return LineFlow::XonXoff;
  return LineFlow::None;
}

bool SetFlowOf(int fd, LineFlow flow) {
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (flow == LineFlow::RtsCts) tio.c_cflag |= CRTSCTS;
  if (flow == LineFlow::XonXoff) tio.c_iflag |= IXON | IXOFF;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

PtyDevice::PtyDevice(std::string linkPath, LineFlow flow) : linkPath_(std::move(linkPath)) {
  // Close-on-exec: a host started after the device (Wine) must not inherit
  // its ends, or closing them would never hang the line up.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ::close(master_);
    Fail("grantpt/unlockpt");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    ::close(master_);
    Fail("ptsname_r");
  }
  slavePath_ = name;
  // Our own slave descriptor keeps the line up: without it the master reads
  // EIO whenever Wine holds no handle on the port.
  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    ::close(master_);
    Fail("open " + slavePath_);
  }
  // Raw on the slave, or the line discipline eats XON/XOFF, echoes and
  // rewrites line ends; Wine's SetCommState does not make it raw by itself.
  termios tio{};
  if (::tcgetattr(slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  SetFlowOf(slave_, flow);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  HoldTerminal();

  absentDir_ = linkPath_ + ".absent";
  ::mkdir(absentDir_.c_str(), 0755);
  try {
    PointLink(linkPath_, slavePath_);
  } catch (...) {
    ::close(slave_);
    ::close(master_);
    ReleaseTerminal();
    ::rmdir(absentDir_.c_str());
    throw;
  }
}

PtyDevice::~PtyDevice() {
  ::unlink(linkPath_.c_str());
  ::rmdir(absentDir_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  ReleaseTerminal();
}

void PtyDevice::ReleaseTerminal() {
  if (holder_ < 0) return;
  ::close(holderPipe_);
  while (::waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
  }
  holder_ = -1;
  holderPipe_ = -1;
}

int PtyDevice::fd() const { return master_; }
const std::string& PtyDevice::slavePath() const { return slavePath_; }
const std::string& PtyDevice::linkPath() const { return linkPath_; }
PortState PtyDevice::state() const { return state_; }

void PtyDevice::SetState(PortState state) {
  switch (state) {
    case PortState::Present: PointLink(linkPath_, slavePath_); break;
    case PortState::Absent: PointLink(linkPath_, absentDir_); break;
    case PortState::Refusing: PointLink(linkPath_, linkPath_ + ".missing"); break;
  }
  state_ = state;
}

void PtyDevice::HoldHostOutput(bool hold) { ::tcflow(slave_, hold ? TCOOFF : TCOON); }

bool PtyDevice::WriteAll(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(master_, p, size);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{master_, POLLOUT, 0};
      if (::poll(&pfd, 1, 5000) <= 0) return false;  // nobody drains the line
      continue;
    }
    return false;
  }
  return true;
}

std::vector<uint8_t> PtyDevice::ReadSome(int timeoutMs) {
  std::vector<uint8_t> out;
  pollfd pfd{master_, POLLIN, 0};
  int ready = ::poll(&pfd, 1, timeoutMs);
  if (ready <= 0 || !(pfd.revents & POLLIN)) return out;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained for now
  }
  return out;
}

TerminalLine::TerminalLine(std::unique_ptr<PtyDevice> pty)
    : pty_(std::move(pty)), fd_(pty_ ? pty_->fd() : -1) {}

TerminalLine::TerminalLine(int fd) : fd_(fd), ownFd_(true) {}

TerminalLine::~TerminalLine() {
  if (ownFd_ && fd_ >= 0) ::close(fd_);
}

size_t TerminalLine::Read(uint8_t* buffer, size_t size, int waitMs) {
  pollfd pfd{fd_, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, waitMs);
  if (ready <= 0) return 0;
  if (!(pfd.revents & POLLIN)) {
    // A hang-up with nothing to read (no handle on the line right now, or a
    // real tty nobody holds): do not let the caller spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd_, buffer + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained for now
  }
  return got;
}

size_t TerminalLine::Write(const uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;  // full (nobody reads) or no reader: the caller tries again later
  }
}

LineFlow TerminalLine::Flow() { return pty_ ? pty_->flow() : FlowOf(fd_); }

bool TerminalLine::SetFlow(LineFlow flow) {
  if (!pty_) return SetFlowOf(fd_, flow);
  pty_->SetFlow(flow);
  return true;
}

void TerminalLine::HoldHostOutput(bool hold) {
  if (pty_) pty_->HoldHostOutput(hold);
}

speed_t LineSpeed(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
  }
  throw std::invalid_argument("no termios speed for " + std::to_string(baud) + " baud");
}

int OpenRawLine(const std::string& path, speed_t speed, std::string* error, std::string* warning) {
  error->clear();
  warning->clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    *warning = path + " is no terminal; used as it is";
    return fd;
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0)
    *warning = path + ": cannot set it raw 8N1: " + std::strerror(errno);
  return fd;
}

}  // namespace tarvik::sim
