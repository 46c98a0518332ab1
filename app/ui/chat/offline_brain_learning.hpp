#pragma once
// What the stored chats show about the user's work, for the Offline Brain: recurring phrases of
// the requests and answers, the tools the assistant keeps calling and how many real task prompts
// there were. Chit-chat and "/use" lines are left out first so that they do not count as tasks.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::store {
struct Chat;
struct Message;
}  // namespace velunor::store

namespace velunor::ui {

struct OfflineBrainTaskLearning {
  std::vector<std::string> Signals;  // at most 8
  std::string Summary;               // no final full stop; "" when there is nothing to learn
};

// Window of the analysis: the last chats of the list, the last messages of each, and what of a
// message's text counts.
inline constexpr size_t kTaskLearningChats = 24;
inline constexpr size_t kTaskLearningMessages = 18;
inline constexpr size_t kTaskLearningContentBytes = 280;
inline constexpr size_t kTaskLearningThinkingBytes = 200;

// The entries counted at least twice, most frequent first and, on equal counts, in byte order;
// at most `limit` of them.
std::vector<std::string> repeatedByCount(const std::map<std::string, int>& counts, size_t limit);

// True when the message teaches nothing: empty, an acknowledgement, or a "/use " line.
bool velunorOfflineBrainNoiseMessage(const store::Message& m);
OfflineBrainTaskLearning velunorOfflineBrainTaskLearning(const std::vector<store::Chat>& chats);
// Up to six two- and three-word phrases that occur at least twice, most frequent first; nullopt
// (not an empty list) when the text holds no usable word at all.
std::optional<std::vector<std::string>> velunorOfflineBrainContextClusters(std::string_view text);

}  // namespace velunor::ui
