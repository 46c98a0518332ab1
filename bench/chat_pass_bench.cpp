// The chat route's own cost per pass, without the model: loading the chat, registering every tool
// the catalogue holds, assembling (and trimming) the model request, and storing a reply the way
// the stream callback does. The chat has 40 messages of about 2 KB each, with tool calls and
// results, in a store of 20 chats.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/tools/hidden_browser_session.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/chat/chat_stream.hpp"
#include "app/ui/chat/request_assembly.hpp"
#include "app/ui/chat/request_settings.hpp"
#include "app/ui/chat/tool_registration.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace {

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

  Fixture() {
    (void)base::log::setOutputFile("/dev/null");
    platform::setEnv("HOME", dir.path());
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
  auto available = t.Registry->AvailableTools();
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

// Everything of one pass but the model call, the first pass of a request included.
void BM_WholePassOverhead(benchmark::State& state) {
  auto& f = fixture();
  discardWriter w;
  for (auto _ : state) {
    auto chat = f.st->ChatWithOptions("chat-5", true).value();
    auto t = ui::registerRequestTools(f.input(chat));
    ui::AttachmentCache cache;
    auto settings = ui::readChatRequestSettings(f.server).value();
    auto req = ui::buildChatRequest(settings, f.server.log(), chat, "velunor/tools", nlohmann::ordered_json(false), "full", nullptr,
                                    t.Registry->AvailableTools(), &cache);
    benchmark::DoNotOptimize(req);
    ui::chatRequestState st;
    st.server = &f.server;
    st.w = &w;
    st.chat = &chat;
    st.model = "velunor/tools";
    st.registry = t.Registry;
    api::ChatResponse c;
    c.message.role = "assistant";
    c.message.content = "done";
    if (!ui::chatStreamCallback(st, c)) state.SkipWithError("store failed");
    if (t.Session) t.Session->Close();
    state.PauseTiming();
    chat.Messages->pop_back();
    (void)f.st->SetChat(chat);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholePassOverhead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
