/*
 * Replaces small files on disk without losing the old content, and reads JSON objects back. A
 * write runs in a fixed order: read the current file, copy it to the backup folder if the bytes
 * differ, fill a temporary file beside the target, sync and close it, then rename it over the
 * target. Until that rename the target is untouched, so an error in an earlier step leaves it as
 * it was. The rename goes through a process-wide hook guarded by a mutex, which lets a test make
 * the last step fail.
 */
#include "cmd/internal/fileutil/fileutil.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/private_temp.hpp"

namespace velunor::fileutil {

namespace {

std::mutex renameMu;
std::function<int(const char*, const char*)> renameHook;

platform::SysResult<> doRename(const std::string& from, const std::string& to) {
  std::function<int(const char*, const char*)> fn;
  {
    std::lock_guard lock(renameMu);
    // Copied under the lock and called outside it, so a hook may itself call setRenameForTest
    // without locking the mutex twice.
    fn = renameHook;
  }
  if (!fn) return platform::renamePath(from, to);
  // A hook follows rename(2): non-zero means failure, with the reason left in errno.
  if (fn(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

base::Error sysError(std::string_view op, const std::string& path, int err) { return base::errnoError(op, path, err); }

base::Result<> writeAll(int fd, std::string_view data, const std::string& path) {
  if (auto w = platform::writeAllTo(fd, data); !w) return base::fail(sysError("write", path, w.error()));
  return {};
}

// Copies the file into the backup folder as "<base>.<unix seconds>", or with ".1", ".2", … after
// it when that name is taken, so an older copy is never replaced.
base::Result<std::string> backupToTmp(const std::string& path, std::string_view content, platform::FileMode mode) {
  auto dir = ensureBackupDir();
  if (!dir) return std::unexpected(dir.error());
  std::string stem = fmt::format("{}/{}.{}", *dir, base::path::base(path), static_cast<long long>(::time(nullptr)));
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? stem : fmt::format("{}.{}", stem, n);
    // Starts as 0600 and gets the original's mode only after the content is written.
    auto file = platform::createNewFile(name, 0600);
    if (!file) {
      // Only a taken name moves on to the next number; another error, or EEXIST at n = 10000, ends
      // the loop.
      if (file.error() == EEXIST && n < 10000) continue;
      return base::fail(sysError("create", name, file.error()));
    }
    int fd = file->release();
    auto ok = writeAll(fd, content, name);
    if (ok) {
      if (auto c = platform::chmodFd(fd, mode & 07777); !c) ok = base::fail(sysError("chmod", name, c.error()));
    }
    // The close runs even after a failed write, but its error is reported only when nothing failed
    // before it.
    if (auto c = platform::closeChecked(fd); !c && ok) ok = base::fail(sysError("close", name, c.error()));
    if (!ok) {
      (void)platform::unlinkPath(name);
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
  // This only builds a name when the private folder is not available; ensureBackupDir returns the
  // error in that case.
  std::string root = dir ? *dir : platform::tempDir() + "/velunor-ai-" + std::to_string(platform::effectiveUserId());
  return root + "/tarnik-backups";
}

base::Result<std::string> ensureBackupDir() {
  auto root = platform::privateTempDir();
  if (!root) return std::unexpected(root.error());
  std::string dir = *root + "/tarnik-backups";
  // EEXIST is normal from the second backup on; what stands at that name is checked below.
  if (auto made = platform::makeDir(dir, 0700); !made && made.error() != EEXIST) {
    return base::fail(sysError("mkdir", dir, made.error()));
  }
  auto fd = platform::openFolder(dir, true);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == ENOTDIR) return base::fail(fmt::format("backup folder {} is not a folder", base::quote(dir)));
    return base::fail(sysError("open", dir, fd.error()));
  }
  base::Result<std::string> out = dir;
  // The owner is read through the open descriptor, so the check is about the very folder that was
  // opened.
  if (auto st = platform::fdStatus(fd->get()); !st) {
    out = base::fail(sysError("stat", dir, st.error()));
  } else if (st->owner != platform::effectiveUserId()) {
    out = base::fail(fmt::format("backup folder {} belongs to another user", base::quote(dir)));
  }
  return out;
}

base::Result<> WriteWithBackup(const std::string& path, std::string_view data) {
  std::optional<std::string> existing;
  platform::FileMode mode = 0600;
  // Only a missing file counts as new. Content that cannot be read cannot be backed up, so other
  // read errors stop the write.
  if (auto cur = platform::readFile(path)) {
    existing = std::move(*cur);
    if (auto st = platform::fileStatus(path)) mode = st->mode & 07777;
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
  // It sits in the target's own folder because rename cannot cross file systems.
  std::string tmp = dir + "/.tmp-XXXXXX";
  auto file = platform::makeTempFile(tmp);
  if (!file) return base::fail(sysError("create", tmp, file.error()).wrap("create temp failed"));
  if (auto ok = writeAll(file->get(), data, tmp); !ok) {
    file = platform::Fd();
    (void)platform::unlinkPath(tmp);
    return base::fail(ok.error().wrap("write failed"));
  }
  if (existing) {
    if (auto c = platform::chmodFd(file->get(), mode); !c) {
      auto e = sysError("chmod", tmp, c.error());
      file = platform::Fd();
      (void)platform::unlinkPath(tmp);
      return base::fail(e.wrap("write failed"));
    }
  }
  // Synced before the rename, or a crash could leave the final name on data that never reached the
  // disk.
  if (auto s = platform::syncFd(file->get()); !s) {
    auto e = sysError("fsync", tmp, s.error());
    file = platform::Fd();
    (void)platform::unlinkPath(tmp);
    return base::fail(e.wrap("sync failed"));
  }
  if (auto c = platform::closeChecked(file->release()); !c) {
    auto e = sysError("close", tmp, c.error());
    (void)platform::unlinkPath(tmp);
    return base::fail(e.wrap("close failed"));
  }
  if (auto r = doRename(tmp, path); !r) {
    auto e = sysError("rename", tmp, r.error());
    (void)platform::unlinkPath(tmp);
    // The rename error is returned even when this restore works. Without a backup the file was new
    // or its content equal, so nothing needs restoring.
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
