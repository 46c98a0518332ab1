/*
 * Turns each API operation into one HTTP exchange. Operations with a single answer go through do_,
 * which gathers the whole body before checkError and the decoder see it; Chat and Pull go through
 * stream, which cuts the body into lines and judges each one as it arrives. Both paths build the
 * request with prepare, which may sign it, and send it with roundTrip, so a signing failure ends
 * the call before anything is sent. Nothing is kept between calls except the shared default
 * transport.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "api/errors.hpp"
#include "api/json_codec.hpp"
#include "api/marshal.hpp"
#include "api/stream_line.hpp"
#include "api/types.hpp"
#include "auth/auth.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "envconfig/envconfig.hpp"
#include "envconfig/readers.hpp"
#include "net/http/url.hpp"

namespace velunor::api {

namespace {

// The API path joined onto the base URL's path; a trailing "/" of the API path is kept.
std::string joinPath(std::string_view basePath, std::string_view apiPath) {
  // A base path "/base" and the API path "/api/tags" give "/base/api/tags"; an empty base path
  // leaves "/api/tags".
  std::string p = base::path::join(basePath, apiPath);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (base::endsWith(apiPath, "/") && !base::endsWith(p, "/")) p.push_back('/');
  return p;
}

// Works on a freshly parsed copy of the base URL, so the client itself stays unchanged and
// concurrent calls do not disturb each other. A query in the base URL is carried into the request.
base::Result<http::ClientRequest> prepare(const Client& c, const base::Context& ctx, std::string_view method,
                                          std::string_view path, std::string_view accept) {
  auto parsed = http::parseURL(c.base_.String());
  if (!parsed) return std::unexpected(parsed.error());
  http::URL u = std::move(*parsed);
  u.path = joinPath(u.path, path);
  // rawPath was parsed from the base URL alone and lacks the API path, so it is dropped once path
  // has changed.
  u.rawPath.clear();

  std::string token;
  // The host is compared without its port, so the hosted service is signed on other ports too,
  // even with the switch off.
  if (envconfig::Readers().Auth() || u.hostname() == envconfig::kHostedServiceDomain) {
    std::string ts = std::to_string(std::time(nullptr));
    // The signed text holds the bare API path, not the joined one:
    // "GET,/api/version?ts=1700000000" also for a base URL with a path of its own.
    auto sig = auth::Sign(ctx, fmt::format("{},{}?ts={}", method, path, ts));
    if (!sig) return std::unexpected(sig.error());
    token = std::move(*sig);
    http::Values q = u.query();
    // The query must carry the same ts that was signed. set replaces a ts of the base URL and
    // keeps the rest: "ts=5&a=b" becomes "a=b&ts=1700000000".
    q.set("ts", ts);
    u.rawQuery = q.encode();
  }

  http::ClientRequest req;
  req.method = std::string(method);
  req.url = u.toString();
  req.header.set("Content-Type", "application/json");
  req.header.set("Accept", accept);
  req.header.set("User-Agent", UserAgent());
  if (!token.empty()) req.header.set("Authorization", token);
  return req;
}

// The reference is borrowed: it lives as long as the client holds its transport, or, for the
// fallback, until the program ends.
const Transport& transportOf(const Client& c) {
  if (c.http_) return *c.http_;
  // Made only when a client has no transport of its own: the general one sets up TLS.
  static const std::shared_ptr<const Transport> fallback = DefaultTransport();
  return *fallback;
}

// Sends the request through the client's transport, keeping the response head in `head`.
base::Result<> roundTrip(const Client& c, const base::Context& ctx, const http::ClientRequest& req,
                         http::ResponseHead& head, const http::Client::ChunkCallback& onChunk) {
  return transportOf(c).RoundTrip(
      ctx, req,
      [&](const http::ResponseHead& h) {
        // stream reads head.statusCode while body pieces arrive, so it relies on this callback
        // running before the first piece.
        head = h;
        return true;
      },
      onChunk);
}

// The per-line error record of a stream.
struct LineError {
  std::string error;
  std::string signinURL;
};

std::optional<LineError> decodeLineError(const OJson& j) {
  LineError e;
  // The chained reads are evaluated before done's argument, so e is already filled when it is
  // moved. A value of the wrong shape, such as an array, gives nullopt.
  auto r = detail::Reader(j, "struct").read("error", e.error).read("signin_url", e.signinURL).done(std::move(e));
  if (!r) return std::nullopt;
  return std::move(*r);
}

template <class T>
BodyDecoder into(T& out) {
  // The decoder keeps a reference to out and must not outlive it. Decoding goes into a separate
  // record first, so a failure leaves out as it was.
  return [&out](std::string_view body) -> base::Result<> {
    auto r = unmarshal<T>(body);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  };
}

}  // namespace

HTTPTransport::HTTPTransport(http::ClientOptions options) : client_(options) {}

base::Result<> HTTPTransport::RoundTrip(const base::Context& ctx, const http::ClientRequest& req,
                                        const http::Client::HeadCallback& onHead,
                                        const http::Client::ChunkCallback& onChunk) const {
  return client_.stream(ctx, req, onHead, onChunk);
}

std::shared_ptr<const Transport> DefaultTransport() {
  static const std::shared_ptr<const Transport> t = [] {
    http::ClientOptions o;
    o.forceHttp11 = true;
    // Zero sets no overall limit, as a long stream would otherwise be cut off midway; a call is
    // ended through its context instead.
    o.timeout = std::chrono::milliseconds(0);
    return std::make_shared<const HTTPTransport>(o);
  }();
  return t;
}

std::string UserAgent() {
  return fmt::format("tarnik/{} ({} {}) g++/{}.{}.{}", kClientVersion, kClientArch, kClientOS, __GNUC__,
                     __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}

base::Result<> checkError(const http::ResponseHead& resp, std::string_view body) {
  if (resp.statusCode < 400) return {};
  if (resp.statusCode == 401) {
    AuthorizationError e;
    if (auto d = unmarshal<AuthorizationError>(body)) e = std::move(*d);  // a body that does not decode is ignored
    // Set after the decode, because the assignment above replaces the whole record.
    e.statusCode = resp.statusCode;
    return std::unexpected(e.toError());
  }
  StatusError e;
  if (auto d = unmarshal<StatusError>(body)) {
    e = std::move(*d);
  } else {
    // A status 500 with the body "boom" therefore reads "boom".
    e.errorMessage = std::string(body);
  }
  e.statusCode = resp.statusCode;
  return std::unexpected(e.toError());
}

base::Result<> Client::do_(const base::Context& ctx, std::string_view method, std::string_view path,
                           const RequestBody& body, const BodyDecoder& decode) const {
  auto req = prepare(*this, ctx, method, path, "application/json");
  if (!req) return std::unexpected(req.error());
  // With std::monostate neither branch applies and the request goes out without a body.
  if (auto* bytes = std::get_if<std::shared_ptr<http::Body>>(&body)) {
    req->bodyStream = *bytes;
  } else if (auto* json = std::get_if<JSONBody>(&body)) {
    req->body = json->text;
  }
  http::ResponseHead head;
  std::string answer;
  auto sent = roundTrip(*this, ctx, *req, head, [&](std::string_view chunk) {
    answer.append(chunk);
    return true;
  });
  // A failed exchange is reported before the status is looked at, so a partly read answer is not
  // decoded.
  if (!sent) return sent;
  if (auto e = checkError(head, answer); !e) return e;
  if (!answer.empty() && decode) return decode(answer);
  return {};
}

base::Result<> Client::stream(const base::Context& ctx, std::string_view method, std::string_view path,
                              const std::optional<JSONBody>& body, const LineFunc& fn) const {
  auto req = prepare(*this, ctx, method, path, "application/x-ndjson");
  if (!req) return std::unexpected(req.error());
  if (body) req->body = body->text;

  http::ResponseHead head;
  std::string line;
  bool sawLine = false;
  std::optional<base::Error> ended;  // why we stopped reading before the end of the body

  // Judges one complete line. Its result decides whether reading goes on: an error here ends the
  // stream.
  auto handle = [&](std::string_view text) -> base::Result<> {
    sawLine = true;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    int code = head.statusCode;
    auto value = parseStreamLine(text);
    // No value comes back both for text that is not JSON and for JSON of the wrong shape; in
    // either case the line itself becomes the error text.
    auto e = value ? decodeLineError(*value) : std::nullopt;
    if (!e) {
      if (code < 400) return base::fail(std::string(text));
      return std::unexpected(StatusError(code, head.status, std::string(text)).toError());
    }
    if (code == 401) return std::unexpected(AuthorizationError(code, head.status, e->signinURL).toError());
    if (code >= 400) return std::unexpected(StatusError(code, head.status, e->error).toError());
    // A stream that began with a good status can still fail midway, and the server says so in a
    // line with "error".
    if (!e->error.empty()) return base::fail(e->error);
    return fn(text, *value);
  };
  auto tooLong = [&] {
    return base::Error(fmt::format("stream line longer than {} bytes", kMaxBufferSize - 1), base::ErrorKind::Io);
  };

  auto sent = roundTrip(*this, ctx, *req, head, [&](std::string_view chunk) {
    while (!chunk.empty()) {
      // A context ended by the caller (say, from inside fn) stops the lines still buffered.
      if (auto e = ctx.err()) {
        ended = *e;
        return false;
      }
      size_t nl = chunk.find('\n');
      // With 7,999,999 bytes gathered and no line end the wait goes on; at 8,000,000 it fails.
      if (nl == std::string_view::npos) {
        // An unfinished line may never fill the buffer.
        if (line.size() + chunk.size() >= kMaxBufferSize) {
          ended = tooLong();
          return false;
        }
        line.append(chunk);
        return true;
      }
      // Here the line end counts too: 7,999,999 bytes plus "\n" just fit, while the same text
      // before "\r\n" is one byte too long.
      if (line.size() + nl + 1 > kMaxBufferSize) {
        ended = tooLong();
        return false;
      }
      // A line that lies whole in this piece is read where it is; only one split across pieces is
      // gathered first.
      std::string_view whole = chunk.substr(0, nl);
      if (!line.empty()) whole = line.append(whole);
      chunk.remove_prefix(nl + 1);
      auto r = handle(whole);
      // Cleared only after handle, since whole may be a view into line.
      line.clear();
      if (!r) {
        ended = r.error();
        return false;
      }
    }
    return true;
  });
  // Looked at before sent, because ended holds the actual reason when the callback itself broke
  // off the exchange.
  if (ended) return std::unexpected(*ended);
  if (!sent) {
    if (auto e = ctx.err()) return std::unexpected(*e);
    return sent;
  }
  // A last line may lack its "\n". This is reached only after a clean end, so a line cut short by
  // a broken connection is not taken for a whole one.
  if (!line.empty()) {
    if (auto r = handle(line); !r) return r;
  }
  if (!sawLine && head.statusCode >= 400) {
    // An error status without a body must not pass for a complete, empty answer.
    if (head.statusCode == 401) return std::unexpected(AuthorizationError(401, head.status, "").toError());
    return std::unexpected(StatusError(head.statusCode, head.status, "").toError());
  }
  return {};
}

base::Result<> Client::Chat(const base::Context& ctx, const ChatRequest& req, const ChatResponseFunc& fn) const {
  return stream(ctx, "POST", "/api/chat", JSONBody{marshal(req)}, [&](std::string_view, OJson& line) -> base::Result<> {
    // The value is parsed for this line alone, so the record may take its contents instead of
    // copying them.
    auto r = ChatResponse::fromJson(std::move(line));
    if (!r) return std::unexpected(r.error());
    return fn(*r);
  });
}

base::Result<> Client::Pull(const base::Context& ctx, const PullRequest& req, const PullProgressFunc& fn) const {
  return stream(ctx, "POST", "/api/pull", JSONBody{marshal(req)}, [&](std::string_view, const OJson& line) -> base::Result<> {
    auto r = ProgressResponse::fromJson(line);
    if (!r) return std::unexpected(r.error());
    return fn(*r);
  });
}

base::Result<ListResponse> Client::List(const base::Context& ctx) const {
  ListResponse out;
  if (auto r = do_(ctx, "GET", "/api/tags", {}, into(out)); !r) return std::unexpected(r.error());
  return out;
}

base::Result<ShowResponse> Client::Show(const base::Context& ctx, const ShowRequest& req) const {
  ShowResponse out;
  if (auto r = do_(ctx, "POST", "/api/show", JSONBody{marshal(req)}, into(out)); !r) return std::unexpected(r.error());
  return out;
}

// An empty answer skips the decoder and gives an empty string, not an error.
base::Result<std::string> Client::Version(const base::Context& ctx) const {
  std::string version;
  auto r = do_(ctx, "GET", "/api/version", {}, [&](std::string_view body) -> base::Result<> {
    auto j = base::json::parseOrdered(body);
    if (!j) return std::unexpected(j.error());
    auto v = detail::Reader(*j, "struct").read("version", version).done(true);
    if (!v) return std::unexpected(v.error());
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return version;
}

base::Result<StatusResponse> Client::CloudStatusExperimental(const base::Context& ctx) const {
  StatusResponse out;
  if (auto r = do_(ctx, "GET", "/api/status", {}, into(out)); !r) return std::unexpected(r.error());
  return out;
}

base::Result<UserResponse> Client::Whoami(const base::Context& ctx) const {
  UserResponse out;
  if (auto r = do_(ctx, "POST", "/api/me", {}, into(out)); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace velunor::api
