// The Plugins screen's routes: what each plugin can be given, and the check of an account before
// it is saved.
#include "app/ui/plugins/plugins_routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/plugins/plugin_library.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kConfigPrefix = "config/";

OJson pluginJson(const tools::PluginEntry& e) {
  OJson fields = OJson::array();
  for (const auto& f : e.Fields) {
    fields.push_back({{"key", f.Key},
                      {"label", f.Label},
                      {"placeholder", f.Placeholder},
                      {"secret", tools::isSecretPluginField(f.Key)}});
  }
  OJson j = {{"id", e.ID},
             {"label", e.Label},
             {"description", e.Description},
             {"testable", static_cast<bool>(e.Check)},
             {"fields", std::move(fields)}};
  if (!e.Switch.empty()) j["switch"] = e.Switch;
  return j;
}

// What says where a plugin's secrets go: the servers, ports, addresses and accounts it names,
// extras keyed by lower-cased, trimmed names as the store keeps them.
std::map<std::string, std::string> destination(const store::VelunorPluginSettings& p) {
  std::map<std::string, std::string> out = {
      {"endpoint", base::trim(p.Endpoint)}, {"workspace", base::trim(p.Workspace)}, {"projectId", base::trim(p.ProjectID)},
      {"account", base::trim(p.Account)},   {"username", base::trim(p.Username)},   {"snapshotUrl", base::trim(p.SnapshotURL)},
      {"feedUrl", base::trim(p.FeedURL)}};
  for (const auto& [key, value] : p.Extras) {
    std::string k = base::trim(base::toLowerUnicode(key));
    if (store::isSecretExtrasKey(k)) continue;
    for (std::string_view word : {"host", "port", "user", "url", "server", "endpoint", "account", "mailbox"}) {
      if (k.find(word) != std::string::npos) {
        if (std::string v = base::trim(value); !v.empty()) out["extras/" + k] = v;
        break;
      }
    }
  }
  return out;
}

// A masked secret of the plugin posted with a server, port or user other than those it was stored
// with: the stored secret is not sent there, so the test asks for it. Empty when none is.
std::string maskedSecretMoved(const tools::PluginEntry& e, store::VelunorConfig& posted, const store::VelunorConfig& stored) {
  auto own = posted.PluginSettings.find(e.ID);
  if (own == posted.PluginSettings.end()) return {};
  auto was = stored.PluginSettings.find(e.ID);
  if (was != stored.PluginSettings.end() && destination(was->second) == destination(own->second)) return {};
  std::vector<std::string> masked;
  const std::string prefix = "pluginSettings/" + e.ID + "/";
  store::forEachNamedVelunorSecret(posted, [&](std::string_view name, std::string& value) {
    if (base::startsWith(name, prefix) && base::trim(value) == kMaskedSecret) {
      std::string field(name.substr(prefix.size()));
      for (const auto& f : e.Fields)
        if (base::equalFold(f.Key, field)) field = base::toLowerUnicode(f.Label);
      masked.push_back(field);
    }
  });
  if (masked.empty()) return {};
  return fmt::format("enter the {} again: a stored secret is only used with the server, port and user it was saved with",
                     base::join(masked, " and "));
}

// The stored configuration with the posted settings in the plugin's place (configuration keys
// for "config/" fields), masked secrets meaning the stored ones, cleaned as saving would. A masked
// secret that would go somewhere new is an error of kind PermissionDenied.
base::Result<store::VelunorConfig> candidateConfig(const tools::PluginEntry& e, const OJson& settings,
                                                   const store::VelunorConfig& stored) {
  OJson j = store::toJson(stored);
  bool ownEntry = e.Fields.empty();
  for (const auto& f : e.Fields) {
    if (!base::startsWith(f.Key, kConfigPrefix)) {
      ownEntry = true;
      continue;
    }
    std::string name = f.Key.substr(kConfigPrefix.size());
    if (auto it = settings.find(name); it != settings.end()) j[name] = *it;
  }
  if (ownEntry) {
    if (!j["pluginSettings"].is_object()) j["pluginSettings"] = OJson::object();
    j["pluginSettings"][e.ID] = settings;
  }
  auto cfg = store::fromJson(j);
  if (!cfg) return base::fail(cfg.error());
  if (ownEntry) {
    if (auto moved = maskedSecretMoved(e, *cfg, stored); !moved.empty())
      return base::fail(moved, base::ErrorKind::PermissionDenied);
  }
  restoreMaskedSecrets(*cfg, stored);
  return store::normalizeVelunorConfig(std::move(*cfg));
}

}  // namespace

base::Result<> listPlugins(Server&, http::ResponseWriter& w, http::Request&) {
  auto plugins = allPlugins();
  // In each group the plugins with settings first, each kind in the order entered.
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const auto* a, const auto* b) { return !a->Fields.empty() && b->Fields.empty(); });
  OJson groups = OJson::array();
  for (const auto& g : tools::pluginGroups()) {
    OJson list = OJson::array();
    for (const auto* p : plugins)
      if (p->Group == g.ID) list.push_back(pluginJson(*p));
    if (!list.empty()) groups.push_back({{"id", g.ID}, {"label", g.Label}, {"plugins", std::move(list)}});
  }
  return writeJSON(w, OJson{{"groups", std::move(groups)}});
}

base::Result<> testPlugin(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto text = r.readBody();
  if (!text) return jsonError(w, 400, "invalid request body: " + text.error().message());
  auto body = base::json::parseOrdered(*text);
  if (!body) return jsonError(w, 400, "invalid request body: " + body.error().message());
  if (!body->is_object()) return jsonError(w, 400, "invalid request body: not a JSON object");
  auto id = body->find("id");
  if (id == body->end() || !id->is_string() || base::isBlank(id->get<std::string>()))
    return jsonError(w, 400, "invalid request body: \"id\" must name a plugin");
  OJson settings = OJson::object();
  if (auto it = body->find("settings"); it != body->end() && !it->is_null()) {
    if (!it->is_object()) return jsonError(w, 400, "invalid request body: \"settings\" must be an object");
    settings = *it;
  }
  std::string name = base::trim(id->get<std::string>());
  const auto* entry = findPlugin(name);
  if (!entry) return jsonError(w, 400, fmt::format("unknown plugin {}", base::quote(name)));
  if (!entry->Check) return jsonError(w, 400, fmt::format("plugin {} has nothing to test", base::quote(name)));

  auto stored = s.Store.VelunorConfig();
  if (stored.Error) return base::fail(stored.Error->wrap("failed to load Velunor config"));
  auto cfg = candidateConfig(*entry, settings, stored.Config);
  if (!cfg && cfg.error().is(base::ErrorKind::PermissionDenied))
    return writeJSON(w, OJson{{"ok", false}, {"message", cfg.error().message()}});
  if (!cfg) return jsonError(w, 400, "invalid request body: " + cfg.error().message());
  auto result = entry->Check(r.context(), *cfg);
  return writeJSON(w, OJson{{"ok", result.OK}, {"message", result.Message}});
}

}  // namespace velunor::ui
