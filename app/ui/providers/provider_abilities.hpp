#pragma once
// Guesses from a catalogue entry's id (and for two providers its other fields) whether a remote
// model takes images or tool definitions and whether it is a chat model at all. Each test trims
// and lower-cases its text and looks for fixed words anywhere in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::ui {

bool openAIModelSupportsVision(std::string_view modelID);
bool openAIModelSupportsTools(std::string_view modelID);
bool googleAIModelSupportsVision(std::string_view id);
bool googleAIModelSupportsTools(std::string_view id);
bool huggingFaceModelSupportsVision(std::string_view id);
bool huggingFaceModelSupportsTools(std::string_view id);
bool puterModelSupportsVision(std::string_view id);
bool puterModelSupportsTools(std::string_view id);
bool airLLMModelSupportsVision(std::string_view id);
bool airLLMModelSupportsTools(std::string_view id);

bool isLikelyOpenAIChatModel(std::string_view modelID);
// The token limits are part of the catalogue entry but decide nothing.
bool googleAIModelIsLikelyChatCapable(std::string_view name, std::string_view baseModelID,
                                      std::string_view displayName, std::string_view description,
                                      const std::vector<std::string>& generationMethods, int64_t inputTokenLimit = 0,
                                      int64_t outputTokenLimit = 0);
bool puterModelIsLikelyChatCapable(std::string_view id, std::string_view description);

}  // namespace velunor::ui
