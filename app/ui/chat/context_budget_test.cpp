/*
 * Checks how messages are counted in tokens and cut to fit a model's context window. The tests go
 * up in layers: the estimate, the budget for a context length, cuts to one text or message, and
 * then the trimming of a whole history, which builds on these. The last part compares that
 * trimming with a plain second implementation, in the reference namespace, over seeded random
 * histories. Expected figures rest on one token per four characters, so a change there shifts
 * numbers throughout.
 */
#include "app/ui/chat/context_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/ui/routes/store_test_support.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

api::Message msg(std::string role, std::string content) {
  api::Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

api::ToolCall call(std::string id, std::string name) {
  api::ToolCall c;
  c.id = std::move(id);
  c.function.name = std::move(name);
  c.function.arguments = api::ToolCallFunctionArguments::New();
  return c;
}

api::Message toolResult(std::string id, std::string name, std::string content) {
  auto m = msg("tool", std::move(content));
  m.toolName = std::move(name);
  m.toolCallID = std::move(id);
  return m;
}

// Each string is trimmed and rounded up by itself before the sum: five characters give 2, and
// three single letters give 3 although together they would not fill one token.
TEST(TokenEstimate, CountsQuartersOfCharacters) {
  EXPECT_EQ(estimateVelunorTokens({"  hello  "}), 2);
  EXPECT_EQ(estimateVelunorTokens({""}), 0);
  EXPECT_EQ(estimateVelunorTokens({"    "}), 0);
  EXPECT_EQ(estimateVelunorTokens({"a", "b", "c"}), 3);
  EXPECT_EQ(estimateVelunorTokens({"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}), 2);  // five characters, ten bytes

  auto m = msg("user", "hi");
  // Each image costs a flat 256: 1 for the role, 1 for "hi" and 2 * 256 make 514.
  m.images = {"a", "b"};
  EXPECT_EQ(estimatedMessageTokens(m), 514);

  // "assistant" and "read_file" have nine characters each, so 3 tokens apiece; the call's id is
  // not counted.
  auto a = msg("assistant", "");
  a.toolCalls.push_back(call("1", "read_file"));
  EXPECT_EQ(estimatedMessageTokens(a), 3 + 3);  // empty arguments add nothing
  a.toolCalls[0].function.arguments.Set("path", "a-long-file-name.txt");
  // Arguments count as their JSON text: {"path":"a-long-file-name.txt"} has 31 characters, which
  // rounds up to 8.
  EXPECT_EQ(estimatedMessageTokens(a), 3 + 3 + 8);
  EXPECT_EQ(estimatedMessageTokens(msg("", "")), 1);
}

// The rows follow 64 percent of the length below 16384, 78 percent at 16384 and 32768, and 80
// percent for the two largest, with the fraction dropped: 4096 * 0.64 = 2621.44 gives 2621. For
// 2048 that share would be 1310, so the floor of 1800 applies instead.
TEST(TokenBudget, FollowsTheContextLength) {
  const std::vector<std::pair<int64_t, int64_t>> table = {{2048, 1800},   {4096, 2621},   {8192, 5242},
                                                          {16383, 10485}, {16384, 12779}, {32768, 25559},
                                                          {65536, 52428}, {131072, 104857}};
  for (auto [length, budget] : table) {
    EXPECT_EQ(tokenBudgetForContextLength(length, true), budget) << length;
    EXPECT_EQ(tokenBudgetForContextLength(length, false), budget) << length;
  }
  // Only with a length of 0 does the flag matter: true gives the budget of 4096, false that of
  // 16384.
  EXPECT_EQ(tokenBudgetForContextLength(0, true), 2621);
  EXPECT_EQ(tokenBudgetForContextLength(0, false), 12779);
}

class StoredBudget : public testing::StoreRouteTest {};

TEST_F(StoredBudget, ReadsTheSettingAndTheProvider) {
  // With the settings untouched the model name picks the default, as the flag does for length 0
  // above; a stored length then overrides it for both models.
  EXPECT_EQ(chatMessageTokenBudget(settings().ContextLength, "llama3.2:latest"), 2621);
  EXPECT_EQ(chatMessageTokenBudget(settings().ContextLength, "openrouter/anthropic/claude-3.5-sonnet"), 12779);
  auto s = settings();
  s.ContextLength = 2048;
  saveSettings(s);
  EXPECT_EQ(chatMessageTokenBudget(settings().ContextLength, "llama3.2:latest"), 1800);
  EXPECT_EQ(chatMessageTokenBudget(settings().ContextLength, "openrouter/anthropic/claude-3.5-sonnet"), 1800);
}

TEST(TextCuts, TruncateKeepsHeadAndTailAroundTheMarker) {
  EXPECT_EQ(truncateTextForTokenBudget("anything", 0), "");
  const std::string short150(150, 'x');
  EXPECT_EQ(truncateTextForTokenBudget(short150, 10), short150);  // the limit is 160 characters

  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  // A budget of 100 allows 400 characters, split into the first 266 (two thirds, rounded down) and
  // the last 134. The marker comes on top of these.
  auto cut = truncateTextForTokenBudget(text, 100);
  ASSERT_NE(cut.find(kTrimMarker), std::string::npos);
  EXPECT_EQ(cut.substr(0, 266), text.substr(0, 266));
  EXPECT_EQ(cut.size(), 266 + kTrimMarker.size() + 134);
  EXPECT_EQ(cut.substr(cut.size() - 134), text.substr(text.size() - 134));

  // Multi-byte characters are counted and cut whole.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xE2\x82\xAC";  // the euro sign
  // 40 tokens are 160 characters here, or 480 bytes; a cut placed by bytes could land inside a
  // three-byte character.
  auto wcut = truncateTextForTokenBudget(wide, 40);
  EXPECT_TRUE(base::validUtf8(wcut));
  EXPECT_EQ(base::runeCount(wcut), 160 + base::runeCount(kTrimMarker));
}

TEST(TextCuts, SummariesAndRecentStrings) {
  EXPECT_EQ(summarizeTrimmedText("  a\r\n\tb   c  ", 100), "a b c");
  EXPECT_EQ(summarizeTrimmedText("   ", 100), "");
  const std::string forty = "0123456789 123456789 123456789 123456789";
  // A limit of 10 is raised to 32, and the three dots are added beyond it.
  EXPECT_EQ(summarizeTrimmedText(forty, 10), "0123456789 123456789 123456789 1...");
  EXPECT_EQ(summarizeTrimmedText(forty.substr(0, 32), 10), forty.substr(0, 32));
  EXPECT_EQ(summarizeTrimmedText("0123456789 123456789 12345678901 x", 32), "0123456789 123456789 12345678901...");
  const std::string thirty1 = "0123456789012345678901234567890 x";
  EXPECT_EQ(summarizeTrimmedText(thirty1, 32), "0123456789012345678901234567890...");  // trailing space trimmed
  // Spaces beyond ASCII part words too; characters, not bytes, count against the limit.
  EXPECT_EQ(summarizeTrimmedText("\xc2\xa0" "caf\xc3\xa9\xe3\x80\x80\xc3\xbc\xff  x\n", 100), "caf\xc3\xa9 \xc3\xbc\xff x");
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\xc3\xa9";
  std::string cut;
  for (int i = 0; i < 32; ++i) cut += "\xc3\xa9";
  EXPECT_EQ(summarizeTrimmedText(accents, 32), cut + "...");
  EXPECT_EQ(summarizeTrimmedText(accents.substr(0, 64), 32), accents.substr(0, 64));

  using V = std::vector<std::string>;
  // Entries are compared without case or outer spaces, and the last occurrence wins with its
  // spelling and place, so "A" gives way to the later "a". The limit keeps the entries nearest the
  // end: 2 leaves a and c and loses b.
  EXPECT_EQ(dedupeRecentStrings({"A", "b", "a", " c "}, 2), (V{"a", "c"}));
  EXPECT_EQ(dedupeRecentStrings({"A", "b", "a", " c "}, 5), (V{"b", "a", "c"}));
  EXPECT_EQ(dedupeRecentStrings({"A", "", "  "}, 0), V{});

  auto a = msg("assistant", "Working on it");
  a.toolCalls.push_back(call("", " web_search "));
  std::vector<api::Message> list = {msg("user", "first goal"), a, toolResult("", "web_search", "{}"),
                                    msg("system", "ignored"), msg("user", "second\ngoal")};
  EXPECT_EQ(summarizeTrimmedMessages(list),
            "Recent user goals: first goal | second goal Recent assistant progress: Working on it Tools already used: "
            "web_search");
  EXPECT_EQ(summarizeTrimmedMessages({}), "");
}

TEST(MessageCuts, ShortenContentThenThinking) {
  auto m = msg("assistant", std::string(8000, 'c'));
  m.thinking = std::string(8000, 't');
  // Content and thinking estimate at 2000 tokens each. Content is cut first, to three quarters of
  // the budget, and thinking gets what then remains.
  auto cut = truncateMessageForBudget(1000, m);
  EXPECT_NE(cut.content.find(kTrimMarker), std::string::npos);
  EXPECT_EQ(base::runeCount(cut.content), 750 * 4 + base::runeCount(kTrimMarker));
  EXPECT_FALSE(cut.thinking.empty());  // about 230 tokens remain for it
  EXPECT_LT(cut.thinking.size(), 1200u);

  auto tight = truncateMessageForBudget(300, m);
  EXPECT_TRUE(tight.thinking.empty());  // content cut to 256 leaves under 96
  auto fits = msg("user", "small");
  EXPECT_EQ(truncateMessageForBudget(0, fits).content, "small");  // budget counts as 1; estimate 3 > 1 but content short
}

// A history of numbered turns whose messages each estimate about `tokens`.
std::vector<api::Message> history(int turns, int tokens) {
  // Two system messages in front let the tests check that the whole leading block survives, not
  // just its first message.
  std::vector<api::Message> out = {msg("system", "You are Velunor."), msg("system", "Second system message.")};
  for (int i = 0; i < turns; ++i) {
    out.push_back(msg("user", "question " + std::to_string(i) + " " + std::string(tokens * 4, 'q')));
    out.push_back(msg("assistant", "answer " + std::to_string(i) + " " + std::string(tokens * 4, 'a')));
  }
  return out;
}

TEST(Trim, FittingRequestIsUnchanged) {
  auto h = history(3, 10);
  auto out = trimMessagesToBudget(h, 10000);
  ASSERT_EQ(out.size(), h.size());
  for (size_t i = 0; i < h.size(); ++i) EXPECT_EQ(out[i].content, h[i].content);
  EXPECT_TRUE(trimMessagesToBudget({}, 10).empty());
}

TEST(Trim, KeepsSystemBlockNoteAndNewestWithinBudget) {
  auto h = history(50, 100);
  // The system block costs 6 + 8 and the note's reserve is 96, so the room is 2511. Questions cost
  // 104 and answers 106: eleven full turns take 2310, answer 38 makes it 2416, and question 38 no
  // longer fits in the 95 left. The kept part therefore starts with an answer.
  const int64_t budget = 2621;
  auto out = trimMessagesToBudget(h, budget);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0].content, "You are Velunor.");
  EXPECT_EQ(out[1].content, "Second system message.");
  EXPECT_EQ(out[2].role, "system");
  EXPECT_TRUE(base::startsWith(out[2].content, "Earlier chat history was trimmed to fit the model context window. "
                                               "Recent user goals: "));
  EXPECT_TRUE(base::endsWith(out[2].content,
                             " Prioritize the most recent messages and ask the user for a recap if older details are needed."));
  // The newest messages, in order, ending with the last answer.
  EXPECT_TRUE(base::startsWith(out.back().content, "answer 49 "));
  int64_t keptSum = 0;
  for (size_t i = 3; i < out.size(); ++i) keptSum += estimatedMessageTokens(out[i]);
  const int64_t room = budget - estimatedMessageTokens(out[0]) - estimatedMessageTokens(out[1]) - 96;
  EXPECT_LE(keptSum, room);
  EXPECT_GT(keptSum + 2 * 102, room);  // one more turn would not have fitted
  // The summary names the goals of the dropped part, newest last.
  EXPECT_NE(out[2].content.find("Recent user goals: question 36 "), std::string::npos);
  EXPECT_NE(out[2].content.find("| question 38 "), std::string::npos);
}

TEST(Trim, LaterSystemMessagesAreNotProtected) {
  auto h = history(20, 100);
  // Index 4 lies behind the first question and answer, so this message is outside the leading
  // system block and ages out like the others.
  h.insert(h.begin() + 4, msg("system", "mid-history system note"));
  auto out = trimMessagesToBudget(h, 1800);
  for (size_t i = 3; i < out.size(); ++i) EXPECT_NE(out[i].content, "mid-history system note");
}

TEST(Trim, OversizedNewestMessageIsCutAndSummarised) {
  // Nothing has been kept yet when the newest message proves too large, so it is shortened rather
  // than dropped. It then counts twice: as a goal in the note and as the cut message itself.
  std::vector<api::Message> h = {msg("system", "sys"), msg("user", "Please review " + std::string(40000, 'z'))};
  auto out = trimMessagesToBudget(h, 1800);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].role, "system");
  EXPECT_NE(out[1].content.find("Recent user goals: Please review zzz"), std::string::npos);
  EXPECT_EQ(out[2].role, "user");
  EXPECT_NE(out[2].content.find(kTrimMarker), std::string::npos);
  EXPECT_TRUE(base::startsWith(out[2].content, "Please review "));
  // The room is 1800 - 3 - 96 = 1701 tokens; content is cut to three quarters of it (1275 tokens).
  EXPECT_EQ(base::runeCount(out[2].content), 1275 * 4 + base::runeCount(kTrimMarker));
}

