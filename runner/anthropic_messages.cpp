/*
 * Turns a Messages request into the internal chat form, has compat::answer produce the turn, and
 * writes it as one JSON body or as a series of events. readRequest checks the body and calls
 * readMessage per message; the first Failure found travels up unchanged and writeError gives it
 * the API's shape. The turn is complete before any output starts, so these failures are reported
 * before startEvents is called. While streaming, BlockStream keeps the open block's kind and
 * index, and a false from any write ends the reply.
 */
#include "runner/anthropic_messages.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "net/http/request.hpp"
#include "runner/store.hpp"

namespace velunor::runner {

namespace {

using compat::Failure;
using compat::invalid;
using compat::OJson;

// stream sits beside the chat because it affects just the form of the reply: the handler moves
// chat away and still reads stream afterwards.
struct MessagesRequest {
  api::ChatRequest chat;
  bool stream = false;
};

std::string_view typeOf(compat::Fault f) {
  switch (f) {
    case compat::Fault::InvalidRequest: return "invalid_request_error";
    case compat::Fault::Unauthorized: return "authentication_error";
    case compat::Fault::Forbidden: return "permission_error";
    case compat::Fault::NotFound: return "not_found_error";
    case compat::Fault::Server: return "api_error";
  }
  // Reached for a value outside the cases above, which is then reported like a server fault.
  return "api_error";
}

// Status and type both derive from the one fault, so they cannot disagree.
void writeError(http::ResponseWriter& w, const Failure& f) {
  compat::writeJson(w, compat::statusOf(f.fault),
                    OJson{{"type", "error"}, {"error", {{"type", typeOf(f.fault)}, {"message", f.message}}}});
}

// `at` is the path of the block, such as messages[0].content[1], and opens the error text so that
// a client can find the bad block.
std::expected<std::string, Failure> blockType(const OJson& block, const std::string& at) {
  if (!block.is_object()) return invalid(at + " must be an object");
  return compat::optionalString(block, "type", at);
}

// The text of a string or of a list of text blocks (a tool result's content, the system prompt).
std::expected<std::string, Failure> textOf(const OJson& v, const std::string& where) {
  // Callers pass a null value for a missing field, so missing content reads as empty text and is
  // no error.
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return invalid(where + " must be a string or a list of blocks");
  std::vector<std::string> texts;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string at = fmt::format("{}[{}]", where, i);
    auto type = blockType(v[i], at);
    if (!type) return std::unexpected(type.error());
    // Blocks of other types are skipped without an error, so an image inside a tool result leaves
    // no trace in the text.
    if (*type != "text") continue;
    auto text = compat::optionalString(v[i], "text", at);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return base::join(texts, "\n");
}

std::expected<std::string, Failure> imageOf(const OJson& block, const std::string& at) {
  const OJson* source = base::json::member(block, "source");
  if (!source || !source->is_object()) return invalid(at + ".source is required");
  auto type = compat::optionalString(*source, "type", at + ".source");
  if (!type) return std::unexpected(type.error());
  if (*type != "base64") return invalid(at + ": images must be base64 sources; the runner fetches nothing");
  auto media = compat::optionalString(*source, "media_type", at + ".source");
  auto data = compat::optionalString(*source, "data", at + ".source");
  if (!media) return std::unexpected(media.error());
  if (!data) return std::unexpected(data.error());
  // Rebuilds a data URL, such as data:image/png;base64 followed by the data, so that decoding is
  // left to the shared compat helper.
  return compat::imageFromURL(fmt::format("data:{};base64,{}", *media, *data));
}

// One message of the request. A user message's tool results become tool messages after its own
// text, so that a conversation answering calls ends in their results. A system message among them
// (as some agents' releases send) adds its text to the system text.
std::expected<void, Failure> readMessage(const OJson& j, size_t index, std::vector<api::Message>& out,
                                         std::vector<std::string>& system) {
  std::string where = fmt::format("messages[{}]", index);
  if (!j.is_object()) return invalid(where + " must be an object");
  auto role = compat::optionalString(j, "role", where);
  if (!role) return std::unexpected(role.error());
  // Handled before the role check and without touching out: the text is collected and readRequest
  // later places it in front of the conversation.
  if (*role == "system") {
    const OJson* c = base::json::member(j, "content");
    auto text = textOf(c ? *c : OJson(), where + ".content");
    if (!text) return std::unexpected(text.error());
    // Empty texts are left out so that the later join adds no stray blank lines.
    if (!text->empty()) system.push_back(std::move(*text));
    return {};
  }
  if (*role != "user" && *role != "assistant")
    return invalid(where + ".role must be \"user\", \"assistant\" or \"system\"");
  api::Message m;
  m.role = *role;
  // Held back until all blocks are read, because the results must follow the message's own text
  // wherever they stood in the list.
  std::vector<api::Message> results;
  const OJson* content = base::json::member(j, "content");
  // Missing content is taken as an empty string.
  if (!content || content->is_string()) {
    if (content) m.content = content->get<std::string>();
  } else if (content->is_array()) {
    std::vector<std::string> texts, thoughts;
    for (size_t i = 0; i < content->size(); ++i) {
      const OJson& block = (*content)[i];
      std::string at = fmt::format("{}.content[{}]", where, i);
      auto type = blockType(block, at);
      if (!type) return std::unexpected(type.error());
      if (*type == "text") {
        auto text = compat::optionalString(block, "text", at);
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
      } else if (*type == "thinking") {
        auto text = compat::optionalString(block, "thinking", at);
        // A thinking block whose text cannot be read is left out; unlike the other blocks it does
        // not fail the request.
        if (text) thoughts.push_back(std::move(*text));
      } else if (*type == "image") {
        auto bytes = imageOf(block, at);
        if (!bytes) return std::unexpected(bytes.error());
        m.images.push_back(std::move(*bytes));
      } else if (*type == "tool_use") {
        auto id = compat::optionalString(block, "id", at);
        auto name = compat::optionalString(block, "name", at);
        if (!id) return std::unexpected(id.error());
        if (!name) return std::unexpected(name.error());
        // The id is what a later tool_result refers to, and the name is what the quoted result is
        // labelled with, so a call lacking either is refused.
        if (id->empty() || name->empty()) return invalid(at + ": a tool_use block needs id and name");
        const OJson* input = base::json::member(block, "input");
        if (input && !input->is_object()) return invalid(at + ".input must be an object");
        api::ToolCall call;
        call.id = std::move(*id);
        call.function.name = std::move(*name);
        // A missing input becomes an empty object, and arguments that fail to convert become empty
        // ones.
        auto args = api::ToolCallFunctionArguments::fromJson(input ? *input : OJson::object());
        call.function.arguments = args ? std::move(*args) : api::ToolCallFunctionArguments::New();
        m.toolCalls.push_back(std::move(call));
      } else if (*type == "tool_result") {
        auto id = compat::optionalString(block, "tool_use_id", at);
        if (!id) return std::unexpected(id.error());
        if (id->empty()) return invalid(at + ".tool_use_id is required");
        const OJson* c = base::json::member(block, "content");
        auto text = textOf(c ? *c : OJson(), at + ".content");
        if (!text) return std::unexpected(text.error());
        // The tool's name is not in the block; the answer finds it through this id among the
        // earlier calls.
        results.push_back(api::Message{.role = "tool", .content = std::move(*text), .toolCallID = std::move(*id)});
      }
      // Documents, redacted thinking and server tool blocks carry nothing the built-in models read.
    }
    m.content = base::join(texts, "\n");
    m.thinking = base::join(thoughts, "\n");
  } else {
    return invalid(where + ".content must be a string or a list of blocks");
  }
  bool empty = m.content.empty() && m.images.empty() && m.toolCalls.empty() && m.thinking.empty();
  // A user message made up of tool results alone adds no message of its own. An empty one would
  // become the latest user message, its "call" lines would be gone and the count of rounds made
  // would start over, so a second round could not follow. A message with neither content nor
  // results is kept, which lets the echo say that it is empty.
  if (!empty || results.empty()) out.push_back(std::move(m));
  for (auto& r : results) out.push_back(std::move(r));
  return {};
}

std::expected<MessagesRequest, Failure> readRequest(const OJson& body) {
  MessagesRequest req;
  auto model = compat::optionalString(body, "model", "request");
  if (!model) return std::unexpected(model.error());
  req.chat.model = std::move(*model);

  std::vector<std::string> system;
  // Read before the messages so that the top-level prompt comes first in the joined text.
  if (const OJson* top = base::json::member(body, "system")) {
    auto text = textOf(*top, "system");
    if (!text) return std::unexpected(text.error());
    if (!text->empty()) system.push_back(std::move(*text));
  }
  const OJson* messages = base::json::member(body, "messages");
  if (messages && !messages->is_array()) return invalid("messages must be a list");
  if (messages)
    for (size_t i = 0; i < messages->size(); ++i)
      if (auto ok = readMessage((*messages)[i], i, req.chat.messages, system); !ok) return std::unexpected(ok.error());
  // Waits until every message is read, since each may add to system. The result is a single
  // message at the front: a prompt "A" and a system message "B" become "A\n\nB".
  if (!system.empty())
    req.chat.messages.insert(req.chat.messages.begin(),
                             api::Message{.role = "system", .content = base::join(system, "\n\n")});

  if (const OJson* tools = base::json::member(body, "tools")) {
    if (!tools->is_array()) return invalid("tools must be a list");
    for (size_t i = 0; i < tools->size(); ++i) {
      std::string at = fmt::format("tools[{}]", i);
      // The type's value is not used; reading it rejects an entry that is not an object before its
      // name is looked up.
      if (auto type = blockType((*tools)[i], at); !type) return std::unexpected(type.error());
      auto name = compat::optionalString((*tools)[i], "name", at);
      if (!name) return std::unexpected(name.error());
      if (name->empty()) return invalid(at + ".name is required");
      // The name is all that is taken from a tool, as the built-in models check calls against
      // names alone.
      req.chat.tools.push_back(compat::namedTool(std::move(*name)));
    }
  }

  if (const OJson* s = base::json::member(body, "stream")) {
    if (!s->is_boolean()) return invalid("stream must be a boolean");
    req.stream = s->get<bool>();
  }
  // Any type but "disabled" switches thinking on. Without a usable type think stays unset, which
  // the Think behaviour also treats as on.
  if (const OJson* thinking = base::json::member(body, "thinking"); thinking && thinking->is_object()) {
    auto type = compat::optionalString(*thinking, "type", "thinking");
    if (type && !type->empty()) req.chat.think = api::ThinkValue(*type != "disabled");
  }
  return req;
}

// A streamed block opens with an empty input because its arguments follow in a delta; a whole
// reply has no deltas and needs them here.
OJson toolUseBlock(const api::ToolCall& c, bool withInput) {
  return {{"type", "tool_use"},
          {"id", c.id},
          {"name", c.function.name},
          {"input", withInput ? c.function.arguments.toJson() : OJson::object()}};
}

// Serves both forms. stopReason is JSON rather than a string so that message_start can send null,
// with 0 output tokens, before the final values arrive in message_delta.
OJson messageJson(const std::string& id, const compat::Turn& t, OJson content, const OJson& stopReason, int outputTokens) {
  return {{"id", id},
          {"type", "message"},
          {"role", "assistant"},
          {"model", t.model},
          {"content", std::move(content)},
          {"stop_reason", stopReason},
          {"stop_sequence", nullptr},
          {"usage", {{"input_tokens", t.inputTokens}, {"output_tokens", outputTokens}}}};
}

// Streams a turn as content blocks, one open at a time: thinking, text, or one tool_use.
class BlockStream {
 public:
  explicit BlockStream(http::ResponseWriter& w) : w_(w) {}

