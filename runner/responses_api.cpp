/*
 * Answers Responses API requests with the runner's chat models. The body becomes a chat request,
 * the shared answer step turns that into a finished turn, and the turn is written either as one
 * JSON record or as a paced series of events. When streaming, begin comes first, then the pieces,
 * then end; items are collected as they close, so that the last event can repeat the whole output.
 * A bad request or a failed answer is sent as an OpenAI-style error before any event goes out.
 */
#include "runner/responses_api.hpp"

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

// The chat to run and the settings that shape the reply. The instructions are kept here as well as
// in the chat's system message, because the response record repeats them.
struct ResponsesRequest {
  api::ChatRequest chat;
  bool stream = false;
  std::string instructions;
};

// The text of parts such as input_text, output_text and text; images go to the message.
std::expected<std::string, Failure> readParts(const OJson& content, std::string_view where, api::Message* m) {
  // Callers pass null for content that is absent, so a missing field and an explicit null both
  // read as empty text.
  if (content.is_null()) return std::string();
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return invalid(fmt::format("{} must be a string or a list of parts", where));
  std::vector<std::string> texts;
  for (size_t i = 0; i < content.size(); ++i) {
    const OJson& part = content[i];
    // Gives errors the exact place, such as input[2].content[0].
    std::string at = fmt::format("{}[{}]", where, i);
    if (!part.is_object()) return invalid(at + " must be an object");
    auto type = compat::optionalString(part, "type", at);
    if (!type) return std::unexpected(type.error());
    if (*type == "input_text" || *type == "output_text" || *type == "text") {
      auto text = compat::optionalString(part, "text", at);
      if (!text) return std::unexpected(text.error());
      texts.push_back(std::move(*text));
    } else if (*type == "input_image" && m) {
      // Images need a message to hold them; when m is null an image part is passed over like the
      // unknown kinds.
      auto url = compat::optionalString(part, "image_url", at);
      if (!url) return std::unexpected(url.error());
      if (url->empty()) return invalid(at + ".image_url is required");
      auto bytes = compat::imageFromURL(*url);
      if (!bytes) return std::unexpected(bytes.error());
      m->images.push_back(std::move(*bytes));
    }
    // Other parts (files, refusals) carry nothing the built-in models read.
  }
  // Parts "a" and "b" become two lines, and skipped parts or images leave no blank line between
  // them.
  return base::join(texts, "\n");
}

// A call joins the assistant message just before it, so that a turn's calls stay together.
api::Message& assistantFor(std::vector<api::Message>& messages) {
  // With a user or tool message last, or no message yet, a call gets a new assistant message with
  // empty content.
  if (messages.empty() || messages.back().role != "assistant") messages.push_back(api::Message{.role = "assistant"});
  // The reference is good only until the vector grows again, so the caller must use it at once.
  return messages.back();
}

