#pragma once
// The live model catalogues of OpenAI, Google AI, Anthropic, Hugging Face, xAI, Puter and an
// AirLLM server, as Model entries with the provider's id prefix and abilities. Nothing is cached:
// every call asks the provider again. A provider without its credential gives an empty list.
#include <string_view>
#include <vector>

#include "app/ui/providers/provider_requests.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

FetchedModels fetchOpenAIModels(const base::Context& ctx, const store::VelunorConfig& cfg);
// The built-in list comes with the error when the first page fails.
FetchedModels fetchGoogleAIModels(const base::Context& ctx, const store::VelunorConfig& cfg);
FetchedModels fetchClaudeModels(const base::Context& ctx, const store::VelunorConfig& cfg);
FetchedModels fetchHuggingFaceModels(const base::Context& ctx, const store::VelunorConfig& cfg);
FetchedModels fetchXAIModels(const base::Context& ctx, const store::VelunorConfig& cfg);
FetchedModels fetchPuterModels(const base::Context& ctx, const store::VelunorConfig& cfg);
FetchedModels fetchPuterCatalogModels(const base::Context& ctx);
// The built-in list comes with the error when the server cannot be asked.
FetchedModels fetchAirLLMModels(const base::Context& ctx, const store::VelunorConfig& cfg);

// The AirLLM server's API base: airLlmBaseUrl trimmed, else http://127.0.0.1:8000/v1, without
// trailing "/".
std::string airLLMBaseURL(const store::VelunorConfig& cfg);

base::Result<std::vector<responses::Model>> parseGoogleAIModelsResponse(std::string_view body);
base::Result<std::vector<responses::Model>> parseXAIModelsResponse(std::string_view body);
std::vector<responses::Model> parsePuterCatalogModels(std::string_view page);

}  // namespace velunor::ui
