#include "app/ui/chat/tool_rank.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "app/tools/tool_assistant.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

bool asciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A plural's last "s" goes, so "files" meets "file"; short words and "ss" endings stay.
std::string stem(std::string w) {
  if (w.size() >= 4 && w.back() == 's' && w[w.size() - 2] != 's') w.pop_back();
  return w;
}

// Words that say nothing of a task.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words = {
      "the",   "and",   "for",   "with",  "that",  "this",   "from",  "into",   "your",  "you",   "are",  "was",
      "were",  "will",  "can",   "could", "would", "should", "please", "what", "when",  "where", "which", "who",
      "how",   "all",   "any",   "some",  "then",  "than",   "them",  "they",  "there", "here",  "have", "has",
      "had",   "not",   "but",   "our",   "out",   "use",    "using", "make",  "get",   "let",   "want", "need",
      "about", "also",  "just",  "like",  "one",   "new",    "its",   "may",   "each",  "only",  "more", "most",
      "other", "such",  "very",  "via",   "per",    "now",   "too",   "tool", "tools",
      "call",  "give",  "show",  "tell",  "help",  "thank",  "thanks", "hello", "hi",   "yes",   "okay", "over",
      "under", "after", "before", "again", "these", "those", "their", "been",  "being", "does",  "did",  "done",
  };
  return words;
}

// Lower-case words of letters and digits, stemmed; a byte above ASCII counts as a letter, so the
// words of other scripts stay whole.
std::vector<std::string> wordsOf(std::string_view text) {
  const std::string lower = base::toLowerUnicode(text);
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 3 && !stopWords().contains(cur)) out.push_back(stem(std::move(cur)));
    cur.clear();
  };
  for (unsigned char c : lower) {
    if (asciiAlnum(c) || c >= 0x80) cur.push_back(static_cast<char>(c));
    else flush();
  }
  flush();
  return out;
}

// The message's runs that may be a tool name: letters, digits, "_" and "." inside (a byte above
// ASCII counts as a letter, though no name has one).
std::vector<std::string> nameTokensOf(std::string_view text) {
  const std::string lower = base::toLowerUnicode(text);
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    while (!cur.empty() && (cur.back() == '.' || cur.back() == '_')) cur.pop_back();
    if (!cur.empty()) out.push_back(std::move(cur));
    cur.clear();
  };
  for (unsigned char c : lower) {
    if (asciiAlnum(c) || c >= 0x80 || c == '_' || (c == '.' && !cur.empty())) cur.push_back(static_cast<char>(c));
    else flush();
  }
  flush();
  return out;
}

// A tool's description words, kept for the process while the description stays the same (most
// never change; some name the request's folder).
std::shared_ptr<const std::set<std::string>> descriptionWords(std::string_view name, std::string_view description) {
  struct kept {
    std::string description;
    std::shared_ptr<const std::set<std::string>> words;
  };
  static std::mutex mu;
  static std::map<std::string, kept, std::less<>> cache;
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(name); it != cache.end() && it->second.description == description) return it->second.words;
  }
  auto list = wordsOf(description);
  auto words = std::make_shared<const std::set<std::string>>(list.begin(), list.end());
  std::lock_guard lock(mu);
  cache.insert_or_assign(std::string(name), kept{std::string(description), words});
  return words;
}

std::vector<std::string> nameParts(std::string_view name) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : name) {
    if (c == '_' || c == '.') {
      if (!cur.empty()) out.push_back(stem(std::move(cur)));
      cur.clear();
    } else {
      cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  if (!cur.empty()) out.push_back(stem(std::move(cur)));
  return out;
}

// Whether the message names a goal word of the category: a phrase within its text, a word among
// its words.
bool categoryNamed(std::string_view category, const std::set<std::string>& words, std::string_view loweredText) {
  for (auto phrase : tools::categoryGoalWords(category)) {
    if (phrase.find(' ') != std::string_view::npos ? base::contains(loweredText, phrase)
                                                   : words.contains(stem(std::string(phrase))))
      return true;
  }
  return false;
}

// How strongly the message's words point at the tool: 3 for a word of its name, 2 once for a word
// of its category (`categoryHit`), 1 for a word of its description.
int wordScore(const RankedTool& tool, bool categoryHit, const std::set<std::string>& words) {
  int score = categoryHit ? 2 : 0;
  const auto parts = nameParts(tool.Name);
  auto desc = descriptionWords(tool.Name, tool.Description);
  for (const auto& w : words) {
    if (std::find(parts.begin(), parts.end(), w) != parts.end()) score += 3;
    else if (desc->contains(w)) score += 1;
  }
  return score;
}

}  // namespace

