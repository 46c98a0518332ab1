/*
 * Decides which provider a model id belongs to, whether a provider is usable and which of its
 * models the user selected, all from the configuration and the spelling of ids. The table
 * kRemoteProviders links a provider id to its configuration fields, and most functions here reach
 * those fields through it. For an id, configuredModelProviderName looks at the user's selections
 * first and leaves the rest to modelProviderName, which goes by prefix and name and ends at
 * "tarnik". For ids of that last kind, inferenceClientForModel then chooses between the built-in
 * engine and the external one.
 */
#include "app/ui/providers/providers.hpp"

#include <array>
#include <map>
#include <optional>

#include "app/store/live_config.hpp"
#include "app/ui/providers/phone_bridge.hpp"
#include "app/ui/runner_client.hpp"
#include "app/ui/server.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::ui {

using store::VelunorConfig;

namespace {

// One remote provider's keys in the configuration. AirLLM has no credential.
struct RemoteProvider {
  std::string_view id;
  bool VelunorConfig::*enabled;
  // Null where no key is needed. It has to be tested before use, since reading through a null
  // member pointer is undefined.
  std::string VelunorConfig::*credential;
  std::vector<std::string> VelunorConfig::*selected;
  std::string VelunorConfig::*defaultModel;
};

// An id listed in kActiveCandidates or kSelectionOrder needs a row here: the loops over those
// arrays use the lookup result without testing it for null.
constexpr std::array<RemoteProvider, 8> kRemoteProviders = {{
    {"openrouter", &VelunorConfig::OpenRouterEnabled, &VelunorConfig::OpenRouterAPIKey,
     &VelunorConfig::OpenRouterSelectedModels, &VelunorConfig::OpenRouterDefaultModel},
    {"openai", &VelunorConfig::OpenAIEnabled, &VelunorConfig::OpenAIAPIKey, &VelunorConfig::OpenAISelectedModels,
     &VelunorConfig::OpenAIDefaultModel},
    {"googleai", &VelunorConfig::GoogleAIEnabled, &VelunorConfig::GoogleAIAPIKey,
     &VelunorConfig::GoogleAISelectedModels, &VelunorConfig::GoogleAIDefaultModel},
    {"claude", &VelunorConfig::ClaudeEnabled, &VelunorConfig::ClaudeAPIKey, &VelunorConfig::ClaudeSelectedModels,
     &VelunorConfig::ClaudeDefaultModel},
    {"huggingface", &VelunorConfig::HuggingFaceEnabled, &VelunorConfig::HuggingFaceAPIKey,
     &VelunorConfig::HuggingFaceSelectedModels, &VelunorConfig::HuggingFaceDefaultModel},
    {"xai", &VelunorConfig::XAIEnabled, &VelunorConfig::XAIAPIKey, &VelunorConfig::XAISelectedModels,
     &VelunorConfig::XAIDefaultModel},
    {"puter", &VelunorConfig::PuterEnabled, &VelunorConfig::PuterAuthToken, &VelunorConfig::PuterSelectedModels,
     &VelunorConfig::PuterDefaultModel},
    {"airllm", &VelunorConfig::AirLLMEnabled, nullptr, &VelunorConfig::AirLLMSelectedModels,
     &VelunorConfig::AirLLMDefaultModel},
}};

// Compares exactly, so names from outside have to be trimmed and lower-cased first. Null for
// "tarnik", "velunorconnect" and unknown names.
const RemoteProvider* remoteProvider(std::string_view id) {
  for (const auto& p : kRemoteProviders)
    if (p.id == id) return &p;
  return nullptr;
}

// Providers the model list may show instead of the built-in runner.
constexpr std::array<std::string_view, 8> kActiveCandidates = {"xai",    "puter",    "airllm",     "claude",
                                                               "openai", "googleai", "openrouter", "huggingface"};

// Providers matched by their selection after OpenRouter, in this order.
constexpr std::array<std::string_view, 7> kSelectionOrder = {"puter",  "claude",   "huggingface", "openai",
                                                             "googleai", "airllm", "xai"};

// Id prefixes that name their provider, tested in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kModelPrefixes = {{
    {"velunor-connect/", "velunorconnect"},
    {"anthropic/", "claude"},
    {"huggingface/", "huggingface"},
    {"openai/", "openai"},
    {"google/", "googleai"},
    {"airllm/", "airllm"},
    {"puter/", "puter"},
    {"x-ai/", "xai"},
    {"xai/", "xai"},
}};

