#include "app/tools/file_access.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;
using base::fail;

namespace {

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
  auto realWorkspace = platform::canonicalPath(*workspace);
  if (!realWorkspace) return fail(realWorkspace.error().wrap("check workspace scope"));
  auto realPath = platform::canonicalPath(*abs);
  if (!realPath) return fail(realPath.error().wrap("check workspace scope"));
  if (outside(base::path::rel(*realWorkspace, *realPath).value_or(".."))) return fail(outsideError(*abs, *workspace));

  return *abs;
}

}  // namespace velunor::tools
