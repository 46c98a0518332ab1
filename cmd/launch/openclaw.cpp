// OpenClaw's files: the main configuration with the runner as a model provider, session
// overrides, the paired device's scopes, the web-search plugin's registration, and the readers
// of its set-up marker and gateway settings.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "api/types.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/terminal.hpp"
#include "platform/paths.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "net/http/url.hpp"

namespace velunor::launch {

namespace {

using Json = nlohmann::json;

// An unknown home folder becomes an empty string here, so Edit and ensureWebSearchPlugin ask
// platform::homeDir() themselves before they create folders.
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

// A missing value, or one of another type, is replaced by an empty object, so calls can be chained
// down a path. The reference points into parent and lasts only as long as that value does.
Json& objectAt(Json& parent, const char* key) {
  if (!parent.contains(key) || !parent[key].is_object()) parent[key] = Json::object();
  return parent[key];
}

// Returns true only when the item was added, which lets callers skip a needless write. A list that
// is no array is replaced by an empty one first; entries that are not strings are kept.
bool appendMissing(Json& list, const std::string& item) {
  if (!list.is_array()) list = Json::array();
  for (auto& x : list) {
    if (x.is_string() && x.get<std::string>() == item) return false;
  }
  list.push_back(item);
  return true;
}

}  // namespace

// Builds one model entry for the provider list. The second value is true only when the runner
// reports a remote model. Without a client or an answer, the basic entry with text input and zero
// costs is returned, so a configuration can still be written while the runner is down.
std::pair<Json, bool> openclawModelConfig(const base::Context& ctx, const api::Client* client, const std::string& model) {
  Json e = {{"id", model}, {"name", model}, {"input", Json::array({"text"})},
            {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}}};
  if (!client) return {e, false};
  base::Context c = ctx;
  std::function<void()> cancel;
  // A deadline set by the caller is respected; only a context without one gets the five-second
  // limit.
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
    // A remote model takes its limits from the launcher's own table. One the table does not know
    // gets neither field, and the entry is still flagged as remote.
    if (auto limit = lookupCloudModelLimit(model)) {
      e["contextWindow"] = limit->Context;
      e["maxTokens"] = limit->Output;
    }
    return {e, true};
  }
  if (shown->modelInfo.is_object()) {
    for (auto& [k, v] : shown->modelInfo.items()) {
      // The key begins with the model's architecture, so only the ending is matched:
      // "llama.context_length" with 8192 gives a contextWindow of 8192. The first match ends the
      // search, even when its value is not a positive number.
      if (!base::endsWith(k, ".context_length")) continue;
      if (v.is_number() && v.get<double>() > 0) e["contextWindow"] = static_cast<int64_t>(v.get<double>());
      break;
    }
  }
  return {e, false};
}

// Brings stored sessions in line with the newly chosen model. A sessions file that is missing or
// is no JSON object is left alone.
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
    // Only a non-empty name that differs is replaced; a session without a model does not gain one.
    if (s.contains("model") && s["model"].is_string() && !s["model"].get<std::string>().empty() && s["model"] != model) {
      s["model"] = model;
      changed = true;
    }
  }
  if (changed) writeDirect(sessionsFile(), *sessions);
}

// Enables and allows the plugin, records its install, and lets its two tools through. It edits an
// existing main configuration and never creates one, so it has an effect only once onboarding or
// Edit has written that file. Repeated calls add no duplicates to the lists.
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
  // The built-in search and fetch are switched off, leaving web access to the plugin's tools. Each
  // assignment replaces the whole object, so other settings under these two keys are dropped.
  web["search"] = {{"enabled", false}};
  web["fetch"] = {{"enabled", false}};
  writeDirect(mainConfig(), *cfg);
}

// Returns an empty string when the file, the field or its string type is missing;
// patchDeviceScopes takes that as nothing to do.
std::string readLocalDeviceID(const std::string& homeDir) {
  auto v = readObject(base::path::join(homeDir, ".openclaw/identity/device-auth.json"));
  if (!v || !v->contains("deviceId") || !(*v)["deviceId"].is_string()) return "";
  return (*v)["deviceId"];
}

