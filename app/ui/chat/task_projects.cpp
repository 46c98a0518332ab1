// Task project folders and their routes: create-chat, the task list and the task delete.
#include "app/ui/chat/task_projects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/store/store.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/chat/chats.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "platform/beneath.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using base::fail;

namespace {

constexpr platform::FileMode kDirMode = 0755;
// Far beyond what one second of new chats can need; it only bounds a loop over a full folder.
constexpr int kMaxFolderSuffix = 10000;

// One entry of the task list. ChatID and CreatedAt stay empty for a folder without a readable
// manifest, and toJson then leaves their keys out instead of sending empty strings.
struct taskProject {
  std::string Name;
  std::string Path;
  base::Time UpdatedAt;
  bool Current = false;
  std::string ChatID;
  std::string CreatedAt;

  OJson toJson() const {
    OJson j = OJson::object();
    j["name"] = Name;
    j["path"] = Path;
    j["updatedAt"] = base::formatRFC3339Nano(UpdatedAt);
    j["current"] = Current;
    if (!ChatID.empty()) j["chatId"] = ChatID;
    if (!CreatedAt.empty()) j["createdAt"] = CreatedAt;
    return j;
  }
};

// The entry itself, never what a link points to.
std::optional<platform::FileStatus> lstatOf(const std::string& path) {
  auto st = platform::linkStatus(path);
  if (!st) return std::nullopt;
  return *st;
}

base::Time modTime(const platform::FileStatus& st) { return base::Time::fromUnix(st.mtimeSec, st.mtimeNsec).local(); }

// Folder names in byte order; links and files left out. Empty when the folder cannot be listed.
std::vector<std::string> subfolderNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors go to ec instead of being thrown. One met midway ends the loop, and the names gathered
  // so far are still returned.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // symlink_status reports a link as a link, and a failed query as a type other than directory,
    // so both drop out here.
    if (it->symlink_status(typeEc).type() == std::filesystem::file_type::directory)
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A blank folder stays empty instead of going through clean, so callers can still tell that there
// is none.
std::string cleanedWorkingDir(std::string_view workingDir) {
  std::string dir = base::trim(workingDir);
  return dir.empty() ? std::string() : base::path::clean(dir);
}

// Only a real folder made by this program may be deleted: not a link, holding its own manifest
// that names it and its path.
bool isRemovableTaskDir(const std::string& path) {
  auto st = lstatOf(path);
  if (!st || !st->isDir) return false;
  auto manifest = readVelunorTaskManifest(path);
  // Both recorded values must match the folder asked for, so a copied manifest does not qualify:
  // the one of /r/task-a placed in /r/task-b still says task-a. The comparison is exact, so the
  // path has to come in absolute and clean.
  return manifest && manifest->TaskName == base::path::base(path) &&
         base::path::clean(manifest->WorkingDir) == path;
}

}  // namespace

std::string defaultVelunorTaskRoot() {
  auto home = platform::homeDir();
  if (!home || base::isBlank(*home)) return "";
  return base::path::join(*home, "Velunor Tasks");
}

bool isGeneratedVelunorTaskDir(std::string_view path) {
  // Judged by the name alone, without a look at the disk, so a path that does not exist can match
  // too: /x/Task-Caps does, /x/my-task-1 does not.
  return base::startsWith(base::toLowerAscii(base::trim(base::path::base(path))), "task-");
}

std::optional<velunorTaskManifest> readVelunorTaskManifest(const std::string& dir) {
  auto text = platform::readFile(base::path::join(dir, kVelunorTaskManifestName));
  if (!text) return std::nullopt;
  auto j = base::json::parseOrdered(*text);
  if (!j || !j->is_object()) return std::nullopt;
  velunorTaskManifest m;
  static constexpr std::string_view rec = "velunorTaskManifest";
  for (auto [key, out] : {std::pair{"chatId", &m.ChatID}, {"taskName", &m.TaskName},
                          {"createdAt", &m.CreatedAt}, {"workingDir", &m.WorkingDir}}) {
    // A field of the wrong type, such as a numeric chatId, rejects the whole manifest, so no
    // caller gets a half-filled one.
    if (!base::json::readString(*j, rec, key, *out)) return std::nullopt;
  }
  return m;
}

