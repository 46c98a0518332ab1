/*
 * Exercises the token check, the "/auth" bootstrap and the JSON error reply by calling them
 * directly on a Server, with no router in between. Each table row builds its own StoredServer, so
 * what one row sets on its server does not reach the next. Replies land in a ResponseRecorder, and
 * status, headers and body are compared as exact text, so a change in wording, attribute order or
 * escaping shows up here.
 */
#include <gtest/gtest.h>

#include "app/store/store.hpp"
#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "app/ui/test_support.hpp"
#include "net/http/recorder.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;

// A matching cookie decides at once, while one that does not match falls through to the header, so
// either is enough. The header is trimmed before the comparison, which is why "  tok\t" passes. A
// blank token on the server refuses everything, even a client that sends the same blanks.
TEST(DesktopToken, AcceptsTheCookieOrTheHeader) {
  struct Case {
    const char* token;
    const char* cookie;  // Cookie header, nullptr: none
    const char* header;  // X-Velunor-Desktop-Token, nullptr: none
    bool valid;
  } cases[] = {
      {"tok", nullptr, "tok", true},
      {"tok", nullptr, "  tok\t", true},
      {"tok", "token=tok", nullptr, true},
      {"tok", "a=1; token=\"tok\"", nullptr, true},
      {"tok", "token=tok2", nullptr, false},
      {"tok", "token=toK", nullptr, false},
      {"tok", "token=tok", "wrong", true},
      {"tok", "token=wrong", "tok", true},
      {"tok", "token=wrong; token=tok", nullptr, false},  // only the first cookie counts
      {"tok", nullptr, "to", false},
      {"tok", nullptr, nullptr, false},
      {"   ", "token=   ", "   ", false},
      {"", nullptr, "", false},
  };
  for (const auto& c : cases) {
    // A null pointer must not be appended to a std::string, so an absent cookie or header is shown
    // as "-".
    SCOPED_TRACE(std::string("token=") + c.token + " cookie=" + (c.cookie ? c.cookie : "-") +
                 " header=" + (c.header ? c.header : "-"));
    testing::StoredServer own;
    Server& s = own.server;
    s.Token = c.token;
    auto r = makeRequest("GET", "/api/v1/chats");
    // A null entry leaves the header out altogether, which is a different case from sending it
    // empty.
    if (c.cookie) r.header.set("Cookie", c.cookie);
    if (c.header) r.header.set("X-Velunor-Desktop-Token", c.header);
    EXPECT_EQ(s.requestHasValidDesktopToken(r), c.valid);
  }
}

