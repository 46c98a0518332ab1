/*
 * Sends one keyed request and follows its redirects by hand, so the choice to attach secret
 * headers is made afresh for the URL of each hop. A pass of the loop builds a request from the
 * current method, URL and body, streams the reply up to `cap`, and then returns it or moves these
 * three on to the redirect's target. A status outside 2xx still comes back as a reply, so callers
 * check it themselves.
 */
#include <fmt/format.h>

#include "app/tools/mediagen/media_gen.hpp"
#include "app/tools/service_address.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

base::Result<KeyedReply> sendKeyed(const base::Context& ctx, const KeyedRequest& req, std::chrono::seconds timeout,
                                   size_t cap) {
  http::Client client({.timeout = timeout, .followRedirects = false});
  std::string method = req.method;
  std::string url = req.url;
  std::string body = req.body;
  for (int hop = 0;; ++hop) {
    auto u = http::parseURL(url);
    if (!u) return base::fail(u.error());
    http::ClientRequest out;
    out.method = method;
    out.url = url;
    out.body = body;
    out.header = req.header;
    // `out.header` is a new copy on each hop, so a key dropped for a foreign host goes out again
    // if a later redirect returns to `keyOrigin`. An empty `keyOrigin` matches nothing and drops
    // the secrets.
    if (urlOrigin(*u) != req.keyOrigin || req.keyOrigin.empty()) {
      for (const auto& name : req.secretHeaders) out.header.del(name);
    }
    if (body.empty() && method == "GET") out.header.del("Content-Type");

    KeyedReply reply;
    std::string location;
    auto sent = client.stream(
        ctx, out,
        [&](const http::ResponseHead& h) {
          reply.statusCode = h.statusCode;
          reply.status = h.status;
          reply.contentType = h.header.get("Content-Type");
          location = h.header.get("Location");
          return !(isRedirect(h.statusCode) && !location.empty());
        },
        [&](std::string_view piece) {
          // `body` never grows past `cap`, so this cannot wrap. With a cap of 10 and 8 bytes held,
          // a piece of 5 adds 2 and marks the reply truncated.
          size_t room = cap - reply.body.size();
          if (piece.size() > room) {
            reply.body.append(piece.substr(0, room));
            reply.truncated = true;
            return false;
          }
          reply.body.append(piece);
          return true;
        });
    if (!sent) return base::fail(sent.error());
    if (reply.statusCode == 0) return base::fail("no response");
    if (!(isRedirect(reply.statusCode) && !location.empty())) return reply;
    if (hop + 1 >= kMaxRedirects) return base::fail(fmt::format("stopped after {} redirects", kMaxRedirects));
    auto next = u->parseReference(location);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return base::fail(fmt::format("redirect to an unusable location {}", base::quote(location)));
    }
    url = next->toString();
    if (reply.statusCode == 303 || ((reply.statusCode == 301 || reply.statusCode == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
  }
}

}  // namespace velunor::tools
