// The desktop token: its check, the "/auth" bootstrap that turns it into a cookie, the JSON error
// reply every wrapped route ends in, the refusal without a token, and the preflight route.
#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/ui/cors.hpp"
#include "app/ui/router.hpp"
#include "app/ui/server.hpp"
#include "app/ui/tables.hpp"
#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

namespace {

bool hasControlOrBackslash(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
  return false;
}

// Only a path of this site: no scheme, no host, no "\" (browsers read "/\host" as another site).
std::string safeNext(std::string_view raw) {
  std::string next = base::trim(raw);
  if (next.empty()) return "/";
  if (hasControlOrBackslash(next)) return "/";
  auto u = http::parseURL(next);
  if (!u || !u->scheme.empty() || next.front() != '/' || base::startsWith(next, "//")) return "/";
  return next;
}

}  // namespace

bool Server::requestHasValidDesktopToken(const http::Request& r) const {
  if (base::isBlank(Token)) return false;
  if (auto cookie = r.cookie("token"); cookie && base::crypto::constantTimeEqual(*cookie, Token)) return true;
  return base::crypto::constantTimeEqual(base::trimSpace(r.header.get("X-Velunor-Desktop-Token")), Token);
}

namespace {
constexpr int kSignInCookieAge = 30 * 24 * 60 * 60;
}  // namespace

void Server::desktopAuthBootstrap(http::ResponseWriter& w, http::Request& r) {
  if (Dev) {
    redirect(w, r, "/", 302);
    return;
  }
  auto query = r.url.query();
  std::string token = base::trim(query.get("token"));
  if (token.empty() || !base::crypto::constantTimeEqual(token, Token)) {
    http::error(w, "Desktop token bootstrap failed", 403);
    return;
  }
  // The sign-in outlives a browser restart: the program refuses the token once it restarts, and
  // the page then says how to sign in again.
  http::setCookie(w, {.name = "token", .value = token, .path = "/", .maxAge = kSignInCookieAge, .httpOnly = true,
                      .sameSite = http::SameSite::Strict});
  // Where the sign-in link is, for the page to name when the program has gone.
  http::setCookie(w, {.name = "ui_link", .value = http::pathEscape(base::path::join(Store.DataDir(), "ui-link")),
                      .path = "/", .maxAge = kSignInCookieAge, .sameSite = http::SameSite::Strict});
  redirect(w, r, safeNext(query.get("next")), 302);
}

void Server::handleError(http::ResponseWriter& w, const base::Error& err, const http::Request* r) const {
  if (corsEnabled()) setCORSHeaders(w.header(), r, Dev);
  w.header().set("Content-Type", "application/json");
  w.writeHeader(500);
  std::string body = base::json::write(nlohmann::json{{"error", err.message()}});
  body.push_back('\n');
  (void)w.write(body);
}

void refuseWithoutToken(http::ResponseWriter& w) {
  w.writeHeader(403);
  (void)w.write("{\"error\":\"Token is required\"}\n");
}

base::Result<> preflightHandler(http::ResponseWriter&, http::Request&) { return {}; }

}  // namespace velunor::ui
