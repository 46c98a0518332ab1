#pragma once
// The model lists the program knows without asking a provider: Google AI's chat and video models,
// Puter's and AirLLM's. Each call returns a fresh list the caller may change.
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "app/ui/responses/model.hpp"

namespace velunor::ui {

std::vector<responses::Model> defaultGoogleAIVideoModels();
// The chat and video models together, sorted by model id.
std::vector<responses::Model> defaultGoogleAIResponseModels();
std::vector<responses::Model> defaultPuterModels();
// {"imageModels", "videoModels", "musicModels"} of the media-generation table.
nlohmann::ordered_json googleAIMediaModelsPayload();

// Sorts by model id in byte order, as every catalogue is handed out.
void sortModelsByID(std::vector<responses::Model>& models);

}  // namespace velunor::ui
