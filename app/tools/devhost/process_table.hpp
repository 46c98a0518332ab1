#pragma once
// Processes that are not our children, found through /proc: by program path, by pid file, and
// ended together with everything they started.
#include <string>
#include <vector>

#include "platform/process_table.hpp"

namespace velunor::tools {

// The process's arguments, argv[0] first; empty when it does not exist (or is not ours to read).
std::vector<std::string> processArguments(pid_t pid);
bool processAlive(pid_t pid);
// SIGKILL to the process and every descendant. True when the process was ended or was already
// gone; false when the kill was refused.
bool killProcessTree(pid_t pid);
// A pid file's number: a trimmed decimal above 0, else 0.
pid_t parsePidText(const std::string& text);

}  // namespace velunor::tools
