#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/path.hpp"
#include "platform/beneath.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::platform {

using base::errnoError;
using base::fail;

base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", path, errno));
  Fd held(fd);
  return readAll(fd, path);
}

base::Result<> makeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (path.empty()) return {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(base::errnoError("mkdir", path, ENOTDIR));
  }
  std::string parent = base::path::dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = makeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(base::errnoError("mkdir", path, e));
  }
  return {};
}

base::Result<> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = base::path::dir(path);
  std::string name = base::path::base(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("create", base::path::join(dir, tempNameFor(name)), errno));
  Fd held(fd);
  return writeFileAt(fd, name, data, mode, path);
}

int removeStaleTempFiles(const std::string& dir) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    pid_t owner = tempNameOwner(name);
    if (owner <= 0 || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // Another instance may be writing it right now.
    if (owner == ::getpid() || !terminated(owner).value_or(false)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = tempDir() + "/" + std::string(prefix) + "XXXXXX";
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velunor::platform
