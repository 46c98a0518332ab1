#include "cmd/internal/fileutil/fileutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/private_temp.hpp"

namespace velunor::fileutil {

namespace {

std::mutex renameMu;
std::function<int(const char*, const char*)> renameHook;

int doRename(const char* from, const char* to) {
  std::function<int(const char*, const char*)> fn;
  {
    std::lock_guard lock(renameMu);
    fn = renameHook;
  }
  return fn ? fn(from, to) : ::rename(from, to);
}

base::Error sysError(std::string_view op, const std::string& path) { return base::errnoError(op, path, errno); }

base::Result<> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(sysError("write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Copies the file into the backup folder as "<base>.<unix seconds>", or with ".1", ".2", … after
// it when that name is taken, so an older copy is never replaced.
base::Result<std::string> backupToTmp(const std::string& path, std::string_view content, mode_t mode) {
  auto dir = ensureBackupDir();
  if (!dir) return std::unexpected(dir.error());
  std::string stem = fmt::format("{}/{}.{}", *dir, base::path::base(path), static_cast<long long>(::time(nullptr)));
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? stem : fmt::format("{}.{}", stem, n);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST && n < 10000) continue;
      return base::fail(sysError("create", name));
    }
    auto ok = writeAll(fd, content, name);
    if (ok && ::fchmod(fd, mode & 07777) != 0) ok = base::fail(sysError("chmod", name));
    if (::close(fd) != 0 && ok) ok = base::fail(sysError("close", name));
    if (!ok) {
      ::unlink(name.c_str());
      return std::unexpected(ok.error());
    }
    return name;
  }
}

}  // namespace

base::Result<nlohmann::json> ReadJSON(const std::string& path) {
  auto data = platform::readFile(path);
  if (!data) return std::unexpected(data.error());
  auto v = base::json::parse(*data);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return base::fail(fmt::format("{}: not a JSON object", path));
  return std::move(*v);
}

std::string BackupDir() {
  auto dir = platform::privateTempDir();
  std::string root = dir ? *dir : platform::tempDir() + "/velunor-ai-" + std::to_string(::geteuid());
  return root + "/tarnik-backups";
}

base::Result<std::string> ensureBackupDir() {
  auto root = platform::privateTempDir();
  if (!root) return std::unexpected(root.error());
  std::string dir = *root + "/tarnik-backups";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(sysError("mkdir", dir));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return base::fail(fmt::format("backup folder {} is not a folder", base::quote(dir)));
    return base::fail(sysError("open", dir));
  }
  struct stat st {};
  base::Result<std::string> out = dir;
  if (::fstat(fd, &st) != 0) {
    out = base::fail(sysError("stat", dir));
  } else if (st.st_uid != ::geteuid()) {
    out = base::fail(fmt::format("backup folder {} belongs to another user", base::quote(dir)));
  }
  ::close(fd);
  return out;
}

base::Result<> WriteWithBackup(const std::string& path, std::string_view data) {
  std::optional<std::string> existing;
  mode_t mode = 0600;
  if (auto cur = platform::readFile(path)) {
    existing = std::move(*cur);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else if (!cur.error().is(base::ErrorKind::NotFound)) {
    return base::fail(cur.error().wrap("read existing file"));
  }

  std::optional<std::string> backup;
  if (existing && *existing != data) {
    auto b = backupToTmp(path, *existing, mode);
    if (!b) return base::fail(b.error().wrap("backup failed"));
    backup = *b;
  }

  std::string dir = base::path::dir(path);
  std::string tmp = dir + "/.tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(sysError("create", tmp).wrap("create temp failed"));
  if (auto ok = writeAll(fd, data, tmp); !ok) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(ok.error().wrap("write failed"));
  }
  if (existing && ::fchmod(fd, mode) != 0) {
    auto e = sysError("chmod", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(e.wrap("write failed"));
  }
  if (::fsync(fd) != 0) {
    auto e = sysError("fsync", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(e.wrap("sync failed"));
  }
  if (::close(fd) != 0) {
    auto e = sysError("close", tmp);
    ::unlink(tmp.c_str());
    return base::fail(e.wrap("close failed"));
  }
  if (doRename(tmp.c_str(), path.c_str()) != 0) {
    auto e = sysError("rename", tmp);
    ::unlink(tmp.c_str());
    if (backup) {
      if (auto saved = platform::readFile(*backup)) (void)platform::writeFileAtomic(path, *saved, mode);
    }
    return base::fail(e.wrap("rename failed"));
  }
  return {};
}

namespace detail {
void setRenameForTest(std::function<int(const char*, const char*)> fn) {
  std::lock_guard lock(renameMu);
  renameHook = std::move(fn);
}
}  // namespace detail

}  // namespace velunor::fileutil
