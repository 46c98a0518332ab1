#pragma once
// The image editor's session folder.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/editor_files.hpp"
#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// Where the bundled editor is looked for, in order, for the program `exe` run in `cwd`.
std::vector<std::string> editorRootCandidates(const std::string& exe, const std::string& cwd);
// The first candidate that is a folder; "Velunor Editor is not available on this machine" else.
base::Result<std::string> findBundledVuzoDIRoot();

// "launch_ps_editor".
std::shared_ptr<Tool> NewVuzoDIEditorTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
