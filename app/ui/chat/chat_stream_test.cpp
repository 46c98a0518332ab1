/*
 * Feeds hand-built reply chunks to chatStreamCallback and compares three views of the outcome: the
 * lines that reach the writer, the chat in memory and the chat read back from the store. A fixture
 * wires one chatRequestState to a seeded chat, a registry of small tools and a writer that is safe
 * to read from another thread; the state carries its appended rows and thinking times from chunk
 * to chunk, so the order of the calls within a test matters. Two plain tests need no fixture: one
 * holds the fast text line against the event encoder, the other goes through the rule for which
 * tool results move the working folder. The last test applies that rule to a server's settings.
 */
#include "app/ui/chat/chat_stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <regex>

#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// A writer a test can read while the callback writes from another thread.
class sharedWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return h; }
  void writeHeader(int) override {}
  // Takes the lock for the append and the wake-up together, so a waiting reader sees either none
  // or the whole of one write. It reports the full size, so no test here meets a short write.
  base::Result<size_t> write(std::string_view data) override {
    std::lock_guard lk(mu);
    body.append(data);
    cv.notify_all();
    return data.size();
  }
  bool canFlush() const override { return true; }
  base::Result<> flush() override { return {}; }
  void abort() override {}
  // Returns a copy made under the lock; a reference to body could change while the caller searches
  // it.
  std::string text() {
    std::lock_guard lk(mu);
    return body;
  }
  // Blocks until the body holds the text, with no time limit: if the callback never writes it, the
  // test hangs instead of failing. The predicate also covers text that was written before the wait
  // began.
  void awaitText(std::string_view part) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return body.find(part) != std::string::npos; });
  }

 private:
  http::Header h;
  // Guards body alone; the header object is handed out by reference without it.
  std::mutex mu;
  std::condition_variable cv;
  std::string body;
};

// A tool whose outcome is the function it was built with, so a test can make it succeed, fail or
// look at the store in the middle of a call. The context is ignored: a cancelled request does not
// stop it by itself.
class fakeTool final : public tools::Tool {
 public:
  fakeTool(std::string n, std::function<base::Result<tools::ToolResult>(const OJson&)> run)
      : name(std::move(n)), run(std::move(run)) {}
  std::string Name() const override { return name; }
  std::string Description() const override { return name; }
  OJson Schema() const override { return tools::objectSchema({}); }
  base::Result<tools::ToolResult> Execute(const base::Context&, const OJson& args) override { return run(args); }
  std::string name;
  std::function<base::Result<tools::ToolResult>(const OJson&)> run;
};

// A browser session for the hand-off tests. Frames and input fail, and pageState reports a page
// that needs no login, which is the state expected in the tool message once the user gives control
// back.
class pageSession final : public tools::HiddenBrowserSession {
 public:
  void Close() override {}
  base::Result<tools::OJson> HumanFrame(const base::Context&) override { return base::fail("no frame"); }
  base::Result<> HumanInput(const base::Context&, std::string_view, std::string_view, double, double) override {
    return base::fail("no input");
  }
  base::Result<OJson> pageState(const base::Context&) override {
    return OJson{{"url", "https://example.org/account"}, {"loginRequired", false}};
  }
};

// Builds a call as a provider sends it. Without an id the stored record gets a fresh one from
// newToolCallID. Passing {} for the arguments gives a JSON null instead of an empty object;
// looping over either yields nothing, so the call simply has no arguments.
api::ToolCall toolCall(std::string name, OJson args = OJson::object(), std::string id = {}) {
  api::ToolCall c;
  c.id = std::move(id);
  c.function.name = std::move(name);
  c.function.arguments = api::ToolCallFunctionArguments::New();
  for (auto& [k, v] : args.items()) c.function.arguments.Set(k, api::Json(v));
  return c;
}

// Leaves the images empty; tests that need them set them on the returned message.
api::ChatResponse chunk(std::string content, std::string thinking = {}, std::vector<api::ToolCall> calls = {}) {
  api::ChatResponse r;
  r.message.role = "assistant";
  r.message.content = std::move(content);
  r.message.thinking = std::move(thinking);
  r.message.toolCalls = std::move(calls);
  return r;
}

