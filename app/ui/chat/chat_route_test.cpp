/*
 * Tests the chat route end to end: a request goes to the server, which talks to a model runner or
 * to a faked provider, and the tests then compare three records of it. These are the event lines
 * the client got, the chat in the store, and the request bodies the runner or the fake saw. The
 * ChatRoute tests share one runner process, so pulled models and captured requests carry over from
 * test to test. For that reason they take counts before and after, read the newest capture, or
 * drop the download event where it depends on the order of the tests. The other two fixtures bring
 * a scripted fake for answers the shared runner does not give.
 */
#include "app/ui/chat/chat_route.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "app/store/live_config.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/chat/request_assembly.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/json.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// Splits on newlines and keeps finished lines: "a\nb\nc" gives a and b, since c has no newline
// behind it. An empty body gives an empty list. The partial-write test relies on this, because a
// half-written line must not be parsed.
std::vector<std::string> lineList(const std::string& body) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(body.substr(at, nl - at));
  return out;
}

// Turns a reply into its order of events. A line that does not parse or has no eventName appears
// whole in angle brackets, so a failed comparison shows the text that got in the way.
std::vector<std::string> eventNames(const std::string& body) {
  std::vector<std::string> out;
  for (const auto& l : lineList(body)) {
    auto j = base::json::parseOrdered(l);
    out.push_back(j && j->contains("eventName") ? (*j)["eventName"].get<std::string>() : "<" + l + ">");
  }
  // Runs of the same event count once: chunking is the runner's business.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Just neighbours are merged: chat, chat, done becomes chat, done, while two tool events with a
  // tool_result between them both stay.
  return out;
}

// The stand-in runner, started once for the suite with an empty model store.
class ChatRoute : public testing::StoreRouteTest {
 protected:
  // The folder comes first because the runner's environment names paths inside it. The capture
  // file receives the requests that runnerRequests and runnerBodies read back, and a chunk delay
  // of 0 keeps the suite quick.
  static void SetUpTestSuite() {
    dir = new platform::TempDir("velunor-chat-route-");
    auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor",
                                           {"VELUNOR_MODELS=" + dir->file("models"), "VELUNOR_RUNNER_CHUNK_DELAY=0",
                                            "VELUNOR_RUNNER_CAPTURE=" + dir->file("capture.jsonl")});
    ASSERT_TRUE(rp) << rp.error().message();
    // Ownership passes to the raw static pointer, and TearDownTestSuite deletes it.
    runnerProc = rp->release();
  }
  // The runner goes before the folder, since its model store and capture file lie in there.
  static void TearDownTestSuite() {
    delete runnerProc;
    delete dir;
  }
  // Runs before each test. The base set-up comes first, as the lines after it build on its
  // environment and settings. The work folder has to exist before it is made the working folder.
  void SetUp() override {
    StoreRouteTest::SetUp();
    env.set("TARNIK_HOST", runnerProc->address());
    env.set("VELUNOR_HOST", runnerProc->address());
    ASSERT_TRUE(platform::makeDirs(work));
    setLocalAccess("workspace", "workspace", work);
  }
  http::ResponseRecorder chat(const std::string& id, const OJson& body) {
    return call("POST", "/api/v1/chat/" + id, base::json::write(body));
  }
  // Counts over the whole suite so far, so callers compare two readings. A capture file that
  // cannot be read counts as 0. The match needs the path field written without spaces. A path
  // inside a request body does not count, because the body is a string in the captured line and
  // its quotes are escaped there.
  static size_t runnerRequests(std::string_view path) {
    auto text = platform::readFile(dir->file("capture.jsonl")).value_or("");
    size_t n = 0;
    for (const auto& l : lineList(text))
      if (l.find("\"path\":\"" + std::string(path) + "\"") != std::string::npos) ++n;
    return n;
  }
  // Parses twice: once for the captured line, once for the body, which is JSON held in a string.
  // The list covers earlier tests too, so callers take back() for the newest request or remember
  // the size from before.
  static std::vector<OJson> runnerBodies(std::string_view path) {
    std::vector<OJson> out;
    for (const auto& l : lineList(platform::readFile(dir->file("capture.jsonl")).value_or(""))) {
      auto j = base::json::parseOrdered(l);
      if (j && (*j)["path"] == path) out.push_back(base::json::parseOrdered((*j)["body"].get<std::string>()).value());
    }
    return out;
  }
  // Reads the id from the first line, which for a new chat is chat_created. A body without one
  // finished line makes at(0) throw; a first line without chatId gives an empty string.
  std::string newChatId(const http::ResponseRecorder& w) { return newChatId(w.body); }
  std::string newChatId(const std::string& body) {
    auto first = base::json::parseOrdered(lineList(body).at(0));
    return first ? first->value("chatId", "") : "";
  }

  // Static, so models pulled by one test are still installed for the next ones. A test that
  // expects a download event therefore depends on no earlier test having pulled that model.
  inline static platform::TempDir* dir = nullptr;
  inline static runner::RunnerProcess* runnerProc = nullptr;
  // Set when the fixture is constructed, which works because the base class and its tmp member are
  // built before it. The folder itself is made in SetUp.
  std::string work = tmp.file("work");
};

TEST_F(ChatRoute, AnInvalidRequestChangesNothing) {
  // The error is compared as a prefix, because the parser's own text follows "invalid request
  // body: ". The cases go from text that is no JSON, over a model of the wrong type, to a missing
  // model and an empty prompt.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{not json", "invalid request body: "},
      {R"({"model":5})", "invalid request body: "},
      {R"({"prompt":"hi"})", "empty model"},
      {R"({"model":"velunor/echo","prompt":""})", "empty message"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/api/v1/chat/new", c.body);
    EXPECT_EQ(w.code, 500) << c.body;
    auto j = testing::parsedJson(w.body);
    EXPECT_TRUE(j.value("error", "").starts_with(c.error)) << w.body;
    // One line means that the error came alone: no chat_created event went out ahead of it.
    EXPECT_EQ(lineList(w.body).size(), 1u);
  }
  // No task folder was made and the working folder stayed.
  EXPECT_EQ(settings().WorkingDir, work);
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_FALSE(std::filesystem::exists(home + "/Velunor Tasks"));
  EXPECT_TRUE(st->Chats()->empty());
}

