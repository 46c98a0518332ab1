// The runner reverse proxy against the runner itself, side by side in one run: the per-line
// latency of a streamed chat (lines paced 5 ms apart as the runner sends them by default, and
// unpaced), the first line's delay, and the throughput of plain requests. The runners are the
// stand-in, in this process, so the differences are the proxy's cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "api/types.hpp"
#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "net/http/client.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "runner/runner.hpp"

namespace {

using namespace velunor;
using Clock = std::chrono::steady_clock;

// A runner and a proxy in front of it.
struct Pair {
  std::unique_ptr<runner::Runner> model;
  std::unique_ptr<http::Server> front;
  std::string direct() const { return model->address(); }
  std::string proxied() const { return front->address(); }
};

struct Running {
  platform::TempDir dir;
  store::Store st{store::StoreOptions{.AppDataDir = dir.file("data")}};
  ui::Server ui{st};
  Pair unpaced, paced;
  std::string longChat, shortChat;

  Running() {
    (void)base::log::setOutputFile("/dev/null");
    platform::setEnv("TARNIK_MODELS", dir.file("models"));
    start(unpaced, std::chrono::milliseconds(0));
    start(paced, std::chrono::milliseconds(5));
    longChat = chat(64);
    shortChat = chat(16);
  }

  static std::string chat(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += "word" + std::to_string(i) + " ";
    return R"({"model":"velunor/echo","messages":[{"role":"user","content":")" + text + R"("}]})";
  }

  void start(Pair& p, std::chrono::milliseconds delay) {
    runner::Options opts;
    opts.chunkDelay = delay;
    p.model = std::make_unique<runner::Runner>(opts);
    if (!p.model->listen()) std::abort();
    api::Client direct{envconfig::URL{"http", p.model->address(), "", ""}, nullptr};
    api::PullRequest pull;
    pull.model = "velunor/echo";
    if (!direct.Pull(base::Context::background(), pull,
                     [](const api::ProgressResponse&) -> base::Result<> { return {}; }))
      std::abort();
    // A proxy takes the runner's address when it is first used.
    platform::setEnv("TARNIK_HOST", "http://" + p.model->address());
    p.front = std::make_unique<http::Server>(ui.tarnikProxy());
    if (!p.front->listen("127.0.0.1:0")) std::abort();
    if (!http::Client().send(base::Context::background(), {.url = "http://" + p.proxied() + "/api/version"}))
      std::abort();
  }
};

Running& running() {
  static Running* r = new Running();
  return *r;
}

struct Timing {
  double firstUs = 0;    // from the request to the first line
  double perLineUs = 0;  // between the first line and the last, per line
  int64_t lines = 0;
};

// Streams one chat from `address`; lines < 0 on failure.
Timing streamChat(const http::Client& client, const std::string& address, const std::string& body) {
  http::ClientRequest req{.method = "POST", .url = "http://" + address + "/api/chat", .body = body};
  Timing t;
  Clock::time_point first, last;
  auto start = Clock::now();
  auto r = client.stream(
      base::Context::background(), req, [](const http::ResponseHead& h) { return h.statusCode == 200; },
      [&](std::string_view chunk) {
        for (char c : chunk) {
          if (c != '\n') continue;
          last = Clock::now();
          if (t.lines++ == 0) first = last;
        }
        return true;
      });
  if (!r || t.lines < 2) return {.lines = -1};
  t.firstUs = std::chrono::duration<double, std::micro>(first - start).count();
  t.perLineUs = std::chrono::duration<double, std::micro>(last - first).count() / static_cast<double>(t.lines - 1);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per-line latency and first-line delay, direct and proxied streams taking turns.
void chatStreams(benchmark::State& state, const Pair& p, const std::string& body) {
  http::Client client;
  std::vector<double> directLine, proxyLine, directFirst, proxyFirst;
  int64_t lines = 0;
  for (auto _ : state) {
    Timing a = streamChat(client, p.direct(), body);
    Timing b = streamChat(client, p.proxied(), body);
    if (a.lines <= 0 || b.lines != a.lines) {
      state.SkipWithError("the two streams differ");
      return;
    }
    directLine.push_back(a.perLineUs);
    proxyLine.push_back(b.perLineUs);
    directFirst.push_back(a.firstUs);
    proxyFirst.push_back(b.firstUs);
    lines = a.lines;
  }
  double d = median(directLine), pl = median(proxyLine);
  state.counters["direct_us_per_line"] = d;
  state.counters["proxy_us_per_line"] = pl;
  state.counters["per_line_ratio"] = pl / d;
  state.counters["direct_first_us"] = median(directFirst);
  state.counters["proxy_first_us"] = median(proxyFirst);
  state.counters["first_line_later_us"] = median(proxyFirst) - median(directFirst);
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_ChatStreamPaced(benchmark::State& state) { chatStreams(state, running().paced, running().shortChat); }
BENCHMARK(BM_ChatStreamPaced)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ChatStreamUnpaced(benchmark::State& state) {
  chatStreams(state, running().unpaced, running().longChat);
}
BENCHMARK(BM_ChatStreamUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// Plain requests per second from `clients` threads, each on a keep-alive connection of its own.
double requestRate(int port, int clients, int each) {
  std::string request = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      http::testing::RawConn conn(port);
      for (int n = 0; n < each; ++n) {
        conn.send(request);
        if (conn.readResponse().statusLine != "HTTP/1.1 200 OK") ok = false;
      }
    });
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? clients * each / secs : 0;
}

void BM_Throughput(benchmark::State& state) {
  const Pair& p = running().unpaced;
  int clients = static_cast<int>(state.range(0));
  std::vector<double> direct, proxied;
  for (auto _ : state) {
    direct.push_back(requestRate(p.model->port(), clients, 2000 / clients));
    proxied.push_back(requestRate(p.front->port(), clients, 2000 / clients));
    if (direct.back() == 0 || proxied.back() == 0) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  state.counters["direct_per_s"] = median(direct);
  state.counters["proxied_per_s"] = median(proxied);
  state.counters["proxied_to_direct"] = median(proxied) / median(direct);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);


}  // namespace

BENCHMARK_MAIN();
