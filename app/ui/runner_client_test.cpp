/*
 * Runs the wait and the stamped client against a real HTTP server on a loopback port. Each
 * FakeRunner points TARNIK_HOST at itself, so the code under test finds it through
 * envconfig::Host(), and it records the request count and User-Agent texts that the tests compare.
 * A runner must therefore exist before the call that reads the address.
 */
#include "app/ui/runner_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/test_support.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"

namespace velunor::ui {
namespace {

using namespace std::chrono_literals;

const base::Context bg = base::Context::background();

// A stand-in runner: /api/version answers 503 for the first `failures` requests, then 200; with
// `hang` it takes the connection and never answers.
class FakeRunner {
 public:
  explicit FakeRunner(int failures = 0, bool hang = false)
      : server_([this, failures, hang](http::ResponseWriter& w, http::Request& r) {
          // Counting starts at 1: with `failures` 3, requests 1 to 3 get the 503 and the fourth
          // gets the 200.
          int n = ++requests;
          {
            // The handler can run while the test thread reads the list, so both sides take the
            // lock.
            std::lock_guard lk(mu);
            userAgents.push_back(r.header.get("User-Agent"));
          }
          if (hang) {
            r.context().wait();
            return;
          }
          if (n <= failures) {
            http::error(w, "starting", 503);
            return;
          }
          w.header().set("Content-Type", "application/json");
          (void)w.write("{\"version\":\"0.1.0\"}");
        }) {
    // Port 0 lets the system pick a free port, so the address can be published only after listen()
    // has run.
    EXPECT_TRUE(server_.listen("127.0.0.1:0").has_value());
    env_.set("TARNIK_HOST", "127.0.0.1:" + std::to_string(server_.port()));
  }

  // Declared ahead of server_ and so destroyed after it: its handler writes to these through
  // `this`.
  std::atomic<int> requests{0};
  std::mutex mu;
  std::vector<std::string> userAgents;

 private:
  platform::ScopedEnv env_;
  http::Server server_;
};

TEST(WaitForServer, ReturnsOnceTheRunnerAnswers) {
  FakeRunner ready;
  EXPECT_TRUE(WaitForServer(bg, 10s).has_value());
  EXPECT_EQ(ready.requests.load(), 1);
}

TEST(WaitForServer, KeepsAskingWhileTheRunnerStarts) {
  FakeRunner starting(3);
  EXPECT_TRUE(WaitForServer(bg, 10s).has_value());
  EXPECT_EQ(starting.requests.load(), 4);
}

TEST(WaitForServer, GivesUpAtTheDeadline) {
  FakeRunner ready;
  auto none = WaitForServer(bg, 0ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "timeout waiting for the Velunor model engine to be ready");
  EXPECT_EQ(ready.requests.load(), 0);

  // A runner that takes the connection and never answers still lets the wait end.
  FakeRunner silent(0, true);
  // The wait runs on a detached thread that shares ownership of the promise, so a wait that never
  // ends fails the 20 s check below instead of blocking the whole test run.
  auto done = std::make_shared<std::promise<base::Result<>>>();
  auto result = done->get_future();
  std::thread([done] { done->set_value(WaitForServer(bg, 300ms)); }).detach();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get().has_value());
}

TEST(RunnerClient, StampsTheProgramsUserAgent) {
  FakeRunner runner;
  testing::StoredServer own;
  Server& s = own.server;
  auto version = s.inferenceClient().Version(bg);
  ASSERT_TRUE(version.has_value()) << version.error().message();
  EXPECT_EQ(*version, "0.1.0");
  std::string ua = userAgent();
  EXPECT_EQ(ua.rfind("tarnik/3.7.0.40 (amd64 linux) app/3.7.0.40 g++/", 0), 0u) << ua;
  {
    std::lock_guard lk(runner.mu);
    ASSERT_EQ(runner.userAgents.size(), 1u);
    EXPECT_EQ(runner.userAgents[0], ua);
  }

  // The caller's own request keeps its header.
  userAgentTransport t(api::DefaultTransport());
  // The client with a null transport only serves to build the address text; nothing is sent
  // through it.
  http::ClientRequest req{.url = api::Client{envconfig::Host(), nullptr}.base_.String() + "/api/version"};
  req.header.set("User-Agent", "caller/1");
  ASSERT_TRUE(t.RoundTrip(bg, req, [](const http::ResponseHead&) { return true; },
                          [](std::string_view) { return true; }).has_value());
  EXPECT_EQ(req.header.get("User-Agent"), "caller/1");
  std::lock_guard lk(runner.mu);
  EXPECT_EQ(runner.userAgents.back(), ua);
}

}  // namespace
}  // namespace velunor::ui