// Sets up a request whose chat already holds one user message. That message is saved outside the
// state and so is missing from its appended rows: ownLastAssistant finds nothing at first, and the
// first answer opens a new message at position 1, the index most checks below use.
class StreamCallback : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    chat = store::NewChat("c");
    chat.Messages->push_back(store::NewMessage("user", "hi"));
    ASSERT_TRUE(st->SetChat(chat));
    // The result names its keys in the order b, a, while the expected lines have a first: this
    // shows that the stored and streamed result is sorted by key.
    registry->Register(std::make_shared<fakeTool>("echo", [](const OJson& args) {
      return tools::ToolResult{.result = OJson{{"b", 1}, {"a", args.value("q", "")}}, .summary = "echoed"};
    }));
    registry->Register(std::make_shared<fakeTool>(
        "fails", [](const OJson&) -> base::Result<tools::ToolResult> { return base::fail("boom"); }));
    // Reports that a login is needed, which leads to a hand-off in the tests that also set
    // state.session.
    registry->Register(std::make_shared<fakeTool>("background_browser_open", [](const OJson&) {
      return tools::ToolResult{.result = OJson{{"loginRequired", true}, {"url", "https://example.org/login"}},
                               .summary = "opened"};
    }));
    // The state keeps plain pointers to the fixture's members, so chat and w have to stay in place
    // for as long as it is used.
    state.server = &ui;
    state.w = &w;
    state.chat = &chat;
    state.model = "velunor/tools";
    state.registry = registry;
  }

  // The lines written, with the times replaced by "T".
  std::vector<std::string> lines() {
    static const std::regex times(R"re("(thinkingTime(Start|End))":"[^"]*")re");
    std::vector<std::string> out;
    std::string text = w.text();
    // Cuts the body at newlines and drops whatever follows the last one, so a line without its
    // ending would be missing from the result.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(std::regex_replace(text.substr(at, nl - at), times, "\"$1\":\"T\""));
    return out;
  }
  // role:content[:calls] of each message, and whether every call is answered by id.
  static std::vector<std::string> shape(const store::Chat& c) {
    std::vector<std::string> out;
    for (const auto& m : *c.Messages) {
      // A message with empty text keeps its colon: an assistant message that just calls echo
      // becomes "assistant::echo".
      std::string s = m.Role + ":" + m.Content;
      for (const auto& tc : m.ToolCalls) s += ":" + tc.Function.Name;
      out.push_back(s);
    }
    return out;
  }
  // Compares the ids as ordered lists, so a call answered twice, left out or answered out of turn
  // fails, not merely one with an unknown id.
  void expectEveryCallAnswered() {
    std::vector<std::string> calls, answers;
    for (const auto& m : *chat.Messages) {
      for (const auto& tc : m.ToolCalls) {
        EXPECT_FALSE(tc.ID.empty());
        calls.push_back(tc.ID);
      }
      if (m.Role == "tool") answers.push_back(m.ToolCallID);
    }
    EXPECT_EQ(calls, answers);
  }
  // Reads the chat anew from the store and returns it by value. A failed read marks the test as
  // failed and yields an empty chat.
  store::Chat stored() {
    auto c = st->Chat("c");
    EXPECT_TRUE(c);
    return c.value_or(store::Chat{});
  }

  store::Chat chat;
  sharedWriter w;
  std::shared_ptr<tools::Registry> registry = std::make_shared<tools::Registry>();
  chatRequestState state;
};

