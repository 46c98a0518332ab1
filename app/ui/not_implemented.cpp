// Routes whose handlers are still to come answer 501 until they arrive; each one's real
// definition replaces its line here.
#include "app/ui/server.hpp"

namespace velunor::ui {

namespace {

[[maybe_unused]] void notImplemented(http::ResponseWriter& w) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(501);
  (void)w.write("{\"error\":\"not implemented\"}\n");
}

}  // namespace

#define VELUNOR_UI_PENDING(name)                                                   \
  base::Result<> Server::name(http::ResponseWriter& w, http::Request&) {           \
    notImplemented(w);                                                             \
    return {};                                                                     \
  }

#undef VELUNOR_UI_PENDING


}  // namespace velunor::ui
