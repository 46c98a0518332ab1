#include "app/tools/file_access.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;
using base::fail;

namespace {

base::Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return base::errnoError(op, path, ec.value());
}

// The path with every link of its existing part resolved, walked element by element as the kernel
// walks it (a ".." after a link climbs from the link's target); elements that do not exist yet are
// kept as written. A dangling link is followed to where it points, since writing through it would
// create its target.
base::Result<std::string> canonicalPath(const std::string& p) {
  std::vector<std::string> todo;  // elements still to walk, the next one last
  auto push = [&todo](std::string_view path) {
    auto parts = base::split(path, "/");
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
    if (++links > 40) return fail(base::errnoError("resolve", p, ELOOP));
    auto target = fs::read_symlink(next, ec);
    if (ec) return fail(fsError("readlink", next, ec));
    std::string t = target.string();
    if (base::path::isAbs(t)) done = "/";
    push(t);
  }
  return done;
}

bool outside(const std::string& rel) { return rel == ".." || base::startsWith(rel, "../"); }

base::Error outsideError(const std::string& path, const std::string& workspace) {
  return base::Error(fmt::format("path {} is outside the allowed workspace {}", base::quote(path), base::quote(workspace)),
                     base::ErrorKind::PermissionDenied);
}

}  // namespace

std::string scopeDescription(const FileAccessPolicy& policy) {
  if (policy.FullAccess) return "any path on the local machine";
  if (base::isBlank(policy.WorkingDir)) return "the current workspace";
  return "the workspace directory " + base::quote(policy.WorkingDir);
}

base::Result<std::string> resolvePath(const FileAccessPolicy& policy, std::string_view raw) {
  std::string path = base::trim(raw);
  if (path.empty()) return fail("path is required", base::ErrorKind::InvalidArgument);
  // The system reads a name only up to a NUL, so the path would name another file than it says.
  if (path.find('\0') != std::string::npos) {
    return fail(fmt::format("path {} holds a NUL byte", base::quote(path)), base::ErrorKind::InvalidArgument);
  }

  if (path.front() == '~') {
    auto home = platform::homeDir();
    if (!home || home->empty()) {
      return fail("resolve home directory: $HOME is not defined");
    }
    path = base::path::join(*home, std::string_view(path).substr(1));
  }

  if (!base::path::isAbs(path)) {
    std::string base = base::trim(policy.WorkingDir);
    if (base.empty()) {
      if (auto cwd = base::path::currentDir()) base = *cwd;
    }
    if (base.empty()) {
      return fail("unable to resolve relative path without a working directory", base::ErrorKind::InvalidArgument);
    }
    path = base::path::join(base, path);
  }

  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve absolute path"));
  if (policy.FullAccess) return *abs;

  std::string workspaceRaw = base::trim(policy.WorkingDir);
  auto workspace = base::path::abs(workspaceRaw.empty() ? "." : workspaceRaw);
  if (!workspace) return fail(workspace.error().wrap("resolve workspace directory"));

  if (outside(base::path::rel(*workspace, *abs).value_or(".."))) return fail(outsideError(*abs, *workspace));

  // The lexical check alone lets a link inside the workspace reach any file on disk.
  auto realWorkspace = canonicalPath(*workspace);
  if (!realWorkspace) return fail(realWorkspace.error().wrap("check workspace scope"));
  auto realPath = canonicalPath(*abs);
  if (!realPath) return fail(realPath.error().wrap("check workspace scope"));
  if (outside(base::path::rel(*realWorkspace, *realPath).value_or(".."))) return fail(outsideError(*abs, *workspace));

  return *abs;
}

}  // namespace velunor::tools
