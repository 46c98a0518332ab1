/*
 * Sends a request and follows redirects itself, one client per hop, so that each new address
 * passes the same scheme and address checks as the first. All hops share one deadline, and the
 * caller's callbacks see only the final response. sendOutboundCapped builds on this stream and
 * collects the reply into memory up to a limit.
 */
#include "app/tools/outbound_http.hpp"

#include <fmt/format.h>

#include "app/tools/service_address.hpp"
#include "base/text.hpp"
#include "net/http/address_policy.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

base::Result<> streamOutbound(const base::Context& ctx, const http::ClientRequest& first, const OutboundOptions& options,
                              const http::Client::HeadCallback& onHead, const http::Client::ChunkCallback& onChunk) {
  // A redirect may need the body sent again, and a stream can't be replayed.
  if (first.bodyStream) return base::fail("a streamed body cannot follow redirects", base::ErrorKind::InvalidArgument);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  http::ClientRequest req = first;
  std::string firstOrigin;
  bool leftFirst = false;
  for (int hop = 0;; ++hop) {
    // req is captured by reference, so the message names the URL of the current hop; a failure on
    // the first hop is passed on unwrapped.
    auto hopFailed = [&](const base::Error& e) {
      return base::fail(hop == 0 ? e : e.wrap(fmt::format("redirect to {}", req.url)));
    };
    auto u = http::parseURL(req.url);
    if (!u) return hopFailed(u.error());
    if (u->scheme != "http" && u->scheme != "https") {
      return hopFailed(base::Error(fmt::format("unsupported protocol scheme {}", base::quote(u->scheme)),
                                   base::ErrorKind::InvalidArgument));
    }
    if (hop == 0) firstOrigin = urlOrigin(*u);
    // Cleared on each hop, or a configured or local service reached by redirect would be contacted
    // at the previous host's address.
    req.connectAddress.clear();
    if (!configuredServiceOrigin(*u) && !allowedLocalService(*u)) {
      auto address = http::publicAddress(u->hostname(), allowLocalServiceHint(*u));
      if (!address) return hopFailed(address.error());
      req.connectAddress = *address;
    }

    // Less than a millisecond rounds down to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return base::fail(fmt::format("timeout: {} s passed before the redirect to {}", options.timeout.count(), req.url),
                        base::ErrorKind::DeadlineExceeded);
    }
    http::Client client({.timeout = left, .followRedirects = false});
    int code = 0;
    std::string location;
    auto sent = client.stream(
        ctx, req,
        [&](const http::ResponseHead& h) {
          // A redirect status without a Location goes to the caller as a final response.
          if (isRedirect(h.statusCode) && !base::trim(h.header.get("Location")).empty()) {
            code = h.statusCode;
            location = base::trim(h.header.get("Location"));
            return false;  // its body is of no use
          }
          return onHead ? onHead(h) : true;
        },
        [&](std::string_view piece) { return onChunk ? onChunk(piece) : true; });
    if (!sent) return hopFailed(sent.error());
    if (location.empty()) return {};

    // With maxRedirects 3, the redirect answering the fourth request fails, as 3 + 1 > 3.
    if (hop + 1 > options.maxRedirects) return base::fail(fmt::format("stopped after {} redirects", options.maxRedirects));
    auto next = u->parseReference(location);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return base::fail(fmt::format("redirect to an unusable location {}", base::quote(location)));
    }
    next->fragment.clear();
    req.url = next->toString();
    // 303 turns everything but HEAD into GET, 301 and 302 only POST; 307 and 308 keep method and
    // body.
    if ((code == 303 && req.method != "HEAD") || ((code == 301 || code == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.clear();
      req.header.del("Content-Type");
    }
    if (!leftFirst && urlOrigin(*next) != firstOrigin) {
      // What the caller set was meant for the first origin only, and never returns.
      http::Header kept;
      for (const char* name : {"User-Agent", "Content-Type"}) {
        if (std::string_view(name) == "Content-Type" && req.body.empty()) continue;
        for (const auto& v : req.header.values(name)) kept.add(name, v);
      }
      req.header = std::move(kept);
      leftFirst = true;
    }
  }
}

base::Result<http::Response> sendOutboundCapped(const base::Context& ctx, const http::ClientRequest& req,
                                                const OutboundOptions& options, size_t cap) {
  http::Response resp;
  auto r = streamOutbound(
      ctx, req, options,
      [&](const http::ResponseHead& head) {
        // Assigns only the head part, leaving body and truncated alone.
        static_cast<http::ResponseHead&>(resp) = head;
        return true;
      },
      [&](std::string_view chunk) {
        // The body never exceeds cap, so this can't wrap. With cap 10 and 8 bytes held, a 5-byte
        // chunk adds 2, sets truncated and stops; a chunk that fits exactly does not. A cut reply
        // is still returned as a success, so callers must look at truncated.
        size_t room = cap - resp.body.size();
        if (chunk.size() > room) {
          resp.body.append(chunk.substr(0, room));
          resp.truncated = true;
          return false;
        }
        resp.body.append(chunk);
        return true;
      });
  if (!r) return std::unexpected(r.error());
  return resp;
}

}  // namespace velunor::tools
