#pragma once
// The web site's bridge to the runner, on a loopback listener of its own beside the UI server.
#include <memory>

#include "net/http/server.hpp"

namespace velunor::store {
class Store;
}
namespace velunor::ui {
class Server;
}

namespace velunor::app {

inline constexpr int kDefaultWebBridgePort = 11440;

// The configured port; the default when it is below 1 or the configuration cannot be read.
int webBridgePort(store::Store& st);

// Binds 127.0.0.1 on the bridge port and serves the UI server's bridge handler there, whatever
// the configuration's switch says (the handler checks it on each request). Null when the port
// cannot be bound: the program runs without the bridge.
std::unique_ptr<http::Server> startWebBridge(ui::Server& ui, store::Store& st);

}  // namespace velunor::app