TEST(Trim, NeverSplitsACallFromItsResults) {
  // An assistant message with two calls, then both results; the kept part starts inside the results.
  for (bool withIDs : {true, false}) {
    auto h = history(10, 100);
    auto a = msg("assistant", "Let me look that up " + std::string(400, 'p'));
    a.toolCalls = {call(withIDs ? "call_1" : "", "web_search"), call(withIDs ? "call_2" : "", "web_fetch")};
    h.push_back(a);
    h.push_back(toolResult(withIDs ? "call_1" : "", "web_search", "first result " + std::string(1600, 'r')));
    h.push_back(toolResult(withIDs ? "call_2" : "", "web_fetch", "second result " + std::string(400, 's')));
    // The budget leaves room for the last result only.
    const int64_t room = estimatedMessageTokens(h.back()) + 20;
    const int64_t sys = estimatedMessageTokens(h[0]) + estimatedMessageTokens(h[1]);
    // The last result plus 20 stays under 512, so the room comes to exactly 512. The calling
    // message does not fit and has to be fetched back so that both results stay behind it.
    auto out = trimMessagesToBudget(h, std::max<int64_t>(room, 512) + sys + 96);
    ASSERT_GE(out.size(), 6u) << withIDs;
    // Every tool message sent follows its assistant message, and every call has its result.
    size_t firstKept = 3;
    EXPECT_EQ(out[firstKept].role, "assistant") << withIDs;
    EXPECT_EQ(out[firstKept].toolCalls.size(), 2u);
    EXPECT_EQ(out[firstKept + 1].toolName, "web_search");
    EXPECT_EQ(out[firstKept + 2].toolName, "web_fetch");
    EXPECT_EQ(out.size(), firstKept + 3);
    // The call and its results count as kept, so the dropped part ends with answer 9 and its
    // newest goal is question 9.
    EXPECT_NE(out[2].content.find("question 9"), std::string::npos);
  }
}

