#pragma once
// Single file-system calls for the packages above platform/. Each failure is the errno of the call,
// so that callers keep their own messages and their handling of particular errors.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {

// A call's value or the errno it failed with.
template <class T = void>
using SysResult = std::expected<T, int>;

struct FileStatus {
  bool isDir = false;
  bool isRegular = false;
  bool isLink = false;
  FileMode mode = 0;  // type and permission bits
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int32_t mtimeNsec = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  unsigned owner = 0;  // user id
  bool sameFile(const FileStatus& o) const { return device == o.device && inode == o.inode; }
};

// Open flags for Beneath::openAt and openNoLinks: read only, a folder only, never blocking (a pipe
// cannot stall the open).
extern const int kOpenReadOnly;
extern const int kOpenFolder;
extern const int kOpenNonBlocking;
// Only a handle to the name (O_PATH): for identity and kind, never read; a pipe is not opened.
extern const int kOpenPathOnly;
// A terminal opened never becomes the controlling one.
extern const int kOpenNoTerminal;

// stat (links followed) and lstat.
SysResult<FileStatus> fileStatus(const std::string& path);
SysResult<FileStatus> linkStatus(const std::string& path);
SysResult<FileStatus> fdStatus(int fd);
// `name` in the folder `dir`, a link not followed.
SysResult<FileStatus> linkStatusAt(int dir, const std::string& name);
// `name` in the folder `dir`, links followed.
SysResult<FileStatus> fileStatusAt(int dir, const std::string& name);
// Whether the mode bits of a zip entry or a status name a folder.
bool modeIsDir(uint32_t mode);
// The type bits of a folder and of a regular file, for modes written into archives.
FileMode dirTypeBits();
FileMode regularTypeBits();

// With noFollow a link at `path` is refused.
SysResult<Fd> openForRead(const std::string& path, bool noFollow = false, bool nonBlocking = false);
SysResult<Fd> openForReadAt(int dir, const std::string& name, bool noFollow, bool nonBlocking);
// For writing, made with `mode` (as the umask allows) when missing; with truncate emptied first.
SysResult<Fd> openForWrite(const std::string& path, FileMode mode, bool truncate);
// For appending, made with `mode` when missing.
SysResult<Fd> openForAppend(const std::string& path, FileMode mode);
// A lock file, made when missing, and flock's exclusive lock on it (an interruption retried).
SysResult<Fd> openLockFile(const std::string& path, FileMode mode);
SysResult<> lockExclusive(int fd);
// The folder at `path` opened for listing; with noFollow a link there is refused.
SysResult<Fd> openFolder(const std::string& path, bool noFollow = false);
// The folder `name` in `dir`, a link there refused.
SysResult<Fd> openFolderAt(int dir, const std::string& name);
// A new file for writing, never through a name or link already there; the umask applies to `mode`.
SysResult<Fd> createNewFile(const std::string& path, FileMode mode);
SysResult<Fd> createNewFileAt(int dir, const std::string& name, FileMode mode);
// mkostemp with close-on-exec: the "XXXXXX" at the end of `pattern` is filled in.
SysResult<Fd> makeTempFile(std::string& pattern);

// read(2) once, an interruption retried.
SysResult<size_t> readSome(int fd, char* buf, size_t n);
// pread(2) once at `offset`, an interruption retried.
SysResult<size_t> readSomeAt(int fd, char* buf, size_t n, int64_t offset);
// Every byte, interruptions and short writes retried.
SysResult<> writeAllTo(int fd, std::string_view data);
enum class SeekFrom { Start, Current, End };
SysResult<int64_t> seekTo(int fd, int64_t offset, SeekFrom from);
SysResult<> syncFd(int fd);
SysResult<> chmodFd(int fd, FileMode mode);
SysResult<> chmodPath(const std::string& path, FileMode mode);
// close(2) with its result, for writes whose last error shows only there.
SysResult<> closeChecked(int fd);

// mkdir of one folder; an existing one fails with EEXIST.
SysResult<> makeDir(const std::string& path, FileMode mode);
SysResult<> makeDirAt(int dir, const std::string& name, FileMode mode);
// The effective user id, for checks of who owns a file.
unsigned effectiveUserId();

// realpath(3): every link resolved; the path must exist.
SysResult<std::string> resolvedPath(const std::string& path);

SysResult<> unlinkPath(const std::string& path);
SysResult<> unlinkAt(int dir, const std::string& name);
SysResult<> removeDirPath(const std::string& path);
// rmdir of the empty folder `name` in `dir`.
SysResult<> removeDirAt(int dir, const std::string& name);
SysResult<> renamePath(const std::string& from, const std::string& to);
// Renames `from` to `to` in the folder `dir`. Without `replace` an existing `to` fails with EEXIST;
// where the file system lacks that rename, a hard link and the removal of `from` do it.
SysResult<> renameInFolder(int dir, const std::string& from, const std::string& to, bool replace);
// renameat from one open folder to another, replacing `to`.
SysResult<> renameBetween(int fromDir, const std::string& from, int toDir, const std::string& to);
// The same never over an existing `to` (EEXIST), with the hard-link fallback of renameInFolder.
SysResult<> renameBetweenNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);
// A second descriptor of what `fd` holds, closed on exec.
SysResult<Fd> dupFd(int fd);
// The link `name` in the folder `dir`, pointing at `target`.
SysResult<> symlinkAt(const std::string& target, int dir, const std::string& name);

}  // namespace velunor::platform
