#include "pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

PtyDevice::PtyDevice(std::string linkPath) : linkPath_(std::move(linkPath)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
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
  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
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
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  absentDir_ = linkPath_ + ".absent";
  ::mkdir(absentDir_.c_str(), 0755);
  try {
    PointLink(linkPath_, slavePath_);
  } catch (...) {
    ::close(slave_);
    ::close(master_);
    ::rmdir(absentDir_.c_str());
    throw;
  }
}

PtyDevice::~PtyDevice() {
  ::unlink(linkPath_.c_str());
  ::rmdir(absentDir_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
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
