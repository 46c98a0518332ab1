/*
 * Turns the four stat-family calls into FileInfo values or named errors. Each lookup makes its one
 * system call on a zeroed buffer and hands the return code to answer, which reads errno on failure
 * and otherwise converts the buffer. Nothing may run between the two, or errno could be
 * overwritten.
 */
#include "platform/file_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velunor::platform {

namespace {

FileInfo fromStat(const struct stat& st) {
  FileInfo f;
  // Sockets, pipes and devices match none of these tests and keep the default Other.
  if (S_ISREG(st.st_mode)) f.type = FileInfo::Type::Regular;
  else if (S_ISDIR(st.st_mode)) f.type = FileInfo::Type::Directory;
  else if (S_ISLNK(st.st_mode)) f.type = FileInfo::Type::Link;
  f.mode = st.st_mode;
  f.size = st.st_size;
  f.modifiedSec = st.st_mtim.tv_sec;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  return f;
}

base::Result<FileInfo> answer(int rc, const struct stat& st, const std::string& shown, std::string_view op = "stat") {
  if (rc != 0) return base::fail(base::errnoError(op, shown, errno));
  return fromStat(st);
}

}  // namespace

base::Result<FileInfo> fileInfo(const std::string& path) {
  struct stat st {};
  int rc = ::stat(path.c_str(), &st);
  return answer(rc, st, path);
}

base::Result<FileInfo> linkInfo(const std::string& path) {
  struct stat st {};
  int rc = ::lstat(path.c_str(), &st);
  return answer(rc, st, path, "lstat");
}

// An error names the entry alone, without its folder.
base::Result<FileInfo> entryInfo(int dir, const std::string& name) {
  struct stat st {};
  int rc = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return answer(rc, st, name);
}

base::Result<FileInfo> descriptorInfo(int fd, const std::string& shown) {
  struct stat st {};
  int rc = ::fstat(fd, &st);
  return answer(rc, st, shown);
}

// access judges by the real user id, not the effective one.
bool canExecute(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool canRead(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace velunor::platform