// Appends what one item means to the conversation, or gives the first failure found in it. Items
// must be read in their input order, because a function call attaches to whichever message is last
// in out.
std::expected<void, Failure> readItem(const OJson& item, size_t index, std::vector<api::Message>& out) {
  std::string where = fmt::format("input[{}]", index);
  if (!item.is_object()) return invalid(where + " must be an object");
  auto type = compat::optionalString(item, "type", where);
  if (!type) return std::unexpected(type.error());
  auto field = [&](std::string_view key) { return compat::optionalString(item, key, where); };

  // An item with a role may leave out its type, as in {"role":"user","content":"hi"}.
  if (*type == "message" || (type->empty() && base::json::member(item, "role"))) {
    auto role = field("role");
    if (!role) return std::unexpected(role.error());
    if (role->empty()) return invalid(where + ".role is required");
    api::Message m;
    // Lowercased before the comparison, so "Developer" becomes system as well.
    m.role = base::toLowerAscii(*role);
    if (m.role == "developer") m.role = "system";
    const OJson* content = base::json::member(item, "content");
    // The text comes back as the result while images go straight into m, so both end up in the
    // same message.
    auto text = readParts(content ? *content : OJson(), where + ".content", &m);
    if (!text) return std::unexpected(text.error());
    m.content = std::move(*text);
    out.push_back(std::move(m));
    return {};
  }
  if (*type == "function_call" || *type == "custom_tool_call") {
    auto callId = field("call_id");
    auto name = field("name");
    // The two kinds keep their payload under different keys, but either must be a string.
    auto args = field(*type == "function_call" ? "arguments" : "input");
    if (!callId) return std::unexpected(callId.error());
    if (!name) return std::unexpected(name.error());
    if (!args) return std::unexpected(args.error());
    if (callId->empty() || name->empty()) return invalid(where + ": a function call needs call_id and name");
    // A custom tool's input is free text rather than a JSON object, so the call is recorded with
    // empty arguments.
    openai::ToolCall raw{*callId, 0, "function", {*name, *type == "function_call" ? *args : "{}"}};
    auto calls = *openai::FromCompletionToolCall({raw});  // never fails: arguments are repaired
    auto& target = assistantFor(out).toolCalls;
    // Added at the end, so two calls in a row share one assistant message in the order they came.
    target.insert(target.end(), calls.begin(), calls.end());
    return {};
  }
  if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    auto callId = field("call_id");
    if (!callId) return std::unexpected(callId.error());
    if (callId->empty()) return invalid(where + ".call_id is required");
    const OJson* output = base::json::member(item, "output");
    // With no message passed, a tool's output keeps its text and drops its images.
    auto text = readParts(output ? *output : OJson(), where + ".output", nullptr);
    if (!text) return std::unexpected(text.error());
    out.push_back(api::Message{.role = "tool", .content = std::move(*text), .toolCallID = std::move(*callId)});
    return {};
  }
  // Reasoning and the hosted tools' items are nothing the built-in models read.
  return {};
}

// Checks the fields one after another and stops at the first problem, so a client sees one error
// at a time. Fields that are not looked up here have no effect.
std::expected<ResponsesRequest, Failure> readRequest(const OJson& body) {
  ResponsesRequest req;
  auto model = compat::optionalString(body, "model", "request");
  if (!model) return std::unexpected(model.error());
  req.chat.model = std::move(*model);
  // An explicit null counts as absent. Any other value is refused, because an answer given without
  // the earlier conversation would look valid while ignoring it.
  if (const OJson* prev = base::json::member(body, "previous_response_id"); prev && !prev->is_null())
    return invalid("previous_response_id is not supported: the runner keeps no responses, send the whole conversation as input");

  auto instructions = compat::optionalString(body, "instructions", "request");
  if (!instructions) return std::unexpected(instructions.error());
  req.instructions = std::move(*instructions);
  // Added before the input is read, so the instructions stand ahead of every message in it, system
  // messages included.
  if (!req.instructions.empty()) req.chat.messages.push_back(api::Message{.role = "system", .content = req.instructions});

  const OJson* input = base::json::member(body, "input");
  // A plain string is short for a single user message, and an absent input adds no message.
  if (input && input->is_string()) {
    req.chat.messages.push_back(api::Message{.role = "user", .content = input->get<std::string>()});
  } else if (input && input->is_array()) {
    // The first bad item ends the whole request, so a conversation is never answered with a part
    // of it missing.
    for (size_t i = 0; i < input->size(); ++i)
      if (auto ok = readItem((*input)[i], i, req.chat.messages); !ok) return std::unexpected(ok.error());
  } else if (input) {
    return invalid("input must be a string or a list of items");
  }

  if (const OJson* tools = base::json::member(body, "tools")) {
    if (!tools->is_array()) return invalid("tools must be a list");
    for (size_t i = 0; i < tools->size(); ++i) {
      const OJson& t = (*tools)[i];
      if (!t.is_object()) return invalid(fmt::format("tools[{}] must be an object", i));
      auto type = compat::optionalString(t, "type", fmt::format("tools[{}]", i));
      if (!type) return std::unexpected(type.error());
      // Hosted tools (web search, file search …) have no name a model could call here.
      if (*type != "function" && *type != "custom") continue;
      auto name = compat::optionalString(t, "name", fmt::format("tools[{}]", i));
      if (!name) return std::unexpected(name.error());
      if (name->empty()) return invalid(fmt::format("tools[{}].name is required", i));
      // Only the name is passed on; the tool's description and parameters are not read.
      req.chat.tools.push_back(compat::namedTool(std::move(*name)));
    }
  }

  if (const OJson* s = base::json::member(body, "stream")) {
    if (!s->is_boolean()) return invalid("stream must be a boolean");
    req.stream = s->get<bool>();
  }
  // Less strict than the fields above: a reasoning value that is not an object, or an effort that
  // is not a string, is passed over without an error.
  if (const OJson* reasoning = base::json::member(body, "reasoning"); reasoning && reasoning->is_object()) {
    auto effort = compat::optionalString(*reasoning, "effort", "reasoning");
    // Effort is reduced to on or off: "low" and "high" both turn thinking on, "none" turns it off,
    // and without an effort the value stays unset.
    if (effort && !effort->empty()) req.chat.think = api::ThinkValue(*effort != "none");
  }
  return req;
}

