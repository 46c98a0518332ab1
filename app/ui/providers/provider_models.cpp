/*
 * Turns a provider name into that provider's model list and serves two HTTP routes from it: one
 * sends a whole catalogue, the other the abilities of a single model. Both lookups meet in
 * dispatch, which normalizes the name, picks a fetch function and, when asked, cuts the result to
 * the models selected in the configuration. The result has three states that callers keep apart:
 * an error, no list for a provider without a catalogue, and a list that may be empty. Each route
 * loads the configuration per request and puts a 15-second limit on its catalogue calls.
 */
#include "app/ui/providers/provider_models.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api/types.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/provider_config.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/providers/provider_errors.hpp"
#include "app/ui/providers/provider_catalogues.hpp"
#include "app/ui/providers/provider_routes.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/request_body.hpp"
#include "app/ui/server.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using responses::Model;
using OJson = nlohmann::ordered_json;

namespace {

using Fetch = FetchedModels (*)(const base::Context&, const store::VelunorConfig&);

// Any error of a catalogue is a failure here, even where a built-in list came with it.
base::Result<std::vector<Model>> live(Fetch fetch, const base::Context& ctx, const store::VelunorConfig& cfg) {
  auto got = fetch(ctx, cfg);
  if (got.Error) return std::unexpected(*got.Error);
  return std::move(got.Models);
}

// A failed fetch is returned before the selection is looked at, because the filter adds
// placeholder entries for selected ids it cannot find and would otherwise make a dead provider
// look alive. With nothing selected the catalogue comes back whole.
base::Result<std::vector<Model>> configured(std::string_view provider, Fetch fetch, const base::Context& ctx,
                                            const store::VelunorConfig& cfg) {
  auto models = live(fetch, ctx, cfg);
  if (!models) return models;
  auto [selected, def] = selectedModelsForProvider(provider, cfg);
  return filterProviderModelsBySelection(provider, *models, selected, def);
}

// The id is compared with the output of normalizeProviderID and is also the key for the provider's
// selection, so it has to be spelt as both expect.
struct CatalogueRow {
  std::string_view id;
  Fetch fetch;
};
// OpenRouter and velunorconnect have no row because dispatch answers them before it scans this
// table.
constexpr CatalogueRow kCatalogues[] = {
    {"openai", fetchOpenAIModels},           {"googleai", fetchGoogleAIModels}, {"claude", fetchClaudeModels},
    {"huggingface", fetchHuggingFaceModels}, {"xai", fetchXAIModels},         {"puter", fetchPuterModels},
    {"airllm", fetchAirLLMModels},
};

// The cutToSelection flag reaches only the providers in kCatalogues: openrouter comes from the
// same configured function either way, and velunorconnect has one model at most.
ProviderModels dispatch(const base::Context& ctx, std::string_view provider, const store::VelunorConfig& cfg,
                        bool cutToSelection) {
  std::string p = normalizeProviderID(provider);
  // Lifts a plain list into the three-state result. An empty vector stays a list without entries
  // and does not become nullopt.
  auto wrap = [](base::Result<std::vector<Model>> r) -> ProviderModels {
    if (!r) return std::unexpected(r.error());
    return std::optional<std::vector<Model>>(std::move(*r));
  };
  if (p == "openrouter") return wrap(configuredOpenRouterModels(ctx, cfg));
  if (p == "velunorconnect") {
    auto phone = velunorConnectConfiguredModel(cfg);
    if (!phone) return std::nullopt;
    return std::optional<std::vector<Model>>(std::vector<Model>{*phone});
  }
  for (const auto& row : kCatalogues)
    if (row.id == p) return wrap(cutToSelection ? configured(row.id, row.fetch, ctx, cfg) : live(row.fetch, ctx, cfg));
  return std::nullopt;
}

}  // namespace

// Each expansion binds one id and fetch function to configured(). The pair has to agree with the
// row in kCatalogues, or the named function and configuredModelsForProvider would give different
// lists for one provider.
#define VELUNOR_CONFIGURED_MODELS(fn, id, fetch)                                                                \
  base::Result<std::vector<Model>> fn(const base::Context& ctx, const store::VelunorConfig& cfg) {             \
    return configured(id, fetch, ctx, cfg);                                                                    \
  }
VELUNOR_CONFIGURED_MODELS(configuredOpenAIModels, "openai", fetchOpenAIModels)
VELUNOR_CONFIGURED_MODELS(configuredGoogleAIModels, "googleai", fetchGoogleAIModels)
VELUNOR_CONFIGURED_MODELS(configuredClaudeModels, "claude", fetchClaudeModels)
VELUNOR_CONFIGURED_MODELS(configuredHuggingFaceModels, "huggingface", fetchHuggingFaceModels)
VELUNOR_CONFIGURED_MODELS(configuredXAIModels, "xai", fetchXAIModels)
VELUNOR_CONFIGURED_MODELS(configuredPuterModels, "puter", fetchPuterModels)
VELUNOR_CONFIGURED_MODELS(configuredAirLLMModels, "airllm", fetchAirLLMModels)
#undef VELUNOR_CONFIGURED_MODELS

