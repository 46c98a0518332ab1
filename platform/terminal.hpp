#pragma once
// The standard streams and terminals, for the command-line programs.
#include <optional>
#include <string_view>

namespace velunor::platform {

inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Writes all of `data` to the descriptor (an interrupted write goes on); false when a write fails.
bool writeAll(int fd, std::string_view data);
// Whether `fd` is a terminal.
bool isTerminal(int fd);
// Whether `fd` is an open descriptor (a program can be started with a standard stream closed).
bool isOpenFd(int fd);

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
// The size of the terminal on `fd`; none when it is no terminal or reports no size.
std::optional<TerminalSize> terminalSize(int fd);

}  // namespace velunor::platform
