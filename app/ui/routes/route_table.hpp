#pragma once
// The composition root of the UI server: the complete route table, the one place that knows every
// feature's routes.
#include <memory>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

class Router;
class Server;

// The table as a router; each call builds a fresh one.
std::shared_ptr<const Router> routeTable(Server& s);
// The same table as one handler.
http::Handler routeHandler(Server& s);

}  // namespace velunor::ui