// The response record; usage only once it is complete.
OJson responseJson(const std::string& id, int64_t created, const compat::Turn& t, const ResponsesRequest& req,
                   std::string_view status, OJson output, bool withUsage) {
  OJson usage = nullptr;
  if (withUsage)
    usage = {{"input_tokens", t.inputTokens},
             {"input_tokens_details", {{"cached_tokens", 0}}},
             {"output_tokens", t.outputTokens},
             {"output_tokens_details", {{"reasoning_tokens", 0}}},
             {"total_tokens", t.inputTokens + t.outputTokens}};
  // Much of the record is the same for every request, such as the empty tools list. Empty
  // instructions are written as null, not as an empty string.
  return {{"id", id},
          {"object", "response"},
          {"created_at", created},
          {"status", status},
          {"error", nullptr},
          {"incomplete_details", nullptr},
          {"instructions", req.instructions.empty() ? OJson(nullptr) : OJson(req.instructions)},
          {"model", t.model},
          {"output", std::move(output)},
          {"parallel_tool_calls", true},
          {"previous_response_id", nullptr},
          {"store", false},
          {"text", {{"format", {{"type", "text"}}}}},
          {"tool_choice", "auto"},
          {"tools", OJson::array()},
          {"usage", std::move(usage)},
          {"metadata", OJson::object()}};
}

// Empty text gives an empty summary list, the form in which a streamed item is announced before
// its first delta.
OJson reasoningItem(const std::string& id, const std::string& text) {
  OJson summary = OJson::array();
  if (!text.empty()) summary.push_back({{"type", "summary_text"}, {"text", text}});
  return {{"type", "reasoning"}, {"id", id}, {"summary", std::move(summary)}};
}

OJson textPart(const std::string& text) {
  return {{"type", "output_text"}, {"text", text}, {"annotations", OJson::array()}};
}

// A null pointer means that no content has begun and gives an empty list, while a pointer to an
// empty string still gives one part.
OJson messageItem(const std::string& id, std::string_view status, const std::string* text) {
  OJson content = OJson::array();
  if (text) content.push_back(textPart(*text));
  return {{"type", "message"}, {"id", id}, {"status", status}, {"role", "assistant"}, {"content", std::move(content)}};
}

// The arguments are passed apart from the call because a stream first announces the call with none
// and later repeats it with the full text.
OJson callItem(const std::string& id, const openai::ToolCall& c, std::string_view status, const std::string& args) {
  return {{"type", "function_call"},
          {"id", id},
          {"call_id", c.id},
          {"name", c.function.name},
          {"arguments", args},
          {"status", status}};
}

// Streams a turn as typed events, opening an output item when its kind begins and closing it
// when another begins or the turn ends.
class EventStream {
 public:
  // The writer, turn and request are held by reference, so they must outlive the stream, as they
  // do in serveResponses.
  EventStream(http::ResponseWriter& w, std::string id, int64_t created, const compat::Turn& t,
              const ResponsesRequest& req)
      : w_(w), id_(std::move(id)), created_(created), turn_(t), req_(req) {}

  bool begin() {
    // Both opening events carry this same record, with no output and no token counts yet.
    OJson r = responseJson(id_, created_, turn_, req_, "in_progress", OJson::array(), false);
    return send("response.created", {{"response", r}}) && send("response.in_progress", {{"response", r}});
  }

