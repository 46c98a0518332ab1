#include "app/tools/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

namespace {

constexpr size_t kBlock = 256 * 1024;

// Reads up to n bytes; 0 at the end.
base::Result<size_t> readSome(int fd, char* buf, size_t n, const std::string& shown) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return base::fail(base::errnoError("read", shown, errno));
  }
}

}  // namespace

base::Result<> copyFile(const std::string& source, const std::string& destination) {
  platform::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return base::fail(base::errnoError("open", source, errno));
  struct stat from {}, to {};
  // Truncating the source itself would lose it; it already holds what a copy would write.
  if (::fstat(in.get(), &from) == 0 && ::stat(destination.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
      from.st_ino == to.st_ino) {
    return {};
  }
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return base::fail(base::errnoError("open", destination, errno));
  auto failed = [&](base::Error e) {
    ::close(out);
    return base::fail(std::move(e));
  };
  std::string buf(kBlock, '\0');
  for (;;) {
    auto n = readSome(in.get(), buf.data(), buf.size(), source);
    if (!n) return failed(n.error());
    if (*n == 0) break;
    std::string_view piece(buf.data(), *n);
    while (!piece.empty()) {
      ssize_t w = ::write(out, piece.data(), piece.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(base::errnoError("write", destination, errno));
      piece.remove_prefix(static_cast<size_t>(w));
    }
  }
  if (::close(out) != 0) return base::fail(base::errnoError("close", destination, errno));
  return {};
}

base::Result<std::string> sha256Of(int fd, const std::string& shown) {
  base::crypto::Sha256 hash;
  std::string buf(kBlock, '\0');
  for (;;) {
    auto n = readSome(fd, buf.data(), buf.size(), shown);
    if (!n) return base::fail(n.error());
    if (*n == 0) break;
    hash.update(std::string_view(buf.data(), *n));
  }
  return hash.hexDigest();
}

base::Result<std::string> sha256File(const std::string& path) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(base::errnoError("open", path, errno));
  return sha256Of(fd.get(), path);
}

}  // namespace velunor::tools
