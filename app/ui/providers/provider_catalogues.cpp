#include "app/ui/providers/provider_catalogues.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "app/store/live_config.hpp"
#include "app/ui/providers/provider_abilities.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/providers/provider_lists.hpp"
#include "app/ui/tables.hpp"
#include "base/html.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;
using responses::Model;

namespace {

std::string trimmed(std::string_view s) { return base::trim(s); }

Model cloudModel(std::string id, std::string_view provider, std::string displayName, std::string description) {
  Model m;
  m.Model = std::move(id);
  m.Provider = std::string(provider);
  m.Cloud = true;
  m.DisplayName = std::move(displayName);
  m.Description = std::move(description);
  return m;
}

// One entry of an OpenAI-shaped list: its id and the context length it states, if any.
struct listedModel {
  std::string id;
  int64_t contextLength = 0;
};

// The context length an entry states under one of the names servers give it; 0 for none (a value
// of another type is not the list's fault).
int64_t statedContextLength(const OJson& e) {
  for (const char* key : {"context_length", "context_window", "max_model_len", "max_context_length"}) {
    auto it = e.find(key);
    if (it != e.end() && it->is_number_integer() && it->get<int64_t>() > 0) return it->get<int64_t>();
  }
  return 0;
}

// The entries of an {"data": [{"id"}]} reply, in order.
base::Result<std::vector<listedModel>> openAIListIDs(std::string_view body) {
  constexpr std::string_view record = "openAIListModelsResponse";
  auto j = reply::parse(body, record);
  if (!j) return std::unexpected(j.error());
  auto data = reply::objects(*j, record, "data");
  if (!data) return std::unexpected(data.error());
  std::vector<listedModel> ids;
  for (const OJson* e : *data) {
    listedModel m;
    if (auto ok = reply::text(*e, record, "id", m.id); !ok) return std::unexpected(ok.error());
    if (e->is_object()) m.contextLength = statedContextLength(*e);
    ids.push_back(std::move(m));
  }
  return ids;
}

// One GET of an OpenAI-shaped list: the request, the capped read, the status and the decoding.
base::Result<std::vector<listedModel>> getOpenAIList(const base::Context& ctx, std::string_view what,
                                                     const base::Result<std::string>& url, std::string_view key,
                                                     size_t cap) {
  if (!url) return std::unexpected(url.error());
  auto resp = remoteProviderRequest(ctx, "GET", *url, key, {}, nullptr, cap);
  if (!resp) return std::unexpected(resp.error());
  if (!isSuccess(resp->statusCode)) return base::fail(providerRefusal(what, *resp));
  return openAIListIDs(resp->body);
}

FetchedModels sorted(std::vector<Model> models) {
  sortModelsByID(models);
  return {std::move(models), std::nullopt};
}

FetchedModels failed(base::Error e) { return {{}, std::move(e)}; }

}  // namespace

FetchedModels fetchOpenAIModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.OpenAIAPIKey)) return {};
  auto ids = getOpenAIList(ctx, "OpenAI", providerURL(kOpenAIAddress, "/v1/models"), cfg.OpenAIAPIKey, 2 * kMiB);
  if (!ids) return failed(ids.error());
  std::vector<Model> out;
  for (const auto& listed : *ids) {
    std::string id = trimmed(listed.id);
    if (id.empty()) continue;
    std::string modelID = "openai/" + id;
    if (!isLikelyOpenAIChatModel(modelID)) continue;
    Model m = cloudModel(modelID, "openai", modelID, "");
    m.Vision = openAIModelSupportsVision(modelID);
    m.SupportsTools = openAIModelSupportsTools(modelID);
    m.ContextLength = listed.contextLength;
    out.push_back(std::move(m));
  }
  return sorted(std::move(out));
}

FetchedModels fetchHuggingFaceModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.HuggingFaceAPIKey)) return {};
  auto ids = getOpenAIList(ctx, "Hugging Face", providerURL(kHuggingFaceAddress, "/v1/models"), cfg.HuggingFaceAPIKey,
                           4 * kMiB);
  if (!ids) return failed(ids.error());
  std::vector<Model> out;
  for (const auto& listed : *ids) {
    std::string id = trimmed(listed.id);
    if (id.empty()) continue;
    Model m = cloudModel("huggingface/" + id, "huggingface", id, "");
    m.Vision = huggingFaceModelSupportsVision(id);
    m.SupportsTools = huggingFaceModelSupportsTools(id);
    m.ContextLength = listed.contextLength;
    out.push_back(std::move(m));
  }
  return sorted(std::move(out));
}