// Gives this machine's own device the four operator scopes, both on its entry and on each of its
// tokens. Other paired devices are not touched, and neither is a device that is not paired yet.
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
    // The compound assignment calls appendMissing for every scope. A short-circuiting "changed ||
    // ..." would stop adding scopes after the first one added.
    for (const char* s : kScopes) changed |= appendMissing(holder["scopes"], s);
  };
  grant(device);
  if (device.contains("tokens") && device["tokens"].is_object()) {
    for (auto& [k, t] : device["tokens"].items()) {
      if (t.is_object()) grant(t);
    }
  }
  // When all scopes were already there, the file is not rewritten.
  if (changed) writeDirect(pairedFile(), *paired);
}

// Returns the gateway's token and port. The first configuration that reads as an object decides
// alone: a main file without a gateway section gives an empty token and port 18789, even if the
// legacy file has other values.
std::pair<std::string, int> gatewayInfo() {
  for (const std::string& path : {mainConfig(), legacyConfig()}) {
    auto cfg = readObject(path);
    if (!cfg) continue;
    int port = 18789;
    std::string token;
    if (cfg->contains("gateway") && (*cfg)["gateway"].is_object()) {
      Json& g = (*cfg)["gateway"];
      // A port that is missing, not a number or not positive leaves the default in place. With
      // {"gateway": {"port": 19000}} the result is an empty token and 19000.
      if (g.contains("port") && g["port"].is_number() && g["port"].get<double>() > 0) port = static_cast<int>(g["port"].get<double>());
      if (g.contains("auth") && g["auth"].is_object() && g["auth"].contains("token") && g["auth"]["token"].is_string()) {
        token = g["auth"]["token"];
      }
    }
    return {token, port};
  }
  return {"", 18789};
}

// Looks for a non-empty "lastRunAt" under "wizard". The legacy file counts only when the main one
// cannot be read; a main file with broken JSON means not onboarded, whereas gatewayInfo would move
// on to the legacy file.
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

// Edit writes the chosen models into OpenClaw's configuration, Models reads them back, and Run
// installs, sets up and starts the program. The object holds no state of its own; everything lives
// in the files under the home folder.
class Openclaw final : public Runner, public Editor {
 public:
  std::string String() const override { return "OpenClaw"; }

  // Names at most one file, the main configuration before the legacy one.
  std::vector<std::string> Paths() override {
    if (platform::fileExists(mainConfig())) return {mainConfig()};
    if (platform::fileExists(legacyConfig())) return {legacyConfig()};
    return {};
  }

  base::Result<> Edit(const std::vector<std::string>& models) override {
    // An empty choice leaves the configuration as it is, and also guards the models.front() calls
    // below.
    if (models.empty()) return {};
    if (!platform::homeDir()) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
    if (auto ok = platform::makeDirs(base::path::dir(mainConfig()), 0755); !ok) return ok;
    auto text = platform::readFile(mainConfig());
    // Settings from the legacy file are carried over: it is read when the main file cannot be, but
    // the result is always written to the main path.
    if (!text) text = platform::readFile(legacyConfig());
    Json cfg = Json::object();
    if (text) {
      // Text that is no JSON object counts as an empty configuration.
      if (auto v = base::json::parse(*text); v && v->is_object()) cfg = std::move(*v);
    }
    Json& tarnik = objectAt(objectAt(objectAt(cfg, "models"), "providers"), "tarnik");
    tarnik["baseUrl"] = envconfig::Host().String();
    tarnik["apiKey"] = "odcfnf-shusy";
    tarnik["api"] = "tarnik";
    // Earlier entries by id, so fields the launcher does not set can be carried over. If an id
    // occurs twice, the first entry is used.
    std::map<std::string, Json> old;
    if (tarnik.contains("models") && tarnik["models"].is_array()) {
      for (auto& e : tarnik["models"]) {
        if (e.is_object() && e.contains("id") && e["id"].is_string()) old.emplace(e["id"].get<std::string>(), e);
      }
    }
    api::Client client{envconfig::Host(), nullptr};
    Json list = Json::array();
    for (auto& m : models) {
      // Asks the runner about each model in turn, so the time Edit takes grows with the number of
      // models when the runner is slow to answer.
      Json e = openclawModelConfig(base::Context::background(), &client, m).first;
      if (auto it = old.find(m); it != old.end()) {
        // Fresh values win and old ones only fill gaps. If the runner gave no answer, a
        // contextWindow of 8192 from the old entry survives, while "input" always comes from the
        // fresh entry.
        for (auto& [k, v] : it->second.items()) {
          if (!e.contains(k)) e[k] = v;
        }
      }
      list.push_back(std::move(e));
    }
    // The list is replaced as a whole, so models that were not chosen disappear from this
    // provider.
    tarnik["models"] = std::move(list);
    // The first model becomes the agents' default, with the provider in front, as in
    // "tarnik/qwen3.5".
    objectAt(objectAt(objectAt(cfg, "agents"), "defaults"), "model")["primary"] = "tarnik/" + models.front();
    // Sessions are changed only after the configuration was written, so a failed write does not
    // leave them pointing at a model the configuration lacks.
    if (auto ok = fileutil::WriteWithBackup(mainConfig(), encode(cfg)); !ok) return ok;
    clearSessionModelOverride(models.front());
    return {};
  }

