// Counts opens of one file on the Linux side, Wine's opens included: a pty's
// slave is "touched" when Wine opens it, whether or not a byte follows.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace tarvik::wine {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  int Opens() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;
           p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++opens_;
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

}  // namespace tarvik::wine
