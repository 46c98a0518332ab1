/*
 * Builds the router that maps a method and path to a handler and puts the checks in front of it.
 * Most API routes go through `wrapped`: the Host check first, then the server's wrapRoute, then
 * the handler. The runner's own API paths share one proxy handler behind the Host and token
 * checks, and what no narrower pattern takes falls to the application handler. The handlers keep a
 * plain pointer to the Server, so it must outlive the router and every handler made from it.
 */
#include "app/ui/routes/route_table.hpp"

#include "app/ui/account/account_routes.hpp"
#include "app/ui/chat/chat_routes.hpp"
#include "app/ui/core_routes.hpp"
#include "app/ui/plugins/plugins_routes.hpp"
#include "app/ui/cors.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/proxy.hpp"
#include "app/ui/router.hpp"
#include "app/ui/server.hpp"
#include "app/ui/workspace/file_preview.hpp"
#include "app/ui/workspace/workspace_routes.hpp"

namespace velunor::ui {

namespace {

// A page whose own name was rebound to 127.0.0.1 sends that name as its Host: answering only
// loopback names keeps it from reading chats and the configuration, with or without the token.
http::Handler loopbackHostOnly(http::Handler next) {
  // The check runs before `next`, so a refused request reaches neither the token check nor the
  // route. `next` is moved into the closure, which then owns it.
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!isLocalPageHost(r.host)) {
      w.header().set("Content-Type", "application/json");
      // Headers have to be set before writeHeader, which sends the status and head on their way.
      w.writeHeader(403);
      (void)w.write("{\"error\":\"host not allowed\"}\n");
      return;
    }
    next(w, r);
  };
}

}  // namespace

