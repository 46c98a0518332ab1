/*
 * Reads, creates, replaces and removes files and folders by path, and resolves paths to a form
 * free of links. Whole reads and atomic replacement open a descriptor here, hold it, and leave the
 * rest to readAll and writeFileAt. Exclusive creation does its own writing and removes the file
 * when a step after the open fails. removeStaleTempFiles relies on temporary names that carry a
 * process id to tell leftovers from files in use.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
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

// Works from the leaf upwards: for /a/b/c with only /a present, the call for c recurses to b,
// which finds /a and makes b, then c is made. An empty path succeeds, and stat follows links, so a
// link to a folder counts as one.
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

base::Result<std::string> createExclusiveFile(const std::string& dir, std::string_view pattern, std::string_view data,
                                              mode_t mode) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  bool random = pattern.find('*') != std::string_view::npos;
  for (int attempt = 0;; ++attempt) {
    std::string name;
    for (char c : pattern) {
      if (c != '*') {
        name.push_back(c);
        continue;
      }
      auto bytes = base::crypto::randomBytes(10);
      if (!bytes) return fail(bytes.error().wrap("create " + base::path::join(dir, std::string(pattern))));
      // sizeof counts the closing NUL, so the divisor is 36: a byte of 40 gives index 4, the
      // letter e. Each star yields ten characters.
      for (unsigned char b : *bytes) name.push_back(kLetters[b % (sizeof kLetters - 1)]);
    }
    std::string path = base::path::join(dir, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      int e = errno;
      // Only a random name is worth another try, since a fixed one would collide again. Attempts 0
      // to 99 may continue, so the 101st collision is reported.
      if (e == EEXIST && random && attempt < 100) continue;
      return fail(errnoError("open", path, e));
    }
    Fd held(fd);
    // The umask may have taken bits the caller asked for.
    if (::fchmod(fd, mode) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return fail(errnoError("chmod", path, e));
    }
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // write sets no errno when it returns 0, so EIO stands in; the value is kept before unlink
        // can change it.
        int e = n < 0 ? errno : EIO;
        ::unlink(path.c_str());
        return fail(errnoError("write", path, e));
      }
      rest.remove_prefix(size_t(n));
    }
    return path;
  }
}

int removeStaleTempFiles(const std::string& dir) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    pid_t owner = tempNameOwner(name);
    // is_regular_file follows links, hence the separate is_symlink test.
    if (owner <= 0 || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // Another instance may be writing it right now.
    if (owner == ::getpid() || !terminated(owner).value_or(false)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

base::Result<std::string> canonicalPath(const std::string& p) {
  namespace fs = std::filesystem;
  auto fsError = [](std::string_view op, const std::string& path, const std::error_code& ec) {
    return errnoError(op, path, ec.value());
  };
  std::vector<std::string> todo;  // elements still to walk, the next one last
  auto push = [&todo](std::string_view path) {
    auto parts = base::split(path, "/");
    // Pushed in reverse, so that the first element is popped first; a link's target thus goes
    // ahead of what followed the link.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!it->empty() && *it != ".") todo.push_back(std::move(*it));
    }
  };
  push(p);
  std::string done = "/";  // free of links, so ".." on it is plain text work
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string element = std::move(todo.back());
    todo.pop_back();
    if (element == "..") {
      done = base::path::dir(done);
      continue;
    }
    std::string next = base::path::join(done, element);
    if (missing) {
      done = std::move(next);
      continue;
    }
    std::error_code ec;
    auto st = fs::symlink_status(next, ec);
    if (st.type() == fs::file_type::not_found || (ec && (ec.value() == ENOENT || ec.value() == ENOTDIR))) {
      missing = true;
      done = std::move(next);
      continue;
    }
    if (ec) return fail(fsError("lstat", next, ec));
    if (!fs::is_symlink(st)) {
      done = std::move(next);
      continue;
    }
    // Counts links over the whole walk, which ends a cycle at the 41st.
    if (++links > 40) return fail(errnoError("resolve", p, ELOOP));
    auto target = fs::read_symlink(next, ec);
    if (ec) return fail(fsError("readlink", next, ec));
    std::string t = target.string();
    // A relative target continues from done, which is still the folder holding the link.
    if (base::path::isAbs(t)) done = "/";
    push(t);
  }
  return done;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<> renameNoReplace(const std::string& from, const std::string& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // link fails with EEXIST when to exists, so the fallback never replaces either, and the errno
  // read below is then link's.
  if (rc != 0 && errno == EINVAL) {
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  if (rc != 0) return base::fail(base::errnoError("rename", from, errno));
  return {};
}

bool changeMode(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; }

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows links, so a dangling link counts as missing; a denied lookup does not.
bool pathMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::optional<mode_t> regularFileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

base::Result<> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::fail(base::errnoError("remove", path, errno));
}

bool removeEmptyDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = tempDir() + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp fills in the X's in place; on failure the path stays empty, which the destructor takes
  // as nothing to remove.
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velunor::platform
