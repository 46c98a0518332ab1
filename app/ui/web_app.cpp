// The embedded web application: its files as they are, and the index page for every page path that
// names none, so the application's own routes survive a reload.
#include <cctype>

#include "app/ui/file_server.hpp"
#include "app/ui/file_tree.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"

namespace velunor::ui {

namespace {

// Vite names what it builds into assets/ after the content ("index-DlSV8QW0.js"): such a name
// never changes meaning, so the browser may keep it for good. Everything else (the index page,
// the icons copied as they are) is checked with the server each time, which answers 304 by tag.
bool hashedName(std::string_view name) {
  if (!base::startsWith(name, "assets/")) return false;
  std::string_view file = name.substr(name.rfind('/') + 1);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot < 10 || file[dot - 9] != '-') return false;
  for (char c : file.substr(dot - 8, 8))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

void serveFile(http::ResponseWriter& w, const http::Request& r, std::string_view name, const FileTree::Entry& file) {
  auto& h = w.header();
  h.set("Cache-Control", hashedName(name) ? "public, max-age=31536000, immutable" : "no-cache");
  // The type is the plain content's, whichever form goes out.
  std::string_view base = name.substr(name.rfind('/') + 1);
  std::string type = http::typeByExtension(http::extensionOf(base));
  if (type.empty()) type = http::detectContentType(file.data.substr(0, 512));
  h.set("Content-Type", type);
  std::string_view body = file.data;
  std::string tag(file.tag);
  if (!file.gzip.empty() || !file.brotli.empty()) {
    h.set("Vary", "Accept-Encoding");
    switch (chooseCoding(r.header.get("Accept-Encoding"), !file.gzip.empty(), !file.brotli.empty())) {
      case Coding::Brotli:
        h.set("Content-Encoding", "br");
        body = file.brotli;
        tag += "-br";
        break;
      case Coding::Gzip:
        h.set("Content-Encoding", "gzip");
        body = file.gzip;
        tag += "-gz";
        break;
      case Coding::Identity:
        break;
    }
  }
  h.set("Etag", "\"" + tag + "\"");
  serveContent(w, r, base, body);
}

void localRedirect(http::ResponseWriter& w, const http::Request& r, std::string target) {
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  w.header().set("Location", target);
  w.writeHeader(301);
}

}  // namespace

std::string appContentSecurityPolicy(std::string_view indexPage) {
  // The index page's own start-up scripts are inline; their hashes admit exactly them, so an
  // injected script element still never runs.
  std::string scripts = "'self'";
  for (size_t at = indexPage.find("<script"); at != std::string_view::npos; at = indexPage.find("<script", at)) {
    size_t open = indexPage.find('>', at);
    if (open == std::string_view::npos) break;
    std::string_view tag = indexPage.substr(at, open - at);
    size_t close = indexPage.find("</script>", open);
    if (close == std::string_view::npos) break;
    if (tag.find(" src=") == std::string_view::npos) {
      std::string_view body = indexPage.substr(open + 1, close - open - 1);
      scripts += " 'sha256-" + base::base64::encode(base::crypto::sha256(body)) + "'";
    }
    at = close;
  }
  // Formulas and diagrams carry inline styles; images come only from this server or the page
  // itself, so model output cannot send the chat anywhere by naming an image.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; frame-ancestors 'self'";
}

http::Handler appHandlerFor(const FileTree& tree) {
  auto index = tree.open("index.html");
  std::string policy = appContentSecurityPolicy(index && !index->dir ? index->data : std::string_view());
  return [&tree, policy = std::move(policy)](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Security-Policy", policy);
    std::string_view name = r.url.path;
    if (base::startsWith(name, "/")) name.remove_prefix(1);
    auto entry = tree.open(name);
    // An API path no route serves is a caller's mistake: a page in its place would read as success.
    if (!entry && (base::startsWith(r.url.path, "/api/") || base::startsWith(r.url.path, "/v1/") ||
                   r.url.path == "/api" || r.url.path == "/v1")) {
      (void)jsonError(w, 404, "not found");
      return;
    }
    if (!entry) {
      auto index = tree.open("index.html");
      if (!index) {
        http::error(w, "404 page not found", 404);
        return;
      }
      if (index->dir) {
        http::error(w, "Internal Server Error", 500);
        return;
      }
      serveFile(w, r, "index.html", *index);
      return;
    }
    // No folder listing, and no second address for an index page.
    if (base::endsWith(r.url.path, "/index.html")) {
      localRedirect(w, r, "./");
      return;
    }
    if (entry->dir) {
      localRedirect(w, r, base::path::base(r.url.path) + "/");
      return;
    }
    serveFile(w, r, name, *entry);
  };
}

http::Handler Server::appHandler() const { return appHandlerFor(FileTree::embedded()); }

}  // namespace velunor::ui
