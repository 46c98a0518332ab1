#pragma once
// One non-streamed chat turn with a remote provider: runner messages in the chat-completions form
// and back, the OpenAI-compatible adapter, Anthropic's messages adapter, OpenRouter's adapter with
// image output, and the dispatch from a model id to its provider (the paired phone included).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "openai/openai.hpp"

namespace velunor::store {
struct VelunorConfig;
}

namespace velunor::ui {

// The chat-completions form of a runner message.
nlohmann::ordered_json openRouterMessageFromAPI(const api::Message& m);
// Its content: the text, or text and image parts when it has images.
nlohmann::ordered_json openRouterMessageContent(const api::Message& m);
// A reply's content as text: a string, or the non-blank text parts joined by "\n".
std::string openRouterContentToString(const nlohmann::ordered_json& content);

// `label` names the provider in error texts; `baseURL` is the API root (".../v1").
base::Result<api::ChatResponse> openAICompatibleChat(const base::Context& ctx, std::string_view label,
                                                     std::string_view key, std::string_view baseURL,
                                                     const api::ChatRequest& req);

struct anthropicMessageRecord {
  std::string Role;
  std::string Content;
};
// The system text and the conversation as Anthropic takes them (text only).
std::pair<std::string, std::vector<anthropicMessageRecord>> anthropicMessagesFromAPI(const api::ChatRequest& req);
base::Result<api::ChatResponse> anthropicChat(const base::Context& ctx, const api::ChatRequest& req,
                                              const store::VelunorConfig& cfg);

struct openRouterGeneratedImage {
  std::string ImageURL, URL, Data, MimeType;
};
std::string openRouterLatestUserPrompt(const api::ChatRequest& req);
bool openRouterShouldRequestImageOutput(const api::ChatRequest& req, bool imageOutput);
std::vector<std::string> openRouterDecodeGeneratedImages(const std::vector<openRouterGeneratedImage>& images);
base::Result<api::ChatResponse> openRouterChat(const base::Context& ctx, const api::ChatRequest& req,
                                               const store::VelunorConfig& cfg);

// Tool calls and their results paired by id: blank call ids get "call_velunor_<n>_<k>", id-less
// results take a pending call's id, and calls and results without their partner are left out.
std::vector<api::Message> normalizeRemoteToolMessages(const std::vector<api::Message>& messages);
base::Result<api::ChatResponse> chatWithConfiguredProvider(const base::Context& ctx, const api::ChatRequest& req,
                                                           const store::VelunorConfig& cfg);

}  // namespace velunor::ui
