// Requests per second through the UI server's full frame (router, token check, wrapper, access
// log) over loopback, with several client threads on keep-alive connections.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "app/ui/server.hpp"
#include "base/log.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"

namespace {

using namespace velunor;

struct Running {
  ui::Server ui;
  std::unique_ptr<http::Server> server;
  Running() {
    (void)base::log::setOutputFile("/dev/null");
    ui.Token = "bench-token";
    server = std::make_unique<http::Server>(ui.Handler());
    if (!server->listen("127.0.0.1:0")) std::abort();
  }
};

Running& running() {
  static Running* r = new Running();
  return *r;
}

void BM_WrappedRouteWithToken(benchmark::State& state) {
  int port = running().server->port();
  http::testing::RawConn conn(port);
  std::string request = "GET /api/v1/chats HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nX-Velunor-Desktop-Token: bench-token\r\n\r\n";
  for (auto _ : state) {
    conn.send(request);
    auto resp = conn.readResponse();
    if (resp.statusLine.find(" 501 ") == std::string::npos) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrappedRouteWithToken)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_EmbeddedIndexPage(benchmark::State& state) {
  int port = running().server->port();
  http::testing::RawConn conn(port);
  std::string request = "GET /c/some-chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (auto _ : state) {
    conn.send(request);
    auto resp = conn.readResponse();
    if (resp.statusLine.find(" 200 ") == std::string::npos) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmbeddedIndexPage)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
