// Visual Studio Code with Copilot Chat: the runner as a chat model vendor, its models shown in the
// model picker through VS Code's state database, VS Code restarted or opened when asked.
#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "api/types.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/client.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/readers.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::launch {

namespace {

using Json = nlohmann::json;

constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m";
// A version below either minimum leads to a warning on the error stream, and Run carries on
// afterwards. They are compared number by number, so 1.9 counts as older than 1.113.
constexpr std::string_view kVSCodeMin = "1.113";
constexpr std::string_view kCopilotMin = "0.41.0";

// Settings, the chat model list and the state database are all found below this folder, so a
// change here moves all three together. With XDG_CONFIG_HOME at /x/cfg it gives /x/cfg/Code/User.
std::string userDir() {
  std::string cfg = platform::xdgConfigHome();
  return base::path::join(base::path::join(cfg, "Code"), "User");
}
std::string chatModelsFile() { return base::path::join(userDir(), "chatLanguageModels.json"); }
std::string settingsFile() { return base::path::join(userDir(), "settings.json"); }
std::string stateDatabase() { return base::path::join(base::path::join(userDir(), "globalStorage"), "state.vscdb"); }

// Finding one of these in the settings is enough for Edit to rewrite that file and for Paths to
// announce it, since both go through settingsToClean. A key added here is picked up by both.
const char* kOldSettingKeys[] = {"github.copilot.chat.byok.tarnikEndpoint", "tarnik.launch.configured"};

// A file that is absent, does not parse or is not an array counts as having no entry of ours. The
// Json() default lets value return whatever type vendor has, so a number there compares unequal
// instead of throwing.
bool hasTarnikVendor() {
  auto text = platform::readFile(chatModelsFile());
  if (!text) return false;
  auto v = base::json::parse(*text);
  if (!v || !v->is_array()) return false;
  return std::any_of(v->begin(), v->end(), [](const Json& e) { return e.is_object() && e.value("vendor", Json()) == "tarnik"; });
}

// The settings object when it parses and holds a key Edit removes.
std::optional<Json> settingsToClean() {
  auto text = platform::readFile(settingsFile());
  if (!text) return std::nullopt;
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  for (const char* k : kOldSettingKeys) {
    if (v->contains(k)) return std::move(*v);
  }
  return std::nullopt;
}

// Does nothing unless an old key is present, so settings without one keep their exact text. When
// it does write, the whole object is serialized again, with keys sorted because Json keeps them
// that way. A failed write is dropped on purpose with the void cast, and Edit still reports
// success.
void updateSettings() {
  auto v = settingsToClean();
  if (!v) return;
  for (const char* k : kOldSettingKeys) v->erase(k);
  (void)fileutil::WriteWithBackup(settingsFile(), base::json::write(*v, {.indent = "  "}));
}

// Turns a failed resolution into an empty string, which vscodeProcesses takes as no process found.
std::string realPath(const std::string& p) {
  auto real = platform::resolvedPath(p);
  return real ? *real : "";
}

// Our processes whose executable is VS Code's: `<install>/code` beside the script's `<install>/bin`.
std::vector<pid_t> vscodeProcesses() {
  std::string script = VSCode::findBinary();
  if (script.empty()) return {};
  std::string real = realPath(script);
  if (real.empty()) return {};
  // Two dir steps climb from the script to the install folder: /usr/share/code/bin/code gives
  // /usr/share/code/code. The link must be resolved first, because a link at /usr/bin/code would
  // otherwise lead to /usr/code.
  std::string exe = base::path::join(base::path::dir(base::path::dir(real)), "code");
  std::vector<pid_t> out;
  for (pid_t pid : platform::processesRunningProgram(exe)) {
    if (pid == platform::currentProcessId()) continue;
    // The owner of /proc/<pid> is the user the process belongs to. A process that ended since the
    // listing has no status any more and is skipped, as are those of other users, so Quit signals
    // neither.
    auto st = platform::fileStatus(fmt::format("/proc/{}", pid));
    if (!st || st->owner != platform::realUserId()) continue;
    out.push_back(pid);
  }
  return out;
}

// Waits at most 30 seconds and hands back standard output only; standard error is discarded. A
// non-zero exit is an error carrying the status text, so callers never parse the output of a
// failed command.
base::Result<std::string> runCapture(const std::string& program, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = platform::Output::capture();
  o.err = platform::Output::null();
  auto r = platform::run(base::Context::background(), std::move(o), std::chrono::seconds(30));
  if (!r) return std::unexpected(r.error());
  if (!r->status.success()) return base::fail(r->status.text());
  return r->out;
}

// Owns the connection: the destructor closes it on each return path of ShowInModelPicker. Keep one
// Database per handle, since a copy would close the same handle again.
struct Database {
  sqlite3* db = nullptr;
  ~Database() {
    if (db) sqlite3_close(db);
  }
  base::Error error(std::string_view what) const { return base::Error(std::string(what) + ": " + sqlite3_errmsg(db)); }
  // Gives nothing both when the key has no row and when the query cannot be prepared, for example
  // because the table does not exist. The caller then starts from empty data.
  std::optional<std::string> value(const char* key) {
    sqlite3_stmt* st = nullptr;
    std::optional<std::string> out;
    if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?", -1, &st, nullptr) != SQLITE_OK) return out;
    sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The blob is fetched before its size, the order SQLite asks for, as the size refers to the
      // value just converted. An empty blob comes back as a null pointer, hence the fallback to
      // "".
      const void* p = sqlite3_column_blob(st, 0);
      int n = sqlite3_column_bytes(st, 0);
      out = std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(n));
    }
    sqlite3_finalize(st);
    return out;
  }
};

}  // namespace

