#pragma once
// Test support for what both clients (Client and Upstream) must do alike: share kept connections
// across threads (a server that counts the connections requests come on), notice a kept connection
// closed under them (a server that closes one just as the next request arrives), and report
// failures in the same words.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http/client.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/server.hpp"

namespace velunor::http::testing {

// Answers each request with its method, a blank and its body, and notes the connection it came on.
class EchoPeer {
 public:
  EchoPeer() : server_([this](ResponseWriter& w, Request& r) { handle(w, r); }) {
    EXPECT_TRUE(server_.listen("127.0.0.1:0").has_value());
  }
  std::string address() const { return server_.address(); }
  std::string url() const { return "http://" + address() + "/"; }
  size_t connections() {
    std::lock_guard lk(mu_);
    return peers_.size();
  }

 private:
  void handle(ResponseWriter& w, Request& r) {
    {
      std::lock_guard lk(mu_);
      peers_.insert(r.remoteAddr);
    }
    (void)w.write(r.method + " " + r.readBody().value_or("?"));
  }
  std::mutex mu_;
  std::set<std::string> peers_;
  Server server_;
};

// Eight threads post 25 bodies each to the peer through `send`, a client's call: every one comes
// back as its echo, over at most one connection a thread (and one more kept from before).
inline void expectSharedConnections(EchoPeer& peer,
                                    const std::function<base::Result<Response>(const ClientRequest&)>& send) {
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> ok{0};
  std::vector<std::thread> running;
  for (int t = 0; t < kThreads; t++)
    running.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        std::string body = fmt::format("{}-{}", t, i);
        auto r = send({.method = "POST", .url = peer.url(), .body = body});
        ok += r.has_value() && r->body == "POST " + body;
      }
    });
  for (auto& t : running) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(peer.connections(), static_cast<size_t>(kThreads + 1));
}

// Answers the first request of each connection and keeps it open, then reads the second request
// and closes without a word, as a server that closed a kept connection while the request was on
// its way.
class ClosesKeptConnections {
 public:
  ClosesKeptConnections() : server_([this](ResponseWriter& w, Request& r) { handle(w, r); }) {
    EXPECT_TRUE(server_.listen("127.0.0.1:0").has_value());
  }
  std::string address() const { return server_.address(); }
  std::string url() const { return "http://" + address() + "/"; }
  std::atomic<int> seen{0};

 private:
  void handle(ResponseWriter& w, Request& r) {
    seen++;
    (void)r.readBody();
    std::lock_guard lk(mu_);
    if (!served_.insert(r.remoteAddr).second) return w.abort();
    (void)w.write("fresh");
  }
  std::mutex mu_;
  std::set<std::string> served_;
  Server server_;
};

// A refused connection and peers that end the exchange early, as `send` (given the peer's port)
// reports them.
inline void expectFailuresReported(const std::function<base::Result<Response>(const ClientRequest&, int)>& send) {
  auto l = Listener::listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  std::string addr = l->address();
  int port = l->port();
  l->close();
  auto r = send({.url = "http://" + addr + "/api/version"}, port);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::ErrorKind::Unavailable));
  EXPECT_EQ(r.error().message(),
            "Get \"http://" + addr + "/api/version\": dial tcp " + addr + ": connect: connection refused");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "dial tcp " + addr + ": connect: connection refused");

  struct Case {
    const char* name;
    std::string reply;
    bool reset;
    std::string want;  // the text after the request's name
  } cases[] = {
      {"closes without a word", "", false, "unexpected EOF"},
      {"closes mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, "unexpected EOF"},
      {"resets", "", true, "read tcp {}: read: connection reset by peer"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.reply, false, c.reset);
    auto failed = send({.url = peer.url()}, peer.port());
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_TRUE(failed.error().is(base::ErrorKind::Io)) << c.name;
    EXPECT_EQ(failed.error().message(),
              fmt::format("Get \"{}\": ", peer.url()) +
                  fmt::format(fmt::runtime(c.want), "127.0.0.1:" + std::to_string(peer.port())))
        << c.name;
  }
}

}  // namespace velunor::http::testing
