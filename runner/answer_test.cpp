/*
 * Exercises Chunks and Answer on requests built in memory, with no server or model involved. Most
 * tests are tables of inputs run in a loop, with SCOPED_TRACE naming the row that failed. Answers
 * are mostly compared as joined content, so a change in where pieces are cut shows up mainly in
 * the tests that count pieces.
 */
#include "runner/answer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velunor::runner {
namespace {

using ::testing::HasSubstr;

api::ChatRequest request(std::vector<api::Message> messages, std::vector<std::string> tools = {}) {
  api::ChatRequest r;
  r.model = "velunor/x";
  r.messages = std::move(messages);
  for (auto& t : tools) {
    api::Tool tool;
    tool.type = "function";
    tool.function.name = std::move(t);
    r.tools.push_back(std::move(tool));
  }
  return r;
}

api::Message user(std::string content) { return {"user", std::move(content)}; }

// Leaves out thinking and tool calls, so a test can compare the reply text of a Think answer
// directly.
std::string contentOf(const std::vector<Piece>& pieces) {
  std::string s;
  for (const auto& p : pieces) s += p.content;
  return s;
}

TEST(Chunks, CutAtWordsOrCharactersAndJoinBackToTheText) {
  struct Case {
    std::string text;
    size_t pieces;
  };
  // Fewer than three words are cut by characters into up to three pieces, which is why "two words"
  // gives 3 and "hi" gives 2. From three words on, each word is a piece here, and a newline
  // separates words as a blank does: "line one\nline two" has four.
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"hi", 2},
      {"hello", 3},
      {"two words", 3},
      {"  leading and trailing  ", 3},
      {"ünïcödé", 3},
      {"one two three four", 4},
      {"line one\nline two", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto chunks = Chunks(c.text);
    EXPECT_EQ(chunks.size(), c.pieces);
    EXPECT_EQ(base::join(chunks, ""), c.text);
    // Catches a cut by bytes, which could split the two-byte letters of the accented case.
    for (const auto& ch : chunks) EXPECT_TRUE(base::validUtf8(ch)) << ch;
  }

  std::string many;
  for (int i = 0; i < 1000; ++i) many += "word" + std::to_string(i) + " ";
  auto chunks = Chunks(many);
  EXPECT_LE(chunks.size(), kMaxPieces);
  // 1000 words at 32 per piece make 31 full pieces and one of 8, so 32 in all; the lower bound
  // guards against cutting far too coarsely.
  EXPECT_GE(chunks.size(), kMaxPieces - 1);
  EXPECT_EQ(base::join(chunks, ""), many);
}

TEST(Answer, EchoesTheLastUserMessage) {
  auto r =
      request({{"system", "be brief"}, user("first"), {"assistant", "ok"}, user("the last one"), {"assistant", "x"}});
  auto pieces = Answer(Behaviour::Echo, r);
  EXPECT_EQ(contentOf(pieces), "the last one");
  // Three words, hence one piece per word.
  EXPECT_GE(pieces.size(), 3u);
  for (const auto& p : pieces) EXPECT_TRUE(p.thinking.empty() && p.toolCalls.empty());

  EXPECT_EQ(contentOf(Answer(Behaviour::Echo, request({{"system", "s"}}))),
            "Nothing to echo: there is no user message.");
}

