#pragma once
// The image editor's session folder, and the file routines the design tools share with it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// Copies a file's bytes (the target made or truncated with the source's permission bits), making
// the target's folders first. A failed copy may leave a partial target.
base::Result<> copyEditorFile(const std::string& source, const std::string& target);
// Lower-case letters and digits, every other run of characters one "-", none at the ends;
// possibly empty.
std::string slugifyEditorSessionName(std::string_view name);
// "file://" and the absolute path escaped as a URL path (a back-slash is a file-name character
// here, escaped as %5C).
std::string fileURL(std::string_view path);
// Where the bundled editor is looked for, in order, for the program `exe` run in `cwd`.
std::vector<std::string> editorRootCandidates(const std::string& exe, const std::string& cwd);
// The first candidate that is a folder; "Velunor Editor is not available on this machine" else.
base::Result<std::string> findBundledVuzoDIRoot();

// "launch_ps_editor".
std::shared_ptr<Tool> NewVuzoDIEditorTool(const FileAccessPolicy& policy);

}  // namespace velunor::tools
