#include <gtest/gtest.h>

#include "app/ui/file_tree.hpp"
#include "app/ui/test_support.hpp"
#include "app/ui/test_support.hpp"
#include "base/text.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;

const std::string kIndex = "<!doctype html><title>app</title>";
const std::string kCss = "body{}";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');
const std::string kBinary = std::string("\x01\x02\x03", 3);
const std::string kText = "plain words";

const FileTree& tree() {
  static const FileTree t({{"index.html", kIndex},
                           {"assets/app.css", kCss},
                           {"assets/deep/logo.png", kPng},
                           {"data.bin", kBinary},
                           {"NOTES", kText}});
  return t;
}

struct Sent {
  int code;
  std::string body;
  http::Header header;
  bool wrote;
};

Sent get(const FileTree& t, std::string_view method, std::string_view target,
         std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  auto r = makeRequest(method, target);
  for (auto [k, v] : headers) r.header.set(k, v);
  http::ResponseRecorder w;
  appHandlerFor(t)(w, r);
  return {w.code, w.body, w.resultHeader(), w.wroteHeader};
}

TEST(WebApp, ServesFilesAndTheIndexPageForEveryOtherPath) {
  struct Case {
    const char* method;
    const char* target;
    int code;
    const char* type;
    const std::string* body;  // nullptr: no body
    const char* location;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", &kIndex, ""},
      {"GET", "/c/abc", 200, "text/html; charset=utf-8", &kIndex, ""},
      {"GET", "/assets/app.css", 200, "text/css; charset=utf-8", &kCss, ""},
      {"GET", "/assets/missing.js", 200, "text/html; charset=utf-8", &kIndex, ""},
      {"GET", "/assets/deep/logo.png", 200, "image/png", &kPng, ""},
      {"GET", "/data.bin", 200, "application/octet-stream", &kBinary, ""},
      {"GET", "/NOTES", 200, "text/plain; charset=utf-8", &kText, ""},
      {"POST", "/anything", 200, "text/html; charset=utf-8", &kIndex, ""},
      {"DELETE", "/assets/app.css", 200, "text/css; charset=utf-8", &kCss, ""},
      {"HEAD", "/assets/app.css", 200, "text/css; charset=utf-8", nullptr, ""},
      {"GET", "/index.html", 301, "", nullptr, "./"},
      {"GET", "/index.html?x=1", 301, "", nullptr, "./?x=1"},
      {"GET", "/assets", 301, "", nullptr, "assets/"},
      {"GET", "/assets/deep", 301, "", nullptr, "deep/"},
      {"GET", "/assets/", 200, "text/html; charset=utf-8", &kIndex, ""},
      {"GET", "/apiary", 200, "text/html; charset=utf-8", &kIndex, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto s = get(tree(), c.method, c.target);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.header.get("Content-Type"), c.type);
    EXPECT_EQ(s.header.get("Location"), c.location);
    EXPECT_EQ(s.body, c.body ? *c.body : "");
    EXPECT_FALSE(s.header.has("Last-Modified"));
    if (c.code == 200) {
      EXPECT_EQ(s.header.get("Accept-Ranges"), "bytes");
      EXPECT_EQ(s.header.get("Content-Length"), std::to_string(c.body ? c.body->size() : kCss.size()));
    }
  }
}

TEST(WebApp, HandlesRangesAndConditions) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, const char*>> headers;
    int code;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"first bytes", {{"Range", "bytes=0-3"}}, 206, "body", "bytes 0-3/6"},
      {"suffix", {{"Range", "bytes=-2"}}, 206, "{}", "bytes 4-5/6"},
      {"open end", {{"Range", "bytes=4-"}}, 206, "{}", "bytes 4-5/6"},
      {"end past the size", {{"Range", "bytes=2-100"}}, 206, "dy{}", "bytes 2-5/6"},
      {"beyond the end", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */6"},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, "invalid range: failed to overlap\n", "bytes */6"},
      {"malformed", {{"Range", "bytes=x-1"}}, 416, "invalid range\n", ""},
      {"other unit", {{"Range", "items=0-1"}}, 416, "invalid range\n", ""},
      {"reversed", {{"Range", "bytes=3-1"}}, 416, "invalid range\n", ""},
      {"more than the whole", {{"Range", "bytes=0-,0-"}}, 200, "body{}", ""},
      {"If-Range cannot match", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 200, "body{}", ""},
      {"If-None-Match any", {{"If-None-Match", "*"}}, 304, "", ""},
      {"If-None-Match a tag", {{"If-None-Match", "\"abc\""}}, 200, "body{}", ""},
      {"If-Match any", {{"If-Match", "*"}}, 200, "body{}", ""},
      {"If-Match a tag", {{"If-Match", "\"abc\""}}, 412, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = get(tree(), "GET", "/assets/app.css", c.headers);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.body, c.body);
    EXPECT_EQ(s.header.get("Content-Range"), c.contentRange);
    if (c.code == 206) {
      EXPECT_EQ(s.header.get("Content-Length"), std::to_string(std::string(c.body).size()));
    }
    if (c.code == 304) {
      EXPECT_FALSE(s.header.has("Content-Type"));
    }
  }

  // Several ranges come as parts of one multipart body.
  auto s = get(tree(), "GET", "/assets/app.css", {{"Range", "bytes=0-1, 4-5"}});
  ASSERT_EQ(s.code, 206);
  std::string type = s.header.get("Content-Type");
  ASSERT_TRUE(base::startsWith(type, "multipart/byteranges; boundary="));
  std::string b = type.substr(type.find('=') + 1);
  EXPECT_EQ(s.body, "--" + b + "\r\nContent-Range: bytes 0-1/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\nbo\r\n--" +
                        b + "\r\nContent-Range: bytes 4-5/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\n{}\r\n--" + b +
                        "--\r\n");
  EXPECT_EQ(s.header.get("Content-Length"), std::to_string(s.body.size()));

  // Clients that send a range with every request still get an empty file, whole.
  FileTree empty(std::vector<std::pair<std::string, std::string_view>>{{"index.html", kIndex}, {"blank.js", ""}});
  for (const char* range : {"bytes=0-", "bytes=-5"}) {
    s = get(empty, "GET", "/blank.js", {{"Range", range}});
    EXPECT_EQ(s.code, 200) << range;
    EXPECT_EQ(s.body, "");
    EXPECT_EQ(s.header.get("Content-Length"), "0");
  }

  // The index fallback takes ranges too.
  s = get(tree(), "GET", "/c/x", {{"Range", "bytes=0-8"}});
  EXPECT_EQ(s.code, 206);
  EXPECT_EQ(s.body, kIndex.substr(0, 9));
}

