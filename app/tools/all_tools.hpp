#pragma once
// The one list of every tool the program can register.
#include "app/tools/file_access.hpp"
#include "app/tools/registry.hpp"

namespace velunor::tools {

void registerAllTools(Registry& registry, const FileAccessPolicy& policy);

}  // namespace velunor::tools
