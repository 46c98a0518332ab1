// Per-line latency of a streamed chat read through the runner reverse proxy, against the same
// stream read from the runner directly, measured side by side in one run. The runner is the
// stand-in, in this process, with no pause between lines, so the figures are the proxy's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/client.hpp"
#include "api/types.hpp"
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

struct Running {
  platform::TempDir dir;
  std::unique_ptr<runner::Runner> model;
  ui::Server ui;
  std::unique_ptr<http::Server> front;
  std::string body;

  Running() {
    (void)base::log::setOutputFile("/dev/null");
    platform::setEnv("TARNIK_MODELS", dir.file("models"));
    runner::Options opts;
    opts.chunkDelay = std::chrono::milliseconds(0);
    model = std::make_unique<runner::Runner>(opts);
    if (!model->listen()) std::abort();
    platform::setEnv("TARNIK_HOST", "http://" + model->address());

    api::Client direct{envconfig::URL{"http", model->address(), "", ""}, nullptr};
    api::PullRequest pull;
    pull.model = "velunor/echo";
    if (!direct.Pull(base::Context::background(), pull,
                     [](const api::ProgressResponse&) -> base::Result<> { return {}; }))
      std::abort();

    front = std::make_unique<http::Server>(ui.tarnikProxy());
    if (!front->listen("127.0.0.1:0")) std::abort();

    std::string words;
    for (int i = 0; i < 64; ++i) words += "word" + std::to_string(i) + " ";
    body = R"({"model":"velunor/echo","messages":[{"role":"user","content":")" + words + R"("}]})";
  }
};

Running& running() {
  static Running* r = new Running();
  return *r;
}

// Streams one chat from `address`; adds its duration to `spent` and returns its line count.
int64_t streamChat(const std::string& address, Clock::duration& spent) {
  http::ClientRequest req{.method = "POST", .url = "http://" + address + "/api/chat", .body = running().body};
  int64_t lines = 0;
  auto start = Clock::now();
  auto r = http::Client().stream(
      base::Context::background(), req, [](const http::ResponseHead& h) { return h.statusCode == 200; },
      [&](std::string_view chunk) {
        for (char c : chunk) lines += c == '\n';
        return true;
      });
  spent += Clock::now() - start;
  return r ? lines : -1;
}

void BM_ChatStreamPerLine(benchmark::State& state) {
  auto& run = running();
  Clock::duration direct{}, proxied{};
  int64_t directLines = 0, proxiedLines = 0;
  for (auto _ : state) {
    int64_t a = streamChat(run.model->address(), direct);
    int64_t b = streamChat(run.front->address(), proxied);
    if (a <= 0 || b != a) {
      state.SkipWithError("the two streams differ");
      return;
    }
    directLines += a;
    proxiedLines += b;
  }
  auto perLine = [](Clock::duration d, int64_t lines) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(lines);
  };
  double d = perLine(direct, directLines), p = perLine(proxied, proxiedLines);
  state.counters["direct_us_per_line"] = d;
  state.counters["proxy_us_per_line"] = p;
  state.counters["proxy_to_direct"] = p / d;
  state.counters["lines_per_stream"] = static_cast<double>(directLines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChatStreamPerLine)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
