/*
 * Decides which origins are admitted and writes the CORS headers that tell the browser so. The
 * refusal check and the headers share one admission test, so in development mode they agree on
 * every request that carries an Origin.
 */
#include "app/ui/cors.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

namespace {

constexpr std::array<std::string_view, 4> kDevOrigins = {
    "http://localhost:5173", "http://127.0.0.1:5173", "http://localhost:3001", "http://127.0.0.1:3001"};

bool ownOrigin(const http::Request& r, std::string_view origin) {
  auto hp = envconfig::netaddr::splitHostPort(r.host);
  if (!hp || hp->second.empty()) return false;
  const std::string& port = hp->second;
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

bool admitted(const http::Request& r, std::string_view origin, bool dev) {
  if (ownOrigin(r, origin)) return true;
  if (!dev) return false;
  for (auto o : kDevOrigins)
    if (origin == o) return true;
  return false;
}

}  // namespace

bool originAllowed(const http::Request& r, bool dev) {
  if (!r.header.has("Origin")) return true;
  return admitted(r, r.header.get("Origin"), dev);
}

void setCORSHeaders(http::Header& h, const http::Request* r, bool dev) {
  if (!dev) {
    h.set("Access-Control-Allow-Origin", "*");
  } else {
    // The answer depends on the caller's origin, so caches must not reuse it for another.
    h.set("Vary", "Origin");
    if (!r || !r->header.has("Origin")) {
      h.set("Access-Control-Allow-Origin", "*");
    } else if (std::string origin = r->header.get("Origin"); admitted(*r, origin, dev)) {
      h.set("Access-Control-Allow-Origin", origin);
    } else {
      // Removes a value set earlier on the same headers, which would otherwise still admit the
      // origin.
      h.del("Access-Control-Allow-Origin");
    }
  }
  h.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  h.set("Access-Control-Allow-Headers", "Content-Type, Authorization, User-Agent, Accept, X-Requested-With");
  h.set("Access-Control-Allow-Credentials", "true");
}

bool isLocalPageHost(std::string_view hostHeader) {
  std::string_view trimmed = base::trimSpace(hostHeader);
  std::string host(trimmed);
  // Splitting fails when there is no port, and the whole trimmed text is then the host.
  if (auto hp = envconfig::netaddr::splitHostPort(trimmed)) host = hp->first;
  return http::isLoopbackHost(host) && !base::endsWith(base::toLowerAscii(host), ".localhost");
}

}  // namespace velunor::ui
