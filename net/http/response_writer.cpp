/*
 * Builds plain-text error replies and cookie fields on top of a ResponseWriter.
 */
#include "net/http/response_writer.hpp"

#include <string>

namespace velunor::http {

void error(ResponseWriter& w, std::string_view text, int status) {
  auto& h = w.header();
  // A length set for the intended reply would not fit this text. The fields must change before
  // writeHeader, after which changes have no effect.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.write(body);
}

void setCookie(ResponseWriter& w, const Cookie& cookie) {
  auto v = cookie.toString();
  if (!v.empty()) w.header().add("Set-Cookie", v);
}

}  // namespace velunor::http