// Walks one message through its whole life: opened by thinking, grown by text, completed by a tool
// call.
TEST_F(StreamCallback, ThinkingThenContentThenAToolCall) {
  ASSERT_TRUE(chatStreamCallback(state, chunk("", "hmm")));
  ASSERT_TRUE(chatStreamCallback(state, chunk("", "")));  // the done flag alone
  ASSERT_TRUE(chatStreamCallback(state, chunk("Hi & <b>")));
  ASSERT_TRUE(chatStreamCallback(state, chunk(" Let me check.", "", {toolCall("echo", {{"q", "x"}})})));
  // Four chunks give five lines: the empty chunk writes none, and the call adds a tool and a
  // tool_result line to its own. The thinking end first appears with the chunk that brings text.
  // The call's line carries no id, though its stored record has one.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"eventName":"chat","thinking":"hmm","thinkingTimeStart":"T"})",
                         R"({"eventName":"chat","content":"Hi \u0026 \u003cb\u003e","thinkingTimeStart":"T","thinkingTimeEnd":"T"})",
                         R"({"eventName":"assistant_with_tools","content":" Let me check.","thinkingTimeStart":"T","thinkingTimeEnd":"T","toolCalls":[{"type":"function","function":{"name":"echo","arguments":"{\"q\":\"x\"}"}}]})",
                         R"({"eventName":"tool","content":"echoed","toolName":"echo"})",
                         R"({"eventName":"tool_result","content":"echoed","toolName":"echo","toolResult":true,"toolResultData":{"a":"x","b":1}})",
                     }));
  // The text of the second and third non-empty chunks lands in one message, since the last message
  // is still this request's own.
  auto want = std::vector<std::string>{"user:hi", "assistant:Hi & <b> Let me check.:echo", "tool:echoed"};
  EXPECT_EQ(shape(chat), want);
  EXPECT_EQ(shape(stored()), want);
  expectEveryCallAnswered();
  // Has to be a copy: stored() returns a temporary that is gone after this statement.
  const auto assistant = stored().Messages->at(1);
  EXPECT_EQ(assistant.Thinking, "hmm");
  EXPECT_EQ(assistant.Model, "velunor/tools");
  EXPECT_TRUE(assistant.ThinkingTimeStart && assistant.ThinkingTimeEnd);
  EXPECT_EQ(stored().Messages->at(2).ToolResult, R"({"a":"x","b":1})");
  EXPECT_TRUE(chat.Messages->at(1).ToolCalls[0].ID.starts_with("call_velunor_"));
  // The prefix has 13 characters and 8 random bytes make 16 hex digits: 13 + 16 = 29.
  EXPECT_EQ(chat.Messages->at(1).ToolCalls[0].ID.size(), 29u);
  EXPECT_TRUE(state.toolRan);
  EXPECT_FALSE(state.thinkingStart);  // the next pass's thinking opens a new interval
}

TEST_F(StreamCallback, AChunkWithThinkingAndTextKeepsBoth) {
  // The first chunk of an answer, and a later one where the thinking ends as the text begins.
  ASSERT_TRUE(chatStreamCallback(state, chunk("A", "first thought. ")));
  ASSERT_TRUE(chatStreamCallback(state, chunk("B", "last thought.")));
  ASSERT_TRUE(chatStreamCallback(state, chunk("C")));
  // With the default interval of 250 ms the later chunks may still be held beside the message; the
  // flush brings them into the message and its row before both are compared.
  ASSERT_TRUE(state.flushText());
  state.settleText();
  for (const auto& c : {chat, stored()}) {
    const auto& m = c.Messages->at(1);
    EXPECT_EQ(m.Content, "ABC");
    EXPECT_EQ(m.Thinking, "first thought. last thought.");
  }
}

TEST_F(StreamCallback, ARemoteReplyWithTwoCallsAFailingAndAnUnknownTool) {
  // One chunk straight after the user's message, as a remote provider answers.
  ASSERT_TRUE(chatStreamCallback(
      state, chunk("Trying.", "", {toolCall("fails", {}, "call_1"), toolCall("nope", {}, "call_2"), toolCall("echo", {}, "call_3")})));
  auto l = lines();
  // One line for the chunk and two for each of its three calls: 1 + 3 * 2 = 7. A tool that fails
  // or is unknown is answered with an error text and does not end the chunk, so echo still runs.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[1], R"({"eventName":"tool","content":"Error: boom","toolName":"fails"})");
  EXPECT_EQ(l[2], R"({"eventName":"tool_result","content":"Error: boom","toolName":"fails","toolResult":true})");
  EXPECT_EQ(l[4], R"({"eventName":"tool_result","content":"Error: unknown tool: nope","toolName":"nope","toolResult":true})");
  auto want = std::vector<std::string>{"user:hi", "assistant:Trying.:fails:nope:echo", "tool:Error: boom",
                                       "tool:Error: unknown tool: nope", "tool:echoed"};
  EXPECT_EQ(shape(chat), want);
  EXPECT_EQ(shape(stored()), want);
  expectEveryCallAnswered();
  EXPECT_EQ(chat.Messages->at(1).ToolCalls[1].ID, "call_2");
  // The user message, the assistant message and the answer to call_1 take positions 0 to 2, so the
  // second call's answer is at 3.
  EXPECT_EQ(chat.Messages->at(3).ToolCallID, "call_2");

  // A second tool-call chunk of the same pass finds tool messages last: a new assistant message.
  ASSERT_TRUE(chatStreamCallback(state, chunk("", "", {toolCall("echo")})));
  EXPECT_EQ(shape(stored()).back(), "tool:echoed");
  // Five messages came before it, so the new assistant message is at index 5.
  EXPECT_EQ(shape(stored()).at(5), "assistant::echo");
  expectEveryCallAnswered();
}