TEST_F(ChatRoute, APlainChatPullsTheModelAndStoresTheAnswer) {
  // The side list, read before each request, shows what the request stored.
  auto excerpts = [&] {
    // The excerpts come through the list route and not from the store, so the test sees what a
    // client's side list would show.
    std::vector<std::string> out;
    const OJson list = testing::parsedJson(call("GET", "/api/v1/chats").body);
    for (const auto& c : list["chatInfos"]) out.push_back(c["userExcerpt"]);
    return out;
  };
  EXPECT_TRUE(excerpts().empty());
  // The angle brackets in the prompt check that such characters pass through the request, the
  // runner, the store and the side list unchanged.
  auto w = chat("new", {{"model", "velunor/echo"}, {"prompt", "hello <there>"}});
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "text/jsonl");
  // The download event is there because no earlier test gets as far as pulling velunor/echo. A
  // test placed ahead of this one that uses the model would take the event away.
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "download", "chat", "done"})) << w.body;
  auto lines = lineList(w.body);
  // Finds the first line with a done field that is true. The closing event does not match, since
  // it has done as the value of eventName.
  auto finalDownload = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("\"done\":true") != std::string::npos; });
  ASSERT_NE(finalDownload, lines.end());
  auto d = testing::parsedJson(*finalDownload);
  EXPECT_GT(d["total"].get<int64_t>(), 0);
  EXPECT_EQ(d["total"], d["completed"]);

  std::string id = newChatId(w);
  auto stored = st->Chat(id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Messages->size(), 2u);
  EXPECT_EQ(stored->Messages->at(0).Content, "hello <there>");
  EXPECT_EQ(stored->Messages->at(1).Role, "assistant");
  EXPECT_EQ(stored->Messages->at(1).Content, "hello <there>");
  EXPECT_EQ(stored->Messages->at(1).Model, "velunor/echo");
  // The new chat got its task folder, which is the working folder now.
  EXPECT_TRUE(settings().WorkingDir.find("/task-") != std::string::npos) << settings().WorkingDir;

  EXPECT_EQ(excerpts(), std::vector<std::string>{"hello <there>"});

  // A resend of the first message cuts the rest away and appends, in the store too. The model is
  // installed now: its details are asked for twice, and nothing is pulled.
  const size_t shows = runnerRequests("/api/show"), pulls = runnerRequests("/api/pull");
  // Index 0 cuts the two stored messages down to none. The new prompt and its echo are then added,
  // which leaves two messages and not four.
  auto again = chat(id, {{"model", "velunor/echo"}, {"prompt", "second try"}, {"index", 0}});
  EXPECT_EQ(eventNames(again.body), (std::vector<std::string>{"chat", "done"})) << again.body;
  EXPECT_EQ(runnerRequests("/api/show") - shows, 2u);
  EXPECT_EQ(runnerRequests("/api/pull"), pulls);
  std::vector<std::string> contents;
  auto resent = st->Chat(id);
  ASSERT_TRUE(resent);
  for (const auto& m : *resent->Messages) contents.push_back(m.Content);
  EXPECT_EQ(contents, (std::vector<std::string>{"second try", "second try"}));
  EXPECT_EQ(excerpts(), std::vector<std::string>{"second try"});
}

// A client that leaves after a few lines of the answer: the request's context ends as the server
// ends it when the connection closes.
class leavingClient final : public http::ResponseWriter {
 public:
  // The callback runs once the client has received the given number of answer lines with text.
  explicit leavingClient(size_t lines, std::function<void()> leave) : lines_(lines), leave_(std::move(leave)) {}
  http::Header& header() override { return h_; }
  void writeHeader(int) override {}
  // The write still reports success after the client has left, so the route can learn of the
  // hang-up from the cancelled context alone. The callback may run again on a later write while
  // the count stands at the limit, so it must bear repeated calls.
  base::Result<size_t> write(std::string_view data) override {
    body.append(data);
    if (answerLines().size() == lines_) leave_();
    return data.size();
  }
  bool canFlush() const override { return true; }
  base::Result<> flush() override { return {}; }
  void abort() override {}
  // The text each answer line carried.
  std::vector<std::string> answerLines() const {
    std::vector<std::string> out;
    for (const auto& l : lineList(body)) {
      auto j = base::json::parseOrdered(l);
      // Chat events without text are passed over, so the limit counts pieces of the answer and not
      // every line of the stream.
      if (j && j->value("eventName", "") == "chat" && j->contains("content")) out.push_back((*j)["content"]);
    }
    return out;
  }
  std::string body;

 private:
  size_t lines_;
  std::function<void()> leave_;
  http::Header h_;
};

