#pragma once
// The core's own route handlers: the settings, the Velunor configuration and the launch panel.
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Server;

base::Result<> getSettings(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> settings(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getVelunorConfig(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> velunorConfig(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> getLaunchState(Server& s, http::ResponseWriter& w, http::Request& r);
base::Result<> runLaunchIntegration(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
