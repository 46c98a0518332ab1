// The settings row and the live configuration as the settings screens read and write them.
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/core_routes.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/responses/settings.hpp"
#include "app/ui/server.hpp"
#include "app/updater/updater.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::ui {

namespace {

base::Result<store::Settings> loadSettings(const Server& s) {
  auto got = s.Store.Settings();
  if (!got) return base::fail(got.error().wrap("failed to load settings"));
  return got;
}

// Text that is no JSON and JSON that `decode` rejects get the same prefix, so a caller can pass
// the error on as it is.
template <class T, class Decode>
base::Result<T> decodeBody(std::string_view body, Decode decode) {
  auto j = base::json::parseOrdered(body);
  if (!j) return base::fail(j.error().wrap("invalid request body"));
  auto v = decode(*j);
  if (!v) return base::fail(v.error().wrap("invalid request body"));
  return v;
}

}  // namespace

base::Result<> getSettings(Server& srv, http::ResponseWriter& w, http::Request&) {
  // settings() writes Agent, Tools and WorkingDir under this mutex, so the row and the three
  // runtime values are read as one set. Only the local copy is changed below; nothing is saved.
  std::lock_guard lock(srv.settingsMu);
  auto s = loadSettings(srv);
  if (!s) return base::fail(s.error());
  if (s->Models.empty()) {
    if (auto dir = envconfig::Models()) s->Models = *dir;
  }
  s->Agent = srv.Agent;
  s->Tools = srv.Tools;
  // Trimming only decides whether the folder counts as blank; the value goes out as it stands, so
  // " /elsewhere" keeps its space.
  if (!base::trimSpace(srv.WorkingDir).empty()) s->WorkingDir = srv.WorkingDir;
  return writeJSON(w, responses::SettingsResponse{std::move(*s)}.toJson());
}

base::Result<> settings(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Held to the end, so no other POST to this server can slip in between loading `old` and
  // comparing with it. The updater calls and Restart run under it too, so they must not lock
  // settingsMu again on this thread.
  std::lock_guard lock(s.settingsMu);
  auto old = loadSettings(s);
  if (!old) return base::fail(old.error());
  auto body = r.readBody();
  if (!body) return base::fail(body.error().wrap("invalid request body"));
  auto next = decodeBody<store::Settings>(*body, store::Settings::fromJson);
  if (!next) return base::fail(next.error());
  // The decoded body replaces the row without a merge. Failures up to here return before the
  // runtime copies change.
  if (auto saved = s.Store.SetSettings(*next); !saved) return base::fail(saved.error().wrap("failed to save settings"));

  s.Agent = next->Agent;
  s.Tools = next->Tools;
  s.WorkingDir = next->WorkingDir;

  // Only a flip of the switch acts. A staged installer without a callback to announce it falls
  // through to the immediate check.
  if (next->AutoUpdateEnabled != old->AutoUpdateEnabled) {
    if (!next->AutoUpdateEnabled) {
      if (s.Updater) s.Updater->CancelOngoingDownload();
    } else if (!updater::getStagedUpdate().empty() && s.UpdateAvailableFunc) {
      s.UpdateAvailableFunc();
    } else if (s.Updater) {
      s.Updater->TriggerImmediateCheck();
    }
  }
  // The runner reads these when it starts.
  if (next->ContextLength != old->ContextLength || next->Models != old->Models || next->Expose != old->Expose) {
    if (s.Restart) s.Restart();
  }
  return writeJSON(w, responses::SettingsResponse{std::move(*next)}.toJson());
}

base::Result<> getVelunorConfig(Server& s, http::ResponseWriter& w, http::Request&) {
  auto cfg = loadVelunorConfig(s);
  if (!cfg) return base::fail(cfg.error());
  return writeJSON(w, store::toJson(publicVelunorConfig(*cfg)));
}

base::Result<> velunorConfig(Server& srv, http::ResponseWriter& w, http::Request& r) {
  auto body = r.readBody();
  if (!body) return base::fail(body.error().wrap("invalid request body"));

  // The merge runs under the store's lock, so a concurrent writer's change is never lost under it.
  std::optional<store::VelunorConfig> old;
  bool decodeFailed = false;
  // The callback records how far it got: `old` stays empty when the store fails before calling it,
  // and decodeFailed marks a bad body. The error prefix below is chosen from these two.
  auto saved = srv.Store.UpdateVelunorConfig([&](store::VelunorConfig& cfg) -> base::Result<> {
    old = cfg;
    auto posted = decodeBody<store::VelunorConfig>(*body, [](const nlohmann::ordered_json& j) { return store::fromJson(j); });
    if (!posted) {
      decodeFailed = true;
      return base::fail(posted.error());
    }
    // Must come before the assignment, while `cfg` still holds the real secrets that the masks
    // stand for.
    restoreMaskedSecrets(*posted, cfg);
    cfg = std::move(*posted);
    return {};
  });
  if (!saved) {
    if (!old) return base::fail(saved.error().wrap("failed to load existing Velunor config"));
    if (decodeFailed) return base::fail(saved.error());
    return base::fail(saved.error().wrap("failed to save Velunor config"));
  }

  // Read back so that the comparison and the reply use what the store made of the record, such as
  // a default filled in for a cleared update address.
  auto reloaded = srv.Store.VelunorConfig();
  if (reloaded.Error) return base::fail(reloaded.Error->wrap("failed to reload Velunor config"));
  if (base::trimSpace(old->UpdateURL) != base::trimSpace(reloaded.Config.UpdateURL) && srv.Updater)
    srv.Updater->TriggerImmediateCheck();
  return writeJSON(w, store::toJson(publicVelunorConfig(reloaded.Config)));
}

}  // namespace velunor::ui
