// The chat route's own cost per pass, without the model: loading the chat, registering every tool
// the catalogue holds, listing them, assembling (and trimming) the model request, and storing a
// reply the way the stream callback does. The chat has 40 messages of about 2 KB each, with tool
// calls and results, in a store of 20 chats. Then a new chat's own steps (its task folder, the
// runner's calls) and the whole route for a new chat against the stand-in runner (build/bin/velunor
// beside this program), which answers at once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/chat/chat_route.hpp"
#include "app/ui/chat/chat_stream.hpp"
#include "app/ui/chat/history_reader.hpp"
#include "app/ui/chat/request_assembly.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/chat/tool_rank.hpp"
#include "app/ui/chat/tool_registration.hpp"
#include "app/ui/chat/working_dir_adoption.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "net/http/recorder.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "runner/launch.hpp"

namespace {

// Runs each statement once, its parameters given by `bind`; false at the first that fails.
template <class Bind>
bool stepEach(sqlite3* raw, std::initializer_list<const char*> sql, Bind bind) {
  for (const char* q : sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(raw, q, -1, &s, nullptr) != SQLITE_OK) return false;
    bind(s);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

using namespace velunor;

class discardWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return h; }
  void writeHeader(int) override {}
  base::Result<size_t> write(std::string_view d) override { return d.size(); }
  bool canFlush() const override { return true; }
  base::Result<> flush() override { return {}; }
  void abort() override {}
  http::Header h;
};

struct Fixture {
  platform::TempDir dir{"velunor-pass-bench-"};
  std::unique_ptr<store::Store> st = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = dir.file("data")});
  ui::Server server{*st};
  std::string work = dir.file("work");
  std::unique_ptr<runner::RunnerProcess> runnerProc;

  Fixture() {
    (void)base::log::setOutputFile("/dev/null");
    platform::setEnv("HOME", dir.path());
    auto rp = runner::RunnerProcess::start(base::path::join(base::path::dir(platform::executablePath()), "velunor"),
                                           {"VELUNOR_MODELS=" + dir.file("models"), "VELUNOR_RUNNER_CHUNK_DELAY=0"});
    if (!rp) {
      std::fprintf(stderr, "the stand-in runner did not start: %s\n", rp.error().message().c_str());
      std::exit(1);
    }
    runnerProc = std::move(*rp);
    platform::setEnv("TARNIK_HOST", runnerProc->address());
    platform::setEnv("VELUNOR_HOST", runnerProc->address());
    server.Token = "bench-token";
    for (const char* model : {"velunor/tools", "velunor/echo"})
      (void)server.inferenceClient().Pull(base::Context::background(), api::PullRequest{.model = model},
                                          [](const api::ProgressResponse&) -> base::Result<> { return {}; });
    (void)platform::makeDirs(work);
    auto s = st->Settings().value();
    s.LocalWorkMode = "workspace";
    s.LocalAccessMode = "full";
    s.WorkingDir = work;
    (void)st->SetSettings(s);
    std::string text(2000, 'x');
    for (int c = 0; c < 20; ++c) {
      store::Chat chat = store::NewChat("chat-" + std::to_string(c));
      for (int i = 0; i < 40; ++i) {
        if (i % 4 == 1) {
          auto m = store::NewMessage("assistant", text, store::MessageOptions{.Model = "velunor/tools"});
          m.ToolCalls = {{.Type = "function", .Function = {.Name = "list_directory", .Arguments = R"({"path":"."})"}}};
          chat.Messages->push_back(std::move(m));
        } else if (i % 4 == 2) {
          auto m = store::NewMessage("tool", text);
          m.ToolResult = R"({"entries":["a","b"]})";
          chat.Messages->push_back(std::move(m));
        } else {
          chat.Messages->push_back(store::NewMessage(i % 4 == 0 ? "user" : "assistant", text));
        }
      }
      (void)st->SetChat(chat);
    }
  }

  // One message row with its tool calls and attachments, by raw SQL beside the store.
  bool deleteRow(int64_t id) {
    if (!raw && sqlite3_open(st->DBPath().c_str(), &raw) != SQLITE_OK) return false;
    sqlite3_busy_timeout(raw, 5000);
    return stepEach(raw,
                    {"DELETE FROM attachments WHERE message_id = ?1", "DELETE FROM tool_calls WHERE message_id = ?1",
                     "DELETE FROM messages WHERE id = ?1"},
                    [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); });
  }
  sqlite3* raw = nullptr;

  ui::ToolRegistrationInput input(const store::Chat& chat) {
    ui::ToolRegistrationInput in;
    in.CanCallTools = true;
    in.WebSearch = true;
    in.ModelID = "velunor/tools";
    in.AutomationMode = "full";
    in.Access = server.localAccessConfig();
    in.Config = st->VelunorConfig().Config;
    in.Chat = &chat;
    return in;
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// A POST of `body` to the chat route `target` as the page sends it.
http::Request chatPost(std::string target, const std::string& body) {
  http::Request r;
  r.method = "POST";
  r.requestURI = std::move(target);
  r.url = http::parseRequestURI(r.requestURI).value();
  r.host = "127.0.0.1:3456";
  r.header.set("X-Velunor-Desktop-Token", "bench-token");
  r.body = http::stringBody(body);
  return r;
}

void BM_LoadChat(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.st->ChatWithOptions("chat-3", true));
}
BENCHMARK(BM_LoadChat)->Unit(benchmark::kMicrosecond);

