#pragma once
// One client connection: reads and parses request heads and bodies, hands each request to a
// handler thread, writes what the socket does not take at once, and keeps the connection's
// timers. All of it runs on the connection's strand; handler threads reach it only by posting.

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "net/http/beast_parser.hpp"
#include "net/http/server_internal.hpp"
#include "net/http/status.hpp"
#include "platform/socket_io.hpp"

namespace velunor::http::detail {

// The request head, collected as it is parsed; the body is handed out piece by piece, straight
// into the reader's buffer, only when a handler asks for it.
class RequestParser final : public BodyPieceParser<true> {
 public:
  explicit RequestParser(size_t fieldLimit) : fieldLimit_(fieldLimit) {}

  std::string method, target;
  int version = 11;
  std::vector<Header::Field> fields;
  // Where body bytes go: `room` bytes at `dst`, `got` of them filled; null discards them.
  char* dst = nullptr;
  size_t room = 0, got = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v, error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override { ec = bhttp::error::bad_method; }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code& ec) override {
    if (name.size() + value.size() > fieldLimit_) {
      ec = bhttp::error::header_limit;
      return;
    }
    fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}

  size_t take(beast::string_view body) override {
    if (!dst) return body.size();
    size_t n = std::min(body.size(), room - got);
    std::memcpy(dst + got, body.data(), n);
    got += n;
    return n;
  }

  size_t fieldLimit_;
};

struct Conn : std::enable_shared_from_this<Conn> {
  enum class State { Waiting, Reading, Handling, Replying, Lingering, Closed };

  ServerImpl* srv;
  tcp::socket sock;
  std::unique_ptr<char[]> chunk{new char[kReadChunk]};  // what one socket read fills
  std::string in;                                       // received, not yet parsed
  size_t inPos = 0;
  asio::steady_timer readTimer;
  asio::steady_timer writeTimer;
  uint64_t readGen = 0, writeGen = 0;
  std::chrono::steady_clock::time_point readDeadline;  // none when zero
  bool readTimerSet = false;
  std::optional<RequestParser> parser;
  size_t headBytes = 0;  // of the head being parsed, already taken from `in`
  std::string remote, local;
  State state = State::Waiting;
  bool firstRequest = true;
  bool reading = false;  // a read of ours is pending on the socket
  bool peerGone = false;  // the client closed its side or the connection failed
  bool expectContinue = false;  // "100 Continue" is owed before the first body read
  std::atomic<bool> timedOut{false};
  // Since when the connection has had no request in hand (steady ticks); 0 while one is handled.
  std::atomic<int64_t> idleSince{0};
  // Since when the handler of the request in hand has ended, until the strand ends its exchange:
  // such a connection is as good as idle when room must be made.
  std::atomic<int64_t> endedSince{0};
  bool closeWhenDone = false;  // asked to make room while its exchange was ending
  std::shared_ptr<Exchange> ex;
  std::shared_ptr<Exchange> bodyWaiter;  // a handler waiting for body bytes
  std::span<char> bodyDst;
  std::string reply;  // a reply the connection writes itself (errors, 100 Continue)
  // A handler's thread writes to the socket itself while nothing else writes to it; closing the
  // socket on the strand takes this lock, so such a write never meets a closed or reused descriptor.
  std::mutex sockMu;
  bool sockOpen = true;  // under sockMu

  Conn(ServerImpl* s, tcp::socket so)
      : srv(s), sock(std::move(so)), readTimer(sock.get_executor()), writeTimer(sock.get_executor()) {
    error_code ec;
    if (auto ep = sock.remote_endpoint(ec); !ec) remote = endpointText(ep);
    if (auto ep = sock.local_endpoint(ec); !ec) local = endpointText(ep);
    sock.set_option(tcp::no_delay(true), ec);
    sock.non_blocking(true, ec);  // a write that cannot finish at once goes on asynchronously
  }

  // `since`: when the connection's last reply ended (steady ticks); zero: now.
  void markIdle(int64_t since = 0) {
    idleSince = since != 0 ? since : std::chrono::steady_clock::now().time_since_epoch().count();
  }

