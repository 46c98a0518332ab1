#include "platform/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velunor::platform {

base::Result<Fd> openPath(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::errnoError("open", path, errno));
  return Fd(fd);
}

base::Result<size_t> readSome(int fd, char* buf, size_t n, const std::string& shown) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return base::fail(base::errnoError("read", shown, errno));
  }
}

base::Result<> writeFully(int fd, std::string_view data, const std::string& shown) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::fail(base::errnoError("write", shown, errno));
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

bool syncFile(int fd) { return ::fsync(fd) == 0; }

base::Result<> closeChecked(Fd fd, const std::string& shown) {
  if (::close(fd.release()) != 0) return base::fail(base::errnoError("close", shown, errno));
  return {};
}

base::Result<> copyStream(int in, int out, const std::string& inShown, const std::string& outShown) {
  char buf[1 << 16];
  for (;;) {
    auto n = readSome(in, buf, sizeof buf, inShown);
    if (!n) return base::fail(n.error());
    if (*n == 0) return {};
    if (auto w = writeFully(out, std::string_view(buf, *n), outShown); !w) return w;
  }
}

}  // namespace velunor::platform
