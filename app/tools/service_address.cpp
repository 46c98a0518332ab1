#include "app/tools/service_address.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::tools {

std::string serviceOrigin(std::string_view variable, std::string_view def) {
  std::string v = base::trim(platform::getEnv(variable));
  if (v.empty()) v = std::string(def);
  while (base::endsWith(v, "/")) v.pop_back();
  return v;
}

base::Result<http::URL> serviceEndpoint(std::string_view what, std::string_view origin, std::string_view pathAndQuery,
                                        bool secret) {
  std::string o(origin);
  while (base::endsWith(o, "/")) o.pop_back();
  auto u = http::parseURL(o + std::string(pathAndQuery));
  if (!u) return base::fail(u.error());
  if (u->scheme != "https" && u->scheme != "http") {
    return base::fail(fmt::format("{} {} must use https", what, base::quote(o)), base::ErrorKind::InvalidArgument);
  }
  if (u->hostname().empty()) {
    return base::fail(fmt::format("{} {} has no host", what, base::quote(o)), base::ErrorKind::InvalidArgument);
  }
  if (secret && u->scheme == "http" && !http::isLoopbackHost(u->hostname())) {
    return base::fail(
        fmt::format("{} {} must use https: plain http is allowed only for a loopback host", what, base::quote(o)),
        base::ErrorKind::InvalidArgument);
  }
  return u;
}

std::string urlOrigin(const http::URL& u) {
  if ((u.scheme != "http" && u.scheme != "https") || u.hostname().empty()) return "";
  std::string port = u.port().empty() ? (u.scheme == "https" ? "443" : "80") : u.port();
  std::string host = base::toLowerAscii(u.hostname());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.scheme + "://" + host + ":" + port;
}

}  // namespace velunor::tools