TEST(Trim, OrphanedResultsAreDropped) {
  // Tool results that follow a user message (no assistant call in front of them) are not sent alone.
  auto h = history(10, 100);
  // The room is 512 again. "Done." and the tool result fit but this question of about 504 tokens
  // does not, so the kept part would open with a result that has no call in front.
  h.push_back(msg("user", "and now? " + std::string(2000, 'n')));
  h.push_back(toolResult("call_9", "web_search", "orphan " + std::string(1800, 'o')));
  h.push_back(msg("assistant", "Done."));
  auto out = trimMessagesToBudget(h, 512 + 96 + estimatedMessageTokens(h[0]) + estimatedMessageTokens(h[1]));
  for (const auto& m : out) EXPECT_NE(m.role, "tool");
  EXPECT_EQ(out.back().content, "Done.");
  EXPECT_NE(out[2].content.find("Tools already used: web_search"), std::string::npos);

  // An oversized newest tool result without its call in front goes too.
  std::vector<api::Message> lone = {msg("system", "s"), msg("user", "go"), toolResult("x", "read_file", std::string(9000, 'f'))};
  auto loneOut = trimMessagesToBudget(lone, 1800);
  for (const auto& m : loneOut) EXPECT_NE(m.role, "tool");
}

TEST(Trim, OversizedNewestResultKeepsItsCall) {
  // The cut result takes at least 1275 of the room of 1701, so this message of over 1000 tokens
  // cannot come back whole: its text is cut too, while the call stays attached.
  auto a = msg("assistant", "reading " + std::string(4000, 'p'));
  a.toolCalls = {call("c1", "read_file")};
  std::vector<api::Message> h = {msg("system", "s"), msg("user", "read it"), a,
                                 toolResult("c1", "read_file", std::string(20000, 'f'))};
  auto out = trimMessagesToBudget(h, 1800);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].role, "assistant");
  EXPECT_EQ(out[2].toolCalls.size(), 1u);
  EXPECT_EQ(out[3].role, "tool");
  EXPECT_NE(out[3].content.find(kTrimMarker), std::string::npos);
  // The summary covers the user message and the cut result.
  EXPECT_NE(out[1].content.find("Recent user goals: read it"), std::string::npos);
  EXPECT_NE(out[1].content.find("Tools already used: read_file"), std::string::npos);
}

