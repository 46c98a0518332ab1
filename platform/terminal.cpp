#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velunor::platform {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }
bool isOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::optional<TerminalSize> terminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

}  // namespace velunor::platform