TEST(WebApp, SendsThePagePolicyAdmittingOnlyItsOwnInlineScripts) {
  const std::string page =
      "<!doctype html><script>a()</script><script>\n  b();\n</script>"
      "<script type=\"module\" crossorigin src=\"/assets/index.js\"></script><div id=\"root\"></div>";
  const std::string policy =
      "default-src 'self'; script-src 'self' 'sha256-qVpDBgj7bpq5hMAcGp3AOc79J3Y1Z4HvySTwKrWDoy4=' "
      "'sha256-vJZYjneEF8LRio5tFk2+HT+ejJJK2TwIJsCCMksNLhE='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; frame-ancestors 'self'";
  EXPECT_EQ(appContentSecurityPolicy(page), policy);
  FileTree t(std::vector<std::pair<std::string, std::string_view>>{{"index.html", page}, {"assets/app.css", kCss}});
  for (const char* target : {"/", "/c/abc", "/assets/app.css", "/assets", "/index.html"}) {
    EXPECT_EQ(get(t, "GET", target).header.get("Content-Security-Policy"), policy) << target;
  }
  // A page without inline scripts admits none; an unclosed one is not hashed.
  EXPECT_TRUE(base::contains(appContentSecurityPolicy("<p>x</p><script>x()"), "script-src 'self'; "));
  // The embedded page's two start-up scripts are admitted by their hashes.
  std::string embedded = appContentSecurityPolicy(FileTree::embedded().open("index.html")->data);
  EXPECT_EQ(base::split(embedded, "'sha256-").size(), 3u) << embedded;
}

TEST(WebApp, AnswersUnservedAPIPathsWithAJSONNotFound) {
  for (const char* target : {"/api/nope", "/api/v1/nope?x=1", "/v1/models", "/api", "/v1"}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      auto s = get(tree(), method, target);
      EXPECT_EQ(s.code, 404);
      EXPECT_EQ(s.header.get("Content-Type"), "application/json");
      EXPECT_EQ(s.body, "{\"error\":\"not found\"}\n");
    }
  }
}

TEST(WebApp, AnswersNotFoundWithoutAnIndexPage) {
  FileTree bare(std::vector<std::pair<std::string, std::string_view>>{{"a.css", "x"}});
  auto s = get(bare, "GET", "/missing");
  EXPECT_EQ(s.code, 404);
  EXPECT_EQ(s.body, "404 page not found\n");
  FileTree folder(std::vector<std::pair<std::string, std::string_view>>{{"index.html/x", "x"}});
  EXPECT_EQ(get(folder, "GET", "/missing").code, 500);
}

TEST(WebApp, EmbedsTheApplicationPage) {
  const auto& t = FileTree::embedded();
  auto index = t.open("index.html");
  ASSERT_TRUE(index.has_value());
  std::string page(index->data);
  EXPECT_TRUE(base::contains(page, "<title>Velunor AI v3.7.0.3</title>"));
  EXPECT_TRUE(base::contains(page, "<div id=\"root\"></div>"));
  for (const char* part : {"velunorThemeMode", "handleContextMenuResult", "allow-context-menu", "host.webview"})
    EXPECT_TRUE(base::contains(page, part)) << part;
  EXPECT_TRUE(base::contains(page, "<link rel=\"icon\" href=\"/velunor-logo.ico\""));
  const std::string stylesheet = testing::embeddedStylesheet(page);
  ASSERT_FALSE(stylesheet.empty()) << page;
  EXPECT_TRUE(t.open(stylesheet.substr(1)).has_value()) << stylesheet;
  EXPECT_TRUE(t.open("velunor-logo.ico").has_value());
  for (const char* icon : {"claude", "codex", "codex-dark", "droid", "openclaw", "opencode", "pi", "pi-dark"})
    EXPECT_TRUE(t.open(std::string("launch-icons/") + icon + ".svg").has_value()) << icon;
  EXPECT_TRUE(t.open("assets").has_value() && t.open("assets")->dir);
  EXPECT_FALSE(t.open("").has_value());
  EXPECT_FALSE(t.open("assets/").has_value());
  EXPECT_FALSE(t.open("./index.html").has_value());
}

}  // namespace
}  // namespace velunor::ui
