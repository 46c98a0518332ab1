// The UI server as the desktop window meets it: the whole route table on a loopback port.
#include "app/ui/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/store/store.hpp"
#include "app/ui/file_tree.hpp"
#include "app/ui/router.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/test_support.hpp"
#include "net/http/client.hpp"
#include "net/http/raw_peer_test.hpp"
#include "net/http/recorder.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;
using namespace std::chrono_literals;

// Never cancelled and without a deadline, so the client calls below end by reply or failure alone.
const base::Context bg = base::Context::background();

// A sample request, the pattern the router must choose for it, and which kind of guard it meets. A
// row with both flags false must be answered without the desktop token.
struct Row {
  const char* method;
  // May carry a query, which must not affect the match.
  const char* target;
  // Compared with what Router::match returns, so it has to be spelled exactly as in the route
  // table, wildcards included.
  const char* pattern;
  // The route goes through wrapRoute: it needs the token and its reply carries an X-Request-ID.
  bool wrapped;
  bool proxied = false;  // not wrapped, but the desktop token is needed all the same
};

// One request per route of the table, in its order.
const Row kTable[] = {
    {"GET", "/api/v1/computer/handoff/h1", "GET /api/v1/computer/handoff/{id}", true},
    {"POST", "/api/v1/computer/handoff/h1", "POST /api/v1/computer/handoff/{id}", true},
    {"OPTIONS", "/api/v1/chats", "OPTIONS /", true},
    {"GET", "/api/v1/chats", "GET /api/v1/chats", true},
    {"GET", "/api/v1/chat/c1", "GET /api/v1/chat/{id}", true},
    {"POST", "/api/v1/chat/new", "POST /api/v1/chat/{id}", true},
    {"DELETE", "/api/v1/chat/c1", "DELETE /api/v1/chat/{id}", true},
    {"POST", "/api/v1/create-chat", "POST /api/v1/create-chat", true},
    {"PUT", "/api/v1/chat/c1/rename", "PUT /api/v1/chat/{id}/rename", true},
    {"GET", "/api/v1/inference-compute", "GET /api/v1/inference-compute", true},
    {"GET", "/api/v1/models?q=x", "GET /api/v1/models", true},
    {"GET", "/api/v1/odcfnf-shusy-status", "GET /api/v1/odcfnf-shusy-status", true},
    {"GET", "/api/v1/provider-models?provider=openai", "GET /api/v1/provider-models", true},
    {"POST", "/api/v1/model/capabilities", "POST /api/v1/model/capabilities", true},
    {"POST", "/api/v1/model/upstream", "POST /api/v1/model/upstream", true},
    {"GET", "/api/v1/settings", "GET /api/v1/settings", true},
    {"POST", "/api/v1/settings", "POST /api/v1/settings", true},
    {"GET", "/api/v1/plugins", "GET /api/v1/plugins", true},
    {"POST", "/api/v1/plugins/test", "POST /api/v1/plugins/test", true},
    {"GET", "/api/v1/velunor/config", "GET /api/v1/velunor/config", true},
    {"POST", "/api/v1/velunor/config", "POST /api/v1/velunor/config", true},
    {"POST", "/api/v1/velunor/config/import-learning", "POST /api/v1/velunor/config/import-learning", true},
    {"GET", "/api/v1/velunor/connect/status", "GET /api/v1/velunor/connect/status", true},
    {"POST", "/api/v1/velunor/connect/pairing/new", "POST /api/v1/velunor/connect/pairing/new", true},
    {"POST", "/api/v1/velunor/connect/mobile/pair", "POST /api/v1/velunor/connect/mobile/pair", true},
    {"POST", "/api/v1/velunor/connect/mobile/heartbeat", "POST /api/v1/velunor/connect/mobile/heartbeat", true},
    {"POST", "/api/v1/velunor/connect/mobile/disconnect", "POST /api/v1/velunor/connect/mobile/disconnect", true},
    {"GET", "/velunor/connect", "GET /velunor/connect", false},
    {"GET", "/velunor/connect/android/app", "GET /velunor/connect/android/app", false},
    {"POST", "/api/v1/velunor/offline-brain/compile", "POST /api/v1/velunor/offline-brain/compile", true},
    {"POST", "/api/v1/velunor/prompt-enhance", "POST /api/v1/velunor/prompt-enhance", true},
    {"GET", "/api/v1/velunor/session", "GET /api/v1/velunor/session", true},
    {"GET", "/api/v1/velunor/account", "GET /api/v1/velunor/account", true},
    {"POST", "/api/v1/velunor/auth/signin", "POST /api/v1/velunor/auth/signin", true},
    {"POST", "/api/v1/velunor/auth/signup", "POST /api/v1/velunor/auth/signup", true},
    {"POST", "/api/v1/velunor/auth/signout", "POST /api/v1/velunor/auth/signout", true},
    {"POST", "/api/v1/velunor/account/profile", "POST /api/v1/velunor/account/profile", true},
    {"POST", "/api/v1/velunor/account/password", "POST /api/v1/velunor/account/password", true},
    {"POST", "/api/v1/velunor/account/bug-report", "POST /api/v1/velunor/account/bug-report", true},
    {"GET", "/api/v1/velunor/link/terms", "GET /api/v1/velunor/link/{kind}", true},
    {"GET", "/api/v1/cloud", "GET /api/v1/cloud", true},
    {"POST", "/api/v1/cloud", "POST /api/v1/cloud", true},
    {"GET", "/api/v1/googleai/media-models", "GET /api/v1/googleai/media-models", true},
    {"GET", "/api/v1/openrouter/models", "GET /api/v1/openrouter/models", true},
    {"GET", "/api/v1/openrouter/video-models", "GET /api/v1/openrouter/video-models", true},
    {"GET", "/api/v1/openrouter/account", "GET /api/v1/openrouter/account", true},
    {"GET", "/api/v1/launch/state", "GET /api/v1/launch/state", true},
    {"POST", "/api/v1/launch/run", "POST /api/v1/launch/run", true},
    {"GET", "/api/v1/workspace/diff", "GET /api/v1/workspace/diff", true},
    {"GET", "/api/v1/task-projects", "GET /api/v1/task-projects", true},
    {"DELETE", "/api/v1/task-projects", "DELETE /api/v1/task-projects", true},
    {"POST", "/api/v1/terminal/run", "POST /api/v1/terminal/run", true},
    {"POST", "/api/v1/terminal/stream", "POST /api/v1/terminal/stream", true},
    {"POST", "/api/v1/code/preview", "POST /api/v1/code/preview", true},
    {"GET", "/api/v1/preview/file?path=/tmp/a.txt", "GET /api/v1/preview/file", true},
    {"GET", "/api/v1/preview/fs/root/a/b/c.png", "GET /api/v1/preview/fs/{base}/{path...}", true},
    {"GET", "/api/tags", "GET /api/tags", false, true},
    {"POST", "/api/show", "POST /api/show", false, true},
    {"GET", "/api/version?x=1", "GET /api/version", false, true},
    {"GET", "/api/status", "GET /api/status", false, true},
    {"HEAD", "/api/version", "HEAD /api/version", false, true},
    {"POST", "/api/me", "POST /api/me", false, true},
    {"POST", "/api/signout", "POST /api/signout", false, true},
    {"GET", "/auth?token=test-token", "GET /auth", false},
    {"GET", "/c/abc", "GET /", false},
    {"PUT", "/", "PUT /", false},
    {"POST", "/api/chat", "POST /", false},
    {"PATCH", "/x", "PATCH /", false},
    {"DELETE", "/api/v1/nothing", "DELETE /", false},
};

