#include "app/ui/chat/context_budget.hpp"

#include <gtest/gtest.h>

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

TEST(TokenEstimate, CountsQuartersOfCharacters) {
  EXPECT_EQ(estimateVelunorTokens({"  hello  "}), 2);
  EXPECT_EQ(estimateVelunorTokens({""}), 0);
  EXPECT_EQ(estimateVelunorTokens({"    "}), 0);
  EXPECT_EQ(estimateVelunorTokens({"a", "b", "c"}), 3);
  EXPECT_EQ(estimateVelunorTokens({"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}), 2);  // five characters, ten bytes

  auto m = msg("user", "hi");
  m.images = {"a", "b"};
  EXPECT_EQ(estimatedMessageTokens(m), 514);

  auto a = msg("assistant", "");
  a.toolCalls.push_back(call("1", "read_file"));
  EXPECT_EQ(estimatedMessageTokens(a), 3 + 3);  // empty arguments add nothing
  a.toolCalls[0].function.arguments.Set("path", "a-long-file-name.txt");
  EXPECT_EQ(estimatedMessageTokens(a), 3 + 3 + 8);
  EXPECT_EQ(estimatedMessageTokens(msg("", "")), 1);
}

TEST(TokenBudget, FollowsTheContextLength) {
  const std::vector<std::pair<int64_t, int64_t>> table = {{2048, 1800},   {4096, 2621},   {8192, 5242},
                                                          {16383, 10485}, {16384, 12779}, {32768, 25559},
                                                          {65536, 52428}, {131072, 104857}};
  for (auto [length, budget] : table) {
    EXPECT_EQ(tokenBudgetForContextLength(length, true), budget) << length;
    EXPECT_EQ(tokenBudgetForContextLength(length, false), budget) << length;
  }
  EXPECT_EQ(tokenBudgetForContextLength(0, true), 2621);
  EXPECT_EQ(tokenBudgetForContextLength(0, false), 12779);
}

class StoredBudget : public testing::StoreRouteTest {};

TEST_F(StoredBudget, ReadsTheSettingAndTheProvider) {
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
  auto cut = truncateTextForTokenBudget(text, 100);
  ASSERT_NE(cut.find(kTrimMarker), std::string::npos);
  EXPECT_EQ(cut.substr(0, 266), text.substr(0, 266));
  EXPECT_EQ(cut.size(), 266 + kTrimMarker.size() + 134);
  EXPECT_EQ(cut.substr(cut.size() - 134), text.substr(text.size() - 134));

  // Multi-byte characters are counted and cut whole.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xE2\x82\xAC";  // the euro sign
  auto wcut = truncateTextForTokenBudget(wide, 40);
  EXPECT_TRUE(base::validUtf8(wcut));
  EXPECT_EQ(base::runeCount(wcut), 160 + base::runeCount(kTrimMarker));
}

TEST(TextCuts, SummariesAndRecentStrings) {
  EXPECT_EQ(summarizeTrimmedText("  a\r\n\tb   c  ", 100), "a b c");
  EXPECT_EQ(summarizeTrimmedText("   ", 100), "");
  const std::string forty = "0123456789 123456789 123456789 123456789";
  EXPECT_EQ(summarizeTrimmedText(forty, 10), "0123456789 123456789 123456789 1...");
  EXPECT_EQ(summarizeTrimmedText(forty.substr(0, 32), 10), forty.substr(0, 32));
  EXPECT_EQ(summarizeTrimmedText("0123456789 123456789 12345678901 x", 32), "0123456789 123456789 12345678901...");
  const std::string thirty1 = "0123456789012345678901234567890 x";
  EXPECT_EQ(summarizeTrimmedText(thirty1, 32), "0123456789012345678901234567890...");  // trailing space trimmed

  using V = std::vector<std::string>;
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
  h.insert(h.begin() + 4, msg("system", "mid-history system note"));
  auto out = trimMessagesToBudget(h, 1800);
  for (size_t i = 3; i < out.size(); ++i) EXPECT_NE(out[i].content, "mid-history system note");
}

TEST(Trim, OversizedNewestMessageIsCutAndSummarised) {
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
    auto out = trimMessagesToBudget(h, std::max<int64_t>(room, 512) + sys + 96);
    ASSERT_GE(out.size(), 6u) << withIDs;
    // Every tool message sent follows its assistant message, and every call has its result.
    size_t firstKept = 3;
    EXPECT_EQ(out[firstKept].role, "assistant") << withIDs;
    EXPECT_EQ(out[firstKept].toolCalls.size(), 2u);
    EXPECT_EQ(out[firstKept + 1].toolName, "web_search");
    EXPECT_EQ(out[firstKept + 2].toolName, "web_fetch");
    EXPECT_EQ(out.size(), firstKept + 3);
    EXPECT_NE(out[2].content.find("question 9"), std::string::npos);
  }
}

TEST(Trim, OrphanedResultsAreDropped) {
  // Tool results that follow a user message (no assistant call in front of them) are not sent alone.
  auto h = history(10, 100);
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

}  // namespace
}  // namespace velunor::ui
