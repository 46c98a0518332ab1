// Pi: installed with npm on demand, pointed at the runner through its models and settings files,
// its web-search package kept (with the user's consent), then started attached.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "api/types.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "cmd/internal/fileutil/fileutil.hpp"
#include "cmd/launch/client.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/readiness.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::launch {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kModelsFile = ".pi/agent/models.json";
constexpr std::string_view kSettingsFile = ".pi/agent/settings.json";
// The bare name appears in messages; the "npm:" form below is what pi receives as an argument and
// what its package list is searched for.
constexpr std::string_view kWebSearch = "@tarnik/pi-web-search";
constexpr std::string_view kWebSearchSource = "npm:@tarnik/pi-web-search";
// A message that sets one of these colours must end with kReset, or the colour carries on into
// whatever the terminal shows next.
constexpr const char* kWhite = "\033[37m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kReset = "\033[0m";

// Fails when the home folder is unknown; Edit returns that error, while Paths and Models give an
// empty list.
base::Result<std::string> homeFile(std::string_view rel) {
  auto home = platform::homeDir();
  if (!home) return base::fail("cannot find the home folder", base::ErrorKind::NotFound);
  return base::path::join(*home, rel);
}

// A missing file, unparsable text or a value that is no object gives an empty object, so Edit can
// add its keys without further checks.
Json readLenient(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return Json::object();
  auto v = base::json::parse(*text);
  if (!v || !v->is_object()) return Json::object();
  return std::move(*v);
}

std::string encode(const Json& v) { return base::json::write(v, {.indent = "  "}); }

// Runs a helper with our standard output and error, no input.
base::Result<> runVisible(const std::string& program, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.in = platform::Input::null();
  o.out = platform::Output::inherit();
  o.err = platform::Output::inherit();
  return runToEnd(std::move(o));
}

}  // namespace

// Builds one model entry, marked with `_launch` so that piRebuildModels may later drop or replace
// it. It never fails: if the model cannot be queried, the entry holds just its id, the mark and a
// known cloud limit.
Json piCreateConfig(const base::Context& ctx, const api::Client& client, const std::string& model) {
  Json m = {{"id", model}, {"_launch", true}};
  auto limit = lookupCloudModelLimit(model);
  // Set before the query so it serves as the fallback; a positive context length from the model
  // itself overwrites it.
  if (limit) m["contextWindow"] = limit->Context;
  api::ShowRequest req;
  req.model = model;
  auto shown = client.Show(ctx, req);
  if (!shown) return m;
  auto has = [&](std::string_view c) {
    return std::find(shown->capabilities.begin(), shown->capabilities.end(), c) != shown->capabilities.end();
  };
  m["input"] = has("vision") ? Json::array({"text", "image"}) : Json::array({"text"});
  if (has("thinking")) m["reasoning"] = true;
  if (shown->modelInfo.is_object()) {
    for (auto& [k, v] : shown->modelInfo.items()) {
      // The key's prefix varies by model, so only the ending is compared: "x.context_length" with
      // 4096 gives a window of 4096. The first such key decides; if its value is not a positive
      // number, the search stops and the earlier window stays.
      if (!base::endsWith(k, ".context_length")) continue;
      if (v.is_number() && v.get<double>() > 0) {
        m["contextWindow"] = static_cast<int64_t>(v.get<double>());
        return m;
      }
      break;
    }
  }
  return m;
}

// Merges the stored list with the selection. Stored entries come first in their old order, then
// new ones in selection order. With the user's "u", launcher entries "a" and "b", and the
// selection {"b", "c"}, the result is "u", "b", "c": "a" is dropped and only "c" is created.
Json piRebuildModels(const Json& old, const std::vector<std::string>& models,
                     const std::function<Json(const std::string&)>& create) {
  // Holds the models still without a launcher entry; an id is taken out once its entry is in the
  // result.
  std::vector<std::string> wanted = models;
  auto isWanted = [&](const std::string& id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); };
  Json out = Json::array();
  if (old.is_array()) {
    for (auto& e : old) {
      if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) continue;
      // An entry without a true `_launch` is the user's and is copied unchanged, selected or not.
      if (!(e.contains("_launch") && e["_launch"] == true)) {
        out.push_back(e);
        continue;
      }
      std::string id = e["id"];
      if (!isWanted(id)) continue;
      bool hasWindow = e.contains("contextWindow") && e["contextWindow"].is_number() && e["contextWindow"].get<double>() > 0;
      // A cloud model stored without a usable window is left out here but stays in `wanted`, so
      // the loop below creates it with its limit.
      if (!hasWindow && lookupCloudModelLimit(id)) continue;  // built again below
      out.push_back(e);
      wanted.erase(std::find(wanted.begin(), wanted.end(), id));
    }
  }
  for (auto& m : models) {
    if (!isWanted(m)) continue;
    out.push_back(create(m));
    wanted.erase(std::find(wanted.begin(), wanted.end(), m));
  }
  return out;
}

