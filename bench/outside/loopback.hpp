#pragma once
// HTTP over loopback for the bench: one kept-alive connection per client (the lean upstream
// client), streams timed line by line, and a load generator of client threads.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/http/upstream.hpp"

namespace velunor::bench {

struct Reply {
  int status = 0;
  std::string body;
};

// A streamed reply's lines, each with the time it arrived (µs after the request was sent).
struct TimedLines {
  int status = 0;
  std::vector<std::string> lines;
  std::vector<double> atUs;
};

class Loopback {
 public:
  // `cookie` goes with every request ("token=…"); empty: none.
  explicit Loopback(std::string address, std::string cookie = {});
  base::Result<Reply> send(const std::string& method, const std::string& path, const std::string& body = {}) const;
  base::Result<Reply> get(const std::string& path) const { return send("GET", path); }
  base::Result<TimedLines> stream(const std::string& method, const std::string& path, const std::string& body) const;
  const std::string& address() const { return address_; }

 private:
  std::string address_, cookie_;
  http::Upstream up_;
};

// `clients` threads, each on a kept-alive connection of its own, send GET `path` until `total`
// requests have been answered; the requests per second. Fails on the first request that does not
// answer 200.
base::Result<double> requestsPerSecond(const std::string& address, const std::string& path, const std::string& cookie,
                                       int clients, int total);

}  // namespace velunor::bench
