#pragma once
// A request as the server hands it to a handler.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "net/http/body.hpp"
#include "net/http/cookie.hpp"
#include "net/http/header.hpp"
#include "net/http/url.hpp"

namespace velunor::http {

struct Request {
  std::string method;      // "GET", "POST", ...
  URL url;                 // the target parsed: decoded path, raw path, raw query
  std::string requestURI;  // the target exactly as the request line carried it
  std::string proto = "HTTP/1.1";
  int protoMajor = 1;
  int protoMinor = 1;
  Header header;           // without Host, which is in `host`
  std::string host;        // the Host header, or the host of an absolute target
  std::string remoteAddr;  // "ip:port" of the client
  int64_t contentLength = 0;  // bytes in the body; -1 when unknown (chunked)
  // Never null for a request from the server. The server reads the body from the client only as
  // the handler reads it here, so a request refused on its head costs no more than its head; a
  // body left unread ends the connection after the reply.
  std::shared_ptr<Body> body = stringBody({});
  // Cancelled when the client goes away, when the server shuts down, or when the handler returns.
  base::Context ctx = base::Context::background();
  std::string pattern;  // the route pattern that matched, set by a router

  const base::Context& context() const { return ctx; }

  // The value of the first cookie of that name.
  std::optional<std::string> cookie(std::string_view name) const;
  std::vector<Cookie> cookies() const { return readCookies(header); }

  // The rest of the body.
  base::Result<std::string> readBody() { return body->readAll(); }

  // Values of a route's wildcards, set by a router; empty when absent.
  std::string pathValue(std::string_view name) const;
  void setPathValue(std::string_view name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> pathValues_;
};

}  // namespace velunor::http
