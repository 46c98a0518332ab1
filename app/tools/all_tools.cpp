#include "app/tools/all_tools.hpp"

#include "app/tools/command.hpp"
#include "app/tools/file_tools.hpp"

namespace velunor::tools {

void registerAllTools(Registry& registry, const FileAccessPolicy& policy) {
  registry.Register(NewListDirectoryTool(policy));
  registry.Register(NewReadFileTool(policy));
  registry.Register(NewWriteFileTool(policy));
  registry.Register(NewRunTerminalCommandTool(policy));
  registry.Register(NewRunPythonScriptTool(policy));
}

}  // namespace velunor::tools
