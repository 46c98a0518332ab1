/*
 * Checks the URL type, its escaping helpers, query values and the loopback test by comparing
 * results with literal texts. Larger groups of inputs sit in tables whose loops stream the input,
 * so a failing row can be told from its neighbours. Where fields of a result are read in a loop,
 * an ASSERT on success comes first, because reading a value from an error result is undefined. The
 * resolution table compares rebuilt text, so it depends on parsing, resolving and toString
 * together.
 */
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
  // The scheme is lower-cased but the host keeps its case. Path and fragment come out decoded
  // ("%20" to a blank, "%21" to "!"), while the query stays as written, so "q=a+b&r" keeps its
  // plus. The last row is relative and leaves scheme and host empty.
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
  // The part before "@" must not leak into the host; the table row with the same prefix expects
  // the host to be just "host".
  EXPECT_EQ(parseURL("http://user:pw@host/p")->userinfo, "user:pw");
}

TEST(URL, RejectsMalformedInput) {
  // The second text is a part of the expected message. Only the first row also pins the prefix
  // that quotes the input. An empty text marks input that must parse.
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
  // "%2F" decodes to "/", so `path` alone cannot tell it from a separator. Escaping "a b/c" again
  // would give "a%20b/c"; only rawPath can return "a%20b%2Fc".
  auto u = parseRequestURI("/api/v1/chat/a%20b%2Fc?x=%41");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path, "/api/v1/chat/a b/c");
  EXPECT_EQ(u->rawPath, "/api/v1/chat/a%20b%2Fc");
  EXPECT_EQ(u->escapedPath(), "/api/v1/chat/a%20b%2Fc");  // kept as sent, %2F included
  EXPECT_EQ(u->requestURI(), "/api/v1/chat/a%20b%2Fc?x=%41");
  // The query travels unchanged in requestURI ("x=%41") and is decoded only on lookup.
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
  // "%2F" survives the round trip only through rawPath, and the IPv6 host must keep its brackets
  // to stay apart from the port.
  for (const char* s : {"http://127.0.0.1:8080/api/tags", "https://h/a%2Fb?x=1#f", "http://[::1]:1/", "/p?q=1"}) {
    auto u = parseURL(s);
    ASSERT_TRUE(u.has_value()) << s;
    EXPECT_EQ(u->toString(), s);
  }
  // Filled in by hand, so there is no raw form and toString has to escape `path`. "?" becomes
  // "%3F", since a bare one would start a query, while "/" stays a separator.
  URL u;
  u.scheme = "http";
  u.host = "h";
  u.path = "/a b/c?d";
  EXPECT_EQ(u.toString(), "http://h/a%20b/c%3Fd");
  // A path changed after parsing no longer uses the stale raw form.
  auto p = parseURL("http://h/old%20x");
  // The text as written decodes to "/old x", which differs from "/new", so `path` wins.
  p->path = "/new";
  EXPECT_EQ(p->toString(), "http://h/new");
}

TEST(URL, EscapesAndUnescapes) {
  // "é" is two bytes in UTF-8, C3 A9, and each byte gets its own escape.
  EXPECT_EQ(queryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(*queryUnescape("a+b%26c%3d"), "a b&c=");
  EXPECT_EQ(pathEscape("a b/c;d,e?f=g@h"), "a%20b%2Fc%3Bd%2Ce%3Ff=g@h");
  // A plus is a blank only in queries; in a path it stands for itself.
  EXPECT_EQ(*pathUnescape("a+b%20c"), "a+b c");
  EXPECT_FALSE(queryUnescape("%g1").has_value());
  EXPECT_FALSE(pathUnescape("100%").has_value());
}

TEST(Values, ParseAndEncode) {
  // "empty=" and "flag" both count as present with an empty value, which is why presence is
  // checked with has() and not by comparing get() with "".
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
  // The input began with "b", but keys come out sorted. The two values of "a" keep their order,
  // and an empty value still gets its "=".
  EXPECT_EQ(v.encode(), "a=1&a=x+y&b=2&empty=&ts=123");
  // set() replaces the whole list, so both earlier values of "a" go.
  v.set("a", "only");
  EXPECT_EQ(v.get("a"), "only");
  EXPECT_EQ(v.find("a")->size(), 1u);
}

// The reference resolution examples of RFC 3986, section 5.4 (normal, then abnormal).
TEST(URL, ResolvesReferencesAgainstABase) {
  // What follows the last slash of the base path is dropped before a reference is joined:
  // "/b/c/d;p" leaves "/b/c/", so "g" gives "/b/c/g" and "../g" gives "/b/g".
  auto base = parseURL("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // An empty path in the reference keeps the base path, and the base query too unless the
  // reference has its own. Surplus ".." stops at the root. Dots after "?" or "#" are plain text.
  // "g:h" and "http:g" bring a scheme and stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},

      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = base->parseReference(ref);
    ASSERT_TRUE(got) << ref << ": " << got.error().message();
    EXPECT_EQ(got->toString(), want) << ref;
  }

  // Escapes survive resolution; a base without a path gains one; a bad reference is an error.
  auto page = parseURL("https://example.com/docs/a%20b/index.html");
  ASSERT_TRUE(page);
  // ".." removes "a%20b" from "/docs/a%20b/". The "%2F" must not act as a separator while
  // resolving, though the decoded `path` shows it as "/".
  auto img = page->parseReference("../img/x%2Fy.png?s=1");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->toString(), "https://example.com/docs/img/x%2Fy.png?s=1");
  EXPECT_EQ(img->path, "/docs/img/x/y.png");
  EXPECT_EQ(parseURL("http://h")->parseReference("g")->toString(), "http://h/g");
  EXPECT_FALSE(page->parseReference("%zz"));
}

TEST(URL, LoopbackHosts) {
  // Names compare without regard to case. A matching start is not enough
  // ("127.0.0.1.example.com"), and ".localhost" lacks a label before its dot.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"127.1", false},  // shorthand numbers are not addresses here
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"LOCALHOST.", false},  // the system resolver answers for the dotted form
      {"a.localhost", true},
      {"A.b.LocalHost", true},
      {".localhost", false},
      {"0.0.0.0", false},
      {"::", false},
      {"localhost.example.com", false},
      {"127.0.0.1.example.com", false},
      {"127.example.com", false},
      {"128.0.0.1", false},
      {"", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(isLoopbackHost(host), want) << host;
}

}  // namespace
}  // namespace velunor::http
