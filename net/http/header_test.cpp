/*
 * Pins down the rules callers of the header, status, cookie and response helpers rely on, working
 * on in-memory objects with no connection. The expected strings are exact, so a change in spacing,
 * quoting or attribute order fails here.
 */
#include "net/http/header.hpp"

#include <gtest/gtest.h>

#include "net/http/cookie.hpp"
#include "net/http/recorder.hpp"
#include "net/http/request.hpp"
#include "net/http/status.hpp"

namespace velunor::http {
namespace {

TEST(Header, NamesCompareWithoutCase) {
  Header h;
  h.add("Set-Cookie", "a=1");
  h.add("Content-Type", "text/plain");
  h.add("set-cookie", "b=2");
  EXPECT_EQ(h.get("content-type"), "text/plain");
  EXPECT_EQ(h.values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  h.set("SET-cookie", "c=3");  // replaces both, in the place of the first
  EXPECT_EQ(h.size(), 2u);
  // The first field is still the cookie, so set wrote over the old place rather than appending.
  EXPECT_EQ(h.begin()->second, "c=3");
  h.del("content-TYPE");
  EXPECT_FALSE(h.has("Content-Type"));
  EXPECT_EQ(h.get("missing"), "");
}

TEST(Header, ValidationHelpers) {
  EXPECT_TRUE(validHeaderName("X-Velunor-Desktop-Token"));
  EXPECT_FALSE(validHeaderName(""));
  EXPECT_FALSE(validHeaderName("Bad Name"));
  EXPECT_FALSE(validHeaderName("X:"));
  // CR and LF each turn into a blank, hence two blanks in the result.
  EXPECT_EQ(sanitizeHeaderValue("a\r\nSet-Cookie: x"), "a  Set-Cookie: x");
  EXPECT_TRUE(headerHasToken("keep-alive, Close", "close"));
  // Whole list elements are compared, so a longer word that begins with the token is no match.
  EXPECT_FALSE(headerHasToken("closed", "close"));
}

TEST(Status, TextsAndStatusStrings) {
  EXPECT_EQ(statusText(404), "Not Found");
  EXPECT_EQ(statusText(413), "Request Entity Too Large");
  EXPECT_EQ(statusText(431), "Request Header Fields Too Large");
  EXPECT_EQ(statusText(799), "");
  EXPECT_EQ(statusString(200), "200 OK");
  EXPECT_EQ(statusString(503), "503 Service Unavailable");
  // An unknown code has no text of its own, so the number is repeated in a fixed phrase.
  EXPECT_EQ(statusString(799), "799 status code 799");
}

TEST(Cookie, RequestCookieTakesTheFirstOfItsName) {
  Request r;
  r.header.add("Cookie", "theme=dark; token=first;token=second");
  r.header.add("Cookie", "token=third; quoted=\"a b\"; bad=x\\y; =nameless; flag");
  EXPECT_EQ(r.cookie("token"), "first");
  EXPECT_EQ(r.cookie("quoted"), "a b");
  EXPECT_EQ(r.cookie("bad"), std::nullopt);
  EXPECT_EQ(r.cookie("flag"), "");
  EXPECT_EQ(r.cookie("missing"), std::nullopt);
  // Three cookies from each field: the value with a backslash and the pair without a name are
  // dropped, while "flag", which has no "=", counts with an empty value.
  EXPECT_EQ(r.cookies().size(), 6u);
}

TEST(Cookie, SetCookieText) {
  Cookie c{.name = "token", .value = "abc", .path = "/"};
  c.httpOnly = true;
  c.sameSite = SameSite::Strict;
  EXPECT_EQ(c.toString(), "token=abc; Path=/; HttpOnly; SameSite=Strict");
  Cookie spaced{.name = "n", .value = "a b;\"c"};
  spaced.maxAge = -1;
  // The semicolon and the quote are dropped from the value, the blank makes it quoted, and a
  // negative maxAge is written as 0.
  EXPECT_EQ(spaced.toString(), "n=\"a bc\"; Max-Age=0");
  EXPECT_EQ(Cookie{.name = "bad name"}.toString(), "");

  ResponseRecorder w;
  setCookie(w, c);
  // A cookie whose name is invalid renders as "", and no field is added for it.
  setCookie(w, Cookie{.name = "x y"});
  EXPECT_EQ(w.header().values("Set-Cookie"), (std::vector<std::string>{c.toString()}));
}

TEST(ResponseWriter, ErrorHelperWritesPlainText) {
  ResponseRecorder w;
  w.header().set("Content-Length", "99");
  error(w, "Tarnik server is not ready", 503);
  // Set after the reply was written, so it must not show in resultHeader.
  w.header().set("X-Late", "ignored");
  EXPECT_EQ(w.code, 503);
  EXPECT_EQ(w.body, "Tarnik server is not ready\n");
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(w.resultHeader().has("Content-Length"));
  EXPECT_FALSE(w.resultHeader().has("X-Late"));
}

}  // namespace
}  // namespace velunor::http