  // Returns false at the first failed write, after which the caller must stop. Two thinking pieces
  // and one text piece give start 0, delta, delta, stop 0, start 1, delta; block 1 stays open for
  // more text.
  bool piece(const Piece& p) {
    if (!p.thinking.empty() && !delta(Open::Thinking, {{"type", "thinking_delta"}, {"thinking", p.thinking}}))
      return false;
    if (!p.content.empty() && !delta(Open::Text, {{"type", "text_delta"}, {"text", p.content}})) return false;
    for (const auto& c : p.toolCalls) {
      // Each call gets a block of its own, so even an open tool block is closed first.
      if (!close()) return false;
      if (!start(toolUseBlock(c, false))) return false;
      // The arguments go out in one delta as JSON text, not as a nested object.
      if (!send("content_block_delta",
                {{"index", index_}, {"delta", {{"type", "input_json_delta"}, {"partial_json", c.function.arguments.String()}}}}))
        return false;
      open_ = Open::Tool;
    }
    return true;
  }

  // Does nothing when no block is open, so it may be called freely before a start or at the end.
  bool close() {
    if (open_ == Open::None) return true;
    open_ = Open::None;
    // The stop event still carries the old index; the increment prepares the next block. No other
    // place changes index_, so start, deltas and stop of a block share one number.
    return send("content_block_stop", {{"index", index_++}});
  }

