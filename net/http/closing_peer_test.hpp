#pragma once
// Test support: a server that closes a kept connection just as the next request arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "net/http/server.hpp"

namespace velunor::http::testing {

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

}  // namespace velunor::http::testing
