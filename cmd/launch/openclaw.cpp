// OpenClaw's files: the main configuration with the runner as a model provider, session
// overrides, the paired device's scopes, the web-search plugin's registration, and the readers
// of its set-up marker and gateway settings.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "api/types.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::launch {

namespace {

using Json = nlohmann::json;

std::string home() { return platform::homeDir().value_or(""); }
std::string mainConfig() { return base::path::join(home(), ".openclaw/openclaw.json"); }
std::string legacyConfig() { return base::path::join(home(), ".clawdbot/clawdbot.json"); }
std::string sessionsFile() { return base::path::join(home(), ".openclaw/agents/main/sessions/sessions.json"); }
std::string pairedFile() { return base::path::join(home(), ".openclaw/devices/paired.json"); }
std::string pluginFolder() { return base::path::join(home(), ".openclaw/extensions/openclaw-web-search"); }

std::string encode(const Json& v) { return base::json::write(v, {.indent = "  "}); }

// The file as an object; nullopt when it cannot be read or is no JSON object.
std::optional<Json> readObject(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return std::nullopt;
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// A direct write: mode 0600, no backup, replaced whole so a failure never cuts the file short.
void writeDirect(const std::string& path, const Json& v) { (void)platform::writeFileAtomic(path, encode(v), 0600); }

Json& objectAt(Json& parent, const char* key) {
  if (!parent.contains(key) || !parent[key].is_object()) parent[key] = Json::object();
  return parent[key];
}

bool appendMissing(Json& list, const std::string& item) {
  if (!list.is_array()) list = Json::array();
  for (auto& x : list) {
    if (x.is_string() && x.get<std::string>() == item) return false;
  }
  list.push_back(item);
  return true;
}

}  // namespace

std::pair<Json, bool> openclawModelConfig(const base::Context& ctx, const api::Client* client, const std::string& model) {
  Json e = {{"id", model}, {"name", model}, {"input", Json::array({"text"})},
            {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}}};
  if (!client) return {e, false};
  base::Context c = ctx;
  std::function<void()> cancel;
  if (!ctx.deadline()) std::tie(c, cancel) = ctx.withTimeout(std::chrono::seconds(5));
  api::ShowRequest req;
  req.model = model;
  auto shown = client->Show(c, req);
  if (cancel) cancel();
  if (!shown) return {e, false};
  auto has = [&](std::string_view cap) {
    return std::find(shown->capabilities.begin(), shown->capabilities.end(), cap) != shown->capabilities.end();
  };
  if (has("vision")) e["input"] = Json::array({"text", "image"});
  if (has("thinking")) e["reasoning"] = true;
  if (!shown->remoteModel.empty()) {
    if (auto limit = lookupCloudModelLimit(model)) {
      e["contextWindow"] = limit->Context;
      e["maxTokens"] = limit->Output;
    }
    return {e, true};
  }
  if (shown->modelInfo.is_object()) {
    for (auto& [k, v] : shown->modelInfo.items()) {
      if (!base::endsWith(k, ".context_length")) continue;
      if (v.is_number() && v.get<double>() > 0) e["contextWindow"] = static_cast<int64_t>(v.get<double>());
      break;
    }
  }
  return {e, false};
}

void clearSessionModelOverride(const std::string& model) {
  auto sessions = readObject(sessionsFile());
  if (!sessions) return;
  bool changed = false;
  for (auto& [key, s] : sessions->items()) {
    if (!s.is_object()) continue;
    if (s.contains("modelOverride") && s["modelOverride"].is_string() && !s["modelOverride"].get<std::string>().empty() &&
        s["modelOverride"] != model) {
      s.erase("modelOverride");
      s.erase("providerOverride");
    }
    if (s.contains("model") && s["model"].is_string() && !s["model"].get<std::string>().empty() && s["model"] != model) {
      s["model"] = model;
      changed = true;
    }
  }
  if (changed) writeDirect(sessionsFile(), *sessions);
}

void registerWebSearchPlugin() {
  auto cfg = readObject(mainConfig());
  if (!cfg) return;
  Json& plugins = objectAt(*cfg, "plugins");
  objectAt(plugins, "entries")["openclaw-web-search"] = {{"enabled", true}};
  if (!plugins.contains("allow")) plugins["allow"] = Json::array();
  appendMissing(plugins["allow"], "openclaw-web-search");
  objectAt(plugins, "installs")["openclaw-web-search"] = {
      {"source", "npm"}, {"spec", "@tarnik/openclaw-web-search"}, {"installPath", pluginFolder()}};
  Json& tools = objectAt(*cfg, "tools");
  if (!tools.contains("alsoAllow")) tools["alsoAllow"] = Json::array();
  appendMissing(tools["alsoAllow"], "tarnik_web_search");
  appendMissing(tools["alsoAllow"], "tarnik_web_fetch");
  Json& web = objectAt(tools, "web");
  web["search"] = {{"enabled", false}};
  web["fetch"] = {{"enabled", false}};
  writeDirect(mainConfig(), *cfg);
}

std::string readLocalDeviceID(const std::string& homeDir) {
  auto v = readObject(base::path::join(homeDir, ".openclaw/identity/device-auth.json"));
  if (!v || !v->contains("deviceId") || !(*v)["deviceId"].is_string()) return "";
  return (*v)["deviceId"];
}

