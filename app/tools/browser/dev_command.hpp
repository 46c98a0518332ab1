#pragma once
// `velunor-dev browser OP …`: operations run in order on one hidden browser session.
#include <string>
#include <vector>

#include "base/context.hpp"

namespace velunor::tools {

// Prints one JSON line per operation, {"op":…,"result":…} or {"op":…,"error":…}, and closes the
// session at the end, also when the context ends. Exit code: 0, 1 when an operation failed, 2
// for a command line it cannot read (nothing runs then).
int runBrowserDevCommand(const base::Context& ctx, const std::vector<std::string>& args);

extern const char* const kBrowserDevUsage;

}  // namespace velunor::tools
