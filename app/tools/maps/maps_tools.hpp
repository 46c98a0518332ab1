#pragma once
// The maps tools: route plans and location research over the place-search and routing client.
#include <memory>

#include "app/tools/tool.hpp"

namespace velunor::tools {

std::shared_ptr<Tool> NewMapsRoutePlanTool();
std::shared_ptr<Tool> NewMapsLocationResearchTool();

}  // namespace velunor::tools
