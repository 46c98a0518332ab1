#pragma once
// The path scope of every tool that touches local files or starts processes in a folder.
#include <string>
#include <string_view>

#include "base/error.hpp"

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

}  // namespace velunor::tools
