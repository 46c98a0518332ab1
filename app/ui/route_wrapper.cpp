// The frame of every wrapped route: origin and token checks, CORS, common headers, the JSON
// error reply, recovery from a failing handler and one access-log line.
#include <chrono>
#include <optional>

#include "app/ui/cors.hpp"
#include "app/ui/server.hpp"
#include "app/ui/status_recorder.hpp"
#include "app/ui/tables.hpp"
#include "app/ui/version.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "platform/memory.hpp"

namespace velunor::ui {

namespace {

constexpr size_t kLargeReply = 1 << 20;

// A JSON-lines stream ends with its error as one more line; any other body cannot take an error
// object, so a reply that has begun is cut off instead and the client sees a failed transfer.
bool jsonLines(const http::Header& h) {
  std::string value = h.get("Content-Type");
  std::string type = base::toLowerAscii(base::trimSpace(std::string_view(value).substr(0, value.find(';'))));
  return type == "text/jsonl" || type == "application/x-ndjson";
}

}  // namespace

StructuredLogger Server::log() const { return Logger ? *Logger : StructuredLogger{}; }

http::Handler Server::wrapRoute(errHandlerFunc handler, std::function<bool(const http::Request&)> admitWithoutToken) {
  return [this, handler = std::move(handler), admitWithoutToken = std::move(admitWithoutToken)](http::ResponseWriter& w,
                                                                                                 http::Request& r) {
    // A previewed page runs sandboxed, so its own requests come from the opaque origin "null"
    // and carry no cookie: a checked MAC admits them in place of both.
    bool signedRequest = admitWithoutToken && admitWithoutToken(r);
    if (!originAllowed(r, Dev) && !(signedRequest && r.header.get("Origin") == "null")) {
      refuseWithoutToken(w);
      return;
    }
    if (corsEnabled()) {
      setCORSHeaders(w.header(), &r, Dev);
      if (r.method == "OPTIONS") {
        w.writeHeader(200);
        return;
      }
    }
    if (!Dev && !requestHasValidDesktopToken(r) && !signedRequest) {
      refuseWithoutToken(w);
      return;
    }

    statusRecorder rec(w);
    StructuredLogger logger = log();
    auto level = base::log::Level::Info;
    auto start = std::chrono::steady_clock::now();
    std::string requestID = std::to_string(base::Time::nowUtc().unixNano());

    auto replyError = [&](const base::Error& err) {
      if (rec.replyStarted()) {
        if (!jsonLines(rec.header())) {
          rec.code = 500;  // what the log reports: the reply failed
          rec.abort();
          return;
        }
        if (rec.inLine()) (void)rec.write("\n");
      }
      handleError(rec, err, &r);
    };

    auto& h = rec.header();
    h.set("X-Frame-Options", base::startsWith(r.url.path, "/api/v1/preview/") ? "SAMEORIGIN" : "DENY");
    h.set("X-Version", kVersion);
    h.set("X-Request-ID", requestID);

    std::optional<std::string> panic;
    try {
      auto result = handler(rec, r);
      if (!result && !r.context().done()) {
        level = base::log::Level::Error;
        logger = logger.with({{"error", result.error()}});
        replyError(result.error());
      }
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
    if (panic) {
      logger = logger.with({{"panic", *panic}, {"request_id", requestID}});
      level = base::log::Level::Error;
      // The connection ends after a failure inside a handler, whatever was sent.
      if (rec.Written()) {
        rec.abort();
      } else if (!rec.replyStarted()) {
        rec.header().set("Connection", "close");
        replyError(base::Error("internal server error"));
      } else {
        // A stream still gets its error line first.
        replyError(base::Error("internal server error"));
        (void)rec.flush();
        rec.abort();
      }
    }
    logger.log(level, "site.serveHTTP",
               {{"http.method", r.method},
                {"http.path", r.url.path},
                {"http.pattern", r.pattern},
                {"http.status", rec.Status()},
                {"http.d", base::formatDuration(std::chrono::steady_clock::now() - start)},
                {"request_id", requestID},
                {"version", kVersion}});
    // A large reply (a long chat opened whole, a long answer) was built in memory that is free
    // again now: it goes back to the system at once rather than when the thread ends.
    if (rec.bodyBytes() >= kLargeReply) platform::releaseFreeMemory();
  };
}

}  // namespace velunor::ui
