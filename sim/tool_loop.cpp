/*
 * Gathers bytes from standard input until a line is complete and passes it to one callback, while
 * the other gets a regular beat. Both run on the calling thread, so they can share data without a
 * lock, but a slow one delays the stop signal.
 */
#include "tool_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvik::sim {

void RunToolLoop(const char* tool, int stopFd,
                 const std::function<bool(const std::string&)>& onCommand,
                 const std::function<void()>& onTick) {
  const bool stdinIsTerminal = ::isatty(0) == 1;
  bool readStdin = true;
  std::string pending;
  for (bool running = true; running;) {
    // poll skips a descriptor of -1. Without this, an ended input would stay readable and wake the
    // loop without pause.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {readStdin ? 0 : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: poll: %s\n", tool, std::strerror(errno));
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) break;
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[512];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        readStdin = false;
        if (stdinIsTerminal) break;
      } else {
        pending.append(buf, static_cast<size_t>(n));
      }
      // One read may hold several lines or half of one; the rest waits in pending. After quit the
      // remaining lines are dropped, but onTick still runs once.
      for (size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
        std::string command = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        while (!command.empty() && (command.back() == '\r' || command.back() == ' '))
          command.pop_back();
        command.erase(0, command.find_first_not_of(' '));
        if (command.empty()) continue;
        running = onCommand(command);
      }
      if (pending.size() > 4096) pending.clear();
    }
    onTick();
  }
}

}  // namespace tarvik::sim
