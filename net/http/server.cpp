// The server over Asio (sockets, timers) and Beast (request parsing). All socket work of a
// connection runs on its strand on the I/O threads; each request's handler runs on a thread of
// its own and reaches the socket only by posting to that strand and waiting for the result.
#include "net/http/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/status.hpp"

namespace velunor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kBufferSize = 4096;        // body bytes held back before they go out
constexpr size_t kReadChunk = 16384;        // one read from a socket
constexpr size_t kWatchLimit = 64 * 1024;   // pipelined bytes taken in while a handler runs
constexpr auto kLinger = std::chrono::seconds(1);

std::string httpDate() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string endpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

std::string errorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::errnoText(ec.value());
  return ec.message();
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// "host:port" split, with brackets around an IPv6 host.
base::Result<std::pair<std::string, unsigned short>> splitHostPort(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::fail("missing port in address", base::ErrorKind::InvalidArgument);
  std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  if (base::startsWith(host, "[")) {
    if (!base::endsWith(host, "]")) return base::fail("missing ']' in address", base::ErrorKind::InvalidArgument);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return base::fail("too many colons in address", base::ErrorKind::InvalidArgument);
  }
  unsigned value = 0;
  if (port.empty() || port.size() > 5) return base::fail("invalid port", base::ErrorKind::InvalidArgument);
  for (char c : port) {
    if (c < '0' || c > '9') return base::fail("invalid port", base::ErrorKind::InvalidArgument);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return base::fail("invalid port", base::ErrorKind::InvalidArgument);
  return std::pair<std::string, unsigned short>{std::string(host), static_cast<unsigned short>(value)};
}

base::ErrorKind kindOf(const error_code& ec) {
  if (ec == asio::error::address_in_use) return base::ErrorKind::AlreadyExists;
  if (ec == asio::error::access_denied) return base::ErrorKind::PermissionDenied;
  return base::ErrorKind::Io;
}

}  // namespace

// ---- Listener ----

Listener::Listener(Listener&& o) noexcept : fd_(o.fd_), port_(o.port_), address_(std::move(o.address_)) {
  o.fd_ = -1;
}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    port_ = o.port_;
    address_ = std::move(o.address_);
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Result<Listener> Listener::listen(std::string_view address) {
  auto fail = [&](std::string_view why, base::ErrorKind kind) {
    return base::fail(base::Error(fmt::format("listen tcp {}: {}", address, why), kind));
  };
  auto hp = splitHostPort(address);
  if (!hp) return fail(hp.error().message(), hp.error().kind());
  auto [host, port] = *hp;

  asio::io_context ioc;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    candidates.emplace_back(tcp::v4(), port);
  } else {
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (!ec) {
      candidates.emplace_back(addr, port);
    } else {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
      if (ec) return fail(fmt::format("lookup {}: {}", host, errorText(ec)), base::ErrorKind::NotFound);
      for (const auto& r : results)
        if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
      for (const auto& r : results)
        if (r.endpoint().address().is_v6()) candidates.push_back(r.endpoint());
    }
  }
  error_code last;
  for (const auto& ep : candidates) {
    tcp::acceptor acc(ioc);
    error_code ec;
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (ec) {
      last = ec;
      continue;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(fmt::format("listen: {}", errorText(ec)), kindOf(ec));
    auto local = acc.local_endpoint(ec);
    if (ec) return fail(errorText(ec), kindOf(ec));
    Listener l;
    l.port_ = local.port();
    l.address_ = endpointText(local);
    l.fd_ = acc.release(ec);
    if (ec) return fail(errorText(ec), kindOf(ec));
    return l;
  }
  if (!last) return fail("no address to bind", base::ErrorKind::NotFound);
  return fail(fmt::format("bind: {}", errorText(last)), kindOf(last));
}

// ---- Server internals ----

namespace detail {

struct Conn;

struct ServerImpl {
  Handler handler;
  ServerOptions opts;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::vector<std::thread> ioThreads;
  asio::strand<asio::io_context::executor_type> acceptStrand{asio::make_strand(ioc)};
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer acceptRetry{acceptStrand};
  base::Context baseCtx = base::Context::background();
  std::function<void()> cancelBase;

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  size_t handlers = 0;  // handler threads still running
  std::list<std::thread> workers;
  std::vector<std::list<std::thread>::iterator> finished;
  bool serving = false;
  bool closing = false;
  bool ioStopped = false;
  bool acceptPaused = false;
  std::string address;
  int port = 0;

