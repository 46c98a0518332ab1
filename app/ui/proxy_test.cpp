// The runner reverse proxy, served on a loopback port of its own in front of a runner of ours.
#include "app/ui/proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "api/client.hpp"
#include "api/types.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/test_support.hpp"
#include "base/time.hpp"
#include "net/http/client.hpp"
#include "net/http/recorder.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"
#include "runner/launch.hpp"

namespace velunor::ui {
namespace {

using namespace std::chrono_literals;

// Puts a proxy on a loopback port between a real HTTP client and a scripted runner, then checks
// both what the client gets and what the runner saw. Upstream plays the runner: its version
// endpoint can refuse or hang, which steers the proxy's readiness attempt, and other requests are
// recorded. Proxy serves a new, unbuilt instance per call to serve(), so the first request of a
// test triggers the attempt. Log lines at debug level serve as evidence of how many attempts and
// forwards took place.
const base::Context bg = base::Context::background();

// A runner of ours that records what reaches it. /api/version answers 503 while `starting` is
// above zero; `hangFirstVersion` takes the first version request and never answers it.
class Upstream {
 public:
  struct Seen {
    std::string method, target, host, body;
    http::Header header;
  };

  // Port 0 lets the system choose a free port, which address() then reports.
  Upstream() : server_([this](http::ResponseWriter& w, http::Request& r) { handle(w, r); }) {
    EXPECT_TRUE(server_.listen("127.0.0.1:0").has_value());
  }

  std::string address() const { return server_.address(); }
  void stop() { (void)server_.shutdown(); }

  // Counts down with each version request that reaches it, so 3 means three refusals and then
  // success.
  std::atomic<int> starting{0};
  std::atomic<bool> hangFirstVersion{false};
  std::atomic<int> versionRequests{0};

  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Returns false if the count is not reached within ten seconds, so a stuck attempt fails the
  // test instead of hanging it.
  bool waitVersionRequests(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return versionRequests.load() >= n; });
  }

 private:
  void handle(http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/api/version") {
      int n;
      {
        std::lock_guard lk(mu_);
        // Raised under the mutex although it is atomic, so a waiter can't miss the notification
        // between checking the count and going to sleep.
        n = ++versionRequests;
        cv_.notify_all();
      }
      if (n == 1 && hangFirstVersion) {
        // Holds the request until its context ends and then returns without writing a reply.
        r.context().wait();
        return;
      }
      // Refused and hung version requests return before the recording below, so seen() holds only
      // the probes that got an answer.
      if (starting-- > 0) {
        http::error(w, "starting", 503);
        return;
      }
    }
    Seen s{r.method, r.requestURI, r.host, r.readBody().value_or(""), r.header};
    {
      std::lock_guard lk(mu_);
      seen_.push_back(s);
    }
    if (r.url.path == "/missing") {
      http::error(w, "no such thing", 404);
      return;
    }
    w.header().set("Content-Type", "application/json");
    // Names X-Upstream-Hop as a field of this connection only. The proxy must drop it and still
    // pass on X-Upstream.
    w.header().set("Connection", "X-Upstream-Hop");
    w.header().set("X-Upstream-Hop", "1");
    w.header().set("X-Upstream", "kept");
    (void)w.write(R"({"version":"0.1.0"})");
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  // Declared last so that it is destroyed first, while the mutex and the list its handler uses
  // still exist.
  http::Server server_;
};

class Proxy : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // The "proxying request" lines are logged at debug level, and the first test counts them.
    base::log::setLevel(base::log::Level::Debug);
  }
  void TearDown() override {
    // The level is global, so it is put back for the tests that follow.
    base::log::setLevel(base::log::Level::Info);
    LogTest::TearDown();
  }

  // Points the runner's address at `address` and serves a fresh proxy instance.
  void serve(const std::string& address, ProxyWaits waits = {}) {
    // The address is read when the proxy is built, not when it is created, so it must be in place
    // before the first request.
    env.set("TARNIK_HOST", "http://" + address);
    front = std::make_unique<http::Server>(newTarnikProxy(ui, waits));
    ASSERT_TRUE(front->listen("127.0.0.1:0").has_value());
  }

  http::Response send(http::ClientRequest req) {
    // Callers give only the path and query. The request is a copy, so theirs is left alone.
    req.url = "http://" + front->address() + req.url;
    auto resp = http::Client().send(bg, req);
    EXPECT_TRUE(resp.has_value()) << (resp ? "" : resp.error().message());
    // On a transport failure the test is marked failed and an empty response returned, so the
    // caller's checks run on without reading a missing value.
    return resp.value_or(http::Response{});
  }

  testing::StoredServer own;
  Server& ui = own.server;
  // Declared after the server its handler refers to, so it is destroyed before it.
  std::unique_ptr<http::Server> front;
};