TEST_F(StreamCallback, ACallsThatDidNotRunAreAnsweredWhenTheChunkIsCutShort) {
  // The request is gone: the hand-off of the first call ends at once, the second never runs.
  state.session = std::make_shared<pageSession>();
  // Cancelled before the callback starts, so the hand-off has nothing to wait for and the outcome
  // does not depend on timing.
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  state.ctx = ctx;
  auto r = chatStreamCallback(state, chunk("", "", {toolCall("background_browser_open"), toolCall("echo")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Cancelled);
  // The first call already has its notice as an answer and gets no second one; answerCallsNotRun
  // adds a message just for echo. The store writes do not use the request's context, so they
  // succeed after the cancellation.
  auto want = std::vector<std::string>{"user:hi", "assistant::background_browser_open:echo",
                                       std::string("tool:") + std::string(kHandoffNotice),
                                       "tool:Error: not run: context canceled"};
  EXPECT_EQ(shape(chat), want);
  EXPECT_EQ(shape(stored()), want);
  expectEveryCallAnswered();
}

TEST_F(StreamCallback, AHandoffThatTheUserContinuesRewritesItsOwnToolMessage) {
  state.session = std::make_shared<pageSession>();
  // The callback blocks in the hand-off until the user continues, so it runs on another thread
  // while this one plays the user.
  auto done = std::async(std::launch::async,
                         [&] { return chatStreamCallback(state, chunk("", "", {toolCall("background_browser_open")})); });
  w.awaitText("\"handoffId\":\"");
  auto text = w.text();
  // The searched text is 13 characters long; the id is the 48 characters after it.
  auto at = text.find("\"handoffId\":\"") + 13;
  std::string id = text.substr(at, 48);
  EXPECT_NE(text.find(std::string(kHandoffNotice)), std::string::npos);
  auto r = call("POST", "/api/v1/computer/handoff/" + id, R"({"kind":"continue"})");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  // Waiting for the callback's result also ends its use of the chat in memory, which has no lock,
  // before the checks below read it.
  ASSERT_TRUE(done.get());
  // Someone else's message arriving meanwhile is not overwritten: the update goes by row id.
  const auto toolMsg = stored().Messages->at(2);
  EXPECT_EQ(toolMsg.Content, std::string(kHandoffReturnedPrefix) +
                                 R"({"loginRequired":false,"url":"https://example.org/account"})");
  EXPECT_EQ(toolMsg.ToolResult, R"({"loginRequired":false,"url":"https://example.org/account"})");
  expectEveryCallAnswered();
}

TEST_F(StreamCallback, ImagesAreAttachedOnce) {
  auto reply = chunk("Here.");
  std::string png = "\x89PNG\r\n\x1a\n0000";
  // The empty image is skipped but still counts in the numbering, so the names begin with 2. The
  // extension comes from the leading bytes: .png for the second, .gif for the third.
  reply.message.images = {"", png, "GIF89a...."};
  ASSERT_TRUE(chatStreamCallback(state, reply));
  EXPECT_EQ(lines().at(0),
            R"({"eventName":"chat","content":"Here.","attachments":[{"filename":"generated-image-2.png","data":"iVBORw0KGgowMDAw"},{"filename":"generated-image-3.gif","data":"R0lGODlhLi4uLg=="}]})");
  auto m = stored().Messages->at(1);
  ASSERT_EQ(m.Attachments.size(), 2u);
  // The store holds the raw bytes; Base64 is just the form in the stream line.
  EXPECT_EQ(m.Attachments[0].Data, png);
}

TEST_F(StreamCallback, LaterImagesAreAddedBesideTheStoredOnes) {
  state.textWriteInterval = std::chrono::milliseconds(0);
  auto first = chunk("Two: ");
  first.message.images = {"\x89PNG\r\n\x1a\n1", "GIF89a"};
  ASSERT_TRUE(chatStreamCallback(state, first));
  ASSERT_TRUE(chatStreamCallback(state, chunk("and ")));
  auto later = chunk("one more.");
  later.message.images = {"\xFF\xD8\xFF\xE0 jpeg"};
  ASSERT_TRUE(chatStreamCallback(state, later));
  auto m = stored().Messages->at(1);
  EXPECT_EQ(m.Content, "Two: and one more.");
  std::vector<std::string> names;
  for (const auto& f : m.Attachments) names.push_back(f.Filename);
  // The number is the image's place within its own chunk, so the later image starts again at 1.
  EXPECT_EQ(names, (std::vector<std::string>{"generated-image-1.png", "generated-image-2.gif", "generated-image-1.jpg"}));
  // Fails if a later write stored the first two images again: the row remembers that two are
  // stored, and the last write is to add the third alone.
  EXPECT_EQ(m.Attachments, chat.Messages->at(1).Attachments);
}

TEST_F(StreamCallback, TheAnswerIsStoredAtABoundedRateAndWheneverItMatters) {
  // An interval no test outlasts: only the writes that do not wait for it happen.
  state.textWriteInterval = std::chrono::hours(1);
  std::string seenByTool;
  // Looks at the store from inside the call, the one moment that shows whether the text was
  // written before the tool ran.
  registry->Register(std::make_shared<fakeTool>("peek", [&](const OJson&) {
    seenByTool = st->Chat("c").value().Messages->at(1).Content;
    return tools::ToolResult{.result = OJson::object(), .summary = "peeked"};
  }));
  ASSERT_TRUE(chatStreamCallback(state, chunk("Hello")));
  EXPECT_EQ(stored().Messages->at(1).Content, "Hello");  // a new message is stored at once
  ASSERT_TRUE(chatStreamCallback(state, chunk(" there")));
  ASSERT_TRUE(chatStreamCallback(state, chunk(" friend", "aside")));
  EXPECT_EQ(stored().Messages->at(1).Content, "Hello");
  state.settleText();  // as the route does after each pass
  EXPECT_EQ(chat.Messages->at(1).Content, "Hello there friend");
  // Settling moves the held text into the message in memory and writes nothing, so the row still
  // has the first chunk alone.
  EXPECT_EQ(stored().Messages->at(1).Content, "Hello");

  // A tool call writes the text and the calls before the tool runs.
  ASSERT_TRUE(chatStreamCallback(state, chunk(".", "", {toolCall("peek")})));
  EXPECT_EQ(seenByTool, "Hello there friend.");
  EXPECT_EQ(shape(stored()), (std::vector<std::string>{"user:hi", "assistant:Hello there friend.:peek", "tool:peeked"}));

  // The next pass's answer: written when the pass fails (the route stores what is pending) ...
  ASSERT_TRUE(chatStreamCallback(state, chunk("Done")));
  ASSERT_TRUE(chatStreamCallback(state, chunk(" soon")));
  // The tool's answer is now the last message, so "Done" opened a new message at position 3 and
  // was stored at once, while " soon" waits for the interval.
  EXPECT_EQ(stored().Messages->at(3).Content, "Done");
  ASSERT_TRUE(state.storePending());
  EXPECT_EQ(stored().Messages->at(3).Content, "Done soon");
  // ... and at the end.
  ASSERT_TRUE(chatStreamCallback(state, chunk(", now.")));
  ASSERT_TRUE(state.finish());
  // Compares the whole message, not just its text, so a field changed in memory after the last
  // write would show.
  EXPECT_EQ(stored().Messages->at(3), chat.Messages->at(3));
  EXPECT_EQ(shape(stored()), shape(chat));
}

TEST_F(StreamCallback, AnAnswerWrittenOnEveryChunkLosesNothingOfItsTimes) {
  state.textWriteInterval = std::chrono::milliseconds(0);
  ASSERT_TRUE(chatStreamCallback(state, chunk("", "weighing")));
  ASSERT_TRUE(chatStreamCallback(state, chunk("", " it up")));
  ASSERT_TRUE(chatStreamCallback(state, chunk("Yes.")));
  // The thinking times are set on the message before its text is written, so the row must match in
  // them as well.
  EXPECT_EQ(stored().Messages->at(1), chat.Messages->at(1));
  EXPECT_EQ(chat.Messages->at(1).Thinking, "weighing it up");
  EXPECT_TRUE(chat.Messages->at(1).ThinkingTimeEnd);
}

// Uses the event's own encoder as the reference, so the hand-written path for text has to agree
// with it byte for byte, including escapes, broken UTF-8 and fields left out when empty.
TEST(StreamLines, TextChunksAreWrittenAsTheirEvent) {
  const auto t1 = base::Time::fromUnix(1714557600, 120000000, 0);
  const auto t2 = base::Time::fromUnix(1714557601, 0, 3600);
  std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", ""},
      {"", "only thinking"},
      {"a <b> & \"q\" \\ \n\t\r\b\f \x01 \x7f", "both"},
      {"line \xE2\x80\xA8 and \xE2\x80\xA9 sep", ""},
      {"bad \xFF\xC3 bytes \xE2\x82", "\xF0\x9F\x98\x80 emoji"},
  };
  // Each character that needs escaping (and its neighbours, which do not) at every offset of the
  // longest steps, in a text long enough for them.
  for (std::string special : {"\"", "\\", "<", ">", "&", "\n", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x80\xA8", "\xFF", "$%'=?"})
    for (size_t k = 0; k < 140; ++k)
      texts.push_back({std::string(k, 'a') + special + std::string(300 - k, 'b') + special, ""});
  const std::vector<std::pair<std::optional<base::Time>, std::optional<base::Time>>> times = {
      {std::nullopt, std::nullopt}, {t1, std::nullopt}, {t1, t2}};
  // The padded texts have at least 300 + 2 = 302 bytes, above the 256 from which the widest scan
  // is used where it is built in. The special character at the end also checks the tail that is
  // too short for a full step.
  for (const auto& [content, thinking] : texts) {
    for (const auto& [start, end] : times) {
      auto c = chunk(content, thinking);
      EXPECT_EQ(chatLineFromApiChatResponse(start, end, c, {}), chatEventFromApiChatResponse(start, end, c, {}).line())
          << content;
    }
  }
  // Images and calls take the event's own way.
  auto withImage = chunk("x");
  withImage.message.images = {"GIF89a"};
  EXPECT_EQ(chatLineFromApiChatResponse(t1, t2, withImage, {}), chatEventFromApiChatResponse(t1, t2, withImage, {}).line());
  auto withCall = chunk("y", "", {toolCall("echo", {{"q", "<"}})});
  // The line takes its calls from this list; the chunk's own calls just decide the event name and
  // the way the line is built.
  auto calls = storeToolCallsFromAPI(withCall.message.toolCalls);
  EXPECT_EQ(chatLineFromApiChatResponse(t1, t2, withCall, calls), chatEventFromApiChatResponse(t1, t2, withCall, calls).line());
}

// A written file counts by its name, in upper or lower case, and a blank path does not count; for
// the scaffold and video tools the expected answer does not hang on a project file. Reading the
// same package.json moves nothing.
TEST(WorkingDirAdoption, WhichResultsMoveTheFolder) {
  struct Case {
    const char* tool;
    const char* path;
    bool want;
  } cases[] = {
      {"write_file", "/w/app/package.json", true}, {"write_file", "/w/app/Cargo.TOML", true},
      {"write_file", "/w/app/notes.txt", false},   {"write_file", "  ", false},
      {"scaffold_web_app", "/w/site", true},       {"compose_video_asset", "/w/out/v.mp4", true},
      {"read_file", "/w/app/package.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldAdoptWorkingDirectory(c.tool, c.path), c.want) << c.tool << " " << c.path;
}

TEST_F(StreamCallback, AdoptionFollowsAProjectAndStaysInTheTaskFolder) {
  std::string task = tmp.file("tasks/task-20240501-110807-abcd");
  std::string outside = tmp.file("elsewhere/app");
  // The folders must exist: the scaffold case below names one that does not and expects the
  // setting to stay.
  ASSERT_TRUE(platform::makeDirs(task + "/site/sub"));
  ASSERT_TRUE(platform::makeDirs(outside));
  setLocalAccess("workspace", "workspace", task);

  maybeAdoptWorkingDirFromToolResult(ui, "write_file", OJson{{"path", task + "/site/sub/index.html"}});
  EXPECT_EQ(settings().WorkingDir, task);
  maybeAdoptWorkingDirFromToolResult(ui, "scaffold_web_app", OJson{{"path", tmp.file("missing")}});
  // A path that is not a string is passed over without an error.
  maybeAdoptWorkingDirFromToolResult(ui, "write_file", OJson{{"path", 42}});
  EXPECT_EQ(settings().WorkingDir, task);
  // The project file itself is never created here; its existing parent folder is enough, and that
  // folder becomes the working folder.
  maybeAdoptWorkingDirFromToolResult(ui, "write_file", OJson{{"path", outside + "/package.json"}});
  EXPECT_EQ(settings().WorkingDir, outside);
  // The running server holds its own copy of the folder, which has to move together with the saved
  // setting.
  EXPECT_EQ(ui.WorkingDir, outside);
}

}  // namespace
}  // namespace velunor::ui
