#pragma once
// The server's internals, over Asio (sockets, timers) and Beast (request parsing). Only server.cpp
// includes this and server_connection.hpp, so Asio stays in that one translation unit.
#include <fmt/format.h>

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
#include <ctime>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "base/text.hpp"
#include "net/http/handler_pool.hpp"
#include "net/http/server.hpp"

namespace velunor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace detail {

constexpr size_t kBufferSize = 4096;        // body bytes held back before they go out
// Before the head has gone out: a reply written whole up to this size leaves with its length, in
// one send, rather than as chunks.
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kReadChunk = 16384;        // one read from a socket
constexpr size_t kWatchLimit = 64 * 1024;   // pipelined bytes taken in while a handler runs
constexpr size_t kWriteAhead = 64 * 1024;   // a write up to this size is sent without waiting for it
constexpr size_t kEarlyBody = 64 * 1024;    // body bytes taken in for a handler before it asks for them
constexpr auto kLinger = std::chrono::seconds(1);
constexpr auto kThreadKeep = std::chrono::milliseconds(10'000);  // an idle handler thread waits this long

inline std::string httpDate() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

inline std::string endpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

inline std::string errorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return base::errnoText(ec.value());
  return ec.message();
}

struct Conn;
struct Exchange;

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
  HandlerPool pool{{.keep = kThreadKeep}};

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  // Handlers still running; changed without mu, which is taken only to wake a waiter at zero.
  std::atomic<size_t> handlers{0};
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
  // A read of the body found its framing broken; a reply not yet begun that is no error becomes
  // a 400 in place of the handler's, which is then `replaced`.
  std::atomic<bool> malformedBody{false};
  bool replaced = false;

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

}  // namespace detail

}  // namespace velunor::http
