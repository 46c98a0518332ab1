#pragma once
// Parts of the program kept in shared objects of their own, loaded only when a run needs them.
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

// Loads the shared object at `path` for the rest of the process (it is never unloaded), binding
// every symbol at once, so that a part that does not fit this program fails here and not later.
// Returns the address of its `entry` symbol.
base::Result<void*> loadModuleEntry(const std::string& path, const char* entry);

}  // namespace velunor::platform
