/*
 * Lets a helper process work on files it is given by name, while access to the real paths stays
 * with ScopedFiles. Inputs appear as links and outputs are written into a private temporary
 * folder, each in a numbered subfolder of its own. After the helper has run, commit moves the
 * outputs to their real places and reveal turns staged names in texts back into real ones. The
 * object must outlive the helper, because its destructor removes the folder.
 */
#include "app/tools/staged_files.hpp"

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/private_temp.hpp"

namespace velunor::tools {

using base::fail;

base::Result<StagedFiles> StagedFiles::open(const FileAccessPolicy& policy) {
  auto files = ScopedFiles::open(policy);
  if (!files) return fail(files.error());
  auto dir = platform::createPrivateTempFolder("stage-");
  if (!dir) return fail(dir.error());
  StagedFiles staged;
  staged.files_ = std::move(*files);
  // From here the destructor owns the folder, so the failure return below removes it too.
  staged.dir_ = std::move(*dir);
  auto held = platform::openFolder(staged.dir_, true);
  if (!held) return fail(base::errnoError("open", staged.dir_, held.error()));
  staged.dirFd_ = std::move(*held);
  return staged;
}

StagedFiles::StagedFiles(StagedFiles&& o) noexcept
    : files_(std::move(o.files_)), dir_(std::exchange(o.dir_, {})), dirFd_(std::move(o.dirFd_)),
      inputs_(std::move(o.inputs_)), outputs_(std::move(o.outputs_)), next_(o.next_) {}

StagedFiles::~StagedFiles() {
  // An empty dir_ means there is nothing to remove, as after a move, which hands the folder to the
  // new object. remove_all deletes the input links themselves and does not follow them; ec keeps
  // its failures from throwing.
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

base::Result<std::string> StagedFiles::subFolder(std::string_view kind) {
  // Ended by "_", so that no staged folder's name begins another's.
  std::string name = std::string(kind) + std::to_string(next_++) + "_";
  // The counter is shared by all kinds, giving names such as in0_, out1_, tmp2_. Two files with
  // the same base name therefore never meet in one folder.
  if (auto made = platform::makeDirAt(dirFd_.get(), name, 0700); !made) {
    return fail(base::errnoError("mkdir", dir_ + "/" + name, made.error()));
  }
  return name;
}

base::Result<std::vector<std::string>> StagedFiles::inputs(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& path : paths) {
    auto name = input(path);
    if (!name) return base::fail(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

base::Result<std::string> StagedFiles::input(const std::string& path) {
  // Opening without blocking keeps a FIFO with no writer from stalling here; the test for a
  // regular file then refuses it.
  auto fd = files_.openFile(path, platform::kOpenReadOnly | platform::kOpenNoTerminal | platform::kOpenNonBlocking);
  // A missing input is no error yet: the caller gets a name in an empty staged folder, so the
  // helper finds nothing there, and reveal can put the real path into its message.
  if (!fd && fd.error().is(base::ErrorKind::NotFound)) {
    auto folder = subFolder("in");
    if (!folder) return fail(folder.error());
    shown_.emplace_back(dir_ + "/" + *folder, base::path::dir(path));
    return dir_ + "/" + *folder + "/" + base::path::base(path);
  }
  if (!fd) return fail(fd.error());
  auto st = platform::fdStatus(fd->get());
  if (!st) return fail(base::errnoError("stat", path, st.error()));
  if (!st->isRegular) return fail(base::errnoError("read", path, st->isDir ? EISDIR : EINVAL));
  auto folder = subFolder("in");
  if (!folder) return fail(folder.error());
  std::string name = base::path::base(path);
  // A helper is another process: the descriptor is reached through our own entry in /proc.
  std::string target = platform::descriptorNameForOthers(fd->get());
  std::string link = *folder + "/" + name;
  if (auto made = platform::symlinkAt(target, dirFd_.get(), link); !made) {
    return fail(base::errnoError("symlink", dir_ + "/" + link, made.error()));
  }
  // The link leads to this descriptor, so it must stay open while the helper may read. Closing it
  // early would leave the link dangling.
  inputs_.push_back(std::move(*fd));
  shown_.emplace_back(dir_ + "/" + *folder, base::path::dir(path));
  return dir_ + "/" + link;
}

base::Result<std::string> StagedFiles::output(const std::string& path) {
  auto folder = subFolder("out");
  if (!folder) return fail(folder.error());
  // Nothing at the real path is touched yet; commit does that from this record.
  Output out{*folder, base::path::base(path), path};
  std::string name = dir_ + "/" + out.folder + "/" + out.name;
  shown_.emplace_back(dir_ + "/" + out.folder, base::path::dir(path));
  outputs_.push_back(std::move(out));
  return name;
}

base::Result<std::string> StagedFiles::scratch(const std::string& name) {
  auto folder = subFolder("tmp");
  if (!folder) return fail(folder.error());
  // Entered neither in outputs_ nor in shown_: a scratch file is not committed and goes away with
  // the folder.
  return dir_ + "/" + *folder + "/" + name;
}

base::Result<std::string> StagedFiles::outputFolder(const std::string& path) {
  auto folder = subFolder("dir");
  if (!folder) return fail(folder.error());
  shown_.emplace_back(dir_ + "/" + *folder, path);
  // The empty name tells commit to place what the folder holds, not a single file.
  outputs_.push_back({*folder, "", path});
  return dir_ + "/" + *folder;
}

std::string StagedFiles::reveal(std::string text) const {
  // Plain text replacement is why the names end in "_": "in1" would also match within "in10",
  // while "in1_" does not match "in10_".
  for (const auto& [staged, real] : shown_) text = base::replaceAll(text, staged, real);
  return text;
}

base::Error StagedFiles::reveal(const base::Error& e) const { return base::Error(reveal(e.message()), e.kind()); }

void StagedFiles::reveal(OJson& answer) const {
  if (answer.is_string()) {
    answer = reveal(answer.get<std::string>());
  } else if (answer.is_array() || answer.is_object()) {
    // Walks nested values in place. Object keys, numbers and booleans stay as they are.
    for (auto& v : answer) reveal(v);
  }
}

// Stops at the first failure: files placed before it stay in place, and outputs_ keeps its
// entries.
base::Result<> StagedFiles::commit() {
  for (const auto& out : outputs_) {
    auto opened = platform::openFolderAt(dirFd_.get(), out.folder);
    if (!opened) return fail(base::errnoError("open", dir_ + "/" + out.folder, opened.error()));
    platform::Fd folder = std::move(*opened);
    if (out.name.empty()) {
      if (auto made = files_.makeDirs(out.path); !made) return fail(made.error());
      auto names = platform::listFolder(folder.get(), dir_ + "/" + out.folder);
      if (!names) return fail(names.error());
      // Sorting makes the order of placement, and so which failure is met first, independent of
      // the folder's listing order.
      std::sort(names->begin(), names->end());
      for (const auto& name : *names) {
        // The status is that of the entry itself, so links and subfolders left by the helper are
        // skipped.
        if (auto st = platform::linkStatusAt(folder.get(), name); !st || !st->isRegular) continue;
        if (auto placed = files_.placeFile(base::path::join(out.path, name), folder.get(), name); !placed) {
          return fail(placed.error());
        }
      }
      continue;
    }
    // Checked before the parent folders are made, so a helper that wrote nothing leaves no new
    // folders behind for this output.
    if (auto st = platform::linkStatusAt(folder.get(), out.name); !st || !st->isRegular) {
      return fail(out.path + ": the helper wrote no file", base::ErrorKind::NotFound);
    }
    if (auto made = files_.makeDirs(base::path::dir(out.path)); !made) return fail(made.error());
    if (auto placed = files_.placeFile(out.path, folder.get(), out.name); !placed) return fail(placed.error());
  }
  // A second commit then places only outputs staged since this one.
  outputs_.clear();
  return {};
}

}  // namespace velunor::tools