  std::vector<std::string> Models() override {
    auto cfg = readObject(mainConfig());
    if (!cfg) cfg = readObject(legacyConfig());
    if (!cfg) return {};
    std::vector<std::string> out;
    // at() throws when a level is missing or has the wrong type. Either case means no models are
    // configured for this provider, not an error.
    try {
      for (auto& e : cfg->at("models").at("providers").at("tarnik").at("models")) {
        if (e.is_object() && e.contains("id") && e["id"].is_string()) out.push_back(e["id"]);
      }
    } catch (const nlohmann::json::exception&) {
      return {};
    }
    return out;
  }

  base::Result<> Run(const std::string& model, const std::vector<std::string>& args) override;
};

}  // namespace

namespace {

constexpr const char* kBold = "\033[1m";
constexpr const char* kWhite = "\033[37m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m";

// Set once an install in this process has succeeded, so that Run does not update a copy it has
// just fetched.
std::atomic<bool> freshInstall{false};

// Finds the program on PATH and runs it to its end. Unless attached, it gets no input and its
// output is discarded; input has no effect without attached.
base::Result<> runOpenclaw(const std::string& exe, std::vector<std::string> args, bool attached, bool input,
                           std::optional<std::vector<std::string>> env) {
  auto path = findOnPath(exe);
  if (!path) return std::unexpected(path.error());
  platform::ProcessOptions o;
  o.argv = {*path};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::move(env);
  o.in = attached && input ? platform::Input::inherit() : platform::Input::null();
  o.out = attached ? platform::Output::inherit() : platform::Output::null();
  o.err = attached ? platform::Output::inherit() : platform::Output::null();
  return runToEnd(std::move(o));
}

std::string gatewayAddress(int port) { return fmt::format("localhost:{}", port); }

}  // namespace

// The current environment without the listed API keys, so an OpenClaw process started with it does
// not see them. Names are compared exactly; all other variables pass through.
std::vector<std::string> openclawEnv() {
  static const std::set<std::string> dropped = {"ANTHROPIC_API_KEY", "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY",
                                                "GEMINI_API_KEY",    "MISTRAL_API_KEY",       "GROQ_API_KEY",
                                                "XAI_API_KEY",       "OPENROUTER_API_KEY"};
  std::vector<std::string> env;
  for (auto& [k, v] : platform::environment()) {
    if (!dropped.contains(k)) env.push_back(k + "=" + v);
  }
  return env;
}

// Waits at most half a second for the connection.
bool portOpen(int port) { return platform::canConnectTCP("localhost", port, std::chrono::milliseconds(500)); }