// Holds a Server on a store that cannot open. A request admitted to a store route then fails with
// a known message, which tells "reached the handler" apart from "refused by a guard" without any
// stored data.
class UiServer : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ui.Token = "test-token";
  }
  // The reply of a route that needs the store, which cannot open under a regular file.
  std::string settingsFailure() {
    // Asks the same store for its error, so the expected reply does not hard-code text that
    // depends on the platform or the temporary path.
    auto got = st.Settings();
    EXPECT_FALSE(got.has_value());
    std::string why = got ? "" : got.error().message();
    return base::json::write(nlohmann::ordered_json{{"error", "failed to load settings: " + why}}) + "\n";
  }

  // The members depend on one another in this order: the file lies in the folder, the store's
  // paths name the file, and the server refers to the store. Members are initialized from the top
  // down, so moving one breaks the fixture.
  platform::TempDir tmp;
  // A regular file where the store expects its data folder: nothing can be created beneath it.
  std::string notAFolder = [this] {
    EXPECT_TRUE(platform::writeFileAtomic(tmp.file("file"), "x"));
    return tmp.file("file");
  }();
  store::Store st{store::StoreOptions{.AppDataDir = notAFolder, .DBPath = notAFolder + "/db.sqlite"}};
  Server ui{st};
};

TEST_F(UiServer, EveryRouteReachesItsPatternAndOnlyWrappedOrProxiedOnesNeedTheToken) {
  // Together with the count at the end, this makes a change to the table deliberate: 54 wrapped
  // rows, 7 proxied ones and 8 that need no token add up to 69.
  static_assert(std::size(kTable) == 69);
  // The proxied routes reach a runner of ours that answers at once.
  http::Server runner([](http::ResponseWriter& w, http::Request&) { (void)w.write("{}"); });
  ASSERT_TRUE(runner.listen("127.0.0.1:0").has_value());
  // Set before the table is built, because routeTable calls tarnikProxy() while building.
  env.set("TARNIK_HOST", "http://" + runner.address());
  auto table = routeTable(ui);
  auto handler = routeHandler(ui);
  int wrapped = 0;
  for (const auto& row : kTable) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target);
    auto r = makeRequest(row.method, row.target);
    // The match is checked on the router by itself, so a wrong pattern shows up even where two
    // handlers would give the same status.
    EXPECT_EQ(table->match(r), row.pattern);

    // Without a token, 403 must come back for exactly the wrapped and proxied rows. GET /auth
    // passes since its token is in the query, not in a header.
    auto bare = makeRequest(row.method, row.target);
    http::ResponseRecorder w;
    handler(w, bare);
    EXPECT_EQ(w.code == 403, row.wrapped || row.proxied) << w.code;
    // The bool adds 0 or 1, which counts the wrapped rows.
    wrapped += row.wrapped;

    auto withToken = makeRequest(row.method, row.target);
    withToken.header.set("X-Velunor-Desktop-Token", "test-token");
    http::ResponseRecorder ok;
    // With the token the status itself is left open, as many routes fail on the closed store; what
    // matters is that the refusal is not about the token.
    handler(ok, withToken);
    // The workspace routes may refuse for the local access modes, never for the token.
    EXPECT_FALSE(ok.code == 403 && base::contains(ok.body, "Token is required")) << ok.body;
    // The request id tells whether the route went through wrapRoute, which a proxied route does
    // not although it needs the token too.
    EXPECT_EQ(ok.resultHeader().has("X-Request-ID"), row.wrapped);
  }
  EXPECT_EQ(wrapped, 54);
}

