/*
 * Asks the system about a descriptor and turns its error returns into false or empty answers.
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"

namespace velunor::platform {

bool writeAll(int fd, std::string_view data) { return writeAllTo(fd, data).has_value(); }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }
bool isOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::optional<TerminalSize> terminalSize(int fd) {
  winsize ws{};
  // A zero width or height counts as no size, so callers can use their defaults.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

}  // namespace velunor::platform