// Searched for anywhere in a name with a slash, even inside longer words, so a short addition can
// claim many more ids for OpenRouter.
constexpr std::array<std::string_view, 18> kOpenRouterNameWords = {
    "grok",    "gpt",     "openai", "anthropic",  "google", "claude", "gemini",  "deepseek", "moonshot",
    "minimax", "glm",     "kimi",   "perplexity", "meta",   "qwen",   "mistral", "llama",    "gemma",
};

}  // namespace

std::string lowerTrim(std::string_view s) { return base::toLowerUnicode(base::trimSpace(s)); }

bool containsAny(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words)
    if (base::contains(text, w)) return true;
  return false;
}

// Both switches and both texts are needed; a text of spaces counts as missing.
bool velunorOfflineBrainCompiled(const VelunorConfig& cfg) {
  return cfg.OfflineBrainEnabled && cfg.OfflineBrainModelEnabled && !base::trimSpace(cfg.OfflineBrainCompiledAt).empty() &&
         !base::trimSpace(cfg.OfflineBrainBaseModel).empty();
}

// Unlike most id tests here this one minds case: the prefix has to be spelt exactly.
bool isExternalTarnikModelID(std::string_view modelID) {
  return base::startsWith(base::trimSpace(modelID), kExternalTarnikModelPrefix);
}

// The preferred provider counts only while it is switched on. Its key is not looked at, so the
// answer can be a provider that providerEnabled rejects.
std::string velunorActiveProvider(const VelunorConfig& cfg) {
  std::string p = lowerTrim(cfg.PreferredAIProvider);
  for (std::string_view c : kActiveCandidates)
    if (p == c && cfg.*(remoteProvider(c)->enabled)) return p;
  return "tarnik";
}

bool providerEnabled(std::string_view provider, const VelunorConfig& cfg) {
  std::string p = lowerTrim(provider);
  if (p == "velunorconnect") {
    return cfg.VelunorConnectEnabled && cfg.VelunorConnectStatus == "connected" && cfg.VelunorConnectLocalLLMEnabled &&
           cfg.VelunorConnectRuntimeReady && !base::isBlank(velunorConnectBridgeURL(cfg));
  }
  const RemoteProvider* rp = remoteProvider(p);
  // Names without a row count as enabled, which covers "tarnik" and also names nobody knows.
  if (!rp) return true;
  if (!(cfg.*(rp->enabled))) return false;
  // The switch alone is not enough where a key is needed: openai with a blank key is off, while
  // airllm passes on its switch.
  return !rp->credential || !base::isBlank(cfg.*(rp->credential));
}

bool isOpenRouterModelName(std::string_view name) {
  std::string n = lowerTrim(name);
  // This mark is enough by itself, even without a slash in the name.
  if (base::contains(n, ":free")) return true;
  std::string_view rest = n;
  if (base::startsWith(rest, "~")) rest.remove_prefix(1);
  // Keeps plain local names out: "llama3" stops here although it contains a listed word, while
  // "meta/llama3" goes on and matches.
  if (rest.find('/') == std::string_view::npos) return false;
  for (std::string_view w : kOpenRouterNameWords)
    if (base::contains(rest, w)) return true;
  return false;
}

std::string modelProviderName(std::string_view modelID) {
  std::string id = lowerTrim(modelID);
  // The prefixes have to be tried before the OpenRouter words, since "openai/gpt-4o" has a slash
  // and contains "gpt" and would otherwise be taken for an OpenRouter model.
  for (const auto& [prefix, provider] : kModelPrefixes)
    if (base::startsWith(id, prefix)) return std::string(provider);
  if (base::startsWith(id, "openrouter/") || isOpenRouterModelName(id)) return "openrouter";
  return "tarnik";
}

bool isOpenRouterModelConfigured(std::string_view modelID, const VelunorConfig& cfg) {
  if (!cfg.OpenRouterEnabled) return false;
  std::string_view id = base::trimSpace(modelID);
  // An empty id would otherwise equal a default model that was never set.
  if (id.empty()) return false;
  if (base::equalFold(id, cfg.OpenRouterDefaultModel)) return true;
  for (const auto& m : cfg.OpenRouterSelectedModels)
    if (base::equalFold(id, m)) return true;
  return false;
}

bool isOpenRouterMediaModelConfigured(std::string_view modelID, const VelunorConfig& cfg) {
  // A blank id is refused first because it would match an image or video model left blank.
  if (!cfg.OpenRouterEnabled || lowerTrim(modelID).empty()) return false;
  std::string_view id = base::trimSpace(modelID);
  return base::equalFold(id, base::trimSpace(cfg.OpenRouterImageModel)) ||
         base::equalFold(id, base::trimSpace(cfg.OpenRouterVideoModel));
}