std::vector<size_t> rankTools(const std::vector<RankedTool>& tools, const ToolRankInput& in,
                              const tools::Catalogue& catalogue) {
  const size_t n = tools.size();
  std::vector<const tools::CatalogueEntry*> entries(n);
  std::map<std::string, size_t, std::less<>> byName;  // lower-case name or alias -> position
  for (size_t i = 0; i < n; ++i) {
    entries[i] = catalogue.resolve(tools[i].Name);
    byName.emplace(base::toLowerUnicode(tools[i].Name), i);
    if (entries[i])
      for (const auto& alias : entries[i]->Traits.Aliases) byName.emplace(base::toLowerUnicode(alias), i);
  }
  std::vector<size_t> order;
  std::vector<bool> taken(n, false);
  auto take = [&](size_t i) {
    if (taken[i]) return false;
    taken[i] = true;
    order.push_back(i);
    return true;
  };

  // Named in the message, in the order they appear; the other runs are the message's words.
  std::vector<std::string> list;
  for (const auto& token : nameTokensOf(in.LatestUserText)) {
    if (auto it = byName.find(token); it != byName.end()) {
      take(it->second);
    } else {
      auto words = wordsOf(token);
      list.insert(list.end(), words.begin(), words.end());
    }
  }
  // Called lately, newest first.
  size_t recent = 0;
  for (const auto& name : in.RecentCalls) {
    if (recent == kRecentCallTools) break;
    if (auto it = byName.find(base::toLowerUnicode(name)); it != byName.end() && take(it->second)) ++recent;
  }
  // The strongest matches of the message's words.
  if (!list.empty()) {
    const std::set<std::string> words(list.begin(), list.end());
    const std::string lowered = base::toLowerUnicode(in.LatestUserText);
    std::vector<std::pair<int, size_t>> matched;
    // Each category is looked for in the message once, not once per tool of it.
    std::map<std::string_view, bool> categories;
    for (size_t i = 0; i < n; ++i) {
      if (taken[i]) continue;
      bool hit = false;
      if (entries[i]) {
        const std::string_view category = tools::toolCategoryName(entries[i]->Category);
        auto it = categories.find(category);
        if (it == categories.end()) it = categories.emplace(category, categoryNamed(category, words, lowered)).first;
        hit = it->second;
      }
      if (int s = wordScore(tools[i], hit, words); s >= 3) matched.emplace_back(s, i);
    }
    auto priority = [&](size_t i) { return entries[i] ? entries[i]->Traits.Priority : tools::kDefaultToolPriority; };
    std::sort(matched.begin(), matched.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      if (priority(a.second) != priority(b.second)) return priority(a.second) < priority(b.second);
      return tools[a.second].Name < tools[b.second].Name;
    });
    for (size_t k = 0; k < matched.size() && k < kWordMatchedTools; ++k) take(matched[k].second);
  }

  // The rest by priority; among equals the groups take turns, each in name order.
  struct key {
    int priority = 0;
    size_t turn = 0;
    int group = 0;
    std::string_view name;
    size_t at = 0;
  };
  std::vector<key> rest;
  for (size_t i = 0; i < n; ++i) {
    if (taken[i]) continue;
    const auto* e = entries[i];
    rest.push_back({e ? e->Traits.Priority : tools::kDefaultToolPriority, 0, e ? static_cast<int>(e->Group) : 1000,
                    tools[i].Name, i});
  }
  std::sort(rest.begin(), rest.end(), [](const key& a, const key& b) {
    return std::tie(a.priority, a.group, a.name) < std::tie(b.priority, b.group, b.name);
  });
  for (size_t i = 0; i < rest.size();) {
    size_t j = i;
    while (j < rest.size() && rest[j].priority == rest[i].priority && rest[j].group == rest[i].group) ++j;
    for (size_t k = i; k < j; ++k) rest[k].turn = k - i;
    i = j;
  }
  std::sort(rest.begin(), rest.end(), [](const key& a, const key& b) {
    return std::tie(a.priority, a.turn, a.group, a.name) < std::tie(b.priority, b.turn, b.group, b.name);
  });
  for (const auto& k : rest) take(k.at);
  return order;
}

std::vector<std::string> recentToolCalls(const store::Chat& chat) {
  std::vector<std::string> out;
  if (!chat.Messages) return out;
  const auto& msgs = *chat.Messages;
  const size_t from = msgs.size() > kRecentCallMessages ? msgs.size() - kRecentCallMessages : 0;
  for (size_t i = msgs.size(); i-- > from;) {
    const auto& calls = msgs[i].ToolCalls;
    for (auto c = calls.rbegin(); c != calls.rend(); ++c)
      if (std::find(out.begin(), out.end(), c->Function.Name) == out.end()) out.push_back(c->Function.Name);
  }
  return out;
}

}  // namespace velunor::ui
