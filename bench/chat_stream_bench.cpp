// A streamed answer's cost per chunk, in the stream callback alone and through the whole chat
// route. The callback's figures hold the answer at a size (320 B to 3.2 MB, and text after a 1 MB
// image) while chunks of one word arrive; the relay's own work per runner line (parse, decode,
// callback) is timed apart from the sockets for lines of 8 B to 48 KB. The route's figures stream echo answers of 0.25 KB to
// 1.5 MB from the stand-in runner in this process, through "POST /api/v1/chat/{id}" and straight
// from the runner, taking turns; the ratio of their times per answer line is the route's cost, and
// how much later the route's closing line follows its last answer line is shown beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/stream_line.hpp"
#include "api/types.hpp"
#include "app/store/store.hpp"
#include "app/ui/chat/chat_stream.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "net/http/client.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runner/runner.hpp"

namespace {

using namespace velunor;
using Clock = std::chrono::steady_clock;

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

api::ChatResponse chunk(std::string content) {
  api::ChatResponse c;
  c.message.role = "assistant";
  c.message.content = std::move(content);
  return c;
}

struct StoreFixture {
  platform::TempDir dir{"velunor-stream-bench-"};
  store::Store st{store::StoreOptions{.AppDataDir = dir.file("data")}};
  ui::Server server{st};
  StoreFixture() { (void)base::log::setOutputFile("/dev/null"); }
};

StoreFixture& storeFixture() {
  static auto* f = new StoreFixture();
  return *f;
}

// One word more of an answer of range(0) bytes (after an image of range(1) bytes).
void BM_ChunkCost(benchmark::State& state) {
  auto& f = storeFixture();
  const auto size = static_cast<size_t>(state.range(0));
  store::Chat chat = store::NewChat("chunks");
  chat.Messages->push_back(store::NewMessage("user", "go on"));
  if (!f.st.SetChat(chat)) std::abort();
  discardWriter w;
  ui::chatRequestState st;
  st.server = &f.server;
  st.w = &w;
  st.chat = &chat;
  st.model = "velunor/echo";
  auto opening = chunk(std::string(size, 'a'));
  if (state.range(1) > 0) opening.message.images = {"\x89PNG\r\n\x1a\n" + std::string(static_cast<size_t>(state.range(1)), 'i')};
  if (!ui::chatStreamCallback(st, opening)) std::abort();
  const auto word = chunk("word ");
  int64_t n = 0;
  for (auto _ : state) {
    if (!ui::chatStreamCallback(st, word)) {
      state.SkipWithError("store failed");
      break;
    }
    // Back to its size now and then, so that the answer stays as long as the case says.
    if ((++n & 1023) == 0) chat.Messages->back().Content.resize(size);
  }
  (void)st.finish();
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ChunkCost)
    ->Args({320, 0})
    ->Args({32 << 10, 0})
    ->Args({320 << 10, 0})
    ->Args({3200 << 10, 0})
    ->Args({320, 1 << 20})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// The relay's own work per answer line, without sockets: the runner's line (in a buffer just
// written, as a read leaves it) parsed, decoded and passed to the stream callback, which writes the
// outgoing line and keeps the text; answers of range(0) bytes in 32 lines. The first line (which
// stores the message) and the end are not timed.
void BM_AnswerLines(benchmark::State& state) {
  auto& f = storeFixture();
  const auto size = static_cast<size_t>(state.range(0));
  constexpr size_t kLines = 32;
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "the quick brown fox jumps over the lazy dog ";
  for (size_t k = 0; k < kLines; ++k) {
    nlohmann::ordered_json line = {{"model", "velunor/echo"},
                                   {"created_at", "2026-12-18T01:00:00.123456789Z"},
                                   {"message", {{"role", "assistant"}, {"content", text.substr(k * size / kLines, size / kLines)}}},
                                   {"done", false}};
    lines.push_back(line.dump());
  }
  discardWriter w;
  std::string read;
  auto feed = [&](ui::chatRequestState& st, const std::string& line) {
    auto value = api::parseStreamLine(line);
    auto chunk = value ? api::ChatResponse::fromJson(std::move(*value)) : base::Result<api::ChatResponse>(base::fail("bad line"));
    if (!chunk || !ui::chatStreamCallback(st, *chunk)) std::abort();
  };
  for (auto _ : state) {
    store::Chat chat = store::NewChat("lines");
    chat.Messages->push_back(store::NewMessage("user", "go on"));
    if (!f.st.SetChat(chat)) std::abort();
    ui::chatRequestState st;
    st.server = &f.server;
    st.w = &w;
    st.chat = &chat;
    st.model = "velunor/echo";
    feed(st, lines[0]);
    Clock::duration spent{};
    for (size_t k = 1; k < kLines; ++k) {
      read.assign(lines[k]);
      const auto began = Clock::now();
      feed(st, read);
      spent += Clock::now() - began;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count() / (kLines - 1));
    st.settleText();
    (void)st.finish();
  }
  state.counters["line_bytes"] = static_cast<double>(size / kLines);
}
BENCHMARK(BM_AnswerLines)->Arg(256)->Arg(129 << 10)->Arg(1526 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// The runner and the UI server in front of it, each answer through the chat route.
struct Route {
  platform::TempDir dir{"velunor-route-bench-"};
  std::unique_ptr<runner::Runner> unpaced, paced;
  std::unique_ptr<store::Store> st;
  std::unique_ptr<ui::Server> ui;
  std::unique_ptr<http::Server> front;
  int chats = 0;

  Route() {
    (void)base::log::setOutputFile("/dev/null");
    platform::setEnv("HOME", dir.path());
    platform::setEnv("TARNIK_MODELS", dir.file("models"));
    unpaced = start(std::chrono::milliseconds(0));
    paced = start(std::chrono::milliseconds(1));
    st = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = dir.file("data")});
    auto s = st->Settings().value();
    s.ContextLength = 8 << 20;  // answers of every size go out whole
    (void)st->SetSettings(s);
    ui = std::make_unique<ui::Server>(*st);
    ui->Token = "bench-token";
    front = std::make_unique<http::Server>(routeHandler(*ui));
    if (!front->listen("127.0.0.1:0")) std::abort();
  }

