#pragma once
// Descriptors of files the workspace routes open, and where an open file really is: checking the
// opened file, rather than its name before the open, leaves no moment in which a link swapped in
// could lead elsewhere.
#include <optional>
#include <string>
#include <utility>

namespace velunor::ui {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The absolute path of the file an open descriptor stands for, links resolved.
std::optional<std::string> openedPath(int fd);
// A name that opens the same file again ("/proc/self/fd/N"), for libraries that take a path.
std::string reopenPath(int fd);
// Whether `real` is `folder` or lies below it (both with links resolved).
bool insideFolder(const std::string& folder, const std::string& real);

}  // namespace velunor::ui