  ServerImpl(Handler h, ServerOptions o) : handler(std::move(h)), opts(o) {
    auto [ctx, cancel] = base::Context::background().withCancel();
    baseCtx = ctx;
    cancelBase = cancel;
    if (opts.ioThreads < 1) opts.ioThreads = 1;
    if (opts.maxConnections < 1) opts.maxConnections = 1;
  }

  bool isClosing() {
    std::lock_guard lk(mu);
    return closing;
  }

  void accept();
  void onAccept(const error_code& ec, tcp::socket sock);
  void connDone(const std::shared_ptr<Conn>& c);
  void spawn(std::function<void()> fn);
  void joinFinished();
  void stopIo();
};

// One request in flight: the writer the handler answers through. Writer state belongs to the
// handler's thread; socket work is posted to the connection's strand.
struct Exchange final : ResponseWriter, std::enable_shared_from_this<Exchange> {
  std::shared_ptr<Conn> conn;
  ServerImpl* srv;
  std::function<void()> cancel;
  bool keepAlive;
  bool isHead;
  bool http10;

  Header header_;
  Header sent_;
  int status = 0;
  bool wroteHeader = false;
  bool headSent = false;
  bool chunked = false;
  bool closeAfter = false;
  bool bodyAllowed = true;
  int64_t declared = -1;
  int64_t written = 0;
  std::string buf;
  std::optional<base::Error> failed;
  std::atomic<bool> aborted{false};

  // One write at a time, waited for by the handler's thread.
  std::mutex mu;
  std::condition_variable cv;
  bool writeDone = false;
  error_code writeEc;
  std::string prefix, suffix;
  std::string_view piece1, piece2;

  Exchange(std::shared_ptr<Conn> c, ServerImpl* s, bool keep, bool head, bool ten)
      : conn(std::move(c)), srv(s), keepAlive(keep), isHead(head), http10(ten) {}

  Header& header() override { return header_; }
  void writeHeader(int code) override;
  base::Result<size_t> write(std::string_view data) override;
  bool canFlush() const override { return true; }
  base::Result<> flush() override;
  void abort() override;

  void run(Request& req);
  void finish();
  std::string buildHead(bool final);
  base::Result<> sendBody(std::string_view extra, bool final);
  base::Result<> send(std::string pre, std::string_view a, std::string_view b, std::string post);
  void complete(const error_code& ec) {
    std::lock_guard lk(mu);
    writeEc = ec;
    writeDone = true;
    cv.notify_one();
  }
};

struct Conn : std::enable_shared_from_this<Conn> {
  enum class State { Waiting, Reading, Handling, Replying, Lingering, Closed };

  ServerImpl* srv;
  tcp::socket sock;
  beast::flat_buffer buf;
  asio::steady_timer readTimer;
  asio::steady_timer writeTimer;
  uint64_t readGen = 0, writeGen = 0;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  std::string remote, local;
  State state = State::Waiting;
  bool firstRequest = true;
  bool reading = false;        // a read of ours is pending on the socket
  bool parseAfterCancel = false;
  bool peerGone = false;
  std::atomic<bool> timedOut{false};
  std::shared_ptr<Exchange> ex;
  std::string reply;  // a reply the connection writes itself (errors, 100 Continue)

  Conn(ServerImpl* s, tcp::socket so)
      : srv(s), sock(std::move(so)), readTimer(sock.get_executor()), writeTimer(sock.get_executor()) {
    error_code ec;
    if (auto ep = sock.remote_endpoint(ec); !ec) remote = endpointText(ep);
    if (auto ep = sock.local_endpoint(ec); !ec) local = endpointText(ep);
    sock.set_option(tcp::no_delay(true), ec);
  }

  template <class F>
  void post(F&& f) {
    asio::post(sock.get_executor(), std::forward<F>(f));
  }

  void start() {
    post([self = shared_from_this()] { self->waitRequest(); });
  }

