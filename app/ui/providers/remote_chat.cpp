/*
 * Sends a chat request to a remote provider and turns its JSON reply into an api::ChatResponse.
 * The OpenAI-compatible and OpenRouter adapters share the message builder, decodeCompletion and
 * responseFromCompletion; the Anthropic adapter builds its own body and reads content blocks. In
 * all three the reply is read whole, the status is checked before the body is parsed, and a
 * failure comes back as an error in the result. Only the OpenRouter adapter checks for a key
 * itself and handles generated images.
 */
#include "app/ui/providers/remote_chat.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "app/store/live_config.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/providers/provider_addresses.hpp"
#include "app/ui/providers/provider_requests.hpp"
#include "app/ui/tables.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

// Generated images arrive inside the JSON as base64, which grows bytes by a third, so this leaves
// room for roughly 6 MiB of image data in one reply.
constexpr size_t kChatReplyCap = 8 * kMiB;

// The message holds bare image bytes without a type, so the type is detected from the bytes. Bytes
// not recognised as an image are still sent, labelled image/png, because the receiver expects an
// image type in the URL.
std::string imageDataURL(std::string_view bytes) {
  std::string type = base::toLowerAscii(http::detectContentType(bytes));
  if (!base::startsWith(type, "image/")) type = "image/png";
  return fmt::format("data:{};base64,{}", type, base::base64::encode(bytes));
}

// Completion::created stays 0 when the reply brings no time, so zero and negative values mean
// "unknown" and the present time is used.
base::Time createdTime(int64_t created) {
  return created > 0 ? base::Time::fromUnix(created).local() : base::Time::now();
}

// scheme://host of a URL, for the reply's remote host.
std::string originOf(std::string_view url) {
  auto u = http::parseURL(url);
  // A URL that cannot be parsed is passed on whole, so the response still tells where the request
  // went.
  if (!u) return std::string(url);
  return u->scheme + "://" + u->host;
}

}  // namespace

// Without images the content is a plain string, sent untrimmed. With images it becomes an array:
// the trimmed text first, then one image_url part per image. Blank text is left out, so a message
// with two images and no text gives exactly two parts.
OJson openRouterMessageContent(const api::Message& m) {
  if (m.images.empty()) return m.content;
  OJson parts = OJson::array();
  std::string text = base::trim(m.content);
  if (!text.empty()) parts.push_back({{"type", "text"}, {"text", text}});
  for (const auto& img : m.images)
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", imageDataURL(img)}}}});
  return parts;
}

// The content key is written even when it is empty, as in an assistant message that holds only
// tool calls. The other fields appear only when set. Thinking goes out as "reasoning", the key
// under which decodeCompletion reads it back.
OJson openRouterMessageFromAPI(const api::Message& m) {
  OJson j = {{"role", m.role}, {"content", openRouterMessageContent(m)}};
  if (!m.thinking.empty()) j["reasoning"] = m.thinking;
  if (!m.toolCalls.empty()) {
    OJson calls = OJson::array();
    for (const auto& c : openai::ToToolCalls(m.toolCalls)) calls.push_back(c.toJson());
    j["tool_calls"] = std::move(calls);
  }
  if (!m.toolName.empty()) j["name"] = m.toolName;
  if (!m.toolCallID.empty()) j["tool_call_id"] = m.toolCallID;
  return j;
}

// A string comes back unchanged, while an array gives its trimmed, non-blank texts joined by
// newlines: parts with " a ", no text and "b" give "a", a newline and "b". Everything else,
// including the null left by a missing content, gives an empty string.
std::string openRouterContentToString(const OJson& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return "";
  std::vector<std::string> texts;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    auto it = part.find("text");
    if (it == part.end() || !it->is_string()) continue;
    std::string t = base::trim(it->get_ref<const std::string&>());
    if (!t.empty()) texts.push_back(std::move(t));
  }
  return base::join(texts, "\n");
}

