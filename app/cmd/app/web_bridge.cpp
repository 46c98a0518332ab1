/*
 * Opens a second HTTP listener on loopback and serves the UI server's bridge handler on it. The
 * port comes from the stored configuration, and a failed bind or serve ends in a logged warning
 * and a null result.
 */
#include "app/cmd/app/web_bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "base/log.hpp"

namespace velunor::app {

// A stored 0 gives 11440 and 3000000000 is cut to 2147483647, so the narrowing to int cannot wrap
// to some other port.
int webBridgePort(store::Store& st) {
  auto cfg = st.VelunorConfig();
  if (cfg.Error || cfg.Config.DesktopWebBridgePort < 1) return kDefaultWebBridgePort;
  // A port beyond the range fails to bind, as any taken one does.
  return static_cast<int>(std::min<int64_t>(cfg.Config.DesktopWebBridgePort, INT32_MAX));
}

std::unique_ptr<http::Server> startWebBridge(ui::Server& ui, store::Store& st) {
  const int port = webBridgePort(st);
  auto listener = http::Listener::listen(fmt::format("127.0.0.1:{}", port));
  if (!listener) {
    base::log::warn("Velunor Raraviv Erezuri is unavailable", {{"port", port}, {"error", listener.error()}});
    return nullptr;
  }
  auto bridge = std::make_unique<http::Server>(ui.WebBridgeHandler());
  base::log::info("starting Velunor Raraviv Erezuri", {{"port", port}});
  if (auto served = bridge->serve(std::move(*listener)); !served) {
    base::log::warn("Velunor Raraviv Erezuri stopped", {{"error", served.error()}});
    return nullptr;
  }
  return bridge;
}

}  // namespace velunor::app