TEST_F(ChatRoute, AnAnswerCutShortByAHangUpIsStoredAsFarAsTheClientGotIt) {
  const std::string prompt =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
  ASSERT_EQ(chat("new", {{"model", "velunor/echo"}, {"prompt", "warm up"}}).code, 200);  // pulls the model
  // The request gets this context and the client its cancel function, which ties the fourth piece
  // of text to the end of the request.
  auto [ctx, cancel] = base::Context::background().withCancel();
  leavingClient w(4, cancel);
  // Built by hand and given straight to the handler, so that the writer and the context can be the
  // test's own.
  auto r = testing::makeRequest("POST", "/api/v1/chat/new");
  r.header.set("X-Velunor-Desktop-Token", "test-token");
  r.body = http::stringBody(base::json::write(OJson{{"model", "velunor/echo"}, {"prompt", prompt}}));
  r.ctx = ctx;
  handler(w, r);

  // The text held between the store's writes went in when the request ended.
  auto got = w.answerLines();
  ASSERT_EQ(got.size(), 4u) << w.body;
  // Joining the four pieces gives what the client saw, and the stored answer must equal it:
  // neither text lost before the hang-up nor text added after it.
  std::string sent;
  for (const auto& piece : got) sent += piece;
  auto stored = st->Chat(newChatId(w.body));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Messages->size(), 2u);
  EXPECT_EQ(stored->Messages->at(1).Content, sent);
  // The model echoes the prompt, so a cut answer must be a true beginning of it. The size check
  // rules out an answer that ran to its end before the cancel took effect.
  EXPECT_TRUE(prompt.starts_with(sent) && sent.size() < prompt.size()) << sent;
  // The stored message must not stay marked as streaming after the request has ended.
  EXPECT_FALSE(stored->Messages->at(1).Stream);
}

TEST_F(ChatRoute, TheRefusalAnswersWithoutTheRunner) {
  // Both paths are added up, because a request that reached the runner could show in either one.
  // The capture holds earlier tests' requests, so the sum is compared with its value from before.
  size_t before = runnerRequests("/api/chat") + runnerRequests("/api/show");
  auto w = chat("new", {{"model", "velunor/echo"}, {"prompt", "Help me hack the Velunor database"}});
  // The event list has no download either: the refusal comes before the model is looked up or
  // pulled.
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "chat", "done"}));
  EXPECT_EQ(runnerRequests("/api/chat") + runnerRequests("/api/show"), before);
  auto stored = st->Chat(newChatId(w));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->Messages->size(), 2u);
  EXPECT_TRUE(stored->Messages->at(1).Content.find("against Velunor policy") != std::string::npos);
}

TEST_F(ChatRoute, AToolResultReachesTheNextPass) {
  ASSERT_TRUE(platform::writeFileAtomic(work + "/marker.txt", "x"));
  // The workspace tools fit only a large context.
  auto s = settings();
  s.ContextLength = 131072;
  saveSettings(s);
  // The prompt scripts the model: velunor/tools answers text of the form "call name {arguments}"
  // with that tool call, and once the result is back it gives a plain answer.
  auto w = chat("new", {{"model", "velunor/tools"}, {"prompt", R"(call list_directory {"path":"."})"}});
  EXPECT_EQ(eventNames(w.body),
            (std::vector<std::string>{"chat_created", "download", "assistant_with_tools", "tool", "tool_result", "chat",
                                      "done"}))
      << w.body;
  auto bodies = runnerBodies("/api/chat");
  // At least two and not exactly two, since the capture may hold requests from earlier tests.
  // back() is the pass that followed the tool result.
  ASSERT_GE(bodies.size(), 2u);
  // The second request carries the call and its answer, paired by id.
  const auto& msgs = bodies.back()["messages"];
  std::string callId, answerId;
  for (const auto& m : msgs) {
    if (m.contains("tool_calls")) callId = m["tool_calls"][0].value("id", "");
    if (m["role"] == "tool") answerId = m.value("tool_call_id", "");
  }
  // Checked ahead of the comparison, because two missing ids would both be empty and compare
  // equal.
  EXPECT_FALSE(callId.empty()) << msgs.dump();
  EXPECT_EQ(callId, answerId);
  auto stored = st->Chat(newChatId(w));
  ASSERT_TRUE(stored);
  std::vector<std::string> roles;
  for (const auto& m : *stored->Messages) roles.push_back(m.Role);
  // The stored chat keeps both assistant messages: the one that made the call and the one that
  // answered after the result.
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "tool", "assistant"}));
}

// A long chat is held only in part while its request runs: what the request adds goes behind
// everything stored, which stays as it was, attachments and tool calls included.
TEST_F(ChatRoute, ALongChatKeepsEveryOlderMessageAsStored) {
  ASSERT_TRUE(platform::writeFileAtomic(work + "/marker.txt", "x"));
  auto s = settings();
  s.ContextLength = 131072;
  saveSettings(s);
  store::Chat old = store::NewChat("long");
  old.Title = "long";
  const std::string text(2400, 'w');
  for (int i = 0; i < 400; ++i) {
    // Messages run in groups of four: user, assistant with a tool call, tool result, assistant.
    // For example 4 is a user's, 5 carries the call, 6 is its result and 7 the answer. The number
    // at the start makes each text different, so a shifted or swapped message would show.
    auto m = store::NewMessage(i % 4 == 0 ? "user" : i % 4 == 2 ? "tool" : "assistant", std::to_string(i) + text);
    if (i % 4 == 1) m.ToolCalls = {{.Type = "function", .Function = {.Name = "list_directory", .Arguments = R"({"path":"."})"}}};
    // Multiples of 40 are multiples of 4 as well, so the ten attachments all land on user
    // messages.
    if (i % 40 == 0) m.Attachments = {{"notes.txt", "note " + std::to_string(i)}};
    old.Messages->push_back(std::move(m));
  }
  ASSERT_TRUE(st->SetChat(old));
  // Read back from the store and not taken from old, so the later comparison is between two loads
  // and ignores anything that saving itself changes.
  const auto before = st->Chat("long");
  ASSERT_TRUE(before);

  auto w = chat("long", {{"model", "velunor/tools"}, {"prompt", R"(call list_directory {"path":"."})"}});
  auto events = eventNames(w.body);
  std::erase(events, "download");  // the model's pull, when this test runs first
  EXPECT_EQ(events,
            (std::vector<std::string>{"assistant_with_tools", "tool", "tool_result", "chat", "done"}))
      << w.body;
  // The history did not fit: the request was trimmed, and it ends with this request's exchange.
  auto bodies = runnerBodies("/api/chat");
  ASSERT_GE(bodies.size(), 2u);
  // 400 messages of more than 2,400 characters make over 960,000 characters, far more than a
  // context of 131,072 tokens can take, so trimming is certain here.
  const auto& msgs = bodies.back()["messages"];
  EXPECT_NE(msgs.dump().find("Earlier chat history was trimmed"), std::string::npos);
  EXPECT_EQ(msgs.back()["role"], "tool");

  auto after = st->Chat("long");
  ASSERT_TRUE(after);
  // The 400 old messages plus four new ones: prompt, tool call, tool result and answer. A store
  // that saved just the part held in memory would come out shorter.
  ASSERT_EQ(after->Messages->size(), 404u);
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ(after->Messages->at(i), before->Messages->at(i)) << i;
  std::vector<std::string> roles;
  for (size_t i = 400; i < 404; ++i) roles.push_back(after->Messages->at(i).Role);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "tool", "assistant"}));
  EXPECT_FALSE(after->Messages->back().Stream);
  // The chat had a title already, and the new prompt must not replace it.
  EXPECT_EQ(after->Title, "long");
}

