// The upstream client: blocking sockets on the caller's thread, Beast's parser for the replies.
// A call registers one callback on its context that shuts the socket down (or wakes a connect's
// wait), so a blocked read or write ends the moment the context does.
#include "net/http/upstream.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/text.hpp"
#include "net/http/beast_parser.hpp"
#include "net/http/client_common.hpp"
#include "net/http/status.hpp"
#include "net/http/url.hpp"
#include "platform/socket_io.hpp"

namespace velunor::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr size_t kReadChunk = 16384;
// A reply is read this much at a time, straight behind what is still unparsed: a long stream line
// takes one call, not several, and is not copied on its way to the parser.
constexpr size_t kResponseRead = 64 * 1024;
// Body pieces of one read up to this much in all are joined for one call.
constexpr size_t kJoinedPieces = 16 * 1024;
// A body of known length up to this size is read before the request goes out, and sent with its
// head in one write.
constexpr size_t kBodyWithHead = 64 * 1024;
constexpr uint32_t kHeadLimit = 1 << 20;

using Unexpected = std::unexpected<base::Error>;

// What a context's end does to the call in progress.
struct CallState {
  std::mutex mu;
  bool fired = false;
  int sock = -1;  // shut down, so a blocked read or write returns
  int wake = -1;  // an eventfd a connect's wait watches
};

void fire(CallState& s) {
  std::lock_guard lk(s.mu);
  s.fired = true;
  if (s.sock >= 0) platform::shutdownSocket(s.sock);
  if (s.wake >= 0) platform::signalWake(s.wake);
}

bool fired(CallState& s) {
  std::lock_guard lk(s.mu);
  return s.fired;
}

// The reply's head as it is parsed, and its body bytes as views into the buffer of the last put.
class ResponseParser final : public detail::BodyPieceParser<false> {
 public:
  ResponseHead head;
  std::vector<std::string_view> pieces;

 private:
  void on_request_impl(bhttp::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_version;
  }
  void on_response_impl(int code, beast::string_view reason, int version, error_code&) override {
    head.statusCode = code;
    head.reason.assign(reason.data(), reason.size());
    head.proto = fmt::format("HTTP/{}.{}", version / 10, version % 10);
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code&) override {
    if (headDone_) return;  // trailers
    head.header.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override { headDone_ = true; }

  size_t take(beast::string_view body) override {
    if (!body.empty()) pieces.emplace_back(body.data(), body.size());
    return body.size();
  }

  bool headDone_ = false;
};

void closeFd(int& fd) {
  if (fd >= 0) (void)platform::closeChecked(fd);
  fd = -1;
}

// A status line without its reason phrase ("HTTP/1.1 404") gets the blank before it that the
// parser insists on.
void mendStatusLine(std::string& in, size_t pos) {
  std::string_view line = std::string_view(in).substr(pos);
  if (line.size() < 14 || line.substr(12, 2) != "\r\n" || !line.starts_with("HTTP/")) return;
  for (size_t i = 9; i < 12; i++)
    if (line[i] < '0' || line[i] > '9') return;
  in.insert(pos + 12, 1, ' ');
}

}  // namespace

namespace detail {

class UpstreamPool {
 public:
  UpstreamPool(std::string host, UpstreamOptions opts) : host_(std::move(host)), opts_(opts) {
    URL u;
    u.scheme = "http";
    u.host = host_;
    hostname_ = u.hostname();
    port_ = u.port().empty() ? "80" : u.port();
    hostport_ = dialAddress(u);
  }
  ~UpstreamPool() {
    for (int fd : idle_) (void)platform::closeChecked(fd);
  }