void patchDeviceScopes() {
  std::string id = readLocalDeviceID(home());
  if (id.empty()) return;
  auto paired = readObject(pairedFile());
  if (!paired || !paired->contains(id) || !(*paired)[id].is_object()) return;
  static const char* kScopes[] = {"operator.read", "operator.admin", "operator.approvals", "operator.pairing"};
  Json& device = (*paired)[id];
  bool changed = false;
  auto grant = [&](Json& holder) {
    if (!holder.contains("scopes")) holder["scopes"] = Json::array();
    for (const char* s : kScopes) changed |= appendMissing(holder["scopes"], s);
  };
  grant(device);
  if (device.contains("tokens") && device["tokens"].is_object()) {
    for (auto& [k, t] : device["tokens"].items()) {
      if (t.is_object()) grant(t);
    }
  }
  if (changed) writeDirect(pairedFile(), *paired);
}

std::pair<std::string, int> gatewayInfo() {
  for (const std::string& path : {mainConfig(), legacyConfig()}) {
    auto cfg = readObject(path);
    if (!cfg) continue;
    int port = 18789;
    std::string token;
    if (cfg->contains("gateway") && (*cfg)["gateway"].is_object()) {
      Json& g = (*cfg)["gateway"];
      if (g.contains("port") && g["port"].is_number() && g["port"].get<double>() > 0) port = static_cast<int>(g["port"].get<double>());
      if (g.contains("auth") && g["auth"].is_object() && g["auth"].contains("token") && g["auth"]["token"].is_string()) {
        token = g["auth"]["token"];
      }
    }
    return {token, port};
  }
  return {"", 18789};
}

bool openclawOnboarded() {
  auto text = platform::readFile(mainConfig());
  if (!text) text = platform::readFile(legacyConfig());
  if (!text) return false;
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return false;
  auto w = v->find("wizard");
  if (w == v->end() || !w->is_object()) return false;
  auto at = w->find("lastRunAt");
  return at != w->end() && at->is_string() && !at->get<std::string>().empty();
}

namespace {

class Openclaw final : public Runner, public Editor {
 public:
  std::string String() const override { return "OpenClaw"; }

  std::vector<std::string> Paths() override {
    if (platform::fileExists(mainConfig())) return {mainConfig()};
    if (platform::fileExists(legacyConfig())) return {legacyConfig()};
    return {};
  }

  base::Result<> Edit(const std::vector<std::string>& models) override {
    if (models.empty()) return {};
    if (!platform::homeDir()) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
    if (auto ok = platform::makeDirs(base::path::dir(mainConfig()), 0755); !ok) return ok;
    auto text = platform::readFile(mainConfig());
    if (!text) text = platform::readFile(legacyConfig());
    Json cfg = Json::object();
    if (text) {
      if (auto v = base::json::parse(*text); v && v->is_object()) cfg = std::move(*v);
    }
    Json& tarnik = objectAt(objectAt(objectAt(cfg, "models"), "providers"), "tarnik");
    tarnik["baseUrl"] = envconfig::Host().String();
    tarnik["apiKey"] = "odcfnf-shusy";
    tarnik["api"] = "tarnik";
    std::map<std::string, Json> old;
    if (tarnik.contains("models") && tarnik["models"].is_array()) {
      for (auto& e : tarnik["models"]) {
        if (e.is_object() && e.contains("id") && e["id"].is_string()) old.emplace(e["id"].get<std::string>(), e);
      }
    }
    api::Client client{envconfig::Host(), nullptr};
    Json list = Json::array();
    for (auto& m : models) {
      Json e = openclawModelConfig(base::Context::background(), &client, m).first;
      if (auto it = old.find(m); it != old.end()) {
        for (auto& [k, v] : it->second.items()) {
          if (!e.contains(k)) e[k] = v;
        }
      }
      list.push_back(std::move(e));
    }
    tarnik["models"] = std::move(list);
    objectAt(objectAt(objectAt(cfg, "agents"), "defaults"), "model")["primary"] = "tarnik/" + models.front();
    if (auto ok = fileutil::WriteWithBackup(mainConfig(), encode(cfg)); !ok) return ok;
    clearSessionModelOverride(models.front());
    return {};
  }

  std::vector<std::string> Models() override {
    auto cfg = readObject(mainConfig());
    if (!cfg) cfg = readObject(legacyConfig());
    if (!cfg) return {};
    std::vector<std::string> out;
    try {
      for (auto& e : cfg->at("models").at("providers").at("tarnik").at("models")) {
        if (e.is_object() && e.contains("id") && e["id"].is_string()) out.push_back(e["id"]);
      }
    } catch (const nlohmann::json::exception&) {
      return {};
    }
    return out;
  }

  // Installation, onboarding, the gateway and the terminal interface are still to come.
  base::Result<> Run(const std::string&, const std::vector<std::string>&) override {
    return base::fail("OpenClaw is not available yet");
  }
};

}  // namespace

std::shared_ptr<Runner> newOpenclaw() { return std::make_shared<Openclaw>(); }

}  // namespace velunor::launch