base::Result<> writeVelunorTaskManifest(const std::string& dir, std::string_view chatId) {
  // The absolute path is recorded, and its last element becomes the task name. isRemovableTaskDir
  // compares both with the folder later, so a folder that is moved or renamed by hand no longer
  // counts as removable.
  auto abs = base::path::abs(dir);
  if (!abs) return fail(abs.error());
  OJson j = OJson::object();
  j["chatId"] = base::trim(chatId);
  j["taskName"] = base::path::base(*abs);
  j["createdAt"] = base::formatRFC3339(base::Time::now());
  j["workingDir"] = *abs;
  // Replaced whole through a temporary file, so no reader sees a part of it, but not synced: the
  // folder's "task-" name marks it without the manifest, so a power loss that takes the manifest
  // loses nothing a new chat must wait for the disk to keep.
  const std::string path = base::path::join(*abs, kVelunorTaskManifestName);
  // Made in the folder of its target, because a rename replaces a file in one step only within one
  // file system.
  auto tmp = platform::createExclusiveFile(*abs, platform::tempNameFor(kVelunorTaskManifestName),
                                           base::json::write(j, {.indent = "  "}), 0644);
  if (!tmp) return fail(tmp.error());
  if (auto moved = platform::renamePath(*tmp, path); !moved) {
    (void)platform::unlinkPath(*tmp);
    return fail(base::errnoError("rename", path, moved.error()));
  }
  return {};
}

bool isVelunorTaskProjectDir(const std::string& path) {
  return readVelunorTaskManifest(path).has_value() || isGeneratedVelunorTaskDir(path);
}

std::string nearestGeneratedVelunorTaskDir(std::string_view path) {
  if (base::isBlank(path)) return "";
  std::string current = base::path::clean(path);
  // Tests the path itself first and then one parent at a time, so the innermost task folder wins:
  // /r/task-1/sub fails at sub and stops at /r/task-1. The walk ends where dir gives back its own
  // argument, as at the file system root, or "." for a relative path; without that check it would
  // loop forever.
  for (;;) {
    if (isVelunorTaskProjectDir(current)) return current;
    std::string parent = base::path::dir(current);
    if (parent == current || parent == "." || base::isBlank(parent)) return "";
    current = std::move(parent);
  }
}

std::string resolveVelunorTaskRoot(std::string_view workingDir) {
  if (base::isBlank(workingDir)) return defaultVelunorTaskRoot();
  std::string dir = base::path::clean(base::trim(workingDir));
  // Taking the parent of the task folder keeps tasks side by side instead of nesting them:
  // /r/task-1/sub gives /r, and the next chat's folder lands beside task-1.
  if (std::string task = nearestGeneratedVelunorTaskDir(dir); !task.empty()) {
    std::string parent = base::path::dir(task);
    // A relative "task-1" has only "." above it, so it falls through and the cleaned working
    // folder itself is the root.
    if (!base::isBlank(parent) && parent != ".") return parent;
  }
  return dir;
}

std::vector<std::string> uniqueTaskRoots(std::string_view workingDir) {
  std::vector<std::string> roots;
  for (const std::string& candidate : {defaultVelunorTaskRoot(), resolveVelunorTaskRoot(workingDir)}) {
    if (base::isBlank(candidate)) continue;
    // Compared in absolute form, so the default root appears once when the working folder leads to
    // it as well. A candidate that is blank or cannot be resolved is skipped alone, which means
    // the list can be empty.
    auto abs = base::path::abs(candidate);
    if (!abs) continue;
    if (std::find(roots.begin(), roots.end(), *abs) == roots.end()) roots.push_back(std::move(*abs));
  }
  return roots;
}

std::string velunorTaskFolderName(const base::Time& at, std::string_view chatId) {
  // Other characters drop out before the cut to eight: an id ending in 9a0b-1c2d3e4f5a6b gives
  // 3e4f5a6b, and new/../cafe gives ecafe, because the e of "new" is a hex digit too.
  std::string hex;
  for (char c : base::trim(chatId))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  // Only hex digits go into the name, so no id can lead it out of its root.
  std::string tail = hex.empty() ? "task" : hex.substr(hex.size() > 8 ? hex.size() - 8 : 0);
  auto c = base::toCivil(at);
  return fmt::format("task-{:04}{:02}{:02}-{:02}{:02}{:02}-{}", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     tail);
}