base::Result<std::vector<Model>> parseXAIModelsResponse(std::string_view body) {
  constexpr std::string_view record = "xAIListModelsResponse";
  auto j = reply::parse(body, record);
  if (!j) return std::unexpected(j.error());
  auto models = reply::objects(*j, record, "models");
  if (!models) return std::unexpected(models.error());
  auto data = reply::objects(*j, record, "data");
  if (!data) return std::unexpected(data.error());
  std::vector<Model> out;
  for (const OJson* e : models->empty() ? *data : *models) {
    std::string id, name, description;
    std::vector<std::string> inputs, outputs;
    bool tools = false;
    for (auto ok : {reply::text(*e, record, "id", id), reply::text(*e, record, "name", name),
                    reply::text(*e, record, "description", description),
                    reply::texts(*e, record, "input_modalities", inputs),
                    reply::texts(*e, record, "output_modalities", outputs),
                    reply::boolean(*e, record, "supports_tools", tools)})
      if (!ok) return std::unexpected(ok.error());
    id = trimmed(id);
    if (id.empty()) continue;
    std::string modelID = base::startsWith(base::toLowerUnicode(id), "x-ai/") ? id : "x-ai/" + id;
    Model m = cloudModel(modelID, "xai", name.empty() ? modelID : name, description);
    for (const auto& in : inputs) m.Vision = m.Vision || base::equalFold(base::trimSpace(in), "image");
    m.SupportsTools = tools;
    out.push_back(std::move(m));
  }
  sortModelsByID(out);
  return out;
}

FetchedModels fetchXAIModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.XAIAPIKey)) return {};
  auto once = [&](std::string_view path) -> base::Result<std::vector<Model>> {
    auto url = providerURL(kXAIAddress, path);
    if (!url) return std::unexpected(url.error());
    auto resp = remoteProviderRequest(ctx, "GET", *url, cfg.XAIAPIKey, {}, nullptr, 2 * kMiB);
    if (!resp) return std::unexpected(resp.error());
    if (!isSuccess(resp->statusCode)) return base::fail(providerRefusal("xAI", *resp));
    return parseXAIModelsResponse(resp->body);
  };
  auto first = once("/v1/models");
  if (first) return {std::move(*first), std::nullopt};
  auto second = once("/v1/language-models");
  if (second) return {std::move(*second), std::nullopt};
  return failed(first.error());
}

FetchedModels fetchClaudeModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.ClaudeAPIKey)) return {};
  constexpr std::string_view record = "anthropicListModelsResponse";
  const HeaderList headers = {{"anthropic-version", "2023-06-01"}, {"x-api-key", cfg.ClaudeAPIKey}};
  std::vector<Model> out;
  std::string lastID;
  for (int page = 0; page < 20; page++) {
    // A later page that fails ends the paging with what was gathered.
    auto pageFailed = [&](base::Error e) -> std::optional<FetchedModels> {
      if (page == 0) return failed(std::move(e));
      return std::nullopt;
    };
    std::string path = "/v1/models?limit=1000";
    if (page > 0) path += "&after_id=" + http::queryEscape(base::trimSpace(lastID));
    auto url = providerURL(kAnthropicAddress, path);
    if (!url) return failed(url.error());
    auto resp = remoteProviderRequest(ctx, "GET", *url, "", headers, nullptr, 2 * kMiB);
    if (!resp) {
      if (auto f = pageFailed(resp.error())) return *f;
      break;
    }
    if (!isSuccess(resp->statusCode)) {
      if (auto f = pageFailed(providerRefusal("Anthropic", *resp))) return *f;
      break;
    }
    auto decoded = [&]() -> base::Result<bool> {
      auto j = reply::parse(resp->body, record);
      if (!j) return std::unexpected(j.error());
      auto data = reply::objects(*j, record, "data");
      if (!data) return std::unexpected(data.error());
      bool more = false;
      lastID.clear();
      if (auto ok = reply::boolean(*j, record, "has_more", more); !ok) return std::unexpected(ok.error());
      if (auto ok = reply::text(*j, record, "last_id", lastID); !ok) return std::unexpected(ok.error());
      std::vector<Model> got;
      for (const OJson* e : *data) {
        std::string id, display;
        if (auto ok = reply::text(*e, record, "id", id); !ok) return std::unexpected(ok.error());
        if (auto ok = reply::text(*e, record, "display_name", display); !ok) return std::unexpected(ok.error());
        id = trimmed(id);
        if (id.empty()) continue;
        std::string modelID = "anthropic/" + id;
        display = trimmed(display);
        Model m = cloudModel(modelID, "claude", display.empty() ? modelID : display, "");
        m.Vision = true;
        got.push_back(std::move(m));
      }
      out.insert(out.end(), got.begin(), got.end());
      return more && !base::isBlank(lastID);
    }();
    if (!decoded) {
      if (auto f = pageFailed(decoded.error())) return *f;
      break;
    }
    if (!*decoded) break;
  }
  return sorted(std::move(out));
}

