/*
 * Fetches OpenRouter's catalogues and turns them into filtered, sorted model summaries. A reply
 * passes through openRouterRequest, a strict parse into remote records, the expose test for chat
 * models, the conversion to a summary and a stable sort. Several small tests on modalities and
 * rank feed both the expose test and the summary flags, so changing one can alter what is listed
 * as well as its order. The video list builds on the chat list: it asks its own endpoint first,
 * then merges in chat entries that output video, keyed by lower-case ID.
 */
#include "app/ui/providers/openrouter_catalogue.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <span>

#include "app/store/live_config.hpp"
#include "app/ui/error_message.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/tables.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

// List entries are trimmed and compared without regard to case, so " Image" matches "image". An
// empty list matches nothing.
bool anyEquals(const std::vector<std::string>& list, std::string_view word) {
  for (const auto& e : list)
    if (base::equalFold(base::trimSpace(e), word)) return true;
  return false;
}

// Looked for as substrings in the ID, name and description together, so a chat model is also
// dropped when only its description mentions one.
constexpr std::string_view kUnreliableWords[] = {
    "experimental", "deprecated", "search-preview", "search preview", "audio preview", "speech generation",
    "transcription", "safeguard", "moderation", "embedding", "rerank"};
// Looked for in the ID alone; a description containing "-image" does not count against a model.
constexpr std::string_view kUnreliableIDWords[] = {"-audio", "-image", "-search-preview"};
// Prices are compared as text and not parsed: "0.00" is in the list, "0.0000005" is not.
constexpr std::string_view kFreePrices[] = {"0", "0.0", "0.00", "0.000", "0.0000"};
constexpr std::string_view kToolParameters[] = {"tools", "tool_choice", "parallel_tool_calls"};
constexpr std::string_view kTarnikVisionWords[] = {"vision",   "vl",       "llava",      "bakllava",
                                                   "minicpm-v", "qwen-vl", "qwen2-vl",   "qwen2.5-vl",
                                                   "qwen3-vl", "velunor-vl", "gemma3"};
// Matched anywhere in the name, so the prefix in "velunor/echo" is enough to report tool support.
constexpr std::string_view kTarnikToolWords[] = {"gpt-oss", "qwen", "gemma", "deepseek", "llama", "velunor"};

// Largest reply, 8 MiB, that the chat and video catalogue requests ask to have read.
constexpr size_t kCatalogueCap = 8 * kMiB;

// Fills `m` in place and stops at the first group with an error, so `m` may be half filled on
// failure; the caller then discards it.
base::Result<> readModel(const OJson& e, openRouterRemoteModel& m) {
  constexpr std::string_view record = "openRouterRemoteModel";
  // The braced list is evaluated in full, left to right, before the loop looks at a result. Later
  // fields are therefore read even after an error, and the error returned is the first in list
  // order.
  for (auto ok : {reply::text(e, record, "id", m.ID), reply::text(e, record, "name", m.Name),
                  reply::text(e, record, "description", m.Description), reply::integer(e, record, "created", m.Created),
                  reply::integer(e, record, "context_length", m.ContextLength),
                  reply::texts(e, record, "supported_parameters", m.SupportedParameters)})
    if (!ok) return ok;
  // Without this member the prices stay empty, and openRouterPriceLooksFree takes an empty price
  // as free.
  if (const OJson* p = base::json::member(e, "pricing")) {
    if (auto ok = base::json::checkRecord(*p, "pricing"); !ok) return ok;
    auto& pr = m.Pricing;
    for (auto ok : {reply::text(*p, "pricing", "prompt", pr.Prompt), reply::text(*p, "pricing", "completion", pr.Completion),
                    reply::text(*p, "pricing", "image", pr.Image), reply::text(*p, "pricing", "request", pr.Request),
                    reply::text(*p, "pricing", "input_cache_read", pr.InputCacheRead),
                    reply::text(*p, "pricing", "input_cache_write", pr.InputCacheWrite)})
      if (!ok) return ok;
  }
  // Without this member the output list stays empty, which openRouterModelIsChatCapable reads as a
  // chat model.
  if (const OJson* a = base::json::member(e, "architecture")) {
    if (auto ok = base::json::checkRecord(*a, "architecture"); !ok) return ok;
    auto& ar = m.Architecture;
    for (auto ok : {reply::text(*a, "architecture", "modality", ar.Modality),
                    reply::texts(*a, "architecture", "input_modalities", ar.InputModalities),
                    reply::texts(*a, "architecture", "output_modalities", ar.OutputModalities)})
      if (!ok) return ok;
  }
  return {};
}

