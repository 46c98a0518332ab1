/*
 * Checks routing from the outside: which pattern serves a request, which values its wildcards
 * receive, and what happens when nothing fits. Handlers of a shared sample table write their own
 * pattern and the values they got into the body, so one string comparison shows both the choice
 * and the decoding. Further tests build small routers of their own for refused patterns and for a
 * plain 404, and cleanPath is checked on its own.
 */
#include "app/ui/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ui/test_support.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;

// Each handler answers with its pattern and the wildcard values it received.
Router sampleRouter() {
  Router mux;
  // "GET /" and "OPTIONS /" end in a slash and so take any path, which means that a GET on this
  // table falls back to "GET /" and never ends in 404.
  for (const char* p : {"GET /", "OPTIONS /", "GET /api/v1/chat/{id}", "POST /api/v1/chat/{id}",
                        "GET /api/v1/chat/new", "PUT /api/v1/chat/{id}/rename", "GET /api/version",
                        "HEAD /api/version", "GET /api/v1/preview/fs/{base}/{path...}"}) {
    std::string pattern = p;
    // Captured by value, because the handler is called long after this loop variable is gone.
    mux.handle(pattern, [pattern](http::ResponseWriter& w, http::Request& r) {
      (void)w.write(pattern + "|id=" + r.pathValue("id") + "|base=" + r.pathValue("base") + "|path=" +
                    r.pathValue("path") + "|seen=" + r.pattern);
    });
  }
  return mux;
}

// Goes through the whole of Router::serve, so redirects and error replies are recorded just like a
// handler's answer.
http::ResponseRecorder serve(const Router& mux, const char* method, const char* target) {
  auto r = makeRequest(method, target);
  http::ResponseRecorder w;
  mux.serve(w, r);
  return w;
}

TEST(Router, MatchesTheMostSpecificPatternWithDecodedWildcards) {
  // The literal "new" wins over {id}, and an encoded slash stays inside one segment. A path that
  // fits no chat route, such as one with an empty id or an extra segment, falls back to "GET /".
  // The rest wildcard accepts an empty remainder after "root/", but not "root" without its slash.
  // HEAD uses a GET route unless it has a route of its own.
  struct Case {
    const char* method;
    const char* target;
    const char* body;  // what the chosen handler answered
  } cases[] = {
      {"GET", "/api/v1/chat/abc", "GET /api/v1/chat/{id}|id=abc|base=|path="},
      {"GET", "/api/v1/chat/new", "GET /api/v1/chat/new|id=|base=|path="},
      {"POST", "/api/v1/chat/abc", "POST /api/v1/chat/{id}|id=abc|base=|path="},
      {"HEAD", "/api/v1/chat/abc", "GET /api/v1/chat/{id}|id=abc|base=|path="},
      {"PUT", "/api/v1/chat/a%20b/rename", "PUT /api/v1/chat/{id}/rename|id=a b|base=|path="},
      {"GET", "/api/v1/chat/a%2Fb", "GET /api/v1/chat/{id}|id=a/b|base=|path="},
      {"GET", "/api/v1/chat/abc/rename", "GET /|id=|base=|path="},
      {"GET", "/api/v1/chat/", "GET /|id=|base=|path="},
      {"GET", "/api/version", "GET /api/version|id=|base=|path="},
      {"HEAD", "/api/version", "HEAD /api/version|id=|base=|path="},
      {"GET", "/api/v1/preview/fs/root/a/b/c.png", "GET /api/v1/preview/fs/{base}/{path...}|id=|base=root|path=a/b/c.png"},
      {"GET", "/api/v1/preview/fs/root/a%20x/b%2Fc", "GET /api/v1/preview/fs/{base}/{path...}|id=|base=root|path=a x/b/c"},
      {"GET", "/api/v1/preview/fs/root/", "GET /api/v1/preview/fs/{base}/{path...}|id=|base=root|path="},
      {"GET", "/api/v1/preview/fs/root", "GET /|id=|base=|path="},
      {"OPTIONS", "/any/where", "OPTIONS /|id=|base=|path="},
      {"HEAD", "/index.html", "GET /|id=|base=|path="},
  };
  Router mux = sampleRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto w = serve(mux, c.method, c.target);
    EXPECT_EQ(w.code, 200);
    // The text before the first bar is the expected pattern, which the handler must also have
    // found in r.pattern.
    std::string pattern = std::string(c.body).substr(0, std::string(c.body).find('|'));
    EXPECT_EQ(w.body, std::string(c.body) + "|seen=" + pattern);
  }
}

