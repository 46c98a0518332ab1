#pragma once
// Test support: a recording stand-in for the user's browser opener.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.hpp"

namespace velunor::app::testing {

// An `xdg-open` that hands its arguments over a FIFO, one start at a time. Put binDir() first on
// the PATH of whoever opens the browser.
class BrowserStub {
 public:
  explicit BrowserStub(const platform::TempDir& dir) : bin_(dir.file("bin")), fifo_(dir.file("browser.fifo")) {
    ::mkfifo(fifo_.c_str(), 0600);
    (void)platform::makeDirs(bin_);
    (void)platform::writeFileAtomic(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + fifo_ + "'\n", 0755);
    fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~BrowserStub() { ::close(fd_); }
  BrowserStub(const BrowserStub&) = delete;
  BrowserStub& operator=(const BrowserStub&) = delete;

  const std::string& binDir() const { return bin_; }

  // What the next start was given, a line per argument; empty when none came within 10 seconds.
  std::string next() {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;  // the writer has gone
      got.append(buf, static_cast<size_t>(n));
    }
    // A fresh reader, so that the next writer is waited for rather than the last one's end.
    ::close(fd_);
    fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return got;
  }

 private:
  std::string bin_;
  std::string fifo_;
  int fd_ = -1;
};

}  // namespace velunor::app::testing