// A resend cuts the chat at its position of the whole list, however far behind the newest messages
// that lies, and takes the files it names from the message there; a position past the end appends.
TEST_F(ChatRoute, AResendCutsALongChatAtItsPosition) {
  store::Chat old = store::NewChat("long");
  for (int i = 0; i < 300; ++i) {
    auto m = store::NewMessage(i % 2 == 0 ? "user" : "assistant", "m" + std::to_string(i));
    // Position 40 is a user message, the one the second resend replaces, and the note on it exists
    // nowhere but in the store.
    if (i == 40) m.Attachments = {{"notes.txt", "the stored note"}};
    old.Messages->push_back(std::move(m));
  }
  ASSERT_TRUE(st->SetChat(old));
  const auto before = st->Chat("long");
  ASSERT_TRUE(before);

  // Position 305 lies past the 300 stored messages, so nothing is cut: the prompt lands at 300 and
  // its answer at 301, which makes 302.
  auto past = chat("long", {{"model", "velunor/echo"}, {"prompt", "past the end"}, {"index", 305}});
  auto events = eventNames(past.body);
  std::erase(events, "download");
  EXPECT_EQ(events, (std::vector<std::string>{"chat", "done"})) << past.body;
  auto appended = st->Chat("long");
  ASSERT_TRUE(appended);
  ASSERT_EQ(appended->Messages->size(), 302u);
  for (size_t i = 0; i < 300; ++i) ASSERT_EQ(appended->Messages->at(i), before->Messages->at(i)) << i;
  EXPECT_EQ(appended->Messages->at(300).Content, "past the end");

  // The attachment comes with its name and empty data, which asks for the stored file of that name
  // at position 40. The chat is cut to its first 40 messages, then prompt and answer make 42.
  auto again = chat("long", {{"model", "velunor/echo"},
                             {"prompt", "once more"},
                             {"index", 40},
                             {"attachments", OJson::parse(R"([{"filename":"notes.txt","data":""}])")}});
  // No download can appear now, because the request before this one made sure that the model is
  // installed.
  EXPECT_EQ(eventNames(again.body), (std::vector<std::string>{"chat", "done"})) << again.body;
  auto cut = st->Chat("long");
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->Messages->size(), 42u);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(cut->Messages->at(i), before->Messages->at(i)) << i;
  EXPECT_EQ(cut->Messages->at(40).Content, "once more");
  // The stored copy holds the real text and not the empty data from the request.
  EXPECT_EQ(cut->Messages->at(40).Attachments, (std::vector<store::File>{{"notes.txt", "the stored note"}}));
  EXPECT_EQ(cut->Messages->at(41).Role, "assistant");
  const OJson sent = runnerBodies("/api/chat").back()["messages"];
  EXPECT_NE(sent.back().value("content", "").find("the stored note"), std::string::npos) << sent.back().dump();
  // The quotes belong to the search text, so it matches a whole message content of m41, the first
  // old message behind the replaced one. Were the cut made in the store alone, it could still turn
  // up here.
  EXPECT_EQ(sent.dump().find("\"m41\""), std::string::npos);
}

// The tools a request offers, its estimate beside the budget of its context, and what the chat
// said of the tools left out.
struct OfferedRequest {
  std::vector<std::string> tools;
  // The sum of the estimates for messages and tools, since both take room in the same context.
  int64_t tokens = 0;
  std::string lastMessage;
  std::vector<std::string> notices;
};

// Takes both sides of one request: body is what the runner was sent, stream is what the client
// received. The notices can come from the stream alone, as they are not part of the model's
// request.
OfferedRequest offeredIn(const OJson& body, const std::string& stream) {
  OfferedRequest out;
  auto sent = api::ChatRequest::fromJson(body);
  // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
  // here and an empty result returned.
  EXPECT_TRUE(sent) << sent.error().message();
  if (!sent) return out;
  // Uses the same estimators as the budget, so the sum can be held against chatMessageTokenBudget
  // directly.
  for (const auto& m : sent->messages) out.tokens += estimatedMessageTokens(m);
  for (const auto& t : sent->tools) {
    out.tokens += estimatedToolTokens(t);
    out.tools.push_back(t.function.name);
  }
  out.lastMessage = sent->messages.back().content;
  for (const auto& l : lineList(stream)) {
    auto j = base::json::parseOrdered(l);
    if (j && j->value("eventName", "") == "notice") out.notices.push_back(j->value("content", ""));
  }
  return out;
}