// The trimming as first written: every message estimated, every dropped message summarised. The
// trimming must give exactly its results, however long the history.
namespace reference {

std::string summaryText(std::string_view text, int64_t limit) {
  auto words = base::fields(text);
  if (words.empty()) return {};
  std::string line;
  for (auto w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  limit = std::max<int64_t>(limit, 32);
  if (static_cast<int64_t>(base::runeCount(line)) <= limit) return line;
  size_t at = 0;
  // Reached only when the line has more than limit characters, so each step finds one to decode;
  // at ends as the byte offset of the cut.
  for (int64_t k = 0; k < limit; ++k) at += base::decodeRune(line, at).second;
  return std::string(base::trimSpace(std::string_view(line).substr(0, at))) + "...";
}

// Reads the messages oldest first, because dedupeRecentStrings keeps the end of each list: three
// goals, two progress lines and eight tool names. A call and its result both add their name, and
// the repeat is merged there.
std::string summary(const std::vector<api::Message>& msgs) {
  if (msgs.empty()) return {};
  std::vector<std::string> goals, progress, tools;
  auto add = [](std::vector<std::string>& list, std::string s) {
    if (!s.empty()) list.push_back(std::move(s));
  };
  for (const auto& m : msgs) {
    if (m.role == "tool") {
      add(tools, base::trim(m.toolName));
    } else if (m.role == "user") {
      add(goals, summaryText(m.content, 180));
    } else if (m.role == "assistant") {
      add(progress, summaryText(m.content, 180));
      for (const auto& c : m.toolCalls) add(tools, base::trim(c.function.name));
    }
  }
  std::vector<std::string> parts;
  if (auto g = dedupeRecentStrings(goals, 3); !g.empty()) parts.push_back("Recent user goals: " + base::join(g, " | "));
  if (auto p = dedupeRecentStrings(progress, 2); !p.empty()) parts.push_back("Recent assistant progress: " + base::join(p, " | "));
  if (auto t = dedupeRecentStrings(tools, 8); !t.empty()) parts.push_back("Tools already used: " + base::join(t, ", "));
  return base::trim(base::join(parts, " "));
}

// A result without an id goes with any call, and one with an id also passes when no call has one.
// It is refused only if the calls carry ids and none matches.
bool answersCallOf(const api::Message& tool, const api::Message& assistant) {
  if (tool.toolCallID.empty()) return true;
  bool anyID = false;
  for (const auto& c : assistant.toolCalls) {
    if (c.id == tool.toolCallID) return true;
    anyID = anyID || !c.id.empty();
  }
  return !anyID;
}

// Keeps the leading system messages and an unbroken run of the newest ones, and puts a note in
// place of what lies between. kept pairs each message with its index in msgs; droppedEnd closes
// the range to summarise, which starts at sysEnd.
std::vector<api::Message> trim(const std::vector<api::Message>& msgs, int64_t budget) {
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
  // 96 tokens are held back for the note. The floor of 512 wins over small budgets, so the result
  // can exceed them: even a budget of 0 lets 512 tokens of messages pass.
  const int64_t room = std::max<int64_t>(budget - sysSum - 96, 512);
  size_t keptStart = n, stoppedAt = 0;
  int64_t used = 0;
  bool stopped = false;
  std::optional<api::Message> shortened;
  // Goes from newest to oldest and stops at the first message that does not fit, even if an older
  // one would, so the kept part has no gaps.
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
  // The total is above the budget, yet everything fits the room. Only the floor of 512 allows
  // this, as with a budget of 0 and a history of 300 tokens; nothing was dropped, so no note is
  // added.
  if (!stopped) return msgs;
  std::vector<std::pair<size_t, api::Message>> kept;
  if (shortened) kept.emplace_back(stoppedAt, std::move(*shortened));
  for (size_t i = keptStart; i < n; ++i) kept.emplace_back(i, msgs[i]);
  // A shortened message stays in kept, so the range ends before it; shortenedDropped makes the
  // summary read its full text all the same.
  size_t droppedEnd = shortened ? stoppedAt : stoppedAt + 1;
  bool shortenedDropped = shortened.has_value();
  size_t lead = 0;
  while (lead < kept.size() && kept[lead].second.role == "tool") ++lead;
  // Results at the front have been cut off from the assistant message they answer, so look for it
  // behind any earlier results, without entering the system block.
  if (lead > 0) {
    const size_t first = kept.front().first;
    size_t a = first;
    while (a > sysEnd && msgs[a - 1].role == "tool") --a;
    bool paired = a > sysEnd && msgs[a - 1].role == "assistant" && !msgs[a - 1].toolCalls.empty();
    if (paired) {
      // One result that answers none of the calls breaks up the whole group, whether it is already
      // kept or lies between the assistant message and the kept part.
      for (size_t k = 0; k < lead && paired; ++k) paired = answersCallOf(kept[k].second, msgs[a - 1]);
      for (size_t j = a; j < first && paired; ++j) paired = answersCallOf(msgs[j], msgs[a - 1]);
    }
    if (paired) {
      const size_t from = a - 1;
      int64_t need = 0;
      for (size_t j = from; j < first; ++j) need += est[j];
      // If nothing was shortened, need includes the message that just failed to fit, so it exceeds
      // left and each pulled message is cut to an equal share. Pulling them whole is possible only
      // after the newest was shortened. count is at least 1, since from lies before first.
      const int64_t left = room - used;
      std::vector<std::pair<size_t, api::Message>> pulled;
      const auto count = static_cast<int64_t>(first - from);
      for (size_t j = from; j < first; ++j)
        pulled.emplace_back(j, need <= left ? msgs[j] : truncateMessageForBudget(std::max<int64_t>(left, 0) / count, msgs[j]));
      kept.insert(kept.begin(), pulled.begin(), pulled.end());
      droppedEnd = std::min(droppedEnd, from);
    } else {
      // These results go after all, so the range grows past them. A shortened one now lies inside
      // it, and clearing the flag stops it from being summarised twice.
      const bool shortenedLead = shortened && kept.front().first == stoppedAt;
      droppedEnd = kept[lead - 1].first + 1;
      if (shortenedLead) shortenedDropped = false;
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(lead));
    }
  }
  std::vector<api::Message> dropped(msgs.begin() + static_cast<std::ptrdiff_t>(sysEnd),
                                    msgs.begin() + static_cast<std::ptrdiff_t>(std::max(droppedEnd, sysEnd)));
  // Appending the uncut newest message last makes its goal or tool name the most recent one in the
  // summary.
  if (shortenedDropped && droppedEnd <= stoppedAt) dropped.push_back(msgs[stoppedAt]);
  std::vector<api::Message> out(msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(sysEnd));
  out.push_back(msg("system", "Earlier chat history was trimmed to fit the model context window. " + summary(dropped) +
                                  " Prioritize the most recent messages and ask the user for a recap if older details are needed."));
  for (auto& [i, m] : kept) out.push_back(std::move(m));
  return out;
}

}  // namespace reference

