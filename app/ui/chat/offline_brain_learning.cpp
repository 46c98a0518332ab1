/*
 * Turns recent chats into short learning signals and a summary sentence. The latest messages of
 * the latest chats are filtered for noise; the text that remains is searched for repeated phrases
 * of two or three words, while tool calls are tallied by name. Both tallies pass through the same
 * ranking, which drops whatever occurs only once. Nothing is kept between calls, so the result
 * depends on the chats passed in and the fixed word lists.
 */
#include "app/ui/chat/offline_brain_learning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/store/records.hpp"
#include "app/ui/tables.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

constexpr size_t kMaxClusters = 6;
constexpr size_t kMaxToolsNamed = 3;
constexpr size_t kMaxSummaryClusters = 4;
constexpr size_t kMaxSignals = 8;

constexpr std::array<std::string_view, 11> kAcknowledgements = {"no",    "ok",   "yep",   "yes",    "cool",     "done",
                                                                 "nice", "okay", "great", "thanks", "thank you"};

// Copes with a list shorter than `n`, which is then returned whole.
std::vector<std::string> firstOf(const std::vector<std::string>& list, size_t n) {
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size()))};
}

// Lower-case ASCII letters and digits make words; everything else, letters outside ASCII
// included, separates them.
std::vector<std::string> clusterWords(std::string_view text) {
  const std::string lower = base::toLowerUnicode(text);
  std::vector<std::string> words;
  std::string cur;
  auto end = [&] {
    // Dropped words leave no gap, so the words around them become neighbours: "email for client"
    // yields the pair "email client".
    if (cur.size() >= 4 && !learningImportStopWords.contains(cur)) words.push_back(cur);
    cur.clear();
  };
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      cur.push_back(c);
    else
      end();
  }
  // Text that ends inside a word has no separator after it, so the last word is closed here.
  end();
  return words;
}

}  // namespace

std::vector<std::string> repeatedByCount(const std::map<std::string, int>& counts, size_t limit) {
  std::vector<std::pair<std::string, int>> kept;
  for (const auto& [k, n] : counts)
    if (n >= 2) kept.emplace_back(k, n);
  // The map gives byte order; the stable sort keeps it among equal counts.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].first);
  return out;
}

// An empty message is noise only if it has no thinking and no tool call either. Acknowledgements
// must match the whole trimmed text: "thanks" is noise, "thanks, now add a chart" is not.
bool velunorOfflineBrainNoiseMessage(const store::Message& m) {
  const std::string text = std::string(base::trimSpace(base::toLowerUnicode(m.Content)));
  if (text.empty() && base::trimSpace(base::toLowerUnicode(m.Thinking)).empty() && m.ToolCalls.empty() &&
      !m.ToolCall)
    return true;
  if (text.size() >= 5 && text.starts_with("/use ")) return true;
  return std::find(kAcknowledgements.begin(), kAcknowledgements.end(), text) != kAcknowledgements.end();
}

std::optional<std::vector<std::string>> velunorOfflineBrainContextClusters(std::string_view text) {
  const auto words = clusterWords(text);
  if (words.empty()) return std::nullopt;
  std::map<std::string, int> counts;
  // Counts each pair and each triple by its first word: "draft invoice email" gives "draft
  // invoice", "draft invoice email" and "invoice email". A single word gives none, so the result
  // is then an empty list, not null.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    counts[words[i] + " " + words[i + 1]]++;
    if (i + 2 < words.size()) counts[words[i] + " " + words[i + 1] + " " + words[i + 2]]++;
  }
  return repeatedByCount(counts, kMaxClusters);
}

OfflineBrainTaskLearning velunorOfflineBrainTaskLearning(const std::vector<store::Chat>& chats) {
  if (chats.empty()) return {};
  int prompts = 0;
  std::vector<std::string> texts;
  std::map<std::string, int> tools;
  // Keeps the end of the list, so the caller has to pass the chats with the newest last.
  const size_t firstChat = chats.size() > kTaskLearningChats ? chats.size() - kTaskLearningChats : 0;
  for (size_t c = firstChat; c < chats.size(); ++c) {
    if (!chats[c].Messages) continue;
    const auto& messages = *chats[c].Messages;
    const size_t first = messages.size() > kTaskLearningMessages ? messages.size() - kTaskLearningMessages : 0;
    for (size_t i = first; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if (velunorOfflineBrainNoiseMessage(m)) continue;
      const std::string role = base::toLowerUnicode(base::trimSpace(m.Role));
      // Counted before the content is looked at, so a user message that has only a tool call is
      // still a prompt.
      if (role == "user") ++prompts;
      if (role == "user" || role == "assistant") {
        if (auto content = base::trimSpace(m.Content); !content.empty())
          texts.emplace_back(base::utf8Prefix(content, kTaskLearningContentBytes));
        // Content that is too long is cut to its limit, but thinking that is too long is left out
        // whole.
        if (auto thinking = base::trimSpace(m.Thinking); !thinking.empty() && thinking.size() <= kTaskLearningThinkingBytes)
          texts.emplace_back(thinking);
      }
      for (const auto& call : m.ToolCalls)
        if (auto name = base::trim(call.Function.Name); !name.empty()) tools[name]++;
      if (m.ToolCall)
        if (auto name = base::trim(m.ToolCall->Function.Name); !name.empty()) tools[name]++;
    }
  }
  // Tool calls alone are enough to go on, whatever the role of their message.
  if (texts.empty() && tools.empty()) return {};

  // The texts are joined before counting, so a phrase may repeat across messages and chats.
  const auto clusters = velunorOfflineBrainContextClusters(base::join(texts, "\n")).value_or(std::vector<std::string>{});
  OfflineBrainTaskLearning out;
  for (const auto& c : clusters) out.Signals.push_back("Recurring task pattern: " + c);
  const auto toolNames = firstOf(repeatedByCount(tools, tools.size()), kMaxToolsNamed);
  if (!toolNames.empty()) out.Signals.push_back("Often uses tools like " + base::join(toolNames, ", "));
  if (out.Signals.size() > kMaxSignals) out.Signals.resize(kMaxSignals);

  std::vector<std::string> parts;
  // Each part appears only if it has something to tell, so the summary is empty when there are no
  // prompts and nothing repeats.
  if (prompts > 0) parts.push_back(fmt::format("Learns from {} recent task prompts", prompts));
  if (!clusters.empty()) parts.push_back("strongest repeated themes: " + base::join(firstOf(clusters, kMaxSummaryClusters), ", "));
  if (!toolNames.empty()) parts.push_back("common Velunor workflows: " + base::join(toolNames, ", "));
  out.Summary = base::join(parts, ". ");
  return out;
}

}  // namespace velunor::ui
