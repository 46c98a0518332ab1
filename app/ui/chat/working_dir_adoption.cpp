// The working folder follows the folder a project-making tool wrote into, as its catalogue entry
// states; inside a task folder it stays at the task folder.
#include <array>
#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/chat/task_projects.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/server.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {

namespace {

// Entries must be lower case, because the file name is lower-cased before the comparison:
// "Cargo.toml" is looked up as "cargo.toml".
constexpr std::array<std::string_view, 11> kProjectMarkers = {
    "go.mod",         "pom.xml",        "cargo.toml",     "index.html",     "package.json",    "tsconfig.json",
    "vite.config.js", "vite.config.ts", "next.config.js", "next.config.ts", "requirements.txt"};

bool isOneOf(std::string_view name, auto const& list) {
  for (auto n : list)
    if (n == name) return true;
  return false;
}

using Folder = tools::WorkingDirMove::Folder;

const tools::WorkingDirMove& moveOf(std::string_view tool) { return tools::toolCatalogue().traits(tool).MovesWorkingDir; }

// A missing member and one that is not a string both give "", so callers need only one test.
std::string textMember(const nlohmann::ordered_json& result, const std::string& key) {
  auto it = result.find(key);
  return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first non-empty path member the tool's entry names; "" for tools that move nothing.
std::string adoptionPath(std::string_view tool, const nlohmann::ordered_json& result) {
  // Members are tried in the order the entry lists them, so the first one filled in decides the
  // folder.
  for (const auto& member : moveOf(tool).Members) {
    std::string p = textMember(result, member);
    if (!p.empty()) return p;
  }
  return {};
}

// Works on the relative path, not a text prefix, so "/a/bc" is not inside "/a/b". Testing for
// "../" with the slash keeps a folder named "..b" inside; the root itself counts as inside.
bool inside(const std::string& root, const std::string& path) {
  auto r = base::path::rel(root, path);
  if (!r) return false;
  return *r == "." || (*r != ".." && !r->starts_with("../"));
}

}  // namespace

bool shouldAdoptWorkingDirectory(std::string_view tool, std::string_view path) {
  if (base::isBlank(path)) return false;
  switch (moveOf(tool).Take) {
    case Folder::None:
      return false;
    case Folder::OfProjectFile:
      return isOneOf(base::toLowerUnicode(base::path::base(base::trimSpace(path))), kProjectMarkers);
    case Folder::OfFile:
    case Folder::Itself:
      return true;
  }
  return false;
}

void maybeAdoptWorkingDirFromToolResult(Server& s, std::string_view tool, const nlohmann::ordered_json& result,
                                        ChatRequestSettings* request) {
  if (!result.is_object()) return;
  std::string path = adoptionPath(tool, result);
  if (!shouldAdoptWorkingDirectory(tool, path)) return;
  // A tool that reports a folder gives it directly; for the others the path is a file, and its
  // parent is taken.
  std::string folder = moveOf(tool).Take == Folder::Itself ? path : base::path::dir(path);
  if (!platform::isDirectory(folder)) return;
  auto abs = base::path::abs(folder);
  if (!abs) return;
  std::string dir = *abs;

  // Held from reading the settings to updating the server's folder, so no other holder of this
  // mutex can change them in between and have its change overwritten.
  std::lock_guard lock(s.settingsMu);
  auto settings = s.Store.Settings();
  if (!settings) return;
  std::string currentTask = nearestGeneratedVelunorTaskDir(settings->WorkingDir);
  // With the current task folder T, a file written in T/web brings dir back to T, so work deeper
  // in a task does not narrow the working folder.
  if (!currentTask.empty() && inside(currentTask, dir)) dir = currentTask;
  std::string target = nearestGeneratedVelunorTaskDir(dir);
  if (target.empty()) target = dir;
  if (!base::isBlank(settings->WorkingDir)) {
    // Folders compare exactly: names that differ in letter case are different folders here.
    auto current = base::path::abs(settings->WorkingDir);
    // Already there, so nothing is written to the store.
    if (current && *current == target) return;
  }
  settings->WorkingDir = target;
  if (auto saved = s.Store.SetSettings(*settings); !saved) {
    s.log().warn("failed to auto-update working directory from tool result",
               {{"tool", std::string(tool)}, {"path", target}, {"error", saved.error()}});
    return;
  }
  // The server and the running request change only after the save succeeds; a failed save leaves
  // both at the old folder.
  s.WorkingDir = target;
  if (request) request->adoptWorkingDir(target);
}

}  // namespace velunor::ui
