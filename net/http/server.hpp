#pragma once
// The HTTP/1.1 server: each request's handler runs on a thread of its own (reused from a pool once
// a handler has returned), the request's context ends the moment the client closes its connection,
// and shutdown cancels what is in flight. The body is read only as the handler reads it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::http {

namespace detail {
struct ServerImpl;
}

struct ServerOptions {
  size_t maxHeaderBytes = 1 << 20;     // request line and header fields; beyond: 431
  size_t maxFieldBytes = 64 << 10;     // one header field, or the request line; beyond: 431
  size_t maxBodyBytes = 32 << 20;      // request body; beyond: 413 (a declared length) or a read error
  // A whole request head: on a new connection from its start, later from the request's first
  // byte. Zero: no limit.
  std::chrono::milliseconds headerTimeout{10'000};
  // Reading a request body: the longest wait for more of it while the handler reads.
  std::chrono::milliseconds readTimeout{60'000};
  // Each write to the client; a client that does not take the bytes in time loses the connection.
  std::chrono::milliseconds writeTimeout{60'000};
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idleTimeout{120'000};
  // At the cap the connection idle the longest is closed for a new one; when all are busy,
  // further clients wait in the listen queue.
  size_t maxConnections = 1024;
  int ioThreads = 1;             // threads doing socket I/O only; handlers have their own
};

// A bound, listening TCP socket; a program can bind first and serve on it later.
class Listener {
 public:
  Listener() = default;
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // "127.0.0.1:0" binds an ephemeral port; "[::1]:8080", "localhost:3001" and ":8080" (all
  // interfaces) work too.
  static base::Result<Listener> listen(std::string_view address);

  bool valid() const { return fd_ >= 0; }
  int port() const { return port_; }
  const std::string& address() const { return address_; }  // "127.0.0.1:43127"
  void close();

 private:
  friend class Server;
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();  // shuts down and waits for every handler
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address and serves on it in the background.
  base::Result<> listen(std::string_view address);
  // Serves on a listener bound before, in the background.
  base::Result<> serve(Listener listener);

  int port() const;
  std::string address() const;

  // Stops accepting, cancels every request's context, closes idle connections and waits for the
  // handlers to return and their replies to end. When ctx ends first, the remaining connections
  // are cut and ctx's error returned (the destructor still waits for those handlers).
  base::Result<> shutdown(const base::Context& ctx = base::Context::background());

 private:
  std::unique_ptr<detail::ServerImpl> impl_;
};

}  // namespace velunor::http
