/*
 * Decides which paths a tool may touch and does file work inside that limit. resolvePath turns a
 * requested path into an absolute one and checks it against the policy, by name and with links
 * resolved. ScopedFiles goes further: open takes hold of the workspace folder, or of the whole
 * file system under full access, and each operation passes through relative to reach its file
 * beneath that root. Refusals by the root are translated by mapped, so both kinds of check give
 * the same error. The overwriting methods share overwriteTarget, which settles the real folder,
 * name and mode first.
 */
#include "app/tools/file_access.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

using base::fail;

namespace {

// Expects a clean relative path, where any climb out stands at the front. The slash in the second
// test matters: "../x" is outside, but a file called "..notes" is inside.
bool outside(const std::string& rel) { return rel == ".." || base::startsWith(rel, "../"); }

base::Error outsideError(const std::string& path, const std::string& workspace) {
  return base::Error(fmt::format("path {} is outside the allowed workspace {}", base::quote(path), base::quote(workspace)),
                     base::ErrorKind::PermissionDenied);
}

// The workspace made absolute and clean (a blank one is the current folder).
base::Result<std::string> workspaceDir(const FileAccessPolicy& policy) {
  std::string raw = base::trim(policy.WorkingDir);
  auto workspace = base::path::abs(raw.empty() ? "." : raw);
  if (!workspace) return fail(workspace.error().wrap("resolve workspace directory"));
  return workspace;
}

}  // namespace

// Shows the folder as configured, neither trimmed nor made absolute, as this is text for a reader
// and not a path to open.
std::string scopeDescription(const FileAccessPolicy& policy) {
  if (policy.FullAccess) return "any path on the local machine";
  if (base::isBlank(policy.WorkingDir)) return "the current workspace";
  return "the workspace directory " + base::quote(policy.WorkingDir);
}

base::Result<std::string> expandRequestedPath(std::string_view raw) {
  std::string path = base::trim(raw);
  if (path.empty()) return fail("path is required", base::ErrorKind::InvalidArgument);
  // System calls end a path at the first NUL, so the file opened would differ from the one that
  // was checked and shown.
  if (path.find('\0') != std::string::npos) {
    return fail(fmt::format("path {} holds a NUL byte", base::quote(path)), base::ErrorKind::InvalidArgument);
  }
  // The part after the tilde is joined to the home folder: with home /h/u, "~/notes" gives
  // /h/u/notes. The result may still be relative if there was no tilde; resolvePath deals with
  // that.
  if (path.front() == '~') {
    auto home = platform::homeDir();
    if (!home || home->empty()) return fail("resolve home directory: $HOME is not defined");
    path = base::path::join(*home, std::string_view(path).substr(1));
  }
  return path;
}

// Passes only if the path is inside both as written and after links are resolved. With workspace
// /w and /w/link leading to /etc, the path /w/link/x has the harmless relative name "link/x" but
// resolves to /etc/x, which is "../etc/x" from /w and is refused.
base::Result<> checkWorkspaceScope(const std::string& path, const std::string& workspace, std::string_view check) {
  auto rel = base::path::rel(workspace, path);
  if (!rel) {
    return fail(fmt::format("{}: can't make {} relative to {}", check, path, workspace),
                base::ErrorKind::PermissionDenied);
  }
  if (outside(*rel)) return fail(outsideError(path, workspace));
  // The names alone let a link inside the workspace reach any file on disk.
  auto realWorkspace = platform::canonicalPath(workspace);
  if (!realWorkspace) return fail(realWorkspace.error().wrap(check));
  auto realPath = platform::canonicalPath(path);
  if (!realPath) return fail(realPath.error().wrap(check));
  // Both sides are resolved, since the workspace may itself be reached through a link. If no
  // relative path can be formed, the ".." makes it count as outside.
  if (outside(base::path::rel(*realWorkspace, *realPath).value_or(".."))) return fail(outsideError(path, workspace));
  return {};
}