  void armRead(std::chrono::milliseconds d) {
    ++readGen;
    readTimer.cancel();
    if (d.count() <= 0) return;
    readTimer.expires_after(d);
    readTimer.async_wait([self = shared_from_this(), gen = readGen](const error_code& ec) {
      if (ec || gen != self->readGen || self->state == State::Closed) return;
      self->timedOut = true;
      self->closeNow();
    });
  }

  void disarmRead() {
    ++readGen;
    readTimer.cancel();
  }

  void readSome() {
    reading = true;
    sock.async_read_some(buf.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, size_t n) {
      self->onRead(ec, n);
    });
  }

  void waitRequest() {
    if (state == State::Closed) return;
    state = State::Waiting;
    if (buf.size() > 0) {
      readHead();
      return;
    }
    armRead(firstRequest ? srv->opts.readTimeout : srv->opts.idleTimeout);
    if (!reading) readSome();
  }

  void onRead(const error_code& ec, size_t n) {
    reading = false;
    if (state == State::Closed) return;
    buf.commit(n);
    switch (state) {
      case State::Waiting:
        if (ec == asio::error::operation_aborted && parseAfterCancel) {
          parseAfterCancel = false;
          readHead();
        } else if (ec) {
          closeNow();
        } else {
          readHead();
        }
        return;
      case State::Handling:
        if (ec) {
          // The client closed or reset its connection: its request's work is moot.
          peerGone = true;
          if (ex) ex->cancel();
        } else if (buf.size() < kWatchLimit) {
          readSome();
        }
        return;
      case State::Lingering:
        if (ec) {
          closeNow();
        } else {
          buf.consume(buf.size());
          readSome();
        }
        return;
      default:
        return;
    }
  }

  void readHead() {
    state = State::Reading;
    parseAfterCancel = false;
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(std::min<size_t>(srv->opts.maxHeaderBytes, UINT32_MAX)));
    parser->body_limit(srv->opts.maxBodyBytes);
    armRead(srv->opts.readTimeout);
    bhttp::async_read_header(sock, buf, *parser, [self = shared_from_this()](const error_code& ec, size_t) {
      self->onHeader(ec);
    });
  }

  // Maps a read failure to what the client should see.
  void readFailed(const error_code& ec) {
    if (ec == bhttp::error::header_limit) {
      replyError(431, {});
    } else if (ec == bhttp::error::body_limit) {
      replyError(413, {});
    } else if (timedOut || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
               ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
      closeNow();
    } else {
      replyError(400, {});
    }
  }

  void onHeader(const error_code& ec) {
    if (state == State::Closed) return;
    if (ec) return readFailed(ec);
    auto& req = parser->get();
    if (!parser->is_done()) {
      auto expect = req[bhttp::field::expect];
      if (!expect.empty() && req.version() >= 11) {
        if (!base::equalFoldAscii(sv(expect), "100-continue")) return replyError(417, {});
        reply = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(sock, asio::buffer(reply), [self = shared_from_this()](const error_code& wec, size_t) {
          if (self->state == State::Closed) return;
          if (wec) return self->closeNow();
          self->readBody();
        });
        return;
      }
      return readBody();
    }
    dispatch();
  }

  void readBody() {
    bhttp::async_read(sock, buf, *parser, [self = shared_from_this()](const error_code& ec, size_t) {
      if (self->state == State::Closed) return;
      if (ec) return self->readFailed(ec);
      self->dispatch();
    });
  }

  void dispatch();

  void exchangeDone(bool close) {
    ex.reset();
    if (state == State::Closed) return;
    if (close || peerGone || srv->isClosing()) return lingerClose();
    state = State::Waiting;
    if (reading) {
      armRead(srv->opts.idleTimeout);
      if (buf.size() > 0) {
        parseAfterCancel = true;
        error_code ignored;
        sock.cancel(ignored);
      }
      return;
    }
    waitRequest();
  }

  // A reply of the connection's own, then the connection closes.
  void replyError(int code, std::string_view text) {
    disarmRead();
    state = State::Replying;
    std::string body = text.empty() ? statusString(code) : std::string(text);
    reply = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n"
        "Date: {}\r\n\r\n{}",
        statusString(code), body.size(), httpDate(), body);
    armWrite();
    asio::async_write(sock, asio::buffer(reply), [self = shared_from_this()](const error_code& ec, size_t) {
      self->disarmWrite();
      if (self->state == State::Closed) return;
      if (ec) return self->closeNow();
      self->lingerClose();
    });
  }

  // Closes our side for writing and drains what the client still sends, so that the kernel does
  // not answer unread bytes with a reset that would destroy our reply before the client read it.
  void lingerClose() {
    if (state == State::Closed) return;
    state = State::Lingering;
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeNow();
    armRead(std::chrono::duration_cast<std::chrono::milliseconds>(kLinger));
    if (!reading) readSome();
  }

  void armWrite() {
    ++writeGen;
    if (srv->opts.writeTimeout.count() <= 0) return;
    writeTimer.expires_after(srv->opts.writeTimeout);
    writeTimer.async_wait([self = shared_from_this(), gen = writeGen](const error_code& ec) {
      if (ec || gen != self->writeGen || self->state == State::Closed) return;
      self->timedOut = true;
      self->closeNow();
    });
  }

  void disarmWrite() {
    ++writeGen;
    writeTimer.cancel();
  }

  void startWrite(const std::shared_ptr<Exchange>& e) {
    if (state == State::Closed) return e->complete(asio::error::not_connected);
    std::array<asio::const_buffer, 4> bufs{asio::buffer(e->prefix), asio::buffer(e->piece1.data(), e->piece1.size()),
                                           asio::buffer(e->piece2.data(), e->piece2.size()), asio::buffer(e->suffix)};
    armWrite();
    asio::async_write(sock, bufs, [self = shared_from_this(), e](const error_code& ec, size_t) {
      self->disarmWrite();
      if (ec && self->state != State::Closed) self->closeNow();
      e->complete(ec);
    });
  }

  void closeNow() {
    if (state == State::Closed) return;
    state = State::Closed;
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    disarmRead();
    disarmWrite();
    if (ex) {
      ex->cancel();
      ex.reset();  // the handler's thread keeps its own reference
    }
    srv->connDone(shared_from_this());
  }

  void closeIfIdle() {
    if (state == State::Waiting || state == State::Reading) closeNow();
  }
};

