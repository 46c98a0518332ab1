#pragma once
// "tool_assistant": the catalogue of the tools registered for the chat request, each with a
// category, the ones that fit a goal, and named workflows chosen by keywords in the goal.
#include <memory>
#include <string>
#include <string_view>

#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// registry may be null; otherwise it must outlive the tool (it usually owns it).
std::shared_ptr<Tool> NewToolAssistantTool(const Registry* registry);

// One of "browser", "sandbox", "forms", "research", "finance", "desktop", "files", "creative",
// "automation", "general"; decided by substrings of the unchanged name.
std::string categorizeTool(std::string_view name);
// Whether the lower-cased goal contains the tool's name, its category or one of the category's words.
bool matchesGoal(std::string_view name, std::string_view category, std::string_view loweredGoal);
// [{"name", "steps"}, ...] of every workflow whose trigger the lower-cased goal holds, in table
// order; the general flow alone when none does.
OJson suggestWorkflows(std::string_view loweredGoal);

}  // namespace velunor::tools