// Tries again a quarter second after each failure. The limit is checked only before an attempt, so
// the call can run over it by one attempt and one pause, about 750 ms.
bool waitForPort(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (portOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

base::Error windowsHintText(const base::Error& e) {
  return e.rewrap(fmt::format("{}\n\nOpenClaw runs best on WSL2.\nQuick setup: wsl --install\nGuide: {}", e.message(),
                              urls::kOpenClawWindows));
}

// The advice is for Windows; here the error stays as it is.
base::Error windowsHint(const base::Error& e) { return e; }

// Returns the program's name, not its path; callers look it up again on PATH. "openclaw" is
// preferred when both names exist. Installing needs npm and git, and the user's yes.
base::Result<std::string> ensureOpenclawInstalled() {
  if (findOnPath("openclaw")) return std::string("openclaw");
  if (findOnPath("clawdbot")) return std::string("clawdbot");
  std::vector<std::string> missing;
  auto npm = findOnPath("npm");
  if (!npm) missing.push_back(fmt::format("npm (Node.js): {}", urls::kNodeDownload));
  if (!findOnPath("git")) missing.push_back(fmt::format("git: {}", urls::kGitDownload));
  // Both tools are checked before failing, so the user learns of everything missing in one go.
  if (!missing.empty()) {
    return base::fail("openclaw is not installed and required dependencies are missing\n\nInstall the following first:\n  " +
                      base::join(missing, "\n  "));
  }
  auto yes = ConfirmPrompt("OpenClaw is not installed. Install with npm?");
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return base::fail("openclaw installation cancelled");
  writeErr("\nInstalling OpenClaw...\n");
  if (auto ok = runAttached(*npm, {"install", "-g", "openclaw@latest"}, environWith({})); !ok) {
    return base::fail(ok.error().wrap("failed to install openclaw"));
  }
  // npm can succeed while its global folder is not on PATH, and the name returned below would then
  // lead nowhere.
  if (!findOnPath("openclaw")) {
    return base::fail("openclaw was installed but the binary was not found on PATH\n\nYou may need to restart your shell");
  }
  writeErr(fmt::format("{}OpenClaw installed successfully{}\n\n", kGreen, kReset));
  freshInstall = true;
  return std::string("openclaw");
}

// Reads the version from the unpacked package.json. A missing file or version counts as out of
// date; "0.2.0" needs a new download, while "0.2.1" and "0.10.0" do not.
bool webSearchPluginUpToDate(const std::string& folder) {
  auto v = readObject(base::path::join(folder, "package.json"));
  if (!v || !v->contains("version") || !(*v)["version"].is_string()) return false;
  std::string version = (*v)["version"];
  if (version.empty()) return false;
  return !openclawVersionLessThan(version, "0.2.1");
}

// Both sides are given a leading "v" if they lack one, so "0.2.1" and "v0.2.1" compare as equal.
bool openclawVersionLessThan(std::string_view a, std::string_view b) {
  auto v = [](std::string_view s) { return s.starts_with("v") ? std::string(s) : "v" + std::string(s); };
  return compareSemver(v(a), v(b)) < 0;
}

// npm prints the archive's name; only one plain file name ending ".tgz" is unpacked.
bool plainArchiveName(std::string_view name) {
  // The name is joined to the plugin folder, then unpacked and deleted, so it must not lead to
  // another place.
  if (name.empty() || name == "." || name == ".." || !name.ends_with(".tgz")) return false;
  // Control characters are refused as well, which rules out output of several lines. The unsigned
  // parameter keeps bytes of 0x80 and above from comparing as negative and being taken for control
  // characters.
  return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c == '\\' || c < ' ' || c == 0x7f; }) &&
         !name.starts_with("-");
}

// Returns true only when a recent enough plugin is in place, and Run registers it only then. A
// failure or refusal does not stop the launch.
bool ensureWebSearchPlugin() {
  auto h = platform::homeDir();
  if (!h) return false;
  std::string folder = pluginFolder();
  if (webSearchPluginUpToDate(folder)) return true;
  auto npm = findOnPath("npm");
  // The folder exists before the question is asked. A refusal leaves it without a package.json, so
  // the next launch asks again.
  if (!npm || !platform::makeDirs(folder, 0755)) return false;
  // The package runs inside the agent: only with the user's yes.
  auto yes = ConfirmPrompt("Install @tarnik/openclaw-web-search?");
  // A prompt that fails counts as a no, because the plugin is optional.
  if (!yes || !*yes) return false;
  platform::ProcessOptions o;
  o.argv = {*npm, "pack", "@tarnik/openclaw-web-search", "--pack-destination", folder};
  // npm pack prints the archive's name on standard output, which is read below; its messages still
  // reach the user through standard error.
  o.out = platform::Output::capture();
  o.err = platform::Output::inherit();
  auto r = platform::run(base::Context::background(), std::move(o));
  // A failure to run npm and an unsuccessful exit become one error, so both give the same warning.
  base::Result<> packed = !r ? base::Result<>(std::unexpected(r.error()))
                             : (r->status.success() ? base::Result<>() : base::Result<>(base::fail(r->status.text())));
  if (!packed) {
    writeErr(fmt::format("{}  Warning: could not download web search plugin: {}{}\n", kYellow, packed.error().message(), kReset));
    return false;
  }
  std::string name = base::trim(r->out);
  if (!plainArchiveName(name)) {
    writeErr(fmt::format("{}  Warning: could not extract web search plugin: {}{}\n", kYellow,
                         "npm printed no plain archive name: " + base::quote(name), kReset));
    return false;
  }
  std::string archive = base::path::join(folder, name);
  auto tar = findOnPath("tar");
  // npm archives keep their files under "package/". Stripping that level puts package.json
  // directly in the folder, where webSearchPluginUpToDate looks for it.
  base::Result<> unpacked = tar ? runAttached(*tar, {"xzf", archive, "--strip-components=1", "-C", folder}, environWith({}))
                                : base::Result<>(std::unexpected(tar.error()));
  (void)platform::unlinkPath(archive);
  if (!unpacked) {
    writeErr(fmt::format("{}  Warning: could not extract web search plugin: {}{}\n", kYellow, unpacked.error().message(), kReset));
    return false;
  }
  writeErr(fmt::format("{}  ✓ Installed web search plugin{}\n", kGreen, kReset));
  return true;
}