namespace {

// The first choice of a chat-completions reply, as the adapters read it.
struct CompletionChoice {
  OJson content;
  std::string reasoning;
  std::vector<openai::ToolCall> toolCalls;
  std::string finishReason;
  // Points into Completion::doc and owns nothing, so it may be used only while that document lives
  // and is not changed. Null when there are no images.
  const OJson* images = nullptr;  // OpenRouter's generated images
};

struct Completion {
  std::string model;
  int64_t created = 0;
  int64_t promptTokens = 0, completionTokens = 0;
  // Unset when the reply has an empty choices list. Callers must test it before
  // responseFromCompletion, which dereferences it unchecked.
  std::optional<CompletionChoice> first;
  OJson doc;
};

base::Result<Completion> decodeCompletion(std::string_view body, std::string_view record) {
  Completion c;
  auto j = reply::parse(body, record);
  if (!j) return std::unexpected(j.error());
  // The document must reach its final owner before anything is looked up, since the choices and
  // the images pointer below refer to values inside it.
  c.doc = std::move(*j);
  // Both reads run while the list is built and the errors are looked at afterwards, so with two
  // bad members the one listed first is reported. The same pattern is used for the other groups of
  // members.
  for (auto ok : {reply::text(c.doc, record, "model", c.model), reply::integer(c.doc, record, "created", c.created)})
    if (!ok) return std::unexpected(ok.error());
  if (const OJson* usage = base::json::member(c.doc, "usage")) {
    for (auto ok : {reply::integer(*usage, "usage", "prompt_tokens", c.promptTokens),
                    reply::integer(*usage, "usage", "completion_tokens", c.completionTokens)})
      if (!ok) return std::unexpected(ok.error());
  }
  auto choices = reply::objects(c.doc, record, "choices");
  if (!choices) return std::unexpected(choices.error());
  // An empty list is not an error here, because only the adapter knows the provider's name for the
  // message.
  if (choices->empty()) return c;
  const OJson& choice = *choices->front();
  CompletionChoice out;
  if (auto ok = reply::text(choice, "choice", "finish_reason", out.finishReason); !ok) return std::unexpected(ok.error());
  if (const OJson* msg = base::json::member(choice, "message")) {
    if (auto ok = base::json::checkRecord(*msg, "message"); !ok) return std::unexpected(ok.error());
    // Kept as raw JSON because the content may be a string, an array of parts or null;
    // openRouterContentToString sorts that out later.
    if (auto it = msg->find("content"); it != msg->end()) out.content = *it;
    if (auto ok = reply::text(*msg, "message", "reasoning", out.reasoning); !ok) return std::unexpected(ok.error());
    auto calls = reply::objects(*msg, "message", "tool_calls");
    if (!calls) return std::unexpected(calls.error());
    for (const OJson* call : *calls) {
      auto tc = openai::ToolCall::fromJson(*call);
      if (!tc) return std::unexpected(tc.error());
      out.toolCalls.push_back(std::move(*tc));
    }
    out.images = base::json::member(*msg, "images");
  }
  c.first = std::move(out);
  return c;
}

// The response both chat-completions adapters give.
base::Result<api::ChatResponse> responseFromCompletion(const api::ChatRequest& req, const Completion& c,
                                                       std::string remoteHost) {
  api::ChatResponse resp;
  // The model is the name the caller asked for; the name the provider reported goes into
  // remoteModel, and the two may differ.
  resp.model = req.model;
  resp.remoteModel = c.model;
  resp.remoteHost = std::move(remoteHost);
  resp.createdAt = createdTime(c.created);
  resp.message.role = "assistant";
  resp.message.content = openRouterContentToString(c.first->content);
  resp.message.thinking = c.first->reasoning;
  // Tool calls that cannot be converted fail the whole response, even if its text is usable, so a
  // caller never gets an answer with calls silently left out.
  auto calls = openai::FromCompletionToolCall(c.first->toolCalls);
  if (!calls) return std::unexpected(calls.error());
  resp.message.toolCalls = std::move(*calls);
  resp.done = true;
  resp.doneReason = base::trim(c.first->finishReason);
  resp.promptEvalCount = static_cast<int>(c.promptTokens);
  resp.evalCount = static_cast<int>(c.completionTokens);
  return resp;
}

}  // namespace

// Serves any provider with this API: the caller supplies the address and key, and the label is
// used only to name the provider in error messages.
base::Result<api::ChatResponse> openAICompatibleChat(const base::Context& ctx, std::string_view label,
                                                     std::string_view key, std::string_view baseURL,
                                                     const api::ChatRequest& req) {
  OJson messages = OJson::array();
  for (const auto& m : req.messages) messages.push_back(openRouterMessageFromAPI(m));
  OJson body = {{"model", normalizeProviderModelID(req.model)}, {"messages", std::move(messages)}, {"stream", false}};
  if (!req.tools.empty()) body["tools"] = req.tools.toJson();

  // All trailing slashes go, so "host/v1//" leads to "host/v1/chat/completions". The shortened
  // base is also reported as the remote host, path included, whereas the other adapters report
  // only scheme and host.
  std::string base(baseURL);
  while (base::endsWith(base, "/")) base.pop_back();
  auto resp = remoteProviderRequest(ctx, "POST", base + "/chat/completions", key, {}, &body, kChatReplyCap);
  if (!resp) return std::unexpected(resp.error());
  // An error body need not be a completion, so parsing it first would hide the provider's refusal
  // behind a decoding error.
  if (!isSuccess(resp->statusCode)) return base::fail(providerRefusal(label, *resp));
  auto c = decodeCompletion(resp->body, "openAICompatibleChatResponse");
  if (!c) return std::unexpected(c.error());
  if (!c->first) return base::fail(fmt::format("{} returned no completion choices", label));
  return responseFromCompletion(req, *c, base);
}

