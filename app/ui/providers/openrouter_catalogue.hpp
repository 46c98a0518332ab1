/*
 * Declares the path from an OpenRouter reply to model-list entries as separate steps that can be
 * called one by one. Data takes three shapes on the way: a remote record holding the API's text, a
 * summary with trimmed text and computed flags, and a responses::Model. The fetch functions
 * combine request, parse, filter and sort. Chat and video models have separate types, which meet
 * when video-capable chat summaries are merged into the video list.
 */
#pragma once
// OpenRouter: its request headers, the curated and ordered chat catalogue, the video catalogue, the
// model-list entries made from them, and the name-based abilities of runner models.
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/providers/provider_requests.hpp"

namespace velunor::store {
// A forward declaration is enough because the settings are only passed by reference here; a source
// that reads their fields has to include the full definition.
struct VelunorConfig;
}

namespace velunor::ui {

// One entry of OpenRouter's model catalogue.
struct openRouterRemoteModel {
  std::string ID, Name, Description;
  int64_t Created = 0;
  // Stays 0 when the catalogue gives no length, and the expose test lets that pass.
  int64_t ContextLength = 0;
  std::vector<std::string> SupportedParameters;
  // Prices are kept as the text received. The member has the same name as its type and hides it,
  // so naming the type outside needs `struct`.
  struct Pricing {
    std::string Prompt, Completion, Image, Request, InputCacheRead, InputCacheWrite;
  } Pricing;
  struct Architecture {
    std::string Modality;
    // An empty output list has a meaning of its own: the model is treated as a chat model.
    std::vector<std::string> InputModalities, OutputModalities;
  } Architecture;
};

struct openRouterRemoteVideoModel {
  std::string ID, Name, Description;
  std::vector<std::string> SupportedResolutions, SupportedAspectRatios;
  std::vector<int64_t> SupportedDurations;
};

struct openRouterModelSummary {
  std::string ID, Name, Description;
  int64_t ContextLength = 0;
  // Computed by openRouterModelToSummary rather than read from the catalogue; five of them also
  // decide the sort order of the fetched list.
  bool Vision = false, ChatCapable = false, ImageOutput = false, VideoOutput = false, Free = false,
       SupportsTools = false, Recommended = false;
  nlohmann::ordered_json toJson() const;
};

struct openRouterVideoModelSummary {
  std::string ID, Name, Description;
  // Filled only from the video endpoint; entries derived from a chat summary leave these and the
  // durations empty.
  std::vector<std::string> SupportedResolutions, SupportedAspectRatios;
  std::vector<int64_t> SupportedDurations;
  bool Recommended = false;
  nlohmann::ordered_json toJson() const;
};

// Expects the entries under "data" and returns them unfiltered, in reply order.
base::Result<std::vector<openRouterRemoteModel>> parseOpenRouterModels(std::string_view body);

// OpenRouter's API (origin + "/api/v1") + path, with its headers; the reply read up to `cap`.
base::Result<http::Response> openRouterRequest(const base::Context& ctx, std::string_view method,
                                               std::string_view path, std::string_view key, std::string body,
                                               size_t cap);

bool openRouterModelHasVision(const openRouterRemoteModel& m);
bool openRouterModelCanGenerateImages(const openRouterRemoteModel& m);
bool openRouterModelCanGenerateVideo(const openRouterRemoteModel& m);
bool openRouterModelIsChatCapable(const openRouterRemoteModel& m);
bool openRouterModelSupportsTools(const openRouterRemoteModel& m);
bool openRouterPriceLooksFree(std::string_view price);
bool openRouterModelIsFree(const openRouterRemoteModel& m);
bool openRouterModelLooksReliableChat(const openRouterRemoteModel& m);
// Returns 0 for a model that is not recommended.
int openRouterRecommendedRank(const openRouterRemoteModel& m);
// Decides whether a catalogue entry is listed at all; fetchOpenRouterModels applies it before
// making summaries.
bool openRouterModelShouldExpose(const openRouterRemoteModel& m);
openRouterModelSummary openRouterModelToSummary(const openRouterRemoteModel& m);
openRouterVideoModelSummary openRouterVideoModelToSummary(const openRouterRemoteVideoModel& m);
openRouterVideoModelSummary openRouterVideoModelToSummaryFromChat(const openRouterModelSummary& s);
bool openRouterVideoModelIsRecommendedID(std::string_view id);

base::Result<std::vector<openRouterModelSummary>> fetchOpenRouterModels(const base::Context& ctx,
                                                                        const store::VelunorConfig& cfg);
// Makes two requests, one for each catalogue, and can succeed with just one of them answering.
base::Result<std::vector<openRouterVideoModelSummary>> fetchOpenRouterVideoModels(const base::Context& ctx,
                                                                                  const store::VelunorConfig& cfg);

// Judged from the name alone, with no call to the runner, so a model whose name holds none of the
// known words reports false.
bool tarnikModelHasVision(std::string_view name);
bool tarnikModelSupportsTools(std::string_view name);

std::vector<responses::Model> openRouterSummariesToResponseModels(const std::vector<openRouterModelSummary>& list,
                                                                  const store::VelunorConfig& cfg);
std::vector<responses::Model> openRouterVideoSummariesToResponseModels(
    const std::vector<openRouterVideoModelSummary>& list);
// The user's OpenRouter models as model-list entries; empty without the switch or a key.
base::Result<std::vector<responses::Model>> configuredOpenRouterModels(const base::Context& ctx,
                                                                       const store::VelunorConfig& cfg);

}  // namespace velunor::ui
