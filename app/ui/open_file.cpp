/*
 * Owns file descriptors, closing each once, and uses Linux's /proc links to find where an open
 * file lies.
 */
#include "app/ui/open_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>

#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::ui {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> openedPath(int fd) {
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink(reopenPath(fd).c_str(), buf.data(), buf.size());
  // readlink cuts a long path without saying so, so a full buffer counts as failure. Pipes and
  // sockets have names without a leading slash.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string reopenPath(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

bool insideFolder(const std::string& folder, const std::string& real) {
  auto rel = base::path::rel(folder, real);
  // Only a whole ".." step leads out; "..data" is inside.
  return rel && *rel != ".." && !base::startsWith(*rel, "../");
}

}  // namespace velunor::ui
