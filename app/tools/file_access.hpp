#pragma once
// The path scope of every tool that touches local files or starts processes in a folder.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/beneath.hpp"

namespace velunor::tools {

struct FileAccessPolicy {
  std::string WorkingDir;   // the workspace folder; may be blank
  bool FullAccess = false;  // paths are resolved but not confined
};

// The scope phrase for a tool's description: "any path on the local machine", "the current
// workspace", or "the workspace directory \"...\"".
std::string scopeDescription(const FileAccessPolicy& policy);

// Turns a tool's path argument into an absolute, clean path ("~" is the home folder; relative paths
// are taken from the workspace, else the current folder). Without full access the path must lie in
// the workspace, both as written and with the links of its existing part resolved. The path as
// written (made absolute) is returned, never the link-resolved one.
base::Result<std::string> resolvePath(const FileAccessPolicy& policy, std::string_view raw);

// The steps every path check shares, here and in the UI's preview routes. The first: trimmed, not
// empty, no NUL (the system would read only up to it), a leading "~" for the home folder.
base::Result<std::string> expandRequestedPath(std::string_view raw);
// Then: `path` lies in `workspace` (both absolute and clean) by its names and with the links of
// their existing parts resolved; else "path ... is outside the allowed workspace ...". `check`
// names the step in the errors of the link resolution.
base::Result<> checkWorkspaceScope(const std::string& path, const std::string& workspace, std::string_view check);

// For walks over a source folder: the reason to leave out a link met on the way, "outside the
// workspace" when what it leads to lies outside (the same test resolvePath makes), or "" to follow
// it. Null with full access.
std::function<std::string(const std::string& link)> linkScope(const FileAccessPolicy& policy);

// The tools' own folder "<workingDir>/.velunor/<below>" (helper scripts, sandbox runs), made when
// missing and held open. The working folder's own links are the caller's choice; from ".velunor"
// down every element must be a real folder, so a planted link cannot send helper files or runs
// outside it.
base::Result<platform::Beneath> openHelperFolder(const std::string& workingDir, std::string_view below);
// The same below a working folder already held open (one opened beneath the workspace).
base::Result<platform::Beneath> openHelperFolder(const platform::Beneath& working, std::string_view below);

// The policy's scope held open. Paths that resolvePath returned are opened, made and replaced
// through it, each in one step with its check, so that a folder swapped for a link after
// resolvePath cannot lead outside the workspace. Every tool that touches files goes through it.
class ScopedFiles {
 public:
  // Holds the workspace (made first when `create`), or with full access the root folder.
  static base::Result<ScopedFiles> open(const FileAccessPolicy& policy, bool create = false);

  base::Result<platform::Fd> openFile(const std::string& path, int flags, mode_t mode = 0) const;
  // mkdir -p of `path`.
  base::Result<> makeDirs(const std::string& path, mode_t mode = 0755) const;
  // Replaces whatever stands at `path` whole with a file of `mode` (temporary file and rename in
  // its folder).
  base::Result<> replaceFile(const std::string& path, std::string_view data, mode_t mode = 0644) const;
  // Writes `path` whole as an overwrite would: a link is written through to the file it names (a
  // dangling one is replaced by the file), an existing file keeps its permission bits.
  base::Result<> overwriteFile(const std::string& path, std::string_view data) const;
  // The same replacement written piece by piece: the target stays as it was until commit().
  base::Result<platform::Replacement> beginOverwrite(const std::string& path) const;
  // The folder that holds `path`, opened, and the name `path` has in it.
  base::Result<std::pair<platform::Fd, std::string>> openParent(const std::string& path) const;
  // Moves the file `fromName` of the open folder `fromDir` (a private one, such as a helper's
  // output folder) to `path`, whose folder must exist, replacing whatever stands there (a link
  // is replaced, not followed); moved by rename, or copied where the two lie on different file
  // systems.
  base::Result<> placeFile(const std::string& path, int fromDir, const std::string& fromName) const;

  // Copies the regular file `from` to `to` as beginOverwrite replaces it, both opened beneath the
  // scope; `to` that is `from` itself under another name is left as it is.
  base::Result<> copyFile(const std::string& from, const std::string& to) const;
  // Renames `from` to `to`, each reached through its folder held beneath the scope, never over an
  // existing entry.
  base::Result<> renameNoReplace(const std::string& from, const std::string& to) const;

  // The scope's folder and a path's place below it, for walks that open everything beneath it.
  const platform::Beneath& root() const { return root_; }
  base::Result<std::string> relative(const std::string& path) const;
  // An error met beneath the scope, a way out told as resolvePath tells it.
  base::Error mapped(const base::Error& e, const std::string& path) const;

 private:
  struct OverwriteTarget {
    platform::Fd dir;
    std::string name;
    mode_t mode;
    bool isDir;
  };
  base::Result<OverwriteTarget> overwriteTarget(const std::string& path) const;

  platform::Beneath root_;
  std::string workspace_;
  bool confined_ = true;
};

}  // namespace velunor::tools