http::Handler routeHandler(Server& s) {
  // The table is built once, when the handler is made, and the closure shares ownership of it; a
  // request only looks up its route. Copies of the handler use the same router.
  return [mux = routeTable(s)](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
}

std::shared_ptr<const Router> routeTable(Server& s) {
  auto mux = std::make_shared<Router>();
  using Route = base::Result<> (*)(Server&, http::ResponseWriter&, http::Request&);
  using PlainRoute = void (*)(Server&, http::ResponseWriter&, http::Request&);
  // The handlers outlive this call; they hold the server by pointer.
  Server* self = &s;
  // The Host check is outermost, so a foreign Host gets "host not allowed" even when the token is
  // missing too. The route's Result goes back to wrapRoute, which is where a returned error
  // becomes a reply.
  auto wrapped = [self](Route f) {
    return loopbackHostOnly(
        self->wrapRoute([self, f](http::ResponseWriter& w, http::Request& r) { return f(*self, w, r); }));
  };
  // Adds no check of its own: a route registered with this alone must do its own refusing, and it
  // writes its whole reply itself because it returns nothing.
  auto plain = [self](PlainRoute f) { return [self, f](http::ResponseWriter& w, http::Request& r) { f(*self, w, r); }; };
  // Pages that carry a secret in their address or their body: never inside another site's frame,
  // and their address never sent on as a referrer.
  auto unframed = [](http::Handler h) {
    // The headers are set before `h` runs, since they could no longer be added once it has started
    // its reply. They therefore stand on its refusals as well.
    return [h = std::move(h)](http::ResponseWriter& w, http::Request& r) {
      w.header().set("X-Frame-Options", "DENY");
      w.header().set("Content-Security-Policy", "frame-ancestors 'none'");
      w.header().set("Referrer-Policy", "no-referrer");
      h(w, r);
    };
  };

  // A pattern names one method, so a handler that serves two is registered twice.
  mux->handle("GET /api/v1/computer/handoff/{id}", wrapped(computerHandoffControl));
  mux->handle("POST /api/v1/computer/handoff/{id}", wrapped(computerHandoffControl));
  // Takes preflight requests for any path, as "/" matches everything below it. preflightHandler
  // needs no Server, so it does not fit the signature `wrapped` expects and the same two layers
  // are spelled out.
  mux->handle("OPTIONS /", loopbackHostOnly(s.wrapRoute(preflightHandler)));
  mux->handle("GET /api/v1/chats", wrapped(listChats));
  mux->handle("GET /api/v1/chat/{id}", wrapped(getChat));
  mux->handle("POST /api/v1/chat/{id}", wrapped(chat));
  mux->handle("DELETE /api/v1/chat/{id}", wrapped(deleteChat));
  mux->handle("POST /api/v1/create-chat", wrapped(createChat));
  mux->handle("PUT /api/v1/chat/{id}/rename", wrapped(renameChat));
  mux->handle("GET /api/v1/inference-compute", wrapped(getInferenceCompute));
  mux->handle("GET /api/v1/models", wrapped(listModels));
  mux->handle("GET /api/v1/odcfnf-shusy-status", wrapped(getTarnikLocalStatus));
  mux->handle("GET /api/v1/provider-models", wrapped(getProviderModels));
  mux->handle("POST /api/v1/model/capabilities", wrapped(modelCapabilities));
  mux->handle("POST /api/v1/model/upstream", wrapped(modelUpstream));
  mux->handle("GET /api/v1/settings", wrapped(getSettings));
  mux->handle("POST /api/v1/settings", wrapped(settings));
  mux->handle("GET /api/v1/plugins", wrapped(listPlugins));
  mux->handle("POST /api/v1/plugins/test", wrapped(testPlugin));
  mux->handle("GET /api/v1/velunor/config", wrapped(getVelunorConfig));
  mux->handle("POST /api/v1/velunor/config", wrapped(velunorConfig));
  mux->handle("POST /api/v1/velunor/config/import-learning", wrapped(velunorImportLearningProfile));
  mux->handle("GET /api/v1/velunor/connect/status", wrapped(getVelunorConnectStatus));
  mux->handle("POST /api/v1/velunor/connect/pairing/new", wrapped(velunorConnectPairingNew));
  mux->handle("POST /api/v1/velunor/connect/mobile/pair", wrapped(velunorConnectMobilePair));
  mux->handle("POST /api/v1/velunor/connect/mobile/heartbeat", wrapped(velunorConnectMobileHeartbeat));
  mux->handle("POST /api/v1/velunor/connect/mobile/disconnect", wrapped(velunorConnectMobileDisconnect));
  // The connect pages refuse a foreign Host with their own words.
  mux->handle("GET /velunor/connect", unframed(plain(velunorConnectLandingPage)));
  // Neither unframed nor wrapped: the download goes straight to its handler, which has to check
  // the Host itself.
  mux->handle("GET /velunor/connect/android/app", plain(velunorConnectAPKDownload));
  mux->handle("POST /api/v1/velunor/offline-brain/compile", wrapped(velunorCompileOfflineBrain));
  mux->handle("POST /api/v1/velunor/prompt-enhance", wrapped(velunorPromptEnhance));
  mux->handle("GET /api/v1/velunor/session", wrapped(velunorSession));
  mux->handle("GET /api/v1/velunor/account", wrapped(velunorAccount));
  mux->handle("POST /api/v1/velunor/auth/signin", wrapped(velunorSignIn));
  mux->handle("POST /api/v1/velunor/auth/signup", wrapped(velunorSignUp));
  mux->handle("POST /api/v1/velunor/auth/signout", wrapped(velunorSignOut));
  mux->handle("POST /api/v1/velunor/account/profile", wrapped(velunorUpdateProfile));
  mux->handle("POST /api/v1/velunor/account/password", wrapped(velunorChangePassword));
  mux->handle("POST /api/v1/velunor/account/bug-report", wrapped(velunorBugReport));
  mux->handle("GET /api/v1/velunor/link/{kind}", wrapped(velunorLink));
  mux->handle("GET /api/v1/cloud", wrapped(getCloudSetting));
  mux->handle("POST /api/v1/cloud", wrapped(cloudSetting));
  mux->handle("GET /api/v1/googleai/media-models", wrapped(getGoogleAIMediaModels));
  mux->handle("GET /api/v1/openrouter/models", wrapped(getOpenRouterModels));
  mux->handle("GET /api/v1/openrouter/video-models", wrapped(getOpenRouterVideoModels));
  mux->handle("GET /api/v1/openrouter/account", wrapped(getOpenRouterAccount));
  mux->handle("GET /api/v1/launch/state", wrapped(getLaunchState));
  mux->handle("POST /api/v1/launch/run", wrapped(runLaunchIntegration));
  mux->handle("GET /api/v1/workspace/diff", wrapped(workspaceDiff));
  mux->handle("GET /api/v1/task-projects", wrapped(listTaskProjects));
  mux->handle("DELETE /api/v1/task-projects", wrapped(deleteTaskProject));
  mux->handle("POST /api/v1/terminal/run", wrapped(terminalRun));
  mux->handle("POST /api/v1/terminal/stream", wrapped(terminalRunStream));
  mux->handle("GET /api/v1/terminal/shells", wrapped(terminalShells));
  mux->handle("POST /api/v1/code/preview", wrapped(codePreview));
  mux->handle("GET /api/v1/preview/file", wrapped(filePreview));
  // The last wildcard takes the rest of the path with its slashes:
  // /api/v1/preview/fs/root/a/b/c.png gives base "root" and path "a/b/c.png". The route is spelled
  // out because wrapRoute gets a second argument here, previewAssetSigned, which `wrapped` cannot
  // pass on.
  mux->handle("GET /api/v1/preview/fs/{base}/{path...}",
              loopbackHostOnly(s.wrapRoute(
                  [self](http::ResponseWriter& w, http::Request& r) { return previewAssetFile(*self, w, r); },
                  previewAssetSigned)));

  // The runner's API is not wrapped but still needs the desktop token; the Host is checked before
  // it. A new runner path must be added to the list below, or it lands in the catch-all and is
  // never proxied.
  http::Handler proxy = loopbackHostOnly(requireDesktopToken(s, s.tarnikProxy()));
  for (const char* pattern : {"GET /api/tags", "POST /api/show", "GET /api/version", "GET /api/status",
                              "HEAD /api/version", "POST /api/me", "POST /api/signout"})
    mux->handle(pattern, proxy);

  // No token check in front, because this is the request that brings the token and trades it for
  // the cookie. unframed is outermost, so a Host refusal carries its headers too.
  mux->handle("GET /auth",
              unframed(loopbackHostOnly(
                  [self](http::ResponseWriter& w, http::Request& r) { self->desktopAuthBootstrap(w, r); })));
  http::Handler app = loopbackHostOnly(s.appHandler());
  // The router prefers the more specific pattern, so these take just what is left, such as page
  // paths and unknown API paths. TRACE is not listed, which makes the router answer it with 405.
  for (const char* pattern : {"GET /", "PUT /", "POST /", "PATCH /", "DELETE /"}) mux->handle(pattern, app);

  // Returned as const: no route can be added once requests are being served.
  return mux;
}

}  // namespace velunor::ui
