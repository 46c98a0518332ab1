#pragma once
// The Plugins screen's routes.
#include "base/error.hpp"
#include "net/http/request.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

// GET /api/v1/plugins: {"groups": [{"id", "label", "plugins": [{"id", "label", "description",
// "testable", "fields": [{"key", "label", "placeholder", "secret"}]}]}]}.
base::Result<> listPlugins(Server& s, http::ResponseWriter& w, http::Request& r);
// POST /api/v1/plugins/test {"id", "settings"}: {"ok", "message"}; 400 for an unknown or
// untestable id or a bad body.
base::Result<> testPlugin(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