// Returns the absolute path as named, not the one with links resolved. A relative path starts at
// the workspace: with /w, "../x" becomes /x and is then refused unless the policy gives full
// access.
base::Result<std::string> resolvePath(const FileAccessPolicy& policy, std::string_view raw) {
  auto expanded = expandRequestedPath(raw);
  if (!expanded) return expanded;
  std::string path = std::move(*expanded);

  if (!base::path::isAbs(path)) {
    std::string base = base::trim(policy.WorkingDir);
    // A blank setting means the folder the process runs in, the same choice that workspaceDir
    // makes, so the path and the limit agree.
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

  auto workspace = workspaceDir(policy);
  if (!workspace) return fail(workspace.error());

  if (auto inside = checkWorkspaceScope(*abs, *workspace, "check workspace scope"); !inside) return fail(inside.error());
  return *abs;
}

// Gives a function that returns the reason to refuse a link, or an empty text to allow it. Under
// full access the function itself is empty, so a caller must test it before calling. The resolved
// workspace is worked out once and captured by copy, which lets the function outlive the policy.
std::function<std::string(const std::string&)> linkScope(const FileAccessPolicy& policy) {
  if (policy.FullAccess) return nullptr;
  std::string real;
  if (auto workspace = workspaceDir(policy)) {
    if (auto canonical = platform::canonicalPath(*workspace)) real = std::move(*canonical);
  }
  return [real](const std::string& link) -> std::string {
    // A workspace that cannot be resolved holds nothing a link could safely lead to.
    if (real.empty()) return "outside the workspace";
    auto target = platform::canonicalPath(link);
    // A link whose target cannot be resolved is refused like one that leads out.
    if (!target || outside(base::path::rel(real, *target).value_or(".."))) return "outside the workspace";
    return "";
  };
}

base::Result<platform::Beneath> openHelperFolder(const std::string& workingDir, std::string_view below) {
  if (auto made = platform::makeDirs(workingDir); !made) return fail(made.error());
  auto top = platform::Beneath::open(workingDir);
  if (!top) return fail(top.error());
  return openHelperFolder(*top, below);
}

// Makes the folder under .velunor in the working folder. A link on the way is reported with the
// name of the element that is one; other errors pass through unchanged.
base::Result<platform::Beneath> openHelperFolder(const platform::Beneath& working, std::string_view below) {
  const auto* top = &working;
  auto folder = top->makeRealFolder(base::path::join(".velunor", below), 0755);
  if (!folder) {
    if (auto* link = folder.error().as<platform::ThroughLink>()) {
      return fail(fmt::format("helper folder {} is a symbolic link; Velunor writes its helper files only into a real folder",
                              base::quote(top->shown(link->element))),
                  base::ErrorKind::PermissionDenied);
    }
    return fail(folder.error());
  }
  return folder;
}

// Full access uses a root that covers the file system and ignores create. Otherwise the workspace
// is made first if asked for, then opened, and later calls work from that open root.
base::Result<ScopedFiles> ScopedFiles::open(const FileAccessPolicy& policy, bool create) {
  ScopedFiles files;
  if (policy.FullAccess) {
    auto root = platform::Beneath::anywhere();
    if (!root) return fail(root.error());
    files.root_ = std::move(*root);
    files.workspace_ = "/";
    files.confined_ = false;
    return files;
  }
  auto workspace = workspaceDir(policy);
  if (!workspace) return fail(workspace.error());
  if (create) {
    if (auto made = platform::makeDirs(*workspace); !made) return fail(made.error().wrap("create workspace directory"));
  }
  auto root = platform::Beneath::open(*workspace);
  if (!root) return fail(root.error());
  files.root_ = std::move(*root);
  files.workspace_ = std::move(*workspace);
  return files;
}

// Gives the name beneath root_, from an absolute path. Unconfined, /etc/hosts becomes "etc/hosts"
// by dropping the first character, hence the need for a leading slash. Confined to /w, /w/a/b
// becomes "a/b", /w itself becomes empty and /x is refused. Links are not looked at here; root_
// sees to them when it opens the name.
base::Result<std::string> ScopedFiles::relative(const std::string& path) const {
  if (!confined_) return base::path::clean(path).substr(1);
  auto rel = base::path::rel(workspace_, path);
  if (!rel || outside(*rel)) return fail(outsideError(path, workspace_));
  return *rel == "." ? std::string() : *rel;
}

base::Error ScopedFiles::mapped(const base::Error& e, const std::string& path) const {
  return e.as<platform::LeavesFolder>() ? outsideError(path, workspace_) : e;
}

base::Result<platform::Fd> ScopedFiles::openFile(const std::string& path, int flags, mode_t mode) const {
  auto rel = relative(path);
  if (!rel) return fail(rel.error());
  auto fd = root_.openAt(*rel, flags, mode);
  if (!fd) return fail(mapped(fd.error(), path));
  return fd;
}

base::Result<> ScopedFiles::makeDirs(const std::string& path, mode_t mode) const {
  auto rel = relative(path);
  if (!rel) return fail(rel.error());
  if (auto made = root_.makeDirs(*rel, mode); !made) return fail(mapped(made.error(), path));
  return {};
}

// Takes the mode from the caller and does not look up where a link at the last name leads;
// overwriteFile has overwriteTarget settle both.
base::Result<> ScopedFiles::replaceFile(const std::string& path, std::string_view data, mode_t mode) const {
  auto rel = relative(path);
  if (!rel) return fail(rel.error());
  auto parent = root_.openParent(*rel);
  if (!parent) return fail(mapped(parent.error(), path));
  return platform::writeFileAt(parent->first.get(), parent->second, data, mode, path);
}

// Hands out the open folder and the last name, so that a caller can act on the entry without
// walking the path again.
base::Result<std::pair<platform::Fd, std::string>> ScopedFiles::openParent(const std::string& path) const {
  auto rel = relative(path);
  if (!rel) return fail(rel.error());
  auto parent = root_.openParent(*rel);
  if (!parent) return fail(mapped(parent.error(), path));
  return parent;
}

// Moves a finished file into place, by rename if possible and else by copying. After a copy, the
// entry fromName is still there.
base::Result<> ScopedFiles::placeFile(const std::string& path, int fromDir, const std::string& fromName) const {
  auto parent = openParent(path);
  if (!parent) return fail(parent.error());
  const auto& [dir, name] = *parent;
  auto moved = platform::renameBetween(fromDir, fromName, dir.get(), name);
  if (moved) {
    // Syncing the folder is what makes the new name itself last through a crash.
    platform::syncFd(dir.get());
    return {};
  }
  // A rename cannot cross file systems and then fails with EXDEV; only that error leads to the
  // copy below.
  if (moved.error() != EXDEV) return fail(base::errnoError("rename", path, moved.error()));
  auto from = platform::openForReadAt(fromDir, fromName, true, false);
  if (!from) return fail(base::errnoError("open", path, from.error()));
  auto st = platform::descriptorInfo(from->get(), path);
  if (!st) return fail(st.error());
  // The replacement takes over the descriptor it is given, and dir is a const binding that cannot
  // be moved from, so it gets a duplicate.
  auto target = platform::dupFd(dir.get());
  if (!target) return fail(base::errnoError("open", path, target.error()));
  // The mask keeps the plain permission bits and drops setuid, setgid and sticky: 04755 becomes
  // 0755.
  auto out = platform::Replacement::create(std::move(*target), name, st->permissions() & 0777, path);
  if (!out) return fail(out.error());
  char buf[65536];
  // A read of zero bytes is the end of the file. With full reads, 150000 bytes arrive as 65536,
  // 65536 and 18928.
  for (;;) {
    auto n = platform::readSome(from->get(), buf, sizeof buf, path);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = out->write(std::string_view(buf, *n)); !w) return fail(w.error());
  }
  return out->commit();
}