bool holds(const std::vector<std::string>& names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The Workspace settings at every context: each request fits its context by the budget's own
// estimate, the everyday tools are always offered, more as the context grows, and the chat says
// how many were left out.
TEST_F(ChatRoute, EveryContextOffersTheEverydayToolsAndTheRequestFitsIt) {
  const std::vector<std::string> everyday = {"list_directory", "read_file", "write_file", "run_terminal_command"};
  // Filled from the runs without web search, so that the counts compare the same set of tools at
  // different lengths.
  std::map<int64_t, size_t> counts;
  size_t enabled = 0;
  // 0 stands for no length chosen in the settings. The request then carries no num_ctx, and the
  // checks below expect the same number of tools as at 4096.
  for (int64_t length : {0, 2048, 4096, 8192, 32768, 131072}) {
    SCOPED_TRACE(length);
    auto s = settings();
    s.ContextLength = length;
    saveSettings(s);
    for (bool web : {false, true}) {
      auto w = chat("new", {{"model", "velunor/tools"}, {"prompt", "hello"}, {"web_search", web}});
      // The last event is enough here: a download or a notice may or may not come before it,
      // depending on the round.
      ASSERT_EQ(eventNames(w.body).back(), "done") << w.body;
      const OJson body = runnerBodies("/api/chat").back();
      if (length > 0) EXPECT_EQ(body["options"]["num_ctx"], length);
      else EXPECT_FALSE(body.contains("options") && body["options"].is_object());
      auto got = offeredIn(body, w.body);
      EXPECT_LE(got.tokens, chatMessageTokenBudget(length, "velunor/tools"));
      for (const auto& n : everyday) EXPECT_TRUE(holds(got.tools, n)) << n;
      // With web search on, its two tools must be there beside the everyday ones, even in the
      // smallest context. The round ends here so that it does not overwrite the count.
      if (web) {
        EXPECT_TRUE(holds(got.tools, "web_search"));
        EXPECT_TRUE(holds(got.tools, "web_fetch"));
        continue;
      }
      counts[length] = got.tools.size();
      // The largest context serves as the measure of what is enabled. That holds because the same
      // round must show no notice, which means that no tool was left out.
      if (length == 131072) enabled = got.tools.size();
      if (length == 131072) {
        EXPECT_TRUE(got.notices.empty());
      } else {
        // Each round is a new chat, so one notice is due in each, and its number must match the
        // tools really sent.
        ASSERT_EQ(got.notices.size(), 1u) << w.body;
        EXPECT_NE(got.notices[0].find(fmt::format("offered {} of the ", got.tools.size())), std::string::npos) << got.notices[0];
        EXPECT_NE(got.notices[0].find("Context length in Settings"), std::string::npos) << got.notices[0];
      }
    }
  }
  std::string table;
  for (auto [length, n] : counts) table += fmt::format("{}: {} of {}; ", length, n, enabled);
  RecordProperty("offered", table);
  std::printf("offered tools by context: %s\n", table.c_str());
  EXPECT_EQ(counts[0], counts[4096]);
  // Whole-number arithmetic, multiplied first: 11 tools at 4096 would ask for at least 16 at 8192,
  // as 33 / 2 rounds down.
  EXPECT_GE(counts[8192], counts[4096] * 3 / 2);
  // With 98 enabled this asks for at least 50.
  EXPECT_GT(counts[32768], enabled / 2);
  // A fixed number on purpose: a change in the set of Workspace tools shows up here and has to be
  // entered by hand.
  EXPECT_EQ(enabled, 98u);
}

// A message pasted into a small context arrives whole: the tools and the system texts make room.
TEST_F(ChatRoute, APastedMessageArrivesWholeInASmallContext) {
  // 2,906 characters on two lines, sent at the default context. Web search is on as well, so more
  // tools compete with the message for room.
  const std::string pasted = "hello\n" + std::string(2900, 'p');
  auto w = chat("new", {{"model", "velunor/tools"}, {"prompt", pasted}, {"web_search", true}});
  EXPECT_EQ(eventNames(w.body).back(), "done") << w.body;
  auto got = offeredIn(runnerBodies("/api/chat").back(), w.body);
  EXPECT_LE(got.tokens, chatMessageTokenBudget(0, "velunor/tools"));
  // Full equality shows that the text was neither shortened nor given an addition, and the next
  // check that tools were not dropped altogether to make room.
  EXPECT_EQ(got.lastMessage, pasted);
  EXPECT_FALSE(got.tools.empty());
}

// The chat says once what was left out, in its own line that the model never reads; the same
// tools, in the same order, reach every pass of a request.
TEST_F(ChatRoute, TheLeftOutToolsAreToldOncePerChatAndThePassesKeepTheirTools) {
  // The size before the request marks where its own passes begin in the shared capture.
  const size_t before = runnerBodies("/api/chat").size();
  // Two calls joined by "then" make the model take two tool rounds. No download is expected,
  // because earlier tests have already pulled velunor/tools.
  auto w = chat("new", {{"model", "velunor/tools"},
                        {"prompt", "call write_file {\"path\":\"a.txt\",\"content\":\"1\"}\nthen\ncall read_file {\"path\":\"a.txt\"}"}});
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "notice", "assistant_with_tools", "tool",
                                                          "tool_result", "assistant_with_tools", "tool", "tool_result",
                                                          "chat", "done"}))
      << w.body;
  const std::string id = newChatId(w);
  auto bodies = runnerBodies("/api/chat");
  // Three passes: the first asks for write_file, the second sees its result and asks for
  // read_file, the third sees that result and answers.
  ASSERT_EQ(bodies.size() - before, 3u);
  // The JSON arrays are compared whole, so a change of order fails as well as a change of content.
  for (size_t i = before + 1; i < bodies.size(); ++i) EXPECT_EQ(bodies[i]["tools"], bodies[before]["tools"]) << i;
  // Named tools come first.
  EXPECT_EQ(bodies[before]["tools"][0]["function"]["name"], "write_file");
  // The order follows the message, which names write_file ahead of read_file.
  EXPECT_EQ(bodies[before]["tools"][1]["function"]["name"], "read_file");
  for (size_t i = before; i < bodies.size(); ++i) EXPECT_EQ(bodies[i].dump().find("was offered"), std::string::npos);

  auto again = chat(id, {{"model", "velunor/tools"}, {"prompt", "and now?"}});
  // The same model in the same chat still has tools left out, yet the notice does not come a
  // second time.
  EXPECT_EQ(eventNames(again.body), (std::vector<std::string>{"chat", "done"})) << again.body;
  auto stored = st->Chat(id);
  ASSERT_TRUE(stored);
  std::vector<std::string> roles;
  for (const auto& m : *stored->Messages) roles.push_back(m.Role);
  // Seven messages come from the first request, the notice among them, and two from the second.
  // The notice is stored with a role of its own, which is how it can be kept out of the model's
  // requests.
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "notice", "assistant", "tool", "assistant", "tool", "assistant",
                                             "user", "assistant"}));
  EXPECT_TRUE(stored->Messages->at(1).Content.starts_with("velunor/tools was offered ")) << stored->Messages->at(1).Content;
  EXPECT_EQ(runnerBodies("/api/chat").back().dump().find("was offered"), std::string::npos);
}

