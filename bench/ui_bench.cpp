// Requests per second through the UI server's full frame (router, token check, wrapper, access
// log) over loopback, with several client threads on keep-alive connections. The wrapped route
// is the benchmark's own, so that what the routes do does not enter the figures. Then the chat
// routes over a filled store: one chat opened whole (10 to 10,000 messages), and the chat list
// under 1 to 64 concurrent clients.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/store/store.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/router.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"
#include "platform/cpu_time.hpp"
#include "platform/fs.hpp"

namespace {

using namespace velunor;

struct Running {
  platform::TempDir dir{"velunor-ui-bench-"};
  store::Store st{store::StoreOptions{.AppDataDir = dir.file("data")}};
  ui::Server ui{st};
  std::unique_ptr<http::Server> server;
  Running() {
    (void)base::log::setOutputFile("/dev/null");
    ui.Token = "bench-token";
    auto mux = std::make_shared<ui::Router>();
    mux->handle("GET /bench/wrapped", ui.wrapRoute([](http::ResponseWriter& w, http::Request&) -> base::Result<> {
      w.header().set("Content-Type", "application/json");
      (void)w.write("{\"ok\":true}\n");
      return {};
    }));
    // Everything else goes to the program's own routes: the embedded page is served by them.
    http::Handler full = routeHandler(ui);
    server = std::make_unique<http::Server>([mux, full](http::ResponseWriter& w, http::Request& r) {
      if (r.url.path.starts_with("/bench/")) {
        mux->serve(w, r);
      } else {
        full(w, r);
      }
    });
    if (!server->listen("127.0.0.1:0")) std::abort();
  }
};

Running& running() {
  static Running* r = new Running();
  return *r;
}

// Sends `request` once per iteration over one keep-alive connection; each reply must carry `status`.
// "server_cpu_us" is the CPU the process spent per request beside the client threads' own: the
// server's share, as load on other processors hardly moves it (the counters of all threads are
// summed, then divided by all their requests).
void roundTrips(benchmark::State& state, const std::string& request, std::string_view status) {
  http::testing::RawConn conn(running().server->port());
  const bool first = state.thread_index() == 0;
  const double process0 = first ? platform::processCpuMicros() : 0, own0 = platform::threadCpuMicros();
  for (auto _ : state) {
    conn.send(request);
    auto resp = conn.readResponse();
    if (resp.statusLine.find(status) == std::string::npos) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  // Every thread has left the loop here (its end is a barrier), so the process figure covers them all.
  const double process = first ? platform::processCpuMicros() - process0 : 0, own = platform::threadCpuMicros() - own0;
  state.counters["server_cpu_us"] = benchmark::Counter(process - own, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

std::string hostLine() { return "Host: 127.0.0.1:" + std::to_string(running().server->port()) + "\r\n"; }

void BM_WrappedRouteWithToken(benchmark::State& state) {
  roundTrips(state, "GET /bench/wrapped HTTP/1.1\r\n" + hostLine() + "X-Velunor-Desktop-Token: bench-token\r\n\r\n",
             " 200 ");
}
BENCHMARK(BM_WrappedRouteWithToken)->Threads(1)->Threads(4)->Threads(16)->Threads(64)->UseRealTime();

// Twenty chats: three long ones to open, the rest short, each message about 300 bytes with a tool
// call and result every tenth.
void fillChats() {
  static bool done = [] {
    auto& st = running().st;
    const base::Time t0 = base::Time::fromUnix(1714557600, 0, 3600);
    int chatNo = 0;
    for (int n : {10, 1000, 10000, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}) {
      store::Chat chat{.ID = n >= 10 && chatNo < 3 ? "open-" + std::to_string(n) : "short-" + std::to_string(chatNo),
                       .Messages = std::vector<store::Message>{},
                       .Title = "Chat " + std::to_string(chatNo),
                       .CreatedAt = t0};
      for (int i = 0; i < n; ++i) {
        store::Message m;
        m.Role = i % 2 ? "assistant" : "user";
        m.Content = "Message " + std::to_string(i) + " <" + std::string(280, 'a' + static_cast<char>(i % 26)) + ">";
        m.CreatedAt = m.UpdatedAt = t0.add(std::chrono::seconds(chatNo * 100000 + i));
        if (i % 10 == 9) {
          m.ToolCalls = {{"function", {"web_search", R"({"query":"weather <today>"})", R"({"results":["a","b"]})"}}};
          m.ToolResult = R"({"ok":true,"items":[1,2.5,"x"]})";
        }
        chat.Messages->push_back(std::move(m));
      }
      if (!st.SetChat(chat)) std::abort();
      ++chatNo;
    }
    return true;
  }();
  (void)done;
}

void BM_OpenChat(benchmark::State& state) {
  fillChats();
  roundTrips(state,
             "GET /api/v1/chat/open-" + std::to_string(state.range(0)) + " HTTP/1.1\r\n" + hostLine() +
                 "X-Velunor-Desktop-Token: bench-token\r\n\r\n",
             " 200 ");
}
BENCHMARK(BM_OpenChat)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The side list, one keep-alive connection per client thread.
void BM_ChatsRoute(benchmark::State& state) {
  fillChats();
  roundTrips(state, "GET /api/v1/chats HTTP/1.1\r\n" + hostLine() + "X-Velunor-Desktop-Token: bench-token\r\n\r\n",
             " 200 ");
}
BENCHMARK(BM_ChatsRoute)->Threads(1)->Threads(4)->Threads(16)->Threads(64)->UseRealTime();

void BM_EmbeddedIndexPage(benchmark::State& state) {
  roundTrips(state, "GET /c/some-chat HTTP/1.1\r\n" + hostLine() + "\r\n", " 200 ");
}
BENCHMARK(BM_EmbeddedIndexPage)->Threads(4)->UseRealTime();

// Trimming a chat of range(0) messages to the budget of context length range(1): a system block,
// then user turns, assistant turns with a tool call and tool results, about 60 tokens each.
void BM_TrimMessages(benchmark::State& state) {
  std::vector<api::Message> msgs(3);
  for (auto& m : msgs) {
    m.role = "system";
    m.content = std::string(800, 's');
  }
  for (int64_t i = 0; i < state.range(0); ++i) {
    api::Message m;
    switch (i % 3) {
      case 0:
        m.role = "user";
        m.content = "Please look into item " + std::to_string(i) + " " + std::string(200, 'u');
        break;
      case 1: {
        m.role = "assistant";
        m.content = "Checking item " + std::to_string(i) + " " + std::string(160, 'a');
        api::ToolCall c;
        c.id = "call_" + std::to_string(i);
        c.function.name = "web_search";
        c.function.arguments = api::ToolCallFunctionArguments::New();
        c.function.arguments.Set("query", "item " + std::to_string(i));
        m.toolCalls.push_back(std::move(c));
        break;
      }
      default:
        m.role = "tool";
        m.toolName = "web_search";
        m.toolCallID = "call_" + std::to_string(i - 1);
        m.content = std::string(220, 'r');
    }
    msgs.push_back(std::move(m));
  }
  const int64_t budget = ui::tokenBudgetForContextLength(state.range(1), true);
  for (auto _ : state) {
    auto out = ui::trimMessagesToBudget(msgs, budget);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(msgs.size()));
}
BENCHMARK(BM_TrimMessages)
    ->Args({10, 4096})
    ->Args({1000, 4096})
    ->Args({100000, 4096})
    ->Args({10000, 131072})
    ->Args({100000, 131072})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