// The path filter leaves out other programs whose process is also called Code; the tests pin this
// text exactly.
const std::string_view VSCode::kIsRunningScript =
    "Get-Process Code -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '*Microsoft VS Code*' } | "
    "Select-Object -First 1";
const std::string_view VSCode::kQuitScript =
    "Get-Process Code -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '*Microsoft VS Code*' } | "
    "Stop-Process -Force";

std::string VSCode::findBinary() { return findOnPath("code").value_or(""); }

// Scans afresh at each call, which is what lets Quit poll it. With no code command on PATH the
// answer is false.
bool VSCode::IsRunning() { return !vscodeProcesses().empty(); }

// Asks each process to terminate once, then waits for them to go while drawing a spinner on one
// line. The wait is bounded at 150 ticks of 200 ms, that is 30 seconds, after which it returns
// without a result, so callers learn nothing about the outcome.
void VSCode::Quit() {
  auto pids = vscodeProcesses();
  if (pids.empty()) return;
  for (pid_t p : pids) (void)platform::sendTerminate(p);
  static constexpr std::string_view kFrames[] = {"|", "/", "-", "\\"};
  auto line = [](size_t i) { return fmt::format("\x1b[90mRestarting VS Code... {}\x1b[0m", kFrames[i % 4]); };
  writeErr(line(0));
  for (size_t tick = 1; tick <= 150; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writeErr("\r" + line(tick));
    // The process scan runs on each fifth tick, so once a second, while the spinner moves five
    // times as often. After the last process is gone one more second passes before the caller goes
    // on.
    if (tick % 5 == 0 && !IsRunning()) {
      writeErr("\r\x1b[K");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return;
    }
  }
  writeErr("\r\x1b[K");
}

// Starts the script detached, so the launcher does not wait for the editor. Failure to start is
// ignored.
void VSCode::FocusVSCode() {
  std::string script = findBinary();
  if (script.empty()) return;
  platform::ProcessOptions o;
  o.argv = {script};
  (void)platform::startDetached(std::move(o));
}

