#pragma once
// Which tool results move the working folder (Server::maybeAdoptWorkingDirFromToolResult does it).
#include <string_view>

namespace velunor::ui {

// The trimmed path is not blank and the tool is one that moves the folder; "write_file" only for
// a project marker file ("package.json", "go.mod", "index.html", …).
bool shouldAdoptWorkingDirectory(std::string_view tool, std::string_view path);

}  // namespace velunor::ui