TEST_F(Proxy, ForwardsRequestsAndRepliesWithOnlyTheConnectionsOwnFieldsChanged) {
  Upstream runner;
  serve(runner.address());

  // Mixes fields with different fates: Origin and the two hop fields must go, X-Forwarded-For must
  // grow, and the desktop token must arrive unchanged.
  http::ClientRequest post{.method = "POST", .url = "/api/show?verbose=1", .body = R"({"model":"m"})"};
  post.header.set("Origin", "http://127.0.0.1:3000");
  post.header.set("Connection", "X-Client-Hop");
  post.header.set("X-Client-Hop", "1");
  post.header.set("X-Forwarded-For", "10.0.0.7");
  post.header.set("X-Velunor-Desktop-Token", "t");
  auto resp = send(post);
  EXPECT_EQ(resp.statusCode, 200);
  EXPECT_EQ(resp.body, R"({"version":"0.1.0"})");
  EXPECT_EQ(resp.header.get("X-Upstream"), "kept");
  EXPECT_FALSE(resp.header.has("X-Upstream-Hop"));

  auto head = send({.method = "HEAD", .url = "/api/version"});
  EXPECT_EQ(head.statusCode, 200);
  EXPECT_TRUE(head.body.empty());
  // The length of {"version":"0.1.0"}, which a HEAD reply still announces although it carries no
  // body.
  EXPECT_EQ(head.header.get("Content-Length"), "19");

  auto missing = send({.url = "/missing"});
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.body, "no such thing\n");

  auto seen = runner.seen();
  ASSERT_EQ(seen.size(), 4u);  // the readiness probe, then the three requests
  const auto& s = seen[1];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.target, "/api/show?verbose=1");
  // Host names the runner and not the proxy's own port, because the client takes it from the
  // rewritten URL.
  EXPECT_EQ(s.host, runner.address());
  EXPECT_EQ(s.body, R"({"model":"m"})");
  EXPECT_FALSE(s.header.has("Origin"));
  EXPECT_FALSE(s.header.has("X-Client-Hop"));
  // The address of the connecting client is appended to the list it sent, not put in its place.
  EXPECT_EQ(s.header.get("X-Forwarded-For"), "10.0.0.7, 127.0.0.1");
  EXPECT_EQ(s.header.get("X-Velunor-Desktop-Token"), "t");
  EXPECT_EQ(seen[2].method, "HEAD");
  EXPECT_EQ(seen[3].target, "/missing");

  EXPECT_EQ(logLinesWith("configuring tarnik proxy").size(), 1u);
  // The readiness probe does not pass through the proxy, so only the three client requests count.
  EXPECT_EQ(logLinesWith("proxying request").size(), 3u);
}

TEST_F(Proxy, WaitsForAStartingRunnerOnceThenForwardsAtOnce) {
  Upstream runner;
  runner.starting = 3;
  serve(runner.address());

  EXPECT_EQ(send({.url = "/api/tags"}).statusCode, 200);
  // Three refusals and one success all belong to the first request. The second send adds none,
  // since the built proxy is kept.
  EXPECT_EQ(runner.versionRequests.load(), 4);
  EXPECT_EQ(send({.url = "/api/tags"}).statusCode, 200);
  EXPECT_EQ(runner.versionRequests.load(), 4);
  // The refusals fit within the attempt's first wait, so no retry is logged.
  EXPECT_TRUE(logLinesWith("not ready").empty());
}

TEST_F(Proxy, ARunnerThatNeverAnswersAProbeCostsOneSecondNotTheWait) {
  Upstream runner;
  runner.hangFirstVersion = true;
  serve(runner.address());

  EXPECT_EQ(send({.url = "/api/tags"}).statusCode, 200);
  // The first probe gets no answer, so success needs at least one more. The missing retry line
  // below shows that this happened within the first wait.
  EXPECT_GE(runner.versionRequests.load(), 2);
  EXPECT_TRUE(logLinesWith("retrying").empty());
}

