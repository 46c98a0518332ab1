#pragma once
// Which browser origins may call the wrapped routes, and the CORS answer they get.
#include <string_view>

#include "net/http/header.hpp"
#include "net/http/request.hpp"

namespace velunor::ui {

// True when the request has no Origin, or its Origin is the UI server's own (127.0.0.1 or
// localhost on the port the request was sent to) or, in development mode, one of the development
// origins. Any other page, another loopback server's included, is refused.
bool originAllowed(const http::Request& r, bool dev);

// The four CORS headers. Outside development mode they allow any origin; in development mode
// they name the caller's origin when it is admitted (with "Vary: Origin"), and allow none for
// a foreign one.
void setCORSHeaders(http::Header& h, const http::Request* r, bool dev);

// A Host of this machine: "localhost", 127.0.0.0/8, ::1 or IPv4-mapped loopback, with or without a
// port; names under ".localhost" are not. The UI server answers only these (a page whose own name
// was rebound to 127.0.0.1 sends that name); the connect pages say so in words of their own.
bool isLocalPageHost(std::string_view hostHeader);

}  // namespace velunor::ui
