/*
 * Adds the file's name to the errors of platform/file's descriptor calls, whose own failures are
 * bare errno values, and builds a copy loop from the read and write wrappers.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/file.hpp"

namespace velunor::platform {

base::Result<Fd> openPath(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::errnoError("open", path, errno));
  return Fd(fd);
}

// The descriptor calls are platform/file's; these name the file in their errors.
base::Result<size_t> readSome(int fd, char* buf, size_t n, const std::string& shown) {
  auto got = readSome(fd, buf, n);
  if (!got) return base::fail(base::errnoError("read", shown, got.error()));
  return *got;
}

base::Result<> writeFully(int fd, std::string_view data, const std::string& shown) {
  if (auto w = writeAllTo(fd, data); !w) return base::fail(base::errnoError("write", shown, w.error()));
  return {};
}

bool syncFile(int fd) { return syncFd(fd).has_value(); }

base::Result<> closeChecked(Fd fd, const std::string& shown) {
  // release gives up ownership before the close, so that fd's destructor cannot close the number a
  // second time.
  if (auto c = closeChecked(fd.release()); !c) return base::fail(base::errnoError("close", shown, c.error()));
  return {};
}

// Reads up to 65536 bytes at a time until a read returns 0. On failure what was already copied
// stays in out.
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