// A page whose name was rebound to 127.0.0.1 sends its own name as the Host: no route answers it,
// with the token or without one, and the connect pages keep their own refusal.
TEST_F(UiServer, AnswersOnlyRequestsAddressedToALoopbackName) {
  // Dev mode must not loosen the Host check. The handler is built anew after the flag is set, so
  // both values are tried on a fresh table.
  for (bool dev : {false, true}) {
    ui.Dev = dev;
    auto handler = routeHandler(ui);
    for (const auto& row : kTable) {
      for (const char* host : {"rebound.example.net:3001", "rebound.example.net", "127.0.0.1.nip.example",
                               "localhost.example", "[::2]:3001", "10.0.0.5:3001", ""}) {
        SCOPED_TRACE(fmt::format("dev={} {} {} Host: {}", dev, row.method, row.target, host));
        auto r = makeRequest(row.method, row.target, host);
        // The right token is sent, so a 403 here can only be about the Host.
        r.header.set("X-Velunor-Desktop-Token", "test-token");
        http::ResponseRecorder w;
        handler(w, r);
        EXPECT_EQ(w.code, 403);
        // Both connect routes refuse with their own text, so just their status is compared.
        if (!base::startsWith(row.target, "/velunor/connect")) {
          EXPECT_EQ(w.body, "{\"error\":\"host not allowed\"}\n");
        }
      }
    }
    // Letter case and port do not matter, the whole 127.x.x.x range counts as loopback, and an
    // IPv6 address stands in brackets with or without a port.
    for (const char* host : {"localhost", "LocalHost:3001", "127.0.0.1:3001", "127.8.9.10", "[::1]:3001", "[::1]"}) {
      SCOPED_TRACE(fmt::format("dev={} Host: {}", dev, host));
      auto api = makeRequest("GET", "/api/v1/settings", host);
      api.header.set("X-Velunor-Desktop-Token", "test-token");
      http::ResponseRecorder w;
      handler(w, api);
      // The store's failure as the reply proves the request got past the Host and token checks to
      // the route itself.
      EXPECT_EQ(w.body, settingsFailure());
      // An application page needs a loopback Host but no token.
      auto page = makeRequest("GET", "/c/abc", host);
      http::ResponseRecorder p;
      handler(p, page);
      EXPECT_EQ(p.code, 200);
    }
  }
}

