#pragma once
// The working folder following the chat: a new chat's task folder, and the tool results that move it.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace velunor::ui {

class Server;

// Makes a new chat's task folder the working folder; on any failure it stays where it was.
void initializeNewTaskWorkingDir(Server& s, std::string_view chatId);
// After a successful tool call: the working folder follows the folder a project-making tool
// wrote into (under settingsMu); never fails its caller.
void maybeAdoptWorkingDirFromToolResult(Server& s, std::string_view tool, const nlohmann::ordered_json& result);

// The trimmed path is not blank and the tool is one that moves the folder; "write_file" only for
// a project marker file ("package.json", "go.mod", "index.html", …).
bool shouldAdoptWorkingDirectory(std::string_view tool, std::string_view path);

}  // namespace velunor::ui