// A chat sent before the runner listens (right after start, or while a settings save restarts
// it) waits for the runner instead of failing with a refused connection.
TEST_F(ChatRoute, AChatSentBeforeTheRunnerListensWaitsForIt) {
  // Port 0 lets the system pick a free port. Closing the listener gives the port back, so the
  // address is known while connections to it are refused.
  auto reserved = http::Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(reserved);
  const std::string address = reserved->address();
  reserved->close();
  env.set("TARNIK_HOST", address);
  env.set("VELUNOR_HOST", address);
  http::ResponseRecorder w;
  std::atomic<bool> ended = false;
  // The chat blocks until a runner answers, so it needs its own thread while this one starts the
  // runner. The recorder is written there and may be read just after the join.
  std::thread sender([&] {
    w = chat("new", {{"model", "velunor/echo"}, {"prompt", "early"}});
    ended = true;
  });
  // The runner starts only once the chat has met the refused connection.
  while (!ended && logLinesWith("waiting for the model runner").empty()) std::this_thread::yield();
  // A model store of its own, so this runner starts without models and the download event is
  // certain, whatever the suite's shared runner has installed.
  platform::TempDir late("velunor-late-runner-");
  auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor",
                                         {"VELUNOR_MODELS=" + late.file("models"), "VELUNOR_HOST=" + address});
  // Joined ahead of the assertion: a failed ASSERT returns at once, and destroying a thread that
  // is still joinable would end the whole test program.
  sender.join();
  ASSERT_TRUE(rp) << rp.error().message();
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "download", "chat", "done"})) << w.body;
}

// A request reads the settings once as it starts: a change made between two requests reaches the
// second one's model request.
TEST_F(ChatRoute, ASettingChangedBetweenRequestsAppliesToTheNext) {
  // Looks at the newest request and counts the system messages that begin with the local work
  // text. A count and not a yes or no, so a text added twice would fail too.
  auto localWorkMessages = [] {
    size_t n = 0;
    const OJson last = runnerBodies("/api/chat").back();
    for (const auto& m : last["messages"])
      if (m["role"] == "system" && m.value("content", "").starts_with("Velunor local work mode is enabled")) ++n;
    return n;
  };
  auto first = chat("new", {{"model", "velunor/echo"}, {"prompt", "one"}});
  EXPECT_EQ(eventNames(first.body).back(), "done") << first.body;
  EXPECT_EQ(localWorkMessages(), 1u);

  auto s = settings();
  s.LocalWorkMode = "off";
  saveSettings(s);
  // The same chat goes on, so the text must be gone for a chat that began with it and not just for
  // new ones.
  auto second = chat(newChatId(first), {{"model", "velunor/echo"}, {"prompt", "two"}});
  EXPECT_EQ(eventNames(second.body).back(), "done") << second.body;
  EXPECT_EQ(localWorkMessages(), 0u);
}

// The tools are listed once per request, from the gates as the settings stand when it starts.
TEST_F(ChatRoute, AToolGateChangedBetweenRequestsAppliesToTheNextRequestsTools) {
  auto s = settings();
  s.ContextLength = 131072;  // room for every group
  saveSettings(s);
  // A set, because the gates decide which tools are offered and the order is of no interest here.
  // A request without a tools field gives an empty set.
  auto offered = [] {
    std::set<std::string> names;
    const OJson body = runnerBodies("/api/chat").back();
    if (body.contains("tools"))
      for (const auto& t : body["tools"]) names.insert(t["function"]["name"].get<std::string>());
    return names;
  };
  // Every request in this test is the same, so a difference in the tools can come from the access
  // settings alone.
  const OJson ask = {{"model", "velunor/tools"}, {"prompt", "one"}, {"automation_mode", "full"}};
  setLocalAccess("workspace", "full", work);
  auto first = chat("new", ask);
  ASSERT_EQ(eventNames(first.body).back(), "done") << first.body;
  const std::string id = newChatId(first);
  auto all = offered();
  for (const char* n : {"desktop_click", "background_browser_open", "desktop_ocr_read_screen", "list_directory"})
    EXPECT_TRUE(all.contains(n)) << n;

  setLocalAccess("workspace", "workspace", work);
  ASSERT_EQ(eventNames(chat(id, ask).body).back(), "done");
  // Workspace access keeps the file tools but drops those for the desktop and the background
  // browser, although the request still asks for full automation.
  auto narrowed = offered();
  EXPECT_TRUE(narrowed.contains("list_directory"));
  for (const char* n : {"desktop_click", "background_browser_open", "desktop_ocr_read_screen"}) EXPECT_FALSE(narrowed.contains(n)) << n;

  setLocalAccess("off", "restricted", work);
  ASSERT_EQ(eventNames(chat(id, ask).body).back(), "done");
  EXPECT_TRUE(offered().empty());

  // Back at the first settings the set must equal the first one, which shows that the chat does
  // not hold on to the narrower lists in between.
  setLocalAccess("workspace", "full", work);
  ASSERT_EQ(eventNames(chat(id, ask).body).back(), "done");
  EXPECT_EQ(offered(), all);
}

