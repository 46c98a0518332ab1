#include "app/ui/chat/context_budget.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "app/ui/providers/providers.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

constexpr int64_t kImageTokens = 256;

int64_t textTokens(std::string_view text) {
  auto t = base::trimSpace(text);
  if (t.empty()) return 0;
  return std::max<int64_t>(1, (static_cast<int64_t>(base::runeCount(t)) + 3) / 4);
}

// Byte offset after the first `chars` code points (invalid bytes count one each).
size_t byteOffsetOfChar(std::string_view s, size_t chars) {
  size_t i = 0;
  for (size_t k = 0; k < chars && i < s.size(); ++k) i += base::decodeRune(s, i).second;
  return i;
}

}  // namespace

int64_t estimateVelunorTokens(const std::vector<std::string_view>& texts) {
  int64_t sum = 0;
  for (auto t : texts) sum += textTokens(t);
  return sum;
}

int64_t estimatedMessageTokens(const api::Message& msg) {
  int64_t sum = estimateVelunorTokens({msg.content, msg.thinking, msg.toolName, msg.role});
  for (const auto& call : msg.toolCalls) {
    sum += textTokens(call.function.name);
    auto args = call.function.arguments.MarshalJSON();
    if (args != "null" && args != "{}") sum += textTokens(args);
  }
  sum += kImageTokens * static_cast<int64_t>(msg.images.size());
  return std::max<int64_t>(sum, 1);
}

std::string truncateTextForTokenBudget(std::string_view text, int64_t budget) {
  if (budget <= 0) return {};
  if (textTokens(text) <= budget) return std::string(text);
  const int64_t limit = std::max<int64_t>(budget * 4, 160);
  const auto chars = static_cast<int64_t>(base::runeCount(text));
  if (chars <= limit) return std::string(text);
  const int64_t lead = limit * 2 / 3;
  const int64_t trail = limit - lead;
  std::string out(text.substr(0, byteOffsetOfChar(text, static_cast<size_t>(lead))));
  out += kTrimMarker;
  out += text.substr(byteOffsetOfChar(text, static_cast<size_t>(chars - trail)));
  return out;
}

api::Message truncateMessageForBudget(int64_t budget, api::Message msg) {
  budget = std::max<int64_t>(budget, 1);
  if (estimatedMessageTokens(msg) <= budget) return msg;
  if (!msg.content.empty()) msg.content = truncateTextForTokenBudget(msg.content, std::max<int64_t>(budget * 3 / 4, 256));
  const int64_t remainder = budget - estimateVelunorTokens({msg.content, msg.role, msg.toolName});
  if (remainder > 96 && !msg.thinking.empty()) {
    msg.thinking = truncateTextForTokenBudget(msg.thinking, remainder);
  } else {
    msg.thinking.clear();
  }
  return msg;
}

