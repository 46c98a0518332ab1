#include "app/ui/local_access.hpp"

#include <fmt/format.h>

#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

using base::fail;

namespace {

bool outside(const std::string& rel) { return rel == ".." || base::startsWith(rel, "../"); }

base::Error outsideError(const std::string& path, const std::string& workspace) {
  return base::Error(fmt::format("path {} is outside the allowed workspace {}", base::quote(path), base::quote(workspace)),
                     base::ErrorKind::PermissionDenied);
}

}  // namespace

std::string Server::resolveWorkspaceDir() const {
  if (Store) {
    if (auto s = Store->Settings()) {
      std::string dir = base::trim(s->WorkingDir);
      if (!dir.empty() && platform::isDirectory(dir)) return dir;
    }
  }
  if (auto home = platform::homeDir(); home && !home->empty()) return *home;
  if (auto cwd = base::path::currentDir(); cwd && !cwd->empty()) return *cwd;
  return platform::tempDir();
}

LocalAccessConfig Server::localAccessConfig() const {
  LocalAccessConfig cfg;
  cfg.WorkingDir = resolveWorkspaceDir();
  if (!Store) return cfg;
  auto s = Store->Settings();
  if (!s) return cfg;
  cfg.WorkMode = store::normalizeLocalWorkMode(s->LocalWorkMode);
  cfg.AccessMode = store::normalizeLocalAccessMode(s->LocalAccessMode);
  // A chosen folder counts even before it exists; the routes report that themselves.
  if (std::string dir = base::trim(s->WorkingDir); !dir.empty()) cfg.WorkingDir = std::move(dir);
  return cfg;
}

std::optional<std::string> localAccessRefusal(LocalAccessGate gate, const LocalAccessConfig& cfg) {
  bool work = cfg.WorkMode == "workspace";
  switch (gate) {
    case LocalAccessGate::Terminal:
      if (work && cfg.AccessMode != "restricted") return std::nullopt;
      return "Terminal access is disabled. Switch Local Work on and set Access Mode to Workspace or Full in Settings.";
    case LocalAccessGate::WorkspaceDiff:
      if (work) return std::nullopt;
      return "Workspace diff is disabled. Turn on Local Work in Settings to inspect local project changes.";
    case LocalAccessGate::CodePreview:
      if (work && cfg.AccessMode == "full") return std::nullopt;
      return "Code execution requires Full Access mode. Switch Local Work on and set Access Mode to Full in Settings.";
  }
  return std::nullopt;
}

base::Result<std::string> resolvePreviewFilePath(const LocalAccessConfig& cfg, std::string_view raw) {
  std::string path = base::trim(raw);
  if (path.empty()) return fail("path is required", base::ErrorKind::InvalidArgument);
  // The system reads a name only up to a NUL, so the file opened would not be the one checked.
  if (path.find('\0') != std::string::npos) {
    return fail(fmt::format("path {} holds a NUL byte", base::quote(path)), base::ErrorKind::InvalidArgument);
  }
  if (path.front() == '~') {
    auto home = platform::homeDir();
    if (!home || home->empty()) return fail("resolve home directory: $HOME is not defined");
    path = base::path::join(*home, std::string_view(path).substr(1));
  }
  if (!base::path::isAbs(path)) path = base::path::join(cfg.WorkingDir, path);
  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve preview path"));
  if (cfg.AccessMode == "full") return *abs;

  auto workspace = base::path::abs(base::trim(cfg.WorkingDir));
  if (!workspace) return fail(workspace.error().wrap("resolve workspace directory"));
  auto rel = base::path::rel(*workspace, *abs);
  if (!rel) {
    return fail(fmt::format("check preview scope: can't make {} relative to {}", *abs, *workspace),
                base::ErrorKind::PermissionDenied);
  }
  if (outside(*rel)) return fail(outsideError(*abs, *workspace));

  // The names alone let a link inside the workspace reach any file on disk.
  auto realWorkspace = platform::canonicalPath(*workspace);
  if (!realWorkspace) return fail(realWorkspace.error().wrap("check preview scope"));
  auto realPath = platform::canonicalPath(*abs);
  if (!realPath) return fail(realPath.error().wrap("check preview scope"));
  if (outside(base::path::rel(*realWorkspace, *realPath).value_or(".."))) return fail(outsideError(*abs, *workspace));
  return *abs;
}

}  // namespace velunor::ui
