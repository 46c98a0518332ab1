#pragma once
// What the chat routes share with the task-project list and the chat request: a chat's list
// entry and the recovery of its text-browser state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/store/records.hpp"
#include "app/tools/browser_state.hpp"
#include "app/ui/responses/chats.hpp"

namespace velunor::ui {

// The most of the first user message a list entry carries, cut on a character boundary and
// marked with "…".
inline constexpr size_t kExcerptBytes = 200;

// Its id, title and creation time; the first user message with content (its excerpt); the latest
// message update.
responses::ChatInfo chatInfoFromChat(const store::Chat& chat);

// The chat's stored text-browser state, when there is one that parses.
std::optional<tools::BrowserStateData> browserState(const store::Chat& chat);

// A tool result that is a text-browser state with pages; a view budget of 0 becomes
// `defaultViewTokens`.
std::optional<tools::BrowserStateData> browserStateFromToolResult(std::string_view result, int64_t defaultViewTokens);

// The newest tool result that is a text-browser state with pages, as above.
std::optional<tools::BrowserStateData> reconstructBrowserState(const std::vector<store::Message>& messages,
                                                                   int64_t defaultViewTokens);

}  // namespace velunor::ui