  // Takes thinking first, then text, then calls, the order in which the unstreamed reply lists
  // them. False means that an event could not be written and no more should be sent.
  bool piece(const Piece& p) {
    if (!p.thinking.empty() && !thinking(p.thinking)) return false;
    if (!p.content.empty() && !text(p.content)) return false;
    for (const auto& c : openai::ToToolCalls(p.toolCalls))
      if (!call(c)) return false;
    return true;
  }

  bool end() {
    // The last item joins done_ only when it is closed, so closing later would leave it out of the
    // final record.
    if (!close()) return false;
    return send("response.completed", {{"response", responseJson(id_, created_, turn_, req_, "completed", done_, true)}});
  }

 private:
  // Calls have no state here, because each one is opened and finished within a single step.
  enum class Open { None, Reasoning, Message };

  // The one way out for events, so the sequence numbers run 0, 1, 2 without a gap whichever item
  // an event belongs to.
  bool send(std::string_view type, OJson fields) {
    OJson e = {{"type", type}, {"sequence_number", seq_++}};
    for (auto& [k, v] : fields.items()) e[k] = std::move(v);
    return compat::writeEvent(w_, type, e);
  }

  // The count of finished items is the index of the open one: after one reasoning item is done,
  // the message that follows has index 1. An item must therefore join done_ only after its last
  // event has been sent.
  int outputIndex() const { return static_cast<int>(done_.size()); }

  bool thinking(const std::string& delta) {
    // Deltas of the same kind go to the item already open; only a change of kind closes that item
    // and announces a new one.
    if (open_ != Open::Reasoning) {
      if (!close()) return false;
      open_ = Open::Reasoning;
      itemId_ = compat::newId("rs_");
      // Emptied only after close, which still needs the old text for the events that end the
      // earlier item.
      buffer_.clear();
      if (!send("response.output_item.added", {{"output_index", outputIndex()}, {"item", reasoningItem(itemId_, "")}}))
        return false;
      if (!send("response.reasoning_summary_part.added",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"summary_index", 0},
                 {"part", {{"type", "summary_text"}, {"text", ""}}}}))
        return false;
    }
    // Collected beside the deltas, because the closing events and the final record repeat the text
    // in full.
    buffer_ += delta;
    return send("response.reasoning_summary_text.delta",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"summary_index", 0}, {"delta", delta}});
  }

  bool text(const std::string& delta) {
    if (open_ != Open::Message) {
      // Thinking, text and thinking again make three items with indexes 0, 1 and 2; the second
      // stretch of thinking does not reopen the first.
      if (!close()) return false;
      open_ = Open::Message;
      itemId_ = compat::newId("msg_");
      buffer_.clear();
      if (!send("response.output_item.added",
                {{"output_index", outputIndex()}, {"item", messageItem(itemId_, "in_progress", nullptr)}}))
        return false;
      if (!send("response.content_part.added",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"content_index", 0}, {"part", textPart("")}}))
        return false;
    }
    buffer_ += delta;
    return send("response.output_text.delta", {{"item_id", itemId_},
                                               {"output_index", outputIndex()},
                                               {"content_index", 0},
                                               {"delta", delta},
                                               {"logprobs", OJson::array()}});
  }

  bool call(const openai::ToolCall& c) {
    // An item left open would share its index with the call, since the index moves on only when an
    // item is finished.
    if (!close()) return false;
    std::string id = compat::newId("fc_");
    const std::string& args = c.function.arguments;
    if (!send("response.output_item.added", {{"output_index", outputIndex()}, {"item", callItem(id, c, "in_progress", "")}}))
      return false;
    // The arguments are already known in full, so a single delta carries them all.
    if (!send("response.function_call_arguments.delta", {{"item_id", id}, {"output_index", outputIndex()}, {"delta", args}}))
      return false;
    if (!send("response.function_call_arguments.done",
              {{"item_id", id}, {"output_index", outputIndex()}, {"name", c.function.name}, {"arguments", args}}))
      return false;
    // Built again with the full arguments, once for the closing event and the final record alike.
    OJson item = callItem(id, c, "completed", args);
    if (!send("response.output_item.done", {{"output_index", outputIndex()}, {"item", item}})) return false;
    done_.push_back(std::move(item));
    return true;
  }

  // Ends the open item, if any.
  bool close() {
    Open was = open_;
    // Reset before anything is sent, so another close does nothing, even when a write below fails.
    open_ = Open::None;
    if (was == Open::Reasoning) {
      OJson part = {{"type", "summary_text"}, {"text", buffer_}};
      // The closing events go from the inside out: the text, then the part that holds it, then the
      // item itself.
      if (!send("response.reasoning_summary_text.done",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"summary_index", 0}, {"text", buffer_}}))
        return false;
      if (!send("response.reasoning_summary_part.done",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"summary_index", 0}, {"part", part}}))
        return false;
      OJson item = reasoningItem(itemId_, buffer_);
      // Sent before the item is added to done_, as outputIndex would otherwise name the next item.
      // The same order holds for messages and calls.
      if (!send("response.output_item.done", {{"output_index", outputIndex()}, {"item", item}})) return false;
      done_.push_back(std::move(item));
    } else if (was == Open::Message) {
      if (!send("response.output_text.done", {{"item_id", itemId_},
                                              {"output_index", outputIndex()},
                                              {"content_index", 0},
                                              {"text", buffer_},
                                              {"logprobs", OJson::array()}}))
        return false;
      if (!send("response.content_part.done",
                {{"item_id", itemId_}, {"output_index", outputIndex()}, {"content_index", 0}, {"part", textPart(buffer_)}}))
        return false;
      // The status moves from in_progress to completed here, and this is the copy that the final
      // record lists.
      OJson item = messageItem(itemId_, "completed", &buffer_);
      if (!send("response.output_item.done", {{"output_index", outputIndex()}, {"item", item}})) return false;
      done_.push_back(std::move(item));
    }
    return true;
  }

  http::ResponseWriter& w_;
  std::string id_;
  int64_t created_;
  const compat::Turn& turn_;
  const ResponsesRequest& req_;
  int seq_ = 0;
  Open open_ = Open::None;
  // The id and the buffer below belong to the open item and have no meaning while open_ is None.
  std::string itemId_;
  std::string buffer_;
  OJson done_ = OJson::array();
};

}  // namespace