// A history of every shape the trimming meets: repeated and case-varied goals, blank and
// space-only texts, long words, multi-byte and invalid bytes, calls with and without ids, results
// without their call, and now and then a message far larger than any budget.
std::vector<api::Message> mixedHistory(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  const std::vector<std::string> texts = {
      "Fix the build", "fix the BUILD", "  ", "", "Plan the trip to Lyon\n\nwith stops",
      "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 caf\xC3\xA9", "bad \xFF\xFE bytes", std::string(300, 'w'),
      "word " + std::string(500, 'x') + " tail", "Summarise chapter " , "\t\ttabs\tand\r\nbreaks  "};
  const std::vector<std::string> tools = {"web_search", "read_file", " write_file ", "WEB_SEARCH", "", "run_command",
                                          "list_directory", "fetch_url", "make_chart", "send_email", "zip_files"};
  // Up to 2999 filler characters, about 750 tokens, can use up a budget of 700 before any other
  // message counts, which brings in the floor of 512.
  std::vector<api::Message> h = {msg("system", "You are Velunor. " + std::string(pick(3000), 's'))};
  if (pick(2)) h.push_back(msg("system", "Second system text."));
  int callNo = 0;
  while (h.size() < n) {
    std::string text = texts[pick(texts.size())] + (pick(3) ? " " + std::to_string(pick(40)) : "");
    if (pick(200) == 0) text += std::string(30000 + pick(20000), 'q');
    switch (pick(6)) {
      case 0:
      case 1:
        h.push_back(msg("user", text));
        break;
      case 2:
        h.push_back(msg("assistant", text));
        break;
      case 3: {
        auto a = msg("assistant", pick(2) ? text : "");
        const bool ids = pick(3) != 0;
        const size_t calls = 1 + pick(3);
        std::vector<std::string> callIDs;
        for (size_t k = 0; k < calls; ++k) {
          callIDs.push_back(ids ? "call_" + std::to_string(++callNo) : "");
          a.toolCalls.push_back(call(callIDs.back(), tools[pick(tools.size())]));
          if (pick(2)) a.toolCalls.back().function.arguments.Set("q", text.substr(0, 40));
        }
        h.push_back(std::move(a));
        for (size_t k = 0; k < calls; ++k) h.push_back(toolResult(callIDs[k], tools[pick(tools.size())], text));
        break;
      }
      case 4:
        // call_x equals none of the numbered ids, so this result never matches a call that has
        // one.
        h.push_back(toolResult(pick(2) ? "call_x" : "", tools[pick(tools.size())], text));
        break;
      default:
        // One in eight is a system message: right behind the opening block it extends that block,
        // further on it is trimmed like the rest.
        h.push_back(msg(pick(8) ? "user" : "system", text));
    }
  }
  return h;
}

