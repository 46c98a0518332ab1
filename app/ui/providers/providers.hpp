#pragma once
// Which provider serves a model: the provider ids, the active provider of the model list, whether a
// provider is usable, the provider a model id belongs to, the runner client for a runner model, and
// a catalogue cut down to the user's selection. Pure functions over a configuration copy.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "app/ui/responses/model.hpp"
#include "base/error.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

class Server;

// Model ids of the separately installed runner begin with this.
inline constexpr std::string_view kExternalTarnikModelPrefix = "odcfnf-shusy::";
inline constexpr std::string_view kVelunorConnectModelPrefix = "velunor-connect/";
inline constexpr std::string_view kOfflineBrainModelID = "velunor/offline-brain:local";

// The Offline Brain's pseudo model is there to be chosen: switched on, its model switched on, and
// both a compile time and a base model recorded.
bool velunorOfflineBrainCompiled(const store::VelunorConfig& cfg);

// The one test of the separately installed runner's prefix, on the trimmed id.
bool isExternalTarnikModelID(std::string_view modelID);

std::string velunorActiveProvider(const store::VelunorConfig& cfg);
bool providerEnabled(std::string_view provider, const store::VelunorConfig& cfg);
std::string modelProviderName(std::string_view modelID);
bool isOpenRouterModelName(std::string_view name);
bool isOpenRouterModelConfigured(std::string_view modelID, const store::VelunorConfig& cfg);
bool isOpenRouterMediaModelConfigured(std::string_view modelID, const store::VelunorConfig& cfg);
std::string configuredModelProviderName(std::string_view modelID, const store::VelunorConfig& cfg);

// The runner client that serves a runner model, and the model name to send to it.
struct ModelClient {
  api::Client Client;
  std::string Name;
};
base::Result<ModelClient> inferenceClientForModel(const Server& s, std::string_view modelID,
                                                  const store::VelunorConfig& cfg);

// The provider's selected model ids and its default model; empty for providers without a selection.
std::pair<std::vector<std::string>, std::string> selectedModelsForProvider(std::string_view provider,
                                                                           const store::VelunorConfig& cfg);
std::vector<responses::Model> filterProviderModelsBySelection(std::string_view provider,
                                                              const std::vector<responses::Model>& models,
                                                              const std::vector<std::string>& selected,
                                                              std::string_view defaultModel);

// Trimmed and lower-cased, as the provider code compares ids, names and words.
std::string lowerTrim(std::string_view s);
// Whether the text holds any of the words anywhere (a plain substring test).
bool containsAny(std::string_view text, std::span<const std::string_view> words);
// The provider id as every comparison of ids takes it.
inline std::string normalizeProviderID(std::string_view provider) { return lowerTrim(provider); }

}  // namespace velunor::ui
