#include "app/ui/chat/context_budget.hpp"

#include <algorithm>
#include <deque>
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

int64_t estimatedToolTokens(const api::Tool& tool) { return textTokens(tool.String()); }

std::vector<std::string> fitSystemTexts(std::vector<std::string> texts, int64_t budget) {
  int64_t total = 0;
  for (const auto& t : texts) total += textTokens(t);
  if (total <= budget) return texts;
  budget = std::max<int64_t>(budget, 0);
  // A cut text carries the trim marker, which its share pays for.
  const int64_t marker = textTokens(kTrimMarker) + 1;
  for (auto& t : texts) {
    const int64_t share = budget * textTokens(t) / total;
    t = truncateTextForTokenBudget(t, std::max<int64_t>(share - marker, 1));
  }
  return texts;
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
  limit = std::max<int64_t>(limit, 32);
  // The words joined by single spaces; past this many bytes the line surely holds more than
  // `limit` characters (at most 4 bytes each), and only its first `limit` are ever shown.
  const size_t enough = static_cast<size_t>(limit + 2) * 4;
  std::string line;
  line.reserve(std::min(text.size(), enough + 8));
  size_t chars = 0;
  // ASCII, the common case, is read without decoding: its spaces are the six below.
  auto spaceAt = [&](size_t i) -> size_t {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return b == ' ' || (b >= '\t' && b <= '\r') ? 1 : 0;
    auto [r, n] = base::decodeRune(text, i);
    return base::isUnicodeSpace(r) ? n : 0;
  };
  for (size_t i = 0; i < text.size() && line.size() <= enough;) {
    if (size_t n = spaceAt(i)) {
      i += n;
      continue;
    }
    // A word, appended whole (or as far as the line needs).
    size_t j = i, wordChars = 0;
    while (j < text.size() && line.size() + (j - i) <= enough && !spaceAt(j)) {
      j += static_cast<unsigned char>(text[j]) < 0x80 ? 1 : base::decodeRune(text, j).second;
      ++wordChars;
    }
    if (!line.empty()) {
      line += ' ';
      ++chars;
    }
    line.append(text, i, j - i);
    chars += wordChars;
    i = j;
  }
  if (line.empty()) return {};
  if (static_cast<int64_t>(chars) <= limit) return line;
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

namespace {

// The trimmed-history summary, filled from the newest message back: each list keeps its newest
// distinct entries (trimmed, compared ignoring case) and stops at its count, so the walk can end
// as soon as all three are full, and a message is summarised only when its list still has room.
class recentSummary {
 public:
  bool full() const { return goals.size() >= 3 && progress.size() >= 2 && tools.size() >= 8; }
  bool onlyToolsMissing() const { return goals.size() >= 3 && progress.size() >= 2; }
  // A call's function name of an assistant message older than those added; it must outlive the summary.
  void addTool(std::string_view name) { tool(name); }
  // Whether adding the name would change nothing.
  bool toolTaken(std::string_view name) const { return name == lastTool || toolsWritten.count(name) > 0; }

  // The message must outlive the summary: tool names are remembered as they are written there.
  void add(const api::Message& m) {
    if (m.role == "tool") {
      tool(m.toolName);
    } else if (m.role == "user") {
      if (goals.size() < 3) take(goals, goalsSeen, 3, summarizeTrimmedText(m.content, 180));
    } else if (m.role == "assistant") {
      // Newest first: the calls from the last back, then the text before them.
      for (auto it = m.toolCalls.rbegin(); it != m.toolCalls.rend() && tools.size() < 8; ++it) tool(it->function.name);
      if (progress.size() < 2) take(progress, progressSeen, 2, summarizeTrimmedText(m.content, 180));
    }
  }

  std::string text() const {
    std::vector<std::string> parts;
    if (!goals.empty()) parts.push_back("Recent user goals: " + inOrder(goals, " | "));
    if (!progress.empty()) parts.push_back("Recent assistant progress: " + inOrder(progress, " | "));
    if (!tools.empty()) parts.push_back("Tools already used: " + inOrder(tools, ", "));
    return base::trim(base::join(parts, " "));
  }

 private:
  // A long history names the same few tools again and again: a name seen as written is skipped
  // before it is trimmed and lowered.
  void tool(std::string_view name) {
    if (tools.size() >= 8 || name == lastTool || !toolsWritten.insert(name).second) return;
    lastTool = name;
    take(tools, toolsSeen, 8, name);
  }
  static void take(std::vector<std::string>& list, std::unordered_set<std::string>& seen, size_t count,
                   std::string_view s) {
    if (list.size() >= count) return;
    auto t = base::trim(s);
    if (t.empty()) return;
    if (!seen.insert(base::toLowerUnicode(t)).second) return;
    list.push_back(std::move(t));
  }
  static std::string inOrder(const std::vector<std::string>& newestFirst, std::string_view sep) {
    return base::join(std::vector<std::string>(newestFirst.rbegin(), newestFirst.rend()), sep);
  }

  std::vector<std::string> goals, progress, tools;
  std::unordered_set<std::string> goalsSeen, progressSeen, toolsSeen;
  std::unordered_set<std::string_view> toolsWritten;
  std::string_view lastTool;
};

}  // namespace

std::string summarizeTrimmedMessages(const std::vector<api::Message>& msgs) {
  recentSummary sum;
  for (auto it = msgs.rbegin(); it != msgs.rend() && !sum.full(); ++it) sum.add(*it);
  return sum.text();
}

int64_t tokenBudgetForContextLength(int64_t contextLength, bool localModel) {
  int64_t length = contextLength > 0 ? contextLength : (localModel ? kRunnerDefaultContextLength : kRemoteDefaultContextLength);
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

std::vector<api::Message> trimMessagesToBudget(const std::vector<api::Message>& msgs, int64_t budget,
                                               OlderHistory* older) {
  if (msgs.empty()) return msgs;
  const size_t n = msgs.size();
  size_t lowest = n;
  auto read = [&](size_t i) {
    lowest = std::min(lowest, i);
    return &msgs[i];
  };
  struct reportLowest {
    OlderHistory* out;
    size_t& lowest;
    std::vector<int64_t>* tail;
    size_t n;
    ~reportLowest() {
      if (out) out->lowestRead = std::min(lowest, n - tail->size());
    }
  };
  // Estimates from the newest message back, made as the walks reach them: every message counts at
  // least 1, so no walk goes further back than the budget.
  std::vector<int64_t> tail;
  auto est = [&](size_t i) {
    const size_t k = n - 1 - i;
    while (tail.size() <= k) tail.push_back(estimatedMessageTokens(msgs[n - 1 - tail.size()]));
    return tail[k];
  };
  const reportLowest report{older, lowest, &tail, n};
  {
    int64_t total = 0;
    size_t i = n;
    while (i > 0 && total <= budget) total += est(--i);
    if (total <= budget) return msgs;
  }
  size_t sysEnd = 0;
  while (sysEnd < n && msgs[sysEnd].role == "system") ++sysEnd;

  int64_t sysSum = 0;
  for (size_t i = 0; i < sysEnd; ++i) sysSum += n - 1 - i < tail.size() ? tail[n - 1 - i] : estimatedMessageTokens(msgs[i]);
  const int64_t room = std::max<int64_t>(budget - sysSum - 96, 512);

  // Walk from the newest message back while the messages fit.
  size_t keptStart = n;
  int64_t used = 0;
  bool stopped = false;
  size_t stoppedAt = 0;
  std::optional<api::Message> shortened;
  for (size_t i = n; i-- > sysEnd;) {
    if (used + est(i) <= room) {
      used += est(i);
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
    while (a > sysEnd && read(a - 1)->role == "tool") --a;
    (void)read(a);  // the walk ends here, at a message or at the start of the history
    bool paired = a > sysEnd && msgs[a - 1].role == "assistant" && !msgs[a - 1].toolCalls.empty();
    if (paired) {
      for (size_t k = 0; k < lead && paired; ++k) paired = answersCallOf(kept[k].second, msgs[a - 1]);
      for (size_t j = a; j < first && paired; ++j) paired = answersCallOf(msgs[j], msgs[a - 1]);
    }
    if (paired) {
      const size_t from = a - 1;
      int64_t need = 0;
      for (size_t j = from; j < first; ++j) need += est(j);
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

  // The dropped part is summarised from its newest message back, only as far as the summary keeps.
  recentSummary sum;
  if (shortenedDropped && droppedEnd <= stoppedAt) sum.add(msgs[stoppedAt]);
  for (size_t i = std::max(droppedEnd, sysEnd); i-- > sysEnd && !sum.full();) sum.add(msgs[i]);
  // Names read from the store must outlive the summary, which keeps views of them.
  std::deque<std::string> olderNames;
  if (older && !sum.full()) {
    if (!sum.onlyToolsMissing() || !older->toolNames || std::min(lowest, n - tail.size()) <= older->boundary) {
      older->olderNeeded = true;
    } else {
      auto r = older->toolNames([&](std::string_view name) { return sum.toolTaken(name); },
                                [&](std::string_view name) {
                                  sum.addTool(olderNames.emplace_back(name));
                                  return !sum.full();
                                });
      if (!r) older->olderNeeded = true;
    }
  }

  std::vector<api::Message> out;
  out.reserve(sysEnd + 1 + kept.size());
  out.insert(out.end(), msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(sysEnd));
  api::Message note;
  note.role = "system";
  note.content = "Earlier chat history was trimmed to fit the model context window. " + sum.text() +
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
