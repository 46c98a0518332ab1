/*
 * Keeps one folder per effective user id below tempDir() and makes files and folders with random
 * names in it. privateTempDir() creates the folder if needed, opens it and checks the open
 * descriptor. Both create functions check their name parts, then go through it on every call, so a
 * folder that fails the checks gets nothing new. Nothing is deleted here; that is left to the
 * callers.
 */
#include "platform/private_temp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "platform/paths.hpp"

namespace velunor::platform {

namespace {

base::Error refused(const std::string& dir, std::string_view why) {
  return base::Error(fmt::format("private temporary folder {} {}", base::quote(dir), why),
                     base::ErrorKind::PermissionDenied);
}

base::Result<> checkName(std::string_view part) {
  // A slash would let a part like "../x" lead out of the folder, and a NUL would end the path
  // early in the system call.
  if (part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
    return base::fail(fmt::format("temporary name part {} must not hold a slash or NUL", base::quote(part)),
                      base::ErrorKind::InvalidArgument);
  }
  return {};
}

}  // namespace

base::Result<std::string> privateTempDir() {
  std::string dir = tempDir() + "/velunor-ai-" + std::to_string(::geteuid());
  // EEXIST says only that something stands there, perhaps a link or a file; the checks below
  // decide. A umask can take bits from 0700 but never add any.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail(base::errnoError("mkdir", dir, errno).wrap("create private temporary folder"));
  }
  // Opened without following a link, so what is checked is what stands there.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return base::fail(refused(dir, "is not a folder (a link or a file)"));
    return base::fail(base::errnoError("open", dir, errno).wrap("open private temporary folder"));
  }
  struct stat st {};
  // Starts as success and is replaced by the first check that fails, so the descriptor is closed
  // on every path.
  base::Result<std::string> out = dir;
  if (::fstat(fd, &st) != 0) {
    out = base::fail(base::errnoError("stat", dir, errno).wrap("check private temporary folder"));
  } else if (st.st_uid != ::geteuid()) {
    out = base::fail(refused(dir, "belongs to another user"));
  } else if ((st.st_mode & 077) != 0) {
    out = base::fail(refused(dir, "can be entered by other users"));
  }
  ::close(fd);
  return out;
}

base::Result<std::string> createPrivateTempFile(std::string_view prefix, std::string_view suffix) {
  if (auto ok = checkName(prefix); !ok) return std::unexpected(ok.error());
  if (auto ok = checkName(suffix); !ok) return std::unexpected(ok.error());
  auto dir = privateTempDir();
  if (!dir) return dir;
  std::string path = fmt::format("{}/{}XXXXXX{}", *dir, prefix, suffix);
  // The length tells how much follows the XXXXXX: "shot-" and ".png" give "shot-XXXXXX.png" and 4.
  // The random name is written into path itself.
  int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return base::fail(base::errnoError("create", path, errno).wrap("create private temporary file"));
  ::close(fd);
  return path;
}

base::Result<std::string> createPrivateTempFolder(std::string_view prefix) {
  if (auto ok = checkName(prefix); !ok) return std::unexpected(ok.error());
  auto dir = privateTempDir();
  if (!dir) return dir;
  std::string path = fmt::format("{}/{}XXXXXX", *dir, prefix);
  // mkdtemp wants the XXXXXX at the very end, hence no suffix here. It too fills in path in place.
  if (!::mkdtemp(path.data())) {
    return base::fail(base::errnoError("mkdir", path, errno).wrap("create private temporary folder"));
  }
  return path;
}

}  // namespace velunor::platform
