#pragma once
// The prompt budget of a chat request and the trimming that keeps a request inside it. Tokens are
// estimated from character counts (a quarter of the code points, rounded up; an image 256), never
// by a tokenizer. The same helpers shorten the long system messages.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.hpp"
#include "base/error.hpp"

namespace velunor::ui {

// Put where a text was cut.
inline constexpr std::string_view kTrimMarker = "\n\n[Earlier message content trimmed to fit the model context window.]\n\n";

// The sum over the texts of each one's estimate: trimmed, an empty text 0, otherwise its code
// points divided by 4, rounded up.
int64_t estimateVelunorTokens(const std::vector<std::string_view>& texts);
// Content, thinking, tool name and role, each call's name and arguments, and 256 per image; at least 1.
int64_t estimatedMessageTokens(const api::Message& msg);

// The text unchanged when it fits; otherwise its first two thirds and last third of 4 characters
// per token (at least 160 characters) around the trim marker. A budget of 0 or less gives "".
std::string truncateTextForTokenBudget(std::string_view text, int64_t budget);
// A copy whose content (and thinking) is cut; images and tool calls stay, so it may still exceed.
api::Message truncateMessageForBudget(int64_t budget, api::Message msg);
// One line, white space collapsed, cut to `limit` characters (at least 32) with "...".
std::string summarizeTrimmedText(std::string_view text, int64_t limit);
// The newest `count` distinct texts (trimmed, compared ignoring case), in list order.
std::vector<std::string> dedupeRecentStrings(const std::vector<std::string>& list, int64_t count);
// "Recent user goals: … Recent assistant progress: … Tools already used: …" of the messages.
std::string summarizeTrimmedMessages(const std::vector<api::Message>& msgs);

// A tool definition as sent: the estimate of its JSON text.
int64_t estimatedToolTokens(const api::Tool& tool);

// The system texts cut to `budget` in total, each to its share of it by size; unchanged when they fit.
std::vector<std::string> fitSystemTexts(std::vector<std::string> texts, int64_t budget);

// Room kept in a budget for the note that stands for trimmed history.
inline constexpr int64_t kTrimNoteTokens = 96;

// The context a request is sized for when nothing states it: the runner's default, and that of a
// remote model whose provider's list names none.
inline constexpr int64_t kRunnerDefaultContextLength = 4096;
inline constexpr int64_t kRemoteDefaultContextLength = 16384;

// The budget for a context length (0: none set) and whether the model runs on the local runner.
int64_t tokenBudgetForContextLength(int64_t contextLength, bool localModel);
// The budget of a model under the request's context length setting.
int64_t chatMessageTokenBudget(int64_t contextLength, std::string_view modelID);

// The messages cut down to the budget: the leading system messages stay, the newest messages that
// fit are kept, and everything older becomes one system note that summarises it. A tool result is
// never kept without the assistant message that made its call.
//
// For a list that holds only the newest part of a history: `lowestRead` gets the lowest position
// read other than by the summary, and the result depends on no message before it. When the
// summary has read back to the start of the history and still has room, `older` hands it the
// tool names of the messages before the list, newest first, when that is all it still takes;
// otherwise `olderNeeded` is set.
struct OlderHistory {
  // Calls `take` with each call's function name of the unread assistant messages, newest message
  // and call first (only calls whose arguments make an argument map), until it answers false; a
  // name `taken` answers true for may be skipped, as taking it changes nothing.
  std::function<base::Result<>(const std::function<bool(std::string_view name)>& taken,
                               const std::function<bool(std::string_view name)>& take)>
      toolNames;
  // Reading at or below this position makes the result depend on unread messages anyway: the
  // summary then reads no tool names.
  size_t boundary = 0;
  size_t lowestRead = 0;
  bool olderNeeded = false;
};
std::vector<api::Message> trimMessagesToBudget(const std::vector<api::Message>& msgs, int64_t budget,
                                               OlderHistory* older = nullptr);
std::vector<api::Message> trimMessagesForContext(int64_t contextLength, const std::vector<api::Message>& msgs,
                                                 std::string_view modelID);

}  // namespace velunor::ui
