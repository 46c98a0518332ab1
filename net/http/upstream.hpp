#pragma once
// A lean HTTP/1.1 client for one plain-http origin (the local runner the proxy passes requests
// on to): kept-alive connections in a pool shared by the client's copies, each exchange blocking
// on the calling thread with a few system calls. It takes the same requests and callbacks as
// Client::stream and fails with the same texts; the context's end cuts a call at once.
#include <chrono>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/client.hpp"

namespace velunor::http {

namespace detail {
class UpstreamPool;
}

struct UpstreamOptions {
  std::chrono::milliseconds connectTimeout{30'000};  // zero: none
  size_t maxIdle = 128;                              // idle connections kept for reuse
};

class Upstream {
 public:
  // `host` is "host:port" as a URL carries it ("127.0.0.1:11434", "[::1]:80", "localhost:11434").
  explicit Upstream(std::string host, UpstreamOptions options = {});

  // req.url must be an http:// URL of this host. A kept connection the peer has closed is
  // replaced, and a request is sent again on a fresh one only while none of its body has gone out.
  base::Result<> stream(const base::Context& ctx, const ClientRequest& req, const Client::HeadCallback& onHead,
                        const Client::ChunkCallback& onChunk) const;

  const std::string& host() const;
  size_t idleConnections() const;  // kept for reuse just now

 private:
  std::shared_ptr<detail::UpstreamPool> pool_;
};

}  // namespace velunor::http
