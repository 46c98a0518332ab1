#pragma once
// The dev host's servers (PHP, the project's MariaDB, the tunnel) outlive the tool call that
// started them, but not the program: each start is remembered here and the program's shutdown
// ends whatever is still running.
#include <string>

#include "platform/process.hpp"

namespace velunor::tools {

// Remembers a server this process started; `pidFile` (optional) is removed once it is ended, if
// it still names that server.
void rememberDevHostServerStartedHere(pid_t pid, const std::string& pidFile = "");
// Ends every remembered server that still runs (the same process: pid and start time, so a
// recycled pid is left alone) with its children: SIGTERM to its group, SIGKILL to what is left
// after a few seconds. Forgets them all; returns how many were still running.
size_t stopDevHostServersStartedHere();

}  // namespace velunor::tools