  const std::string& host() const { return host_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& port() const { return port_; }
  const std::string& hostport() const { return hostport_; }
  const UpstreamOptions& options() const { return opts_; }

  // A kept connection that is still open and has nothing unasked-for waiting; -1 when none.
  int take() {
    for (;;) {
      int fd;
      {
        std::lock_guard lk(mu_);
        if (idle_.empty()) return -1;
        fd = idle_.back();  // the most recently used
        idle_.pop_back();
      }
      if (platform::idleAndOpen(fd)) return fd;
      (void)platform::closeChecked(fd);  // closed by the peer, failed, or holding bytes nobody asked for
    }
  }

  void give(int fd) {
    {
      std::lock_guard lk(mu_);
      if (idle_.size() < opts_.maxIdle) {
        idle_.push_back(fd);
        return;
      }
    }
    (void)platform::closeChecked(fd);
  }

  size_t idleCount() {
    std::lock_guard lk(mu_);
    return idle_.size();
  }

 private:
  const std::string host_;
  const UpstreamOptions opts_;
  std::string hostname_, port_, hostport_;
  std::mutex mu_;
  std::vector<int> idle_;
};

}  // namespace detail

namespace {

// One call of Upstream::stream.
class Call {
 public:
  Call(detail::UpstreamPool& pool, const base::Context& ctx, const ClientRequest& req, std::string method,
       std::string where, const Client::HeadCallback& onHead, const Client::ChunkCallback& onChunk)
      : pool_(pool), ctx_(ctx), req_(req), method_(std::move(method)), onHead_(onHead), onChunk_(onChunk),
        where_(std::move(where)) {}

  ~Call() {
    detach();
    closeFd(fd_);
  }

  base::Result<> run(const URL& u) {
    if (auto r = prepare(u); !r) return r;
    auto wake = ctx_.onDone([s = state_] { fire(*s); });
    for (int attempt = 0;; ++attempt) {
      reused_ = false;
      if (attempt == 0) {
        fd_ = pool_.take();
        reused_ = fd_ >= 0;
      }
      if (fd_ < 0) {
        if (auto d = dial(); !d) return d;
      }
      attach();
      auto r = exchange();
      detach();
      if (r || !retry_ || attempt > 0) return r;
      closeFd(fd_);  // the kept connection had closed: once more on a fresh one
    }
  }

 private:
  Unexpected failed(std::string text, base::ErrorKind kind) const {
    return base::fail(base::Error(std::move(text), kind).wrap(where_));
  }
  Unexpected cancelled() const {
    return std::unexpected(ctx_.err().value_or(base::Context::canceledError()).wrap(where_));
  }
  Unexpected osFailed(const char* op, int err) const {
    return failed(fmt::format("{} tcp {}: {}: {}", op, pool_.hostport(), op, base::errnoText(err)), base::ErrorKind::Io);
  }
  Unexpected writeFailed(int err) {
    socketFailed_ = true;
    return osFailed("write", err);
  }