// ---- Exchange: the response writer ----

void Exchange::writeHeader(int code) {
  if (wroteHeader) return;
  if (code < 200 || code > 999) {
    // Interim and invalid codes are not sent; the reply's real status comes later.
    base::log::debug("http: ignored status", {{"status", code}});
    return;
  }
  wroteHeader = true;
  status = code;
  sent_ = header_;
  bodyAllowed = code != 204 && code != 304;
  auto cl = sent_.get("Content-Length");
  if (sent_.has("Content-Length")) {
    auto t = base::trimSpace(cl);
    int64_t v = 0;
    bool ok = !t.empty() && t.size() < 19;
    for (char c : t) {
      if (c < '0' || c > '9') ok = false;
      v = v * 10 + (c - '0');
    }
    if (ok) {
      declared = v;
      sent_.set("Content-Length", std::to_string(v));
    } else {
      sent_.del("Content-Length");
    }
  }
}

base::Result<size_t> Exchange::write(std::string_view data) {
  if (failed) return std::unexpected(*failed);
  if (!wroteHeader) writeHeader(200);
  if (!bodyAllowed)
    return base::fail("http: request method or response status code does not allow body",
                      base::ErrorKind::InvalidArgument);
  if (declared >= 0 && written + static_cast<int64_t>(data.size()) > declared)
    return base::fail("http: wrote more than the declared Content-Length", base::ErrorKind::InvalidArgument);
  written += static_cast<int64_t>(data.size());
  if (isHead || data.empty()) return data.size();
  if (buf.size() + data.size() <= kBufferSize) {
    buf.append(data);
    return data.size();
  }
  if (auto r = sendBody(data, false); !r) return std::unexpected(r.error());
  return data.size();
}

base::Result<> Exchange::flush() {
  if (failed) return std::unexpected(*failed);
  if (!wroteHeader) writeHeader(200);
  if (headSent && buf.empty()) return {};
  return sendBody({}, false);
}