base::Result<std::vector<Model>> parseGoogleAIModelsResponse(std::string_view body) {
  constexpr std::string_view record = "googleAIListModelsResponse";
  auto j = reply::parse(body, record);
  if (!j) return std::unexpected(j.error());
  auto models = reply::objects(*j, record, "models");
  if (!models) return std::unexpected(models.error());
  std::string token;
  if (auto ok = reply::text(*j, record, "nextPageToken", token); !ok) return std::unexpected(ok.error());
  std::vector<Model> out;
  std::set<std::string> seen;
  for (const OJson* e : *models) {
    std::string name, base_, display, description;
    std::vector<std::string> methods;
    int64_t inputLimit = 0, outputLimit = 0;
    for (auto ok : {reply::text(*e, "googleAIModel", "name", name),
                    reply::text(*e, "googleAIModel", "baseModelId", base_),
                    reply::text(*e, "googleAIModel", "displayName", display),
                    reply::text(*e, "googleAIModel", "description", description),
                    reply::texts(*e, "googleAIModel", "supportedGenerationMethods", methods),
                    reply::integer(*e, "googleAIModel", "inputTokenLimit", inputLimit),
                    reply::integer(*e, "googleAIModel", "outputTokenLimit", outputLimit)})
      if (!ok) return std::unexpected(ok.error());
    if (!googleAIModelIsLikelyChatCapable(name, base_, display, description, methods, inputLimit, outputLimit))
      continue;
    std::string bare = trimmed(base_);
    if (bare.empty()) {
      bare = trimmed(name);
      if (base::startsWith(bare, "models/")) bare.erase(0, 7);
    }
    if (bare.empty()) continue;
    std::string modelID = "google/" + bare;
    if (!seen.insert(base::toLowerUnicode(modelID)).second) continue;
    std::string desc = trimmed(description);
    if (desc.empty()) desc = "Google Gemini model available through Google AI Studio.";
    Model m = cloudModel(modelID, "googleai", display.empty() ? modelID : display, desc);
    m.Vision = googleAIModelSupportsVision(bare);
    m.SupportsTools = googleAIModelSupportsTools(bare);
    m.ContextLength = inputLimit > 0 ? inputLimit : 0;
    out.push_back(std::move(m));
  }
  sortModelsByID(out);
  return out;
}

FetchedModels fetchGoogleAIModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.GoogleAIAPIKey)) return {};
  constexpr std::string_view record = "googleAIListModelsResponse";
  auto transport = cloudProviderHTTPClient();
  std::vector<Model> gathered;
  std::string token;
  for (int page = 0; page < 20; page++) {
    auto withBuiltIn = [](base::Error e) { return FetchedModels{defaultGoogleAIResponseModels(), std::move(e)}; };
    http::Values q;
    q.set("pageSize", "1000");
    if (page > 0) q.set("pageToken", base::trimSpace(token));
    auto url = providerURL(kGoogleAIAddress, "/v1beta/models?" + q.encode());
    if (!url) return withBuiltIn(url.error());
    http::ClientRequest req;
    req.url = *url;
    req.header.set("Accept", "application/json");
    // The key goes in a header: a URL is quoted in every transport error.
    req.header.set("x-goog-api-key", base::trimSpace(cfg.GoogleAIAPIKey));
    auto resp = sendCapped(*transport, ctx, req, 4 * kMiB);
    if (!resp) {
      if (page == 0) return withBuiltIn(resp.error());
      break;
    }
    if (!isSuccess(resp->statusCode)) {
      if (page == 0) return withBuiltIn(providerRefusal("Google AI", *resp));
      break;
    }
    auto models = parseGoogleAIModelsResponse(resp->body);
    if (!models) {
      if (page == 0) return withBuiltIn(models.error());
      break;
    }
    gathered.insert(gathered.end(), models->begin(), models->end());
    token.clear();
    if (auto j = reply::parse(resp->body, record); j) (void)reply::text(*j, record, "nextPageToken", token);
    if (base::isBlank(token)) break;
  }
  if (gathered.empty()) return {defaultGoogleAIResponseModels(), std::nullopt};
  return {mergeRemoteModels(std::move(gathered), {defaultGoogleAIResponseModels()}), std::nullopt};
}

