#pragma once
// Which addresses a request whose target someone else chose (a model, a page, a redirect) may
// reach: public ones only. This machine's own and its private networks hold services that trust
// whoever can reach them (the model runner's API among them).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::http {

// The kind of a numeric IPv4 or IPv6 address that may not be chosen ("loopback address",
// "private address", "link-local address", "shared (CGNAT) address", "unspecified address",
// "unique-local address"; IPv4-mapped and -compatible IPv6 forms as their IPv4 address); nullopt
// for a public address or a text that is no numeric address.
std::optional<std::string_view> restrictedAddressKind(std::string_view address);

// The numeric addresses the system resolver gives for a URL's host (brackets allowed), in its order.
base::Result<std::vector<std::string>> resolveHost(std::string_view host);

// Resolves the host and returns the address to connect to: the first one, when none of them is
// restricted or one of this machine's own interface addresses. Otherwise the error (kind
// PermissionDenied) is "refusing to connect to HOST (ADDRESS): KIND (NOTE)", the note by default
// "only configured services may be reached on this machine's own or private network". Names that
// always mean this machine ("localhost", "*.localhost") are refused unresolved.
base::Result<std::string> publicAddress(std::string_view host, std::string_view note = {});

}  // namespace velunor::http