// The key is a parameter because the caller reads the same reply under two names. A single
// malformed entry fails the whole list.
base::Result<std::vector<openRouterRemoteVideoModel>> readVideoModels(const OJson& j, std::string_view key) {
  constexpr std::string_view record = "openRouterRemoteVideoModel";
  auto list = reply::objects(j, "openRouterRemoteVideoModelsResponse", key);
  if (!list) return std::unexpected(list.error());
  std::vector<openRouterRemoteVideoModel> out;
  for (const OJson* e : *list) {
    openRouterRemoteVideoModel m;
    for (auto ok : {reply::text(*e, record, "id", m.ID), reply::text(*e, record, "name", m.Name),
                    reply::text(*e, record, "description", m.Description),
                    reply::texts(*e, record, "supported_resolutions", m.SupportedResolutions),
                    reply::texts(*e, record, "supported_aspect_ratios", m.SupportedAspectRatios)})
      if (!ok) return std::unexpected(ok.error());
    if (const OJson* d = base::json::member(*e, "supported_durations")) {
      if (!d->is_array()) return base::fail(base::json::memberTypeError(record, "supported_durations", "array", *d));
      for (const auto& v : *d) {
        // Only JSON integers pass: 5 is accepted, while 5.0 or "5" makes the whole list fail.
        if (!v.is_number_integer())
          return base::fail(base::json::memberTypeError(record, "supported_durations", "array of integers", *d));
        m.SupportedDurations.push_back(v.get<int64_t>());
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// A blank name falls back to the ID: "  " with "a/b" gives "a/b". The ID is returned as given, so
// callers trim it first.
std::string nameOrID(std::string_view name, const std::string& id) {
  std::string n = base::trim(name);
  return n.empty() ? id : n;
}

}  // namespace

OJson openRouterModelSummary::toJson() const {
  // The ordered type writes keys as they were inserted, so the order of these statements is the
  // order in the reply.
  OJson j = {{"id", ID}, {"name", Name}};
  if (!Description.empty()) j["description"] = Description;
  // Zero means the catalogue gave no length, so the key is left out; the flags below are written
  // even when false.
  if (ContextLength != 0) j["contextLength"] = ContextLength;
  j["vision"] = Vision;
  j["chatCapable"] = ChatCapable;
  j["imageOutput"] = ImageOutput;
  j["videoOutput"] = VideoOutput;
  j["free"] = Free;
  j["supportsTools"] = SupportsTools;
  j["recommended"] = Recommended;
  return j;
}

OJson openRouterVideoModelSummary::toJson() const {
  OJson j = {{"id", ID}, {"name", Name}};
  if (!Description.empty()) j["description"] = Description;
  // Entries made from a chat summary have none of these three lists, so for them the keys are
  // absent rather than empty arrays.
  if (!SupportedResolutions.empty()) j["supportedResolutions"] = SupportedResolutions;
  if (!SupportedAspectRatios.empty()) j["supportedAspectRatios"] = SupportedAspectRatios;
  if (!SupportedDurations.empty()) j["supportedDurations"] = SupportedDurations;
  j["recommended"] = Recommended;
  return j;
}

// All or nothing: one entry with a field of the wrong type fails the parse, and the entries read
// before it are lost.
base::Result<std::vector<openRouterRemoteModel>> parseOpenRouterModels(std::string_view body) {
  auto j = reply::parse(body, "openRouterRemoteModelsResponse");
  if (!j) return std::unexpected(j.error());
  auto list = reply::objects(*j, "openRouterRemoteModelsResponse", "data");
  if (!list) return std::unexpected(list.error());
  std::vector<openRouterRemoteModel> out;
  for (const OJson* e : *list) {
    openRouterRemoteModel m;
    if (auto ok = readModel(*e, m); !ok) return std::unexpected(ok.error());
    out.push_back(std::move(m));
  }
  return out;
}

// `path` must begin with a slash, as it is appended directly: "/models" becomes "/api/v1/models".
// The HTTP status is not examined here, so callers have to check it.
base::Result<http::Response> openRouterRequest(const base::Context& ctx, std::string_view method,
                                               std::string_view path, std::string_view key, std::string body,
                                               size_t cap) {
  auto url = providerURL(kOpenRouterAddress, "/api/v1" + std::string(path));
  if (!url) return std::unexpected(url.error());
  http::ClientRequest req;
  req.method = std::string(method);
  req.url = *url;
  req.body = std::move(body);
  req.header.set("Content-Type", "application/json");
  req.header.set("HTTP-Referer", store::kVelunorSiteURL);
  req.header.set("X-Title", "Velunor AI");
  req.header.set("X-OpenRouter-Title", "Velunor AI");
  std::string_view k = base::trimSpace(key);
  // A blank key sends the request with no Authorization header instead of an empty bearer token.
  if (!k.empty()) req.header.set("Authorization", fmt::format("Bearer {}", k));
  return sendCapped(*cloudProviderHTTPClient(), ctx, req, cap);
}

// Two sources count: an "image" entry among the inputs, or the word inside the modality text, as
// in "text+image->text".
bool openRouterModelHasVision(const openRouterRemoteModel& m) {
  return anyEquals(m.Architecture.InputModalities, "image") || base::contains(lowerTrim(m.Architecture.Modality), "image");
}
bool openRouterModelCanGenerateImages(const openRouterRemoteModel& m) {
  return anyEquals(m.Architecture.OutputModalities, "image");
}
bool openRouterModelCanGenerateVideo(const openRouterRemoteModel& m) {
  return anyEquals(m.Architecture.OutputModalities, "video");
}
// A model that names no outputs is taken as a chat model; one that lists only "image" is not.
bool openRouterModelIsChatCapable(const openRouterRemoteModel& m) {
  return m.Architecture.OutputModalities.empty() || anyEquals(m.Architecture.OutputModalities, "text");
}
bool openRouterModelSupportsTools(const openRouterRemoteModel& m) {
  for (const auto& p : m.SupportedParameters)
    for (std::string_view t : kToolParameters)
      if (lowerTrim(p) == t) return true;
  return false;
}

// A price the catalogue leaves blank counts as free, so missing fields do not make a model look
// paid.
bool openRouterPriceLooksFree(std::string_view price) {
  std::string_view p = base::trimSpace(price);
  if (p.empty()) return true;
  for (std::string_view f : kFreePrices)
    if (p == f) return true;
  return false;
}

// ":free" in the ID settles the matter before prices are read. Otherwise all six prices must look
// free, so a charge for images alone makes the model paid.
bool openRouterModelIsFree(const openRouterRemoteModel& m) {
  if (base::contains(lowerTrim(m.ID), ":free")) return true;
  const auto& p = m.Pricing;
  for (const std::string* price :
       {&p.Prompt, &p.Completion, &p.Image, &p.Request, &p.InputCacheRead, &p.InputCacheWrite})
    if (!openRouterPriceLooksFree(*price)) return false;
  return true;
}

bool openRouterModelLooksReliableChat(const openRouterRemoteModel& m) {
  std::string id = lowerTrim(m.ID);
  std::string text = id + " " + lowerTrim(m.Name) + " " + lowerTrim(m.Description);
  return !containsAny(text, kUnreliableWords) && !containsAny(base::toLowerUnicode(m.ID), kUnreliableIDWords);
}

// The tables are consulted before the modalities, so a listed image model gets its table rank and
// not 140. Within this file the result is only tested for being above 0, which means recommended.
int openRouterRecommendedRank(const openRouterRemoteModel& m) {
  std::string id = lowerTrim(m.ID);
  if (auto it = openRouterRecommendedPaidRanks.find(id); it != openRouterRecommendedPaidRanks.end()) return it->second;
  if (auto it = openRouterRecommendedFreeRanks.find(id); it != openRouterRecommendedFreeRanks.end()) return it->second;
  if (openRouterModelCanGenerateImages(m)) return 140;
  if (openRouterModelCanGenerateVideo(m)) return 135;
  return 0;
}

bool openRouterModelShouldExpose(const openRouterRemoteModel& m) {
  if (base::isBlank(m.ID)) return false;
  // Image and video models are accepted before the chat rules, so neither the context limit nor
  // the word lists apply to them.
  if (openRouterModelCanGenerateImages(m) || openRouterModelCanGenerateVideo(m)) return true;
  if (!openRouterModelIsChatCapable(m)) return false;
  // A length of 0 means unknown and passes; 15999 is dropped and 16000 is kept.
  if (m.ContextLength > 0 && m.ContextLength < 16000) return false;
  if (!openRouterModelLooksReliableChat(m)) return false;
  // Image and video models have already returned, so only an entry in one of the rank tables can
  // give a rank here. A new chat model stays hidden until a table lists it.
  return openRouterRecommendedRank(m) > 0;
}

openRouterModelSummary openRouterModelToSummary(const openRouterRemoteModel& m) {
  openRouterModelSummary s;
  s.ID = base::trim(m.ID);
  // Needs the ID set on the line before, as that is the fallback for a blank name.
  s.Name = nameOrID(m.Name, s.ID);
  s.Description = base::trim(m.Description);
  s.ContextLength = m.ContextLength;
  s.Vision = openRouterModelHasVision(m);
  s.ChatCapable = openRouterModelIsChatCapable(m);
  s.ImageOutput = openRouterModelCanGenerateImages(m);
  s.VideoOutput = openRouterModelCanGenerateVideo(m);
  s.Free = openRouterModelIsFree(m);
  s.SupportsTools = openRouterModelSupportsTools(m);
  s.Recommended = openRouterRecommendedRank(m) > 0;
  return s;
}

bool openRouterVideoModelIsRecommendedID(std::string_view id) {
  return openRouterRecommendedVideoRanks.contains(lowerTrim(id));
}

openRouterVideoModelSummary openRouterVideoModelToSummary(const openRouterRemoteVideoModel& m) {
  openRouterVideoModelSummary s;
  s.ID = base::trim(m.ID);
  s.Name = nameOrID(m.Name, s.ID);
  s.Description = base::trim(m.Description);
  s.SupportedResolutions = m.SupportedResolutions;
  s.SupportedAspectRatios = m.SupportedAspectRatios;
  s.SupportedDurations = m.SupportedDurations;
  s.Recommended = openRouterVideoModelIsRecommendedID(s.ID);
  return s;
}

// A chat summary carries no resolutions, ratios or durations, so those lists stay empty. Either
// the chat flag or the video table can make the entry recommended.
openRouterVideoModelSummary openRouterVideoModelToSummaryFromChat(const openRouterModelSummary& c) {
  openRouterVideoModelSummary s;
  s.ID = base::trim(c.ID);
  s.Name = nameOrID(c.Name, s.ID);
  s.Description = base::trim(c.Description);
  s.Recommended = c.Recommended || openRouterVideoModelIsRecommendedID(s.ID);
  return s;
}

base::Result<std::vector<openRouterModelSummary>> fetchOpenRouterModels(const base::Context& ctx,
                                                                        const store::VelunorConfig& cfg) {
  auto resp = openRouterRequest(ctx, "GET", "/models", cfg.OpenRouterAPIKey, "", kCatalogueCap);
  if (!resp) return std::unexpected(resp.error());
  if (!isSuccess(resp->statusCode)) return base::fail(velunorErrorMessage(resp->statusCode, resp->body));
  auto models = parseOpenRouterModels(resp->body);
  if (!models) return std::unexpected(models.error());
  std::vector<openRouterModelSummary> out;
  for (const auto& m : *models)
    if (openRouterModelShouldExpose(m)) out.push_back(openRouterModelToSummary(m));
  // The flags are compared in the order written and the first difference decides. Returning `x`
  // there puts the entry whose flag is true in front. Then the longer context wins, then the
  // lower-case name, and full ties keep the catalogue's order.
  std::stable_sort(out.begin(), out.end(), [](const openRouterModelSummary& a, const openRouterModelSummary& b) {
    for (auto [x, y] : {std::pair{a.Recommended, b.Recommended}, std::pair{a.ChatCapable, b.ChatCapable},
                        std::pair{a.SupportsTools, b.SupportsTools}, std::pair{a.Vision, b.Vision},
                        std::pair{a.Free, b.Free}})
      if (x != y) return x;
    if (a.ContextLength != b.ContextLength) return a.ContextLength > b.ContextLength;
    return base::toLowerUnicode(a.Name) < base::toLowerUnicode(b.Name);
  });
  return out;
}

base::Result<std::vector<openRouterVideoModelSummary>> fetchOpenRouterVideoModels(const base::Context& ctx,
                                                                                  const store::VelunorConfig& cfg) {
  std::map<std::string, openRouterVideoModelSummary> byID;
  // Holds a failed request or status instead of returning it, because the chat catalogue may still
  // supply video models. It is reported only if the final list is empty.
  std::optional<base::Error> videoError;
  auto resp = openRouterRequest(ctx, "GET", "/videos/models", cfg.OpenRouterAPIKey, "", kCatalogueCap);
  if (!resp) {
    videoError = resp.error();
  } else if (!isSuccess(resp->statusCode)) {
    videoError = velunorErrorMessage(resp->statusCode, resp->body);
  } else {
    auto j = reply::parse(resp->body, "openRouterRemoteVideoModelsResponse");
    // A successful reply that cannot be parsed is not held back like the errors above: it ends the
    // call before the chat catalogue is asked.
    if (!j) return std::unexpected(j.error());
    auto data = readVideoModels(*j, "data");
    if (!data) return std::unexpected(data.error());
    auto models = readVideoModels(*j, "models");
    if (!models) return std::unexpected(models.error());
    // The two lists are not merged: "models" is used only when "data" is empty. Both were parsed
    // above, so a malformed one fails the call even if the other would have been chosen.
    for (const auto& m : data->empty() ? *models : *data) {
      if (base::isBlank(m.ID)) continue;
      // IDs that differ only in case or outer spaces share a key, and the later entry replaces the
      // earlier one.
      byID[lowerTrim(m.ID)] = openRouterVideoModelToSummary(m);
    }
  }
  // A failure of the chat catalogue is not reported; the result then rests on the video endpoint
  // alone.
  if (auto chat = fetchOpenRouterModels(ctx, cfg)) {
    for (const auto& c : *chat) {
      if (!c.VideoOutput || base::isBlank(c.ID)) continue;
      std::string key = lowerTrim(c.ID);
      auto it = byID.find(key);
      if (it == byID.end()) {
        byID.emplace(key, openRouterVideoModelToSummaryFromChat(c));
        continue;
      }
      auto& v = it->second;
      if (base::isBlank(v.Name)) v.Name = base::trim(c.Name);
      // The video endpoint's own text has priority; the chat entry only fills a blank.
      if (base::isBlank(v.Description)) v.Description = base::trim(c.Description);
      v.Recommended = v.Recommended || c.Recommended || openRouterVideoModelIsRecommendedID(v.ID);
    }
  }
  std::vector<openRouterVideoModelSummary> out;
  // The map yields its entries in key order, so after the stable sort models with equal names
  // remain in ID order. The values are moved out, which leaves `byID` spent.
  for (auto& [k, v] : byID) out.push_back(std::move(v));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.Recommended != b.Recommended) return a.Recommended;
    return base::toLowerUnicode(a.Name) < base::toLowerUnicode(b.Name);
  });
  if (out.empty() && videoError) return std::unexpected(*videoError);
  return out;
}

bool tarnikModelHasVision(std::string_view name) { return containsAny(lowerTrim(name), kTarnikVisionWords); }
bool tarnikModelSupportsTools(std::string_view name) { return containsAny(lowerTrim(name), kTarnikToolWords); }

}  // namespace velunor::ui