// Anthropic takes the system prompt as a field of its own and not as a message role, so system
// messages are collected from anywhere in the conversation. Only trimmed text is carried over, and
// every role but assistant becomes "user". System "A", user " hi ", system "B", tool "42" give the
// system text "A", a blank line, "B", and two user messages, "hi" and "42".
std::pair<std::string, std::vector<anthropicMessageRecord>> anthropicMessagesFromAPI(const api::ChatRequest& req) {
  std::vector<std::string> system;
  std::vector<anthropicMessageRecord> out;
  for (const auto& m : req.messages) {
    std::string content = base::trim(m.content);
    if (content.empty()) continue;
    if (m.role == "system") {
      system.push_back(std::move(content));
      continue;
    }
    out.push_back({m.role == "assistant" ? "assistant" : "user", std::move(content)});
  }
  return {base::join(system, "\n\n"), std::move(out)};
}

base::Result<api::ChatResponse> anthropicChat(const base::Context& ctx, const api::ChatRequest& req,
                                              const store::VelunorConfig& cfg) {
  auto [system, messages] = anthropicMessagesFromAPI(req);
  OJson body = {{"model", normalizeProviderModelID(req.model)}};
  if (!system.empty()) body["system"] = system;
  // Anthropic requires a token limit in every request; a longer answer is cut off there and the
  // stop reason tells so.
  body["max_tokens"] = 4096;
  body["messages"] = OJson::array();
  for (const auto& m : messages) body["messages"].push_back({{"role", m.Role}, {"content", m.Content}});

  auto url = providerURL(kAnthropicAddress, "/v1/messages");
  if (!url) return std::unexpected(url.error());
  // Anthropic expects the key in the x-api-key header, not as a bearer token, and wants the API
  // version named with each request.
  auto resp = remoteProviderRequest(ctx, "POST", *url, "",
                                    {{"anthropic-version", "2023-06-01"}, {"x-api-key", cfg.ClaudeAPIKey}}, &body,
                                    kChatReplyCap);
  if (!resp) return std::unexpected(resp.error());
  if (!isSuccess(resp->statusCode)) return base::fail(providerRefusal("Anthropic", *resp));

  constexpr std::string_view record = "anthropicMessagesResponse";
  auto j = reply::parse(resp->body, record);
  if (!j) return std::unexpected(j.error());
  api::ChatResponse out;
  int64_t inputTokens = 0, outputTokens = 0;
  for (auto ok : {reply::text(*j, record, "model", out.remoteModel), reply::text(*j, record, "stop_reason", out.doneReason)})
    if (!ok) return std::unexpected(ok.error());
  if (const OJson* usage = base::json::member(*j, "usage")) {
    for (auto ok : {reply::integer(*usage, "usage", "input_tokens", inputTokens),
                    reply::integer(*usage, "usage", "output_tokens", outputTokens)})
      if (!ok) return std::unexpected(ok.error());
  }
  auto blocks = reply::objects(*j, record, "content");
  if (!blocks) return std::unexpected(blocks.error());
  std::vector<std::string> texts;
  for (const OJson* b : *blocks) {
    std::string type, text;
    for (auto ok : {reply::text(*b, "content", "type", type), reply::text(*b, "content", "text", text)})
      if (!ok) return std::unexpected(ok.error());
    text = base::trim(text);
    // Blocks of other types, such as thinking or tool use, add nothing to the answer text.
    if (type == "text" && !text.empty()) texts.push_back(std::move(text));
  }
  out.model = req.model;
  out.remoteHost = originOf(*url);
  // The reply has no creation time, so the moment of decoding stands in for it.
  out.createdAt = base::Time::now();
  out.message.role = "assistant";
  out.message.content = base::join(texts, "\n");
  out.done = true;
  out.promptEvalCount = static_cast<int>(inputTokens);
  out.evalCount = static_cast<int>(outputTokens);
  return out;
}

std::string openRouterLatestUserPrompt(const api::ChatRequest& req) {
  // The search ends at the newest user message even if its text is blank. An older prompt is then
  // not used in its place, so an image request from an earlier turn cannot carry over.
  for (auto it = req.messages.rbegin(); it != req.messages.rend(); ++it)
    if (base::equalFold(it->role, "user")) return base::trim(it->content);
  return "";
}

// Both must hold: the model can produce images, and the newest user prompt matches the pattern
// somewhere in its text. An image-capable model asked an ordinary question therefore gets a normal
// text request.
bool openRouterShouldRequestImageOutput(const api::ChatRequest& req, bool imageOutput) {
  if (!imageOutput) return false;
  std::string prompt = openRouterLatestUserPrompt(req);
  return !prompt.empty() && re2::RE2::PartialMatch(prompt, imageRequestPattern);
}