namespace {

class Pi final : public Runner, public Editor {
 public:
  std::string String() const override { return "Pi"; }

  std::vector<std::string> Paths() override {
    std::vector<std::string> out;
    for (auto rel : {kModelsFile, kSettingsFile}) {
      if (auto p = homeFile(rel); p && platform::fileExists(*p)) out.push_back(*p);
    }
    return out;
  }

  // Writes the model list before the settings that name a default from it, and stops if the first
  // write fails. An empty selection changes nothing, as models.front() needs an element.
  base::Result<> Edit(const std::vector<std::string>& models) override {
    if (models.empty()) return {};
    auto path = homeFile(kModelsFile);
    if (!path) return std::unexpected(path.error());
    if (auto ok = platform::makeDirs(base::path::dir(*path), 0755); !ok) return ok;
    Json file = readLenient(*path);
    Json providers = file.contains("providers") && file["providers"].is_object() ? file["providers"] : Json::object();
    // Null stands for a missing or malformed provider and triggers the defaults below; a stored
    // object keeps its address and key.
    Json tarnik = providers.contains("tarnik") && providers["tarnik"].is_object() ? providers["tarnik"] : Json();
    if (!tarnik.is_object()) {
      tarnik = {{"baseUrl", envconfig::Host().String() + "/v1"}, {"api", "openai-completions"}, {"apiKey", "tarnik"}};
    }
    api::Client client{envconfig::Host(), nullptr};
    auto ctx = base::Context::background();
    // A model is queried only when piRebuildModels needs a new entry, so a stored entry that is
    // kept costs no request.
    tarnik["models"] = piRebuildModels(tarnik.contains("models") ? tarnik["models"] : Json(), models,
                                       [&](const std::string& m) { return piCreateConfig(ctx, client, m); });
    providers["tarnik"] = std::move(tarnik);
    file["providers"] = std::move(providers);
    if (auto ok = fileutil::WriteWithBackup(*path, encode(file)); !ok) return ok;

    auto settingsPath = homeFile(kSettingsFile);
    if (!settingsPath) return std::unexpected(settingsPath.error());
    // No folder is created here because both files share the one made above.
    Json settings = readLenient(*settingsPath);
    settings["defaultProvider"] = "tarnik";
    settings["defaultModel"] = models.front();
    return fileutil::WriteWithBackup(*settingsPath, encode(settings));
  }