void Exchange::abort() {
  if (aborted.exchange(true)) return;
  failed = base::Error("http: response aborted", base::ErrorKind::Io);
  conn->post([c = conn] { c->closeNow(); });
}

void Exchange::finish() {
  if (!wroteHeader) writeHeader(200);
  if (failed) return;
  // The client would wait for the rest; a HEAD reply carries no body, whatever its length says.
  if (declared >= 0 && written < declared && !isHead && bodyAllowed) closeAfter = true;
  if (headSent && !chunked && declared < 0 && !isHead && bodyAllowed) closeAfter = true;
  if (headSent && !chunked && buf.empty()) return;
  (void)sendBody({}, true);
}

std::string Exchange::buildHead(bool final) {
  Header& h = sent_;
  h.del("Transfer-Encoding");  // the framing is ours
  if (bodyAllowed) {
    if (declared >= 0) {
      // the handler's length stands
    } else if (final && (!isHead || written > 0)) {
      h.set("Content-Length", std::to_string(written));
      declared = written;
    } else if (isHead) {
      // no body follows, whatever its length would have been
    } else if (!http10) {
      chunked = true;
      h.set("Transfer-Encoding", "chunked");
    } else {
      closeAfter = true;  // an HTTP/1.0 client learns the end from the close
    }
  }
  if (headerHasToken(h.get("Connection"), "close")) closeAfter = true;
  if (!keepAlive || srv->isClosing()) closeAfter = true;
  if (closeAfter) {
    if (!headerHasToken(h.get("Connection"), "close")) h.set("Connection", "close");
  } else if (http10) {
    h.set("Connection", "keep-alive");
  }
  if (!h.has("Date")) h.set("Date", httpDate());
  auto text = statusText(status);
  std::string out = text.empty() ? fmt::format("HTTP/1.1 {} status code {}\r\n", status, status)
                                 : fmt::format("HTTP/1.1 {} {}\r\n", status, text);
  for (const auto& [k, v] : h) {
    if (!validHeaderName(k)) continue;
    out += k;
    out += ": ";
    out += sanitizeHeaderValue(v);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

base::Result<> Exchange::sendBody(std::string_view extra, bool final) {
  std::string pre = headSent ? std::string{} : buildHead(final);
  headSent = true;
  std::string post;
  size_t n = buf.size() + extra.size();
  if (isHead || !bodyAllowed) {
    buf.clear();
    if (pre.empty()) return {};
    return send(std::move(pre), {}, {}, {});
  }
  if (chunked) {
    if (n > 0) {
      pre += fmt::format("{:x}\r\n", n);
      post = "\r\n";
    }
    if (final) post += "0\r\n\r\n";
  }
  if (pre.empty() && post.empty() && n == 0) return {};
  std::string held = std::move(buf);
  buf.clear();
  auto r = send(std::move(pre), held, extra, std::move(post));
  held.clear();
  buf = std::move(held);  // keep the capacity
  return r;
}

base::Result<> Exchange::send(std::string pre, std::string_view a, std::string_view b, std::string post) {
  if (failed) return std::unexpected(*failed);
  prefix = std::move(pre);
  suffix = std::move(post);
  piece1 = a;
  piece2 = b;
  {
    std::lock_guard lk(mu);
    writeDone = false;
  }
  conn->post([c = conn, self = shared_from_this()] { c->startWrite(self); });
  error_code ec;
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return writeDone; });
    ec = writeEc;
  }
  piece1 = piece2 = {};
  if (ec) {
    std::string why = aborted                                    ? "response aborted"
                      : conn->timedOut                           ? "i/o timeout"
                      : ec == asio::error::operation_aborted ||
                              ec == asio::error::not_connected   ? "use of closed network connection"
                                                                 : errorText(ec);
    failed = base::Error(fmt::format("write tcp {}->{}: {}", conn->local, conn->remote, why), base::ErrorKind::Io);
    return std::unexpected(*failed);
  }
  return {};
}

void Exchange::run(Request& req) {
  try {
    srv->handler(*this, req);
  } catch (const std::exception& e) {
    base::log::error("http: panic serving", {{"remote", conn->remote}, {"panic", e.what()}});
    abort();
  } catch (...) {
    base::log::error("http: panic serving", {{"remote", conn->remote}, {"panic", "unknown exception"}});
    abort();
  }
  if (!aborted) finish();
}

