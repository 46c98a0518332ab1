#pragma once
// The UI server: the record every route handler shares, its route table and route wrapper.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "app/ui/handoffs.hpp"
#include "app/ui/logger.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::api {
struct Client;
}
namespace velunor::store {
class Store;
struct VelunorConfig;
struct VelunorSession;
}
namespace velunor::tools {
class HiddenBrowserSession;
class Registry;
}  // namespace velunor::tools
namespace velunor::updater {
class Updater;
}

namespace velunor::ui {

class Router;
class HandoffClock;
struct velunorRemoteAccount;
struct LocalAccessConfig;

// The shape of every wrapped route handler: an error becomes the wrapper's JSON error reply.
using errHandlerFunc = std::function<base::Result<>(http::ResponseWriter&, http::Request&)>;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  HandoffTable computerHandoffs;
  std::shared_ptr<const StructuredLogger> Logger;  // absent: the process's default logger
  std::function<void()> Restart;
  std::string Token;
  store::Store* Store = nullptr;  // shared, not owned
  std::mutex settingsMu;
  std::shared_ptr<tools::Registry> ToolRegistry;
  bool Tools = false;
  bool WebSearch = false;
  bool Agent = false;
  std::string WorkingDir;
  bool Dev = false;
  updater::Updater* Updater = nullptr;  // shared, not owned
  std::function<void()> UpdateAvailableFunc;

  // The complete route table as one handler; each call builds a fresh one.
  http::Handler Handler();
  // The same table as a router (Handler serves one of these).
  std::shared_ptr<const Router> routeTable();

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
  // Makes a new chat's task folder the working folder; on any failure it stays where it was.
  void initializeNewTaskWorkingDir(std::string_view chatId);
  // After a successful tool call: the working folder follows the folder a project-making tool
  // wrote into (under settingsMu); never fails its caller.
  void maybeAdoptWorkingDirFromToolResult(std::string_view tool, const nlohmann::ordered_json& result);

  // The hidden browser handed to the user: registered under a fresh 48-hex-digit id, then waited
  // for until "continue", "cancel", the end of ctx or ten minutes by `handoffClock`.
  std::shared_ptr<HandoffClock> handoffClock;  // null: the steady clock
  base::Result<std::pair<std::string, std::shared_ptr<computerHandoff>>> startComputerHandoff(
      std::shared_ptr<tools::HiddenBrowserSession> session);
  base::Result<> waitComputerHandoff(const base::Context& ctx, const std::string& id,
                                     const std::shared_ptr<computerHandoff>& h);

  // The product's web service: one JSON exchange, a sign-in or sign-up, the profile read.
  base::Result<std::string> velunorRemoteJSON(const base::Context& ctx, std::string_view method, std::string_view url,
                                              const nlohmann::ordered_json* body, std::string_view apiKey,
                                              std::string_view sessionToken = {}) const;
  base::Result<velunorRemoteAccount> velunorRemoteAuth(const base::Context& ctx, std::string_view url,
                                                       const nlohmann::ordered_json& payload,
                                                       std::string_view apiKey) const;
  base::Result<velunorRemoteAccount> velunorRemoteProfile(const base::Context& ctx, std::string_view email,
                                                          std::string_view token,
                                                          const store::VelunorConfig& cfg) const;
  // The account view (session keys, then "termsUrl" and "copyrightUrl"); writes nothing.
  base::Result<nlohmann::ordered_json> velunorAccountSnapshot();
  // The session as it now stands after a profile read; the error only says whether it failed.
  std::pair<store::VelunorSession, std::optional<base::Error>> velunorSyncSessionFromRemote(
      const base::Context& ctx, const store::VelunorSession& session);
  base::Result<> velunorSyncWorkspaceTasks(const base::Context& ctx, const store::VelunorSession& session);

  // Route handlers, by the subsystem that owns them.
  base::Result<> computerHandoffControl(http::ResponseWriter& w, http::Request& r);
  base::Result<> listChats(http::ResponseWriter& w, http::Request& r);
  base::Result<> getChat(http::ResponseWriter& w, http::Request& r);
  base::Result<> chat(http::ResponseWriter& w, http::Request& r);
  base::Result<> deleteChat(http::ResponseWriter& w, http::Request& r);
  base::Result<> createChat(http::ResponseWriter& w, http::Request& r);
  base::Result<> renameChat(http::ResponseWriter& w, http::Request& r);
  base::Result<> getInferenceCompute(http::ResponseWriter& w, http::Request& r);
  base::Result<> listModels(http::ResponseWriter& w, http::Request& r);
  base::Result<> getTarnikLocalStatus(http::ResponseWriter& w, http::Request& r);
  base::Result<> getProviderModels(http::ResponseWriter& w, http::Request& r);
  base::Result<> modelCapabilities(http::ResponseWriter& w, http::Request& r);
  base::Result<> modelUpstream(http::ResponseWriter& w, http::Request& r);
  base::Result<> getSettings(http::ResponseWriter& w, http::Request& r);
  base::Result<> settings(http::ResponseWriter& w, http::Request& r);
  base::Result<> getVelunorConfig(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorConfig(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorImportLearningProfile(http::ResponseWriter& w, http::Request& r);
  base::Result<> getVelunorConnectStatus(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorConnectPairingNew(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorConnectMobilePair(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorConnectMobileHeartbeat(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorConnectMobileDisconnect(http::ResponseWriter& w, http::Request& r);
  void velunorConnectLandingPage(http::ResponseWriter& w, http::Request& r);
  void velunorConnectAPKDownload(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorCompileOfflineBrain(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorPromptEnhance(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorSession(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorAccount(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorSignIn(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorSignUp(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorSignOut(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorUpdateProfile(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorChangePassword(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorBugReport(http::ResponseWriter& w, http::Request& r);
  base::Result<> velunorLink(http::ResponseWriter& w, http::Request& r);
  base::Result<> getCloudSetting(http::ResponseWriter& w, http::Request& r);
  base::Result<> cloudSetting(http::ResponseWriter& w, http::Request& r);
  base::Result<> getGoogleAIMediaModels(http::ResponseWriter& w, http::Request& r);
  base::Result<> getOpenRouterModels(http::ResponseWriter& w, http::Request& r);
  base::Result<> getOpenRouterVideoModels(http::ResponseWriter& w, http::Request& r);
  base::Result<> getOpenRouterAccount(http::ResponseWriter& w, http::Request& r);
  base::Result<> getLaunchState(http::ResponseWriter& w, http::Request& r);
  base::Result<> runLaunchIntegration(http::ResponseWriter& w, http::Request& r);
  base::Result<> workspaceDiff(http::ResponseWriter& w, http::Request& r);
  base::Result<> listTaskProjects(http::ResponseWriter& w, http::Request& r);
  base::Result<> deleteTaskProject(http::ResponseWriter& w, http::Request& r);
  base::Result<> terminalRun(http::ResponseWriter& w, http::Request& r);
  base::Result<> terminalRunStream(http::ResponseWriter& w, http::Request& r);
  base::Result<> codePreview(http::ResponseWriter& w, http::Request& r);
  base::Result<> filePreview(http::ResponseWriter& w, http::Request& r);
  base::Result<> previewAssetFile(http::ResponseWriter& w, http::Request& r);
};

// The 403 answer to a request without the desktop token or from a page that is not admitted.
void refuseWithoutToken(http::ResponseWriter& w);

// The handler of "OPTIONS /": nothing to do, the wrapper makes the reply.
base::Result<> preflightHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace velunor::ui