TEST(Router, AnswersMethodNotAllowedRedirectsAndNotFound) {
  // Allow is the sorted union over the routes that fit the path, so the catch-all routes add GET,
  // HEAD and OPTIONS to each 405 row; POST comes from the chat route. The redirect is decided
  // before a route is looked up, so it also applies to the POST, whose encoded dots are decoded
  // first.
  struct Case {
    const char* method;
    const char* target;
    int code;
    const char* header;  // Allow for 405, Location for 301
  } cases[] = {
      {"TRACE", "/x", 405, "GET, HEAD, OPTIONS"},
      {"TRACE", "/api/v1/chat/abc", 405, "GET, HEAD, OPTIONS, POST"},
      {"DELETE", "/api/version", 405, "GET, HEAD, OPTIONS"},
      {"GET", "//api//v1/chats?x=1", 301, "/api/v1/chats?x=1"},
      {"GET", "/a/./b/../c/", 301, "/a/c/"},
      {"POST", "/a/%2e%2e/b", 301, "/b"},
  };
  Router mux = sampleRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto w = serve(mux, c.method, c.target);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.resultHeader().get(c.code == 405 ? "Allow" : "Location"), c.header);
  }

  // A separate router without a catch-all, since a GET on the sample table would find "GET /"
  // instead of giving 404.
  Router bare;
  bare.handle("GET /only", [](http::ResponseWriter&, http::Request&) {});
  auto w = serve(bare, "GET", "/other");
  EXPECT_EQ(w.code, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
}

TEST(Router, RefusesConflictingAndMalformedPatterns) {
  auto none = [](http::ResponseWriter&, http::Request&) {};
  // The last pair is equivalent because a trailing slash is an unnamed rest wildcard, and names
  // play no part in the comparison.
  struct Case {
    const char* first;
    const char* second;
  } conflicts[] = {
      {"GET /a/{x}", "GET /a/{y}"},          // the same requests
      {"GET /a/{x}/b", "GET /a/b/{y}"},      // overlap, neither more specific
      {"/a/b", "GET /a/{x}"},                // any method but literal, against GET with a wildcard
      {"GET /files/", "GET /files/{rest...}"},
  };
  for (const auto& c : conflicts) {
    // A new router for each pair, so that a conflict can only come from these two patterns.
    Router mux;
    mux.handle(c.first, none);
    EXPECT_THROW(mux.handle(c.second, none), std::logic_error) << c.first << " / " << c.second;
  }
  // In order: no leading slash, a rest wildcard before the end, an empty name, a wildcard that is
  // part of a segment, an empty segment, a lowercase method and a repeated name.
  for (const char* bad : {"GET api", "GET /a/{x...}/b", "GET /a/{}", "GET /a/x{y}", "GET /a//b", "get /a",
                          "GET /a/{x}/{x}"}) {
    Router mux;
    EXPECT_THROW(mux.handle(bad, none), std::invalid_argument) << bad;
  }
  Router ok;
  ok.handle("GET /a/{x}", none);
  // The same path may be registered three times here, because HEAD is narrower than GET and a
  // pattern without a method is wider than both.
  EXPECT_NO_THROW(ok.handle("HEAD /a/{x}", none));
  EXPECT_NO_THROW(ok.handle("/a/{x}", none));
}

TEST(Router, CleanPathKeepsATrailingSlash) {
  EXPECT_EQ(cleanPath(""), "/");
  EXPECT_EQ(cleanPath("a/b"), "/a/b");
  EXPECT_EQ(cleanPath("//a//b/"), "/a/b/");
  // Going up past the root stops there, and the trailing slash is not added a second time.
  EXPECT_EQ(cleanPath("/a/../../"), "/");
}

}  // namespace
}  // namespace velunor::ui