void BM_RegisterEveryTool(benchmark::State& state) {
  auto& f = fixture();
  auto chat = f.st->Chat("chat-3").value();
  size_t tools = 0;
  for (auto _ : state) {
    auto t = ui::registerRequestTools(f.input(chat));
    tools = t.Registry->ToolNames().size();
    if (t.Session) t.Session->Close();
  }
  state.counters["tools"] = static_cast<double>(tools);
}
BENCHMARK(BM_RegisterEveryTool)->Unit(benchmark::kMicrosecond);

void BM_AssembleAndTrim(benchmark::State& state) {
  auto& f = fixture();
  auto chat = f.st->Chat("chat-3").value();
  auto t = ui::registerRequestTools(f.input(chat));
  // Listed once per request, as the route does.
  const auto available = ui::OfferedTools::fromRegistry(*t.Registry);
  // Read once per request, not per pass.
  auto settings = ui::readChatRequestSettings(f.server).value();
  const auto log = f.server.log();
  for (auto _ : state) {
    ui::AttachmentCache cache;
    benchmark::DoNotOptimize(ui::buildChatRequest(settings, log, chat, "velunor/tools", nlohmann::ordered_json(false),
                                                  "full", nullptr, available, &cache));
  }
  if (t.Session) t.Session->Close();
}
BENCHMARK(BM_AssembleAndTrim)->Unit(benchmark::kMicrosecond);

