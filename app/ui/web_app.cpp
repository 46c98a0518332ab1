// The embedded web application: its files as they are, and the index page for every path that
// names none, so the application's own routes survive a reload.
#include "app/ui/file_server.hpp"
#include "app/ui/file_tree.hpp"
#include "app/ui/server.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::ui {

namespace {

void localRedirect(http::ResponseWriter& w, const http::Request& r, std::string target) {
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  w.header().set("Location", target);
  w.writeHeader(301);
}

}  // namespace

http::Handler appHandlerFor(const FileTree& tree) {
  return [&tree](http::ResponseWriter& w, http::Request& r) {
    std::string_view name = r.url.path;
    if (base::startsWith(name, "/")) name.remove_prefix(1);
    auto entry = tree.open(name);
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
      serveContent(w, r, "index.html", index->data);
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
    serveContent(w, r, base::path::base(name), entry->data);
  };
}

http::Handler Server::appHandler() const { return appHandlerFor(FileTree::embedded()); }

}  // namespace velunor::ui