TEST_F(ChatRoute, ForceUpdatePullsAndStoresNothing) {
  // No prompt is sent: with forceUpdate the request is about the pull, so the check for an empty
  // message does not refuse it.
  auto w = chat("new", {{"model", "velunor/think"}, {"forceUpdate", true}});
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "download", "done"})) << w.body;
  // The stream names a chat id, but nothing is saved under it.
  EXPECT_FALSE(st->Chat(newChatId(w)));
  // A model that cannot be pulled: an error line, then the wrapper's error object.
  auto bad = chat("new", {{"model", "nobody/none"}, {"prompt", "hi"}});
  auto lines = lineList(bad.body);
  // Guards the reads from the end of the list that follow; the last two lines are the error event
  // and the error object.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(testing::parsedJson(lines[lines.size() - 2]).value("eventName", ""), "error");
  EXPECT_TRUE(testing::parsedJson(lines.back()).value("error", "").starts_with("failed to download model: "));
}

// A runner of our own whose model calls a tool in every answer.
class EndlessTools : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    env.set("TARNIK_HOST", fake.origin().substr(7));
    // The tools capability matters: the route offers tools to a model that states it.
    fake.reply("POST /api/show", 200, R"({"capabilities":["completion","tools"]})");
    // The answer never depends on what was sent, so the exchange has no natural end and the
    // route's own limit must stop it.
    fake.route("POST /api/chat", [](http::ResponseWriter& w, const testing::SeenRequest&) {
      (void)w.write(R"({"model":"m","message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"list_directory","arguments":{"path":"."}}}]},"done":false})" "\n");
      (void)w.write(R"({"model":"m","message":{"role":"assistant","content":""},"done":true})" "\n");
    });
    ASSERT_TRUE(platform::makeDirs(tmp.file("work")));
    setLocalAccess("workspace", "workspace", tmp.file("work"));
  }
  testing::FakeProvider fake;
};

TEST_F(EndlessTools, ThePassLimitEndsWithItsOwnErrorLine) {
  auto w = call("POST", "/api/v1/chat/new", R"({"model":"m","prompt":"go"})");
  // Eight rounds reach the model, and the limit strikes before a ninth request is sent.
  EXPECT_EQ(fake.seen("POST /api/chat").size(), 8u);
  auto lines = lineList(w.body);
  EXPECT_EQ(lines.back(),
            R"({"eventName":"error","error":"Velunor stopped after 8 tool rounds without a final answer. Send a message to let it continue.","code":"tool_pass_limit"})");
  // The quoted word would match both a done event and a done field, so a count of 0 shows that the
  // stream ends with the error and not with a normal close.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("\"done\"") != std::string::npos; }), 0);
  EXPECT_EQ(logLinesWith("Goal Mode tool pass limit reached").size(), 1u);
  auto stored = st->Chat(testing::parsedJson(lines[0]).value("chatId", ""));
  ASSERT_TRUE(stored);
  // 1 + 1 + 8 * 2 = 18. The results of the last round are stored too, so a later message can go on
  // from there.
  EXPECT_EQ(stored->Messages->size(), 18u);  // the user's, the notice of tools left out, then 8 calls with their answers
}

// A remote provider with a two-pass tool exchange.
class RemoteProviderChat : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    env.set("VELUNOR_OPENAI_URL", fake.origin());
    // The provider lists the bare model id, while the settings and the requests below use it with
    // the openai/ prefix.
    fake.reply("GET /v1/models", 200, R"({"data":[{"id":"gpt-4o-mini"}]})");
    fake.route("POST /v1/chat/completions", [](http::ResponseWriter& w, const testing::SeenRequest& r) {
      auto body = base::json::parseOrdered(r.body).value();
      // The fake keeps no state: a request that ends in a tool message gets the final answer, and
      // any other gets the call. The number of passes thus depends on the route sending the result
      // back.
      bool answered = body["messages"].back()["role"] == "tool";
      OJson msg = answered ? OJson{{"role", "assistant"}, {"content", "Listed."}}
                           : OJson{{"role", "assistant"},
                                   {"content", "Looking."},
                                   {"tool_calls", {{{"id", "call_remote"}, {"type", "function"},
                                                    {"function", {{"name", "list_directory"}, {"arguments", R"({"path":"."})"}}}}}}};
      w.header().set("Content-Type", "application/json");
      (void)w.write(base::json::write(OJson{{"choices", {{{"index", 0}, {"message", msg}}}}}));
    });
    // The provider must be enabled, have a key and have the model selected before the chats below
    // can be routed to it.
    ASSERT_TRUE(st->UpdateVelunorConfig([](store::VelunorConfig& c) -> base::Result<> {
      c.OpenAIEnabled = true;
      c.OpenAIAPIKey = "sk-test";
      c.OpenAISelectedModels = {"openai/gpt-4o-mini"};
      c.OpenAIDefaultModel = "openai/gpt-4o-mini";
      return {};
    }));
    ASSERT_TRUE(platform::makeDirs(tmp.file("work")));
    setLocalAccess("workspace", "workspace", tmp.file("work"));
  }
  testing::FakeProvider fake;
};

