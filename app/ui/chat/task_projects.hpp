#pragma once
// Task projects: every new chat gets a folder of its own, marked by a manifest, which becomes the
// assistant's working folder. Task folders are made in a task root: "Velunor Tasks" in the home
// folder, a folder the user chose, or beside the current task folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velunor::ui {

inline constexpr std::string_view kVelunorTaskManifestName = ".velunor-task.json";

struct velunorTaskManifest {
  std::string ChatID;     // "chatId"
  std::string TaskName;   // "taskName": the folder's own name
  std::string CreatedAt;  // "createdAt": local time, whole seconds
  std::string WorkingDir; // "workingDir": the folder's absolute path
};

// "Velunor Tasks" in the home folder; "" when the home folder is unknown.
std::string defaultVelunorTaskRoot();
// The last element, trimmed, begins with "task-" in any letter case.
bool isGeneratedVelunorTaskDir(std::string_view path);
// nullopt when the folder has no manifest that can be read and parsed.
std::optional<velunorTaskManifest> readVelunorTaskManifest(const std::string& dir);
base::Result<> writeVelunorTaskManifest(const std::string& dir, std::string_view chatId);
// A readable manifest, or a generated name.
bool isVelunorTaskProjectDir(const std::string& path);
// The path or its nearest enclosing folder that is a task folder; "" when none.
std::string nearestGeneratedVelunorTaskDir(std::string_view path);
// Where a new task folder goes: beside the task folder the working folder lies in, else in the
// working folder itself, else (blank) in the default root.
std::string resolveVelunorTaskRoot(std::string_view workingDir);
// The default root, then the working folder's root when it is another one; absolute.
std::vector<std::string> uniqueTaskRoots(std::string_view workingDir);

// "task-<YYYYMMDD-HHMMSS local>-<the id's last 8 hex digits>" ("task" without any).
std::string velunorTaskFolderName(const base::Time& at, std::string_view chatId);
// A new folder for the chat in `root`: the name, else the name with "-2", "-3", ...; an existing
// folder is never taken over, so no other chat's manifest is overwritten.
base::Result<std::string> makeVelunorTaskDir(const std::string& root, std::string_view chatId, const base::Time& at);

}  // namespace velunor::ui