// The stream callback's writes of a reply in four chunks: one append, three updates by row id.
void BM_StoreReply(benchmark::State& state) {
  auto& f = fixture();
  auto chat = f.st->Chat("chat-4").value();
  discardWriter w;
  for (auto _ : state) {
    ui::chatRequestState st;
    st.server = &f.server;
    st.w = &w;
    st.chat = &chat;
    st.model = "velunor/tools";
    for (const char* piece : {"The ", "answer ", "is ", "here."}) {
      api::ChatResponse c;
      c.message.role = "assistant";
      c.message.content = piece;
      if (!ui::chatStreamCallback(st, c)) state.SkipWithError("store failed");
    }
    // Keep the chat at its size.
    state.PauseTiming();
    chat.Messages->pop_back();
    (void)f.st->SetChat(chat);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreReply)->Unit(benchmark::kMicrosecond);

// What one pass of a request does besides the model call, as the chat route runs it: the model
// request built from the chat read from its newest end, with the request's ranked tools (the
// first pass, range(0) == 1, also chooses those the context holds; a later pass offers the same),
// the hidden context put in front, and the answer stored the way the stream callback stores it.
// What a request does once before its passes (reading the chat and the settings, registering and
// ranking the tools, the hidden-browser session) is BM_RequestSetup's.
void BM_WholePassOverhead(benchmark::State& state) {
  auto& f = fixture();
  const bool firstPass = state.range(0) == 1;
  discardWriter w;
  store::Chat chat;
  ui::HistoryReader reader(*f.st, "chat-5", chat);
  if (!reader.open()) std::abort();
  const size_t held = chat.Messages->size();
  auto t = ui::registerRequestTools(f.input(chat));
  auto settings = ui::readChatRequestSettings(f.server).value();
  const auto log = f.server.log();
  const ui::OfferedTools offered =
      ui::OfferedTools::fromRegistry(*t.Registry).ranked(ui::ToolRankInput{"list the files", ui::recentToolCalls(chat)});
  auto loadOlder = [&](size_t count) { return reader.loadOlder(count); };
  ui::AttachmentCache cache;
  ui::ToolOffer chosen;
  if (!firstPass) {
    if (!ui::buildChatRequestFromNewest(settings, log, chat, reader.history, loadOlder, "velunor/tools",
                                        nlohmann::ordered_json(false), "full", nullptr, offered, &cache, &chosen))
      std::abort();
  }
  int64_t tools = 0;
  for (auto _ : state) {
    ui::ToolOffer offer = firstPass ? ui::ToolOffer{} : chosen;
    auto req = ui::buildChatRequestFromNewest(settings, log, chat, reader.history, loadOlder, "velunor/tools",
                                              nlohmann::ordered_json(false), "full", nullptr, offered, &cache, &offer);
    if (!req) {
      state.SkipWithError("the request failed");
      break;
    }
    req->messages = ui::prependHiddenSystemContext(std::move(req->messages), "");
    tools = static_cast<int64_t>(req->tools.size());
    benchmark::DoNotOptimize(req);
    ui::chatRequestState st;
    st.server = &f.server;
    st.settings = &settings;
    st.w = &w;
    st.chat = &chat;
    st.model = "velunor/tools";
    st.registry = t.Registry;
    api::ChatResponse c;
    c.message.role = "assistant";
    c.message.content = "done";
    c.done = true;
    if (!ui::chatStreamCallback(st, c)) state.SkipWithError("store failed");
    st.settleText();
    state.PauseTiming();
    // Back to the chat as it was: the answer's row goes from the store too.
    chat.Messages->resize(held);
    for (const auto& [pos, row] : st.appended)
      if (row.id && !f.deleteRow(row.id)) state.SkipWithError("could not restore the chat");
    state.ResumeTiming();
  }
  state.counters["tools"] = static_cast<double>(tools);
  if (t.Session) t.Session->Close();
}
BENCHMARK(BM_WholePassOverhead)->ArgName("pass")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What a request does once before its first pass, the model's details aside: the chat read from
// its newest end, the settings, every tool registered (the hidden-browser session opened, and
// closed at the end), listed and ranked.
void BM_RequestSetup(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    store::Chat chat;
    ui::HistoryReader reader(*f.st, "chat-5", chat);
    if (!reader.open()) state.SkipWithError("no chat");
    auto settings = ui::readChatRequestSettings(f.server).value();
    auto t = ui::registerRequestTools(f.input(chat));
    auto offered =
        ui::OfferedTools::fromRegistry(*t.Registry).ranked(ui::ToolRankInput{"list the files", ui::recentToolCalls(chat)});
    benchmark::DoNotOptimize(offered);
    benchmark::DoNotOptimize(settings);
    if (t.Session) t.Session->Close();
  }
}
BENCHMARK(BM_RequestSetup)->Unit(benchmark::kMicrosecond);

// The request's tool list, as each request (before: each pass) makes it.
void BM_ListTools(benchmark::State& state) {
  auto& f = fixture();
  auto chat = f.st->Chat("chat-3").value();
  auto t = ui::registerRequestTools(f.input(chat));
  for (auto _ : state) benchmark::DoNotOptimize(ui::OfferedTools::fromRegistry(*t.Registry));
  if (t.Session) t.Session->Close();
}
BENCHMARK(BM_ListTools)->Unit(benchmark::kMicrosecond);

// A new chat's task folder: the settings read, the folder, its manifest, the settings saved.
void BM_NewTaskFolder(benchmark::State& state) {
  auto& f = fixture();
  int n = 0;
  for (auto _ : state) ui::initializeNewTaskWorkingDir(f.server, "0190a1b2-c3d4-7e5f-8a9b-" + std::to_string(100000000000 + ++n));
  // The next benchmark starts from the same working folder.
  auto s = f.st->Settings().value();
  s.WorkingDir = f.work;
  (void)f.st->SetSettings(s);
  f.server.WorkingDir = f.work;
}
BENCHMARK(BM_NewTaskFolder)->Unit(benchmark::kMicrosecond);

