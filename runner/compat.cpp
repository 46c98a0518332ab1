/*
 * Carries a conversation from request body to reply for the routes that share it. parseObject
 * yields the JSON, answer runs the checks and returns either a Failure or a finished Turn, and a
 * route then joins the pieces with Turn::whole or sends them one by one through paced. A Failure
 * holds a Fault, which statusOf maps to an HTTP status. In a stream, startEvents has to run before
 * the first event, because it sends the status and headers.
 */
#include "runner/compat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "net/http/response_writer.hpp"
#include "runner/store.hpp"

namespace velunor::runner::compat {

namespace {

bool has(const std::vector<model::Capability>& caps, std::string_view cap) {
  return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

}  // namespace

int statusOf(Fault f) {
  switch (f) {
    case Fault::InvalidRequest: return 400;
    case Fault::Unauthorized: return 401;
    case Fault::Forbidden: return 403;
    case Fault::NotFound: return 404;
    case Fault::Server: return 500;
  }
  return 500;
}

std::unexpected<Failure> invalid(std::string message) {
  return std::unexpected(Failure{Fault::InvalidRequest, std::move(message)});
}

Piece Turn::whole() const {
  Piece all;
  // Pieces are joined in order with nothing between them, so each must carry its own spacing.
  for (const auto& p : pieces) {
    all.thinking += p.thinking;
    all.content += p.content;
    all.toolCalls.insert(all.toolCalls.end(), p.toolCalls.begin(), p.toolCalls.end());
  }
  return all;
}

std::expected<OJson, Failure> parseObject(const std::string& body) {
  if (base::isBlank(body)) return invalid("missing request body");
  auto parsed = base::json::parseOrdered(body);
  if (!parsed) return invalid("invalid request body: " + parsed.error().message());
  if (!parsed->is_object()) return invalid("invalid request body: expected a JSON object");
  return std::move(*parsed);
}

std::expected<Turn, Failure> answer(const Gate& gate, api::ChatRequest req) {
  if (base::isBlank(req.model)) return invalid("model is required");
  model::Name name = model::ParseName(req.model);
  // Validation also keeps the name from reaching outside the store's folders.
  if (!name.IsFullyQualified()) return invalid(fmt::format("invalid model name: {}", base::quote(req.model)));
  // Two layers of result: a failed lookup is a server fault (500), while a lookup that succeeds
  // but finds nothing is NotFound (404).
  auto installed = FindInstalled(name);
  if (!installed) return std::unexpected(Failure{Fault::Server, installed.error().message()});
  if (!*installed)
    return std::unexpected(
        Failure{Fault::NotFound, fmt::format("model {} not found, try pulling it first", base::quote(req.model))});
  const ModelConfig& cfg = (*installed)->config;

  if (!req.tools.empty() && !has(cfg.capabilities, "tools"))
    return invalid(fmt::format("{} does not support tools", base::quote(req.model)));
  // Offered tools fail the request above, but thinking is quietly dropped when the model lacks it.
  // An explicit false is left as it is.
  if (req.think && req.think->Bool() && !has(cfg.capabilities, "thinking")) req.think.reset();
  // The cloud switch is tested first, so a signed-in user still gets Forbidden when it is off. A
  // missing signedIn callback counts as not signed in.
  if (!cfg.remoteHost.empty()) {
    if (gate.cloudDisabled)
      return std::unexpected(Failure{Fault::Forbidden, "remote inference is unavailable: cloud is disabled"});
    if (!gate.signedIn || !gate.signedIn())
      return std::unexpected(Failure{Fault::Unauthorized, "unauthorized: sign in to use remote models"});
  }
  // Tested last, so an empty conversation with an uninstalled model reports NotFound instead.
  if (req.messages.empty()) return invalid("messages are required");

  Turn t;
  t.model = req.model;
  t.pieces = Answer(cfg.behaviour, req, gate.answerBytes);
  // Each message costs its number of text chunks plus one: five chunks count as 6. Images and
  // thinking add nothing. Output is counted as one token per piece.
  for (const auto& m : req.messages) t.inputTokens += static_cast<int>(Chunks(m.content).size()) + 1;
  t.outputTokens = static_cast<int>(t.pieces.size());
  return t;
}

api::Tool namedTool(std::string name) {
  api::Tool t;
  t.type = "function";
  t.function.name = std::move(name);
  return t;
}

std::expected<std::string, Failure> imageFromURL(std::string_view url) {
  if (!base::startsWith(url, "data:")) return invalid("images must be sent as data: URLs; the runner fetches nothing");
  size_t comma = url.find(',');
  // The marker must stand directly before the first comma: "data:image/png;base64,AAAA" passes,
  // "data:image/png,AAAA" does not.
  if (comma == std::string_view::npos || !base::endsWith(url.substr(0, comma), ";base64"))
    return invalid("an image data: URL must be base64-encoded");
  auto bytes = base::base64::decode(url.substr(comma + 1));
  if (!bytes) return invalid("image data: " + bytes.error().message());
  return std::move(*bytes);
}

std::string newId(std::string_view prefix) {
  static std::atomic<uint64_t> counter{0};
  auto bytes = base::crypto::randomBytes(12);
  // Twelve random bytes give 24 hex digits. If they can't be had, the counter is padded to the
  // same width, and being atomic it gives concurrent callers different values.
  std::string hex = bytes ? base::crypto::hex(*bytes) : fmt::format("{:024x}", ++counter);
  return std::string(prefix) + hex;
}

int64_t nowUnix() { return base::Time::nowUtc().sec; }

void startEvents(http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/event-stream");
  w.header().set("Cache-Control", "no-cache");
  w.writeHeader(200);
}

bool writeData(http::ResponseWriter& w, std::string_view text) {
  // The text is inserted as it stands, so it must hold no line break: a blank line ends an event.
  if (!w.write(fmt::format("data: {}\n\n", text))) return false;
  return w.flush().has_value();
}

bool writeEvent(http::ResponseWriter& w, std::string_view event, const OJson& data) {
  std::string out;
  if (!event.empty()) out = fmt::format("event: {}\n", event);
  out += fmt::format("data: {}\n\n", base::json::write(data));
  if (!w.write(out)) return false;
  return w.flush().has_value();
}

bool paced(const Gate& gate, const http::Request& r, const std::vector<Piece>& pieces,
           const std::function<bool(const Piece&)>& emit) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A true result from waitFor means the context ended. The first piece goes out without delay;
    // three pieces take two pauses between them and one after the last.
    if (i > 0 && r.ctx.waitFor(gate.chunkDelay)) return false;
    if (!emit(pieces[i])) return false;
  }
  return !r.ctx.waitFor(gate.chunkDelay);
}

void writeJson(http::ResponseWriter& w, int status, const OJson& body) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(base::json::write(body));
}

std::expected<std::string, Failure> optionalString(const OJson& o, std::string_view key, std::string_view where) {
  // An absent member gives an empty string, so callers can't tell it from one sent empty.
  const OJson* v = base::json::member(o, key);
  if (!v) return std::string();
  if (!v->is_string()) return invalid(fmt::format("{}.{} must be a string, got {}", where, key, base::json::typeName(*v)));
  return v->get<std::string>();
}

}  // namespace velunor::runner::compat
