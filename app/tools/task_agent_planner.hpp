#pragma once
// "task_agent_planner": a fixed five-phase plan for a larger goal, the built-in helper agents that
// suit it and, on request, the registered tools that fit it; keyword tests only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// registry may be null; otherwise it must outlive the tool (it usually owns it).
std::shared_ptr<Tool> NewTaskAgentPlannerTool(const Registry* registry);

// t is the lower-cased goal, a space and the lower-cased constraints.
// Five {"name", "purpose"} objects.
OJson buildTaskAgentPhases(std::string_view t);
std::vector<std::string> buildSuggestedAgentList(std::string_view t);
// The names of the given tools that the matching groups list, in the order given.
std::vector<std::string> buildTaskAgentTools(std::string_view t, const std::vector<std::shared_ptr<Tool>>& tools);

}  // namespace velunor::tools
