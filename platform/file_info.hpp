#pragma once
// What stat reports about a file, for code that decides by a file's kind, size or identity.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

struct FileInfo {
  enum class Type { Regular, Directory, Link, Other };
  Type type = Type::Other;
  mode_t mode = 0;  // the whole st_mode, permission bits in its low 12
  int64_t size = 0;
  int64_t modifiedSec = 0;  // last modification, seconds since the epoch
  uint64_t device = 0;
  uint64_t inode = 0;

  bool regular() const { return type == Type::Regular; }
  bool directory() const { return type == Type::Directory; }
  bool link() const { return type == Type::Link; }
  mode_t permissions() const { return mode & 07777; }
  // The same file under another name or descriptor.
  bool sameFile(const FileInfo& o) const { return device == o.device && inode == o.inode; }
};

// stat: links followed.
base::Result<FileInfo> fileInfo(const std::string& path);
// lstat: a link is described itself. Errors say "lstat".
base::Result<FileInfo> linkInfo(const std::string& path);
// The entry `name` of the open folder `dir`, a link described itself.
base::Result<FileInfo> entryInfo(int dir, const std::string& name);
// fstat of an open descriptor; errors name `shown`.
base::Result<FileInfo> descriptorInfo(int fd, const std::string& shown);
// Whether we may execute / read `path` (access X_OK / R_OK); errno tells why not.
bool canExecute(const std::string& path);
bool canRead(const std::string& path);

}  // namespace velunor::platform