base::Result<> ScopedFiles::copyFile(const std::string& from, const std::string& to) const {
  // Without the non-blocking flag, opening a named pipe would wait for a writer before the check
  // for a regular file could refuse it.
  auto in = openFile(from, platform::kOpenReadOnly | platform::kOpenNoTerminal | platform::kOpenNonBlocking);
  if (!in) return fail(in.error());
  auto st = platform::descriptorInfo(in->get(), from);
  if (!st) return fail(st.error());
  if (!st->regular()) return fail(base::errnoError("read", from, st->directory() ? EISDIR : EINVAL));
  // Both names may lead to one file, through a link for instance; the copy is then already done.
  // If the target cannot be opened, most simply because it does not exist yet, beginOverwrite goes
  // on and reports any real problem.
  if (auto there = openFile(to, platform::kOpenPathOnly)) {
    if (auto same = platform::descriptorInfo(there->get(), to); same && same->sameFile(*st)) return {};
  }
  auto out = beginOverwrite(to);
  if (!out) return fail(out.error());
  char buf[65536];
  for (;;) {
    auto n = platform::readSome(in->get(), buf, sizeof buf, from);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = out->write(std::string_view(buf, *n)); !w) return fail(w.error());
  }
  return out->commit();
}

// Fails if the new name is taken. Unlike placeFile it has no copying route, so a move between file
// systems is returned as an error.
base::Result<> ScopedFiles::renameNoReplace(const std::string& from, const std::string& to) const {
  auto fromParent = openParent(from);
  if (!fromParent) return fail(fromParent.error());
  auto toParent = openParent(to);
  if (!toParent) return fail(toParent.error());
  auto moved = platform::renameBetweenNoReplace(fromParent->first.get(), fromParent->second, toParent->first.get(),
                                                toParent->second);
  if (!moved) return fail(base::errnoError("rename", from, moved.error()));
  return {};
}

