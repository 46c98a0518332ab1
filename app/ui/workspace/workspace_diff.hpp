#pragma once
// What changed in the working directory since its baseline, also outside version control: up to
// 160 small text files are compared with the copy stored in the data directory at the first look
// or when the user took a new baseline.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::ui {

// Relative path ("/"-separated) -> the file's whole text.
using WorkspaceSnapshot = std::map<std::string, std::string>;

// "<data dir>/workspace-diff".
std::string workspaceSnapshotDir(const std::string& dataDir);
// The snapshot file of a working directory: the SHA-1 of its cleaned path, then ".json".
std::string workspaceSnapshotPath(const std::string& dataDir, const std::string& workingDir);

// Folders never entered (build output, dependencies, version control), in any case.
bool shouldSkipWorkspaceDir(std::string_view name);

// The text files below `workingDir` in walk order, at most 160. Links to folders are not entered;
// unless `full`, a link whose target lies outside the working directory is passed over.
base::Result<WorkspaceSnapshot> captureWorkspaceSnapshot(const std::string& workingDir, bool full);
// nullopt when no snapshot file exists.
base::Result<std::optional<WorkspaceSnapshot>> loadWorkspaceSnapshot(const std::string& path);
base::Result<> saveWorkspaceSnapshot(const std::string& path, const WorkspaceSnapshot& snapshot);

struct UnifiedDiff {
  std::string text;  // empty when nothing differs
  int added = 0;
  int removed = 0;
};
// A unified diff with 2 lines of context; the counts cover it whole, also when its text is cut.
UnifiedDiff buildUnifiedDiff(std::string_view path, std::string_view before, std::string_view after);

// The reply of the diff route ("?baseline=new" takes a new baseline); stores the capture as the
// baseline when there is none yet or a new one is asked for.
base::Result<nlohmann::ordered_json> workspaceSnapshotDiffResponse(const std::string& dataDir,
                                                                   const std::string& workingDir, bool full,
                                                                   bool newBaseline = false);

}  // namespace velunor::ui
