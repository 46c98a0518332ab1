// Cline and Droid: one JSON file each in the home folder, written by Edit; Run starts the agent,
// which reads its model from that file.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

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
using OJson = nlohmann::ordered_json;

base::Result<std::string> homePath(std::string_view rel) {
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  return base::path::join(*home, rel);
}

// An error in `path` is dropped here, so an unknown home folder gives the same empty list as a
// file that does not exist yet. confirmEditorEdit in flow.cpp takes an empty list as nothing to
// modify and skips its question.
std::vector<std::string> existing(base::Result<std::string> path) {
  if (path && platform::fileExists(*path)) return {*path};
  return {};
}

// The file as a generic object: unreadable or null counts as empty; text that is no JSON object
// is an error, so a damaged file is never replaced by our keys alone.
base::Result<Json> readObject(const std::string& path, std::string_view what) {
  auto text = platform::readFile(path);
  if (!text) return Json::object();
  auto v = base::json::parse(*text);
  if (!v) return base::fail(v.error().rewrap(fmt::format("failed to parse {}: {}, at: {}", what, v.error().message(), path)));
  if (v->is_null()) return Json::object();
  if (!v->is_object()) {
    base::Error e("not a JSON object");
    return base::fail(e.rewrap(fmt::format("failed to parse {}: {}, at: {}", what, e.message(), path)));
  }
  return std::move(*v);
}

// Two-space indentation, keys sorted, through the backup writer.
std::string encodeSorted(const Json& v) { return base::json::write(v, {.indent = "  "}); }

std::string encodeOrdered(const OJson& v) { return base::json::write(v, {.indent = "  "}); }

// Json iterates object members in key order while OJson keeps insertion order, so the copy comes
// out sorted at each depth: {"b":1,"a":{"d":2,"c":3}} becomes a, with c before d, and then b.
// Callers can afterwards append keys in an order of their own choosing.
OJson ordered(const Json& v) {
  if (v.is_object()) {
    OJson o = OJson::object();
    for (auto& [k, x] : v.items()) o[k] = ordered(x);
    return o;
  }
  if (v.is_array()) {
    OJson a = OJson::array();
    for (auto& x : v) a.push_back(ordered(x));
    return a;
  }
  // Scalars alone get here; dumping and parsing again carries one across the two json types as
  // text.
  return OJson::parse(v.dump());
}

// Creates the parent folders but not the file itself. Edit calls it before reading, so on a first
// run the folder is already there when the file is written.
base::Result<std::string> prepareFolder(std::string_view rel) {
  auto path = homePath(rel);
  if (!path) return path;
  if (auto ok = platform::makeDirs(base::path::dir(*path), 0755); !ok) return std::unexpected(ok.error());
  return path;
}

constexpr std::string_view kClineFile = ".cline/data/globalState.json";
constexpr std::string_view kDroidFile = ".factory/settings.json";

class Cline final : public Runner, public Editor {
 public:
  std::string String() const override { return "Cline"; }
  std::vector<std::string> Paths() override { return existing(homePath(kClineFile)); }

  base::Result<> Edit(const std::vector<std::string>& models) override {
    // An empty list leaves the file as it is; it also guards the front() calls below, which need
    // at least one model.
    if (models.empty()) return {};
    auto path = prepareFolder(kClineFile);
    if (!path) return std::unexpected(path.error());
    // Starting from the parsed object keeps the user's other keys; just the eight keys assigned
    // below are set. Act mode and plan mode both get the first model, and further entries of
    // `models` are not written.
    auto obj = readObject(*path, "config");
    if (!obj) return std::unexpected(obj.error());
    std::string host = envconfig::Host().String();
    (*obj)["tarnikBaseUrl"] = host;
    (*obj)["actModeApiProvider"] = "tarnik";
    (*obj)["actModeTarnikModelId"] = models.front();
    (*obj)["actModeTarnikBaseUrl"] = host;
    (*obj)["planModeApiProvider"] = "tarnik";
    (*obj)["planModeTarnikModelId"] = models.front();
    (*obj)["planModeTarnikBaseUrl"] = host;
    (*obj)["welcomeViewCompleted"] = true;
    return fileutil::WriteWithBackup(*path, encodeSorted(*obj));
  }

  // Reads back what Edit stored, as a list of at most one name. The act mode keys decide alone:
  // once the provider there is something other than "tarnik", the list is empty even if the model
  // key is still in the file.
  std::vector<std::string> Models() override {
    auto path = homePath(kClineFile);
    if (!path) return {};
    auto obj = fileutil::ReadJSON(*path);
    if (!obj) return {};
    auto p = obj->find("actModeApiProvider");
    auto m = obj->find("actModeTarnikModelId");
    if (p != obj->end() && *p == "tarnik" && m != obj->end() && m->is_string() && !m->get<std::string>().empty()) {
      return {m->get<std::string>()};
    }
    return {};
  }

  // The model argument is unnamed because it is ignored: another model takes effect only after
  // Edit has written it.
  base::Result<> Run(const std::string&, const std::vector<std::string>& args) override {
    auto path = findOnPath("cline");
    if (!path) return base::fail("cline is not installed, install with: npm install -g cline");
    return runAttached(*path, args, environWith({}));
  }
};

class Droid final : public Runner, public Editor {
 public:
  std::string String() const override { return "Droid"; }
  std::vector<std::string> Paths() override { return existing(homePath(kDroidFile)); }

