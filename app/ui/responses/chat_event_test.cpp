/*
 * Compares the stream records' lines byte for byte with expected text, so a changed key order, an
 * extra key or a missing newline fails. The first test runs a table over the chat, download and
 * error events to show which keys appear; the second covers escaping.
 */
#include "app/ui/responses/chat_event.hpp"

#include <gtest/gtest.h>

namespace velunor::responses {
namespace {

// The arguments are seconds, nanoseconds and the zone offset in seconds: 1714557600 is 10:00:00
// UTC, and 7200 shifts the clock to 12:00:00. The fraction 120000000 prints as .12, without its
// trailing zeros.
const base::Time kStart = base::Time::fromUnix(1714557600, 120000000, 7200);  // 2024-05-01T12:00:00.12+02:00
// Five seconds later, but with offset 0 and no fraction, so it prints as 10:00:05Z and seems
// earlier than kStart by the clock.
const base::Time kEnd = base::Time::fromUnix(1714557605, 0, 0);

// The last member stays empty and does not show in the expected line. The arguments are carried as
// text, so their quotes come out escaped.
store::ToolCall call(std::string name, std::string args) { return {"function", {std::move(name), std::move(args), {}}}; }

TEST(ChatStreamLines, KeysInFieldOrderAndOnlyThoseThatAreSet) {
  // Each row holds a label, the line produced and the line expected. The attachment's explicit
  // length of 5 keeps the trailing NUL byte, which a plain literal would lose: the bytes 89 50 4E
  // 47 00 encode to "iVBORwA=". The second attachment has no bytes and so no "data" key.
  struct Case {
    const char* what;
    std::string line;
    std::string want;
  } cases[] = {
      {"done", ChatEvent{.EventName = "done"}.line(), "{\"eventName\":\"done\"}\n"},
      {"created", ChatEvent{.EventName = "chat_created", .ChatID = "0190-x"}.line(),
       "{\"eventName\":\"chat_created\",\"chatId\":\"0190-x\"}\n"},
      {"thinking only", ChatEvent{.EventName = "chat", .Thinking = "hmm", .ThinkingTimeStart = kStart}.line(),
       "{\"eventName\":\"chat\",\"thinking\":\"hmm\",\"thinkingTimeStart\":\"2024-05-01T12:00:00.12+02:00\"}\n"},
      {"every chat key, in order",
       ChatEvent{.EventName = "assistant_with_tools",
                 .Content = "c",
                 .Thinking = "t",
                 .ThinkingTimeStart = kStart,
                 .ThinkingTimeEnd = kEnd,
                 .Attachments = {{"a.png", std::string("\x89PNG\0", 5)}, {"empty.txt", ""}},
                 .ToolCalls = {call("web_search", R"({"query":"x","max":2})")}}
           .line(),
       R"({"eventName":"assistant_with_tools","content":"c","thinking":"t",)"
       R"("thinkingTimeStart":"2024-05-01T12:00:00.12+02:00","thinkingTimeEnd":"2024-05-01T10:00:05Z",)"
       R"("attachments":[{"filename":"a.png","data":"iVBORwA="},{"filename":"empty.txt"}],)"
       R"("toolCalls":[{"type":"function","function":{"name":"web_search","arguments":"{\"query\":\"x\",\"max\":2}"}}]})"
       "\n"},
      {"an empty summary is still written",
       ChatEvent{.EventName = "tool_result",
                 .Content = "",
                 .ToolName = "read_file",
                 .ToolResult = true,
                 .ToolResultData = R"({"ok":true,"a":[1,2.5]})",
                 .ToolState = R"({"page_stack":[],"view_tokens":1024,"url_to_page":{}})"}
           .line(),
       R"({"eventName":"tool_result","content":"","toolName":"read_file","toolResult":true,)"
       R"("toolResultData":{"ok":true,"a":[1,2.5]},"toolState":{"page_stack":[],"view_tokens":1024,"url_to_page":{}}})"
       "\n"},
      {"a failed tool", ChatEvent{.EventName = "tool_result", .Content = "Error: boom", .ToolName = "x", .ToolResult = true}.line(),
       R"({"eventName":"tool_result","content":"Error: boom","toolName":"x","toolResult":true})" "\n"},
      {"empty lists are left out", ChatEvent{.EventName = "chat", .Content = "x", .Attachments = {}, .ToolCalls = {}}.line(),
       "{\"eventName\":\"chat\",\"content\":\"x\"}\n"},
      {"download progress", DownloadEvent{.Total = 4096, .Completed = 1024}.line(),
       "{\"eventName\":\"download\",\"total\":4096,\"completed\":1024,\"done\":false}\n"},
      {"download without a digest", DownloadEvent{.Done = true}.line(),
       "{\"eventName\":\"download\",\"total\":0,\"completed\":0,\"done\":true}\n"},
      {"error, bare", ErrorEvent{.Error = "model not found"}.line(),
       "{\"eventName\":\"error\",\"error\":\"model not found\"}\n"},
      {"error, whole", ErrorEvent{.Error = "quota", .Code = "429", .Details = "try later"}.line(),
       "{\"eventName\":\"error\",\"error\":\"quota\",\"code\":\"429\",\"details\":\"try later\"}\n"},
  };
  // EXPECT lets the later rows run after a mismatch, and the label tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.line, c.want) << c.what;
}

// The project writer does the escaping: HTML-sensitive characters, the two line separators, and
// U+FFFD (escaped) for bytes that are not UTF-8, in plain texts and inside carried JSON values alike.
TEST(ChatStreamLines, TextsAreEscapedByTheSharedWriter) {
  // The six bytes after "d " are U+2028 and U+2029 in UTF-8. The bytes ff and fe are each invalid
  // alone, so two replacement characters are expected.
  ChatEvent e{.EventName = "chat",
              .Content = "a<b && c>d \xe2\x80\xa8\xe2\x80\xa9 bad:\xff\xfe end",
              .ToolResultData = R"({"html":"<i>&</i>"})"};
  // The carried JSON is parsed and written again, which is why its "<i>" is escaped like plain
  // text; the slash stays as it is.
  EXPECT_EQ(e.line(),
            "{\"eventName\":\"chat\",\"content\":\"a\\u003cb \\u0026\\u0026 c\\u003ed \\u2028\\u2029 bad:"
            "\\ufffd\\ufffd end\",\"toolResultData\":{\"html\":\"\\u003ci\\u003e\\u0026\\u003c/i\\u003e\"}}\n");
}

}  // namespace
}  // namespace velunor::responses
