#pragma once
// What the two HTTP clients (Client over libcurl, Upstream of its own) say and check alike.
#include <optional>
#include <string>
#include <string_view>

#include "net/http/header.hpp"
#include "net/http/url.hpp"

namespace velunor::http::detail {

// How an error names a request: `Get "http://…"`.
std::string requestContext(std::string_view method, std::string_view url);
// The failure text for the first field no request may carry (a name that is no token, a value
// holding CR, LF or NUL); empty when all are fit to send.
std::optional<std::string> invalidField(const Header& header);
// "host:port" of the URL as a dial names it: the scheme's port when none is given, an IPv6 host
// in brackets.
std::string dialAddress(const URL& u);

}  // namespace velunor::http::detail