// The same server behind a real socket, for what a recorder cannot show: the transfer itself,
// connection closing and replies made before the body arrives.
class Running : public UiServer {
 protected:
  void SetUp() override {
    UiServer::SetUp();
    server = std::make_unique<http::Server>(routeHandler(ui));
    // Port 0 lets the system pick a free port. A failed assert in SetUp keeps the test body from
    // running, so url() is not used without a port.
    ASSERT_TRUE(server->listen("127.0.0.1:0").has_value());
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }
  // Sends one request and returns its reply. Redirects come back as they are, which the 301 and
  // 302 expectations rely on.
  http::Response send(std::string_view method, std::string_view path,
                      std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
    http::ClientRequest req{.method = std::string(method), .url = url(path)};
    for (const auto& [k, v] : headers) req.header.set(k, v);
    auto resp = http::Client().send(bg, req);
    EXPECT_TRUE(resp.has_value()) << (resp ? "" : resp.error().message());
    // After a failed transfer the test goes on with an empty Response, so its own expectations
    // fail as well instead of crashing on a missing value.
    return resp.value_or(http::Response{});
  }
  // Belongs to the derived class and so is destroyed before `ui` and the store, which its handler
  // still points to.
  std::unique_ptr<http::Server> server;
};

TEST_F(Running, GuardsWrappedRoutesAndServesTheApplication) {
  auto refused = send("GET", "/api/v1/chats");
  EXPECT_EQ(refused.statusCode, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"Token is required\"}\n");

  // The token is accepted either in the header or in the cookie.
  for (auto [name, value] : {std::pair{"X-Velunor-Desktop-Token", std::string("test-token")},
                             {"Cookie", std::string("token=test-token")}}) {
    // Admitted: on a store that cannot open the route itself fails.
    auto ok = send("GET", "/api/v1/settings", {{name, value}});
    // A 500 is the sign of success here: a refusal would be 403.
    EXPECT_EQ(ok.statusCode, 500) << name;
    EXPECT_EQ(ok.body, settingsFailure());
    EXPECT_EQ(ok.header.get("X-Frame-Options"), "DENY");
    // Spelled out, so a change to the X-Version the server sends has to be made here as well.
    EXPECT_EQ(ok.header.get("X-Version"), "3.7.0.40");
    EXPECT_FALSE(ok.header.get("X-Request-ID").empty());
  }

  // The embedded page itself serves as the expected body, so edits to it do not break the test.
  std::string index(FileTree::embedded().open("index.html")->data);
  // An API path no route serves is an error; a page path is the application's.
  auto unknown = send("GET", "/api/v1/does-not-exist");
  EXPECT_EQ(unknown.statusCode, 404);
  EXPECT_EQ(unknown.header.get("Content-Type"), "application/json");
  EXPECT_EQ(unknown.body, "{\"error\":\"not found\"}\n");
  // No file has this path; the application answers with its index page and leaves the path to the
  // page's own code.
  auto page = send("GET", "/c/some-chat");
  EXPECT_EQ(page.statusCode, 200);
  EXPECT_EQ(page.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, index);

  // The stylesheet's address is taken from the index page rather than written here, so renaming it
  // needs no change to the test.
  const std::string stylesheet = testing::embeddedStylesheet(index);
  ASSERT_FALSE(stylesheet.empty()) << index;
  auto css = send("GET", stylesheet);
  EXPECT_EQ(css.statusCode, 200);
  EXPECT_EQ(css.header.get("Content-Type"), "text/css; charset=utf-8");

  // Replies that come from the router or the file server. None of the requests carries a token, so
  // the first two also show that the router settles a wrong method or an untidy path before any
  // guard runs: the double slashes are folded and the query is kept.
  struct Case {
    const char* method;
    const char* path;
    int code;
    const char* header;
    const char* value;
  } answers[] = {
      {"TRACE", "/api/v1/chats", 405, "Allow", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
      {"GET", "//api//v1/chats?x=1", 301, "Location", "/api/v1/chats?x=1"},
      {"GET", "/index.html", 301, "Location", "./"},
  };
  for (const auto& c : answers) {
    auto resp = send(c.method, c.path);
    EXPECT_EQ(resp.statusCode, c.code) << c.method << " " << c.path;
    EXPECT_EQ(resp.header.get(c.header), c.value) << c.method << " " << c.path;
  }

  // The range is cut once: by the file server, not again on the way out.
  auto part = send("GET", "/c/abc", {{"Range", "bytes=5-24"}});
  // Both ends of a range are inclusive: bytes 5 to 24 are 24 - 5 + 1 = 20 bytes, hence substr(5,
  // 20). Cutting the range a second time would leave fewer bytes than Content-Length states.
  EXPECT_EQ(part.statusCode, 206);
  EXPECT_EQ(part.body, index.substr(5, 20));
  EXPECT_EQ(part.header.get("Content-Range"), "bytes 5-24/" + std::to_string(index.size()));
  EXPECT_EQ(part.header.get("Content-Length"), "20");

  // HEAD is answered by the GET pattern: the same length in the headers, but no body.
  auto head = send("HEAD", stylesheet);
  EXPECT_EQ(head.statusCode, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header.get("Content-Length"), css.header.get("Content-Length"));
}

TEST_F(Running, BootstrapsTheTokenCookie) {
  // The `next` value is percent-encoded so that its own "?" and "=" stay part of it; decoded it
  // reads /settings?tab=2.
  auto ok = send("GET", "/auth?token=test-token&next=%2Fsettings%3Ftab%3D2");
  EXPECT_EQ(ok.statusCode, 302);
  EXPECT_EQ(ok.header.get("Location"), "/settings?tab=2");
  // Max-Age is 30 days in seconds: 30 * 86400 = 2592000. HttpOnly keeps the cookie from page
  // scripts, and SameSite=Strict from requests started by other sites.
  EXPECT_EQ(ok.header.get("Set-Cookie"), "token=test-token; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");

  auto bad = send("GET", "/auth?token=nope&next=/");
  EXPECT_EQ(bad.statusCode, 403);
  EXPECT_EQ(bad.body, "Desktop token bootstrap failed\n");
  // A failed attempt must not set a cookie, not even an empty one that would replace a valid token
  // in the browser.
  EXPECT_FALSE(bad.header.has("Set-Cookie"));

  // The token is in the address: no other site frames the page or learns it as a referrer.
  for (const auto* reply : {&ok, &bad}) {
    EXPECT_EQ(reply->header.get("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply->header.get("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(reply->header.get("Referrer-Policy"), "no-referrer");
  }
}

TEST_F(Running, RefusesPagesOfOtherLoopbackServers) {
  std::string own = "http://127.0.0.1:" + std::to_string(server->port());
  auto same = send("POST", "/api/v1/settings", {{"Cookie", "token=test-token"}, {"Origin", own}});
  EXPECT_EQ(same.body, settingsFailure());
  // The same host and the same valid cookie; just the port in the Origin differs, and that is
  // enough to refuse.
  auto other = send("POST", "/api/v1/settings", {{"Cookie", "token=test-token"}, {"Origin", "http://127.0.0.1:8000"}});
  EXPECT_EQ(other.statusCode, 403);
  EXPECT_EQ(other.body, "{\"error\":\"Token is required\"}\n");
}

// The token is checked on the request head: an unauthenticated upload is refused before its
// body arrives, and never taken in. An over-long header field gets its answer at once.
TEST_F(Running, RefusesOnTheHeadBeforeAnyBodyIsRead) {
  // One wrapped and one proxied route, as the token is checked in a different place for each.
  for (const char* path : {"/api/v1/settings", "/api/show"}) {
    http::testing::RawConn c(server->port());
    // Announces 32 MiB (33554432 bytes) but sends a single "{", as fmt turns the doubled brace
    // into one. A server that waited for the body would miss the five-second limit below.
    c.send(fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 33554432\r\n\r\n{{", path,
                       server->port()));
    auto r = c.readResponse(false, 5s);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden") << path;
    EXPECT_EQ(r.body, "{\"error\":\"Token is required\"}\n") << path;
    // The connection must be closed, since the rest of the announced body would otherwise have to
    // be read before another request could follow.
    EXPECT_TRUE(c.waitClosed(5s)) << path;
  }
  http::testing::RawConn big(server->port());
  // The token is valid, so the refusal can only come from the 70,000-byte cookie.
  big.send(fmt::format("GET /api/v1/chats HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: token=test-token; x={}\r\n\r\n",
                       server->port(), std::string(70'000, 'x')));
  EXPECT_EQ(big.readResponse(false, 5s).statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
}

// A wrapped streaming route reaches the client line by line, never compressed.
TEST_F(UiServer, StreamsLinesAsTheyAreFlushed) {
  constexpr int kLines = 3;
  // One event per line, fired by the client when the line arrives and awaited by the handler
  // before it writes the next. If anything on the way held lines back, the handler would wait in
  // vain.
  http::testing::Event seen[kLines];
  std::atomic<bool> gotEveryLineInTime{true};
  // The request below carries no token; the test counts on Dev mode to let it past wrapRoute.
  ui.Dev = true;
  Router mux;
  mux.handle("POST /stream", ui.wrapRoute([&](http::ResponseWriter& w, http::Request&) -> base::Result<> {
    w.header().set("Content-Type", "text/jsonl");
    for (int i = 0; i < kLines; ++i) {
      (void)w.write("{\"line\":" + std::to_string(i) + "}\n");
      // A failed flush ends the handler with that error. After each flush it waits at most ten
      // seconds, so buffering makes the test fail through the flag instead of hanging.
      if (auto f = w.flush(); !f) return f;
      // The next line is written only once the client has this one.
      if (!seen[i].wait(10s)) gotEveryLineInTime = false;
    }
    return {};
  }));
  // Declared after the events and the router, so it is destroyed first, while what its handlers
  // refer to still exists.
  http::Server srv([&](http::ResponseWriter& w, http::Request& r) { mux.serve(w, r); });
  ASSERT_TRUE(srv.listen("127.0.0.1:0").has_value());

  http::ClientRequest req{.method = "POST", .url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/stream"};
  // Offers compression, so the missing Content-Encoding below shows that the server chose not to
  // use it.
  req.header.set("Accept-Encoding", "gzip, br");
  http::Header head;
  std::string pending;
  std::vector<std::string> lines;
  auto r = http::Client().stream(
      bg, req,
      [&](const http::ResponseHead& h) {
        head = h.header;
        return true;
      },
      [&](std::string_view chunk) {
        // A chunk need not match a line: it may hold part of one or several. Text is gathered here
        // and cut at each newline.
        pending.append(chunk);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          lines.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          // The first line fires seen[0], the second seen[1]. The array has kLines places, so the
          // handler must not send more lines than that.
          seen[lines.size() - 1].fire();
        }
        return true;
      });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(gotEveryLineInTime);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"line\":0}", "{\"line\":1}", "{\"line\":2}"}));
  EXPECT_FALSE(head.has("Content-Encoding"));
  EXPECT_EQ(head.get("Content-Type"), "text/jsonl");
  // Nothing may be left over: each line came with its newline.
  EXPECT_TRUE(pending.empty());
}

// A stream whose handler fails keeps the lines sent so far and gets the error as its last line,
// but the transfer still ends broken, so the client cannot take it for a finished stream.
TEST_F(UiServer, EndsAFailedStreamWithItsErrorLineAndABrokenTransfer) {
  ui.Dev = true;
  Router mux;
  mux.handle("POST /stream", ui.wrapRoute([](http::ResponseWriter& w, http::Request&) -> base::Result<> {
    w.header().set("Content-Type", "text/jsonl");
    (void)w.write("{\"line\":0}\n");
    (void)w.flush();
    // Thrown after the first line was flushed: the status has already gone out, so the failure can
    // no longer be turned into a 500 reply.
    throw std::runtime_error("kaputt");
  }));
  http::Server srv([&](http::ResponseWriter& w, http::Request& r) { mux.serve(w, r); });
  ASSERT_TRUE(srv.listen("127.0.0.1:0").has_value());

  http::ClientRequest req{.method = "POST", .url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/stream"};
  std::string body;
  auto r = http::Client().stream(
      bg, req, [](const http::ResponseHead&) { return true; },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  // The broken transfer is reported as an error, although the callback has by then received both
  // lines.
  EXPECT_FALSE(r.has_value());
  // The client gets a fixed message; the exception's own text, "kaputt", does not leave the
  // server.
  EXPECT_EQ(body, "{\"line\":0}\n{\"error\":\"internal server error\"}\n");
}

}  // namespace
}  // namespace velunor::ui
