#pragma once
// "tool_assistant": the catalogue of the tools registered for the chat request, each with the
// category its catalogue entry states, the ones that fit a goal, and named workflows chosen by
// keywords in the goal.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/catalogue.hpp"
#include "app/tools/registry.hpp"
#include "app/tools/tool.hpp"

namespace velunor::tools {

// registry may be null; otherwise it must outlive the tool (it usually owns it). A tool's category
// is its entry's in `catalogue` (by name or alias), "general" for a name it does not hold.
std::shared_ptr<Tool> NewToolAssistantTool(const Registry* registry, const Catalogue& catalogue = toolCatalogue());

// The words of a goal that point at a category ("files": "file", "folder", ...), lower case, in
// English and the other languages users write; some are two words, a few only the start that a
// word's forms share ("klik" for "kliknij" and "klikken").
const std::vector<std::string_view>& categoryGoalWords(std::string_view category);
// Whether the lower-cased goal contains the tool's name, its category or one of the category's
// words, accents of Latin letters folded on both sides.
bool matchesGoal(std::string_view name, std::string_view category, std::string_view loweredGoal);
// [{"name", "steps"}, ...] of every workflow whose trigger the lower-cased goal holds, in table
// order; the general flow alone when none does.
OJson suggestWorkflows(std::string_view loweredGoal);

}  // namespace velunor::tools