// The first non-blank field wins, in the order ImageURL, URL, Data. Entries without usable data
// are skipped instead of failing the reply, so the result can be shorter than the input and its
// positions need not match.
std::vector<std::string> openRouterDecodeGeneratedImages(const std::vector<openRouterGeneratedImage>& images) {
  std::vector<std::string> out;
  for (const auto& img : images) {
    std::string source = base::trim(img.ImageURL);
    if (source.empty()) source = base::trim(img.URL);
    if (source.empty()) source = base::trim(img.Data);
    if (source.empty()) continue;
    // Compared in lower case, so "DATA:image/png;base64,AAAA" is also cut down to "AAAA". A source
    // without this prefix is taken as bare base64.
    if (base::startsWith(base::toLowerAscii(source.substr(0, 5)), "data:")) {
      auto comma = source.find(',');
      if (comma == std::string::npos) continue;
      source.erase(0, comma + 1);
    }
    auto bytes = base::base64::decode(source);
    if (!bytes || bytes->empty()) continue;
    out.push_back(std::move(*bytes));
  }
  return out;
}

// The model id is sent as given, without the normalising the other adapters do. The catalogue is
// consulted before the chat request because the modalities field depends on whether the model can
// output images.
base::Result<api::ChatResponse> openRouterChat(const base::Context& ctx, const api::ChatRequest& req,
                                               const store::VelunorConfig& cfg) {
  if (base::isBlank(cfg.OpenRouterAPIKey)) return base::fail("OpenRouter API key is required");
  OJson messages = OJson::array();
  for (const auto& m : req.messages) messages.push_back(openRouterMessageFromAPI(m));
  OJson body = {{"model", req.model}, {"messages", std::move(messages)}, {"stream", false}};
  if (!req.model.empty()) {
    // A failed catalogue fetch is ignored on purpose of the flow: the chat goes ahead, merely
    // without asking for image output.
    if (auto catalogue = fetchOpenRouterModels(ctx, cfg)) {
      for (const auto& s : *catalogue) {
        if (!base::equalFold(s.ID, req.model)) continue;
        if (openRouterShouldRequestImageOutput(req, s.ImageOutput)) body["modalities"] = {"text", "image"};
        // Only the first entry with this id counts, whether or not it led to an image request.
        break;
      }
    }
  }
  if (!req.tools.empty()) body["tools"] = req.tools.toJson();
  // Only a named level is passed on: "high" becomes an effort of "high" under reasoning. A think
  // value that is not a string, or is blank, adds nothing.
  if (req.think && req.think->IsString()) {
    std::string effort = base::trim(std::get<std::string>(req.think->value));
    if (!effort.empty()) body["reasoning"] = {{"effort", effort}};
  }

  auto resp = openRouterRequest(ctx, "POST", "/chat/completions", cfg.OpenRouterAPIKey, base::json::write(body),
                                kChatReplyCap);
  if (!resp) return std::unexpected(resp.error());
  if (!isSuccess(resp->statusCode)) return base::fail(providerRefusal("OpenRouter", *resp));
  auto c = decodeCompletion(resp->body, "openRouterChatCompletion");
  if (!c) return std::unexpected(c.error());
  if (!c->first) return base::fail("OpenRouter returned no completion choices");

  std::vector<openRouterGeneratedImage> images;
  if (c->first->images) {
    // A wrongly shaped image list or entry fails the whole response, unlike image data that merely
    // cannot be decoded, which is skipped later.
    if (!c->first->images->is_array())
      return base::fail(base::json::memberTypeError("message", "images", "array", *c->first->images));
    for (const auto& e : *c->first->images) {
      openRouterGeneratedImage img;
      for (auto ok : {reply::text(e, "openRouterGeneratedImage", "image_url", img.ImageURL),
                      reply::text(e, "openRouterGeneratedImage", "url", img.URL),
                      reply::text(e, "openRouterGeneratedImage", "data", img.Data),
                      reply::text(e, "openRouterGeneratedImage", "mime_type", img.MimeType)})
        if (!ok) return std::unexpected(ok.error());
      images.push_back(std::move(img));
    }
  }
  auto origin = providerURL(kOpenRouterAddress, "");
  // The origin serves only as information, so if it cannot be built the host stays empty and the
  // answer is kept.
  auto out = responseFromCompletion(req, *c, origin ? originOf(*origin) : "");
  if (!out) return out;
  // Set here because responseFromCompletion is shared with an adapter that does not read images.
  out->message.images = openRouterDecodeGeneratedImages(images);
  return out;
}

}  // namespace velunor::ui
