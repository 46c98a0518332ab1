/*
 * Wraps the POSIX file calls so that a failure comes back as an errno value inside the result
 * instead of through the global errno. Status calls funnel through one converter, calls yielding a
 * descriptor through another, and most plain success-or-failure calls through a third. Functions
 * taking a folder descriptor resolve a relative name against it, so a caller can keep working in
 * one folder even if its path is renamed meanwhile. Descriptors opened or duplicated here are
 * close-on-exec, so they don't leak into programs started later.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace velunor::platform {

namespace {

FileStatus fromStat(const struct stat& st) {
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.isRegular = S_ISREG(st.st_mode);
  s.isLink = S_ISLNK(st.st_mode);
  // Keeps the file type bits along with the permissions, so this value can be passed to modeIsDir.
  s.mode = st.st_mode;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.owner = static_cast<unsigned>(st.st_uid);
  return s;
}

// Reads errno, so the system call must be the last thing run before this when it failed.
SysResult<> done(int rc) {
  if (rc != 0) return std::unexpected(errno);
  return {};
}

// Tests for negative rather than zero because 0 is a valid descriptor when standard input is
// closed.
SysResult<Fd> opened(int fd) {
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

}  // namespace

const int kOpenReadOnly = O_RDONLY;
const int kOpenFolder = O_DIRECTORY;
const int kOpenNonBlocking = O_NONBLOCK;
const int kOpenPathOnly = O_PATH;
const int kOpenNoTerminal = O_NOCTTY;

// Follows links, so isLink is never set here and a dangling link gives ENOENT; linkStatus
// describes the link itself.
SysResult<FileStatus> fileStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return fromStat(st);
}

SysResult<FileStatus> linkStatus(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return fromStat(st);
}

SysResult<FileStatus> fdStatus(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return fromStat(st);
}

SysResult<FileStatus> linkStatusAt(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return fromStat(st);
}

SysResult<FileStatus> fileStatusAt(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return std::unexpected(errno);
  return fromStat(st);
}

// Needs the type bits: S_IFDIR | 0755 gives true, a bare 0755 gives false.
bool modeIsDir(uint32_t mode) { return S_ISDIR(mode); }
FileMode dirTypeBits() { return S_IFDIR; }
FileMode regularTypeBits() { return S_IFREG; }

// With noFollow only the last path component may not be a link (ELOOP); links in earlier folders
// are still followed. With nonBlocking, opening a FIFO that has no writer returns at once instead
// of waiting.
SysResult<Fd> openForRead(const std::string& path, bool noFollow, bool nonBlocking) {
  return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0) | (nonBlocking ? O_NONBLOCK : 0)));
}

SysResult<Fd> openForReadAt(int dir, const std::string& name, bool noFollow, bool nonBlocking) {
  return opened(
      ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0) | (nonBlocking ? O_NONBLOCK : 0)));
}

// Without truncate, old content stays and writing starts at offset 0: "abc" over "hello" leaves
// "abclo". The mode matters only when the file is created, and the umask reduces it.
SysResult<Fd> openForWrite(const std::string& path, FileMode mode, bool truncate) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), mode));
}

SysResult<Fd> openForAppend(const std::string& path, FileMode mode) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
}

SysResult<Fd> openLockFile(const std::string& path, FileMode mode) {
  return opened(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
}

// Blocks until the lock is free. The lock belongs to the open file description, so a duplicate
// from dupFd shares it.
SysResult<> lockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

SysResult<Fd> openFolder(const std::string& path, bool noFollow) {
  return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
}

SysResult<Fd> openFolderAt(int dir, const std::string& name) {
  return opened(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// O_EXCL makes an existing name fail with EEXIST, even when it is a dangling link.
SysResult<Fd> createNewFile(const std::string& path, FileMode mode) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

SysResult<Fd> createNewFileAt(int dir, const std::string& name, FileMode mode) {
  return opened(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

// The pattern must end in XXXXXX; those characters are overwritten in place, so afterwards it
// holds the created file's name.
SysResult<Fd> makeTempFile(std::string& pattern) { return opened(::mkostemp(pattern.data(), O_CLOEXEC)); }

// May return fewer bytes than asked; 0 for a nonzero n means end of file.
SysResult<size_t> readSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Leaves the descriptor's own file position unchanged.
SysResult<size_t> readSomeAt(int fd, char* buf, size_t n, int64_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<> writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(errno);
    // A write that moves nothing would only be tried forever.
    if (w == 0) return std::unexpected(EIO);
    // Continues after a short write: if 4 of 10 bytes were taken, the next round offers the other
    // 6. An error may therefore follow a partial write.
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

SysResult<int64_t> seekTo(int fd, int64_t offset, SeekFrom from) {
  int w = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd, static_cast<off_t>(offset), w);
  if (pos < 0) return std::unexpected(errno);
  return static_cast<int64_t>(pos);
}

SysResult<> syncFd(int fd) { return done(::fsync(fd)); }
SysResult<> chmodFd(int fd, FileMode mode) { return done(::fchmod(fd, mode)); }
SysResult<> chmodPath(const std::string& path, FileMode mode) { return done(::chmod(path.c_str(), mode)); }
// Reports write errors that surface only at close. Linux releases the descriptor even on most
// failures, so it must not be closed again or retried on EINTR.
SysResult<> closeChecked(int fd) { return done(::close(fd)); }
SysResult<> makeDir(const std::string& path, FileMode mode) { return done(::mkdir(path.c_str(), mode)); }
SysResult<> makeDirAt(int dir, const std::string& name, FileMode mode) { return done(::mkdirat(dir, name.c_str(), mode)); }
unsigned effectiveUserId() { return static_cast<unsigned>(::geteuid()); }
// Every component must exist, since realpath resolves links on disk.
SysResult<std::string> resolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::unexpected(errno);
  return std::string(buf);
}

SysResult<> unlinkPath(const std::string& path) { return done(::unlink(path.c_str())); }
SysResult<> unlinkAt(int dir, const std::string& name) { return done(::unlinkat(dir, name.c_str(), 0)); }
SysResult<> removeDirPath(const std::string& path) { return done(::rmdir(path.c_str())); }
// AT_REMOVEDIR makes unlinkat act as rmdir, so the folder must be empty.
SysResult<> removeDirAt(int dir, const std::string& name) { return done(::unlinkat(dir, name.c_str(), AT_REMOVEDIR)); }
SysResult<> renamePath(const std::string& from, const std::string& to) {
  return done(::rename(from.c_str(), to.c_str()));
}

SysResult<> renameInFolder(int dir, const std::string& from, const std::string& to, bool replace) {
  return replace ? renameBetween(dir, from, dir, to) : renameBetweenNoReplace(dir, from, dir, to);
}

SysResult<> renameBetween(int fromDir, const std::string& from, int toDir, const std::string& to) {
  return done(::renameat(fromDir, from.c_str(), toDir, to.c_str()));
}

SysResult<> renameBetweenNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  int rc = ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // File systems without the flag: a hard link fails on an existing name just the same.
    rc = ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0);
    // The old name goes only once the new one exists, so the file is never without a name, though
    // it briefly has both.
    if (rc == 0) ::unlinkat(fromDir, from.c_str(), 0);
  }
  return done(rc);
}

SysResult<Fd> dupFd(int fd) { return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The target is stored as text without being checked; a relative one is resolved from the link's
// folder.
SysResult<> symlinkAt(const std::string& target, int dir, const std::string& name) {
  return done(::symlinkat(target.c_str(), dir, name.c_str()));
}

}  // namespace velunor::platform
