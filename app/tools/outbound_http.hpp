#pragma once
// Requests to addresses the model chose (or a page it named, or a redirect): only public
// addresses are reached, unless a service setting names the origin (`configuredServiceOrigin`) or
// the user allowed it as a local service (`allowedLocalService`); a refusal names that setting.
// Each hop is resolved and checked, and its connection pinned to the address that was checked;
// redirects are followed here, and the caller's header fields stay behind once a redirect leaves
// the first origin.
#include <chrono>
#include <cstddef>

#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/client.hpp"

namespace velunor::tools {

struct OutboundOptions {
  std::chrono::seconds timeout{60};  // all hops together
  int maxRedirects = 10;
};

// Streams the final reply's head and body as `http::Client::stream` does; a redirect's own reply is
// never handed over. On a hop to another origin only User-Agent (and Content-Type, while a body
// still travels) goes along. `req.bodyStream` cannot be sent again and is refused.
base::Result<> streamOutbound(const base::Context& ctx, const http::ClientRequest& req, const OutboundOptions& options,
                              const http::Client::HeadCallback& onHead, const http::Client::ChunkCallback& onChunk);

// The whole final reply, its body cut at `cap` bytes (then marked truncated).
base::Result<http::Response> sendOutboundCapped(const base::Context& ctx, const http::ClientRequest& req,
                                                const OutboundOptions& options, size_t cap);

}  // namespace velunor::tools
