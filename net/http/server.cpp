// The server over Asio (sockets, timers) and Beast (request parsing). All socket work of a
// connection runs on its strand on the I/O threads; each request's handler runs on a pooled thread
// of its own and reaches the socket only by posting to that strand and waiting for the result.
#include "net/http/server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/beast_parser.hpp"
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
constexpr size_t kWriteAhead = 64 * 1024;   // a write up to this size is sent without waiting for it
constexpr size_t kEarlyBody = 64 * 1024;    // body bytes taken in for a handler before it asks for them
constexpr auto kLinger = std::chrono::seconds(1);
constexpr auto kThreadKeep = std::chrono::milliseconds(10'000);  // an idle handler thread waits this long
constexpr auto kSpin = std::chrono::microseconds(50);  // how long a finished handler thread watches for more
constexpr auto kBusy = std::chrono::milliseconds(1);   // it watches only when the last task came this recently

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
struct Exchange;

// Handler threads: a finished one waits a while for the next request before it ends, so a busy
// server does not start a thread per request; there is no cap, so a long stream never holds up
// another request. Every request gets a thread of its own, never a place in a queue.
class HandlerPool {
 public:
  explicit HandlerPool(std::chrono::milliseconds keep) : keep_(keep) {}
  ~HandlerPool() { stop(); }

  // Runs fn on an idle thread, or on a new one. Throws std::system_error when none can start.
  void run(std::function<void()> fn) {
    std::vector<std::thread> ended;
    {
      std::unique_lock lk(mu_);
      lastTask_ = std::chrono::steady_clock::now();
      if (idle_ > 0) {
        --idle_;  // that thread is this task's, whichever of the waiting ones takes it
        tasks_.push_back(std::move(fn));
        queued_.store(tasks_.size(), std::memory_order_release);
        // A thread still spinning after its last task takes this one without being woken.
        bool spinnerTakes = spinning_ && !spinnerClaimed_;
        if (spinnerTakes) spinnerClaimed_ = true;
        lk.unlock();  // the woken thread does not wait for the lock we would still hold
        if (!spinnerTakes) cv_.notify_one();
        return;
      }
      takeEnded(ended);
    }
    for (auto& t : ended) t.join();
    std::list<Worker>::iterator it;
    {
      std::lock_guard lk(mu_);
      workers_.emplace_front();
      it = workers_.begin();
    }
    try {
      std::thread t([this, it, fn = std::move(fn)]() mutable { loop(it, std::move(fn)); });
      std::lock_guard lk(mu_);
      it->thread = std::move(t);
    } catch (...) {
      std::lock_guard lk(mu_);
      workers_.erase(it);
      throw;
    }
  }

  // Ends the idle threads and waits for all; callers make sure no task is running or coming.
  void stop() {
    std::vector<std::thread> all;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
      for (auto& w : workers_) all.push_back(std::move(w.thread));
      workers_.clear();
      ended_.clear();
    }
    for (auto& t : all)
      if (t.joinable()) t.join();
  }

 private:
  struct Worker {
    std::thread thread;  // empty for a moment while it starts
  };

  void loop(std::list<Worker>::iterator self, std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;
      std::unique_lock lk(mu_);
      ++idle_;
      auto now = std::chrono::steady_clock::now();
      if (!spinning_ && !stopping_ && now - lastTask_ < kBusy) {
        // On a busy server one finished thread at a time watches briefly for the next task before
        // it sleeps: the next request then starts without a wake-up, the costliest step of a
        // hand-over. A quiet server's threads sleep at once, leaving the processors to others.
        spinning_ = true;
        spinnerClaimed_ = false;
        lk.unlock();
        auto until = now + kSpin;
        while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        lk.lock();
        spinning_ = false;
      }
      cv_.wait_for(lk, keep_, [&] { return !tasks_.empty() || stopping_; });
      if (tasks_.empty()) {
        --idle_;
        if (!stopping_) ended_.push_back(self);
        return;
      }
      fn = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.store(tasks_.size(), std::memory_order_release);
    }
  }

  // Threads that ended on their own, to be joined outside the lock.
  void takeEnded(std::vector<std::thread>& out) {
    for (auto it = ended_.begin(); it != ended_.end();) {
      if (!(*it)->thread.joinable()) {  // still being started: next time
        ++it;
        continue;
      }
      out.push_back(std::move((*it)->thread));
      workers_.erase(*it);
      it = ended_.erase(it);
    }
  }

  const std::chrono::milliseconds keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Worker> workers_;
  std::list<std::list<Worker>::iterator> ended_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;  // waiting threads not yet promised a task
  bool stopping_ = false;
  bool spinning_ = false;        // a thread watches `queued_` instead of sleeping
  bool spinnerClaimed_ = false;  // and a task was left to it, without a wake-up
  std::atomic<size_t> queued_{0};  // tasks_.size(), for the spinning thread
  std::chrono::steady_clock::time_point lastTask_;  // when the last task came
};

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
  HandlerPool pool{kThreadKeep};

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  size_t handlers = 0;  // handlers still running
  bool serving = false;
  bool closing = false;
  bool ioStopped = false;
  bool acceptPaused = false;
  std::shared_ptr<Conn> parked;  // accepted past the cap, not yet read
  bool victimPending = false;     // an idle connection was asked to make room for `parked`
  std::atomic<bool> hasParked{false};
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
  void connIdle();
  std::shared_ptr<Conn> oldestIdle();  // under mu
  void askToMakeRoom(const std::shared_ptr<Conn>& victim);
  void roomRefused();
  void spawn(std::function<void()> fn);
  void stopIo();
};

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
  // The request body has been read to its end (set on the strand).
  std::atomic<bool> bodyComplete{true};
  std::atomic<bool> handlerDone{false};

  // One write or body read at a time, waited for by the handler's thread.
  std::mutex mu;
  std::condition_variable cv;
  bool writeDone = false;
  bool inFlight = false;  // a write was posted and not yet waited for
  // Set on the strand when the handler has finished with nothing left to send: the exchange ends
  // when the write in flight does, closing the connection when it holds true.
  std::optional<bool> closeAfterWrite;
  error_code writeEc;
  std::string prefix, suffix;
  std::string_view piece1, piece2;
  bool bodyReadDone = false;
  base::Result<size_t> bodyResult{0};
  // Body bytes taken on the strand before the handler asked for them (with the head, or while
  // it ran and read nothing); the handler's thread reads them without a trip to the strand.
  // Under mu once the handler runs.
  std::string early;
  size_t earlyRead = 0;
  bool earlyWhole = false;               // they are the whole body
  std::optional<base::Error> earlyError;  // the body turned out malformed after them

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
  base::Result<> awaitWrite();  // the outcome of the write in flight, if any
  base::Error writeError(const error_code& ec) const;
  base::Result<> writeFailed(const error_code& ec);  // a write of this thread's failed: the connection goes
  base::Result<size_t> readBody(std::span<char> dst);
  void complete(const error_code& ec) {
    std::lock_guard lk(mu);
    writeEc = ec;
    writeDone = true;
    cv.notify_one();
  }
  void bodyRead(base::Result<size_t> r) {
    std::lock_guard lk(mu);
    bodyResult = std::move(r);
    bodyReadDone = true;
    cv.notify_one();
  }
};

