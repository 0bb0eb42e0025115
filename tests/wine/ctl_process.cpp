/*
 * Runs tarvikctl.exe under Wine as a child process, on a pseudo-terminal or on three pipes, and
 * gathers what it prints. The constructor starts the child, after which reading happens only
 * inside Pump, which the two waits and Finish call in short slices until their deadline. Raw bytes
 * pile up in outText_ and errText_ and are cleaned each time out() or err() is asked for. A
 * descriptor of -1 means that stream is closed, and in_ and out_ are one descriptor on a terminal.
 */
#include "ctl_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvik::wine {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Wine's console on a terminal draws a space as "ESC[K ESC[1C" and wraps the
// cursor in "ESC[?25l" / "ESC[?25h".
std::string Clean(const std::string& s, bool terminal) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (terminal && s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && !std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      // "a ESC[K ESC[1C b", sent without the blanks, comes out as "a b": the first sequence is
      // dropped and the second gives the space. A sequence cut off at the end of the text swallows
      // the rest, and reads right once more bytes have come, as cleaning starts over from the raw
      // text.
      if (j < s.size() && s.compare(i, j - i + 1, "\x1b[1C") == 0) out += ' ';
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

CtlProcess::CtlProcess(WineRig& rig, Input input, const std::vector<std::string>& args)
    : terminal_(input == Input::kTerminal) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // rfind at position 0 is a prefix test. Inherited settings go, so the ones pushed below are
    // the only WINE entries the child sees.
    if (kv.rfind("WINE", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0) continue;
    env.push_back(kv);
  }
  // The rig's own prefix, whose server is already up.
  env.push_back("WINEARCH=" + tarvik::wine::WineArch());
  env.push_back("WINEPREFIX=" + rig.dir() + "/prefix");
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  std::vector<std::string> argv = {tarvik::wine::WineLoader(), rig.dllDir() + "/tarvikctl.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  // These point into the strings of argv and env, so neither vector may change from here to the
  // exec.
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string dir = rig.dir();

  if (terminal_) {
    int master = -1;
    // Raw from the start: Wine's console sets the terminal's mode itself, and
    // bytes written before it has would otherwise be echoed and translated.
    termios raw{};
    ::cfmakeraw(&raw);
    pid_ = ::forkpty(&master, nullptr, &raw, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      ::execvpe(cargv[0], cargv.data(), cenv.data());
      // _exit leaves the parent's exit handlers and unflushed stdio buffers, copied by the fork,
      // alone.
      _exit(127);
    }
    in_ = out_ = master;
    return;
  }
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec matters for the child's copy of inPipe[1]: were it to stay open, the program
  // would never see the end of its input after CloseInput. The dup2 copies do not inherit the
  // flag.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
}

CtlProcess::~CtlProcess() {
  // The negative pid reaches the child's whole process group; waitpid then reaps the child.
  if (!exited_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (in_ >= 0 && in_ != out_) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void CtlProcess::Write(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0 && in_ >= 0) {
    ssize_t n = ::write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void CtlProcess::CloseInput() {
  // On a terminal this descriptor also carries the output, so it stays open.
  if (terminal_ || in_ < 0) return;
  ::close(in_);
  in_ = -1;
}

void CtlProcess::Pump(int ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) {
    // With both streams closed, the sleep keeps a caller's loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (::poll(fds, n, ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // A hang-up has to be read as well, since that read is what closes the descriptor; left alone,
    // poll would return at once every time.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      (fds[i].fd == err_ ? errText_ : outText_).append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      // A pty's master reads EIO once the child has gone.
      if (fds[i].fd == err_) {
        ::close(err_);
        err_ = -1;
      } else {
        // Keeps Write and the destructor off a descriptor number that may since be reused.
        if (in_ == out_) in_ = -1;
        ::close(out_);
        out_ = -1;
      }
    }
  }
}

bool CtlProcess::WaitForOut(const std::string& text, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (out().find(text) == std::string::npos) {
    // The text is looked for first, so a match in the last bytes before both streams closed still
    // counts.
    if (MsLeft(deadline) == 0 || (out_ < 0 && err_ < 0)) return false;
    Pump(std::min(MsLeft(deadline), 50));
  }
  return true;
}

bool CtlProcess::WaitForErr(const std::string& text, int ms) {
  if (terminal_) return WaitForOut(text, ms);
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (err().find(text) == std::string::npos) {
    if (MsLeft(deadline) == 0 || (out_ < 0 && err_ < 0)) return false;
    Pump(std::min(MsLeft(deadline), 50));
  }
  return true;
}

int CtlProcess::Finish(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!exited_) {
    int status = 0;
    // Does not block, so output is still drained while the child runs; a child stuck on a full
    // pipe would never exit.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Death by a signal gives -1, as running out of time does.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (MsLeft(deadline) == 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      exitCode_ = -1;
      break;
    }
    Pump(20);
  }
  // What was written before the end.
  for (int i = 0; i < 10 && (out_ >= 0 || err_ >= 0); ++i) Pump(20);
  return exitCode_;
}

std::string CtlProcess::out() const { return Clean(outText_, terminal_); }
std::string CtlProcess::err() const { return terminal_ ? out() : Clean(errText_, false); }

}  // namespace tarvik::wine
