#include "app/tools/file_access.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

// The path with the links of its existing part resolved; elements that do not exist yet are kept
// as written. A dangling link is followed to where it points, since writing through it would
// create its target.
base::Result<std::string> canonicalPath(const std::string& p, int hops = 0) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found || (ec && (ec.value() == ENOENT || ec.value() == ENOTDIR))) {
    std::string parent = base::path::dir(p);
    if (parent == p) return p;
    auto cp = canonicalPath(parent, hops);
    if (!cp) return cp;
    return base::path::join(*cp, base::path::base(p));
  }
  if (ec) return fail(fsError("lstat", p, ec));
  if (fs::is_symlink(st)) {
    if (++hops > 40) return fail(base::errnoError("resolve", p, ELOOP));
    auto target = fs::read_symlink(p, ec);
    if (ec) return fail(fsError("readlink", p, ec));
    std::string t = target.string();
    if (base::path::isAbs(t)) return canonicalPath(base::path::clean(t), hops);
    // A relative target counts from the link's real folder, which exists since the link does.
    auto parent = fs::canonical(base::path::dir(p), ec);
    if (ec) return fail(fsError("realpath", base::path::dir(p), ec));
    return canonicalPath(base::path::join(parent.string(), t), hops);
  }
  auto c = fs::canonical(p, ec);
  if (ec) return fail(fsError("realpath", p, ec));
  return c.string();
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