// Every field as it is, invalid bytes included.
std::string dump(const std::vector<api::Message>& msgs) {
  std::string out;
  for (const auto& m : msgs) {
    out += m.role + "|" + m.content + "|" + m.thinking + "|" + m.toolName + "|" + m.toolCallID;
    for (const auto& c : m.toolCalls) out += "|call " + c.id + " " + c.function.name + " " + c.function.arguments.MarshalJSON();
    out += "|" + std::to_string(m.images.size()) + "\n";
  }
  return out;
}

TEST(Trim, LongHistoriesGiveTheResultsOfSummarisingEverything) {
  // The reference reads every message each time, so the largest size gets 3 seeds instead of 25:
  // 53 histories in all, each tried with six budgets.
  for (size_t n : {10u, 1000u, 20000u}) {
    for (unsigned seed = 1; seed <= (n > 1000 ? 3u : 25u); ++seed) {
      auto h = mixedHistory(n, seed * 7919 + static_cast<unsigned>(n));
      for (int64_t budget : {0, 700, 1800, 2621, 12779, 104857}) {
        auto got = trimMessagesToBudget(h, budget);
        ASSERT_EQ(dump(got), dump(reference::trim(h, budget))) << "n=" << n << " seed=" << seed << " budget=" << budget;
      }
      // The summary alone, over the whole history and over its last few messages.
      ASSERT_EQ(summarizeTrimmedMessages(h), reference::summary(h)) << n << " " << seed;
      std::vector<api::Message> few(h.end() - std::min<std::ptrdiff_t>(5, static_cast<std::ptrdiff_t>(h.size())), h.end());
      ASSERT_EQ(summarizeTrimmedMessages(few), reference::summary(few)) << n << " " << seed;
    }
  }
}

TEST(TextCuts, SummaryOfAHugeTextIsItsOpening) {
  // One word of a million characters, a run of invalid bytes, 200 spaces before the first word,
  // and 36 one-character words that make 71 characters, over the limit of 33 but within 180.
  const std::vector<std::string> texts = {std::string(1 << 20, 'a'), "  " + std::string(5000, '\xE2') + " x",
                                          std::string(200, ' ') + "\xF0\x9F\x98\x80" + std::string(900, 'b'),
                                          "a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9"};
  for (const auto& t : texts)
    for (int64_t limit : {0, 32, 33, 180, 1000}) EXPECT_EQ(summarizeTrimmedText(t, limit), reference::summaryText(t, limit)) << limit;
}

}  // namespace
}  // namespace velunor::ui