  base::Result<> Edit(const std::vector<std::string>& models) override {
    if (models.empty()) return {};
    auto path = prepareFolder(kDroidFile);
    if (!path) return std::unexpected(path.error());
    auto obj = readObject(*path, "settings file");
    if (!obj) return std::unexpected(obj.error());
    // Stays empty when the session object or the key is missing or has another type. An empty
    // effort is not among the values updateDroidSettings allows, so it ends up as "none".
    std::string effort;
    if (auto s = obj->find("sessionDefaultSettings"); s != obj->end() && s->is_object()) {
      if (auto e = s->find("reasoningEffort"); e != s->end() && e->is_string()) effort = e->get<std::string>();
    }
    return fileutil::WriteWithBackup(*path, encodeOrdered(updateDroidSettings(*obj, effort, models)));
  }

  // Returns the models of the entries whose apiKey is "tarnik", in file order. Edit puts its own
  // entries first, so after an Edit this is the order of its argument. A list entry that is no
  // object empties the whole answer, even if names were already collected.
  std::vector<std::string> Models() override {
    auto path = homePath(kDroidFile);
    if (!path) return {};
    auto obj = fileutil::ReadJSON(*path);
    if (!obj) return {};
    std::vector<std::string> out;
    auto list = obj->find("customModels");
    if (list == obj->end() || !list->is_array()) return {};
    for (auto& e : *list) {
      if (!e.is_object()) return {};  // the typed view would not read
      auto key = e.find("apiKey");
      auto model = e.find("model");
      if (key != e.end() && *key == "tarnik" && model != e.end() && model->is_string()) out.push_back(*model);
    }
    return out;
  }

  base::Result<> Run(const std::string&, const std::vector<std::string>& args) override {
    auto path = findOnPath("droid");
    if (!path) return base::fail(fmt::format("droid is not installed, install from {}", urls::kDroidInstall));
    return runAttached(*path, args, environWith({}));
  }
};

}  // namespace

// Works on values alone and writes no file. The apiKey "tarnik" marks our entries: those are
// dropped and rebuilt from `models`, so repeated calls do not pile them up. With a tarnik entry a
// and a foreign entry x in the file, models {b, c} give the list b, c, x.
OJson updateDroidSettings(const Json& settings, const std::string& reasoningEffort, const std::vector<std::string>& models) {
  OJson out = ordered(settings);
  OJson kept = OJson::array();
  if (auto it = settings.find("customModels"); it != settings.end() && it->is_array()) {
    for (auto& e : *it) {
      // Foreign entries are carried over unchanged, but an element that is no object is left out
      // of the new list.
      if (!e.is_object()) continue;
      auto key = e.find("apiKey");
      if (key != e.end() && *key == "tarnik") continue;
      kept.push_back(ordered(e));
    }
  }
  OJson list = OJson::array();
  std::string base = envconfig::Host().String() + "/v1";
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string& m = models[i];
    // This value stands when lookupCloudModelLimit has no entry for the model.
    int64_t maxOut = 64000;
    if (auto limit = lookupCloudModelLimit(m)) maxOut = limit->Output;
    OJson e = OJson::object();
    e["model"] = m;
    e["displayName"] = m;
    e["baseUrl"] = base;
    e["apiKey"] = "tarnik";
    e["provider"] = "generic-chat-completion-api";
    e["maxOutputTokens"] = maxOut;
    e["supportsImages"] = false;
    // The position keeps ids distinct even when a name occurs twice: models {a, b} give custom:a-0
    // and custom:b-1.
    e["id"] = fmt::format("custom:{}-{}", m, i);
    e["index"] = i;
    list.push_back(std::move(e));
  }
  for (auto& e : kept) list.push_back(e);
  out["customModels"] = std::move(list);
  OJson session = OJson::object();
  if (auto it = out.find("sessionDefaultSettings"); it != out.end() && it->is_object()) session = *it;
  // Must be built in the same form as the id of entry 0 above, since the session refers to that
  // entry by its id.
  if (!models.empty()) session["model"] = fmt::format("custom:{}-0", models.front());
  static const std::set<std::string> allowed = {"high", "medium", "low", "none"};
  // An allowed effort needs no write, because Edit took it from this same session object. "high"
  // therefore stays, while an empty or unlisted value becomes "none".
  if (!allowed.contains(reasoningEffort)) session["reasoningEffort"] = "none";
  // Sorted like the rest of the file.
  OJson sortedSession = OJson::object();
  std::map<std::string, OJson> keys;
  for (auto& [k, v] : session.items()) keys[k] = v;
  for (auto& [k, v] : keys) sortedSession[k] = v;
  out["sessionDefaultSettings"] = std::move(sortedSession);
  // The top level in sorted order as well.
  OJson top = OJson::object();
  // Assigning customModels or sessionDefaultSettings appends the key at the end when the file
  // lacked it, so a pass through std::map restores key order. It sorts this level only: the
  // entries built above keep "model" first.
  std::map<std::string, OJson> all;
  for (auto& [k, v] : out.items()) all[k] = v;
  for (auto& [k, v] : all) top[k] = v;
  return top;
}

std::shared_ptr<Runner> newCline() { return std::make_shared<Cline>(); }
std::shared_ptr<Runner> newDroid() { return std::make_shared<Droid>(); }

}  // namespace velunor::launch