std::string summarizeTrimmedText(std::string_view text, int64_t limit) {
  auto words = base::fields(text);  // trims and collapses every run of white space, line breaks included
  if (words.empty()) return {};
  std::string line;
  for (auto w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  limit = std::max<int64_t>(limit, 32);
  if (static_cast<int64_t>(base::runeCount(line)) <= limit) return line;
  std::string cut(base::trimSpace(std::string_view(line).substr(0, byteOffsetOfChar(line, static_cast<size_t>(limit)))));
  return cut + "...";
}

std::vector<std::string> dedupeRecentStrings(const std::vector<std::string>& list, int64_t count) {
  std::vector<std::string> taken;
  if (count <= 0) return taken;
  std::unordered_set<std::string> seen;
  for (auto it = list.rbegin(); it != list.rend() && static_cast<int64_t>(taken.size()) < count; ++it) {
    auto t = base::trim(*it);
    if (t.empty()) continue;
    if (!seen.insert(base::toLowerUnicode(t)).second) continue;
    taken.push_back(std::move(t));
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

std::string summarizeTrimmedMessages(const std::vector<api::Message>& msgs) {
  if (msgs.empty()) return {};
  std::vector<std::string> goals, progress, tools;
  auto add = [](std::vector<std::string>& list, std::string s) {
    if (!s.empty()) list.push_back(std::move(s));
  };
  for (const auto& m : msgs) {
    if (m.role == "tool") {
      add(tools, base::trim(m.toolName));
    } else if (m.role == "user") {
      add(goals, summarizeTrimmedText(m.content, 180));
    } else if (m.role == "assistant") {
      add(progress, summarizeTrimmedText(m.content, 180));
      for (const auto& c : m.toolCalls) add(tools, base::trim(c.function.name));
    }
  }
  std::vector<std::string> parts;
  if (auto g = dedupeRecentStrings(goals, 3); !g.empty()) parts.push_back("Recent user goals: " + base::join(g, " | "));
  if (auto p = dedupeRecentStrings(progress, 2); !p.empty())
    parts.push_back("Recent assistant progress: " + base::join(p, " | "));
  if (auto t = dedupeRecentStrings(tools, 8); !t.empty()) parts.push_back("Tools already used: " + base::join(t, ", "));
  return base::trim(base::join(parts, " "));
}

int64_t tokenBudgetForContextLength(int64_t contextLength, bool localModel) {
  int64_t length = contextLength > 0 ? contextLength : (localModel ? 4096 : 16384);
  int64_t percent = length < 16384 ? 64 : (length < 65536 ? 78 : 80);
  return std::max<int64_t>(length * percent / 100, 1800);
}

int64_t chatMessageTokenBudget(int64_t contextLength, std::string_view modelID) {
  return tokenBudgetForContextLength(contextLength, modelProviderName(modelID) == "tarnik");
}

namespace {

// Whether the assistant message made the call that the tool message answers. Without ids on both
// sides, position decides: a tool message answers the nearest assistant message with calls.
bool answersCallOf(const api::Message& tool, const api::Message& assistant) {
  if (tool.toolCallID.empty()) return true;
  bool anyID = false;
  for (const auto& c : assistant.toolCalls) {
    if (c.id == tool.toolCallID) return true;
    anyID = anyID || !c.id.empty();
  }
  return !anyID;
}

}  // namespace

std::vector<api::Message> trimMessagesToBudget(const std::vector<api::Message>& msgs, int64_t budget) {
  if (msgs.empty()) return msgs;
  const size_t n = msgs.size();
  std::vector<int64_t> est(n);
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += est[i] = estimatedMessageTokens(msgs[i]);
  size_t sysEnd = 0;
  while (sysEnd < n && msgs[sysEnd].role == "system") ++sysEnd;
  if (total <= budget) return msgs;

  int64_t sysSum = 0;
  for (size_t i = 0; i < sysEnd; ++i) sysSum += est[i];
  const int64_t room = std::max<int64_t>(budget - sysSum - 96, 512);

  // Walk from the newest message back while the messages fit.
  size_t keptStart = n;
  int64_t used = 0;
  bool stopped = false;
  size_t stoppedAt = 0;
  std::optional<api::Message> shortened;
  for (size_t i = n; i-- > sysEnd;) {
    if (used + est[i] <= room) {
      used += est[i];
      keptStart = i;
      continue;
    }
    stopped = true;
    stoppedAt = i;
    if (keptStart == n) {
      shortened = truncateMessageForBudget(room, msgs[i]);
      used = estimatedMessageTokens(*shortened);
    }
    break;
  }
  if (!stopped) return msgs;

  // The kept messages as (index, message); the shortened newest message stands at its own index.
  std::vector<std::pair<size_t, api::Message>> kept;
  if (shortened) kept.emplace_back(stoppedAt, std::move(*shortened));
  for (size_t i = keptStart; i < n; ++i) kept.emplace_back(i, msgs[i]);
  // Index range of the dropped part: [sysEnd, droppedEnd), plus the shortened message.
  size_t droppedEnd = shortened ? stoppedAt : stoppedAt + 1;
  bool shortenedDropped = shortened.has_value();

  // A kept part that begins with tool results keeps the assistant message of their calls, and the
  // results between that message and the kept part, or else loses those tool results.
  size_t lead = 0;
  while (lead < kept.size() && kept[lead].second.role == "tool") ++lead;
  if (lead > 0) {
    const size_t first = kept.front().first;
    size_t a = first;
    while (a > sysEnd && msgs[a - 1].role == "tool") --a;
    bool paired = a > sysEnd && msgs[a - 1].role == "assistant" && !msgs[a - 1].toolCalls.empty();
    if (paired) {
      for (size_t k = 0; k < lead && paired; ++k) paired = answersCallOf(kept[k].second, msgs[a - 1]);
      for (size_t j = a; j < first && paired; ++j) paired = answersCallOf(msgs[j], msgs[a - 1]);
    }
    if (paired) {
      const size_t from = a - 1;
      int64_t need = 0;
      for (size_t j = from; j < first; ++j) need += est[j];
      const int64_t left = room - used;
      std::vector<std::pair<size_t, api::Message>> pulled;
      const auto count = static_cast<int64_t>(first - from);
      for (size_t j = from; j < first; ++j) {
        pulled.emplace_back(j, need <= left ? msgs[j] : truncateMessageForBudget(std::max<int64_t>(left, 0) / count, msgs[j]));
      }
      kept.insert(kept.begin(), std::make_move_iterator(pulled.begin()), std::make_move_iterator(pulled.end()));
      droppedEnd = std::min(droppedEnd, from);
    } else {
      // The orphaned results join the dropped part.
      const bool shortenedLead = shortened && kept.front().first == stoppedAt;
      droppedEnd = kept[lead - 1].first + 1;
      if (shortenedLead) shortenedDropped = false;  // now inside the dropped range itself
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(lead));
    }
  }

  std::vector<api::Message> dropped(msgs.begin() + static_cast<std::ptrdiff_t>(sysEnd),
                                    msgs.begin() + static_cast<std::ptrdiff_t>(std::max(droppedEnd, sysEnd)));
  if (shortenedDropped && droppedEnd <= stoppedAt) dropped.push_back(msgs[stoppedAt]);

  std::vector<api::Message> out(msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(sysEnd));
  api::Message note;
  note.role = "system";
  note.content = "Earlier chat history was trimmed to fit the model context window. " + summarizeTrimmedMessages(dropped) +
                 " Prioritize the most recent messages and ask the user for a recap if older details are needed.";
  out.push_back(std::move(note));
  for (auto& [i, m] : kept) out.push_back(std::move(m));
  return out;
}

std::vector<api::Message> trimMessagesForContext(int64_t contextLength, const std::vector<api::Message>& msgs,
                                                 std::string_view modelID) {
  if (msgs.empty()) return msgs;
  return trimMessagesToBudget(msgs, chatMessageTokenBudget(contextLength, modelID));
}

}  // namespace velunor::ui
