#pragma once
// Package-level patterns, word lists, model catalogues and switches, built once when the program
// starts (before any request is served) and only read afterwards.
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/responses/model.hpp"
#include "envconfig/readers.hpp"

namespace re2 {
class RE2;
}

namespace velunor::ui {

// Placeholder and throw-away mail domains that sign-up and sign-in refuse (exact, lower-case).
extern const std::set<std::string> blockedSignupEmailDomains;
// Block-element tags (replaced by line breaks) and then any tag (replaced by a blank).
extern const re2::RE2& blockTagPattern;
extern const re2::RE2& anyTagPattern;
// Recommended OpenRouter model ids (lower case) with their ranks.
extern const std::unordered_map<std::string, int> openRouterRecommendedPaidRanks;
extern const std::unordered_map<std::string, int> openRouterRecommendedFreeRanks;
extern const std::unordered_map<std::string, int> openRouterRecommendedVideoRanks;
// A prompt that asks for a picture to be made.
extern const re2::RE2& imageRequestPattern;
extern const std::vector<responses::Model> defaultGoogleAIModels;
extern const std::vector<responses::Model> defaultAirLLMModels;

// One of Google AI's media-generation models; "kind" is "image", "video" or "music".
struct googleAIMediaModelSummary {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string Description;  // left out of the JSON when empty
  bool Recommended = false;

  nlohmann::ordered_json toJson() const;
};
extern const std::vector<googleAIMediaModelSummary> googleAIMediaModels;

// Puter's models as the program knows them without asking; ids without the "puter/" prefix.
struct puterBuiltinModel {
  std::string ID;
  std::string Name;
  std::string Description;
  bool Vision = false;
  bool Tools = false;
};
extern const std::vector<puterBuiltinModel> puterBuiltinModels;
// One model of Puter's catalogue page: id, name, description.
extern const re2::RE2& puterModelListItemPattern;
// TARNIK_CORS, read afresh on each call.
extern const envconfig::FlagReader corsEnabled;
// Base address of the model registry's site for the upstream check.
extern const std::string registrySiteBaseURL;
extern const std::set<std::string> learningImportStopWords;

}  // namespace velunor::ui
