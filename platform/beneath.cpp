/*
 * Resolves paths relative to a folder held open and hands back descriptors. For a confined
 * Beneath, openAt and makeDirs go through rawOpen to openat2, and on to an element walk when the
 * kernel lacks the call or reports EXDEV; openNoLinks and readRegular use a stricter walk that
 * accepts no link. The low-level helpers return a descriptor or a negative errno, which the
 * methods turn into errors with a typed detail. Writers create a temporary file beside the target,
 * sync it and then rename it. The openat2 switch is the one state shared by the whole process.
 */
#include "platform/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {

using base::errnoError;
using base::fail;

namespace {

// Atomic, so one thread may clear it while others open files. It is cleared the first time the
// kernel answers ENOSYS, and later opens go straight to the walk.
std::atomic<bool> gOpenat2{true};
// Counted over one whole walk, not per element: the 41st link ends it with ELOOP, which also stops
// a link that points at itself.
constexpr int kMaxLinks = 40;

// Elements of `path` in walking order, the next one last; "." and empty ones dropped.
void pushElements(std::vector<std::string>& todo, std::string_view path) {
  auto parts = base::split(path, "/");
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->empty() && *it != ".") todo.push_back(std::move(*it));
  }
}

// The element walk: every open is relative to a folder already reached and never follows a link
// itself; links are read and their targets walked the same way. Returns a descriptor or -errno
// (EXDEV for a way out of the root).
int walkBeneath(int root, const std::string& rootReal, std::string_view rel, int flags, mode_t mode) {
  std::vector<Fd> stack;  // the folders reached below the root
  // Evaluated at each call, since the stack grows, shrinks and is cleared. The root is borrowed
  // and not closed here; stacked folders close themselves on return.
  auto cur = [&] { return stack.empty() ? root : stack.back().get(); };
  std::vector<std::string> todo;
  pushElements(todo, rel);
  if (todo.empty()) {
    int fd = ::openat(root, ".", flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
  }
  int links = 0;
  // Replaces the link `name` in the current folder by its target's elements.
  auto follow = [&](const std::string& name) -> int {
    if (++links > kMaxLinks) return -ELOOP;
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(cur(), name.c_str(), buf, sizeof buf);
    if (n < 0) return -errno;
    std::string target(buf, static_cast<size_t>(n));
    if (!base::path::isAbs(target)) {
      pushElements(todo, target);
      return 0;
    }
    // An absolute link counts when it lands in the root: the rest is walked from the root, so
    // whatever changes meanwhile can only lead elsewhere beneath it.
    auto real = canonicalPath(target);
    if (!real) return -EXDEV;
    auto inside = base::path::rel(rootReal, *real);
    // With the root at /r/work, a target /r/work/sub gives "sub" and goes on, while /r/outside
    // gives "../outside" and is refused. Testing for "../" with its slash keeps a name such as
    // "..x" inside.
    if (!inside || *inside == ".." || base::startsWith(*inside, "../")) return -EXDEV;
    stack.clear();
    pushElements(todo, *inside);
    return 0;
  };
  // O_CREAT without O_EXCL does follow a last link: for one pointing at a missing "new", the walk
  // goes on and creates "new" beneath the root.
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  while (!todo.empty()) {
    std::string element = std::move(todo.back());
    todo.pop_back();
    if (element == "..") {
      // Going up returns to the folder the walk came from, not to what ".." means on disk, so a
      // folder moved elsewhere meanwhile cannot carry it out. For "sub/../../outside" the first
      // ".." empties the stack and the second returns EXDEV.
      if (stack.empty()) return -EXDEV;
      stack.pop_back();
      continue;
    }
    if (!todo.empty()) {
      int fd = ::openat(cur(), element.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -errno;
      Fd held(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0) return -errno;
      if (S_ISLNK(st.st_mode)) {
        if (int r = follow(element); r < 0) return r;
        continue;
      }
      // Checked here so that "file/.." fails as it does in the kernel, instead of being cancelled
      // by the pop.
      if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
      stack.push_back(std::move(held));
      continue;
    }
    // The last element. O_EXCL never follows a link, as the kernel has it.
    struct stat st {};
    // If fstatat fails, the open below reports the reason or, with O_CREAT, makes the file. A link
    // put in place after this check is still not followed, because of O_NOFOLLOW.
    if (!exclusive && ::fstatat(cur(), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (int r = follow(element); r < 0) return r;
      if (todo.empty()) todo.push_back(".");  // a link to the folder it stands in
      continue;
    }
    int fd = ::openat(cur(), element.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
  }
  // Ended on ".." or a link to a folder: open the folder reached.
  int fd = ::openat(cur(), ".", flags | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

int openBeneath(int root, const std::string& rootReal, const std::string& rel, int flags, mode_t mode) {
  if (base::path::isAbs(rel)) return -EXDEV;
  if (gOpenat2.load()) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel answers ENOENT to an empty path, so the folder itself is asked for as ".".
    const char* p = rel.empty() ? "." : rel.c_str();
    for (int tries = 0; tries < 16; ++tries) {
      int fd = static_cast<int>(::syscall(SYS_openat2, root, p, &how, sizeof how));
      if (fd >= 0) return fd;
      int e = errno;
      // EAGAIN: a rename raced with a ".."; the kernel asks for another try.
      if (e == EAGAIN || e == EINTR) continue;
      if (e == ENOSYS) {
        gOpenat2 = false;
        break;
      }
      // An absolute link into the root is refused by RESOLVE_BENEATH; the walk tells it apart.
      if (e == EXDEV) break;
      return -e;
    }
  }
  return walkBeneath(root, rootReal, rel, flags, mode);
}

// The link-free walk: every element opened with O_NOFOLLOW relative to the one before it. Returns
// a descriptor or -errno: ELOOP or ENOTDIR where a link stands, EXDEV for "..".
int walkNoLinks(int root, std::string_view rel, int flags, mode_t mode) {
  std::vector<std::string> parts;
  for (auto& e : base::split(rel, "/")) {
    // Refused by its text before anything is opened, so even "a/../b", which stays inside, returns
    // EXDEV.
    if (e == "..") return -EXDEV;
    if (!e.empty() && e != ".") parts.push_back(std::move(e));
  }
  Fd cur;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // With O_DIRECTORY and O_NOFOLLOW together a link fails here as ENOTDIR, and so does a plain
    // file; noLinksError tells the two apart.
    int fd = ::openat(cur ? cur.get() : root, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    cur = Fd(fd);
  }
  int at = cur ? cur.get() : root;
  int fd = parts.empty() ? ::openat(at, ".", flags | O_CLOEXEC, mode)
                         : ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  // O_PATH with O_NOFOLLOW opens a link itself.
  struct stat st {};
  if ((flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
    ::close(fd);
    return -ELOOP;
  }
  return fd;
}

// err is a positive errno, so a result of the walks is negated first. Apart from EXDEV, the
// message and kind of errnoError are kept and the errno is attached for callers to test.
base::Error openError(const Beneath& b, std::string_view op, std::string_view rel, int err) {
  if (err == EXDEV) {
    return base::Error::withDetail(std::string(op) + " " + b.shown(rel) + ": leads outside " + b.path(),
                                   std::make_shared<LeavesFolder>(), base::ErrorKind::PermissionDenied);
  }
  auto e = errnoError(op, b.shown(rel), err);
  return base::Error::withDetail(e.message(), std::make_shared<OpenFailed>(err), e.kind());
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<Beneath> Beneath::open(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", folder, errno));
  Beneath b;
  b.fd_ = Fd(fd);
  b.path_ = folder;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  b.real_ = real ? std::string(real.get()) : folder;
  return b;
}

base::Result<Beneath> Beneath::anywhere() {
  auto b = open("/");
  // Only dup carries this on: child leaves confined_ at its default, so a folder opened from here
  // is confined again.
  if (b) b->confined_ = false;
  return b;
}

std::string Beneath::shown(std::string_view rel) const { return base::path::join(path_, rel); }

int Beneath::rawOpen(const std::string& rel, int flags, mode_t mode) const {
  if (confined_) return openBeneath(fd_.get(), real_, rel, flags, mode);
  int fd = ::openat(fd_.get(), rel.empty() ? "." : rel.c_str(), flags | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

base::Result<Fd> Beneath::openAt(std::string_view rel, int flags, mode_t mode) const {
  int fd = rawOpen(std::string(rel), flags, mode);
  if (fd < 0) return fail(openError(*this, "open", rel, -fd));
  return Fd(fd);
}

// Takes the path one prefix at a time: for "a/b/c" it opens "a", "a/b" and "a/b/c", each resolved
// again from the folder under openAt's rules for links. Existing folders keep their mode, and
// parents already made stay when a later one fails.
base::Result<> Beneath::makeDirs(std::string_view rel, mode_t mode) const {
  std::string done;
  for (const auto& element : base::split(base::path::clean(rel), "/")) {
    if (element.empty() || element == ".") continue;
    std::string next = done.empty() ? element : done + "/" + element;
    int fd = rawOpen(next, O_RDONLY | O_DIRECTORY, 0);
    if (fd == -ENOENT) {
      int parent = rawOpen(done, O_RDONLY | O_DIRECTORY, 0);
      if (parent < 0) return fail(openError(*this, "mkdir", rel, -parent));
      // Someone else may make it meanwhile.
      int made = ::mkdirat(parent, element.c_str(), mode);
      int e = errno;
      ::close(parent);
      if (made != 0 && e != EEXIST) return fail(errnoError("mkdir", shown(rel), e));
      // EEXIST does not say what is there, so the element is opened again: a file, or a link out
      // of a confined folder, still fails.
      fd = rawOpen(next, O_RDONLY | O_DIRECTORY, 0);
    }
    if (fd < 0) return fail(openError(*this, "mkdir", rel, -fd));
    ::close(fd);
    done = std::move(next);
  }
  return {};
}

base::Result<std::pair<Fd, std::string>> Beneath::openParent(std::string_view rel) const {
  std::string clean = base::path::clean(rel);
  std::string name = base::path::base(clean);
  if (clean == "." || name == "..") return fail(errnoError("open", shown(rel), EISDIR));
  std::string dir = base::path::dir(clean);
  // Opened for reading rather than with O_PATH because writeFileAt syncs the folder's descriptor,
  // and fsync refuses an O_PATH one.
  auto fd = openAt(dir == "." ? "" : dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return std::pair{std::move(*fd), name};
}

base::Result<Beneath> Beneath::openFolder(std::string_view rel) const {
  auto fd = openAt(rel, O_PATH | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return child(std::move(*fd), base::path::clean(rel) == "." ? std::string_view() : rel);
}

base::Result<Beneath> Beneath::dup() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errnoError("dup", path_, errno));
  Beneath b;
  b.fd_ = Fd(fd);
  b.path_ = path_;
  b.real_ = real_;
  b.confined_ = confined_;
  return b;
}

base::Error Beneath::noLinksError(std::string_view op, std::string_view rel, int err) const {
  if (err == ELOOP || err == ENOTDIR) {
    // Which element is the link, for the message; the first one found on the way.
    std::string prefix;
    for (const auto& e : base::split(rel, "/")) {
      if (e.empty() || e == ".") continue;
      prefix = prefix.empty() ? e : prefix + "/" + e;
      struct stat st {};
      // Prefixes are tried from the shortest: for "sub/mid/f" with mid a link, "sub" passes and
      // "sub/mid" is reported. The open has already failed, so this only shapes the error; if no
      // link is found, the original err is reported.
      if (::fstatat(fd_.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (S_ISLNK(st.st_mode)) {
        return base::Error::withDetail(std::string(op) + " " + shown(rel) + ": " + shown(prefix) + " is a symbolic link",
                                       std::make_shared<ThroughLink>(prefix), base::ErrorKind::PermissionDenied);
      }
    }
  }
  return openError(*this, op, rel, err);
}

base::Result<Fd> Beneath::openNoLinks(std::string_view rel, int flags, mode_t mode) const {
  int fd = walkNoLinks(fd_.get(), rel, flags, mode);
  if (fd < 0) return fail(noLinksError("open", rel, -fd));
  return Fd(fd);
}

base::Result<std::string> Beneath::readRegular(std::string_view rel) const {
  // Non-blocking, so that a pipe opens at once and is refused below instead of waiting for a writer.
  auto fd = openNoLinks(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(fd.error());
  struct stat st {};
  // Asked of the open descriptor, so the file that was checked is the one read, whatever the name
  // points at by now.
  if (::fstat(fd->get(), &st) != 0) return fail(errnoError("stat", shown(rel), errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(base::Error::withDetail("read " + shown(rel) + ": not a regular file", std::make_shared<NotRegularFile>(),
                                        base::ErrorKind::PermissionDenied));
  }
  return readAll(fd->get(), shown(rel));
}

// Takes over fd. The real path is read back from the descriptor, since links may have been
// followed to reach it; path_ stands in if that fails.
Beneath Beneath::child(Fd fd, std::string_view rel) const {
  Beneath b;
  b.fd_ = std::move(fd);
  b.path_ = rel.empty() ? path_ : shown(rel);
  auto real = descriptorPath(b.fd_.get());
  b.real_ = real ? *real : b.path_;
  return b;
}

// Unlike makeDirs, it holds the folder just reached and opens the next name in it, so swapping an
// earlier element meanwhile does not redirect the rest.
base::Result<Beneath> Beneath::makeRealFolder(std::string_view rel, mode_t mode) const {
  Fd cur;
  std::string done;
  for (const auto& e : base::split(base::path::clean(rel), "/")) {
    if (e.empty() || e == ".") continue;
    std::string next = done.empty() ? e : done + "/" + e;
    if (e == "..") return fail(openError(*this, "mkdir", next, EXDEV));
    int at = cur ? cur.get() : fd_.get();
    int fd = ::openat(at, e.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // Someone else may make it meanwhile.
      if (::mkdirat(at, e.c_str(), mode) != 0 && errno != EEXIST) return fail(errnoError("mkdir", shown(next), errno));
      fd = ::openat(at, e.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Reports next, not rel: for "away/x" with away a link, the message names "away".
    if (fd < 0) return fail(noLinksError("mkdir", next, errno));
    cur = Fd(fd);
    done = std::move(next);
  }
  if (!cur) {
    cur = Fd(::openat(fd_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cur) return fail(errnoError("open", path_, errno));
  }
  return child(std::move(cur), done);
}

base::Result<Beneath> Beneath::makeNewFolder(std::string_view name, mode_t mode) const {
  std::string n(name);
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos)
    return fail(errnoError("mkdir", shown(name), EINVAL));
  // EEXIST is an error here, so success means that this call made the folder.
  if (::mkdirat(fd_.get(), n.c_str(), mode) != 0) return fail(errnoError("mkdir", shown(name), errno));
  Fd fd(::openat(fd_.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(noLinksError("open", name, errno));
  return child(std::move(fd), name);
}

// The pid lets tempNameOwner find the writer, and the random number keeps two replacements of one
// name in the same process apart. On a clash the O_EXCL opens fail instead of sharing the file.
std::string tempNameFor(std::string_view name) {
  std::random_device rd;
  return "." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

pid_t tempNameOwner(std::string_view name) {
  size_t at = name.rfind(".tmp-");
  // rfind takes the last ".tmp-", so the file name may contain one itself. at must be 2 or more to
  // leave a character after the dot: ".x.tmp-12-7" has at 2 and yields 12, while ".tmp-1-2" has at
  // 0 and yields -1.
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2) return -1;
  std::string_view rest = name.substr(at + 5);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return -1;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return -1;
  for (char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') return -1;
  }
  return pid;
}

base::Result<> writeFileAt(int dir, const std::string& name, std::string_view data, mode_t mode,
                           const std::string& shown) {
  std::string tmp = tempNameFor(name);
  std::string shownTmp = base::path::join(base::path::dir(shown), tmp);
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError("create", shownTmp, errno));
  // The umask may have narrowed the mode; secrets files must be exactly what was asked.
  ::fchmod(fd, mode);
  auto failAndRemove = [&](std::string_view op, int e) {
    ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(errnoError(op, shownTmp, e));
  };
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failAndRemove("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Synced before the rename, so that after a crash the name does not stand for a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return failAndRemove("sync", errno);
  ::close(fd);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(errnoError("rename", shown, e));
  }
  ::fsync(dir);
  return {};
}

base::Result<Replacement> Replacement::create(Fd dir, std::string name, mode_t mode, std::string shown) {
  Replacement r;
  r.tmp_ = tempNameFor(name);
  r.fd_ = Fd(::openat(dir.get(), r.tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!r.fd_) return fail(errnoError("create", base::path::join(base::path::dir(shown), r.tmp_), errno));
  ::fchmod(r.fd_.get(), mode);
  // dir_ is set only once the file exists. If the create fails, the destructor finds dir_ empty
  // and unlinks nothing, which matters when the name was already taken.
  r.dir_ = std::move(dir);
  r.name_ = std::move(name);
  r.shown_ = std::move(shown);
  return r;
}

// Emptying tmp_ marks o as having nothing to remove; a plain move leaves a string's value
// unspecified.
Replacement::Replacement(Replacement&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), name_(std::move(o.name_)), tmp_(std::exchange(o.tmp_, {})),
      shown_(std::move(o.shown_)) {}

Replacement::~Replacement() {
  if (!tmp_.empty() && dir_) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
}

base::Result<> Replacement::write(std::string_view data) {
  if (!fd_) return fail(errnoError("write", shown_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("write", shown_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<> Replacement::commit() {
  if (!fd_) return fail(errnoError("write", shown_, EBADF));
  if (::fsync(fd_.get()) != 0) return fail(errnoError("sync", shown_, errno));
  // Closed before the rename, so a second commit or a later write returns EBADF, even if the
  // rename fails.
  fd_ = Fd();
  if (::renameat(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str()) != 0) return fail(errnoError("rename", shown_, errno));
  // Cleared only after the rename worked; until then the destructor still removes the file.
  tmp_.clear();
  ::fsync(dir_.get());
  return {};
}

base::Result<std::string> descriptorPath(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return fail(errnoError("readlink", link, errno));
  return std::string(buf, static_cast<size_t>(n));
}

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string descriptorNameForOthers(int fd) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

base::Result<std::vector<std::string>> listFolder(int dir, const std::string& shown) {
  // A fresh descriptor is needed: fdopendir takes it over and closedir closes it, while dir stays
  // the caller's. It also starts at the first entry each time and works when dir was opened with
  // O_PATH.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", shown, errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return fail(errnoError("open", shown, e));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno changed from 0 tells them
    // apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(errnoError("read", shown, e));
  return names;
}

base::Result<std::string> readAll(int fd, const std::string& shown) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError("read", shown, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

namespace detail {
// Turning it on does not force openat2: where the kernel lacks the call, the next confined open
// clears the flag again.
void setOpenat2Enabled(bool on) { gOpenat2 = on; }
}  // namespace detail

}  // namespace velunor::platform