// The runner's calls of a chat request whose model is installed: the details twice, then a
// streamed answer of a few lines.
void BM_RunnerCalls(benchmark::State& state) {
  auto& f = fixture();
  api::ChatRequest req;
  req.model = "velunor/echo";
  req.stream = true;
  req.messages = {api::Message{.role = "user", .content = "hello there"}};
  for (auto _ : state) {
    auto client = f.server.inferenceClient();
    for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(client.Show(base::Context::background(), api::ShowRequest{.model = "velunor/echo"}));
    auto sent = client.Chat(base::Context::background(), req, [](const api::ChatResponse&) -> base::Result<> { return {}; });
    if (!sent) state.SkipWithError("the runner failed");
  }
}
BENCHMARK(BM_RunnerCalls)->Unit(benchmark::kMicrosecond);

// One model details call, as the route makes it before each request's first pass.
void BM_RunnerShow(benchmark::State& state) {
  auto& f = fixture();
  auto client = f.server.inferenceClient();
  for (auto _ : state)
    if (!client.Show(base::Context::background(), api::ShowRequest{.model = "velunor/echo"})) state.SkipWithError("the runner failed");
}
BENCHMARK(BM_RunnerShow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole chat route for a new chat with every tool offered: one pass, a short answer.
void BM_NewChatRoute(benchmark::State& state) {
  auto& f = fixture();
  auto handler = ui::routeHandler(f.server);
  const std::string body = R"({"model":"velunor/tools","prompt":"hello","web_search":true,"automation_mode":"full"})";
  for (auto _ : state) {
    http::Request r = chatPost("/api/v1/chat/new", body);
    http::ResponseRecorder w;
    handler(w, r);
    if (w.code != 200 || w.body.find(R"("eventName":"done")") == std::string::npos) state.SkipWithError("the chat failed");
  }
  // The next benchmark starts from the same working folder.
  auto s = f.st->Settings().value();
  s.WorkingDir = f.work;
  (void)f.st->SetSettings(s);
  f.server.WorkingDir = f.work;
}
BENCHMARK(BM_NewChatRoute)->Unit(benchmark::kMicrosecond);

// The time from Send to the first answer line, through the whole route, for an existing chat of
// 10, 1,000 and 10,000 messages (texts of about 600 B to 2 KB, tool exchanges, an attachment in
// every tenth user message), in a store of its own. The second argument 1 sends the message as a
// resend at the chat's end ("index" = its length), which reads and converts the whole chat: the
// way every send went before the pass read from the newest end. After each send the chat is cut
// back to its length, outside the timing.
class firstLineWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return h; }
  void writeHeader(int) override {}
  base::Result<size_t> write(std::string_view d) override {
    if (!first && d.find(R"("eventName":"chat",)") != std::string_view::npos) first = std::chrono::steady_clock::now();
    return d.size();
  }
  bool canFlush() const override { return true; }
  base::Result<> flush() override { return {}; }
  void abort() override {}
  http::Header h;
  std::optional<std::chrono::steady_clock::time_point> first;
};

