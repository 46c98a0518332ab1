#pragma once
// Each provider's catalogue, whole or cut down to the user's selection, and what a remote model
// can do according to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/responses/model.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// No list (nullopt) for a provider without a catalogue, "tarnik" included.
using ProviderModels = base::Result<std::optional<std::vector<responses::Model>>>;

ProviderModels availableModelsForProvider(const base::Context& ctx, std::string_view provider,
                                          const store::VelunorConfig& cfg);
ProviderModels configuredModelsForProvider(const base::Context& ctx, std::string_view provider,
                                           const store::VelunorConfig& cfg);
// What a remote model's entry in its provider's catalogue says: its capability words and its
// context length (0: not stated).
struct RemoteModelDetails {
  std::vector<std::string> Capabilities;
  int64_t ContextLength = 0;
};
// Capabilities "completion", then "vision" and "tools" as the provider's catalogue says;
// ["completion"] when the catalogue cannot be read or lacks the model; empty for a blank id.
RemoteModelDetails remoteProviderModelDetails(const base::Context& ctx, std::string_view provider,
                                              std::string_view modelID, const store::VelunorConfig& cfg);
std::vector<std::string> capabilitiesForRemoteProviderModel(const base::Context& ctx, std::string_view provider,
                                                            std::string_view modelID,
                                                            const store::VelunorConfig& cfg);

base::Result<std::vector<responses::Model>> configuredOpenAIModels(const base::Context& ctx,
                                                                   const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredGoogleAIModels(const base::Context& ctx,
                                                                     const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredClaudeModels(const base::Context& ctx,
                                                                   const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredHuggingFaceModels(const base::Context& ctx,
                                                                        const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredXAIModels(const base::Context& ctx,
                                                                const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredPuterModels(const base::Context& ctx,
                                                                  const store::VelunorConfig& cfg);
base::Result<std::vector<responses::Model>> configuredAirLLMModels(const base::Context& ctx,
                                                                   const store::VelunorConfig& cfg);

}  // namespace velunor::ui