// Lists just what Edit would change among files that exist already. On a fresh profile the result
// is empty, which means nothing is asked before editing.
std::vector<std::string> VSCode::Paths() {
  std::vector<std::string> out;
  if (platform::fileExists(chatModelsFile())) out.push_back(chatModelsFile());
  // Edit also rewrites the settings when it removes an old key of ours.
  if (settingsToClean()) out.push_back(settingsFile());
  return out;
}

// The models only decide whether anything is written: an empty list leaves the files alone. The
// entry itself names the vendor and the host, and the models are made visible later by
// ShowInModelPicker.
base::Result<> VSCode::Edit(const std::vector<std::string>& models) {
  if (models.empty()) return {};
  std::string path = chatModelsFile();
  if (auto ok = platform::makeDirs(base::path::dir(path), 0755); !ok) return ok;
  // Collects the entries of other vendors in their order and drops each one of ours, so repeated
  // edits do not pile up duplicates. A missing file, or text that is not a JSON array, counts as
  // an empty list.
  Json list = Json::array();
  if (auto text = platform::readFile(path)) {
    if (auto v = base::json::parse(*text); v && v->is_array()) {
      for (auto& e : *v) {
        if (e.is_object() && e.value("vendor", Json()) == "tarnik") continue;
        list.push_back(e);
      }
    }
  }
  nlohmann::ordered_json entry = {{"vendor", "tarnik"}, {"name", "Velunor AI"}, {"url", envconfig::Host().String()}};
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Dumping and parsing again carries each kept entry over into the ordered type, which lets our
  // own entry keep vendor, name, url in that order. Kept entries come out with sorted keys.
  for (auto& e : list) out.push_back(nlohmann::ordered_json::parse(e.dump()));
  out.push_back(entry);
  if (auto ok = fileutil::WriteWithBackup(path, base::json::write(out, {.indent = "  "})); !ok) return ok;
  updateSettings();
  return {};
}

// Needs both our vendor entry in the chat model file and a saved entry for vscode. Once the vendor
// entry is gone from the file, models saved earlier are no longer reported.
std::vector<std::string> VSCode::Models() {
  if (!hasTarnikVendor()) return {};
  auto saved = loadStoredIntegrationConfig("vscode");
  if (!saved) return {};
  return saved->Models;
}

// Returns each identifier the picker might use for the model, the cached one first. For llama3
// with only llama3:latest cached, that is the cached identifier, then tarnik/Tarnik/llama3 and
// tarnik/Tarnik/llama3:latest. A name with a tag, such as qwen3:8b, is never widened to :latest.
std::vector<std::string> VSCode::modelVSCodeIDs(const std::string& name, const std::map<std::string, std::string>& cache) {
  std::vector<std::string> ids;
  bool tagged = name.find(':') != std::string::npos;
  if (auto it = cache.find(name); it != cache.end()) {
    ids.push_back(it->second);
  } else if (!tagged) {
    if (auto it2 = cache.find(name + ":latest"); it2 != cache.end()) ids.push_back(it2->second);
  }
  ids.push_back("tarnik/Tarnik/" + name);
  if (!tagged) ids.push_back("tarnik/Tarnik/" + name + ":latest");
  return ids;
}

