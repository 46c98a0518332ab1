/*
 * Pins down the JSON form of the chat records: the exact text, the round trip, the agreement of
 * the two writers and the wording of read errors. One fully filled message feeds the first three
 * tests, so a change to it also changes the text expected in the first.
 */
#include "app/store/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velunor::store {
namespace {

// Sets every Message field that has a JSON key. The call IDs and ToolCallID stay empty, since JSON
// drops them and the round trip's equality check would then fail.
Message fullMessage() {
  Message m;
  m.Role = "assistant";
  m.Content = "a <b>";
  m.Thinking = "t";
  m.Stream = true;
  m.Model = "llama3";
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  m.Attachments = {{"f.bin", std::string("\0\xff\x10", 3)}};
  m.ToolCalls = {{"function", {"search", R"({"q":"x"})", R"({"hits":[1,2]})"}}};
  m.ToolCall = ToolCall{"function", {"search", "{}", std::nullopt}};
  m.ToolName = "search";
  // "z" stands before "a" to show that raw JSON keeps its key order and is not sorted.
  m.ToolResult = R"({"z":1,"a":[true,null]})";
  // The arguments are seconds, nanoseconds and the offset in seconds. 1714557600 is 10:00:00 UTC,
  // so an offset of 7200 shows as 12:00:00.5+02:00.
  m.CreatedAt = base::Time::fromUnix(1714557600, 500000000, 7200);
  m.UpdatedAt = base::Time::fromUnix(1714557601, 0, 0);
  m.ThinkingTimeStart = base::Time::fromUnix(1714557600, 1, 0);
  m.ThinkingTimeEnd = base::Time::fromUnix(1714557600, 120000000, -3600);
  return m;
}

TEST(Records, MessageJsonHasEveryFieldInOrder) {
  EXPECT_EQ(base::json::write(fullMessage().toJson()),
            R"({"role":"assistant","content":"a \u003cb\u003e","thinking":"t","stream":true,"model":"llama3",)"
            R"("attachments":[{"filename":"f.bin","data":"AP8Q"}],)"
            R"("tool_calls":[{"type":"function","function":{"name":"search","arguments":"{\"q\":\"x\"}",)"
            R"("result":{"hits":[1,2]}}}],)"
            R"("tool_call":{"type":"function","function":{"name":"search","arguments":"{}"}},)"
            R"("tool_name":"search","tool_result":{"z":1,"a":[true,null]},)"
            R"("created_at":"2024-05-01T12:00:00.5+02:00","updated_at":"2024-05-01T10:00:01Z",)"
            R"("thinkingTimeStart":"2024-05-01T10:00:00.000000001Z","thinkingTimeEnd":"2024-05-01T09:00:00.12-01:00"})");
  // A default message shows which keys are always written, and that a zero time is the first day
  // of year 1.
  EXPECT_EQ(base::json::write(Message{}.toJson()),
            R"({"role":"","content":"","thinking":"","stream":false,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
}

TEST(Records, ChatJsonAndRoundTrip) {
  Chat stored{.ID = "c1", .Title = "T", .CreatedAt = base::Time::fromUnix(1714557600)};
  EXPECT_EQ(base::json::write(stored.toJson()),
            R"({"id":"c1","messages":null,"title":"T","created_at":"2024-05-01T10:00:00Z"})");
  Chat full = stored;
  full.Messages = std::vector<Message>{fullMessage()};
  full.BrowserState = R"({"url":"u"})";
  auto back = Chat::fromJson(*base::json::parseOrdered(base::json::write(full.toJson())));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
  // The offset is checked by itself: +02:00 must come back as 7200 seconds, not merely as the same
  // instant in UTC.
  EXPECT_EQ((*back->Messages)[0].CreatedAt.offset, 7200);
  // A present but empty list must survive as [] and not turn into the null seen for the stored
  // chat above.
  Chat fresh{.ID = "n", .Messages = std::vector<Message>{}};
  EXPECT_EQ(base::json::write(fresh.toJson()["messages"]), "[]");
  auto freshBack = Chat::fromJson(fresh.toJson());
  ASSERT_TRUE(freshBack);
  EXPECT_TRUE(freshBack->Messages && freshBack->Messages->empty());
}

TEST(Records, AppendedJsonIsTheWrittenValue) {
  Chat full{.ID = "c<1>", .Messages = std::vector<Message>{fullMessage(), Message{}}, .Title = "T\xe2\x80\xa8",
            .CreatedAt = base::Time::fromUnix(1714557600, 7, 3600)};
  // Odd spacing, the number 1.50 and a repeated key make the direct writer prove that it
  // normalizes just as parsing and rewriting does. The second message's result is not JSON at all,
  // so both writers must give null for it.
  full.BrowserState = R"({"b": [1.50, {"x": "y", "x": "z"}], "a": null})";
  (*full.Messages)[1].ToolResult = "not json";
  Chat empty{.ID = "n", .Messages = std::vector<Message>{}};
  for (const Chat& c : {full, empty, Chat{}}) {
    std::string out;
    c.appendJson(out);
    EXPECT_EQ(out, base::json::write(c.toJson())) << c.ID;
  }
}

TEST(Records, ReadingJsonRefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"role":1})", "cannot read \"role\" of Message: expected string, got number"},
      {R"({"stream":"yes"})", "cannot read \"stream\" of Message: expected boolean, got string"},
      {R"({"attachments":{}})", "cannot read \"attachments\" of Message: expected array, got object"},
      {R"({"attachments":[{"data":"!!"}]})", "read \"data\" of File: illegal base64 data at input byte 0"},
      {R"({"created_at":"May 1st"})",
       "read \"created_at\" of Message: parsing time \"May 1st\" as RFC 3339"},
      {R"([1])", "cannot read Message: expected object, got array"},
  };
  // Each text has to parse as JSON, since the parsed value is dereferenced at once. The failure
  // under test comes from fromJson alone.
  for (const auto& c : cases) {
    auto m = Message::fromJson(*base::json::parseOrdered(c.json));
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().message(), c.error) << c.json;
  }
  // Keys match case-insensitively and null leaves a field empty, as the web application sends them.
  auto m = Message::fromJson(*base::json::parseOrdered(R"({"Role":"user","tool_result":null,"model":null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Role, "user");
  // A null result leaves the optional unset; it does not hold the text "null".
  EXPECT_FALSE(m->ToolResult);
}

}  // namespace
}  // namespace velunor::store