std::string configuredModelProviderName(std::string_view modelID, const VelunorConfig& cfg) {
  std::string_view id = base::trimSpace(modelID);
  if (id.empty() || isExternalTarnikModelID(id)) return "tarnik";
  // OpenRouter comes before the others because its ids can carry their prefixes: "openai/gpt-4o"
  // selected under OpenRouter goes there, not to openai.
  if (isOpenRouterModelConfigured(id, cfg) || isOpenRouterMediaModelConfigured(id, cfg)) return "openrouter";
  // Neither the switch nor the key is looked at here, so a model selected under a disabled
  // provider still belongs to it. If two providers list the same id, the earlier one in
  // kSelectionOrder gets it.
  for (std::string_view p : kSelectionOrder) {
    const RemoteProvider* rp = remoteProvider(p);
    if (base::equalFold(id, cfg.*(rp->defaultModel))) return std::string(p);
    for (const auto& m : cfg.*(rp->selected))
      if (base::equalFold(id, base::trimSpace(m))) return std::string(p);
  }
  return modelProviderName(id);
}

base::Result<ModelClient> inferenceClientForModel(const Server& s, std::string_view modelID, const VelunorConfig& cfg) {
  if (!isExternalTarnikModelID(modelID)) return ModelClient{s.inferenceClient(), std::string(modelID)};
  if (!cfg.ShowTarnikLocalModels)
    return base::fail("enable the optional local Tarnik provider before using this model");
  // Leading spaces have to go before the cut, because substr counts the prefix from the first
  // character. The outer trim removes spaces between prefix and name.
  std::string name = base::trim(base::trimSpace(modelID).substr(kExternalTarnikModelPrefix.size()));
  if (name.empty()) return base::fail("external Tarnik model name is empty");
  envconfig::URL external = envconfig::ExternalTarnikHost();
  // An external address equal to the engine's own is refused, so a model asked for as external is
  // not quietly served by the built-in engine.
  if (external.String() == envconfig::Host().String())
    return base::fail("the external Tarnik provider cannot use the Velunor engine endpoint");
  return ModelClient{api::Client{external, std::make_shared<const userAgentTransport>(api::DefaultTransport())},
                     std::move(name)};
}

std::pair<std::vector<std::string>, std::string> selectedModelsForProvider(std::string_view provider,
                                                                           const VelunorConfig& cfg) {
  const RemoteProvider* rp = remoteProvider(lowerTrim(provider));
  // An unknown provider yields an empty selection, which the filter below reads as no restriction.
  if (!rp) return {};
  return {cfg.*(rp->selected), cfg.*(rp->defaultModel)};
}

std::vector<responses::Model> filterProviderModelsBySelection(std::string_view provider,
                                                              const std::vector<responses::Model>& models,
                                                              const std::vector<std::string>& selected,
                                                              std::string_view defaultModel) {
  // Nothing selected means the whole catalogue, not an empty one. A selection of blank entries
  // does not count as empty and leaves the default model at most.
  if (selected.empty()) return models;
  // Holds pointers into models, which stays unchanged during the call. If two ids differ only in
  // case, the later one wins.
  std::map<std::string, const responses::Model*> index;
  for (const auto& m : models) {
    std::string key = lowerTrim(m.Model);
    if (!key.empty()) index[key] = &m;
  }
  std::vector<responses::Model> out;
  // The result follows the order of the selection, not that of the catalogue, and an id selected
  // twice appears twice.
  for (const auto& entry : selected) {
    std::string id = base::trim(entry);
    if (id.empty()) continue;
    if (auto it = index.find(base::toLowerUnicode(id)); it != index.end()) {
      out.push_back(*it->second);
      continue;
    }
    // Keeps a selected model visible when the catalogue does not list it. No abilities are set, as
    // nothing is known of them.
    responses::Model placeholder;
    placeholder.Model = id;
    placeholder.DisplayName = id;
    placeholder.Provider = std::string(provider);
    placeholder.Cloud = true;
    placeholder.Description = "(Selected for chat)";
    out.push_back(std::move(placeholder));
  }
  std::string_view def = base::trimSpace(defaultModel);
  if (def.empty()) return out;
  for (const auto& m : out)
    if (base::equalFold(base::trimSpace(m.Model), def)) return out;
  // The default goes to the front only if the catalogue has it; a missing default gets no
  // placeholder. With "openai/o3-mini" selected and "openai/gpt-4o" as default the result is
  // gpt-4o, then o3-mini. A default already in the selection keeps its place.
  if (auto it = index.find(base::toLowerUnicode(def)); it != index.end()) out.insert(out.begin(), *it->second);
  return out;
}

}  // namespace velunor::ui