// The body of a request as a handler reads it: each read waits for the client's bytes.
class ConnBody final : public Body {
 public:
  explicit ConnBody(std::shared_ptr<Exchange> e) : ex_(std::move(e)) {}
  base::Result<size_t> read(std::span<char> buf) override { return ex_->readBody(buf); }

 private:
  std::shared_ptr<Exchange> ex_;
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
    if (ec) return bodyFailed(bodyError(ec));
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
    std::array<iovec, 4> iov{};
    size_t count = 0;
    for (auto p : pieces)
      if (!p.empty() && count < iov.size()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
    if (count == 0) return size_t{0};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    std::lock_guard lk(sockMu);
    if (!sockOpen) return std::unexpected(error_code(asio::error::not_connected));
    for (;;) {
      ssize_t n = ::sendmsg(sock.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      return std::unexpected(error_code(errno, boost::system::system_category()));
    }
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
  bool hostSeen = false;
  for (auto& [name, value] : p.fields) {
    if (base::equalFoldAscii(name, "Host")) {
      if (!hostSeen) req.host = std::move(value);
      hostSeen = true;
      continue;
    }
    if (base::equalFoldAscii(name, "Transfer-Encoding")) continue;  // the framing is ours
    req.header.add(std::move(name), std::move(value));
  }
  p.fields.clear();
  if (!hostSeen && p.version >= 11) return replyError(400, "400 Bad Request: missing required Host header");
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
  {
    std::lock_guard lk(mu);
    ++handlers;
  }
  auto done = [this] {
    std::lock_guard lk(mu);
    --handlers;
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