base::Result<> VSCode::ShowInModelPicker(const std::vector<std::string>& models) {
  if (models.empty()) return {};
  std::string path = stateDatabase();
  // Must be asked before the open below, which creates the file. The answer decides whether the
  // table has to be created.
  bool existed = platform::fileExists(path);
  if (!existed) {
    if (auto ok = platform::makeDirs(base::path::dir(path), 0755); !ok) return base::fail(ok.error().wrap("creating state directory"));
  }
  Database d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    return base::fail(d.error("opening state database"));
  }
  // Lets a statement wait up to five seconds for a lock held by another process before it fails as
  // busy.
  if (sqlite3_exec(d.db, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return base::fail(d.error("configuring state database"));
  }
  if (!existed && sqlite3_exec(d.db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)", nullptr,
                               nullptr, nullptr) != SQLITE_OK) {
    return base::fail(d.error("initializing state database"));
  }
  Json prefs = Json::object();
  if (auto text = d.value("chatModelPickerPreferences")) {
    if (auto v = base::json::parse(*text); v && v->is_object()) prefs = std::move(*v);
  }
  // Maps model name to the identifier VS Code cached for it. Entries of other vendors, and those
  // whose name or identifier is not a non-empty string, are passed over; if a name occurs twice
  // the later entry wins.
  std::map<std::string, std::string> cache;
  if (auto text = d.value("chat.cachedLanguageModels.v2")) {
    if (auto v = base::json::parse(*text); v && v->is_array()) {
      for (auto& e : *v) {
        if (!e.is_object() || !e.contains("metadata") || !e["metadata"].is_object()) continue;
        auto& md = e["metadata"];
        if (md.value("vendor", Json()) != "tarnik") continue;
        Json name = md.value("name", Json()), id = e.value("identifier", Json());
        if (name.is_string() && id.is_string() && !name.get<std::string>().empty() && !id.get<std::string>().empty()) {
          cache[name.get<std::string>()] = id.get<std::string>();
        }
      }
    }
  }
  std::set<std::string> selected;
  for (auto& m : models) {
    for (auto& id : modelVSCodeIDs(m, cache)) {
      prefs[id] = true;
      selected.insert(id);
    }
  }
  // Switches off our identifiers that this call did not select: choosing q:8b turns
  // tarnik/Tarnik/old to false, while copilot/gpt lacks the prefix and keeps its value.
  for (auto& [k, v] : prefs.items()) {
    if (k.starts_with("tarnik/") && !selected.contains(k)) v = false;
  }
  std::string text = base::json::write(prefs);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d.db, "INSERT OR REPLACE INTO ItemTable (key, value) VALUES ('chatModelPickerPreferences', ?)",
                         -1, &st, nullptr) != SQLITE_OK) {
    return base::fail(d.error("updating state database"));
  }
  sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return base::fail(d.error("updating state database"));
  return {};
}

