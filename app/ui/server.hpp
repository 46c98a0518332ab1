#pragma once
// The UI server: the record every route handler shares and its route wrapper. The route table
// is app/ui/routes/route_table.hpp.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app/ui/handoffs.hpp"
#include "app/ui/kept_reply.hpp"
#include "app/ui/logger.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::api {
struct Client;
}
namespace velunor::store {
class Store;
}
namespace velunor::updater {
class Updater;
}

namespace velunor::ui {

class Router;
class HandoffClock;
struct LocalAccessConfig;

// The shape of every wrapped route handler: an error becomes the wrapper's JSON error reply.
using errHandlerFunc = std::function<base::Result<>(http::ResponseWriter&, http::Request&)>;

class Server {
 public:
  explicit Server(store::Store& store);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  HandoffTable computerHandoffs;
  std::shared_ptr<const StructuredLogger> Logger;  // absent: the process's default logger
  std::function<void()> Restart;
  std::string Token;
  store::Store& Store;  // shared, not owned
  std::mutex settingsMu;
  bool Tools = false;
  bool Agent = false;
  std::string WorkingDir;
  bool Dev = false;
  updater::Updater* Updater = nullptr;  // shared, not owned
  std::function<void()> UpdateAvailableFunc;
  // The body of "GET /api/v1/chats" for the store's chats version it was made at.
  KeptReply chatList;

  // `admitWithoutToken`, when given, lets a request without the token, or from the opaque origin
  // "null", through (a previewed page's assets, which carry a MAC instead).
  http::Handler wrapRoute(errHandlerFunc handler, std::function<bool(const http::Request&)> admitWithoutToken = {});
  StructuredLogger log() const;

  bool requestHasValidDesktopToken(const http::Request& r) const;
  void desktopAuthBootstrap(http::ResponseWriter& w, http::Request& r);
  // With the request, a development-mode CORS answer can name the caller's origin.
  void handleError(http::ResponseWriter& w, const base::Error& err, const http::Request* r = nullptr) const;

  // A new client of the built-in runner at its current address, stamping the program's User-Agent.
  api::Client inferenceClient() const;

  // The embedded web application.
  http::Handler appHandler() const;

  // The runner's own API, passed through to it.
  http::Handler tarnikProxy();
  // The web site's bridge to the runner, served on a listener of its own.
  http::Handler WebBridgeHandler();

  // The work and access modes and the working folder, read afresh from the settings.
  std::string resolveWorkspaceDir() const;
  LocalAccessConfig localAccessConfig() const;

  // The clock the hidden browser's hand-offs wait by (app/ui/chat/handoff.hpp).
  std::shared_ptr<HandoffClock> handoffClock;  // null: the steady clock
};

// The 403 answer to a request without the desktop token or from a page that is not admitted.
void refuseWithoutToken(http::ResponseWriter& w);

// The handler of "OPTIONS /": nothing to do, the wrapper makes the reply.
base::Result<> preflightHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