// The query is percent-decoded once before the path is judged, so "%2Fc%2Fabc%3Fx%3D1%23top" is
// checked and sent as "/c/abc?x=1#top". A refused "next" does not fail the sign-in: the reply is
// still a 302, only to "/". A wrong, empty or absent token gives 403 whatever "next" holds.
TEST(DesktopToken, BootstrapSetsTheCookieAndKeepsOnlyLocalPaths) {
  struct Case {
    const char* query;
    int code;
    // Compared for the 302 rows only.
    const char* location;
  } cases[] = {
      {"token=tok&next=%2Fc%2Fabc%3Fx%3D1%23top", 302, "/c/abc?x=1#top"},
      {"token=%20tok%20&next=/settings", 302, "/settings"},
      {"token=tok", 302, "/"},
      {"token=tok&next=", 302, "/"},
      {"token=tok&next=//evil.example/x", 302, "/"},
      {"token=tok&next=https://evil.example/", 302, "/"},
      {"token=tok&next=javascript:alert(1)", 302, "/"},
      {"token=tok&next=c/abc", 302, "/"},
      {"token=tok&next=/%5Cevil.example", 302, "/"},  // "/\evil.example"
      {"token=tok&next=/a%09b", 302, "/"},
      {"token=tok&next=/a%0D%0ASet-Cookie:x", 302, "/"},
      {"token=tok&next=/a%25zz", 302, "/"},          // "/a%zz" does not parse
      {"token=wrong&next=/settings", 403, ""},
      {"next=/settings", 403, ""},
      {"token=&next=/", 403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    testing::StoredServer own;
    Server& s = own.server;
    s.Token = "tok";
    auto r = makeRequest("GET", std::string("/auth?") + c.query);
    http::ResponseRecorder w;
    s.desktopAuthBootstrap(w, r);
    EXPECT_EQ(w.code, c.code);
    const auto& h = w.resultHeader();
    if (c.code == 302) {
      EXPECT_EQ(h.get("Location"), c.location);
      const std::string link = http::pathEscape(s.Store.DataDir() + "/ui-link");
      // The whole list is compared, so order counts and a third cookie would fail. 2592000 is 30 *
      // 24 * 60 * 60 seconds. Only the token is HttpOnly, since page script has to read "ui_link".
      // The row with "%20tok%20" expects the trimmed value.
      EXPECT_EQ(h.values("Set-Cookie"),
                (std::vector<std::string>{"token=tok; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict",
                                          "ui_link=" + link + "; Path=/; Max-Age=2592000; SameSite=Strict"}));
    } else {
      EXPECT_EQ(w.body, "Desktop token bootstrap failed\n");
      EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(h.has("Set-Cookie"));
    }
  }

  // Development mode redirects before the query is read: no token is needed, "next" is ignored and
  // no cookie is set.
  testing::StoredServer ownDev;
  Server& dev = ownDev.server;
  dev.Token = "tok";
  dev.Dev = true;
  auto r = makeRequest("GET", "/auth?next=/settings");
  http::ResponseRecorder w;
  dev.desktopAuthBootstrap(w, r);
  EXPECT_EQ(w.code, 302);
  EXPECT_EQ(w.resultHeader().get("Location"), "/");
  EXPECT_FALSE(w.resultHeader().has("Set-Cookie"));
}

class HandleError : public testing::LogTest {};

TEST_F(HandleError, AnswersJsonWithTheCorsHeadersWhenOn) {
  testing::StoredServer own;
  Server& s = own.server;
  http::ResponseRecorder off;
  s.handleError(off, base::Error("x & y"));
  EXPECT_EQ(off.code, 500);
  EXPECT_EQ(off.body, "{\"error\":\"x \\u0026 y\"}\n");
  EXPECT_EQ(off.resultHeader().get("Content-Type"), "application/json");
  EXPECT_FALSE(off.resultHeader().has("Access-Control-Allow-Origin"));

  // Set between two calls on the same server, so the second reply shows the switch taking effect
  // without a new server.
  env.set("TARNIK_CORS", "true");
  http::ResponseRecorder on;
  s.handleError(on, base::Error("x"));
  const auto& h = on.resultHeader();
  EXPECT_EQ(h.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(h.get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(h.get("Access-Control-Allow-Headers"), "Content-Type, Authorization, User-Agent, Accept, X-Requested-With");
  EXPECT_EQ(h.get("Access-Control-Allow-Credentials"), "true");

  // In development mode only admitted origins are named.
  s.Dev = true;
  auto r = makeRequest("GET", "/api/v1/chats", "127.0.0.1:3001");
  r.header.set("Origin", "http://evil.example");
  http::ResponseRecorder foreign;
  s.handleError(foreign, base::Error("x"), &r);
  EXPECT_FALSE(foreign.resultHeader().has("Access-Control-Allow-Origin"));
  r.header.set("Origin", "http://localhost:5173");
  http::ResponseRecorder admitted;
  s.handleError(admitted, base::Error("x"), &r);
  EXPECT_EQ(admitted.resultHeader().get("Access-Control-Allow-Origin"), "http://localhost:5173");
  // The reply now depends on the request's Origin, and Vary tells caches not to reuse it for
  // another one.
  EXPECT_EQ(admitted.resultHeader().get("Vary"), "Origin");
}

}  // namespace
}  // namespace velunor::ui