// Finds where an overwrite must really land. A link is followed to its file, so the file gets the
// new content and the link survives.
base::Result<ScopedFiles::OverwriteTarget> ScopedFiles::overwriteTarget(const std::string& path) const {
  auto rel = relative(path);
  if (!rel) return fail(rel.error());
  auto parent = root_.openParent(*rel);
  if (!parent) return fail(mapped(parent.error(), path));
  auto [dir, name] = std::move(*parent);
  if (auto st = platform::entryInfo(dir.get(), name); st && st->link()) {
    // The file the link names, found as an open follows it (beneath the workspace), and then its
    // own folder, checked to hold that very file.
    auto target = root_.openAt(*rel, platform::kOpenPathOnly);
    if (target) {
      auto where = platform::descriptorPath(target->get());
      if (!where) return fail(where.error());
      std::string targetRel;
      if (confined_) {
        // The descriptor's path has its links resolved, so it is measured from the root's real
        // path. If the workspace /w is a link to /data/w, the file /data/w/a.txt gives "a.txt"
        // here, but from /w it would seem to lie outside.
        auto inside = base::path::rel(root_.real(), *where);
        if (!inside || outside(*inside)) return fail(outsideError(path, workspace_));
        targetRel = *inside;
      } else {
        targetRel = where->substr(1);
      }
      auto targetParent = root_.openParent(targetRel);
      if (!targetParent) return fail(mapped(targetParent.error(), path));
      auto want = platform::descriptorInfo(target->get(), path);
      auto got = want ? platform::entryInfo(targetParent->first.get(), targetParent->second) : want;
      // The folder was found by path after the file was opened, so the entry may have changed in
      // between. Unless both are the same file, EAGAIN tells the caller that the state was in
      // motion.
      if (!want || !got || !want->sameFile(*got)) {
        return fail(base::errnoError("write", path, EAGAIN));
      }
      dir = std::move(targetParent->first);
      name = std::move(targetParent->second);
    } else if (!target.error().is(base::ErrorKind::NotFound)) {
      return fail(mapped(target.error(), path));
    }
  }
  // A regular file keeps its permissions, so one with 0600 does not become readable to others; a
  // new entry or any other kind gets 0644.
  mode_t mode = 0644;
  bool isDir = false;
  if (auto st = platform::entryInfo(dir.get(), name)) {
    isDir = st->directory();
    if (st->regular()) mode = st->mode & 0777;
  }
  return OverwriteTarget{std::move(dir), std::move(name), mode, isDir};
}

base::Result<> ScopedFiles::overwriteFile(const std::string& path, std::string_view data) const {
  auto t = overwriteTarget(path);
  if (!t) return fail(t.error());
  return platform::writeFileAt(t->dir.get(), t->name, data, t->mode, path);
}

// For content that arrives in pieces: the caller writes to the replacement and must commit it for
// the target to change.
base::Result<platform::Replacement> ScopedFiles::beginOverwrite(const std::string& path) const {
  auto t = overwriteTarget(path);
  if (!t) return fail(t.error());
  // Found now rather than when the rename fails after all the writing.
  if (t->isDir) return fail(base::errnoError("open", path, EISDIR));
  return platform::Replacement::create(std::move(t->dir), std::move(t->name), t->mode, path);
}

}  // namespace velunor::tools
