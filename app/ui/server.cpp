#include "app/ui/server.hpp"

#include "app/tools/registry.hpp"
#include "app/ui/file_preview.hpp"
#include "app/ui/phone_connect.hpp"
#include "app/ui/proxy.hpp"
#include "app/ui/router.hpp"

namespace velunor::ui {

namespace {

// A page whose own name was rebound to 127.0.0.1 sends that name as its Host: answering only
// loopback names keeps it from reading chats and the configuration, with or without the token.
http::Handler loopbackHostOnly(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!isLocalPageHost(r.host)) {
      w.header().set("Content-Type", "application/json");
      w.writeHeader(403);
      (void)w.write("{\"error\":\"host not allowed\"}\n");
      return;
    }
    next(w, r);
  };
}

}  // namespace

Server::Server() : ToolRegistry(std::make_shared<tools::Registry>()) {}
Server::~Server() = default;

http::Handler Server::Handler() {
  return [mux = routeTable()](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
}

std::shared_ptr<const Router> Server::routeTable() {
  auto mux = std::make_shared<Router>();
  using Method = base::Result<> (Server::*)(http::ResponseWriter&, http::Request&);
  using PlainMethod = void (Server::*)(http::ResponseWriter&, http::Request&);
  auto wrapped = [this](Method m) {
    return loopbackHostOnly(
        wrapRoute([this, m](http::ResponseWriter& w, http::Request& r) { return (this->*m)(w, r); }));
  };
  auto plain = [this](PlainMethod m) {
    return [this, m](http::ResponseWriter& w, http::Request& r) { (this->*m)(w, r); };
  };

  mux->handle("GET /api/v1/computer/handoff/{id}", wrapped(&Server::computerHandoffControl));
  mux->handle("POST /api/v1/computer/handoff/{id}", wrapped(&Server::computerHandoffControl));
  mux->handle("OPTIONS /", loopbackHostOnly(wrapRoute(preflightHandler)));
  mux->handle("GET /api/v1/chats", wrapped(&Server::listChats));
  mux->handle("GET /api/v1/chat/{id}", wrapped(&Server::getChat));
  mux->handle("POST /api/v1/chat/{id}", wrapped(&Server::chat));
  mux->handle("DELETE /api/v1/chat/{id}", wrapped(&Server::deleteChat));
  mux->handle("POST /api/v1/create-chat", wrapped(&Server::createChat));
  mux->handle("PUT /api/v1/chat/{id}/rename", wrapped(&Server::renameChat));
  mux->handle("GET /api/v1/inference-compute", wrapped(&Server::getInferenceCompute));
  mux->handle("GET /api/v1/models", wrapped(&Server::listModels));
  mux->handle("GET /api/v1/odcfnf-shusy-status", wrapped(&Server::getTarnikLocalStatus));
  mux->handle("GET /api/v1/provider-models", wrapped(&Server::getProviderModels));
  mux->handle("POST /api/v1/model/capabilities", wrapped(&Server::modelCapabilities));
  mux->handle("POST /api/v1/model/upstream", wrapped(&Server::modelUpstream));
  mux->handle("GET /api/v1/settings", wrapped(&Server::getSettings));
  mux->handle("POST /api/v1/settings", wrapped(&Server::settings));
  mux->handle("GET /api/v1/velunor/config", wrapped(&Server::getVelunorConfig));
  mux->handle("POST /api/v1/velunor/config", wrapped(&Server::velunorConfig));
  mux->handle("POST /api/v1/velunor/config/import-learning", wrapped(&Server::velunorImportLearningProfile));
  mux->handle("GET /api/v1/velunor/connect/status", wrapped(&Server::getVelunorConnectStatus));
  mux->handle("POST /api/v1/velunor/connect/pairing/new", wrapped(&Server::velunorConnectPairingNew));
  mux->handle("POST /api/v1/velunor/connect/mobile/pair", wrapped(&Server::velunorConnectMobilePair));
  mux->handle("POST /api/v1/velunor/connect/mobile/heartbeat", wrapped(&Server::velunorConnectMobileHeartbeat));
  mux->handle("POST /api/v1/velunor/connect/mobile/disconnect", wrapped(&Server::velunorConnectMobileDisconnect));
  // The connect pages refuse a foreign Host with their own words.
  mux->handle("GET /velunor/connect", plain(&Server::velunorConnectLandingPage));
  mux->handle("GET /velunor/connect/android/app", plain(&Server::velunorConnectAPKDownload));
  mux->handle("POST /api/v1/velunor/offline-brain/compile", wrapped(&Server::velunorCompileOfflineBrain));
  mux->handle("POST /api/v1/velunor/prompt-enhance", wrapped(&Server::velunorPromptEnhance));
  mux->handle("GET /api/v1/velunor/session", wrapped(&Server::velunorSession));
  mux->handle("GET /api/v1/velunor/account", wrapped(&Server::velunorAccount));
  mux->handle("POST /api/v1/velunor/auth/signin", wrapped(&Server::velunorSignIn));
  mux->handle("POST /api/v1/velunor/auth/signup", wrapped(&Server::velunorSignUp));
  mux->handle("POST /api/v1/velunor/auth/signout", wrapped(&Server::velunorSignOut));
  mux->handle("POST /api/v1/velunor/account/profile", wrapped(&Server::velunorUpdateProfile));
  mux->handle("POST /api/v1/velunor/account/password", wrapped(&Server::velunorChangePassword));
  mux->handle("POST /api/v1/velunor/account/bug-report", wrapped(&Server::velunorBugReport));
  mux->handle("GET /api/v1/velunor/link/{kind}", wrapped(&Server::velunorLink));
  mux->handle("GET /api/v1/cloud", wrapped(&Server::getCloudSetting));
  mux->handle("POST /api/v1/cloud", wrapped(&Server::cloudSetting));
  mux->handle("GET /api/v1/googleai/media-models", wrapped(&Server::getGoogleAIMediaModels));
  mux->handle("GET /api/v1/openrouter/models", wrapped(&Server::getOpenRouterModels));
  mux->handle("GET /api/v1/openrouter/video-models", wrapped(&Server::getOpenRouterVideoModels));
  mux->handle("GET /api/v1/openrouter/account", wrapped(&Server::getOpenRouterAccount));
  mux->handle("GET /api/v1/launch/state", wrapped(&Server::getLaunchState));
  mux->handle("POST /api/v1/launch/run", wrapped(&Server::runLaunchIntegration));
  mux->handle("GET /api/v1/workspace/diff", wrapped(&Server::workspaceDiff));
  mux->handle("GET /api/v1/task-projects", wrapped(&Server::listTaskProjects));
  mux->handle("DELETE /api/v1/task-projects", wrapped(&Server::deleteTaskProject));
  mux->handle("POST /api/v1/terminal/run", wrapped(&Server::terminalRun));
  mux->handle("POST /api/v1/terminal/stream", wrapped(&Server::terminalRunStream));
  mux->handle("POST /api/v1/code/preview", wrapped(&Server::codePreview));
  mux->handle("GET /api/v1/preview/file", wrapped(&Server::filePreview));
  mux->handle("GET /api/v1/preview/fs/{base}/{path...}",
              loopbackHostOnly(wrapRoute(
                  [this](http::ResponseWriter& w, http::Request& r) { return previewAssetFile(w, r); },
                  previewAssetSigned)));

  http::Handler proxy = loopbackHostOnly(requireDesktopToken(*this, tarnikProxy()));
  for (const char* pattern : {"GET /api/tags", "POST /api/show", "GET /api/version", "GET /api/status",
                              "HEAD /api/version", "POST /api/me", "POST /api/signout"})
    mux->handle(pattern, proxy);

  mux->handle("GET /auth", loopbackHostOnly(plain(&Server::desktopAuthBootstrap)));
  http::Handler app = loopbackHostOnly(appHandler());
  for (const char* pattern : {"GET /", "PUT /", "POST /", "PATCH /", "DELETE /"}) mux->handle(pattern, app);

  return mux;
}

}  // namespace velunor::ui
