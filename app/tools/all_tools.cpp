#include "app/tools/all_tools.hpp"

#include "app/tools/command.hpp"
#include "app/tools/enhancement_profiles.hpp"
#include "app/tools/error_correction_agent.hpp"
#include "app/tools/file_tools.hpp"
#include "app/tools/task_agent_planner.hpp"
#include "app/tools/text_browser.hpp"
#include "app/tools/tool_assistant.hpp"
#include "app/tools/web_search.hpp"

namespace velunor::tools {

void registerAllTools(Registry& registry, const FileAccessPolicy& policy) {
  registry.Register(NewListDirectoryTool(policy));
  registry.Register(NewReadFileTool(policy));
  registry.Register(NewWriteFileTool(policy));
  registry.Register(NewRunTerminalCommandTool(policy));
  registry.Register(NewRunPythonScriptTool(policy));
  registry.Register(NewWebSearchTool());
  registry.Register(NewWebFetchTool());
  // The text browser's state lives as long as this registry.
  registerBrowserTools(registry, NewBrowserState());
  // The planning tools read the registry they sit in, so they see every tool registered here.
  registry.Register(NewToolAssistantTool(&registry));
  registry.Register(NewTaskAgentPlannerTool(&registry));
  registry.Register(NewErrorCorrectionAgentTool(&registry));
  registry.Register(NewEnhancementProfilesTool());
}

}  // namespace velunor::tools