void Conn::dispatch() {
  disarmRead();
  firstRequest = false;
  auto& msg = parser->get();

  Request req;
  req.method.assign(sv(msg.method_string()));
  req.requestURI.assign(sv(msg.target()));
  req.protoMajor = static_cast<int>(msg.version() / 10);
  req.protoMinor = static_cast<int>(msg.version() % 10);
  req.proto = fmt::format("HTTP/{}.{}", req.protoMajor, req.protoMinor);
  req.remoteAddr = remote;
  bool hostSeen = false;
  for (const auto& f : msg) {
    std::string_view name = sv(f.name_string());
    if (base::equalFoldAscii(name, "Host")) {
      if (!hostSeen) req.host.assign(sv(f.value()));
      hostSeen = true;
      continue;
    }
    if (base::equalFoldAscii(name, "Transfer-Encoding")) continue;  // the body is decoded already
    req.header.add(name, sv(f.value()));
  }
  if (!hostSeen && msg.version() >= 11) return replyError(400, "400 Bad Request: missing required Host header");
  auto url = parseRequestURI(req.requestURI);
  if (!url) return replyError(400, "400 Bad Request: invalid request URI");
  req.url = std::move(*url);
  if (!req.url.host.empty()) req.host = req.url.host;
  std::string body = std::move(msg.body());
  req.contentLength = static_cast<int64_t>(body.size());
  req.body = stringBody(std::move(body));
  bool keepAlive = parser->keep_alive();
  bool http10 = msg.version() < 11;
  parser.reset();

  auto e = std::make_shared<Exchange>(shared_from_this(), srv, keepAlive, req.method == "HEAD", http10);
  auto [ctx, cancel] = srv->baseCtx.withCancel();
  req.ctx = ctx;
  e->cancel = cancel;
  ex = e;
  state = State::Handling;
  if (!reading && buf.size() < kWatchLimit) readSome();

  try {
    srv->spawn([e, req = std::move(req)]() mutable {
      auto ex = std::move(e);
      ex->run(req);
      ex->cancel();
      bool close = ex->closeAfter || ex->aborted || ex->failed.has_value();
      auto c = ex->conn;
      req = Request{};
      ex.reset();
      c->post([c, close] { c->exchangeDone(close); });
    });
  } catch (const std::system_error& err) {
    base::log::error("http: cannot start handler thread", {{"error", err.what()}});
    ex.reset();
    cancel();
    replyError(503, {});
  }
}

// ---- ServerImpl ----

void ServerImpl::accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](const error_code& ec, tcp::socket sock) {
    onAccept(ec, std::move(sock));
  });
}

void ServerImpl::onAccept(const error_code& ec, tcp::socket sock) {
  if (ec == asio::error::operation_aborted || isClosing()) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly instead of spinning.
    base::log::warn("http: accept failed", {{"error", errorText(ec)}});
    acceptRetry.expires_after(std::chrono::milliseconds(50));
    acceptRetry.async_wait([this](const error_code& tec) {
      if (!tec && !isClosing()) accept();
    });
    return;
  }
  auto conn = std::make_shared<Conn>(this, std::move(sock));
  bool full;
  {
    std::lock_guard lk(mu);
    if (closing) return;
    conns.insert(conn);
    full = conns.size() >= opts.maxConnections;
    if (full) acceptPaused = true;
  }
  conn->start();
  if (!full) accept();
}

void ServerImpl::connDone(const std::shared_ptr<Conn>& c) {
  bool resume = false;
  {
    std::lock_guard lk(mu);
    conns.erase(c);
    if (acceptPaused && !closing && conns.size() < opts.maxConnections) {
      acceptPaused = false;
      resume = true;
    }
    cv.notify_all();
  }
  if (resume) asio::post(acceptStrand, [this] { accept(); });
}

void ServerImpl::spawn(std::function<void()> fn) {
  joinFinished();
  std::lock_guard lk(mu);
  workers.emplace_front();
  auto it = workers.begin();
  ++handlers;
  try {
    *it = std::thread([this, it, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      std::lock_guard lk2(mu);
      finished.push_back(it);
      --handlers;
      cv.notify_all();
    });
  } catch (...) {
    workers.erase(it);
    --handlers;
    throw;
  }
}

