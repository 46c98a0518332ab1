#pragma once
// Files opened beneath a folder held open, the check and the open in one step: no link, and no
// folder swapped for a link while a tool works, leads outside it. openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS where the kernel has it, else a walk of O_NOFOLLOW opens, one element at a
// time. Files are replaced through a temporary file created and renamed in their folder's
// descriptor.
#include <fcntl.h>  // the O_* flags the opens below take, for their callers too
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform {

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // The descriptor, now the caller's to close.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Attached to the error of a path that would lead outside the folder.
struct LeavesFolder : base::ErrorDetail {};
// Attached to the error of a path refused for a symbolic link on its way: `element` is the part of
// the path, relative to the folder, that is the link.
struct ThroughLink : base::ErrorDetail {
  explicit ThroughLink(std::string e) : element(std::move(e)) {}
  std::string element;
};
// Attached to the error of an open that failed otherwise: the errno.
struct OpenFailed : base::ErrorDetail {
  explicit OpenFailed(int e) : err(e) {}
  int err;
};
// Attached to the error of a read refused because the path is no regular file.
struct NotRegularFile : base::ErrorDetail {};

class Beneath {
 public:
  // Holds `folder` open (its own links are followed: where it lies is the caller's choice).
  static base::Result<Beneath> open(const std::string& folder);
  // The root folder with no confinement: relative paths are taken from "/" and follow every link.
  static base::Result<Beneath> anywhere();

  // Opens `rel` (relative; "" is the folder itself). Links are followed while they stay beneath
  // the folder, an absolute one whose target lies in it included; magic links never.
  base::Result<Fd> openAt(std::string_view rel, int flags, mode_t mode = 0) const;
  // Makes `rel` and its missing parents beneath the folder (mkdir -p).
  base::Result<> makeDirs(std::string_view rel, mode_t mode) const;
  // The folder holding `rel`, opened for reading, and the last element of `rel`.
  base::Result<std::pair<Fd, std::string>> openParent(std::string_view rel) const;
  // The folder `rel` reached as openAt reaches it, held open; what lies below it is confined to it.
  base::Result<Beneath> openFolder(std::string_view rel) const;
  // The same folder held a second time, for a user that outlives this one.
  base::Result<Beneath> dup() const;
  // Whether opens are confined to the folder (all but anywhere()).
  bool confined() const { return confined_; }

  // For what untrusted code may have planted: no link is followed at any element of `rel` (the
  // folder's own path aside), whatever it points at, and ".." is refused (ThroughLink, LeavesFolder).
  base::Result<Fd> openNoLinks(std::string_view rel, int flags, mode_t mode = 0) const;
  // Reads the regular file `rel` reached as openNoLinks does; a folder, pipe or device is refused
  // unread (NotRegularFile), without waiting for a writer.
  base::Result<std::string> readRegular(std::string_view rel) const;
  // Makes `rel` and its missing parents, each element a real folder reached as openNoLinks does,
  // and holds the last one open.
  base::Result<Beneath> makeRealFolder(std::string_view rel, mode_t mode) const;
  // Makes the folder `name` in this one, which must not exist yet (AlreadyExists), and holds it open.
  base::Result<Beneath> makeNewFolder(std::string_view name, mode_t mode) const;

  // The path as given, for messages.
  const std::string& path() const { return path_; }
  // Where it is, links resolved.
  const std::string& real() const { return real_; }
  std::string shown(std::string_view rel) const;

 private:
  // A descriptor or -errno.
  int rawOpen(const std::string& rel, int flags, mode_t mode) const;
  // The folder opened at `fd`, shown as `rel` below this one.
  Beneath child(Fd fd, std::string_view rel) const;
  // The error of a link-free open that failed with `err`; the element that is a link is looked up.
  base::Error noLinksError(std::string_view op, std::string_view rel, int err) const;

  Fd fd_;
  std::string path_;
  std::string real_;  // where it is, links resolved
  bool confined_ = true;
};

// Replaces `name` in the folder `dir` whole: a temporary file in that folder (created with `mode`
// from its first byte), synced, renamed over `name` in the same folder, and the folder synced.
// `shown` names the file in messages.
base::Result<> writeFileAt(int dir, const std::string& name, std::string_view data, mode_t mode,
                           const std::string& shown);
// A file written piece by piece under a temporary name in its folder and renamed over `name` by
// commit(); destroyed without commit, it leaves nothing behind and `name` as it was.
class Replacement {
 public:
  // Created in the folder `dir` with exactly `mode`; `shown` names the file in messages.
  static base::Result<Replacement> create(Fd dir, std::string name, mode_t mode, std::string shown);
  Replacement(Replacement&& o) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement();

  base::Result<> write(std::string_view data);
  // Synced and renamed over the name; the replacement is then done.
  base::Result<> commit();
  const std::string& shown() const { return shown_; }

 private:
  Replacement() = default;
  Fd dir_;
  Fd fd_;
  std::string name_;
  std::string tmp_;
  std::string shown_;
};

// The path an open descriptor stands for now.
base::Result<std::string> descriptorPath(int fd);
// A name that reaches what `fd` holds whatever is renamed meanwhile, for code of this process that
// opens by name (libzip, poppler): "/proc/self/fd/<fd>", and below it for a folder.
std::string descriptorName(int fd);
// The same name for another process (a helper started by this one): "/proc/<our pid>/fd/<fd>".
std::string descriptorNameForOthers(int fd);
// The names in an open folder ("." and ".." left out), in no order.
base::Result<std::vector<std::string>> listFolder(int dir, const std::string& shown);
// Everything left to read from `fd`.
base::Result<std::string> readAll(int fd, const std::string& shown);

// The temporary name a replacement of `name` is written under: ".<name>.tmp-<pid>-<random>".
std::string tempNameFor(std::string_view name);
// The pid in such a name, or -1 when `name` is not one.
pid_t tempNameOwner(std::string_view name);

namespace detail {
// Tests only: walk element by element, as on kernels without openat2.
void setOpenat2Enabled(bool on);
}  // namespace detail

}  // namespace velunor::platform
