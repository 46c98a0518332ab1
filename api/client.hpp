#pragma once
// The client of the runner HTTP API: records sent as JSON, single JSON answers, and streams of JSON
// lines, with HTTP errors turned into StatusError / AuthorizationError and optional request signing.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json_fwd.hpp>
#include <variant>

#include "base/context.hpp"
#include "base/error.hpp"
#include "envconfig/url.hpp"
#include "net/http/client.hpp"

namespace velunor::api {

struct ChatRequest;
struct ChatResponse;
struct PullRequest;
struct ProgressResponse;
struct ListResponse;
struct ShowRequest;
struct ShowResponse;
struct StatusResponse;
struct UserResponse;

inline constexpr std::string_view kClientVersion = "3.7.0.3";
inline constexpr std::string_view kClientArch = "amd64";
inline constexpr std::string_view kClientOS = "linux";  // the build's platform, as the UI server's User-Agent says
// The longest stream line, end-of-line characters included; a line never fills the buffer.
inline constexpr size_t kMaxBufferSize = 8'000'000;

// Sends one request and hands over the answer as it arrives. net/http's Client does the work by
// default; a caller can put a layer of its own in front of one (to replace a header, say).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual base::Result<> RoundTrip(const base::Context& ctx, const http::ClientRequest& req,
                                   const http::Client::HeadCallback& onHead,
                                   const http::Client::ChunkCallback& onChunk) const = 0;
};

// net/http's Client as a Transport.
class HTTPTransport final : public Transport {
 public:
  explicit HTTPTransport(http::ClientOptions options);
  base::Result<> RoundTrip(const base::Context& ctx, const http::ClientRequest& req,
                           const http::Client::HeadCallback& onHead,
                           const http::Client::ChunkCallback& onChunk) const override;

 private:
  http::Client client_;
};

// The shared default: HTTP/1.1 only (the runner speaks nothing else), no overall time-out.
std::shared_ptr<const Transport> DefaultTransport();

// "tarnik/3.7.0.3 (amd64 linux) g++/<compiler version>".
std::string UserAgent();

using ChatResponseFunc = std::function<base::Result<>(const ChatResponse&)>;
using PullProgressFunc = std::function<base::Result<>(const ProgressResponse&)>;
// One raw stream line, without its line end, and its JSON value (each line is parsed once; the
// callee may take from the value).
using LineFunc = std::function<base::Result<>(std::string_view line, nlohmann::ordered_json& value)>;
// Decodes a non-empty answer body into the caller's record.
using BodyDecoder = std::function<base::Result<>(std::string_view body)>;
// A request body: none, bytes sent as they are, or JSON text.
struct JSONBody {
  std::string text;
};
using RequestBody = std::variant<std::monostate, std::shared_ptr<http::Body>, JSONBody>;

// Filled by the caller; never changed afterwards, so any number of threads may use one at once.
// Every operation's context aborts the exchange when it ends.
struct Client {
  envconfig::URL base_;                    // the runner's base URL, as a rule envconfig::Host()
  std::shared_ptr<const Transport> http_;  // null: DefaultTransport()

  // POST /api/chat, streamed: fn gets each line's record in order.
  base::Result<> Chat(const base::Context& ctx, const ChatRequest& req, const ChatResponseFunc& fn) const;
  // POST /api/pull, streamed: fn gets each progress line in order.
  base::Result<> Pull(const base::Context& ctx, const PullRequest& req, const PullProgressFunc& fn) const;
  base::Result<ListResponse> List(const base::Context& ctx) const;                             // GET /api/tags
  base::Result<ShowResponse> Show(const base::Context& ctx, const ShowRequest& req) const;     // POST /api/show
  base::Result<std::string> Version(const base::Context& ctx) const;                           // GET /api/version
  base::Result<StatusResponse> CloudStatusExperimental(const base::Context& ctx) const;        // GET /api/status
  base::Result<UserResponse> Whoami(const base::Context& ctx) const;                           // POST /api/me

  // One request with a single JSON answer: HTTP errors through checkError; a non-empty body goes
  // to `decode` when given, an empty one leaves the caller's record as it was.
  base::Result<> do_(const base::Context& ctx, std::string_view method, std::string_view path,
                     const RequestBody& body, const BodyDecoder& decode) const;
  // One request answered by JSON lines. Each line is checked for an error first ("error",
  // "signin_url", the status), then handed to fn. Only a clean end of the body is success: a read
  // error, an over-long line, or an error status with an empty body is an error, and a context
  // that ends gives that context's error.
  base::Result<> stream(const base::Context& ctx, std::string_view method, std::string_view path,
                        const std::optional<JSONBody>& body, const LineFunc& fn) const;
};

// Below 400 nothing; 401 an AuthorizationError; any other error status a StatusError with the
// body's "error" (or the whole body when it is not JSON) as message.
base::Result<> checkError(const http::ResponseHead& resp, std::string_view body);

}  // namespace velunor::api
