/*
 * Turns a settings row into the modes and directory that bound local access, then answers
 * questions against them. The two Server methods read the store on each call and hand over null
 * when the read fails, which yields the closed defaults. The refusal and preview functions read no
 * settings themselves, so one config can serve a whole request.
 */
#include "app/ui/local_access.hpp"

#include "app/store/store.hpp"
#include "app/tools/file_access.hpp"
#include "app/ui/server.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

using base::fail;

// Takes the first that holds: the chosen directory, the home folder, the current directory, the
// temporary directory. A chosen path that is missing or is a plain file falls through to home.
std::string workspaceDirOf(const store::Settings* s) {
  if (s) {
    std::string dir = base::trim(s->WorkingDir);
    if (!dir.empty() && platform::isDirectory(dir)) return dir;
  }
  if (auto home = platform::homeDir(); home && !home->empty()) return *home;
  if (auto cwd = base::path::currentDir(); cwd && !cwd->empty()) return *cwd;
  return platform::tempDir();
}

LocalAccessConfig localAccessConfigOf(const store::Settings* s) {
  LocalAccessConfig cfg;
  // Set before the null check so that even without a row the directory is filled in, while the
  // modes keep "off" and "restricted".
  cfg.WorkingDir = workspaceDirOf(s);
  if (!s) return cfg;
  cfg.WorkMode = store::normalizeLocalWorkMode(s->LocalWorkMode);
  cfg.AccessMode = store::normalizeLocalAccessMode(s->LocalAccessMode);
  // A chosen folder counts even before it exists; the routes report that themselves.
  if (std::string dir = base::trim(s->WorkingDir); !dir.empty()) cfg.WorkingDir = std::move(dir);
  return cfg;
}

std::string Server::resolveWorkspaceDir() const {
  auto s = Store.Settings();
  return workspaceDirOf(s ? &*s : nullptr);
}

LocalAccessConfig Server::localAccessConfig() const {
  auto s = Store.Settings();
  return localAccessConfigOf(s ? &*s : nullptr);
}

std::optional<std::string> localAccessRefusal(LocalAccessGate gate, const LocalAccessConfig& cfg) {
  // The comparisons are exact, so the modes must already be normalised; "Workspace" would count as
  // off.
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
  auto expanded = tools::expandRequestedPath(raw);
  if (!expanded) return expanded;
  std::string path = std::move(*expanded);
  // With a working directory of /w, "notes/a.txt" becomes /w/notes/a.txt, and "../x" becomes /x,
  // which the scope check below then judges.
  if (!base::path::isAbs(path)) path = base::path::join(cfg.WorkingDir, path);
  auto abs = base::path::abs(path);
  if (!abs) return fail(abs.error().wrap("resolve preview path"));
  // Full access returns before the workspace is looked at, so a working directory that cannot be
  // resolved does not matter here.
  if (cfg.AccessMode == "full") return *abs;

  auto workspace = base::path::abs(base::trim(cfg.WorkingDir));
  if (!workspace) return fail(workspace.error().wrap("resolve workspace directory"));
  if (auto inside = tools::checkWorkspaceScope(*abs, *workspace, "check preview scope"); !inside)
    return fail(inside.error());
  return *abs;
}

}  // namespace velunor::ui