void ServerImpl::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu);
    for (auto it : finished) {
      done.push_back(std::move(*it));
      workers.erase(it);
    }
    finished.clear();
  }
  for (auto& t : done) t.join();
}

void ServerImpl::stopIo() {
  {
    std::lock_guard lk(mu);
    if (ioStopped) return;
    ioStopped = true;
  }
  work.reset();
  ioc.stop();
  for (auto& t : ioThreads)
    if (t.joinable()) t.join();
  ioThreads.clear();
  joinFinished();
}

}  // namespace detail

// ---- Server ----

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<detail::ServerImpl>(std::move(handler), options)) {}

Server::~Server() {
  auto& s = *impl_;
  bool started;
  {
    std::lock_guard lk(s.mu);
    started = s.serving;
  }
  if (!started) return;
  (void)shutdown();
  {
    // Handlers left over by a shutdown cut short: their connections are closed and their
    // contexts cancelled, so they end soon.
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return s.handlers == 0; });
  }
  s.stopIo();
}

base::Result<> Server::listen(std::string_view address) {
  auto l = Listener::listen(address);
  if (!l) return std::unexpected(l.error());
  return serve(std::move(*l));
}

base::Result<> Server::serve(Listener listener) {
  auto& s = *impl_;
  if (!listener.valid()) return base::fail("http: serve on a closed listener", base::ErrorKind::InvalidArgument);
  {
    std::lock_guard lk(s.mu);
    if (s.closing) return base::fail("http: Server closed", base::ErrorKind::Unavailable);
    if (s.serving) return base::fail("http: server is already serving", base::ErrorKind::AlreadyExists);
    s.serving = true;
    s.address = listener.address_;
    s.port = listener.port_;
  }
  error_code ec;
  s.acceptor.emplace(s.acceptStrand);
  auto proto = base::startsWith(listener.address_, "[") ? tcp::v6() : tcp::v4();
  s.acceptor->assign(proto, listener.fd_, ec);
  if (ec) {
    std::lock_guard lk(s.mu);
    s.serving = false;
    return base::fail(fmt::format("serve {}: {}", listener.address_, errorText(ec)), base::ErrorKind::Io);
  }
  listener.fd_ = -1;  // the acceptor owns it now
  for (int i = 0; i < s.opts.ioThreads; i++) {
    s.ioThreads.emplace_back([&s] {
      for (;;) {
        try {
          s.ioc.run();
          return;
        } catch (const std::exception& e) {
          base::log::error("http: I/O thread failure", {{"error", e.what()}});
        }
      }
    });
  }
  asio::post(s.acceptStrand, [&s] { s.accept(); });
  return {};
}

int Server::port() const {
  std::lock_guard lk(impl_->mu);
  return impl_->port;
}

std::string Server::address() const {
  std::lock_guard lk(impl_->mu);
  return impl_->address;
}

base::Result<> Server::shutdown(const base::Context& ctx) {
  auto& s = *impl_;
  std::vector<std::shared_ptr<detail::Conn>> conns;
  {
    std::lock_guard lk(s.mu);
    if (!s.serving || s.ioStopped) return {};
    s.closing = true;
    conns.assign(s.conns.begin(), s.conns.end());
  }
  asio::post(s.acceptStrand, [&s] {
    error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    s.acceptRetry.cancel();
  });
  s.cancelBase();
  for (auto& c : conns) c->post([c] { c->closeIfIdle(); });
  conns.clear();

  bool drained;
  {
    auto wake = ctx.onDone([&s] {
      std::lock_guard lk(s.mu);
      s.cv.notify_all();
    });
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return (s.handlers == 0 && s.conns.empty()) || ctx.done(); });
    drained = s.handlers == 0 && s.conns.empty();
    if (!drained) conns.assign(s.conns.begin(), s.conns.end());
  }
  if (!drained) {
    for (auto& c : conns) c->post([c] { c->closeNow(); });
    return std::unexpected(ctx.err().value_or(base::Context::canceledError()).wrap("http: shutdown"));
  }
  s.stopIo();
  return {};
}

}  // namespace velunor::http