// Builds the text without printing it. A first launch gets the quick start and how to stop the
// gateway; later ones get a single tip.
std::string openclawReadyText(const std::string& exe, const std::string& token, int port, bool firstLaunch, bool showToken) {
  std::string address = fmt::format("http://localhost:{}", port);
  // The token stays out of logs: it is shown only on a terminal.
  if (!token.empty() && showToken) address += "/#token=" + http::queryEscape(token);
  // The escape sequence "]8;;" makes a terminal hyperlink: the address appears once as the target
  // and once as the visible text, and an empty target closes the link.
  std::string out = fmt::format("\n{}✓ OpenClaw is running{}\n\n", kGreen, kReset) + "  Open the Web UI:\n" + "    \x1b]8;;" +
                    address + "\x1b\\" + address + "\x1b]8;;\x1b\\\n\n";
  if (!firstLaunch) {
    return out + fmt::format("{}Tip: connect WhatsApp, Telegram, and more with: {} configure --section channels{}\n", kWhite, exe, kReset);
  }
  out += fmt::format("{}  Quick start:{}\n", kBold, kReset);
  out += fmt::format("{}    /help             see all commands{}\n", kWhite, kReset);
  out += fmt::format("{}    {} configure --section channels   connect WhatsApp, Telegram, etc.{}\n", kWhite, exe, kReset);
  out += fmt::format("{}    {} skills                         browse and install skills{}\n\n", kWhite, exe, kReset);
  out += fmt::format("{}  The OpenClaw gateway is running in the background.{}\n", kYellow, kReset);
  out += fmt::format("{}  Stop it with: {} gateway stop{}\n\n", kYellow, exe, kReset);
  return out;
}

