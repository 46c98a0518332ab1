// OpenCode: the runner as an OpenAI-compatible provider in its configuration, the first model its
// default and its most recent one.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/json.hpp"
#include "base/path.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::launch {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kConfigFile = ".config/opencode/opencode.json";
constexpr std::string_view kStateFile = ".local/state/opencode/model.json";

// Fails when the home folder is unknown. Edit passes that error on, while Paths and Models answer
// with an empty list.
base::Result<std::string> homeFile(std::string_view rel) {
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  return base::path::join(*home, rel);
}

// A missing file, text that is no JSON object, or null: an empty object.
Json readLenient(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return Json::object();
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return Json::object();
  return std::move(*v);
}

// Tells the launcher's entries from the user's: `_launch` is true, or the name ends in "[Tarnik]".
// A false `_launch` does not settle it, as the name is still checked. Edit erases an unselected
// entry only if this accepts it.
bool launcherEntry(const Json& m) {
  if (!m.is_object()) return false;
  if (auto l = m.find("_launch"); l != m.end() && l->is_boolean()) {
    if (l->get<bool>()) return true;
  }
  auto name = m.find("name");
  return name != m.end() && name->is_string() && name->get<std::string>().ends_with("[Tarnik]");
}

// A model without a known limit keeps whatever limit its entry already has.
void setLimit(Json& m, const std::string& model) {
  if (auto limit = lookupCloudModelLimit(model)) m["limit"] = {{"context", limit->Context}, {"output", limit->Output}};
}

std::string encode(const Json& v) { return base::json::write(v, {.indent = "  "}); }

class OpenCode final : public Runner, public Editor {
 public:
  std::string String() const override { return "OpenCode"; }

  std::vector<std::string> Paths() override {
    std::vector<std::string> out;
    for (auto rel : {kConfigFile, kStateFile}) {
      if (auto p = homeFile(rel); p && platform::fileExists(*p)) out.push_back(*p);
    }
    return out;
  }