// Reads and answers the request before writing anything, so a failure in those steps can still be
// sent with its own HTTP status.
void serveResponses(const compat::Gate& gate, http::ResponseWriter& w, http::Request& r, const std::string& body) {
  auto parsed = compat::parseObject(body);
  if (!parsed) return writeOpenAIError(w, parsed.error());
  auto req = readRequest(*parsed);
  if (!req) return writeOpenAIError(w, req.error());
  // The turn is complete at this point; streaming only spreads its pieces over time.
  auto turn = compat::answer(gate, req->chat);
  if (!turn) return writeOpenAIError(w, turn.error());

  // One id and one time serve the whole reply, so the first and last events describe the same
  // response.
  const std::string id = compat::newId("resp_");
  const int64_t created = compat::nowUnix();

  if (!req->stream) {
    // All pieces are merged, and an item is listed only if it has something in it, so a turn that
    // only calls a tool has no empty message.
    Piece whole = turn->whole();
    OJson output = OJson::array();
    if (!whole.thinking.empty()) output.push_back(reasoningItem(compat::newId("rs_"), whole.thinking));
    if (!whole.content.empty()) output.push_back(messageItem(compat::newId("msg_"), "completed", &whole.content));
    for (const auto& c : openai::ToToolCalls(whole.toolCalls))
      output.push_back(callItem(compat::newId("fc_"), c, "completed", c.function.arguments));
    return compat::writeJson(w, 200, responseJson(id, created, *turn, *req, "completed", std::move(output), true));
  }

  // Once the event stream has begun, an error record can no longer take its place, so a failed
  // write below simply ends the reply.
  compat::startEvents(w);
  EventStream events(w, id, created, *turn, *req);
  if (!events.begin()) return;
  // When pacing stops early the completed event is left out, so a client can tell a cut stream
  // from a finished one.
  if (!compat::paced(gate, r, turn->pieces, [&](const Piece& p) { return events.piece(p); })) return;
  events.end();
}

}  // namespace velunor::runner
