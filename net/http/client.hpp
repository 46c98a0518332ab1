#pragma once
// The HTTP client over libcurl: one request per call, streamed or buffered, aborted at once when
// its context ends. TLS certificates are always verified. A client (and its copies) keeps the
// connections of finished requests and reuses them, from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/body.hpp"
#include "net/http/header.hpp"

namespace velunor::http {

namespace detail {
class ConnectionCache;
}

struct ClientOptions {
  std::chrono::milliseconds connectTimeout{30'000};  // zero: the library's default
  std::chrono::milliseconds timeout{0};              // the whole exchange; zero: none
  bool forceHttp11 = false;                          // never negotiate HTTP/2
  bool followRedirects = false;
  long maxRedirects = 10;
  // A PEM file of CA certificates trusted besides the system's (peers with a private CA, such as
  // the tests' own TLS servers); empty: the system's alone.
  std::string extraCAFile;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;
  // When set, the body is read from here as it is sent (and `body` is ignored).
  std::shared_ptr<Body> bodyStream;
  int64_t contentLength = -1;  // of bodyStream; -1 sends it chunked
  // A numeric address the connection goes to instead of what the URL's host resolves to (the
  // URL's port kept, never through a proxy), so that an address once checked is the one reached.
  std::string connectAddress;
};

struct ResponseHead {
  int statusCode = 0;
  std::string status;  // "404 Not Found"; the standard phrase when the server sent none
  std::string reason;  // "Not Found"
  std::string proto;   // "HTTP/1.1"
  Header header;
};

struct Response : ResponseHead {
  std::string body;
  bool truncated = false;  // more than the caller's cap came; the rest was not read
};

class Client {
 public:
  // Callbacks run on the calling thread. Returning false stops the transfer and the call then
  // succeeds; an exception thrown by a callback ends the transfer and reaches the caller.
  using HeadCallback = std::function<bool(const ResponseHead&)>;
  using ChunkCallback = std::function<bool(std::string_view)>;

  explicit Client(ClientOptions options = {});

  // Sends the request, hands over the final response's head, then its body chunks as they arrive.
  base::Result<> stream(const base::Context& ctx, const ClientRequest& req, const HeadCallback& onHead,
                        const ChunkCallback& onChunk) const;
  // Sends the request and reads the whole response.
  base::Result<Response> send(const base::Context& ctx, const ClientRequest& req) const;
  // Sends the request and reads at most `cap` bytes of the body: the transfer stops at the first
  // byte past it, and the response says it was truncated.
  base::Result<Response> sendCapped(const base::Context& ctx, const ClientRequest& req, size_t cap) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::shared_ptr<detail::ConnectionCache> cache_;
};

}  // namespace velunor::http
