#pragma once
// How far the assistant and the workspace routes reach: the work mode ("off" or "workspace"), the
// access mode ("restricted", "workspace" or "full") and the working directory, read afresh from the
// settings on every call so that a change applies from the next request on.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::store {
struct Settings;
}

namespace velunor::ui {

struct LocalAccessConfig {
  std::string WorkMode = "off";
  std::string AccessMode = "restricted";
  std::string WorkingDir;  // never empty when it comes from localAccessConfig
};

// The same as the server's `localAccessConfig` and `resolveWorkspaceDir`, from a settings row
// already read (null: none could be read).
LocalAccessConfig localAccessConfigOf(const store::Settings* settings);
std::string workspaceDirOf(const store::Settings* settings);

// The workspace routes that the modes gate; the preview routes have no gate, only confinement.
enum class LocalAccessGate { Terminal, WorkspaceDiff, CodePreview };

// The 403 text for a gated route, or nullopt when the modes allow it.
std::optional<std::string> localAccessRefusal(LocalAccessGate gate, const LocalAccessConfig& cfg);

// The absolute, clean path a preview asks for: "~" is the home folder, relative paths are taken
// from the working directory. Unless the access mode is "full" it must lie in the working
// directory, both as written and with its links resolved. The path as written is returned.
base::Result<std::string> resolvePreviewFilePath(const LocalAccessConfig& cfg, std::string_view path);

}  // namespace velunor::ui
