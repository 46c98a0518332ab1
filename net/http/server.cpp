// The server over Asio (sockets, timers) and Beast (request parsing). All socket work of a
// connection runs on its strand on the I/O threads; each request's handler runs on a pooled thread
// of its own and reaches the socket only by posting to that strand and waiting for the result.
#include "net/http/server.hpp"

#include "base/log.hpp"
#include "net/http/server_connection.hpp"
#include "net/http/server_internal.hpp"
#include "platform/socket.hpp"

namespace velunor::http {

namespace {

using detail::endpointText;
using detail::errorText;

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
    if (!ec) platform::keepFromChildren(acc.native_handle());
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

namespace detail {

// ---- Exchange: the response writer ----

void Exchange::writeHeader(int code) {
  if (wroteHeader) return;
  if (code < 200 || code > 999) {
    // Interim and invalid codes are not sent; the reply's real status comes later.
    base::log::debug("http: ignored status", {{"status", code}});
    return;
  }
  wroteHeader = true;
  if (malformedBody && code < 400) {
    // The body's framing broke (a chunk size past 64 bits, say): a handler that answers as if all
    // went well is overruled, so the client learns its request was bad; the connection goes.
    status = 400;
    sent_ = Header{};
    sent_.set("Content-Type", "text/plain; charset=utf-8");
    buf = "400 Bad Request: malformed request body";
    written = static_cast<int64_t>(buf.size());
    closeAfter = true;
    replaced = true;
    return;
  }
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
  if (replaced) return data.size();
  if (!bodyAllowed)
    return base::fail("http: request method or response status code does not allow body",
                      base::ErrorKind::InvalidArgument);
  if (declared >= 0 && written + static_cast<int64_t>(data.size()) > declared)
    return base::fail("http: wrote more than the declared Content-Length", base::ErrorKind::InvalidArgument);
  written += static_cast<int64_t>(data.size());
  if (isHead || data.empty()) return data.size();
  if (buf.size() + data.size() <= (headSent ? kBufferSize : kFirstBuffer)) {
    buf.append(data);
    return data.size();
  }
  if (auto r = sendBody(data, false); !r) return std::unexpected(r.error());
  return data.size();
}

base::Result<> Exchange::flush() {
  if (failed) return std::unexpected(*failed);
  // A handler that flushes streams its reply: it waits on others for most of its run.
  HandlerPool::waiting();
  if (!wroteHeader) writeHeader(200);
  if (replaced || (headSent && buf.empty())) return {};
  return sendBody({}, false);
}

void Exchange::abort() {
  if (aborted.exchange(true)) return;
  failed = base::Error("http: response aborted", base::ErrorKind::Io);
  conn->post([c = conn] { c->guarded([&] { c->closeNow(); }); });
}

void Exchange::finish() {
  conn->endedSince = std::chrono::steady_clock::now().time_since_epoch().count();
  if (!wroteHeader) writeHeader(200);
  auto c = conn;
  // The client would wait for the rest; a HEAD reply carries no body, whatever its length says.
  if (declared >= 0 && written < declared && !isHead && bodyAllowed) closeAfter = true;
  if (headSent && !chunked && declared < 0 && !isHead && bodyAllowed) closeAfter = true;
  if (inFlight && !failed && buf.empty() && headSent && !chunked) {
    // The reply went out with the last flush: nothing is left to send. The strand runs this after
    // the write it was given before, and ends the exchange once that write is through.
    bool close = closeAfter;
    c->post([c, self = shared_from_this(), close] { c->guarded([&] { c->endWhenWritten(self, close); }); });
    return;
  }
  (void)awaitWrite();
  if (failed) {
    c->post([c] { c->guarded([&] { c->exchangeDone(true); }); });
    return;
  }
  std::string out = headSent ? std::string{} : buildHead(true);
  headSent = true;
  if (!isHead && bodyAllowed) {
    if (chunked) {
      if (!buf.empty()) out += fmt::format("{:x}\r\n{}\r\n", buf.size(), buf);
      out += "0\r\n\r\n";
    } else {
      out += buf;
    }
  }
  buf.clear();
  bool close = closeAfter;
  if (out.empty()) {
    c->post([c, close] { c->guarded([&] { c->exchangeDone(close); }); });
    return;
  }
  auto sent = c->sendNow(std::array<std::string_view, 1>{out});
  if (!sent) {
    (void)writeFailed(sent.error());
    return;
  }
  if (*sent == out.size()) {
    c->post([c, close] { c->guarded([&] { c->exchangeDone(close); }); });
    return;
  }
  out.erase(0, *sent);
  prefix = std::move(out);
  c->post([c, self = shared_from_this(), close] { c->guarded([&] { c->finalWrite(self, close); }); });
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
  if (!bodyComplete) closeAfter = true;  // the rest of the request body may still come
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
  if (auto r = awaitWrite(); !r) return r;
  // Straight to the socket from this thread, sparing the strand a turn; only what the socket does
  // not take at once goes through it.
  auto sent = conn->sendNow(std::array<std::string_view, 4>{pre, a, b, post});
  if (!sent) return writeFailed(sent.error());
  size_t skip = *sent;
  auto dropString = [&](std::string& part) {
    size_t k = std::min(skip, part.size());
    part.erase(0, k);
    skip -= k;
  };
  auto dropView = [&](std::string_view& part) {
    size_t k = std::min(skip, part.size());
    part.remove_prefix(k);
    skip -= k;
  };
  dropString(pre);
  dropView(a);
  dropView(b);
  dropString(post);
  size_t total = pre.size() + a.size() + b.size() + post.size();
  if (total == 0) return {};
  if (total <= kWriteAhead) {
    // Small pieces (a streamed line) go out while the handler makes the next: they are copied,
    // and a failure shows at the next write.
    prefix.clear();
    prefix.append(pre).append(a).append(b).append(post);
    suffix.clear();
    piece1 = piece2 = {};
  } else {
    prefix = std::move(pre);
    suffix = std::move(post);
    piece1 = a;
    piece2 = b;
  }
  {
    std::lock_guard lk(mu);
    writeDone = false;
  }
  inFlight = true;
  conn->post([c = conn, self = shared_from_this()] { c->guarded([&] { c->startWrite(self); }); });
  if (total <= kWriteAhead) return {};
  auto r = awaitWrite();
  piece1 = piece2 = {};
  return r;
}

base::Result<> Exchange::awaitWrite() {
  if (failed) return std::unexpected(*failed);
  if (!inFlight) return {};
  error_code ec;
  {
    std::unique_lock lk(mu);
    if (!writeDone) {
      lk.unlock();
      HandlerPool::waiting();  // on the client's pace
      lk.lock();
    }
    cv.wait(lk, [&] { return writeDone; });
    ec = writeEc;
  }
  inFlight = false;
  if (ec) {
    failed = writeError(ec);
    return std::unexpected(*failed);
  }
  return {};
}

base::Error Exchange::writeError(const error_code& ec) const {
  std::string why = aborted                                    ? "response aborted"
                    : conn->timedOut                           ? "i/o timeout"
                    : ec == asio::error::operation_aborted ||
                            ec == asio::error::not_connected   ? "use of closed network connection"
                                                               : errorText(ec);
  return base::Error(fmt::format("write tcp {}->{}: {}", conn->local, conn->remote, why), base::ErrorKind::Io);
}

base::Result<> Exchange::writeFailed(const error_code& ec) {
  failed = writeError(ec);
  conn->post([c = conn] { c->guarded([&] { c->closeNow(); }); });
  return std::unexpected(*failed);
}

base::Result<size_t> Exchange::readBody(std::span<char> dst) {
  if (handlerDone) return base::fail("http: invalid Read on closed Body", base::ErrorKind::InvalidArgument);
  if (dst.empty()) return size_t{0};
  {
    std::lock_guard lk(mu);
    if (earlyRead < early.size()) {
      size_t n = std::min(dst.size(), early.size() - earlyRead);
      std::memcpy(dst.data(), early.data() + earlyRead, n);
      earlyRead += n;
      return n;
    }
    if (earlyError) return std::unexpected(*earlyError);
    if (earlyWhole) return size_t{0};
    bodyReadDone = false;
  }
  conn->post([c = conn, self = shared_from_this(), dst] { c->guarded([&] { c->startBodyRead(self, dst); }); });
  HandlerPool::waiting();  // on the client's pace
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return bodyReadDone; });
  return bodyResult;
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
  handlerDone = true;
  if (!aborted) return finish();
  auto c = conn;
  c->post([c] { c->guarded([&] { c->exchangeDone(true); }); });
}

void Conn::dispatch() {
  firstRequest = false;
  idleSince = 0;
  auto& p = *parser;

  Request req;
  req.method = std::move(p.method);
  req.requestURI = std::move(p.target);
  req.protoMajor = p.version / 10;
  req.protoMinor = p.version % 10;
  req.proto = fmt::format("HTTP/{}.{}", req.protoMajor, req.protoMinor);
  req.remoteAddr = remote;
  // Two Host fields, or a length beside a transfer coding, let a proxy in front and this server
  // read different requests from the same bytes: both are refused.
  int hosts = 0;
  bool coded = false, length = false;
  for (auto& [name, value] : p.fields) {
    if (base::equalFoldAscii(name, "Host")) {
      if (hosts++ == 0) req.host = std::move(value);
      continue;
    }
    if (base::equalFoldAscii(name, "Transfer-Encoding")) {
      coded = true;
      continue;  // the framing is ours
    }
    if (base::equalFoldAscii(name, "Content-Length")) length = true;
    req.header.add(std::move(name), std::move(value));
  }
  p.fields.clear();
  if (hosts > 1) return replyError(400, "400 Bad Request: too many Host headers");
  if (coded && length) return replyError(400, "400 Bad Request: Transfer-Encoding beside Content-Length");
  if (hosts == 0 && p.version >= 11) return replyError(400, "400 Bad Request: missing required Host header");
  auto url = parseRequestURI(req.requestURI);
  if (!url) return replyError(400, "400 Bad Request: invalid request URI");
  req.url = std::move(*url);
  if (!req.url.host.empty()) req.host = req.url.host;

  auto e = std::make_shared<Exchange>(shared_from_this(), srv, p.keep_alive(), req.method == "HEAD", p.version < 11);
  if (!p.is_done()) {
    // Read only when the handler asks: a request it refuses costs no more than its head.
    auto length = p.content_length();
    req.contentLength = length ? static_cast<int64_t>(*length) : -1;
    req.body = std::make_shared<ConnBody>(e);
    e->bodyComplete = false;
  }
  auto [ctx, cancel] = srv->baseCtx.withCancel();
  req.ctx = ctx;
  e->cancel = cancel;
  ex = e;
  state = State::Handling;
  if (!p.is_done() && !reading && !expectContinue && pending().size() < kWatchLimit) {
    // A body sent just behind its head is often here already: take it before the handler asks.
    // A failure is left to the watching read below, which meets it again.
    error_code rec;
    size_t n = sock.read_some(asio::buffer(chunk.get(), kReadChunk), rec);
    if (!rec) in.append(chunk.get(), n);
  }
  prefetchBody();
  if (!reading && pending().size() < kWatchLimit) readSome();

  try {
    srv->spawn([e, req = std::move(req)]() mutable {
      e->run(req);
      e->cancel();
      req = Request{};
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
    try {
      onAccept(ec, std::move(sock));
    } catch (const std::exception& e) {
      base::log::error("http: accept failure", {{"error", e.what()}});
      if (!isClosing()) accept();
    }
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
  // The web engine starts its processes without closing ours: they would hold the connection.
  platform::keepFromChildren(sock.native_handle());
  auto conn = std::make_shared<Conn>(this, std::move(sock));
  std::shared_ptr<Conn> victim;
  bool over = false;
  {
    std::lock_guard lk(mu);
    if (closing) return;
    conns.insert(conn);
    if (conns.size() > opts.maxConnections) {
      over = true;
      // This one waits unread, and later clients in the listen queue, until a connection is
      // gone: the one idle the longest is asked to make room, and when every one is busy, the
      // next to become idle is.
      parked = conn;
      hasParked = true;
      acceptPaused = true;
      if (!victimPending) victim = oldestIdle();
      if (victim) victimPending = true;
    }
  }
  if (over) {
    if (victim) askToMakeRoom(victim);
    return;
  }
  conn->start();
  accept();
}

std::shared_ptr<Conn> ServerImpl::oldestIdle() {
  std::shared_ptr<Conn> victim;
  int64_t oldest = INT64_MAX;
  for (const auto& c : conns) {
    int64_t since = c->idleSince.load();
    if (since == 0) since = c->endedSince.load();
    if (since != 0 && since < oldest) {
      oldest = since;
      victim = c;
    }
  }
  if (victim) {
    victim->idleSince = 0;  // chosen once
    victim->endedSince = 0;
  }
  return victim;
}

void ServerImpl::askToMakeRoom(const std::shared_ptr<Conn>& victim) {
  victim->post([victim] { victim->guarded([&] { victim->makeRoom(); }); });
}

// The connection asked to make room had taken a request meanwhile: another idle one is asked, or
// the next to become idle.
void ServerImpl::roomRefused() {
  std::shared_ptr<Conn> victim;
  {
    std::lock_guard lk(mu);
    victimPending = false;
    if (!parked || closing) return;
    victim = oldestIdle();
    if (victim) victimPending = true;
  }
  if (victim) askToMakeRoom(victim);
}

void ServerImpl::connDone(const std::shared_ptr<Conn>& c) {
  std::shared_ptr<Conn> next;
  bool resume = false;
  {
    std::lock_guard lk(mu);
    conns.erase(c);
    if (parked == c) {
      parked.reset();
      hasParked = false;
    }
    if (!closing && conns.size() <= opts.maxConnections) {
      next = std::move(parked);
      parked.reset();
      hasParked = false;
      victimPending = false;
      resume = acceptPaused;
      acceptPaused = false;
    }
    cv.notify_all();
  }
  if (next) next->start();
  if (resume) asio::post(acceptStrand, [this] { accept(); });
}

void ServerImpl::connIdle() {
  if (!hasParked) return;
  std::shared_ptr<Conn> victim;
  {
    std::lock_guard lk(mu);
    if (!parked || closing || victimPending) return;
    victim = oldestIdle();
    if (!victim) return;
    victimPending = true;
  }
  askToMakeRoom(victim);
}

void ServerImpl::spawn(std::function<void()> fn) {
  handlers.fetch_add(1);
  auto done = [this] {
    if (handlers.fetch_sub(1) != 1) return;
    // Under the lock, so a waiter that saw the count before it fell is already waiting.
    std::lock_guard lk(mu);
    cv.notify_all();
  };
  try {
    pool.run([fn = std::move(fn), done]() mutable {
      try {
        fn();
      } catch (const std::exception& e) {
        base::log::error("http: handler thread failure", {{"error", e.what()}});
      }
      fn = nullptr;
      done();
    });
  } catch (...) {
    done();
    throw;
  }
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
  pool.stop();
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
