/*
 * Tests the wrapper around a route's handler: which requests it admits, which headers and log line
 * they get, and how a returned error, an exception or a departed client ends the reply. The
 * fixture sends a request through Server::wrapRoute into a response recorder, and the tests
 * compare the recorded reply with the captured site.serveHTTP log lines. Calls within one test
 * share the server and the captured log, so table rows set the state they depend on and log checks
 * count lines or take the last one. The final test drives statusRecorder directly, without a
 * server.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/status_recorder.hpp"
#include "app/ui/test_support.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;

// Tests that set server.Dev get their requests in without the token given here; the others send it
// as a header or a cookie.
class RouteWrapper : public testing::LogTest {
 protected:
  RouteWrapper() { server.Token = "tok-123"; }

  // Serves one request through a wrapped handler that records whether it ran.
  http::ResponseRecorder call(http::Request r, errHandlerFunc handler = {}) {
    // Reset on each call: a refused request never enters the lambda below, so a true left by an
    // earlier call would pass for a handler that ran.
    ran = false;
    if (!handler) handler = [](http::ResponseWriter&, http::Request&) -> base::Result<> { return {}; };
    auto h = server.wrapRoute([this, handler](http::ResponseWriter& w, http::Request& req) {
      ran = true;
      return handler(w, req);
    });
    // No Router runs here to fill in the pattern, yet the log line quotes it. It is fixed, so it
    // stays the same whatever path a test asks for.
    r.pattern = "GET /api/v1/chats";
    http::ResponseRecorder w;
    h(w, r);
    return w;
  }

  // Declared before server, because members are initialized in this order and the reference binds
  // to a part of it.
  testing::StoredServer own;
  Server& server = own.server;
  bool ran = false;
};

// One request with its expected outcome. The code and reached are separate because a preflight may
// be answered with 200 without the handler running.
struct Admission {
  const char* name;
  bool dev;
  const char* cors;  // TARNIK_CORS, nullptr: unset
  const char* method;
  const char* token;  // header value, nullptr: none
  const char* origin;
  int code;
  bool reached;
  const char* allowOrigin;  // Access-Control-Allow-Origin, "" for none
};

TEST_F(RouteWrapper, AdmitsByTokenOriginAndMode) {
  // "tok-12" is a prefix of the real token, so a comparison that stops early would let it in. A
  // right token does not help a request from a foreign origin, not even one from another port on
  // loopback. A preflight without a token passes only with CORS on, and "0" counts as off.
  const Admission cases[] = {
      {"no token", false, nullptr, "GET", nullptr, nullptr, 403, false, ""},
      {"wrong token", false, nullptr, "GET", "tok-12", nullptr, 403, false, ""},
      {"header token", false, nullptr, "GET", "tok-123", nullptr, 200, true, ""},
      {"development mode needs no token", true, nullptr, "GET", nullptr, nullptr, 200, true, ""},
      {"own origin", false, nullptr, "POST", "tok-123", "http://localhost:3456", 200, true, ""},
      {"other loopback server", false, nullptr, "POST", "tok-123", "http://127.0.0.1:8080", 403, false, ""},
      {"opaque origin", false, nullptr, "POST", "tok-123", "null", 403, false, ""},
      {"preflight with CORS on", false, "yes", "OPTIONS", nullptr, nullptr, 200, false, "*"},
      {"preflight with CORS off", false, "0", "OPTIONS", nullptr, nullptr, 403, false, ""},
      {"preflight with token, CORS off", false, nullptr, "OPTIONS", "tok-123", nullptr, 200, true, ""},
      {"development server origin", true, "1", "GET", nullptr, "http://localhost:5173", 200, true,
       "http://localhost:5173"},
      {"development mode, fixed port", true, "1", "GET", nullptr, "http://127.0.0.1:3001", 200, true,
       "http://127.0.0.1:3001"},
      {"development mode, foreign site", true, "1", "GET", nullptr, "https://evil.example", 403, false, ""},
      {"development preflight from a foreign site", true, "1", "OPTIONS", nullptr, "https://evil.example", 403,
       false, ""},
      {"development mode, no origin", true, "1", "GET", nullptr, nullptr, 200, true, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both switches are set for each row, also back to off or unset, so that no row runs in the
    // mode of the one before it.
    server.Dev = c.dev;
    env.set("TARNIK_CORS", c.cors ? std::optional<std::string>(c.cors) : std::nullopt);
    auto r = makeRequest(c.method, "/api/v1/chats");
    if (c.token) r.header.set("X-Velunor-Desktop-Token", c.token);
    if (c.origin) r.header.set("Origin", c.origin);
    // Log lines pile up over the rows, so the check below compares the count before and after this
    // call.
    size_t before = logLinesWith("site.serveHTTP").size();
    auto w = call(std::move(r));
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(ran, c.reached);
    const auto& h = w.resultHeader();
    EXPECT_EQ(h.get("Access-Control-Allow-Origin"), c.allowOrigin);
    // With CORS on in development mode the answer depends on the Origin header, which Vary tells
    // caches. It is expected even when the allowed origin is "*", but not on a refusal.
    if (c.dev && c.cors) {
      EXPECT_EQ(h.get("Vary"), *c.allowOrigin ? "Origin" : "");
    }
    if (c.code == 403) {
      // A foreign origin gets the same text as a missing token, and the JSON body comes without a
      // Content-Type.
      EXPECT_EQ(w.body, "{\"error\":\"Token is required\"}\n");
      EXPECT_FALSE(h.has("Content-Type"));
    }
    // Refusals and the CORS preflight answer are not logged and carry no request id.
    EXPECT_EQ(h.has("X-Request-ID"), c.reached);
    EXPECT_EQ(logLinesWith("site.serveHTTP").size(), before + (c.reached ? 1 : 0));
  }
}

// The token arrives as a cookie here, which has to admit a request just as the header does.
TEST_F(RouteWrapper, SetsCommonHeadersAndLogsOneLine) {
  server.Logger = std::make_shared<StructuredLogger>(StructuredLogger{}.with({{"component", "ui"}}));
  // "/api/v1/previews" shares its beginning with the preview route but is a different path, so it
  // must not be given the looser SAMEORIGIN.
  for (auto [path, frame] : {std::pair{"/api/v1/preview/file", "SAMEORIGIN"}, {"/api/v1/previews", "DENY"},
                             {"/api/v1/chats", "DENY"}}) {
    auto r = makeRequest("GET", path);
    r.header.set("Cookie", "token=tok-123");
    auto w = call(std::move(r));
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.resultHeader().get("X-Frame-Options"), frame) << path;
    EXPECT_EQ(w.resultHeader().get("X-Version"), "3.7.0.40");
    std::string id = w.resultHeader().get("X-Request-ID");
    EXPECT_GE(id.size(), 18u);
    // Finding no character outside the digits means that the id is purely decimal.
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  }
  auto lines = logLinesWith("site.serveHTTP");
  // Fatal on failure, since lines[2] below would otherwise be read out of range. It belongs to the
  // third path of the loop.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(base::contains(lines[2], "level=INFO"));
  EXPECT_TRUE(base::contains(lines[2], "msg=site.serveHTTP component=ui http.method=GET http.path=/api/v1/chats "
                                       "http.pattern=\"GET /api/v1/chats\" http.status=200 http.d="))
      << lines[2];
  EXPECT_TRUE(base::contains(lines[2], " version=3.7.0.40\n"));
}

TEST_F(RouteWrapper, TurnsErrorsIntoJsonReplies) {
  server.Dev = true;
  env.set("TARNIK_CORS", "1");
  auto w = call(makeRequest("GET", "/api/v1/chats"),
                [](http::ResponseWriter&, http::Request&) -> base::Result<> { return base::fail("boom <x>"); });
  EXPECT_EQ(w.code, 500);
  // The angle brackets are escaped in the JSON reply, while the log line keeps the message as the
  // handler returned it.
  EXPECT_EQ(w.body, "{\"error\":\"boom \\u003cx\\u003e\"}\n");
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  // The CORS header has to survive on an error reply, or a page from another origin could not read
  // the message.
  EXPECT_EQ(w.resultHeader().get("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(w.resultHeader().has("X-Request-ID"));
  auto lines = logLinesWith("site.serveHTTP");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(base::contains(lines[0], "level=ERROR"));
  EXPECT_TRUE(base::contains(lines[0], "error=\"boom <x>\" http.method=GET"));
  EXPECT_TRUE(base::contains(lines[0], "http.status=500"));

  // A status chosen by the handler stands; the log reports the 500 of the error reply.
  w = call(makeRequest("DELETE", "/api/v1/chat/x"), [](http::ResponseWriter& rw, http::Request&) -> base::Result<> {
    rw.writeHeader(404);
    return base::fail("chat not found");
  });
  EXPECT_EQ(w.code, 404);
  EXPECT_EQ(w.body, "{\"error\":\"chat not found\"}\n");
  // The line of the first call is still in the log, so the last one is taken.
  EXPECT_TRUE(base::contains(logLinesWith("site.serveHTTP").back(), "http.status=500"));
}

TEST_F(RouteWrapper, WritesNothingForAClientThatHasGone) {
  server.Dev = true;
  auto r = makeRequest("GET", "/api/v1/chats");
  auto [ctx, cancel] = base::Context::background().withCancel();
  r.ctx = ctx;
  // The context is cancelled before the error is returned, so the client counts as gone by the
  // time the wrapper sees the failure. That makes it an ordinary INFO line without an error field
  // instead of a 500.
  auto w = call(std::move(r), [&](http::ResponseWriter&, http::Request&) -> base::Result<> {
    cancel();
    return base::fail("context canceled");
  });
  EXPECT_FALSE(w.wroteHeader);
  EXPECT_TRUE(w.body.empty());
  auto lines = logLinesWith("site.serveHTTP");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(base::contains(lines[0], "level=INFO"));
  EXPECT_FALSE(base::contains(lines[0], "error="));
}

// Once bytes or a status are out, a clean error reply is no longer possible. A line-based JSON
// stream can still take an error line, after a newline if the last line is unfinished; other types
// are aborted so that the client notices the cut. An exception aborts even a stream that did get
// its error line.
TEST_F(RouteWrapper, EndsAStartedReplyByItsKind) {
  server.Dev = true;
  struct Case {
    const char* name;
    const char* type;
    const char* written;
    // An explicit 201 does not stop a returned error from being logged as 500, but it is what the
    // log shows when the handler throws after it.
    bool setStatus;
    bool throws;
    const char* body;  // what the client got
    bool aborted;
    int logged;
  } cases[] = {
      {"JSON lines end with the error line", "text/jsonl", "{\"a\":1}\n", false, false,
       "{\"a\":1}\n{\"error\":\"late\"}\n", false, 500},
      {"a partial line is ended first", "application/x-ndjson; charset=utf-8", "{\"a\":1}", false, false,
       "{\"a\":1}\n{\"error\":\"late\"}\n", false, 500},
      {"a JSON document is cut off", "application/json", "{\"a\":", false, false, "{\"a\":", true, 500},
      {"a file is cut off", "image/png", "\x89PNG", true, false, "\x89PNG", true, 500},
      {"failure after a status", "text/html", "", true, true, "", true, 201},
      {"failure inside a stream", "text/jsonl", "{\"a\":1}\n", false, true,
       "{\"a\":1}\n{\"error\":\"internal server error\"}\n", true, 500},
      {"failure inside a plain body", "text/plain", "partial", false, true, "partial", true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = call(makeRequest("GET", "/api/v1/chats"), [&](http::ResponseWriter& rw, http::Request&) -> base::Result<> {
      rw.header().set("Content-Type", c.type);
      if (c.setStatus) rw.writeHeader(201);
      // An empty text means no write at all, which leaves the 201 as the only thing sent in that
      // row.
      if (*c.written) (void)rw.write(c.written);
      if (c.throws) throw std::runtime_error("kaputt");
      return base::fail("late");
    });
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.aborted, c.aborted);
    auto line = logLinesWith("site.serveHTTP").back();
    EXPECT_TRUE(base::contains(line, "http.status=" + std::to_string(c.logged))) << line;
    EXPECT_TRUE(base::contains(line, "level=ERROR"));
  }
}

// Nothing has been written when the handler throws, so a complete 500 can still be sent and the
// connection is closed afterwards instead of the reply being aborted.
TEST_F(RouteWrapper, RecoversFromAFailingHandler) {
  server.Dev = true;
  auto w = call(makeRequest("GET", "/api/v1/chats"),
                [](http::ResponseWriter&, http::Request&) -> base::Result<> { throw std::out_of_range("index 7"); });
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body, "{\"error\":\"internal server error\"}\n");
  EXPECT_EQ(w.resultHeader().get("Connection"), "close");
  EXPECT_FALSE(w.aborted);
  auto line = logLinesWith("site.serveHTTP").back();
  std::string id = w.resultHeader().get("X-Request-ID");
  EXPECT_TRUE(base::contains(line, "level=ERROR"));
  // The exception's text goes to the log only; the client sees a general message. The id from the
  // response header leads to this line, where it stands both beside the panic and near the end.
  EXPECT_TRUE(base::contains(line, "panic=\"index 7\" request_id=" + id + " http.method=GET")) << line;
  EXPECT_TRUE(base::contains(line, "http.status=500"));
  EXPECT_TRUE(base::contains(line, "request_id=" + id + " version="));
}

TEST(StatusRecorder, PassesFlushThroughOnlyWhenTheWriterCanFlush) {
  // Implements just the basic writer interface, with nothing of its own for flushing.
  struct NoFlush final : http::ResponseWriter {
    http::Header h;
    http::Header& header() override { return h; }
    void writeHeader(int) override {}
    base::Result<size_t> write(std::string_view d) override { return d.size(); }
    void abort() override {}
  } plain;
  statusRecorder a(plain);
  // The recorder reports success over such a writer too, and a flush there must not count as a
  // written reply. Status() is 200 as long as no status was set.
  EXPECT_TRUE(a.canFlush());
  EXPECT_TRUE(a.flush().has_value());
  EXPECT_FALSE(a.Written());
  EXPECT_EQ(a.Status(), 200);

  http::ResponseRecorder real;
  statusRecorder b(real);
  ASSERT_TRUE(b.flush().has_value());
  EXPECT_TRUE(real.flushed);
  // The flush has already settled the client's status at 200, so neither of these codes shows up
  // in real.code.
  b.writeHeader(418);
  b.writeHeader(500);  // remembered for the log, though the client keeps the first
  EXPECT_EQ(b.Status(), 500);
  EXPECT_EQ(real.code, 200);
}

}  // namespace
}  // namespace velunor::ui