  // Merges the selection into both files, keeping the keys it does not own. The configuration goes
  // first; if writing it fails, the state file stays untouched. An empty selection returns before
  // any file is read, since models.front() below needs an element.
  base::Result<> Edit(const std::vector<std::string>& models) override {
    if (models.empty()) return {};
    auto cfgPath = homeFile(kConfigFile);
    if (!cfgPath) return std::unexpected(cfgPath.error());
    if (auto ok = platform::makeDirs(base::path::dir(*cfgPath), 0755); !ok) return ok;
    Json cfg = readLenient(*cfgPath);
    cfg["$schema"] = std::string(urls::kOpenCodeSchema);
    Json provider = cfg.contains("provider") && cfg["provider"].is_object() ? cfg["provider"] : Json::object();
    // Null marks a missing or malformed provider and leads to the defaults below. A stored object
    // is kept with its own options, so its baseURL is not reset to the current host.
    Json tarnik = provider.contains("tarnik") && provider["tarnik"].is_object() ? provider["tarnik"] : Json();
    if (!tarnik.is_object()) {
      tarnik = {{"npm", "@ai-sdk/openai-compatible"},
                {"name", "Tarnik"},
                {"options", {{"baseURL", envconfig::Host().String() + "/v1"}}}};
    }
    if (tarnik.contains("name") && tarnik["name"] == "Tarnik (local)") tarnik["name"] = "Tarnik";
    Json entries = tarnik.contains("models") && tarnik["models"].is_object() ? tarnik["models"] : Json::object();
    // With launcher entries "a" and "b", a user's entry "u" and the selection {"b"}, only "a"
    // goes. The iterator advances only when nothing is erased, because erase already returns the
    // next one.
    for (auto it = entries.begin(); it != entries.end();) {
      bool selected = std::find(models.begin(), models.end(), it.key()) != models.end();
      if (launcherEntry(it.value()) && !selected) {
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& m : models) {
      if (entries.contains(m) && entries[m].is_object()) {
        Json& e = entries[m];
        // An entry known only by its name suffix must get the `_launch` mark as the suffix is cut;
        // otherwise the next Edit would take it for the user's. The nine characters are the space
        // and "[Tarnik]": "b [Tarnik]" becomes "b".
        if (launcherEntry(e)) {
          e["_launch"] = true;
          if (e.contains("name") && e["name"].is_string()) {
            std::string name = e["name"];
            if (name.ends_with(" [Tarnik]")) e["name"] = name.substr(0, name.size() - 9);
          }
        }
        setLimit(e, m);
      } else {
        Json e = {{"name", m}, {"_launch", true}};
        setLimit(e, m);
        entries[m] = std::move(e);
      }
    }
    tarnik["models"] = std::move(entries);
    provider["tarnik"] = std::move(tarnik);
    cfg["provider"] = std::move(provider);
    cfg["model"] = "tarnik/" + models.front();
    if (auto ok = fileutil::WriteWithBackup(*cfgPath, encode(cfg)); !ok) return ok;

    auto statePath = homeFile(kStateFile);
    if (!statePath) return std::unexpected(statePath.error());
    if (auto ok = platform::makeDirs(base::path::dir(*statePath), 0755); !ok) return ok;
    // Stored values are laid over these defaults, so unknown keys survive and a missing list still
    // gets written.
    Json state = {{"recent", Json::array()}, {"favorite", Json::array()}, {"variant", Json::object()}};
    Json stored = readLenient(*statePath);
    for (auto& [k, v] : stored.items()) state[k] = v;
    Json old = state["recent"].is_array() ? state["recent"] : Json::array();
    Json recent = Json::array();
    // Selected models lead in the order given, and their older entries are skipped so none is
    // listed twice. The cut to ten then drops from the end: three selected and nine others make
    // twelve, and the last two old ones go.
    for (auto& m : models) recent.push_back({{"providerID", "tarnik"}, {"modelID", m}});
    for (auto& e : old) {
      bool ours = e.is_object() && e.contains("providerID") && e["providerID"] == "tarnik" && e.contains("modelID") &&
                  e["modelID"].is_string() &&
                  std::find(models.begin(), models.end(), e["modelID"].get<std::string>()) != models.end();
      if (!ours) recent.push_back(e);
    }
    while (recent.size() > 10) recent.erase(recent.size() - 1);
    state["recent"] = std::move(recent);
    return fileutil::WriteWithBackup(*statePath, encode(state));
  }

  // A missing or misshapen level on the way to the model map gives an empty list. The order is
  // that of the keys, so the first name need not be the default model.
  std::vector<std::string> Models() override {
    auto path = homeFile(kConfigFile);
    if (!path) return {};
    auto cfg = fileutil::ReadJSON(*path);
    if (!cfg) return {};
    auto p = cfg->find("provider");
    if (p == cfg->end() || !p->is_object()) return {};
    auto t = p->find("tarnik");
    if (t == p->end() || !t->is_object()) return {};
    auto m = t->find("models");
    if (m == t->end() || !m->is_object()) return {};
    std::vector<std::string> out;
    for (auto& [k, v] : m->items()) out.push_back(k);  // a sorted map: byte order
    return out;
  }

  // The model argument is ignored, as OpenCode gets its model from the configuration that Edit
  // writes.
  base::Result<> Run(const std::string&, const std::vector<std::string>& args) override {
    auto path = findOnPath("opencode");
    if (!path) return base::fail(fmt::format("opencode is not installed, install from {}", urls::kOpenCodeInstall));
    return runAttached(*path, args, environWith({}));
  }
};

}  // namespace

// The object is handed out as a Runner but also implements Editor, which a dynamic_cast reaches.
std::shared_ptr<Runner> newOpenCode() { return std::make_shared<OpenCode>(); }

}  // namespace velunor::launch
