#include "net/http/url.hpp"

#include <gtest/gtest.h>

namespace velunor::http {
namespace {

TEST(URL, ParsesAbsoluteURLs) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    const char* rawQuery;
    const char* fragment;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11435/api/chat?x=1", "http", "127.0.0.1:11435", "127.0.0.1", "11435", "/api/chat", "x=1", ""},
      {"HTTPS://Example.com", "https", "Example.com", "Example.com", "", "", "", ""},
      {"http://[::1]:8080/a%20b#frag%21", "http", "[::1]:8080", "::1", "8080", "/a b", "", "frag!"},
      {"http://user:pw@host/p?q=a+b&r", "http", "host", "host", "", "/p", "q=a+b&r", ""},
      {"/relative/path?k=v", "", "", "", "", "/relative/path", "k=v", ""},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->port(), c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->rawQuery, c.rawQuery) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
  }
  EXPECT_EQ(parseURL("http://user:pw@host/p")->userinfo, "user:pw");
}

TEST(URL, RejectsMalformedInput) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/a%zzb", "parse \"http://host/a%zzb\": invalid URL escape \"%zz\""},
      {"http://host/a%2", "invalid URL escape \"%2\""},
      {"http://host/a\r\nX: y", "invalid control character in URL"},
      {":foo", "missing protocol scheme"},
      {"http://host:port/", "invalid port \":port\" after host"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"a:b/c:d", ""},  // a scheme "a" with opaque data: valid
  };
  for (const auto& [in, want] : cases) {
    auto u = parseURL(in);
    if (std::string(want).empty()) {
      EXPECT_TRUE(u.has_value()) << in;
      continue;
    }
    ASSERT_FALSE(u.has_value()) << in;
    EXPECT_NE(u.error().message().find(want), std::string::npos) << in << " -> " << u.error().message();
    EXPECT_TRUE(u.error().is(base::ErrorKind::Parse));
  }
}

TEST(URL, RequestTargets) {
  auto u = parseRequestURI("/api/v1/chat/a%20b%2Fc?x=%41");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path, "/api/v1/chat/a b/c");
  EXPECT_EQ(u->rawPath, "/api/v1/chat/a%20b%2Fc");
  EXPECT_EQ(u->escapedPath(), "/api/v1/chat/a%20b%2Fc");  // kept as sent, %2F included
  EXPECT_EQ(u->requestURI(), "/api/v1/chat/a%20b%2Fc?x=%41");
  EXPECT_EQ(u->queryValue("x"), "A");
  EXPECT_EQ(parseRequestURI("*")->path, "*");
  auto abs = parseRequestURI("http://h:1/p?q");
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(abs->host, "h:1");
  EXPECT_FALSE(parseRequestURI("relative").has_value());
  // A '#' is not a fragment in a request target: it stays in the path.
  EXPECT_EQ(parseRequestURI("/a#b")->path, "/a#b");
}

TEST(URL, ToStringRebuildsTheURL) {
  for (const char* s : {"http://127.0.0.1:8080/api/tags", "https://h/a%2Fb?x=1#f", "http://[::1]:1/", "/p?q=1"}) {
    auto u = parseURL(s);
    ASSERT_TRUE(u.has_value()) << s;
    EXPECT_EQ(u->toString(), s);
  }
  URL u;
  u.scheme = "http";
  u.host = "h";
  u.path = "/a b/c?d";
  EXPECT_EQ(u.toString(), "http://h/a%20b/c%3Fd");
  // A path changed after parsing no longer uses the stale raw form.
  auto p = parseURL("http://h/old%20x");
  p->path = "/new";
  EXPECT_EQ(p->toString(), "http://h/new");
}

TEST(URL, EscapesAndUnescapes) {
  EXPECT_EQ(queryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(*queryUnescape("a+b%26c%3d"), "a b&c=");
  EXPECT_EQ(pathEscape("a b/c;d,e?f=g@h"), "a%20b%2Fc%3Bd%2Ce%3Ff=g@h");
  EXPECT_EQ(*pathUnescape("a+b%20c"), "a+b c");
  EXPECT_FALSE(queryUnescape("%g1").has_value());
  EXPECT_FALSE(pathUnescape("100%").has_value());
}

TEST(Values, ParseAndEncode) {
  auto v = parseQuery("b=2&a=1&a=x+y&bad=%zz&semi=1;2&empty=&flag");
  EXPECT_EQ(v.get("a"), "1");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->size(), 2u);
  EXPECT_EQ(v.find("a")->at(1), "x y");
  EXPECT_FALSE(v.has("bad"));
  EXPECT_FALSE(v.has("semi"));
  EXPECT_TRUE(v.has("empty"));
  EXPECT_TRUE(v.has("flag"));
  v.set("ts", "123");
  v.del("flag");
  EXPECT_EQ(v.encode(), "a=1&a=x+y&b=2&empty=&ts=123");
  v.set("a", "only");
  EXPECT_EQ(v.get("a"), "only");
  EXPECT_EQ(v.find("a")->size(), 1u);
}

}  // namespace
}  // namespace velunor::http
