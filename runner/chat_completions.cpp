/*
 * Answers a chat-completions request by reading the body into an api::ChatRequest, letting
 * compat::answer produce the complete Turn, and writing that as one JSON object or as a stream of
 * chunks. Failures up to that point go out through writeOpenAIError, while nothing of the reply
 * has been sent yet. Once streaming has begun, a failed write simply ends the function. Both forms
 * share the id, creation time and finish reason, which are fixed before the branch.
 */
#include "runner/chat_completions.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/request.hpp"
#include "openai/openai.hpp"
#include "runner/openai_common.hpp"

namespace velunor::runner {

namespace {

using compat::Failure;
using compat::invalid;
using compat::OJson;

// The two switches stay beside the chat because compat::answer takes only the conversation.
// includeUsage matters only when stream is set, since the unstreamed reply carries usage anyway.
struct CompletionsRequest {
  api::ChatRequest chat;
  bool stream = false;
  bool includeUsage = false;
};

// A message's text and images: its content as a string, or the text and image parts of a list.
std::expected<void, Failure> readContent(const OJson& content, std::string_view where, api::Message& m) {
  // Null content is accepted and leaves the text empty, as in an assistant message that holds only
  // tool calls.
  if (content.is_null()) return {};
  if (content.is_string()) {
    m.content = content.get<std::string>();
    return {};
  }
  if (!content.is_array()) return invalid(fmt::format("{}.content must be a string or a list of parts", where));
  std::vector<std::string> texts;
  for (size_t i = 0; i < content.size(); ++i) {
    const OJson& part = content[i];
    // Error texts name the exact spot, for example "messages[2].content[0]".
    std::string at = fmt::format("{}.content[{}]", where, i);
    if (!part.is_object()) return invalid(at + " must be an object");
    auto type = compat::optionalString(part, "type", at);
    if (!type) return std::unexpected(type.error());
    // A part without a type reads as an empty string, matches neither branch and is skipped.
    if (*type == "text") {
      auto text = compat::optionalString(part, "text", at);
      if (!text) return std::unexpected(text.error());
      texts.push_back(std::move(*text));
    } else if (*type == "image_url") {
      // The image may be a bare string or an object with a url member. Any other shape leaves url
      // empty and is refused by the check below.
      const OJson* image = base::json::member(part, "image_url");
      std::string url;
      if (image && image->is_string()) url = image->get<std::string>();
      if (image && image->is_object()) {
        auto u = compat::optionalString(*image, "url", at + ".image_url");
        if (!u) return std::unexpected(u.error());
        url = std::move(*u);
      }
      if (url.empty()) return invalid(at + ".image_url.url is required");
      auto bytes = compat::imageFromURL(url);
      if (!bytes) return std::unexpected(bytes.error());
      m.images.push_back(std::move(*bytes));
    }
    // Other parts (audio, files) carry nothing the built-in models read.
  }
  // Text parts "a" and "b" become two lines of one string. Images go to their own list, so their
  // position between the texts is not kept.
  m.content = base::join(texts, "\n");
  return {};
}

std::expected<api::Message, Failure> readMessage(const OJson& j, size_t index) {
  std::string where = fmt::format("messages[{}]", index);
  if (!j.is_object()) return invalid(where + " must be an object");
  api::Message m;
  auto role = compat::optionalString(j, "role", where);
  if (!role) return std::unexpected(role.error());
  if (role->empty()) return invalid(where + ".role is required");
  // Lowercasing comes first so that "Developer" is also mapped to "system". Other roles pass
  // through unchecked here.
  m.role = base::toLowerAscii(*role);
  if (m.role == "developer") m.role = "system";
  if (const OJson* c = base::json::member(j, "content"))
    if (auto ok = readContent(*c, where, m); !ok) return std::unexpected(ok.error());
  // Both spellings of the field are read. If both hold text, "reasoning_content" wins because it
  // is read last; a value that is not a string is passed over without failing the request.
  for (std::string_view key : {"reasoning", "reasoning_content"}) {
    auto t = compat::optionalString(j, key, where);
    if (t && !t->empty()) m.thinking = std::move(*t);
  }
  if (const OJson* calls = base::json::member(j, "tool_calls")) {
    if (!calls->is_array()) return invalid(where + ".tool_calls must be a list");
    std::vector<openai::ToolCall> raw;
    // The calls are gathered first because the conversion below takes the whole list; one
    // malformed call rejects the request.
    for (const auto& c : *calls) {
      auto tc = openai::ToolCall::fromJson(c);
      if (!tc) return invalid(fmt::format("{}.tool_calls: {}", where, tc.error().message()));
      raw.push_back(std::move(*tc));
    }
    m.toolCalls = *openai::FromCompletionToolCall(raw);  // never fails: arguments are repaired
  }
  auto callId = compat::optionalString(j, "tool_call_id", where);
  if (!callId) return std::unexpected(callId.error());
  m.toolCallID = std::move(*callId);
  // The name is kept only for tool results, and one that is not a string is ignored.
  if (m.role == "tool") {
    auto name = compat::optionalString(j, "name", where);
    if (name) m.toolName = std::move(*name);
  }
  return m;
}

// Checks the shape of the body only. A missing model or message list passes as empty and is
// refused later by compat::answer, so shape errors are reported before those.
std::expected<CompletionsRequest, Failure> readRequest(const OJson& body) {
  CompletionsRequest req;
  auto model = compat::optionalString(body, "model", "request");
  if (!model) return std::unexpected(model.error());
  req.chat.model = std::move(*model);

  const OJson* messages = base::json::member(body, "messages");
  if (messages && !messages->is_array()) return invalid("messages must be a list");
  if (messages)
    for (size_t i = 0; i < messages->size(); ++i) {
      auto m = readMessage((*messages)[i], i);
      if (!m) return std::unexpected(m.error());
      req.chat.messages.push_back(std::move(*m));
    }

  if (const OJson* tools = base::json::member(body, "tools")) {
    if (!tools->is_array()) return invalid("tools must be a list");
    for (size_t i = 0; i < tools->size(); ++i) {
      const OJson& t = (*tools)[i];
      // Each step yields null when the level above is missing or not an object, so the single test
      // below covers every malformed nesting.
      const OJson* fn = t.is_object() ? base::json::member(t, "function") : nullptr;
      const OJson* name = fn && fn->is_object() ? base::json::member(*fn, "name") : nullptr;
      if (!name || !name->is_string() || name->get<std::string>().empty())
        return invalid(fmt::format("tools[{}].function.name is required", i));
      req.chat.tools.push_back(compat::namedTool(name->get<std::string>()));
    }
  }

  if (const OJson* s = base::json::member(body, "stream")) {
    if (!s->is_boolean()) return invalid("stream must be a boolean");
    req.stream = s->get<bool>();
  }
  // Unlike stream, a wrongly shaped stream_options is ignored and usage stays off.
  if (const OJson* so = base::json::member(body, "stream_options"); so && so->is_object())
    if (const OJson* u = base::json::member(*so, "include_usage"); u && u->is_boolean()) req.includeUsage = u->get<bool>();
  auto effort = compat::optionalString(body, "reasoning_effort", "request");
  if (!effort) return std::unexpected(effort.error());
  // Effort is reduced to on or off: "low" and "high" both ask for thinking, "none" turns it off,
  // and an absent or empty value leaves the choice unset.
  if (!effort->empty()) req.chat.think = api::ThinkValue(*effort != "none");
  return req;
}

OJson toolCallJson(const openai::ToolCall& c, bool withIndex) {
  OJson o = OJson::object();
  if (withIndex) o["index"] = c.index;
  o["id"] = c.id;
  o["type"] = c.type;
  o["function"] = {{"name", c.function.name}, {"arguments", c.function.arguments}};
  return o;
}

OJson usageJson(const compat::Turn& t) {
  return {{"prompt_tokens", t.inputTokens},
          {"completion_tokens", t.outputTokens},
          {"total_tokens", t.inputTokens + t.outputTokens}};
}

}  // namespace

void serveChatCompletions(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r,
                          const std::string& body) {
  auto parsed = compat::parseObject(body);
  if (!parsed) return writeOpenAIError(w, parsed.error());
  auto req = readRequest(*parsed);
  if (!req) return writeOpenAIError(w, req.error());
  // The chat is moved away here; afterwards only the stream and includeUsage members of req may be
  // used.
  auto turn = compat::answer(gate, std::move(req->chat));
  if (!turn) return writeOpenAIError(w, turn.error());

  const std::string id = compat::newId("chatcmpl-");
  const int64_t created = compat::nowUnix();
  // The joined answer is needed for streaming too, because the finish reason depends on whether
  // any piece holds a tool call.
  Piece whole = turn->whole();
  const char* finish = whole.toolCalls.empty() ? "stop" : "tool_calls";

  if (!req->stream) {
    OJson message = {{"role", "assistant"}};
    // Content is null only when tool calls stand in for text; an answer with neither has an empty
    // string.
    message["content"] = whole.content.empty() && !whole.toolCalls.empty() ? OJson(nullptr) : OJson(whole.content);
    if (!whole.thinking.empty()) message["reasoning"] = whole.thinking;
    if (!whole.toolCalls.empty()) {
      OJson calls = OJson::array();
      for (const auto& c : openai::ToToolCalls(whole.toolCalls)) calls.push_back(toolCallJson(c, false));
      message["tool_calls"] = std::move(calls);
    }
    OJson choice = {{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}};
    return compat::writeJson(w, 200,
                             OJson{{"id", id},
                                   {"object", "chat.completion"},
                                   {"created", created},
                                   {"model", turn->model},
                                   {"system_fingerprint", "fp_velunor"},
                                   {"choices", OJson::array({std::move(choice)})},
                                   {"usage", usageJson(*turn)}});
  }

  // Captures by reference, which holds because each use ends before this function returns. The
  // finish reason stays null in every chunk but the closing one.
  auto chunk = [&](OJson delta, const OJson& finishReason) {
    OJson choice = {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finishReason}};
    return OJson{{"id", id},
                 {"object", "chat.completion.chunk"},
                 {"created", created},
                 {"model", turn->model},
                 {"system_fingerprint", "fp_velunor"},
                 {"choices", OJson::array({std::move(choice)})}};
  };
  compat::startEvents(w);
  // The role is announced once, with empty content, before the first piece.
  if (!compat::writeEvent(w, "", chunk({{"role", "assistant"}, {"content", ""}}, nullptr))) return;
  // Each piece becomes one chunk holding only the fields it has. A false result from writeEvent
  // stops the pacing, and going is then false.
  bool going = compat::paced(gate, r, turn->pieces, [&](const Piece& p) {
    OJson delta = OJson::object();
    if (!p.thinking.empty()) delta["reasoning"] = p.thinking;
    if (!p.content.empty()) delta["content"] = p.content;
    if (!p.toolCalls.empty()) {
      OJson calls = OJson::array();
      for (const auto& c : openai::ToToolCalls(p.toolCalls)) calls.push_back(toolCallJson(c, true));
      delta["tool_calls"] = std::move(calls);
    }
    return compat::writeEvent(w, "", chunk(std::move(delta), nullptr));
  });
  if (!going) return;
  if (!compat::writeEvent(w, "", chunk(OJson::object(), finish))) return;
  if (req->includeUsage) {
    // Reuses the chunk envelope but empties choices, so the usage chunk belongs to no choice. It
    // follows the finish chunk and precedes the end marker.
    OJson last = chunk(OJson::object(), nullptr);
    last["choices"] = OJson::array();
    last["usage"] = usageJson(*turn);
    if (!compat::writeEvent(w, "", last)) return;
  }
  // The marker is plain text, so it goes through writeData; writeEvent would write it as a quoted
  // JSON string.
  compat::writeData(w, "[DONE]");
}

}  // namespace velunor::runner
