#include "app/ui/providers/provider_addresses.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

base::Result<std::string> providerURL(const ProviderAddress& address, std::string_view path) {
  std::string origin = envconfig::Var(address.variable);
  if (origin.empty()) origin = std::string(address.defaultOrigin);
  while (base::endsWith(origin, "/")) origin.pop_back();
  auto bad = [&](std::string_view why) {
    return base::fail(fmt::format("{} address {} ({}) {}", address.name, base::quote(origin), address.variable, why),
                      base::ErrorKind::InvalidArgument);
  };
  auto u = http::parseURL(origin);
  if (!u) return bad("is not a URL");
  if (u->scheme != "https" && u->scheme != "http") return bad("must use https");
  if (u->hostname().empty()) return bad("has no host");
  if (u->scheme == "http" && !http::isLoopbackHost(u->hostname()))
    return bad("must use https: plain http is allowed only for a loopback host");
  return origin + std::string(path);
}

}  // namespace velunor::ui
