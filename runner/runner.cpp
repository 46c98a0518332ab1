/*
 * Puts an HTTP server over a set of built-in models and answers its native API as JSON or as
 * newline-delimited JSON streams. A request goes through the Host and Origin checks, then its body
 * is read and captured, and a fixed route table picks the method that answers it. The helpers at
 * the top write their own error responses, so a handler that gets nothing back from them just
 * returns. The /v1 routes are handed to other functions, those that answer prompts along with a
 * gate carrying the delay, the cloud switch and the sign-in check. Handlers share the signed-in
 * user and the capture file, each under its own mutex.
 */
#include "runner/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/types.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/netaddr.hpp"
#include "net/http/server.hpp"
#include "net/http/url.hpp"
#include "platform/file.hpp"
#include "runner/anthropic_messages.hpp"
#include "runner/answer.hpp"
#include "runner/chat_completions.hpp"
#include "runner/compat.hpp"
#include "runner/openai_common.hpp"
#include "runner/output.hpp"
#include "runner/responses_api.hpp"
#include "runner/store.hpp"

namespace velunor::runner {

namespace {

using OJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kNdjsonType = "application/x-ndjson";

// Headers have to be set before writeHeader, which sends the status. The result of the write is
// dropped because by then no other answer can be given.
void writeJson(http::ResponseWriter& w, int status, const OJson& body) {
  w.header().set("Content-Type", kJsonType);
  w.writeHeader(status);
  (void)w.write(base::json::write(body));
}

// Errors sent with a status share one shape, an object with the key "error"; streams that have
// already begun send the same object as a line instead.
void writeError(http::ResponseWriter& w, int status, std::string_view message) {
  writeJson(w, status, OJson{{"error", message}});
}

// One line of a stream, sent at once. False when the client is gone.
bool writeLine(http::ResponseWriter& w, const OJson& line) {
  // Text and newline go out in one write, and the flush keeps a short line from waiting in a
  // buffer for the next one.
  if (!w.write(base::json::write(line) + "\n")) return false;
  return w.flush().has_value();
}

// Commits the response to status 200. A failure after this call can only be told as an "error"
// line, so checks that need a 4xx or 5xx must come first.
void startStream(http::ResponseWriter& w) {
  w.header().set("Content-Type", kNdjsonType);
  w.writeHeader(200);
}

bool has(const std::vector<model::Capability>& caps, std::string_view cap) {
  return std::find(caps.begin(), caps.end(), cap) != caps.end();
}

// Two close clock readings can be equal; the floor makes such a span 1 ns rather than 0.
std::chrono::nanoseconds atLeast1ns(Clock::duration d) {
  return std::max(std::chrono::nanoseconds(1), std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// A name-based UUID (version 5 layout) of the signed-in user's name.
std::string userId(std::string_view name) {
  // Only the first 32 of the 64 hex digits are kept, the length of a UUID. The same name gives the
  // same id each time, so nothing has to be stored.
  std::string h = base::crypto::sha256Hex(name).substr(0, 32);
  h[12] = '5';
  // Index 16 opens the fourth group, whose top bits must be binary 10, so the digit has to be 8,
  // 9, a or b. The character code picks it: '0' is 48, 48 % 4 = 0, giving '8'; 'c' is 99, 99 % 4 =
  // 3, giving 'b'.
  h[16] = "89ab"[h[16] % 4];
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

// Nobody is signed in: the answer points at the sign-in page.
void writeSigninRequired(http::ResponseWriter& w) {
  std::string signin = fmt::format("https://{}/connect", envconfig::kHostedServiceDomain);
  writeJson(w, 401, OJson{{"error", "unauthorized"}, {"signin_url", signin}});
}

// A request body as a JSON object of the record's type; a clear error text otherwise.
template <class T>
std::optional<T> decodeBody(http::ResponseWriter& w, const std::string& body) {
  // An empty return means that the 400 has already been written, so the caller must write nothing
  // more. The checks run from coarse to fine to give each failure its own text: blank, not JSON,
  // not an object, wrong fields.
  if (base::isBlank(body)) {
    writeError(w, 400, "missing request body");
    return std::nullopt;
  }
  auto parsed = base::json::parseOrdered(body);
  if (!parsed) {
    writeError(w, 400, "invalid request body: " + parsed.error().message());
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    writeError(w, 400, "invalid request body: expected a JSON object");
    return std::nullopt;
  }
  auto rec = T::fromJson(*parsed);
  if (!rec) {
    writeError(w, 400, "invalid request body: " + rec.error().message());
    return std::nullopt;
  }
  return std::move(*rec);
}

// The parsed name of a request's model; answers the error itself when there is none to use.
std::optional<model::Name> requestedName(http::ResponseWriter& w, const std::string& model) {
  // As with decodeBody, an empty result means that the error response is already sent.
  if (base::isBlank(model)) {
    writeError(w, 400, "model is required");
    return std::nullopt;
  }
  model::Name n = model::ParseName(model);
  // Validation also keeps the name from reaching outside the store's folders.
  if (!n.IsFullyQualified()) {
    writeError(w, 400, fmt::format("invalid model name: {}", base::quote(model)));
    return std::nullopt;
  }
  return n;
}

// '*' stands for any run of characters, everything else for itself.
bool globMatch(std::string_view pattern, std::string_view text) {
  // Greedy match with one point to go back to: star is the last '*' seen and resume the text
  // position where its run currently ends. With "a*c" and "abcc", the star first takes "b", "c"
  // matches but text is left over, so the star grows to "bc" and the last "c" ends both.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before plain equality, so a '*' in the pattern is a wildcard even where
    // the text has a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the pattern restarts just after
      // it. Earlier stars need no second try, since the last one can take up whatever they would
      // have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so anything left in the pattern other than stars means no match.
  return p == pattern.size();
}

// The host of a Host value or of an origin's authority: without port and brackets.
std::string hostOf(std::string_view authority) {
  // A value without a port does not split and falls through: "[::1]" loses its brackets below and
  // "localhost" is returned as it is.
  if (auto hp = envconfig::netaddr::splitHostPort(authority)) return hp->first;
  if (base::startsWith(authority, "[") && base::endsWith(authority, "]"))
    return std::string(authority.substr(1, authority.size() - 2));
  return std::string(authority);
}

// A page served from this machine.
bool loopbackOrigin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"})
    if (base::startsWith(origin, scheme)) return http::isLoopbackHost(hostOf(origin.substr(scheme.size())));
  return false;
}

// Turns a JSON object into one "name value" line per key, the name padded to 30 columns. Strings
// lose their quotes and other values stay JSON. Text that is not an object gives an empty result,
// which show() treats as having no parameters.
std::string paramsText(const std::string& json) {
  auto parsed = base::json::parse(json);
  if (!parsed || !parsed->is_object()) return "";
  std::vector<std::string> lines;
  for (const auto& [k, v] : parsed->items())
    lines.push_back(fmt::format("{:<30} {}", k, v.is_string() ? v.get<std::string>() : base::json::write(v)));
  return base::join(lines, "\n");
}

}  // namespace

// State shared by the handlers. The options are read without a lock, so they must not change once
// requests can arrive; the user fields do change and need userMu.
struct Runner::Impl {
  Options opts;
  // Guards userName and userEmail. It is not recursive, so code holding it must not call the
  // sign-in check made by gate().
  std::mutex userMu;
  std::string userName;
  std::string userEmail;
  // Keeps the lines of concurrent requests from mixing in the capture file.
  std::mutex captureMu;
  // Last, so that it is gone (and every handler with it) before the state handlers use.
  http::Server server;

  // Bound to a loopback address: only names of this machine may reach it, so that a page cannot
  // reach it under a name of its own pointed here (DNS rebinding).
  bool loopbackOnly = true;

  // The user fields are copied from opts, not from o, which has been moved from by then; this
  // relies on opts being declared first. The handler keeps the Runner's address, so the Runner
  // must stay where it was built.
  explicit Impl(Options o, Runner* self)
      : opts(std::move(o)),
        userName(opts.userName),
        userEmail(opts.userEmail),
        server([self](http::ResponseWriter& w, http::Request& r) { self->handle(w, r); }) {}

  void capture(const http::Request& r, const std::string& body);
  bool originAdmitted(std::string_view origin) const;

  void chat(http::ResponseWriter& w, http::Request& r, const std::string& body);
  void pull(http::ResponseWriter& w, http::Request& r, const std::string& body);
  void tags(http::ResponseWriter& w);
  void show(http::ResponseWriter& w, const std::string& body);
  void me(http::ResponseWriter& w);
  void signout(http::ResponseWriter& w);
  compat::Gate gate();
};

compat::Gate Runner::Impl::gate() {
  // The third member is a function, not a value: it looks at the user when called, so a sign-out
  // in between is seen. It holds this and must not outlive the Impl.
  return {opts.chunkDelay, opts.cloudDisabled, [this] {
            std::lock_guard lk(userMu);
            return !userName.empty();
          },
          opts.answerBytes};
}

bool Runner::Impl::originAdmitted(std::string_view origin) const {
  if (loopbackOrigin(origin)) return true;
  for (const auto& pattern : opts.origins)
    if (globMatch(pattern, origin)) return true;
  return false;
}

// Appends the request as one JSON line when a capture path is set. A failure is only logged; the
// request is still answered.
void Runner::Impl::capture(const http::Request& r, const std::string& body) {
  if (opts.capturePath.empty()) return;
  OJson line = {{"method", r.method}, {"path", r.url.path}, {"query", r.url.rawQuery}, {"body", body}};
  // The line is built before the lock is taken, so only the file work is serialised.
  std::string text = base::json::write(line) + "\n";
  std::lock_guard lk(captureMu);
  // Bodies may carry secrets (a pull's password, chat content): the file is the user's only.
  auto fd = platform::openForAppend(opts.capturePath, 0600);
  if (!fd) {
    base::log::warn("cannot write request capture", {{"path", opts.capturePath}, {"error", base::errnoText(fd.error())}});
    return;
  }
  if (auto w = platform::writeAllTo(fd->get(), text); !w)
    base::log::warn("cannot write request capture", {{"path", opts.capturePath}, {"error", base::errnoText(w.error())}});
}

void Runner::Impl::chat(http::ResponseWriter& w, http::Request& r, const std::string& body) {
  // Four readings split the time: t0 to t1 is checking and lookup, t1 to t2 computing the answer,
  // t2 to t3 delivering it. The first span is reported as load, the others as prompt and answer
  // evaluation, and together they make the total.
  const auto t0 = Clock::now();
  auto req = decodeBody<api::ChatRequest>(w, body);
  if (!req) return;
  auto name = requestedName(w, req->model);
  if (!name) return;
  auto installed = FindInstalled(*name);
  // The result has two levels: a failed lookup is a 500, while a lookup that worked but found
  // nothing is a 404.
  if (!installed) return writeError(w, 500, installed.error().message());
  if (!*installed)
    return writeError(w, 404, fmt::format("model {} not found, try pulling it first", base::quote(req->model)));
  const ModelConfig& cfg = (*installed)->config;

  if (!req->tools.empty() && !has(cfg.capabilities, "tools"))
    return writeError(w, 400, fmt::format("{} does not support tools", base::quote(req->model)));
  // Only a request that turns thinking on is refused; an explicit false passes for a model without
  // that capability.
  if (req->think && req->think->Bool() && !has(cfg.capabilities, "thinking"))
    return writeError(w, 400, fmt::format("{} does not support thinking", base::quote(req->model)));
  if (!cfg.remoteHost.empty()) {
    // The cloud switch comes before the sign-in check, so a user is not sent to sign in for
    // something that is turned off. The lock ends with this block and is not held while the answer
    // streams.
    if (opts.cloudDisabled) return writeError(w, 403, "remote inference is unavailable: cloud is disabled");
    std::lock_guard lk(userMu);
    if (userName.empty()) return writeSigninRequired(w);
  }

  // Builds the envelope shared by partial, final and load-only responses. It sets the role itself,
  // so callers fill in just the content.
  auto line = [&](api::Message m) {
    api::ChatResponse resp;
    resp.model = req->model;
    resp.remoteModel = cfg.remoteModel;
    resp.remoteHost = cfg.remoteHost;
    resp.createdAt = base::Time::nowUtc();
    m.role = "assistant";
    resp.message = std::move(m);
    return resp;
  };
  // A request that does not say is streamed.
  const bool stream = req->stream.value_or(true);
  const auto t1 = Clock::now();

  // No messages: the model is only loaded.
  if (req->messages.empty()) {
    api::ChatResponse resp = line({});
    resp.done = true;
    resp.doneReason = "load";
    if (stream) {
      startStream(w);
      writeLine(w, resp.toJson());
    } else {
      writeJson(w, 200, resp.toJson());
    }
    return;
  }

  std::vector<Piece> pieces = Answer(cfg.behaviour, *req, opts.answerBytes);
  const auto t2 = Clock::now();
  int promptTokens = 0;
  // Each message counts its chunks plus one, so an empty message still counts: messages of 3 and 2
  // chunks give (3 + 1) + (2 + 1) = 7.
  for (const auto& m : req->messages) promptTokens += static_cast<int>(Chunks(m.content).size()) + 1;

  api::Message whole;
  if (stream) startStream(w);
  for (size_t i = 0; i < pieces.size(); ++i) {
    Piece& p = pieces[i];
    if (stream) {
      // The first piece goes out at once and the later ones wait. With the wait before the closing
      // line, three pieces take three delays.
      if (i > 0 && r.ctx.waitFor(opts.chunkDelay)) return;  // the client went away
      api::Message m;
      m.content = p.content;
      m.thinking = p.thinking;
      // Copied, not moved, because the same calls are moved into the whole message below.
      m.toolCalls = p.toolCalls;
      if (!writeLine(w, line(std::move(m)).toJson())) return;
    }
    whole.content += p.content;
    whole.thinking += p.thinking;
    for (auto& tc : p.toolCalls) whole.toolCalls.push_back(std::move(tc));
  }
  if (stream && r.ctx.waitFor(opts.chunkDelay)) return;

  // A stream has already delivered its text, so its closing line has an empty message; otherwise
  // this one response carries everything.
  api::ChatResponse done = line(stream ? api::Message{} : std::move(whole));
  done.done = true;
  done.doneReason = "stop";
  const auto t3 = Clock::now();
  done.totalDuration = atLeast1ns(t3 - t0);
  done.loadDuration = atLeast1ns(t1 - t0);
  done.promptEvalCount = promptTokens;
  done.promptEvalDuration = atLeast1ns(t2 - t1);
  // Counts pieces, not characters, so it equals the number of content lines in a stream.
  done.evalCount = static_cast<int>(pieces.size());
  done.evalDuration = atLeast1ns(t3 - t2);
  if (stream) {
    writeLine(w, done.toJson());
  } else {
    writeJson(w, 200, done.toJson());
  }
}

void Runner::Impl::pull(http::ResponseWriter& w, http::Request& r, const std::string& body) {
  auto req = decodeBody<api::PullRequest>(w, body);
  if (!req) return;
  // Either field may name the model; "model" wins when both are given.
  const std::string model = req->model.empty() ? req->name : req->model;
  auto name = requestedName(w, model);
  if (!name) return;
  const bool stream = req->stream.value_or(true);
  const BuiltinModel* builtin = FindBuiltin(*name);
  if (!builtin) {
    std::string msg = fmt::format("pull model manifest: model {} is not in the built-in catalogue", base::quote(model));
    if (!stream) return writeError(w, 404, msg);
    // A streaming client gets this failure inside a 200 response, as a progress line followed by
    // an error line; the other form gets a plain 404.
    startStream(w);
    if (writeLine(w, api::ProgressResponse{"pulling manifest"}.toJson())) writeLine(w, OJson{{"error", msg}});
    return;
  }

  if (stream) startStream(w);
  auto progress = [&](const api::ProgressResponse& p) -> base::Result<> {
    // The failed write is handed back to Pull as an error, so a lost client shows up in its
    // result.
    if (stream && !writeLine(w, p.toJson())) return base::fail("client went away");
    return {};
  };
  // The delay paces progress lines, so it is zero when none are sent.
  auto result = Pull(r.ctx, *builtin, stream ? opts.chunkDelay : std::chrono::milliseconds(0), progress);
  if (!result) {
    base::log::warn("pull failed", {{"model", model}, {"error", result.error()}});
    // With the request's context ended there is nobody to answer, and the log entry is all that
    // remains.
    if (r.ctx.done()) return;
    if (stream) {
      writeLine(w, OJson{{"error", result.error().message()}});
    } else {
      writeError(w, 500, result.error().message());
    }
    return;
  }
  // Only the unstreamed form is answered here; a stream ends with whatever Pull last reported
  // through progress.
  if (!stream) writeJson(w, 200, api::ProgressResponse{"success"}.toJson());
}

void Runner::Impl::tags(http::ResponseWriter& w) {
  auto list = ListInstalled();
  if (!list) return writeError(w, 500, list.error().message());
  writeJson(w, 200, list->toJson());
}

// Puts the description together from the installed manifest's layers and its config. A layer kind
// that is absent leaves its field empty, and the steps below skip empty ones.
void Runner::Impl::show(http::ResponseWriter& w, const std::string& body) {
  auto req = decodeBody<api::ShowRequest>(w, body);
  if (!req) return;
  const std::string model = req->model.empty() ? req->name : req->model;
  auto name = requestedName(w, model);
  if (!name) return;
  auto installed = FindInstalled(*name);
  if (!installed) return writeError(w, 500, installed.error().message());
  if (!*installed) return writeError(w, 404, fmt::format("model {} not found", base::quote(model)));
  const Installed& in = **installed;
  const ModelConfig& cfg = in.config;

  api::ShowResponse resp;
  int64_t weightBytes = 0;
  for (const auto& l : in.manifest.Layers) {
    if (l.MediaType == kLicenseMediaType) resp.license = ReadLayerText(l);
    if (l.MediaType == kTemplateMediaType) resp.template_ = ReadLayerText(l);
    if (l.MediaType == kParamsMediaType) resp.parameters = paramsText(ReadLayerText(l));
    // Weights may be split over several layers, so sizes are added up, while for the text kinds
    // the last layer found wins.
    if (l.MediaType == kModelMediaType) weightBytes += l.Size;
  }
  std::string shortName = in.name.DisplayShortest();
  resp.modelfile = fmt::format("# Modelfile of {}, a built-in model of the Velunor stand-in runner\nFROM {}\n",
                               shortName, shortName);
  if (!resp.template_.empty()) resp.modelfile += fmt::format("TEMPLATE \"\"\"{}\"\"\"\n", resp.template_);
  // Reuses the padded lines from paramsText, one PARAMETER each; the blank test drops the empty
  // piece that splitting an empty text can give.
  for (const auto& l : base::split(resp.parameters, "\n"))
    if (!base::isBlank(l)) resp.modelfile += "PARAMETER " + l + "\n";
  resp.details = cfg.details;
  resp.remoteModel = cfg.remoteModel;
  resp.remoteHost = cfg.remoteHost;
  // The same word is the architecture value and the prefix of the context length key, so the two
  // must stay in step.
  std::string arch = cfg.details.family.empty() ? "velunor" : cfg.details.family;
  resp.modelInfo = {{"general.architecture", arch},
                    {"general.basename", in.name.Model},
                    {"general.parameter_count", weightBytes / 4},
                    {arch + ".context_length", cfg.contextLength}};
  resp.capabilities = cfg.capabilities;
  resp.modifiedAt = in.manifest.FileInfo().modTime;
  writeJson(w, 200, resp.toJson());
}

void Runner::Impl::me(http::ResponseWriter& w) {
  // Held until the end so that id, name and email belong to one user even if a sign-out runs at
  // the same time.
  std::lock_guard lk(userMu);
  if (userName.empty()) return writeSigninRequired(w);
  api::UserResponse u;
  u.id = userId(userName);
  u.name = userName;
  u.email = userEmail;
  writeJson(w, 200, u.toJson());
}

void Runner::Impl::signout(http::ResponseWriter& w) {
  {
    // The inner scope frees the lock before the response is written. An empty name is what "signed
    // out" means to chat(), me() and gate().
    std::lock_guard lk(userMu);
    userName.clear();
    userEmail.clear();
  }
  writeJson(w, 200, OJson::object());
}

Runner::Runner(Options options) : impl_(std::make_unique<Impl>(std::move(options), this)) {}
Runner::~Runner() {
  // Handlers reach the state through this object: they end before it goes.
  (void)impl_->server.shutdown();
}

base::Result<> Runner::listen() {
  auto hp = envconfig::netaddr::splitHostPort(impl_->opts.listen);
  // Set before the server starts listening, because handle() reads it without a lock from the
  // first request on. A listen host that is not loopback turns the Host check off.
  impl_->loopbackOnly = hp && http::isLoopbackHost(hp->first);
  if (auto r = impl_->server.listen(impl_->opts.listen); !r) return std::unexpected(r.error().wrap("listen"));
  return {};
}

std::string Runner::address() const { return impl_->server.address(); }
int Runner::port() const { return impl_->server.port(); }
base::Result<> Runner::shutdown(const base::Context& ctx) { return impl_->server.shutdown(ctx); }

void Runner::handle(http::ResponseWriter& w, http::Request& r) {
  Impl& s = *impl_;
  // Checked on the head: the body of a refused request is never read.
  if (s.loopbackOnly && !r.host.empty() && !http::isLoopbackHost(hostOf(r.host)))
    return writeError(w, 403, "host not allowed");
  // Requests without an Origin header, as command-line clients send them, skip this step.
  if (r.header.has("Origin")) {
    std::string origin = r.header.get("Origin");
    if (!s.originAdmitted(origin)) return writeError(w, 403, "origin not allowed");
    // Set before routing, so that a page can read error responses too. The value echoes the
    // caller's origin, hence Vary: a cache must not give one origin's answer to another.
    w.header().set("Access-Control-Allow-Origin", origin);
    w.header().set("Vary", "Origin");
    // A preflight ends here, before the body is read or captured. An OPTIONS request without this
    // header goes on to routing, where no route accepts it.
    if (r.method == "OPTIONS" && r.header.has("Access-Control-Request-Method")) {
      w.header().set("Access-Control-Allow-Methods", "GET, POST, HEAD, OPTIONS");
      if (r.header.has("Access-Control-Request-Headers"))
        w.header().set("Access-Control-Allow-Headers", r.header.get("Access-Control-Request-Headers"));
      w.writeHeader(204);
      return;
    }
  }

  auto body = r.readBody();
  if (!body) return writeError(w, 400, "read request body: " + body.error().message());
  // Done before routing, so requests that end in 404 or 405 are captured as well.
  impl_->capture(r, *body);

  struct Route {
    std::string_view path;
    std::string_view method;  // GET routes answer HEAD too
  };
  // A new route needs a row here and a branch in the dispatch below; the row alone only passes the
  // path and method checks.
  static constexpr Route routes[] = {
      {"/api/chat", "POST"},   {"/api/pull", "POST"},  {"/api/tags", "GET"}, {"/api/show", "POST"},
      {"/api/version", "GET"}, {"/api/status", "GET"}, {"/api/me", "POST"},  {"/api/signout", "POST"},
      {"/v1/models", "GET"},   {"/v1/chat/completions", "POST"}, {"/v1/responses", "POST"}, {"/v1/messages", "POST"},
  };
  const Route* route = nullptr;
  for (const auto& rt : routes)
    if (rt.path == r.url.path) route = &rt;
  if (!route) return writeError(w, 404, fmt::format("no route for {} {}", r.method, r.url.path));
  // An unknown path has already given 404, so a wrong method on a known path gives 405 along with
  // the Allow header that HTTP requires.
  bool allowed = r.method == route->method || (route->method == "GET" && r.method == "HEAD");
  if (!allowed) {
    w.header().set("Allow", route->method == "GET" ? "GET, HEAD" : std::string(route->method));
    return writeError(w, 405, fmt::format("method {} not allowed for {}", r.method, r.url.path));
  }

  const std::string_view p = route->path;
  if (p == "/api/chat") return s.chat(w, r, *body);
  if (p == "/api/pull") return s.pull(w, r, *body);
  if (p == "/api/tags") return s.tags(w);
  if (p == "/api/show") return s.show(w, *body);
  if (p == "/api/version") return writeJson(w, 200, OJson{{"version", kVersion}});
  if (p == "/api/status") {
    api::StatusResponse st;
    st.cloud.disabled = s.opts.cloudDisabled;
    st.cloud.source = s.opts.cloudDisabled ? "env" : "none";
    return writeJson(w, 200, st.toJson());
  }
  if (p == "/api/me") return s.me(w);
  if (p == "/api/signout") return s.signout(w);
  // Two APIs share this path; the "anthropic-version" header, which Anthropic clients send,
  // decides whose list format is used.
  if (p == "/v1/models") return r.header.has("anthropic-version") ? serveAnthropicModels(w) : serveOpenAIModels(w);
  if (p == "/v1/chat/completions") return serveChatCompletions(s.gate(), w, r, *body);
  if (p == "/v1/responses") return serveResponses(s.gate(), w, r, *body);
  if (p == "/v1/messages") return serveAnthropicMessages(s.gate(), w, r, *body);
}

}  // namespace velunor::runner
