/*
 * Admits requests from the web site's two origins and passes two API calls on to the local runner.
 * The origins are worked out once, when the handler is made; each request is then checked for
 * origin, preflight, desktop setting and route, in that order. The cross-origin headers are set
 * right after the origin check, so the page can also read a 503 or 404.
 */
#include "app/ui/web_bridge.hpp"

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::ui {

std::array<std::string, 2> webBridgeAllowedOrigins() {
  std::string site = base::trim(platform::getEnv(kWebBridgeSiteVariable));
  if (site.empty()) site = std::string(store::kVelunorSiteURL);
  while (!site.empty() && site.back() == '/') site.pop_back();
  std::string scheme = "https://";
  std::string host = site;
  if (auto at = site.find("://"); at != std::string::npos) {
    scheme = site.substr(0, at + 3);
    host = site.substr(at + 3);
  }
  if (base::startsWith(host, "www.")) host = host.substr(4);
  return {scheme + host, scheme + "www." + host};
}

http::Handler Server::WebBridgeHandler() {
  return [this, origins = webBridgeAllowedOrigins()](http::ResponseWriter& w, http::Request& r) {
    // Whole strings, case-sensitive: anything else is another page.
    const std::string origin = base::trim(r.header.get("Origin"));
    if (origin != origins[0] && origin != origins[1]) {
      http::error(w, "Velunor Desktop Sync only accepts requests from Velunor Web.", 403);
      return;
    }
    auto& h = w.header();
    h.set("Access-Control-Allow-Origin", origin);
    h.set("Vary", "Origin");
    h.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    h.set("Access-Control-Allow-Headers", "Content-Type, X-Velunor-Email, X-Velunor-Session-Token, X-Velunor-Bridge-Client");
    if (base::equalFoldAscii(r.header.get("Access-Control-Request-Private-Network"), "true"))
      h.set("Access-Control-Allow-Private-Network", "true");
    if (r.method == "OPTIONS") {
      w.writeHeader(204);
      return;
    }

    // Read on every request, so the switch works without a restart.
    auto cfg = Store.VelunorConfig();
    bool enabled = !cfg.Error && cfg.Config.DesktopWebBridgeEnabled;
    if (!enabled) {
      http::error(w, "Velunor Raraviv Erezuri is turned off in desktop settings.", 503);
      return;
    }

    // Replaces any token the page sent itself.
    r.header.set("X-Velunor-Desktop-Token", Token);
    http::Handler proxy = tarnikProxy();
    if ((r.method == "GET" && r.url.path == "/api/tags") || (r.method == "POST" && r.url.path == "/api/chat")) {
      proxy(w, r);
      return;
    }
    http::error(w, "404 page not found", 404);
  };
}

}  // namespace velunor::ui
