#pragma once
// What the OpenAI- and Anthropic-style routes share: the conversation they hand to the built-in
// models, checked as /api/chat checks it, the faults each API words in its own error shape, and
// server-sent events.
#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.hpp"
#include "runner/answer.hpp"

namespace velunor::http {
class ResponseWriter;
struct Request;
}  // namespace velunor::http

namespace velunor::runner::compat {

using OJson = nlohmann::ordered_json;

// What went wrong, before an API gives it its own type word and status.
enum class Fault { InvalidRequest, Unauthorized, Forbidden, NotFound, Server };

struct Failure {
  Fault fault = Fault::InvalidRequest;
  std::string message;
};

int statusOf(Fault f);
std::unexpected<Failure> invalid(std::string message);

// What the routes need of the runner.
struct Gate {
  std::chrono::milliseconds chunkDelay{0};
  bool cloudDisabled = false;
  std::function<bool()> signedIn;  // for remote models
  size_t answerBytes = 0;
};

// One answer to a conversation, with the counts the APIs report as usage.
struct Turn {
  std::string model;  // as the request named it
  std::vector<Piece> pieces;
  int inputTokens = 0;
  int outputTokens = 0;

  // The pieces joined: all thinking, all text, every tool call.
  Piece whole() const;
};

// The request body as a JSON object; the same words as /api/chat's for a missing or broken body.
std::expected<OJson, Failure> parseObject(const std::string& body);

// The model must be named, fully qualified, installed, able to use the tools offered, and (for a
// remote one) allowed. Thinking is asked only of a model that can think: these clients ask every
// model for it.
std::expected<Turn, Failure> answer(const Gate& gate, api::ChatRequest req);

// A tool offered by name; the built-in models need nothing else of its definition.
api::Tool namedTool(std::string name);

// The bytes of a "data:<type>;base64,<data>" image; other addresses are refused, the runner
// fetches nothing.
std::expected<std::string, Failure> imageFromURL(std::string_view url);

// A fresh id: the prefix and 24 hex digits.
std::string newId(std::string_view prefix);

// Unix seconds now.
int64_t nowUnix();

// Server-sent events: the reply's head, then each event written and flushed at once. The event
// name is left out when empty. False when the client is gone.
void startEvents(http::ResponseWriter& w);
bool writeEvent(http::ResponseWriter& w, std::string_view event, const OJson& data);
bool writeData(http::ResponseWriter& w, std::string_view text);

// Emits each piece, pausing the chunk delay between pieces and before the end; false when the
// client went away (the request's context ended).
bool paced(const Gate& gate, const http::Request& r, const std::vector<Piece>& pieces,
           const std::function<bool(const Piece&)>& emit);

void writeJson(http::ResponseWriter& w, int status, const OJson& body);

// A member that must be a string when present (null counts as absent).
std::expected<std::string, Failure> optionalString(const OJson& o, std::string_view key, std::string_view where);

}  // namespace velunor::runner::compat