struct HistoryFixture {
  platform::TempDir dir{"velunor-history-bench-"};
  std::unique_ptr<store::Store> st = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = dir.file("data")});
  ui::Server server{*st};

  HistoryFixture() {
    (void)fixture();  // the stand-in runner, with its models pulled
    server.Token = "bench-token";
    for (int64_t n : {10, 1000, 10000}) {
      store::Chat chat = store::NewChat("history-" + std::to_string(n));
      chat.Title = "history";
      for (int64_t i = 0; i < n; ++i) {
        std::string text = "message " + std::to_string(i) + " " + std::string(600 + (i * 7919) % 1400, 'x');
        store::Message m;
        switch (i % 6) {
          case 0:
            m = store::NewMessage("user", text);
            if (i % 60 == 0) m.Attachments = {{"notes.txt", "notes for " + std::to_string(i)}};
            break;
          case 1:
            m = store::NewMessage("assistant", text, store::MessageOptions{.Model = "velunor/echo"});
            m.ToolCalls = {{.Type = "function", .Function = {.Name = i % 12 == 1 ? "read_file" : "list_directory",
                                                             .Arguments = R"({"path":"."})"}}};
            break;
          case 2:
            m = store::NewMessage("tool", text);
            m.ToolResult = R"({"entries":["a","b"]})";
            break;
          default:
            m = store::NewMessage("assistant", text, store::MessageOptions{.Model = "velunor/echo"});
        }
        chat.Messages->push_back(std::move(m));
      }
      (void)st->SetChat(chat);
    }
    if (sqlite3_open(st->DBPath().c_str(), &raw) != SQLITE_OK) std::exit(1);
    sqlite3_busy_timeout(raw, 5000);
  }

  // Deletes the chat's messages after its first n, with their attachments and tool calls.
  bool cutBack(const std::string& id, int64_t n) {
    return stepEach(
        raw,
        {"DELETE FROM attachments WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1 ORDER BY id LIMIT -1 OFFSET ?2)",
         "DELETE FROM tool_calls WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?1 ORDER BY id LIMIT -1 OFFSET ?2)",
         "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE chat_id = ?1 ORDER BY id LIMIT -1 OFFSET ?2)"},
        [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(s, 2, n);
        });
  }
  sqlite3* raw = nullptr;
};

HistoryFixture& historyFixture() {
  static HistoryFixture* f = new HistoryFixture();
  return *f;
}

void BM_FirstAnswerLine(benchmark::State& state) {
  auto& f = historyFixture();
  const int64_t n = state.range(0);
  const bool whole = state.range(1) == 1;
  const std::string id = "history-" + std::to_string(n);
  auto handler = ui::routeHandler(f.server);
  nlohmann::ordered_json body = {{"model", "velunor/echo"}, {"prompt", "hello again"}};
  if (whole) body["index"] = n;
  const std::string text = body.dump();
  for (auto _ : state) {
    http::Request r = chatPost("/api/v1/chat/" + id, text);
    firstLineWriter w;
    const auto start = std::chrono::steady_clock::now();
    handler(w, r);
    if (!w.first) {
      state.SkipWithError("no answer line");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*w.first - start).count());
    // Back to n messages: the rows the request added go (the store's own cut would recompute the
    // chat's activity over every message, which is not what is measured).
    if (!f.cutBack(id, n)) {
      state.SkipWithError("could not restore the chat");
      break;
    }
  }
}
BENCHMARK(BM_FirstAnswerLine)
    ->ArgNames({"messages", "whole"})
    ->ArgsProduct({{10, 1000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A new chat's first answer line through the whole route (its task folder, the settings, the
// model's details, the tools, the request), beside the runner's own first line for the same
// message sent straight to it: the difference is the route's.
void BM_NewChatFirstLine(benchmark::State& state) {
  auto& f = fixture();
  auto handler = ui::routeHandler(f.server);
  const std::string body = R"({"model":"velunor/echo","prompt":"hello there"})";
  for (auto _ : state) {
    http::Request r = chatPost("/api/v1/chat/new", body);
    firstLineWriter w;
    const auto start = std::chrono::steady_clock::now();
    handler(w, r);
    if (!w.first) {
      state.SkipWithError("no answer line");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*w.first - start).count());
  }
  auto s = f.st->Settings().value();
  s.WorkingDir = f.work;
  (void)f.st->SetSettings(s);
  f.server.WorkingDir = f.work;
}
BENCHMARK(BM_NewChatFirstLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RunnerFirstLine(benchmark::State& state) {
  auto& f = fixture();
  api::ChatRequest req;
  req.model = "velunor/echo";
  req.stream = true;
  req.messages = {api::Message{.role = "user", .content = "hello there"}};
  for (auto _ : state) {
    auto client = f.server.inferenceClient();
    std::optional<std::chrono::steady_clock::time_point> first;
    const auto start = std::chrono::steady_clock::now();
    auto sent = client.Chat(base::Context::background(), req, [&](const api::ChatResponse&) -> base::Result<> {
      if (!first) first = std::chrono::steady_clock::now();
      return {};
    });
    if (!sent || !first) {
      state.SkipWithError("the runner failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
  }
}
BENCHMARK(BM_RunnerFirstLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
