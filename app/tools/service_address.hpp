#pragma once
// Where the online tools find their services: an origin from a setting, the check that an
// origin a key or a password travels to is https (plain http only on this machine), and whether
// an origin is one the settings name.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

// The setting's value trimmed, else `def`; trailing "/" dropped.
std::string serviceOrigin(std::string_view variable, std::string_view def);

// `origin` + `pathAndQuery` parsed. The origin must be http(s) with a host; with `secret` it must be
// https, or http on a loopback host. `what` names it in the errors ("hosted service URL").
base::Result<http::URL> serviceEndpoint(std::string_view what, std::string_view origin, std::string_view pathAndQuery,
                                        bool secret);

// Scheme, host and port of a URL, the default port filled in ("https://h:443"); empty when it
// has no http(s) scheme or no host. Two URLs with the same origin are the same service.
std::string urlOrigin(const http::URL& u);

// Whether the URL's origin is one that a service setting of the environment names (the hosted
// service, the model providers, the online services of the tools, the web service and its
// downloads: README "Settings"), read at every call. Such an origin is the user's own choice, so
// the tools reach it even on this machine or the private network.
bool configuredServiceOrigin(const http::URL& u);

// The user's own services on this machine or the private network that the tools may reach
// (Features → Allowed local services, the live configuration's "allowedLocalServices"). Set from
// the live configuration whenever a tool registry is built; a bad entry allows nothing.
void setAllowedLocalServices(std::vector<std::string> origins);
bool allowedLocalService(const http::URL& u);

// What a refusal of a local address tells the user: the setting that lets the tools reach it.
std::string allowLocalServiceHint(const http::URL& u);

}  // namespace velunor::tools