TEST_F(Proxy, AnswersNotReadyWhenTheRunnerStaysDownAndTriesAgainNextTime) {
  Upstream runner;
  // Large enough that no probe can succeed before both waits run out.
  runner.starting = 1'000'000;
  // Keeps a failed attempt short: two waits of 100 ms and a 10 ms pause between them.
  serve(runner.address(), {.attempt = 100ms, .pause = 10ms});

  // A failure is not remembered, so the second request starts an attempt of its own. Each round
  // therefore adds one retry line and one final error, making one of each after the first and two
  // after the second.
  for (int i = 1; i <= 2; ++i) {
    auto resp = send({.url = "/api/tags"});
    EXPECT_EQ(resp.statusCode, 503);
    EXPECT_EQ(resp.header.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(resp.body, "Tarnik server is not ready\n");
    auto retries = logLinesWith("tarnik server not ready, retrying");
    ASSERT_EQ(retries.size(), static_cast<size_t>(i));
    EXPECT_TRUE(base::contains(retries.back(), "attempt=2")) << retries.back();
    EXPECT_EQ(logLinesWith("tarnik server not ready after retries").size(), static_cast<size_t>(i));
  }

  // The same proxy instance recovers by itself once the runner is ready.
  runner.starting = 0;
  EXPECT_EQ(send({.url = "/api/tags"}).statusCode, 200);
}

// Requests that find the runner down share one readiness attempt instead of each waiting for one
// of their own in turn.
TEST_F(Proxy, ConcurrentRequestsShareOneReadinessAttempt) {
  Upstream runner;
  runner.starting = 1'000'000;
  // The attempt lasts about three seconds (1500 ms, 100 ms, 1500 ms), which leaves all five
  // clients time to arrive while it runs.
  serve(runner.address(), {.attempt = 1500ms, .pause = 100ms});
  std::vector<std::thread> clients;
  std::atomic<int> notReady{0};
  for (int i = 0; i < 5; i++)
    clients.emplace_back([&] {
      auto resp = http::Client().send(bg, {.url = "http://" + front->address() + "/api/tags"});
      // Adds one only for a 503 reply; a transport failure adds nothing and shows up as a total
      // below five.
      notReady += resp && resp->statusCode == 503;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(notReady.load(), 5);
  // Five separate attempts would have logged this five times.
  EXPECT_EQ(logLinesWith("tarnik server not ready, retrying").size(), 1u);
  EXPECT_EQ(logLinesWith("tarnik server not ready after retries").size(), 1u);
}

// A request whose client is already gone when it asks for the proxy returns at once, without a
// runner attempt blocking it (the wake-up must not wait for the lock its own thread holds).
TEST_F(Proxy, ARequestWhoseClientLeftReturnsAtOnce) {
  Upstream runner;
  runner.starting = 1'000'000;
  env.set("TARNIK_HOST", "http://" + runner.address());
  // The handler is called directly, without a server. With waits of 60 seconds, a handler that
  // waited for the attempt would visibly stall the test.
  auto handler = newTarnikProxy(ui, {.attempt = 60s, .pause = 1s});
  auto r = testing::makeRequest("GET", "/api/tags");
  auto [gone, cancel] = bg.withCancel();
  // Ended before the handler runs, so the proxy's wake-up callback fires on this thread while it
  // is being registered.
  cancel();
  r.ctx = gone;
  http::ResponseRecorder w;
  handler(w, r);
  EXPECT_FALSE(w.wroteHeader);  // nobody is left to answer
}

// Waiting requests end with their contexts: a shutdown does not wait for the readiness attempt.
TEST_F(Proxy, ShutdownDoesNotWaitForTheReadinessAttempt) {
  Upstream runner;
  runner.starting = 1'000'000;
  serve(runner.address(), {.attempt = 60s, .pause = 1s});
  std::vector<std::thread> clients;
  // The replies are ignored, because the shutdown may cut these requests off.
  for (int i = 0; i < 3; i++)
    clients.emplace_back([&] { (void)http::Client().send(bg, {.url = "http://" + front->address() + "/api/tags"}); });
  // A second version request means that probing has begun and the clients are waiting on it.
  ASSERT_TRUE(runner.waitVersionRequests(2));  // the attempt is under way
  // Far shorter than the attempt's 60 seconds, so a shutdown that waited for the attempt would run
  // out of time.
  auto [ctx, cancel] = bg.withTimeout(10s);
  auto down = front->shutdown(ctx);
  EXPECT_TRUE(down.has_value()) << down.error().message();
  for (auto& t : clients) t.join();
  // Dropping the server releases the proxy, whose destructor ends its context and joins the
  // attempt's thread. The log is read only after that, when the attempt can write no more, and an
  // attempt ended this way does not report the runner as not ready.
  front.reset();  // ends the attempt too
  EXPECT_TRUE(logLinesWith("not ready after retries").empty());
}

TEST_F(Proxy, AnswersProxyErrorOnceTheRunnerIsGone) {
  auto runner = std::make_unique<Upstream>();
  std::string address = runner->address();
  serve(address);
  // Builds the proxy while the runner is up. From then on a dead runner gives 502 from forwarding,
  // not 503 from the readiness check.
  ASSERT_EQ(send({.url = "/api/tags"}).statusCode, 200);
  runner->stop();
  runner.reset();

  auto resp = send({.url = "/api/tags"});
  EXPECT_EQ(resp.statusCode, 502);
  EXPECT_EQ(resp.header.get("Content-Type"), "text/plain; charset=utf-8");
  // Carries just the cause of the failure, without the client's prefix naming the method and URL.
  EXPECT_EQ(resp.body, "proxy error: dial tcp " + address + ": connect: connection refused\n");
  EXPECT_EQ(logLinesWith("msg=\"proxy error\"").size(), 1u);
  EXPECT_TRUE(logLinesWith("not ready").empty());
}

// The route table's proxy routes take the wrapper's checks, and nothing else of it.
TEST_F(Proxy, RouteTableAdmitsOnlyTheDesktopWithItsOrigin) {
  Upstream runner;
  env.set("TARNIK_HOST", "http://" + runner.address());
  ui.Token = "desk";
  // Serves the whole route table instead of a bare proxy, so the checks in front of the proxy
  // routes take part.
  http::Server site(routeHandler(ui));
  ASSERT_TRUE(site.listen("127.0.0.1:0").has_value());
  // The site's own origin, known only once the port has been chosen. It hides the fixture member
  // of the same name.
  std::string own = "http://" + site.address();

  // Outside development mode both the token and the origin must pass; an absent origin is
  // accepted. Development mode drops the token but still refuses a foreign origin.
  struct Case {
    bool dev;
    std::optional<std::string> token;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {false, std::nullopt, std::nullopt, 403},
      {false, "wrong", std::nullopt, 403},
      {false, "desk", std::nullopt, 200},
      {false, "desk", own, 200},
      {false, "desk", "http://127.0.0.1:9", 403},
      {true, std::nullopt, std::nullopt, 200},
      {true, std::nullopt, "http://evil.example", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dev=" << c.dev << " token=" << c.token.value_or("-")
                                      << " origin=" << c.origin.value_or("-"));
    // The check reads this flag on each request, so one running site serves all the cases.
    ui.Dev = c.dev;
    http::ClientRequest req{.url = own + "/api/tags"};
    if (c.token) req.header.set("Cookie", "token=" + *c.token);
    if (c.origin) req.header.set("Origin", *c.origin);
    auto resp = http::Client().send(bg, req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    EXPECT_EQ(resp->statusCode, c.status);
    EXPECT_FALSE(resp->header.has("X-Request-ID"));
    EXPECT_FALSE(resp->header.has("Access-Control-Allow-Origin"));
    if (c.status == 403) {
      // A refused origin gets the same body as a missing token, even when the token is right.
      EXPECT_EQ(resp->body, "{\"error\":\"Token is required\"}\n");
    }
  }
  EXPECT_TRUE(logLinesWith("site.serveHTTP").empty());
}

// A chat from the stand-in runner reaches the client line by line, as the runner writes it.
TEST_F(Proxy, StreamsAChatFromTheRunnerAsItIsProduced) {
  platform::TempDir dir;
  auto rp = runner::RunnerProcess::start(VELUNOR_BIN_DIR "/velunor",
                                         {"VELUNOR_MODELS=" + dir.file("models"), "VELUNOR_RUNNER_CHUNK_DELAY=100"});
  ASSERT_TRUE(rp) << rp.error().message();
  api::Client direct{envconfig::URL{"http", (*rp)->address(), "", ""}, nullptr};
  api::PullRequest pull;
  pull.model = "velunor/echo";
  // Pulls the model straight from the runner, because the chat below needs it there before the
  // proxy comes in.
  ASSERT_TRUE(direct.Pull(bg, pull, [](const api::ProgressResponse&) -> base::Result<> { return {}; }));
  serve((*rp)->address());

  http::ClientRequest req{.method = "POST", .url = "http://" + front->address() + "/api/chat",
                          .body = R"({"model":"velunor/echo","messages":[{"role":"user","content":"one two three four five six"}]})"};
  std::string pending;
  std::vector<std::string> lines;
  std::optional<base::Time> firstArrived;
  auto r = http::Client().stream(
      bg, req, [](const http::ResponseHead& h) { return h.statusCode == 200; },
      [&](std::string_view chunk) {
        pending.append(chunk);
        // A chunk may end in the middle of a line or hold several. Complete lines are taken off
        // the front and the rest waits: "a\nb" stores "a" and keeps "b" for the next chunk.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
          if (!firstArrived) firstArrived = base::Time::nowUtc();
          lines.push_back(pending.substr(0, nl));
        }
        return true;
      });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_GE(lines.size(), 3u);
  auto last = nlohmann::json::parse(lines.back());
  EXPECT_TRUE(last.value("done", false));
  auto lastProduced = base::parseRFC3339(last.value("created_at", ""));
  ASSERT_TRUE(lastProduced) << lines.back();
  // The first line must arrive before the runner stamps its last one. A proxy that held the reply
  // until it was complete would deliver the first line after that stamp.
  EXPECT_LT(firstArrived->unixNano(), lastProduced->unixNano());
}

}  // namespace
}  // namespace velunor::ui