base::Result<std::string> makeVelunorTaskDir(const std::string& root, std::string_view chatId, const base::Time& at) {
  std::string name = velunorTaskFolderName(at, chatId);
  for (int n = 1; n <= kMaxFolderSuffix; ++n) {
    std::string path = base::path::join(root, n == 1 ? name : fmt::format("{}-{}", name, n));
    // Making the folder is itself the test whether the name is free. A separate check beforehand
    // would let two chats started together settle on the same name.
    auto made = platform::makeDir(path, kDirMode);
    if (made) return path;
    // Only a taken name is worth another number. A missing root, for instance, would fail for
    // every suffix, so other errors are returned at once.
    if (made.error() != EEXIST) return fail(base::errnoError("mkdir", path, made.error()));
  }
  return fail(fmt::format("no free task folder name for {} in {}", name, root), base::ErrorKind::AlreadyExists);
}

// Works by best effort: each early return leaves the working folder as it was, and createChat
// still answers with the new id. settingsMu is held from reading the settings to saving them, so
// of two chats started together the second builds on what the first one saved.
void initializeNewTaskWorkingDir(Server& s, std::string_view chatId) {
  std::lock_guard lock(s.settingsMu);
  auto settings = s.Store.Settings();
  if (!settings) return;
  std::string root = resolveVelunorTaskRoot(settings->WorkingDir);
  if (base::isBlank(root)) return;
  // Creates the root with its missing parents, since makeVelunorTaskDir makes only the last level.
  if (!platform::makeDirs(root, kDirMode)) return;
  auto made = makeVelunorTaskDir(root, chatId, base::Time::now());
  if (!made) return;
  auto dir = base::path::abs(*made);
  if (!dir) return;
  // A failed write is logged and the folder used all the same, as its "task-" name still marks it
  // for the list and for finding the root.
  if (auto written = writeVelunorTaskManifest(*dir, chatId); !written) {
    s.log().warn("failed to write Velunor task manifest", {{"path", *dir}, {"error", written.error()}});
  }
  settings->WorkingDir = *dir;
  // The server's own copy follows only a successful save, so a failed one does not move it.
  if (s.Store.SetSettings(*settings)) s.WorkingDir = *dir;
}

base::Result<> createChat(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Comes before any work on the disk, so a request that gives up waiting leaves no folder behind.
  if (auto ready = WaitForServer(r.context(), std::chrono::seconds(10)); !ready) return ready;
  auto id = base::uuid::v7();
  if (!id) return fail(id.error().wrap("failed to generate chat ID"));
  // Nothing is stored yet: the chat comes into being with its first message.
  initializeNewTaskWorkingDir(s, *id);
  return writeJSON(w, OJson{{"id", *id}});
}

base::Result<> listTaskProjects(Server& s, http::ResponseWriter& w, http::Request&) {
  auto settings = s.Store.Settings();
  if (!settings) return fail(settings.error());
  std::string root = resolveVelunorTaskRoot(settings->WorkingDir);
  // The task folder around the working folder, or empty. With /r/task-1/src as the working folder
  // this is /r/task-1, which is then the one marked current.
  std::string current = nearestGeneratedVelunorTaskDir(cleanedWorkingDir(settings->WorkingDir));

  std::map<std::string, std::string> titles;
  // A failed read of the chats leaves the titles empty and does not fail the list: projects are
  // then named after their manifests or folders.
  if (auto chats = s.Store.Chats()) {
    for (const auto& chat : *chats) {
      if (base::isBlank(chat.ID)) continue;
      auto info = chatInfoFromChat(chat);
      std::string title = base::trim(info.Title);
      if (title.empty()) title = base::trim(info.UserExcerpt);
      if (!title.empty()) titles[chat.ID] = std::move(title);
    }
  }

  std::vector<taskProject> projects;
  auto add = [&](const std::string& path, const platform::FileStatus& st) {
    taskProject p{.Path = path, .UpdatedAt = modTime(st), .Current = base::path::clean(path) == current};
    auto manifest = readVelunorTaskManifest(path);
    if (manifest) {
      p.ChatID = base::trim(manifest->ChatID);
      p.CreatedAt = base::trim(manifest->CreatedAt);
    }
    // The name falls back from the chat's title to the manifest's task name and last to the
    // folder's own name, so it is filled even when the chat has no stored messages or the manifest
    // is unreadable.
    if (auto t = titles.find(p.ChatID); !p.ChatID.empty() && t != titles.end()) {
      p.Name = t->second;
    } else if (manifest && !base::isBlank(manifest->TaskName)) {
      p.Name = base::trim(manifest->TaskName);
    } else {
      p.Name = base::path::base(path);
    }
    projects.push_back(std::move(p));
  };

  std::set<std::string> seen;
  for (const auto& taskRoot : uniqueTaskRoots(settings->WorkingDir)) {
    for (const auto& name : subfolderNames(taskRoot)) {
      std::string path = base::path::join(taskRoot, name);
      // The task test runs first, so seen holds task folders only. The insert reports false for a
      // path already listed, which keeps it from appearing twice.
      if (!isVelunorTaskProjectDir(path) || !seen.insert(base::path::clean(path)).second) continue;
      // Queried again because the folder may have vanished since it was listed.
      if (auto st = lstatOf(path)) add(path, *st);
    }
  }
  // Adds a current task folder that the scan did not reach, for example because its root could not
  // be listed. A link or a folder that is gone stays out.
  if (!current.empty() && !seen.contains(current)) {
    if (auto st = lstatOf(current); st && st->isDir) add(current, *st);
  }
  // Newest first. The stable sort leaves folders of equal time in scan order: the default root
  // first, and names in byte order within a root.
  std::stable_sort(projects.begin(), projects.end(),
                   [](const taskProject& a, const taskProject& b) { return a.UpdatedAt > b.UpdatedAt; });

  OJson list = OJson::array();
  for (const auto& p : projects) list.push_back(p.toJson());
  return writeJSON(w, OJson{{"root", root}, {"projects", std::move(list)}});
}