ProviderModels availableModelsForProvider(const base::Context& ctx, std::string_view provider,
                                          const store::VelunorConfig& cfg) {
  return dispatch(ctx, provider, cfg, false);
}

ProviderModels configuredModelsForProvider(const base::Context& ctx, std::string_view provider,
                                           const store::VelunorConfig& cfg) {
  return dispatch(ctx, provider, cfg, true);
}

RemoteModelDetails remoteProviderModelDetails(const base::Context& ctx, std::string_view provider,
                                              std::string_view modelID, const store::VelunorConfig& cfg) {
  std::string_view id = base::trimSpace(modelID);
  // Tested before "completion" is put in, which is why a blank id ends with no capabilities and
  // costs no request.
  if (id.empty()) return {};
  RemoteModelDetails out{.Capabilities = {"completion"}};
  auto models = configuredModelsForProvider(ctx, provider, cfg);
  // A fetch error and a provider without a list end the same way, so the caller cannot tell from
  // the result that the provider failed.
  if (!models || !*models) return out;
  for (const auto& m : **models) {
    // The whole id is compared, prefix included: "OPENAI/GPT-4O" finds "openai/gpt-4o", but
    // "gpt-4o" alone does not. The first match decides.
    if (!base::equalFold(base::trimSpace(m.Model), id)) continue;
    if (m.Vision) out.Capabilities.push_back("vision");
    if (m.SupportsTools) out.Capabilities.push_back("tools");
    out.ContextLength = m.ContextLength;
    return out;
  }
  return out;
}

std::vector<std::string> capabilitiesForRemoteProviderModel(const base::Context& ctx, std::string_view provider,
                                                            std::string_view modelID,
                                                            const store::VelunorConfig& cfg) {
  return remoteProviderModelDetails(ctx, provider, modelID, cfg).Capabilities;
}

base::Result<> getProviderModels(Server& s, http::ResponseWriter& w, http::Request& r) {
  // Each way out below calls cancel by hand, so a new early return needs its own call.
  auto [ctx, cancel] = r.context().withTimeout(std::chrono::seconds(15));
  auto cfg = loadVelunorConfig(s);
  if (!cfg) {
    cancel();
    return std::unexpected(cfg.error());
  }
  std::string provider = normalizeProviderID(r.url.queryValue("provider"));
  // Answered here as plain text with status 400; a returned error would reach the client as a JSON
  // reply with status 500.
  if (provider.empty()) {
    cancel();
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(400);
    (void)w.write("provider is required\n");
    return {};
  }
  auto models = availableModelsForProvider(ctx, provider, *cfg);
  cancel();
  if (!models) {
    // A provider that cannot be reached gets a readable sentence; other errors keep their own text
    // behind "failed to fetch openai models: ".
    if (auto words = unreachableInWords(models.error().message(), provider)) return base::fail(*words);
    return base::fail(models.error().wrap(fmt::format("failed to fetch {} models", provider)));
  }
  return writeJSON(w, responses::ModelsResponse{std::move(*models)}.toJson());
}

base::Result<> modelCapabilities(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto posted = readBodyText(r, "model");
  if (!posted) return base::fail(posted.error());
  std::string modelID = base::trim(*posted);
  if (modelID.empty()) return base::fail("model is required");
  auto cfg = loadVelunorConfig(s);
  if (!cfg) return std::unexpected(cfg.error());

  responses::ModelCapabilitiesResponse caps;
  std::string provider = configuredModelProviderName(modelID, *cfg);
  if (provider == "tarnik") {
    // The offline brain is described without asking the runner: two fixed abilities, and vision if
    // its base model has it.
    if (base::equalFold(modelID, kOfflineBrainModelID)) {
      caps.Capabilities = {"completion", "tools"};
      if (tarnikModelHasVision(cfg->OfflineBrainBaseModel)) caps.Capabilities.push_back("vision");
    } else {
      auto client = inferenceClientForModel(s, modelID, *cfg);
      if (!client) return std::unexpected(client.error());
      api::ShowRequest req;
      req.model = client->Name;
      // A failed Show is not an error of the route: the list stays empty and the reply is still a
      // 200.
      if (auto shown = client->Client.Show(r.context(), req)) caps.Capabilities = shown->capabilities;
    }
  } else {
    auto [ctx, cancel] = r.context().withTimeout(std::chrono::seconds(15));
    caps.Capabilities = capabilitiesForRemoteProviderModel(ctx, provider, modelID, *cfg);
    cancel();
  }
  return writeJSON(w, caps.toJson());
}

}  // namespace velunor::ui