  template <class F>
  void post(F&& f) {
    asio::post(sock.get_executor(), std::forward<F>(f));
  }

  // Runs a step of the connection; nothing thrown in it leaves for the I/O thread, where it
  // would leave this connection hanging.
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      base::log::error("http: connection failure", {{"remote", remote}, {"error", e.what()}});
      closeNow();
    } catch (...) {
      base::log::error("http: connection failure", {{"remote", remote}, {"error", "unknown exception"}});
      closeNow();
    }
  }

  void start() {
    markIdle();
    post([self = shared_from_this()] { self->guarded([&] { self->waitRequest(); }); });
  }

  std::string_view pending() const { return std::string_view(in).substr(inPos); }
  void consume(size_t n) {
    inPos += n;
    if (inPos == in.size()) {
      in.clear();
      inPos = 0;
    } else if (inPos >= kReadChunk) {
      in.erase(0, inPos);
      inPos = 0;
    }
  }

  // The read deadline is kept apart from the timer: arming and disarming only move the deadline,
  // and the timer (which costs a system call to move) is reset only when it would fire too late.
  // When it fires before the deadline it waits on to it; when nothing is armed it stops.
  void armRead(std::chrono::milliseconds d) {
    if (d.count() <= 0) {
      readDeadline = {};
      return;
    }
    readDeadline = std::chrono::steady_clock::now() + d;
    if (readTimerSet && readTimer.expiry() <= readDeadline) return;
    startReadTimer(readDeadline);
  }

  void startReadTimer(std::chrono::steady_clock::time_point at) {
    ++readGen;
    readTimer.expires_at(at);  // an earlier wait ends aborted, and its generation is stale
    readTimerSet = true;
    readTimer.async_wait([self = shared_from_this(), gen = readGen](const error_code& ec) {
      if (gen != self->readGen) return;
      self->readTimerSet = false;
      if (ec || self->state == State::Closed) return;
      auto deadline = self->readDeadline;
      if (deadline == std::chrono::steady_clock::time_point{}) return;
      if (std::chrono::steady_clock::now() < deadline) return self->startReadTimer(deadline);
      self->timedOut = true;
      self->guarded([&] { self->closeNow(); });
    });
  }

  void disarmRead() { readDeadline = {}; }

  void readSome() {
    reading = true;
    sock.async_read_some(asio::buffer(chunk.get(), kReadChunk),
                         [self = shared_from_this()](const error_code& ec, size_t n) {
                           self->guarded([&] { self->onRead(ec, n); });
                         });
  }

  void waitRequest() {
    if (state == State::Closed) return;
    state = State::Waiting;
    if (!pending().empty()) {
      parseHead();
      return;
    }
    armRead(firstRequest ? srv->opts.headerTimeout : srv->opts.idleTimeout);
    if (!reading) readSome();
  }

  void onRead(const error_code& ec, size_t n) {
    reading = false;
    if (state == State::Closed) return;
    if (!ec) in.append(chunk.get(), n);
    switch (state) {
      case State::Waiting:
      case State::Reading:
        if (ec) return closeNow();
        parseHead();
        return;
      case State::Handling:
        if (ec) {
          // The client closed or reset its connection: its request's work is moot.
          peerGone = true;
          if (ex) ex->cancel();
          if (bodyWaiter) bodyFailed(readError(ec == asio::error::eof ? "unexpected EOF" : errorText(ec)));
          return;
        }
        if (bodyWaiter) return pumpBody();
        prefetchBody();
        if (pending().size() < kWatchLimit) readSome();
        return;
      case State::Lingering:
        if (ec) return closeNow();
        consume(pending().size());
        readSome();
        return;
      default:
        return;
    }
  }

  // Parses what has arrived of a request head; reads on while it is incomplete.
  void parseHead() {
    if (!parser) {
      parser.emplace(srv->opts.maxFieldBytes);
      parser->header_limit(static_cast<std::uint32_t>(std::min<size_t>(srv->opts.maxHeaderBytes, UINT32_MAX)));
      parser->body_limit(srv->opts.maxBodyBytes);
      headBytes = 0;
    }
    bool first = state == State::Waiting;
    if (first) state = State::Reading;
    error_code ec;
    size_t used = parser->put(asio::buffer(pending().data(), pending().size()), ec);
    headBytes += used;
    consume(used);
    if (ec == bhttp::error::need_more) {
      // The rest of the head has its own bound from its first bytes; a new connection's runs
      // from its start.
      if (first && !firstRequest) armRead(srv->opts.headerTimeout);
      // Complete fields are taken as they come: what is left is one element, and no element or
      // head may grow past its limit.
      if (headBytes + pending().size() > srv->opts.maxHeaderBytes || pending().size() > srv->opts.maxFieldBytes + 4)
        return replyError(431, {});
      if (!reading) readSome();
      return;
    }
    if (ec) return readFailed(ec);
    onHead();
  }

  // Maps a parse failure to what the client should see.
  void readFailed(const error_code& ec) {
    if (ec == bhttp::error::header_limit) return replyError(431, {});
    if (ec == bhttp::error::body_limit) return replyError(413, {});
    replyError(400, {});
  }

  void onHead() {
    disarmRead();
    if (!parser->is_done()) {
      auto expect = headerValue("Expect");
      if (expect && parser->version >= 11) {
        if (!base::equalFoldAscii(*expect, "100-continue")) return replyError(417, {});
        expectContinue = true;
      }
    }
    dispatch();
  }

  std::optional<std::string_view> headerValue(std::string_view name) const {
    for (const auto& [k, v] : parser->fields)
      if (base::equalFoldAscii(k, name)) return std::string_view(v);
    return std::nullopt;
  }

  void dispatch();

  // Parses the body bytes that have arrived into `dst`, at most `room` of them; `ec` is the
  // parser's failure, if any (a body still to come is none).
  size_t parseBody(char* dst, size_t room, error_code& ec) {
    auto& p = *parser;
    p.dst = dst;
    p.room = room;
    p.got = 0;
    while (p.got < p.room && !pending().empty() && !p.is_done()) {
      size_t used = p.put(asio::buffer(pending().data(), pending().size()), ec);
      consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    p.dst = nullptr;
    return p.got;
  }

  // Body bytes that came with the head, or arrive while the handler runs and has not asked for
  // them, go where it reads them without a trip to the strand, up to kEarlyBody unread.
  void prefetchBody() {
    if (!ex || !parser || parser->is_done() || expectContinue || pending().empty()) return;
    Exchange& e = *ex;
    std::lock_guard lk(e.mu);
    if (e.earlyError) return;
    if (e.earlyRead > 0) {
      e.early.erase(0, e.earlyRead);
      e.earlyRead = 0;
    }
    if (e.early.size() >= kEarlyBody) return;
    size_t had = e.early.size();
    size_t room = std::min(kEarlyBody - had, pending().size());  // body bytes are never more than those
    e.early.resize(had + room);
    error_code ec;
    e.early.resize(had + parseBody(e.early.data() + had, room, ec));
    if (ec) {
      e.earlyError = bodyError(ec);
      e.malformedBody = e.earlyError->is(base::ErrorKind::Parse);
    } else if (parser->is_done()) {
      e.earlyWhole = true;
      e.bodyComplete = true;
    }
  }

  static base::Error bodyError(const error_code& ec) {
    if (ec == bhttp::error::body_limit) return base::Error("http: request body too large", base::ErrorKind::InvalidArgument);
    return base::Error("http: malformed request body", base::ErrorKind::Parse);
  }

  base::Error readError(std::string_view why) const {
    return base::Error(fmt::format("read tcp {}->{}: {}", local, remote, why), base::ErrorKind::Io);
  }

  // A handler asks for body bytes.
  void startBodyRead(const std::shared_ptr<Exchange>& e, std::span<char> dst) {
    if (state == State::Closed || e != ex)
      return e->bodyRead(std::unexpected(readError(timedOut ? "i/o timeout" : "use of closed network connection")));
    {
      // Bytes prefetched after the handler last looked come first.
      std::unique_lock lk(e->mu);
      if (e->earlyRead < e->early.size()) {
        size_t n = std::min(dst.size(), e->early.size() - e->earlyRead);
        std::memcpy(dst.data(), e->early.data() + e->earlyRead, n);
        e->earlyRead += n;
        lk.unlock();
        return e->bodyRead(n);
      }
      if (e->earlyError) {
        auto err = *e->earlyError;
        lk.unlock();
        return e->bodyRead(std::unexpected(std::move(err)));
      }
    }
    if (!parser || parser->is_done()) return e->bodyRead(size_t{0});
    bodyWaiter = e;
    bodyDst = dst;
    if (expectContinue) {
      // The client waits for this before it sends the body.
      expectContinue = false;
      reply = "HTTP/1.1 100 Continue\r\n\r\n";
      writeReply([self = shared_from_this()] { self->pumpBody(); });
      return;
    }
    pumpBody();
  }

  // Moves what has arrived of the body into the waiting reader; reads on when nothing has.
  void pumpBody() {
    auto& p = *parser;
    error_code ec;
    size_t got = parseBody(bodyDst.data(), bodyDst.size(), ec);
    if (ec) {
      auto err = bodyError(ec);
      if (err.is(base::ErrorKind::Parse)) {
        std::lock_guard lk(bodyWaiter->mu);
        bodyWaiter->malformedBody = true;
      }
      return bodyFailed(std::move(err));
    }
    if (p.is_done()) {
      bodyWaiter->bodyComplete = true;
      std::lock_guard lk(bodyWaiter->mu);
      bodyWaiter->earlyWhole = true;  // the handler learns the end without asking here again
    }
    if (got > 0 || p.is_done()) {
      disarmRead();
      auto e = std::move(bodyWaiter);
      bodyWaiter.reset();
      e->bodyRead(got);
      if (!reading && !peerGone && pending().size() < kWatchLimit) readSome();
      return;
    }
    if (peerGone) return bodyFailed(readError("unexpected EOF"));
    armRead(srv->opts.readTimeout);
    if (!reading) readSome();
  }

  void bodyFailed(base::Error err) {
    disarmRead();
    auto e = std::move(bodyWaiter);
    bodyWaiter.reset();
    if (e) e->bodyRead(std::unexpected(std::move(err)));
  }

  void exchangeDone(bool close) {
    // Idle since its handler ended, not since this turn of the strand: the choice of the
    // connection idle the longest must not depend on which handler's thread was scheduled first.
    int64_t endedAt = endedSince.exchange(0);
    ex.reset();
    if (state == State::Closed) return;
    // A body left unread may still be on its way: the connection cannot carry another request.
    bool bodyLeft = parser && !parser->is_done();
    parser.reset();
    expectContinue = false;
    if (close || bodyLeft || peerGone || srv->isClosing()) return lingerClose();
    if (std::exchange(closeWhenDone, false) && srv->hasParked) return closeNow();
    markIdle(endedAt);
    srv->connIdle();
    waitRequest();
  }

  // The last bytes of a reply, sent without the handler's thread waiting; then the connection
  // takes its next request.
  void finalWrite(const std::shared_ptr<Exchange>& e, bool close) {
    if (state == State::Closed) return exchangeDone(true);
    std::array<asio::const_buffer, 1> bufs{asio::buffer(e->prefix)};
    writeOut(bufs, [self = shared_from_this(), e, close](const error_code& ec) {
      if (ec) return self->closeNow();
      self->exchangeDone(close);
    });
  }

  // Writes what the socket takes at once, and only the rest (if any) through an asynchronous
  // write under the write timer; `done` runs on the strand either way.
  template <size_t N, class Done>
  void writeOut(const std::array<asio::const_buffer, N>& bufs, Done done) {
    error_code ec;
    size_t total = asio::buffer_size(bufs);
    size_t n = total ? sock.write_some(bufs, ec) : 0;
    if (!ec && n == total) return done(error_code{});
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return done(ec);
    std::vector<asio::const_buffer> rest;
    for (const auto& b : bufs) {
      if (n >= b.size()) {
        n -= b.size();
        continue;
      }
      rest.push_back(b + n);
      n = 0;
    }
    armWrite();
    asio::async_write(sock, rest, [self = shared_from_this(), done = std::move(done)](const error_code& wec, size_t) mutable {
      self->guarded([&] {
        self->disarmWrite();
        done(wec);
      });
    });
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
    writeReply([self = shared_from_this()] { self->lingerClose(); });
  }

  // Sends `reply`, then goes on with `next` unless the connection failed meanwhile.
  template <class Next>
  void writeReply(Next next) {
    std::array<asio::const_buffer, 1> bufs{asio::buffer(reply)};
    writeOut(bufs, [self = shared_from_this(), next = std::move(next)](const error_code& ec) mutable {
      if (self->state == State::Closed) return;
      if (ec) return self->closeNow();
      next();
    });
  }

  // Closes our side for writing and drains what the client still sends, so that the kernel does
  // not answer unread bytes with a reset that would destroy our reply before the client read it.
  void lingerClose() {
    if (state == State::Closed) return;
    state = State::Lingering;
    idleSince = 0;
    parser.reset();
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
      self->guarded([&] { self->closeNow(); });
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
    writeOut(bufs, [self = shared_from_this(), e](const error_code& ec) {
      if (ec && self->state != State::Closed) self->closeNow();
      e->complete(ec);
      if (e->closeAfterWrite) self->exchangeDone(ec || *e->closeAfterWrite);
    });
  }

  // The handler has finished and its last bytes are already on their way: the exchange ends when
  // they are out, without the handler's thread waiting for them.
  void endWhenWritten(const std::shared_ptr<Exchange>& e, bool close) {
    bool done;
    error_code ec;
    {
      std::lock_guard lk(e->mu);
      done = e->writeDone;
      ec = e->writeEc;
    }
    if (!done) {
      e->closeAfterWrite = close;  // startWrite's completion ends it
      return;
    }
    exchangeDone(ec || close);
  }

  void closeNow() {
    if (state == State::Closed) return;
    state = State::Closed;
    idleSince = 0;
    error_code ec;
    {
      std::lock_guard lk(sockMu);
      sockOpen = false;
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    }
    disarmRead();
    ++readGen;
    readTimer.cancel();  // lets go of this connection now
    disarmWrite();
    if (bodyWaiter) bodyFailed(readError(timedOut ? "i/o timeout" : "use of closed network connection"));
    if (ex) {
      ex->cancel();
      ex.reset();  // the handler's thread keeps its own reference
    }
    srv->connDone(shared_from_this());
  }

  void closeIfIdle() {
    if (state == State::Waiting || state == State::Reading) closeNow();
  }

  // Asked to make room for a connection past the cap: an idle one closes, one that has taken a
  // request since it was chosen stays and says so.
  void makeRoom() {
    if (!srv->hasParked) return;  // room came another way
    if (state == State::Waiting || state == State::Reading) return closeNow();
    if (state == State::Handling && ex && ex->handlerDone) {
      closeWhenDone = true;  // its last bytes are on their way; it closes once they are out
      return;
    }
    srv->roomRefused();
  }

  // Sends what the socket takes at once, from the handler's thread; the count sent, or the
  // failure. Only while no write of the strand's is under way.
  std::expected<size_t, error_code> sendNow(std::span<const std::string_view> pieces) {
    if (std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) { return p.empty(); })) return size_t{0};
    std::lock_guard lk(sockMu);
    if (!sockOpen) return std::unexpected(error_code(asio::error::not_connected));
    auto n = platform::sendPiecesNow(sock.native_handle(), pieces);
    if (!n) return std::unexpected(error_code(n.error(), boost::system::system_category()));
    return *n;
  }
};

}  // namespace velunor::http::detail