TEST(Answer, EchoOfAskedLength) {
  struct Case {
    std::string message;
    size_t bytes;
    std::string echo;
  };
  // For "ab" at 7 bytes the text grows to "ab ab ab", 8 bytes, and loses its last one. "héllo"
  // takes 6 bytes; at 9 the cut falls inside the second é, so 8 bytes remain.
  const Case cases[] = {
      {"ab", 0, "ab"},
      {"ab", 1, "a"},
      {"ab", 2, "ab"},
      {"ab", 7, "ab ab a"},
      {"héllo", 2, "h"},  // a character is never split
      {"héllo", 9, "héllo h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.bytes));
    EXPECT_EQ(contentOf(Answer(Behaviour::Echo, request({user(c.message)}), c.bytes)), c.echo);
  }
  // Long answers keep streaming in a bounded number of lines.
  auto pieces = Answer(Behaviour::Echo, request({user("some words of a message")}), 1'562'500);
  // The message is plain ASCII, so no cut can fall inside a character and the length is exact.
  EXPECT_EQ(contentOf(pieces).size(), 1'562'500u);
  EXPECT_LE(pieces.size(), kMaxPieces);
  auto thought = Answer(Behaviour::Think, request({user("x")}), 5);
  EXPECT_EQ(contentOf(thought), "x x x");
  // The notice is longer than the 5 bytes asked for and must still come out whole.
  EXPECT_EQ(contentOf(Answer(Behaviour::Echo, request({{"system", "s"}}), 5)),
            "Nothing to echo: there is no user message.");
}

TEST(Answer, ThinkingComesFirstUnlessSwitchedOff) {
  auto r = request({user("ping")});
  auto pieces = Answer(Behaviour::Think, r);
  ASSERT_FALSE(pieces.empty());
  EXPECT_FALSE(pieces.front().thinking.empty());
  EXPECT_EQ(contentOf(pieces), "ping");

  r.think = api::ThinkValue(false);
  for (const auto& p : Answer(Behaviour::Think, r)) EXPECT_TRUE(p.thinking.empty());
  // A level given as a string also counts as thinking switched on.
  r.think = api::ThinkValue("low");
  EXPECT_FALSE(Answer(Behaviour::Think, r).front().thinking.empty());
}

TEST(Answer, ToolCallSyntax) {
  struct Case {
    std::string message;
    std::vector<std::string> tools;
    std::vector<std::string> calls;  // names of the tool calls made
    std::string text;                // otherwise: a part of the text answer
  };
  // A row expects either calls or text. The rows with surrounding blanks and with "recall" pin
  // down that lines are trimmed first and that "call " must then open the line.
  const Case cases[] = {
      {"call search {\"q\": \"cats\"}", {"search"}, {"search"}, ""},
      {"  call search   ", {"search"}, {"search"}, ""},
      {"intro\ncall a {}\ncall b {\"x\":[1]}", {"a", "b"}, {"a", "b"}, ""},
      {"call search {\"q\": \"cats\"}", {}, {}, "call search"},  // no tools offered: echo
      {"no call here", {"search"}, {}, "no call here"},
      {"recall search {}", {"search"}, {}, "recall search"},
      {"call missing {}",
       {"search", "read"},
       {},
       "I cannot call missing: it is not among the offered tools (search, read)."},
      {"call search {broken", {"search"}, {}, "I cannot call search: its arguments are not a JSON object"},
      {"call search [1, 2]", {"search"}, {}, "I cannot call search: its arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto pieces = Answer(Behaviour::Tools, request({user(c.message)}, c.tools));
    std::vector<std::string> names;
    for (const auto& p : pieces)
      for (const auto& tc : p.toolCalls) names.push_back(tc.function.name);
    // Also checked for rejected calls, where the empty list proves that no call slipped out beside
    // the explanation.
    EXPECT_EQ(names, c.calls);
    if (!c.text.empty()) {
      EXPECT_THAT(contentOf(pieces), HasSubstr(c.text));
    }
  }
}

TEST(Answer, ToolResultsAreQuoted) {
  api::Message call{"assistant", ""};
  api::ToolCall tc;
  tc.id = "call_7";
  tc.function.name = "lookup";
  call.toolCalls.push_back(tc);
  api::Message result{"tool", "42"};
  // The result carries no tool name, so "lookup" can come only from the call with this id. The
  // anonymous result has neither and falls back to "tool". The single round is already made, so
  // the results are quoted and not requested again.
  result.toolCallID = "call_7";
  api::Message anonymous{"tool", "?"};
  auto pieces = Answer(Behaviour::Tools, request({user("call lookup {}"), call, result, anonymous}, {"lookup"}));
  EXPECT_EQ(contentOf(pieces), "The tool lookup returned: \"42\"\nThe tool tool returned: \"?\"");
}

TEST(Answer, VisionNamesTheImages) {
  api::Message m = user("what is this?");
  // The PNG signature is 8 bytes and "rest" adds 4, giving the 12 in the expected text.
  m.images = {std::string("\x89PNG\r\n\x1a\n") + "rest", "plain"};
  EXPECT_EQ(contentOf(Answer(Behaviour::Vision, request({m}))),
            "I see 2 images: a 12-byte PNG image, a 5-byte image of unknown type. You wrote: what is this?");
  // With empty content the "You wrote" part is left out too.
  EXPECT_EQ(contentOf(Answer(Behaviour::Vision, request({user("")}))), "I see no image in your message.");
}

}  // namespace
}  // namespace velunor::runner