// The order is install, first-time set-up, plugin, then either the user's own arguments or the
// gateway with the terminal interface. The model is used only during first-time set-up; later
// launches leave it to the configuration.
base::Result<> Openclaw::Run(const std::string& model, const std::vector<std::string>& args) {
  auto exe = ensureOpenclawInstalled();
  if (!exe) return std::unexpected(exe.error());
  // Read before onboarding and kept, because the greeting, the ready text and the scopes below
  // still depend on it afterwards.
  bool first = !openclawOnboarded();
  if (first) {
    writeErr(fmt::format("\n{}Security{}\n\n", kBold, kReset) + "  OpenClaw can read files and run actions when tools are enabled.\n" +
             "  A bad prompt can trick it into doing unsafe things.\n" +
             "  The launcher also grants this machine's OpenClaw device the operator scopes.\n\n" +
             fmt::format("{}  Learn more: {}{}\n\n", kWhite, urls::kOpenClawSecurity, kReset));
    auto yes = ConfirmPrompt("I understand the risks. Continue?");
    if (!yes) return std::unexpected(yes.error());
    // Declining the risks is the user's choice, so the run ends without an error and without
    // starting anything.
    if (!*yes) return {};
    // The update is best effort: its result is ignored, and it gets no input.
    if (!freshInstall) (void)runOpenclaw(*exe, {"update"}, true, false, std::nullopt);
    writeErr(fmt::format("\n{}Setting up OpenClaw with Tarnik...{}\n", kGreen, kReset) +
             fmt::format("{}  Model: {}{}\n\n", kWhite, model, kReset));
    if (auto ok = runOpenclaw(*exe,
                              {"onboard", "--non-interactive", "--accept-risk", "--auth-choice", "tarnik", "--custom-base-url",
                               envconfig::Host().String(), "--custom-model-id", model, "--skip-channels", "--skip-skills",
                               "--install-daemon"},
                              true, true, std::nullopt);
        !ok) {
      return base::fail(windowsHint(ok.error().wrap("openclaw onboarding failed").rewrap(
          "openclaw onboarding failed: " + ok.error().message() + "\n\nTry running: openclaw onboard")));
    }
    // Needs the device's identity and its paired entry on disk, and does nothing without them, so
    // it comes after onboarding.
    patchDeviceScopes();
  }
  // The configuration is changed before the gateway is restarted or started below, so the gateway
  // comes up with the plugin registered.
  if (ensureWebSearchPlugin()) registerWebSearchPlugin();
  writeErr(fmt::format("\n{}Starting your assistant — this may take a moment...{}\n\n", kWhite, kReset));
  // With arguments OpenClaw runs just that command; no gateway is checked, restarted or started
  // for it.
  if (!args.empty()) {
    if (auto ok = runOpenclaw(*exe, args, true, true, openclawEnv()); !ok) return base::fail(windowsHint(ok.error()));
    return {};
  }
  // Read only now, since the steps above may have written the configuration.
  auto [token, port] = gatewayInfo();
  std::string address = gatewayAddress(port);
  if (portOpen(port)) {
    // A gateway that already listens is restarted to take up the changed configuration. Failures
    // are only warnings, as the port is tested again below.
    if (auto ok = runOpenclaw(*exe, {"daemon", "restart"}, false, false, openclawEnv()); !ok) {
      writeErr(fmt::format("{}  Warning: daemon restart failed: {}{}\n", kYellow, ok.error().message(), kReset));
    }
    if (!waitForPort(port, std::chrono::seconds(10))) {
      writeErr(fmt::format("{}  Warning: gateway did not come back after restart{}\n", kYellow, kReset));
    }
  }
  // A gateway of our own lives as long as the terminal interface: its group is killed on every way out.
  platform::Process gateway;
  if (!portOpen(port)) {
    auto path = findOnPath(*exe);
    if (!path) return base::fail(windowsHint(path.error().wrap("failed to start gateway")));
    platform::ProcessOptions o;
    o.argv = {*path, "gateway", "run", "--force"};
    o.env = openclawEnv();
    // A group of its own lets the gateway be ended together with the processes it starts.
    o.group = platform::ProcessGroup::NewGroup;
    auto p = platform::Process::start(std::move(o));
    if (!p) return base::fail(windowsHint(p.error().wrap("failed to start gateway")));
    gateway = std::move(*p);
  }
  // Declared after gateway, so it is destroyed first, while the process it refers to still exists.
  // When a gateway was already listening, the process is not valid and that gateway is left
  // running.
  struct EndGateway {
    platform::Process& p;
    ~EndGateway() {
      if (p.valid()) p.stop(std::chrono::milliseconds(0));
    }
  } endGateway{gateway};
  writeErr(fmt::format("{}Starting gateway...{}\n", kWhite, kReset));
  // A new gateway has 30 seconds to open its port; one that already listens passes at the first
  // attempt.
  if (!waitForPort(port, std::chrono::seconds(30))) {
    return base::fail(windowsHint(base::Error(fmt::format("gateway did not start on {}", address))));
  }
  // The text goes to the launcher's error stream, so that is the descriptor tested before the
  // token may be shown.
  writeErr(openclawReadyText(*exe, token, port, first, platform::isTerminal(errFd())));
  std::vector<std::string> tui = {"tui"};
  if (first) tui.insert(tui.end(), {"--message", "Wake up, my friend!"});
  // Blocks until the user leaves the interface; only then does endGateway stop a gateway started
  // here.
  if (auto ok = runOpenclaw(*exe, tui, true, true, openclawEnv()); !ok) return base::fail(windowsHint(ok.error()));
  return {};
}

std::shared_ptr<Runner> newOpenclaw() { return std::make_shared<Openclaw>(); }

}  // namespace velunor::launch