std::vector<Model> parsePuterCatalogModels(std::string_view page) {
  std::vector<Model> out;
  std::set<std::string> seen;
  re2::StringPiece input(page.data(), page.size());
  std::string id, name, description;
  while (re2::RE2::FindAndConsume(&input, puterModelListItemPattern, &id, &name, &description)) {
    id = base::trim(base::unescapeHTML(id));
    name = base::trim(base::unescapeHTML(name));
    description = base::trim(base::unescapeHTML(description));
    if (!puterModelIsLikelyChatCapable(id, description)) continue;
    std::string modelID = "puter/" + id;
    if (!seen.insert(base::toLowerUnicode(modelID)).second) continue;
    Model m = cloudModel(modelID, "puter", name.empty() ? id : name, description);
    m.Vision = puterModelSupportsVision(id);
    m.SupportsTools = puterModelSupportsTools(id);
    out.push_back(std::move(m));
  }
  sortModelsByID(out);
  return out;
}

FetchedModels fetchPuterCatalogModels(const base::Context& ctx) {
  auto url = providerURL(kPuterSiteAddress, "/ai/models/");
  if (!url) return failed(url.error());
  http::ClientRequest req;
  req.url = *url;
  req.header.set("Accept", "text/html");
  auto resp = sendCapped(*cloudProviderHTTPClient(), ctx, req, 16 * kMiB);
  if (!resp) return failed(resp.error());
  if (!isSuccess(resp->statusCode)) return failed(providerRefusal("Puter catalog", *resp));
  auto models = parsePuterCatalogModels(resp->body);
  if (models.empty()) return failed(base::Error("Puter catalog returned no chat-capable models"));
  return {std::move(models), std::nullopt};
}

FetchedModels fetchPuterModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.PuterAuthToken)) return {};
  auto url = providerURL(kPuterAddress, "/puterai/openai/v1/models");
  if (!url) return failed(url.error());
  auto resp = remoteProviderRequest(ctx, "GET", *url, cfg.PuterAuthToken, {}, nullptr, 4 * kMiB);
  if (!resp) return failed(resp.error());
  auto catalogueOrBuiltIn = [&]() {
    auto page = fetchPuterCatalogModels(ctx);
    return page.Error || page.Models.empty() ? defaultPuterModels() : std::move(page.Models);
  };
  if (resp->statusCode == 404) return {catalogueOrBuiltIn(), std::nullopt};
  if (!isSuccess(resp->statusCode)) return failed(providerRefusal("Puter", *resp));
  auto ids = openAIListIDs(resp->body);
  if (!ids) return failed(ids.error());
  if (ids->empty()) return {catalogueOrBuiltIn(), std::nullopt};
  std::vector<Model> api;
  for (const auto& listed : *ids) {
    std::string id = trimmed(listed.id);
    if (id.empty()) continue;
    Model m = cloudModel("puter/" + id, "puter", id, "");
    m.ContextLength = listed.contextLength;
    m.Vision = puterModelSupportsVision(id);
    m.SupportsTools = puterModelSupportsTools(id);
    api.push_back(std::move(m));
  }
  sortModelsByID(api);
  return {mergeRemoteModels(catalogueOrBuiltIn(), {api}), std::nullopt};
}

std::string airLLMBaseURL(const store::VelunorConfig& cfg) {
  std::string u = base::trim(cfg.AirLLMBaseURL);
  if (u.empty()) u = "http://127.0.0.1:8000/v1";
  while (base::endsWith(u, "/")) u.pop_back();
  return u;
}

FetchedModels fetchAirLLMModels(const base::Context& ctx, const store::VelunorConfig& cfg) {
  auto withBuiltIn = [](base::Error e) { return FetchedModels{defaultAirLLMModels, std::move(e)}; };
  auto resp = remoteProviderRequest(ctx, "GET", airLLMBaseURL(cfg) + "/models", "", {}, nullptr, 4 * kMiB);
  if (!resp) return withBuiltIn(resp.error());
  if (!isSuccess(resp->statusCode)) return withBuiltIn(providerRefusal("AirLLM", *resp));
  auto ids = openAIListIDs(resp->body);
  if (!ids) return withBuiltIn(ids.error());
  std::vector<Model> api;
  for (const auto& listed : *ids) {
    std::string id = trimmed(listed.id);
    if (id.empty()) continue;
    Model m = cloudModel("airllm/" + id, "airllm", id,
                         "High-VRAM-efficient local model available through the AirLLM bridge.");
    m.Vision = airLLMModelSupportsVision(id);
    m.SupportsTools = airLLMModelSupportsTools(id);
    m.ContextLength = listed.contextLength;
    api.push_back(std::move(m));
  }
  if (api.empty()) return {defaultAirLLMModels, std::nullopt};
  sortModelsByID(api);
  return {mergeRemoteModels(std::move(api), {defaultAirLLMModels}), std::nullopt};
}

}  // namespace velunor::ui