  // The request head (and a small body) ready to go.
  base::Result<> prepare(const URL& u) {
    head_.reserve(256);
    head_ += method_;
    head_ += ' ';
    head_ += u.requestURI();
    head_ += " HTTP/1.1\r\n";
    if (!req_.header.has("Host")) head_ += "Host: " + u.host + "\r\n";
    if (auto bad = detail::invalidField(req_.header)) return failed(*bad, base::ErrorKind::InvalidArgument);
    for (const auto& [k, v] : req_.header) {
      // The framing of the body is ours to choose.
      if (base::equalFoldAscii(k, "Content-Length") || base::equalFoldAscii(k, "Transfer-Encoding")) continue;
      head_ += k;
      head_ += v.empty() ? ":" : ": ";
      head_ += v;
      head_ += "\r\n";
    }
    bool isHead = method_ == "HEAD";
    if (req_.bodyStream && !isHead) {
      int64_t n = req_.contentLength;
      if (n >= 0 && static_cast<uint64_t>(n) <= kBodyWithHead) {
        body_.resize(static_cast<size_t>(n));
        size_t got = 0;
        while (got < body_.size()) {
          auto r = req_.bodyStream->read(std::span<char>(body_.data() + got, body_.size() - got));
          if (!r) return std::unexpected(r.error().wrap(where_));
          if (*r == 0) break;
          got += *r;
        }
        if (got < body_.size())
          return failed(fmt::format("http: ContentLength={} with Body length {}", n, got), base::ErrorKind::InvalidArgument);
        head_ += fmt::format("Content-Length: {}\r\n", n);
      } else {
        streamed_ = true;
        head_ += n >= 0 ? fmt::format("Content-Length: {}\r\n", n) : std::string("Transfer-Encoding: chunked\r\n");
      }
    } else if (!req_.bodyStream && !isHead) {
      body_ = req_.body;
      // Methods that carry a body say "Content-Length: 0" when it is empty.
      if (!body_.empty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH")
        head_ += fmt::format("Content-Length: {}\r\n", body_.size());
    }
    head_ += "\r\n";
    return {};
  }

  void attach() {
    std::lock_guard lk(state_->mu);
    state_->sock = fd_;
    if (state_->fired) platform::shutdownSocket(fd_);
  }

  void detach() {
    std::lock_guard lk(state_->mu);
    state_->sock = -1;
  }

  base::Result<> dial() {
    const std::string& hostname = pool_.hostname();
    auto addrs = platform::resolveStream(hostname, pool_.port());
    if (addrs.empty()) {
      return failed(fmt::format("dial tcp: lookup {}: no such host", hostname), base::ErrorKind::Unavailable);
    }
    int lastErr = ECONNREFUSED;
    auto deadline = std::chrono::steady_clock::now() + pool_.options().connectTimeout;
    for (const auto& a : addrs) {
      if (ctx_.done()) return cancelled();
      auto sock = platform::openStreamSocket(a);
      if (!sock) {
        lastErr = sock.error();
        continue;
      }
      int err = connectWithin(sock->get(), a, deadline);
      if (err == 0) {
        platform::makeBlockingNoDelay(sock->get());
        fd_ = sock->release();
        return {};
      }
      sock = platform::Fd();
      if (err == ECANCELED) return cancelled();
      if (err == ETIMEDOUT && pool_.options().connectTimeout.count() > 0 &&
          std::chrono::steady_clock::now() >= deadline)
        return failed(fmt::format("timeout: dial tcp {}: connection timed out after {} milliseconds", pool_.hostport(),
                                  pool_.options().connectTimeout.count()),
                      base::ErrorKind::DeadlineExceeded);
      lastErr = err;
    }
    return failed(fmt::format("dial tcp {}: connect: {}", pool_.hostport(), base::errnoText(lastErr)),
                  base::ErrorKind::Unavailable);
  }

  // 0 once connected, else the failure (ECANCELED when the context ended, ETIMEDOUT past the
  // deadline).
  int connectWithin(int fd, const platform::SocketAddress& addr, std::chrono::steady_clock::time_point deadline) {
    if (int started = platform::startConnect(fd, addr); started != EINPROGRESS) return started;
    auto wake = platform::makeWakeEvent();
    if (!wake) return wake.error();
    {
      std::lock_guard lk(state_->mu);
      state_->wake = wake->get();
      if (state_->fired) platform::signalWake(wake->get());
    }
    int result = platform::awaitConnect(fd, wake->get(), pool_.options().connectTimeout.count() > 0, deadline);
    {
      std::lock_guard lk(state_->mu);
      state_->wake = -1;
    }
    return result;
  }

  // Sends the request and passes the reply on. Sets retry_ when it failed in a way that a fresh
  // connection may mend.
  base::Result<> exchange() {
    retry_ = false;
    std::optional<Unexpected> writeFailure;
    if (auto sent = sendRequest(); !sent) {
      if (fired(*state_)) return cancelled();
      if (!socketFailed_) return sent;  // the body could not be read
      if (!bodyOut_ && reused_) {
        retry_ = true;
        return sent;
      }
      writeFailure = Unexpected(sent.error());  // an early answer may still be there to read
    }
    return readResponse(writeFailure);
  }

  base::Result<> sendRequest() {
    std::array<std::string_view, 2> first{head_, body_};
    if (auto sent = platform::sendAllPieces(fd_, first); !sent) return writeFailed(sent.error());
    if (!body_.empty()) bodyOut_ = true;
    if (!streamed_) return {};
    std::string piece(kReadChunk, '\0');
    int64_t left = req_.contentLength;
    for (;;) {
      auto r = req_.bodyStream->read(std::span<char>(piece.data(), piece.size()));
      if (!r) return std::unexpected(r.error().wrap(where_));
      size_t n = *r;
      if (left >= 0) {
        n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
        if (n == 0) {
          if (left > 0)
            return failed(fmt::format("http: ContentLength={} with Body length {}", req_.contentLength,
                                      req_.contentLength - left),
                          base::ErrorKind::InvalidArgument);
          return {};
        }
        bodyOut_ = true;
        left -= static_cast<int64_t>(n);
        std::array<std::string_view, 1> p{std::string_view(piece.data(), n)};
        if (auto sent = platform::sendAllPieces(fd_, p); !sent) return writeFailed(sent.error());
        continue;
      }
      bodyOut_ = true;
      if (n == 0) {
        std::array<std::string_view, 1> end{"0\r\n\r\n"};
        if (auto sent = platform::sendAllPieces(fd_, end); !sent) return writeFailed(sent.error());
        return {};
      }
      std::string size = fmt::format("{:x}\r\n", n);
      std::array<std::string_view, 3> p{size, std::string_view(piece.data(), n), "\r\n"};
      if (auto sent = platform::sendAllPieces(fd_, p); !sent) return writeFailed(sent.error());
    }
  }

  base::Result<> readResponse(const std::optional<Unexpected>& writeFailure) {
    std::optional<ResponseParser> parser;
    auto fresh = [&] {
      parser.emplace();
      parser->header_limit(kHeadLimit);
      parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      parser->eager(true);
      if (method_ == "HEAD") parser->skip(true);
    };
    fresh();
    std::string in;
    size_t pos = 0;
    bool gotBytes = false, delivered = false;
    std::string joined;
    for (;;) {
      // Parse what has come.
      while (pos < in.size()) {
        if (!parser->got_some()) mendStatusLine(in, pos);
        error_code ec;
        size_t used = parser->put(boost::asio::buffer(in.data() + pos, in.size() - pos), ec);
        pos += used;
        if (ec == bhttp::error::need_more) ec = {};
        if (ec) return failed(fmt::format("net/http: malformed HTTP response: {}", ec.message()), base::ErrorKind::Parse);
        if (parser->is_header_done()) {
          if (parser->head.statusCode >= 100 && parser->head.statusCode < 200) {
            if (parser->is_done()) {
              fresh();  // an interim reply; the real one follows
              continue;
            }
          } else if (!delivered) {
            delivered = true;
            if (!deliverHead(parser->head)) return {};
          }
        }
        if (!parser->pieces.empty()) {
          // Short pieces (the chunks of several small lines) go on in one call; long ones each as
          // they lie in the buffer, since joining them would copy what the caller reads once.
          size_t total = 0;
          for (auto p : parser->pieces) total += p.size();
          if (parser->pieces.size() > 1 && total <= kJoinedPieces) {
            joined.clear();
            for (auto p : parser->pieces) joined.append(p);
            parser->pieces.assign(1, joined);
          }
          for (auto p : parser->pieces)
            if (onChunk_ && !onChunk_(p)) return {};
          parser->pieces.clear();
        }
        if (parser->is_done()) return finished(*parser, in.size() - pos);
        if (used == 0) break;
      }
      if (pos == in.size()) {
        in.clear();
        pos = 0;
      } else if (pos > 0) {
        in.erase(0, pos);
        pos = 0;
      }
      platform::SysResult<size_t> n = 0;
      const size_t had = in.size();
      in.resize_and_overwrite(had + kResponseRead, [&](char* p, size_t) {
        n = platform::receiveSome(fd_, p + had, kResponseRead);
        return had + (n ? *n : 0);
      });
      if (!n && n.error() == EINTR) continue;
      if (fired(*state_)) return cancelled();
      if (n && *n > 0) {
        gotBytes = true;
        continue;
      }
      int err = n ? 0 : n.error();
      if (!gotBytes && writeFailure) return *writeFailure;
      if (!gotBytes && reused_ && !bodyOut_ && (err == 0 || err == ECONNRESET || err == EPIPE)) retry_ = true;
      if (err != 0) return osFailed("read", err);
      if (parser->got_some() && parser->need_eof()) {
        error_code ec;
        parser->put_eof(ec);
        if (!ec) return {};  // the body ran to the close; the connection is spent
      }
      return failed("unexpected EOF", base::ErrorKind::Io);
    }
  }

  bool deliverHead(ResponseHead& head) {
    if (head.reason.empty()) head.reason = std::string(statusText(head.statusCode));
    head.status = head.reason.empty() ? std::to_string(head.statusCode) : fmt::format("{} {}", head.statusCode, head.reason);
    return !onHead_ || onHead_(head);
  }

  // The reply is whole: its connection is kept unless it cannot carry another one or the context
  // has just ended (and may have shut it down).
  base::Result<> finished(const ResponseParser& p, size_t leftover) {
    bool ended;
    {
      std::lock_guard lk(state_->mu);
      state_->sock = -1;
      ended = state_->fired;
    }
    if (p.keep_alive() && leftover == 0 && !ended) {
      pool_.give(fd_);
      fd_ = -1;
    }
    return {};
  }

  detail::UpstreamPool& pool_;
  const base::Context& ctx_;
  const ClientRequest& req_;
  const std::string method_;
  const Client::HeadCallback& onHead_;
  const Client::ChunkCallback& onChunk_;
  const std::string where_;
  std::shared_ptr<CallState> state_ = std::make_shared<CallState>();
  int fd_ = -1;
  bool reused_ = false;
  bool retry_ = false;
  bool streamed_ = false;  // the body is read from its stream as it is sent
  bool bodyOut_ = false;   // some of the body has gone out
  bool socketFailed_ = false;  // a write to the connection failed
  std::string head_, body_;
};

}  // namespace

Upstream::Upstream(std::string host, UpstreamOptions options)
    : pool_(std::make_shared<detail::UpstreamPool>(std::move(host), options)) {}

const std::string& Upstream::host() const { return pool_->host(); }

size_t Upstream::idleConnections() const { return pool_->idleCount(); }

base::Result<> Upstream::stream(const base::Context& ctx, const ClientRequest& req, const Client::HeadCallback& onHead,
                                const Client::ChunkCallback& onChunk) const {
  std::string method = req.method.empty() ? std::string("GET") : req.method;
  if (!validHeaderName(method)) return base::fail(fmt::format("net/http: invalid method {}", base::quote(method)));
  auto parsed = parseURL(req.url);
  if (!parsed) return std::unexpected(parsed.error());
  std::string where = detail::requestContext(method, req.url);
  if (parsed->scheme != "http")
    return base::fail(base::Error(fmt::format("unsupported protocol scheme {}", base::quote(parsed->scheme)),
                                  base::ErrorKind::InvalidArgument)
                          .wrap(where));
  if (!base::equalFoldAscii(parsed->host, pool_->host()))
    return base::fail(base::Error(fmt::format("http: request for {} sent to {}", base::quote(parsed->host),
                                              base::quote(pool_->host())),
                                  base::ErrorKind::InvalidArgument)
                          .wrap(where));
  if (auto e = ctx.err()) return std::unexpected(e->wrap(where));
  Call call(*pool_, ctx, req, std::move(method), std::move(where), onHead, onChunk);
  return call.run(*parsed);
}

}  // namespace velunor::http
