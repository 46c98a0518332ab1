// The model picker's list: the active provider's models only, narrowed by an optional search.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/providers/external_runner.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/providers/provider_models.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using responses::Model;

namespace {

// This tag is cut from a runner name before it is searched or shown; other tags such as ":cloud"
// stay part of the name.
constexpr std::string_view kLatestSuffix = ":latest";

// Embedding models: every family they report is a "bert" one.
bool embeddingOnly(const std::vector<std::string>& families) {
  // Without this test the loop below would return true for an empty list, and runner models that
  // report no families would drop out of the picker.
  if (families.empty()) return false;
  for (const auto& f : families)
    if (!base::contains(base::toLowerUnicode(f), "bert")) return false;
  return true;
}

// Expects `search` already trimmed and lower-cased, because only the name is folded here. The
// runner's order is kept.
std::vector<Model> runnerModels(const api::ListResponse& list, std::string_view search, bool haveTarnikKey) {
  std::vector<Model> out;
  for (const auto& m : list.models) {
    if (embeddingOnly(m.details.families)) continue;
    std::string name = m.name;
    if (name.size() >= kLatestSuffix.size() && base::endsWith(name, kLatestSuffix))
      name.resize(name.size() - kLatestSuffix.size());
    std::string lower = base::toLowerUnicode(name);
    if (!search.empty() && !base::contains(lower, search)) continue;
    // Tested after the ":latest" cut, so a name ending in "cloud:latest" counts as hosted too.
    bool cloud = base::endsWith(lower, "cloud");
    // Only the product's own models, and hosted ones once the user has a key for them.
    if (!base::startsWith(lower, "velunor/") && !cloud) continue;
    // The product's prefix does not stand in for a key: "velunor/echo:cloud" passes the test above
    // and is still dropped here when the key is blank.
    if (cloud && !haveTarnikKey) continue;
    // The entry keeps the runner's spelling of the name; the lower-case copy serves the tests
    // only.
    out.push_back(Model{.Model = name,
                        .Digest = m.digest,
                        .ModifiedAt = m.modifiedAt,
                        .Cloud = cloud,
                        .Provider = "tarnik",
                        .Vision = tarnikModelHasVision(name),
                        .SupportsTools = tarnikModelSupportsTools(name)});
  }
  return out;
}

bool matches(std::string_view text, std::string_view search) {
  return base::contains(base::toLowerUnicode(text), search);
}

// Every runner and remote call runs under ctx.
base::Result<std::vector<Model>> modelList(const Server& s, const base::Context& ctx, std::string_view query) {
  auto cfg = loadVelunorConfig(s);
  if (!cfg) return base::fail(cfg.error());
  // Folded once here, since the filters below compare it with lower-case text and do not fold it
  // again.
  const std::string search = lowerTrim(query);
  const std::string provider = velunorActiveProvider(*cfg);
  const bool haveTarnikKey = !base::trimSpace(cfg->TarnikAPIKey).empty();

  // Any other provider is answered entirely in this branch, so the runner, the offline brain and
  // the phone are left out of its list.
  if (provider != "tarnik") {
    auto models = configuredModelsForProvider(ctx, provider, *cfg);
    if (!models) return base::fail(models.error().wrap(fmt::format("failed to fetch {} models", provider)));
    std::vector<Model> out;
    // An absent list is treated as an empty one. value_or returns a new vector, so moving entries
    // out of it leaves `models` as it was.
    for (auto& m : models->value_or(std::vector<Model>{}))
      if (search.empty() || matches(m.Model, search)) out.push_back(std::move(m));
    return out;
  }

  auto list = s.inferenceClient().List(ctx);
  if (!list) return base::fail(list.error().wrap("failed to fetch models"));
  std::vector<Model> out = runnerModels(*list, search, haveTarnikKey);

  // The two search tests cover different spellings: "offline-brain:" is found in the ID, "offline
  // brain" with a space in the lower-case display name.
  if (velunorOfflineBrainCompiled(*cfg) &&
      (search.empty() || base::contains(kOfflineBrainModelID, search) ||
       base::contains(std::string_view("velunor offline brain"), search))) {
    out.push_back(Model{.Model = std::string(kOfflineBrainModelID),
                        .Provider = "tarnik",
                        .DisplayName = "Velunor Offline Brain",
                        .Description = "Compiled local brain built from your learning profile, uploaded learning "
                                       "files, and saved workflow signals.",
                        .Vision = tarnikModelHasVision(cfg->OfflineBrainBaseModel),
                        .SupportsTools = true});
  }
  if (auto phone = velunorConnectConfiguredModel(*cfg)) {
    if (search.empty() || matches(phone->Model, search) || matches(phone->DisplayName, search) ||
        matches(phone->Description, search))
      out.push_back(std::move(*phone));
  }
  return appendConfiguredExternalTarnikModels(std::move(out), search, *cfg);
}

}  // namespace

base::Result<> listModels(Server& s, http::ResponseWriter& w, http::Request& r) {
  // One deadline of 15 seconds is shared by all the calls made for the list, rather than granted
  // to each.
  auto [ctx, cancel] = r.context().withTimeout(std::chrono::seconds(15));
  auto models = modelList(s, ctx, r.url.queryValue("q"));
  // Called before the result is examined, so success and failure both release the context.
  cancel();
  if (!models) return base::fail(models.error());
  return writeJSON(w, responses::ModelsResponse{std::move(*models)}.toJson());
}

}  // namespace velunor::ui
