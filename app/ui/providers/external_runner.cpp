/*
 * Finds a separately installed Tarnik on disk and asks its server over HTTP for its models. The
 * two are independent: the server may answer with no program found, and an install may have no
 * server running. Models pass from the raw list through removal of duplicates and sorting to the
 * merge with the caller's list. Nothing is cached, so each scan sends a new request and may take
 * up to the time limit.
 */
#include "app/ui/providers/external_runner.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::ui {

namespace {

// Limits both the context and the HTTP client.
constexpr auto kScanTimeout = std::chrono::seconds(3);

}  // namespace

std::string tarnikExternalInstallPath() {
  const std::string appData = platform::localAppDataDir();
  const std::string programs = platform::programFilesDir();
  // The first match wins, so a user's own install comes before one for the whole machine. A folder
  // with the program's name does not count.
  for (const auto& candidate :
       {base::path::join({appData, "Programs", "Tarnik", "tarnik"}),
        base::path::join({appData, "Programs", "Tarnik", "Tarnik app"}), base::path::join({programs, "Tarnik", "tarnik"}),
        base::path::join({programs, "Tarnik", "Tarnik app"})})
    if (platform::fileExists(candidate) && !platform::isDirectory(candidate)) return candidate;
  if (auto found = platform::lookPath("tarnik", platform::getEnv("PATH"))) return *found;
  return "";
}

std::string tarnikExternalModelRoot() {
  auto home = platform::homeDir();
  if (!home || home->empty()) return "";
  return base::path::join({*home, ".tarnik", "models", "manifests"});
}

// A model folder is enough, so this can be true while the install path is empty.
bool hasExternalTarnikInstall() {
  if (!tarnikExternalInstallPath().empty()) return true;
  std::string root = tarnikExternalModelRoot();
  return !root.empty() && platform::isDirectory(root);
}

// Runs no command, the list comes from the server's API.
std::vector<responses::Model> scanExternalTarnikModelsFromCLI() {
  auto [ctx, cancel] = base::Context::background().withTimeout(kScanTimeout);
  http::ClientOptions opts;
  opts.timeout = kScanTimeout;
  opts.forceHttp11 = true;
  api::Client client{envconfig::ExternalTarnikHost(),
                     std::make_shared<const userAgentTransport>(std::make_shared<const api::HTTPTransport>(opts))};
  auto list = client.List(ctx);
  cancel();
  std::vector<responses::Model> out;
  // A server that is off or too slow is a normal state here and gives an empty list, not an error.
  if (!list) return out;
  for (const auto& m : list->models) {
    responses::Model e;
    e.Model = std::string(kExternalTarnikModelPrefix) + m.name;
    e.DisplayName = m.name + " (Local Tarnik)";
    e.Provider = "tarnik";
    e.Description = "Runs on your separate, explicitly enabled Tarnik server.";
    e.ModifiedAt = m.modifiedAt;
    e.Vision = tarnikModelHasVision(m.name);
    e.SupportsTools = tarnikModelSupportsTools(m.name);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<responses::Model> scanExternalTarnikModels() {
  std::vector<responses::Model> out;
  std::set<std::string> seen;
  for (auto& m : scanExternalTarnikModelsFromCLI())
    if (seen.insert(lowerTrim(m.Model)).second) out.push_back(std::move(m));
  std::stable_sort(out.begin(), out.end(), [](const responses::Model& a, const responses::Model& b) {
    return base::toLowerUnicode(a.Model) < base::toLowerUnicode(b.Model);
  });
  return out;
}

std::vector<responses::Model> appendConfiguredExternalTarnikModels(std::vector<responses::Model> models,
                                                                   std::string_view search,
                                                                   const store::VelunorConfig& cfg) {
  // Tested before the scan, so no request is sent with the switch off or without an install.
  if (!cfg.ShowTarnikLocalModels || !hasExternalTarnikInstall()) return models;
  std::set<std::string> present;
  for (const auto& m : models) present.insert(lowerTrim(m.Model));
  for (auto& m : scanExternalTarnikModels()) {
    std::string id = lowerTrim(m.Model);
    // The id includes the prefix, so a search for part of the prefix matches every external model.
    if (!search.empty() && !base::contains(id, search)) continue;
    // Models the caller already has stay as they are, and the scanned copy is dropped.
    if (!present.insert(id).second) continue;
    models.push_back(std::move(m));
  }
  return models;
}

base::Result<> getTarnikLocalStatus(Server& s, http::ResponseWriter& w, http::Request&) {
  auto got = s.Store.VelunorConfig();
  if (got.Error) return base::fail(*got.Error);
  // Counts whatever the server lists, even with no install found. With the switch off the server
  // is not asked.
  int64_t count = got.Config.ShowTarnikLocalModels ? static_cast<int64_t>(scanExternalTarnikModels().size()) : 0;
  return writeJSON(w, {{"installed", hasExternalTarnikInstall()}, {"binaryPath", tarnikExternalInstallPath()},
                  {"modelCount", count}});
}

}  // namespace velunor::ui