// Compares part by part as numbers, with missing parts and parts holding a non-digit taken as 0.
// So 1.113.0-insider equals 1.113, because 0-insider becomes 0.
int VSCode::compareVersions(std::string_view a, std::string_view b) {
  auto pa = base::split(a, "."), pb = base::split(b, ".");
  auto num = [](const std::vector<std::string>& p, size_t i) -> long long {
    if (i >= p.size() || p[i].empty()) return 0;
    for (char c : p[i]) {
      if (c < '0' || c > '9') return 0;
    }
    return std::strtoll(p[i].c_str(), nullptr, 10);
  };
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = num(pa, i), y = num(pb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool VSCode::versionLessThan(std::string_view a, std::string_view b) { return compareVersions(a, b) < 0; }

std::optional<std::string> VSCode::parseCopilotChatVersion(std::string_view text) {
  for (auto& line : base::split(text, "\n")) {
    if (!base::toLowerAscii(line).starts_with("github.copilot-chat@")) continue;
    return base::trim(line.substr(line.find('@') + 1));
  }
  return std::nullopt;
}

// Stays silent when the command is missing or fails. The version is the first line of the output;
// the lines after it are ignored.
void VSCode::checkVSCodeVersion() {
  std::string script = findBinary();
  if (script.empty()) return;
  auto out = runCapture(script, {"--version"});
  if (!out) return;
  std::string version = base::trim(base::split(base::trim(*out), "\n").front());
  if (versionLessThan(version, kVSCodeMin)) {
    writeErr(fmt::format("\n{}Warning: VS Code version ({}) is older than the recommended version ({}){}\n", kYellow,
                         version, kVSCodeMin, kReset) +
             "Please update VS Code to the latest version.\n\n");
  }
}

void VSCode::checkCopilotChatVersion() {
  std::string script = findBinary();
  if (script.empty()) return;
  auto out = runCapture(script, {"--list-extensions", "--show-versions"});
  if (!out) return;
  auto version = parseCopilotChatVersion(*out);
  if (!version) {
    writeErr(fmt::format("\n{}Warning: GitHub Copilot Chat extension is not installed{}\n", kYellow, kReset) +
             "Install it in VS Code: Extensions → search \"GitHub Copilot Chat\" → Install\n\n");
  } else if (versionLessThan(*version, kCopilotMin)) {
    writeErr(fmt::format("\n{}Warning: GitHub Copilot Chat extension version ({}) is older than the recommended version "
                         "({}){}\n",
                         kYellow, *version, kCopilotMin, kReset) +
             "Please update it in VS Code: Extensions → search \"GitHub Copilot Chat\" → Update\n\n");
  }
}

// Pulls the models the server does not list. An untagged m is satisfied by m:latest, but a tagged
// name must match exactly. If the list cannot be read nothing is pulled, and a failed pull only
// warns so the remaining models still get their turn.
void VSCode::ensureModelsRegistered(const base::Context& ctx, const api::Client& client,
                                    const std::vector<std::string>& models) {
  auto list = client.List(ctx);
  if (!list) return;
  std::set<std::string> names;
  for (auto& m : list->models) names.insert(m.name);
  for (auto& m : models) {
    bool tagged = m.find(':') != std::string::npos;
    if (names.contains(m) || (!tagged && names.contains(m + ":latest"))) continue;
    if (auto ok = pullModel(ctx, client, m, false); !ok) {
      writeErr(fmt::format("{}  Warning: could not register model {}: {}{}\n", kYellow, m, ok.error().message(), kReset));
    }
  }
}

// Each way out returns success, since problems along the way are reported as warnings. Saved
// models take precedence over the model argument, which is used only when none are saved.
base::Result<> VSCode::Run(const std::string& model, const std::vector<std::string>&) {
  if (envconfig::Bool("VELUNOR_VSCODE_DISABLE")()) {
    writeErr("VS Code integration is disabled. Velunor AI runs independently.\n");
    return {};
  }
  checkVSCodeVersion();
  checkCopilotChatVersion();
  std::vector<std::string> models;
  if (auto saved = loadStoredIntegrationConfig("vscode"); saved && !saved->Models.empty()) {
    models = saved->Models;
  } else {
    models = {model};
  }
  api::Client client{envconfig::Host(), nullptr};
  auto ctx = base::Context::background();
  ensureModelsRegistered(ctx, client, models);
  api::ShowRequest req;
  req.model = models.front();
  if (auto shown = client.Show(ctx, req)) {
    if (std::find(shown->capabilities.begin(), shown->capabilities.end(), "tools") == shown->capabilities.end()) {
      writeErr(fmt::format("Note: {} does not support tool calling and may not appear in the Copilot Chat model picker.\n",
                           models.front()));
    }
  }
  writeErr("\nTip: To use Velunor AI models, open Copilot Chat and click the model picker.\n"
           "     If you don't see your models, click \"Other models\" to find them.\n\n");
  // Quit comes before the database write, so the preferences are stored after VS Code has exited
  // or the wait has run out. Declining, or a failed prompt, returns before the database is
  // touched.
  if (IsRunning()) {
    auto yes = ConfirmPrompt("Restart VS Code?");
    if (!yes || !*yes) {
      writeErr("\nTo get the latest model configuration, restart VS Code when you're ready.\n");
      return {};
    }
    Quit();
  }
  if (auto ok = ShowInModelPicker(models); !ok) {
    writeErr(fmt::format("{}  Warning: could not update VS Code model picker: {}{}\n", kYellow, ok.error().message(), kReset));
  }
  if (envconfig::Bool("VELUNOR_VSCODE_AUTO_OPEN")()) FocusVSCode();
  return {};
}

std::shared_ptr<Runner> newVSCode() { return std::make_shared<VSCode>(); }

}  // namespace velunor::launch