  std::vector<std::string> Models() override {
    auto path = homeFile(kModelsFile);
    if (!path) return {};
    auto file = fileutil::ReadJSON(*path);
    if (!file) return {};
    std::vector<std::string> ids;
    auto p = file->find("providers");
    if (p == file->end() || !p->is_object()) return {};
    auto t = p->find("tarnik");
    if (t == p->end() || !t->is_object()) return {};
    auto m = t->find("models");
    if (m == t->end() || !m->is_array()) return {};
    for (auto& e : *m) {
      if (e.is_object() && e.contains("id") && e["id"].is_string()) ids.push_back(e["id"]);
    }
    // Sorted by name, so the order says nothing about which model is the default; that is kept in
    // the settings file.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The model argument is unused, since Edit has put the default into Pi's settings. The steps run
  // in order: npm and pi must be there or the launch ends, while trouble with the web-search
  // package only prints a warning.
  base::Result<> Run(const std::string&, const std::vector<std::string>& args) override {
    writeErr(fmt::format("\n{}Preparing Pi...{}\n", kWhite, kReset));
    if (auto ok = ensureNpmInstalled(); !ok) return ok;
    writeErr(fmt::format("{}Checking Pi installation...{}\n", kWhite, kReset));
    auto pi = ensurePiInstalled();
    if (!pi) return std::unexpected(pi.error());
    ensurePiWebSearchPackage(*pi);
    writeErr(fmt::format("\n{}Launching Pi...{}\n\n", kWhite, kReset));
    auto path = findOnPath(*pi);
    if (!path) return std::unexpected(path.error());
    return runAttached(*path, args, environWith({}));
  }
};

}  // namespace

// Required even when pi is already installed, because Run calls this first.
base::Result<> ensureNpmInstalled() {
  if (findOnPath("npm")) return {};
  return base::fail(fmt::format("npm (Node.js) is required to launch pi\n\nInstall it first:\n  {}", urls::kNodeDownload));
}

// Returns the command name, not a path; callers look it up on PATH themselves. An existing pi
// returns at once, without a prompt or an upgrade.
base::Result<std::string> ensurePiInstalled() {
  if (findOnPath("pi")) return std::string("pi");
  auto npm = findOnPath("npm");
  if (!npm) {
    return base::fail(fmt::format(
        "pi is not installed and required dependencies are missing\n\nInstall the following first:\n  npm (Node.js): {}",
        urls::kNodeDownload));
  }
  auto yes = ConfirmPrompt("Pi is not installed. Install with npm?");
  if (!yes) return std::unexpected(yes.error());
  // A failed prompt and a plain "no" both end the launch, but the first keeps its own error.
  if (!*yes) return base::fail("pi installation cancelled");
  writeErr("\nInstalling Pi...\n");
  if (auto ok = runVisible(*npm, {"install", "-g", std::string(urls::kPiPackage) + "@latest"}); !ok) {
    return base::fail(ok.error().wrap("failed to install pi"));
  }
  // A successful npm run does not prove that its global program folder is on PATH, so the lookup
  // is repeated before success is reported.
  if (!findOnPath("pi")) {
    return base::fail("pi was installed but the binary was not found on PATH\n\nYou may need to restart your shell");
  }
  writeErr(fmt::format("{}Pi installed successfully{}\n\n", kGreen, kReset));
  return std::string("pi");
}

// Only a status known to be disabled turns the setup off. If the status cannot be determined, the
// package is still managed.
bool shouldManagePiWebSearch() {
  auto [disabled, known] = cloudStatusDisabled(base::Context::background(), api::Client{envconfig::Host(), nullptr});
  return !(known && disabled);
}

// Runs pi's own list command and looks for a line that begins with the source once the surrounding
// blanks are trimmed, so indented lines count too. False means the list ran without a match; a
// failed run is an error, which keeps the caller from taking it for "not installed".
base::Result<bool> piPackageInstalled(const std::string& pi, std::string_view source) {
  auto path = findOnPath(pi);
  if (!path) return std::unexpected(path.error());
  platform::ProcessOptions o;
  o.argv = {*path, "list"};
  o.out = platform::Output::capture();
  // Merged with standard output so that a failing command's explanation ends up in the error text
  // below.
  o.err = platform::Output::sameAsStdout();
  auto r = platform::run(base::Context::background(), std::move(o));
  if (!r) return std::unexpected(r.error());
  std::string out = base::trim(r->out);
  if (!r->status.success()) {
    base::Error e(r->status.text());
    if (out.empty()) return base::fail(e);
    return base::fail(e.rewrap(e.message() + ": " + out));
  }
  for (auto& line : base::split(r->out, "\n")) {
    if (base::trim(line).starts_with(source)) return true;
  }
  return false;
}

// Returns nothing on purpose for its caller: each failure is printed as a warning and Run goes on
// to start Pi without the package being set up.
void ensurePiWebSearchPackage(const std::string& pi) {
  if (!shouldManagePiWebSearch()) {
    writeErr(fmt::format("{}Cloud is disabled; skipping {} setup.{}\n", kWhite, kWebSearch, kReset));
    return;
  }
  writeErr(fmt::format("{}Checking Pi web search package...{}\n", kWhite, kReset));
  auto installed = piPackageInstalled(pi, kWebSearchSource);
  if (!installed) {
    writeErr(fmt::format("{}  Warning: could not check {} installation: {}{}\n", kYellow, kWebSearch,
                         installed.error().message(), kReset));
    return;
  }
  // Decides both the wording and the pi subcommand: `verb` is shown in warnings and also passed as
  // the first argument.
  const bool update = *installed;
  const char* verb = update ? "update" : "install";
  // Code from the registry starts inside the agent: only with the user's yes.
  auto yes = ConfirmPrompt(fmt::format("{} {}?", update ? "Update" : "Install", kWebSearch));
  // Folds a failed prompt and a "no" into one warning path, so nothing is run in either case.
  std::optional<base::Error> refused;
  if (!yes) refused = yes.error();
  else if (!*yes) refused = base::Error("cancelled");
  if (refused) {
    writeErr(fmt::format("{}  Warning: could not {} {}: {}{}\n", kYellow, verb, kWebSearch, refused->message(), kReset));
    return;
  }
  writeErr(fmt::format("{}{} {}...{}\n", kWhite, update ? "Updating" : "Installing", kWebSearch, kReset));
  auto path = findOnPath(pi);
  // A failed lookup is turned into the same result type as a failed run, so one check below
  // reports both.
  base::Result<> ok = path ? runVisible(*path, {verb, std::string(kWebSearchSource)}) : base::Result<>(std::unexpected(path.error()));
  if (!ok) {
    writeErr(fmt::format("{}  Warning: could not {} {}: {}{}\n", kYellow, verb, kWebSearch, ok.error().message(), kReset));
  } else {
    writeErr(fmt::format("{}  ✓ {} {}{}\n", kGreen, update ? "Updated" : "Installed", kWebSearch, kReset));
  }
}

std::shared_ptr<Runner> newPi() { return std::make_shared<Pi>(); }

}  // namespace velunor::launch