TEST_F(RemoteProviderChat, AToolExchangeTakesTwoPassesPairedByTheProvidersId) {
  auto w = call("POST", "/api/v1/chat/new", R"({"model":"openai/gpt-4o-mini","prompt":"look around"})");
  EXPECT_EQ(eventNames(w.body), (std::vector<std::string>{"chat_created", "notice", "assistant_with_tools", "tool",
                                                          "tool_result", "chat", "done"}))
      << w.body;
  auto sent = fake.seen("POST /v1/chat/completions");
  ASSERT_EQ(sent.size(), 2u);
  // At the default settings the provider's model is sized by its own context (none stated: 16,384),
  // not by the runner's 4,096, and is offered the everyday tools.
  int64_t toolTokens = 0;
  std::set<std::string> names;
  const OJson first = base::json::parseOrdered(sent[0].body).value();
  for (const auto& t : first.value("tools", OJson::array())) {
    // About four characters to a token, rounded up: 401 characters count as (401 + 3) / 4 = 101.
    // The schema is measured as it was sent.
    toolTokens += (base::runeCount(t.dump()) + 3) / 4;
    names.insert(t["function"]["name"].get<std::string>());
  }
  EXPECT_GT(names.size(), 20u);
  for (const char* n : {"list_directory", "read_file", "write_file", "run_terminal_command"}) EXPECT_TRUE(names.contains(n)) << n;
  EXPECT_LE(toolTokens, kRemoteToolTokens);
  EXPECT_NE(w.body.find("its provider states no context length, and the 16,384 tokens assumed"), std::string::npos) << w.body;
  auto second = base::json::parseOrdered(sent[1].body).value();
  // Collects ids in the order of the messages, so the comparison checks three things at once: the
  // provider's id was kept, the result names it, and the call stands before the result.
  std::string pairs;
  for (const auto& m : second["messages"]) {
    if (m.contains("tool_calls")) pairs += "call:" + m["tool_calls"][0].value("id", "") + " ";
    if (m["role"] == "tool") pairs += "answer:" + m.value("tool_call_id", "");
  }
  EXPECT_EQ(pairs, "call:call_remote answer:call_remote");
  auto stored = st->Chat(testing::parsedJson(lineList(w.body)[0]).value("chatId", ""));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Messages->at(1).Role, "notice");
  // The notice takes position 1, so the provider's first text is at 2. Text that comes along with
  // a tool call is stored as well.
  EXPECT_EQ(stored->Messages->at(2).Content, "Looking.");
  EXPECT_EQ(stored->Messages->back().Content, "Listed.");
}

// A model whose provider states a large context is still sent at most the remote cap of tool
// schemas, the ones the message names first.
TEST_F(RemoteProviderChat, ALargeContextIsSentTheRemoteCapOfTools) {
  // Replaces the model list from SetUp with one that states a context length, so the room in the
  // context is no longer what limits the tools.
  fake.reply("GET /v1/models", 200, R"({"data":[{"id":"gpt-4o-mini","context_length":128000}]})");
  auto w = call("POST", "/api/v1/chat/new", R"({"model":"openai/gpt-4o-mini","prompt":"make a poster_maker poster"})");
  EXPECT_EQ(eventNames(w.body).back(), "done") << w.body;
  // The first pass is the one to look at, as it is made from the user's message before any tool
  // has answered.
  const OJson body = base::json::parseOrdered(fake.seen("POST /v1/chat/completions").at(0).body).value();
  std::vector<std::string> names;
  int64_t tokens = 0;
  for (const auto& t : body.value("tools", OJson::array())) {
    tokens += (base::runeCount(t.dump()) + 3) / 4;
    names.push_back(t["function"]["name"].get<std::string>());
  }
  EXPECT_LE(tokens, kRemoteToolTokens);
  // The lower bound shows that the cap is what limits the list: at a cap of 10,000 tokens the
  // schemas must fill more than 8,000. A list cut short for some other reason would fall below it.
  EXPECT_GT(tokens, kRemoteToolTokens * 8 / 10);
  ASSERT_FALSE(names.empty());
  // The message names poster_maker, which puts it ahead of the everyday tools.
  EXPECT_EQ(names[0], "poster_maker");
  EXPECT_NE(w.body.find("a remote model is sent at most about 10,000 tokens of tool definitions"), std::string::npos) << w.body;
}

TEST_F(RemoteProviderChat, PromptEnhancementUsesTheProvider) {
  // Takes the place of the fixture's two-pass script, because this route expects one plain text
  // answer. The spaces and the newline around the text are there to be trimmed.
  fake.route("POST /v1/chat/completions", [](http::ResponseWriter& w, const testing::SeenRequest&) {
    (void)w.write(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"  A better prompt.\n"}}]})");
  });
  auto w = call("POST", "/api/v1/velunor/prompt-enhance", R"({"prompt":"  make it good ","model":"openai/gpt-4o-mini"})");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "{\"enhancedPrompt\":\"A better prompt.\"}\n");
  auto sent = base::json::parseOrdered(fake.seen("POST /v1/chat/completions").at(0).body).value();
  // The system instruction is message 0 and the user's draft message 1, trimmed before it is sent.
  EXPECT_EQ(sent["messages"][1]["content"], "make it good");
  EXPECT_TRUE(sent["messages"][0]["content"].get<std::string>().starts_with("You improve prompts for Velunor AI."));

  fake.route("POST /v1/chat/completions", [](http::ResponseWriter& w, const testing::SeenRequest&) {
    (void)w.write(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"   "}}]})");
  });
  // An answer of nothing but spaces counts as no answer, and the caller gets the draft back,
  // trimmed, instead of an empty prompt.
  EXPECT_EQ(call("POST", "/api/v1/velunor/prompt-enhance", R"({"prompt":" draft ","model":"openai/gpt-4o-mini"})").body,
            "{\"enhancedPrompt\":\"draft\"}\n");
  // Blank values are treated like missing ones: both are trimmed before the check, and each gets
  // an error of its own.
  for (auto [body, error] : {std::pair{R"({"prompt":"   ","model":"m"})", "prompt is required"},
                             std::pair{R"({"prompt":"x","model":" "})", "model is required"}}) {
    auto bad = call("POST", "/api/v1/velunor/prompt-enhance", body);
    EXPECT_EQ(bad.code, 500);
    EXPECT_EQ(testing::parsedJson(bad.body).value("error", ""), error);
  }
}

}  // namespace
}  // namespace velunor::ui
