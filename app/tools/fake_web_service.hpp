#pragma once
// Tests of the online tools: a web service of the test's own on 127.0.0.1 that answers through a
// route function and records every request it saw, whole.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http/header.hpp"
#include "net/http/server.hpp"

namespace velunor::tools::testing {

// The service setting the tests name their loopback service with, as a user who runs a service on
// this machine configures it: the outbound tools reach this machine only at such an origin.
inline constexpr std::string_view kConfiguredServiceSetting = "VELUNOR_WIKIPEDIA_API_BASE";

struct SeenRequest {
  std::string method;
  std::string target;  // the request line's target, as sent
  std::string path;    // decoded
  std::string query;   // raw
  http::Header header;
  std::string body;
};

class FakeWebService {
 public:
  using Route = std::function<void(http::ResponseWriter&, http::Request&)>;

  explicit FakeWebService(Route route)
      : route_(std::move(route)), server_([this](http::ResponseWriter& w, http::Request& r) {
          SeenRequest s{r.method, r.requestURI, r.url.path, r.url.rawQuery, r.header, r.readBody().value_or("")};
          {
            std::lock_guard lock(mu_);
            seen_.push_back(s);
          }
          route_(w, r);
        }) {
    auto listening = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(listening.has_value()) << (listening ? "" : listening.error().message());
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // The same service under the other names a URL may give this machine, none of them configured.
  std::vector<std::string> otherOrigins() const {
    std::vector<std::string> out;
    for (const char* host : {"0x7f000001", "2130706433", "127.1", "017700000001", "[::ffff:127.0.0.1]",
                             "[::ffff:7f00:1]", "localhost", "[::1]", "0.0.0.0"})
      out.push_back(std::string("http://") + host + ":" + std::to_string(server_.port()));
    return out;
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The first request whose decoded path is `path`.
  std::optional<SeenRequest> find(std::string_view path) {
    for (auto& s : seen()) {
      if (s.path == path) return s;
    }
    return std::nullopt;
  }

 private:
  Route route_;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  http::Server server_;
};

inline void reply(http::ResponseWriter& w, int status, std::string_view contentType, std::string_view body) {
  if (!contentType.empty()) w.header().set("Content-Type", std::string(contentType));
  w.writeHeader(status);
  (void)w.write(body);
}

}  // namespace velunor::tools::testing
