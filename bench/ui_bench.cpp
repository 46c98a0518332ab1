// Requests per second through the UI server's full frame (router, token check, wrapper, access
// log) over loopback, with several client threads on keep-alive connections. The wrapped route
// is the benchmark's own, so that what the routes do does not enter the figures.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/ui/router.hpp"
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
    auto mux = std::make_shared<ui::Router>();
    mux->handle("GET /bench/wrapped", ui.wrapRoute([](http::ResponseWriter& w, http::Request&) -> base::Result<> {
      w.header().set("Content-Type", "application/json");
      (void)w.write("{\"ok\":true}\n");
      return {};
    }));
    server = std::make_unique<http::Server>([mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); });
    if (!server->listen("127.0.0.1:0")) std::abort();
  }
};

Running& running() {
  static Running* r = new Running();
  return *r;
}

// Sends `request` once per iteration over one keep-alive connection; each reply must carry `status`.
void roundTrips(benchmark::State& state, const std::string& request, std::string_view status) {
  http::testing::RawConn conn(running().server->port());
  for (auto _ : state) {
    conn.send(request);
    auto resp = conn.readResponse();
    if (resp.statusLine.find(status) == std::string::npos) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

std::string hostLine() { return "Host: 127.0.0.1:" + std::to_string(running().server->port()) + "\r\n"; }

void BM_WrappedRouteWithToken(benchmark::State& state) {
  roundTrips(state, "GET /bench/wrapped HTTP/1.1\r\n" + hostLine() + "X-Velunor-Desktop-Token: bench-token\r\n\r\n",
             " 200 ");
}
BENCHMARK(BM_WrappedRouteWithToken)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_EmbeddedIndexPage(benchmark::State& state) {
  roundTrips(state, "GET /c/some-chat HTTP/1.1\r\n" + hostLine() + "\r\n", " 200 ");
}
BENCHMARK(BM_EmbeddedIndexPage)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
