#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace velunor::platform {

// File permission and type bits, so that callers need no OS header for the type.
using FileMode = mode_t;

base::Result<std::string> readFile(const std::string& path);
// Writes to a temporary file in the same folder (created with `mode` from its first byte),
// fsyncs it, renames it over `path` and fsyncs the folder. The old file stays whole on failure.
base::Result<> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// The mode of folders made for the user's own data (the XDG base-directory rules ask 0700 of them).
inline constexpr mode_t kPrivateDirMode = 0700;
// mkdir -p: each missing folder is made with `mode` (as the umask allows); an existing folder on
// the way is fine, anything else that stands there is an error.
base::Result<> makeDirs(const std::string& path, mode_t mode = 0755);
// Removes the temporary files of interrupted replacements (tempNameFor) in `dir` and the folders
// below it, those of a process still running excepted; links are not followed. Returns how many
// went.
int removeStaleTempFiles(const std::string& dir);
bool fileExists(const std::string& path);
// A new file in `dir` holding `data`, created exclusively (never through a name or link that
// already stands there) with `mode`. Each "*" of `pattern` is replaced by random characters;
// without one the name is taken as it is. A failed write removes the file. Returns its path.
base::Result<std::string> createExclusiveFile(const std::string& dir, std::string_view pattern, std::string_view data,
                                              mode_t mode = 0600);
bool isDirectory(const std::string& path);
// Nothing stands at `path` (as opposed to a path that cannot be looked at).
bool pathMissing(const std::string& path);
// The permission bits of the regular file at `path`; none for anything else or nothing.
std::optional<mode_t> regularFileMode(const std::string& path);
// rename that never replaces an existing `to` (AlreadyExists); where the file system lacks the
// flag, a hard link and an unlink do the same.
base::Result<> renameNoReplace(const std::string& from, const std::string& to);
// chmod; whether it took.
bool changeMode(const std::string& path, mode_t mode);
// unlink; a file already gone counts as removed.
base::Result<> removeFile(const std::string& path);
// rmdir of a folder that may not be empty or there; whether it went.
bool removeEmptyDir(const std::string& path);

// The absolute path `p` with every link of its existing part resolved, walked element by element
// as the kernel walks it (a ".." after a link climbs from the link's target); elements that do not
// exist yet are kept as written. A dangling link is followed to where it points, since writing
// through it would create its target. Confinement checks compare these against the workspace's.
base::Result<std::string> canonicalPath(const std::string& p);

// A fresh folder under the temporary folder, removed with everything in it on destruction (tests).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "velunor-test-");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace velunor::platform