base::Result<> deleteTaskProject(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::string raw;
  {
    auto body = r.readBody();
    if (!body) return fail(body.error().wrap("failed to decode task delete request"));
    auto j = base::json::parseOrdered(*body);
    if (!j) return fail(j.error().wrap("failed to decode task delete request"));
    static constexpr std::string_view rec = "taskDeleteRequest";
    if (auto ok = base::json::checkRecord(*j, rec); !ok) return fail(ok.error().wrap("failed to decode task delete request"));
    if (auto ok = base::json::readString(*j, rec, "path", raw); !ok)
      return fail(ok.error().wrap("failed to decode task delete request"));
  }
  if (base::isBlank(raw)) return fail("task path is required", base::ErrorKind::InvalidArgument);
  auto settings = s.Store.Settings();
  if (!settings) return fail(settings.error());
  // The checks below compare whole strings with the manifest, the roots and the working folder, so
  // /r/task-1/ has to become /r/task-1 first.
  auto path = base::path::abs(base::path::clean(base::trim(raw)));
  if (!path) return fail(path.error().wrap("failed to resolve task path"));

  if (!isRemovableTaskDir(*path)) return fail("only Velunor task folders can be removed", base::ErrorKind::PermissionDenied);
  // The parent must equal a root, so only direct children pass. A task folder inside another one,
  // or made elsewhere, is refused even with a matching manifest.
  auto roots = uniqueTaskRoots(settings->WorkingDir);
  if (std::find(roots.begin(), roots.end(), base::path::dir(*path)) == roots.end())
    return fail("task folder is outside the Velunor task roots", base::ErrorKind::PermissionDenied);

  {
    // The working folder leaves the task folder before it goes, and stays moved if removal fails.
    std::lock_guard lock(s.settingsMu);
    // Read again under the lock, because another request may have moved the working folder since
    // the first read.
    auto now = s.Store.Settings();
    if (!now) return fail(now.error().wrap("failed to reset active task directory"));
    // Holds for a working folder deeper inside as well: with /r/task-1/src set, deleting /r/task-1
    // moves it to /r.
    if (nearestGeneratedVelunorTaskDir(cleanedWorkingDir(now->WorkingDir)) == *path) {
      now->WorkingDir = resolveVelunorTaskRoot(now->WorkingDir);
      if (auto saved = s.Store.SetSettings(*now); !saved)
        return fail(saved.error().wrap("failed to reset active task directory"));
      s.WorkingDir = now->WorkingDir;
    }
  }

  std::error_code ec;
  // Links inside the folder are removed as links, without touching what they point to. A failure
  // can leave part of the folder deleted.
  std::filesystem::remove_all(*path, ec);
  if (ec) return fail(base::errnoError("remove", *path, ec.value()).wrap("failed to remove task folder"));
  return writeJSON(w, OJson{{"ok", true}, {"deleted", *path}});
}

}  // namespace velunor::ui
