#pragma once
// The working folder following the chat: a new chat's task folder, and the tool results that move it.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace velunor::ui {

class Server;
struct ChatRequestSettings;

// Makes a new chat's task folder the working folder; on any failure it stays where it was.
void initializeNewTaskWorkingDir(Server& s, std::string_view chatId);
// After a successful tool call: the working folder follows the folder a project-making tool
// wrote into (under settingsMu), and so does the running request's record when given; never fails
// its caller.
void maybeAdoptWorkingDirFromToolResult(Server& s, std::string_view tool, const nlohmann::ordered_json& result,
                                        ChatRequestSettings* request = nullptr);

// The trimmed path is not blank and the tool's catalogue entry moves the folder; one that moves it
// to a project file's folder only for a project marker file ("package.json", "go.mod", …).
bool shouldAdoptWorkingDirectory(std::string_view tool, std::string_view path);

}  // namespace velunor::ui
