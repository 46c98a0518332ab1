#pragma once
// The order in which a chat request's tools are offered, for a context that holds only some of
// them: first the tools the chat points at (named in the latest user message, called in the chat
// lately, matching its words by category and description), then the tools' own priorities, the
// everyday ones first and the groups taking turns after them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/records.hpp"
#include "app/tools/catalogue.hpp"

namespace velunor::ui {

struct ToolRankInput {
  std::string_view LatestUserText;
  // Function names of the chat's recent tool calls, newest first, each once.
  std::vector<std::string> RecentCalls;
};

struct RankedTool {
  std::string_view Name;
  std::string_view Description;
};

// At most this many tools come first for matching the message's words, and for recent calls.
inline constexpr size_t kWordMatchedTools = 4;
inline constexpr size_t kRecentCallTools = 8;
// The newest messages whose calls count as the chat's recent calls.
inline constexpr size_t kRecentCallMessages = 64;

// Positions into `tools`, each once, in the order they are offered. Depends on nothing but its
// arguments, so one request's passes see one order.
std::vector<size_t> rankTools(const std::vector<RankedTool>& tools, const ToolRankInput& in,
                              const tools::Catalogue& catalogue = tools::toolCatalogue());

// The function names called in the chat's newest kRecentCallMessages messages, newest first.
std::vector<std::string> recentToolCalls(const store::Chat& chat);

}  // namespace velunor::ui