  // Uses the same string as the event's name and as the type inside its data.
  bool send(std::string_view type, OJson fields) {
    OJson e = {{"type", type}};
    for (auto& [k, v] : fields.items()) e[k] = std::move(v);
    return compat::writeEvent(w_, type, e);
  }

 private:
  enum class Open { None, Thinking, Text, Tool };

  bool start(OJson block) { return send("content_block_start", {{"index", index_}, {"content_block", std::move(block)}}); }

  // Consecutive pieces of the same kind extend the open block; a change of kind closes it and
  // starts another.
  bool delta(Open kind, OJson d) {
    if (open_ != kind) {
      if (!close()) return false;
      // The block opens empty, and even its first text is sent as a delta, so a client that
      // appends deltas gets it once.
      OJson block = kind == Open::Thinking ? OJson{{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}
                                           : OJson{{"type", "text"}, {"text", ""}};
      if (!start(std::move(block))) return false;
      open_ = kind;
    }
    return send("content_block_delta", {{"index", index_}, {"delta", std::move(d)}});
  }

  http::ResponseWriter& w_;
  Open open_ = Open::None;
  int index_ = 0;
};

}  // namespace

void serveAnthropicModels(http::ResponseWriter& w) {
  auto list = ListInstalled();
  if (!list) return writeError(w, {compat::Fault::Server, list.error().message()});
  OJson data = OJson::array();
  for (const auto& m : list->models)
    data.push_back({{"type", "model"},
                    {"id", m.name},
                    {"display_name", m.name},
                    {"created_at", base::formatRFC3339(m.modifiedAt.utc())}});
  // Both ids must be taken before data is moved into the reply below; with no models installed
  // they are null.
  OJson first = data.empty() ? OJson(nullptr) : data.front()["id"];
  OJson last = data.empty() ? OJson(nullptr) : data.back()["id"];
  compat::writeJson(w, 200, OJson{{"data", std::move(data)}, {"has_more", false}, {"first_id", first}, {"last_id", last}});
}

void serveAnthropicMessages(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r,
                            const std::string& body) {
  auto parsed = compat::parseObject(body);
  if (!parsed) return writeError(w, parsed.error());
  auto req = readRequest(*parsed);
  if (!req) return writeError(w, req.error());
  // chat is moved away here; from now on req is used just for its stream flag.
  auto turn = compat::answer(gate, std::move(req->chat));
  if (!turn) return writeError(w, turn.error());

  const std::string id = compat::newId("msg_");
  // The stop reason depends on whether any piece holds a tool call, so the pieces are gathered up
  // front even for a streamed reply.
  Piece whole = turn->whole();
  const char* stop = whole.toolCalls.empty() ? "end_turn" : "tool_use";

  if (!req->stream) {
    // Thinking, text, then calls: the same order in which BlockStream takes the parts of a piece.
    // An empty part adds no block.
    OJson content = OJson::array();
    if (!whole.thinking.empty()) content.push_back({{"type", "thinking"}, {"thinking", whole.thinking}, {"signature", ""}});
    if (!whole.content.empty()) content.push_back({{"type", "text"}, {"text", whole.content}});
    for (const auto& c : whole.toolCalls) content.push_back(toolUseBlock(c, true));
    return compat::writeJson(w, 200, messageJson(id, *turn, std::move(content), stop, turn->outputTokens));
  }

  compat::startEvents(w);
  BlockStream blocks(w);
  if (!blocks.send("message_start", {{"message", messageJson(id, *turn, OJson::array(), nullptr, 0)}})) return;
  // When pacing or a write gives up, the handler returns at once and no closing events follow.
  if (!compat::paced(gate, r, turn->pieces, [&](const Piece& p) { return blocks.piece(p); })) return;
  // piece leaves its last block open in case the next one continues it, so the final block is
  // closed here, ahead of message_delta.
  if (!blocks.close()) return;
  // Brings the stop reason and output count that message_start sent as null and 0.
  if (!blocks.send("message_delta", {{"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                     {"usage", {{"output_tokens", turn->outputTokens}}}}))
    return;
  blocks.send("message_stop", OJson::object());
}

}  // namespace velunor::runner