  static std::unique_ptr<runner::Runner> start(std::chrono::milliseconds delay) {
    runner::Options opts;
    opts.chunkDelay = delay;
    auto r = std::make_unique<runner::Runner>(opts);
    if (!r->listen()) std::abort();
    api::Client direct{envconfig::URL{"http", r->address(), "", ""}, nullptr};
    api::PullRequest pull;
    pull.model = "velunor/echo";
    if (!direct.Pull(base::Context::background(), pull, [](const api::ProgressResponse&) -> base::Result<> { return {}; }))
      std::abort();
    return r;
  }
};

Route& route() {
  static auto* r = new Route();
  return *r;
}

std::string words(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "w" + std::to_string(i % 1000) + " ";
  text.resize(bytes);
  return text;
}

struct Timing {
  double perLineUs = 0;  // between the first answer line and the last, per line
  double doneUs = 0;     // from the last answer line to the closing line
  int64_t lines = -1;
};

// The answer's lines, then the closing one; lines < 0 on failure.
Timing stream(const http::Client& client, http::ClientRequest req) {
  Timing t;
  std::vector<Clock::time_point> at;
  auto r = client.stream(
      base::Context::background(), req, [](const http::ResponseHead& h) { return h.statusCode == 200; },
      [&](std::string_view part) {
        for (size_t nl = part.find('\n'); nl != std::string_view::npos; nl = part.find('\n', nl + 1))
          at.push_back(Clock::now());
        return true;
      });
  if (!r || at.size() < 3) return t;
  const size_t n = at.size();
  t.lines = static_cast<int64_t>(n);
  t.perLineUs = std::chrono::duration<double, std::micro>(at[n - 2] - at[0]).count() / static_cast<double>(n - 2);
  t.doneUs = std::chrono::duration<double, std::micro>(at[n - 1] - at[n - 2]).count();
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// range(0): answer bytes; range(1): 1 for the runner pacing its lines 1 ms apart.
void BM_RoutePerLine(benchmark::State& state) {
  auto& r = route();
  const std::string text = words(static_cast<size_t>(state.range(0)));
  runner::Runner& model = state.range(1) ? *r.paced : *r.unpaced;
  platform::setEnv("TARNIK_HOST", "http://" + model.address());
  const std::string direct = R"({"model":"velunor/echo","stream":true,"messages":[{"role":"user","content":")" + text + R"("}]})";
  const std::string viaRoute = R"({"model":"velunor/echo","prompt":")" + text + R"("})";
  http::Client client;
  std::vector<double> runnerLine, routeLine, runnerDone, routeDone;
  int64_t lines = 0;
  for (auto _ : state) {
    Timing a = stream(client, {.method = "POST", .url = "http://" + model.address() + "/api/chat", .body = direct});
    http::ClientRequest req{.method = "POST",
                            .url = "http://" + r.front->address() + "/api/v1/chat/bench-" + std::to_string(++r.chats),
                            .body = viaRoute};
    req.header.set("X-Velunor-Desktop-Token", "bench-token");
    Timing b = stream(client, req);
    if (a.lines <= 0 || b.lines != a.lines) {
      state.SkipWithError("the two streams differ");
      return;
    }
    runnerLine.push_back(a.perLineUs);
    routeLine.push_back(b.perLineUs);
    runnerDone.push_back(a.doneUs);
    routeDone.push_back(b.doneUs);
    lines = a.lines;
  }
  const double d = median(runnerLine), p = median(routeLine);
  state.counters["runner_us_per_line"] = d;
  state.counters["route_us_per_line"] = p;
  state.counters["per_line_ratio"] = p / d;
  state.counters["done_later_us"] = median(routeDone) - median(runnerDone);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_RoutePerLine)
    ->Args({256, 0})
    ->Args({11 << 10, 0})
    ->Args({129 << 10, 0})
    ->Args({1526 << 10, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);
// Paced, the runner's lines come 1 ms apart.
BENCHMARK(BM_RoutePerLine)
    ->Args({256, 1})
    ->Args({11 << 10, 1})
    ->Args({129 << 10, 1})
    ->Args({1526 << 10, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
