/*
 * Checks the handler that serves the web application from a FileTree held in memory, without
 * opening a socket. Most tests hand a method, a target and headers to get(), which builds the
 * request, runs appHandlerFor on a recorder and returns the finished answer. tree() gives plain
 * files, encodedTree() adds compressed forms and tags, and FileTree::embedded() gives the files
 * built into the program. The expected ranges and lengths are counted from the content constants,
 * so changing one of those strings means recounting the tables.
 */
#include <gtest/gtest.h>

#include "app/ui/file_server.hpp"
#include "app/ui/file_tree.hpp"
#include "app/ui/test_support.hpp"
#include "app/ui/version.hpp"
#include "base/text.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::makeRequest;

const std::string kIndex = "<!doctype html><title>app</title>";
// Six bytes, 0 to 5, with the braces at 4 and 5; the range cases are counted on this.
const std::string kCss = "body{}";
// The eight bytes of the PNG signature and eight zeros. The explicit lengths matter: without them,
// a string made from a literal stops at the first zero byte, and a body cut there would go
// unnoticed.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');
const std::string kBinary = std::string("\x01\x02\x03", 3);
const std::string kText = "plain words";

// Built on the first call and shared, unchanged, by the tests. The folders "assets" and
// "assets/deep" are not listed; they exist only as prefixes of file names. No compressed form or
// tag is given, so the answers carry the plain bytes.
const FileTree& tree() {
  static const FileTree t({{"index.html", kIndex},
                           {"assets/app.css", kCss},
                           {"assets/deep/logo.png", kPng},
                           {"data.bin", kBinary},
                           {"NOTES", kText}});
  return t;
}

// A copy of what the recorder holds, since the recorder itself ends with get().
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
  // A new handler for each request, so a case does not lean on the one before it.
  appHandlerFor(t)(w, r);
  return {w.code, w.body, w.resultHeader(), w.wroteHeader};
}

// A path that names no file gets the index page with 200, even one that looks like a script,
// because the application does its own routing in the browser. The method does not matter: POST
// and DELETE are answered like GET. A folder without its slash and the index page under its own
// name are redirected. "/apiary" shows that the API prefix is matched as a whole path segment.
TEST(WebApp, ServesFilesAndTheIndexPageForEveryOtherPath) {
  struct Case {
    const char* method;
    const char* target;
    int code;
    const char* type;
    const std::string* body;  // nullptr: no body
    // Relative to the requested path: "deep/" asked from "/assets/deep" resolves to
    // "/assets/deep/", and "./" from "/index.html" to "/". The query is carried over. Empty where
    // no redirect is expected.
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
    // The files of a tree are given no modification time, so none may be announced.
    EXPECT_FALSE(s.header.has("Last-Modified"));
    if (c.code == 200) {
      EXPECT_EQ(s.header.get("Accept-Ranges"), "bytes");
      // HEAD sends no body but must still announce the file's size. The fallback to kCss fits
      // because the one 200 row without a body asks for app.css; a HEAD row for another file would
      // need its own size.
      EXPECT_EQ(s.header.get("Content-Length"), std::to_string(c.body ? c.body->size() : kCss.size()));
    }
  }
}

// Each case asks for the six bytes of app.css. An end past the size is cut, so 2-100 becomes 2-5,
// while a start at 10 overlaps nothing and gives 416. "0-,0-" adds up to twelve bytes, more than
// the file, so the ranges are ignored and the whole is sent. An If-Range tag that does not match
// has the same effect.
TEST(WebApp, HandlesRangesAndConditions) {
  struct Case {
    const char* name;
    // The list does not own its pairs. They live as long as the array because the rows are built
    // in place with braces; copying a list into something that outlives the array would leave it
    // dangling.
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
      // The length of the part, not of the file: 4 for bytes 0-3.
      EXPECT_EQ(s.header.get("Content-Length"), std::to_string(std::string(c.body).size()));
    }
    if (c.code == 304) {
      EXPECT_FALSE(s.header.has("Content-Type"));
    }
  }

  // Several ranges come as parts of one multipart body.
  auto s = get(tree(), "GET", "/assets/app.css", {{"Range", "bytes=0-1, 4-5"}});
  // The lines below take the Content-Type apart, so the test stops here if the answer is not
  // partial.
  ASSERT_EQ(s.code, 206);
  std::string type = s.header.get("Content-Type");
  ASSERT_TRUE(base::startsWith(type, "multipart/byteranges; boundary="));
  // The boundary is read from the answer, as everything after the first "=", and the expected body
  // is then built around it.
  std::string b = type.substr(type.find('=') + 1);
  // Each part repeats the file's type and names its own range, and the last boundary ends in two
  // more dashes. The two ranges add up to four bytes, fewer than the six of the file, so they are
  // honoured.
  EXPECT_EQ(s.body, "--" + b + "\r\nContent-Range: bytes 0-1/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\nbo\r\n--" +
                        b + "\r\nContent-Range: bytes 4-5/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\n{}\r\n--" + b +
                        "--\r\n");
  // Counts the boundaries and the part headers too, not just the four bytes asked for.
  EXPECT_EQ(s.header.get("Content-Length"), std::to_string(s.body.size()));

  // Clients that send a range with every request still get an empty file, whole.
  FileTree empty(std::vector<std::pair<std::string, std::string_view>>{{"index.html", kIndex}, {"blank.js", ""}});
  // No range can overlap a file of zero bytes, so by the rule for "bytes=10-" above these would be
  // 416; an empty file is the exception.
  for (const char* range : {"bytes=0-", "bytes=-5"}) {
    s = get(empty, "GET", "/blank.js", {{"Range", range}});
    EXPECT_EQ(s.code, 200) << range;
    EXPECT_EQ(s.body, "");
    EXPECT_EQ(s.header.get("Content-Length"), "0");
  }

  // The index fallback takes ranges too.
  s = get(tree(), "GET", "/c/x", {{"Range", "bytes=0-8"}});
  EXPECT_EQ(s.code, 206);
  // Both ends are included, so 0-8 is nine bytes: "<!doctype".
  EXPECT_EQ(s.body, kIndex.substr(0, 9));
}

// The policy is worked out from the page: each inline script is admitted by the hash of its text,
// and scripts loaded from the site by 'self'.
TEST(WebApp, SendsThePagePolicyAdmittingOnlyItsOwnInlineScripts) {
  const std::string page =
      "<!doctype html><script>a()</script><script>\n  b();\n</script>"
      "<script type=\"module\" crossorigin src=\"/assets/index.js\"></script><div id=\"root\"></div>";
  // Two hashes for three script elements, in page order, since the one with a src has no inline
  // text. A browser hashes the exact text between the tags, line breaks and spaces included, so
  // any edit to the scripts in page needs new hashes here.
  const std::string policy =
      "default-src 'self'; script-src 'self' 'sha256-qVpDBgj7bpq5hMAcGp3AOc79J3Y1Z4HvySTwKrWDoy4=' "
      "'sha256-vJZYjneEF8LRio5tFk2+HT+ejJJK2TwIJsCCMksNLhE='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; frame-ancestors 'self'";
  EXPECT_EQ(appContentSecurityPolicy(page), policy);
  FileTree t(std::vector<std::pair<std::string, std::string_view>>{{"index.html", page}, {"assets/app.css", kCss}});
  // The policy goes out with every kind of answer listed: the page, the fallback to it, another
  // file and both redirects.
  for (const char* target : {"/", "/c/abc", "/assets/app.css", "/assets", "/index.html"}) {
    EXPECT_EQ(get(t, "GET", target).header.get("Content-Security-Policy"), policy) << target;
  }
  // A page without inline scripts admits none; an unclosed one is not hashed.
  EXPECT_TRUE(base::contains(appContentSecurityPolicy("<p>x</p><script>x()"), "script-src 'self'; "));
  // The embedded page's two start-up scripts are admitted by their hashes.
  std::string embedded = appContentSecurityPolicy(FileTree::embedded().open("index.html")->data);
  // Splitting gives one piece more than there are hashes, so two hashes make three pieces.
  EXPECT_EQ(base::split(embedded, "'sha256-").size(), 3u) << embedded;
}

// Without this rule the index fallback would answer an unknown API call with 200 and HTML, which a
// client expecting JSON cannot read. It covers the bare "/api" and "/v1" as well as paths below
// them, whatever the method or query.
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

// The fallback needs an index page to fall back to; a tree without one gives a plain 404.
TEST(WebApp, AnswersNotFoundWithoutAnIndexPage) {
  FileTree bare(std::vector<std::pair<std::string, std::string_view>>{{"a.css", "x"}});
  auto s = get(bare, "GET", "/missing");
  EXPECT_EQ(s.code, 404);
  EXPECT_EQ(s.body, "404 page not found\n");
  FileTree folder(std::vector<std::pair<std::string, std::string_view>>{{"index.html/x", "x"}});
  // Here "index.html" exists, but only as the folder above "x". It is found and cannot be sent as
  // a page, hence 500 and not 404.
  EXPECT_EQ(get(folder, "GET", "/missing").code, 500);
}

TEST(WebApp, EmbedsTheApplicationPage) {
  const auto& t = FileTree::embedded();
  auto index = t.open("index.html");
  // Stops the test before the empty result would be dereferenced below.
  ASSERT_TRUE(index.has_value());
  std::string page(index->data);
  // The program's one version, as --version prints it.
  EXPECT_TRUE(base::contains(page, "<title>Velunor AI v" + std::string(kVersion) + "</title>")) << page.substr(0, 400);
  EXPECT_TRUE(base::contains(page, "<div id=\"root\"></div>"));
  // Looked for in the page's own text, not in the script it loads.
  for (const char* part : {"velunorThemeMode", "handleContextMenuResult", "allow-context-menu", "host.webview"})
    EXPECT_TRUE(base::contains(page, part)) << part;
  EXPECT_TRUE(base::contains(page, "<link rel=\"icon\" href=\"/velunor-logo.ico\""));
  const std::string stylesheet = testing::embeddedStylesheet(page);
  // Must come before substr(1), which throws on an empty string.
  ASSERT_FALSE(stylesheet.empty()) << page;
  // The page refers to the stylesheet by a path with a leading slash, while names in the tree have
  // none.
  EXPECT_TRUE(t.open(stylesheet.substr(1)).has_value()) << stylesheet;
  EXPECT_TRUE(t.open("velunor-logo.ico").has_value());
  for (const char* icon : {"claude", "codex", "codex-dark", "droid", "openclaw", "opencode", "pi", "pi-dark"})
    EXPECT_TRUE(t.open(std::string("launch-icons/") + icon + ".svg").has_value()) << icon;
  // A folder opens too, marked by dir. The && keeps dir from being read when nothing was found.
  EXPECT_TRUE(t.open("assets").has_value() && t.open("assets")->dir);
  // Names are matched exactly: an empty name, a trailing slash or a leading "./" is not tidied up
  // first.
  EXPECT_FALSE(t.open("").has_value());
  EXPECT_FALSE(t.open("assets/").has_value());
  EXPECT_FALSE(t.open("./index.html").has_value());
}

// The highest weight wins, and brotli wins a tie. Names and the "q" are read without regard to
// case, "x-gzip" counts as gzip, and a weight of 0 refuses a coding. "*" speaks for the codings
// not named: in "*;q=0.5, br;q=0" brotli is refused and gzip gets 0.5. Plain bytes are the answer
// when nothing else fits, even against "identity;q=0".
TEST(WebApp, ChoosesTheCodingByAcceptEncoding) {
  struct Case {
    const char* accept;
    // Which compressed forms the file has. A coding the client prefers is passed over when its
    // form is missing, so "gzip, deflate, br" without brotli gives gzip.
    bool gzip, brotli;
    Coding want;
  } cases[] = {
      {"", true, true, Coding::Identity},
      {"gzip, deflate, br", true, true, Coding::Brotli},
      {"gzip, deflate, br", true, false, Coding::Gzip},
      {"gzip, deflate, br", false, false, Coding::Identity},
      {"br;q=0.5, gzip;q=0.8", true, true, Coding::Gzip},
      {"GZIP;Q=0.9, BR;q=0.9", true, true, Coding::Brotli},
      {"x-gzip", true, true, Coding::Gzip},
      {"gzip;q=0, br;q=0", true, true, Coding::Identity},
      {"gzip;q=0.000", true, false, Coding::Identity},
      {"br ; q=0.001", true, true, Coding::Brotli},
      {"deflate", true, true, Coding::Identity},
      {"*", true, true, Coding::Brotli},
      {"*;q=0.5, br;q=0", true, true, Coding::Gzip},
      {"gzip, *;q=0", true, true, Coding::Gzip},
      {"identity", true, true, Coding::Identity},
      {"identity;q=1, gzip;q=0.5", true, true, Coding::Identity},
      {"identity;q=0.2, gzip;q=0.5", true, true, Coding::Gzip},
      {"identity;q=0", false, false, Coding::Identity},
      // A weight that cannot be read drops its element, not the header.
      {"br;q=2, gzip", true, true, Coding::Gzip},
      {"br;q=abc, gzip;q=0.5", true, true, Coding::Gzip},
      {" , ;q=1, br", true, true, Coding::Brotli},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseCoding(c.accept, c.gzip, c.brotli), c.want) << c.accept << " gzip " << c.gzip << " br " << c.brotli;
  }
}

// Stand-ins for the compressed forms: the handler sends whichever bytes the tree holds.
const std::string kScript = "console.log('app');";
// The three forms differ in length as well as in text, 19 bytes plain, 10 here and 6 for brotli,
// so Content-Length also shows which one was sent.
const std::string kScriptGz = "GZ:console";
const std::string kScriptBr = "BR:con";

// Covers the mixes the handler must tell apart: both forms with a tag, gzip alone without a tag,
// and no compressed form at all. app.css has no brotli form, so a client that accepts only "br"
// gets it plain.
const FileTree& encodedTree() {
  static const FileTree t = FileTree::withForms({
      {.name = "index.html", .data = kIndex, .gzip = "GZ:index", .brotli = "BR:index", .tag = "indextag"},
      {.name = "assets/index-DlSV8QW0.js", .data = kScript, .gzip = kScriptGz, .brotli = kScriptBr, .tag = "scripttag"},
      {.name = "assets/KaTeX_Main-Bold-Cx986IdX.woff2", .data = kBinary},
      {.name = "assets/app.css", .data = kCss, .gzip = "GZ:css"},
      {.name = "assets/vendor-x.js", .data = kScript},
      {.name = "logo-platform.png", .data = kPng},
      {.name = "NOTES", .data = kText, .gzip = "GZ:notes"},
  });
  return t;
}

// Each form has its own tag, the plain one with "-br" or "-gz" added inside the quotes. Sharing
// one tag would let a client join ranges from two different byte sequences.
TEST(WebApp, SendsTheCompressedFormTheClientAccepts) {
  const char* js = "text/javascript; charset=utf-8";
  struct Case {
    const char* method;
    const char* target;
    const char* accept;
    const char* range;
    int code;
    const std::string body;
    const char* encoding;
    // nullptr leaves the tag unchecked, for the files whose entry in encodedTree() names none.
    const char* etag;
    const char* type;
  } cases[] = {
      {"GET", "/assets/index-DlSV8QW0.js", "gzip, deflate, br", "", 200, kScriptBr, "br", "\"scripttag-br\"", js},
      {"GET", "/assets/index-DlSV8QW0.js", "gzip", "", 200, kScriptGz, "gzip", "\"scripttag-gz\"", js},
      {"GET", "/assets/index-DlSV8QW0.js", "", "", 200, kScript, "", "\"scripttag\"", js},
      {"GET", "/assets/index-DlSV8QW0.js", "br;q=0, gzip;q=0", "", 200, kScript, "", "\"scripttag\"", js},
      {"HEAD", "/assets/index-DlSV8QW0.js", "br", "", 200, "", "br", "\"scripttag-br\"", js},
      // A range is of the bytes that are sent.
      {"GET", "/assets/index-DlSV8QW0.js", "br", "bytes=0-2", 206, "BR:", "br", "\"scripttag-br\"", js},
      {"GET", "/assets/index-DlSV8QW0.js", "identity", "bytes=0-6", 206, "console", "", "\"scripttag\"", js},
      // The index page for an application route, compressed like the file itself.
      {"GET", "/c/abc", "br", "", 200, "BR:index", "br", "\"indextag-br\"", "text/html; charset=utf-8"},
      {"GET", "/", "gzip", "", 200, "GZ:index", "gzip", "\"indextag-gz\"", "text/html; charset=utf-8"},
      // The type comes from the plain content even where the compressed bytes go out.
      {"GET", "/NOTES", "gzip", "", 200, "GZ:notes", "gzip", nullptr, "text/plain; charset=utf-8"},
      {"GET", "/assets/app.css", "br", "", 200, kCss, "", nullptr, "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " [" + c.accept + "] " + c.range);
    auto r = makeRequest(c.method, c.target);
    r.header.set("Accept-Encoding", c.accept);
    // An empty range in the table means the header is not sent at all.
    if (*c.range) r.header.set("Range", c.range);
    http::ResponseRecorder w;
    appHandlerFor(encodedTree())(w, r);
    auto h = w.resultHeader();
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(h.get("Content-Encoding"), c.encoding);
    // Expected even where plain bytes go out, as for app.css with "br": another client could get
    // another form from the same address, and a cache must keep them apart.
    EXPECT_EQ(h.get("Vary"), "Accept-Encoding");
    EXPECT_EQ(h.get("Content-Type"), c.type);
    if (c.etag) {
      EXPECT_EQ(h.get("Etag"), c.etag);
    }
    EXPECT_FALSE(h.get("Content-Security-Policy").empty());
    // The HEAD row has an empty body but announces the six bytes of the brotli form it asks for.
    // Making one side a std::string compares the text and not the two pointers.
    std::string sent = c.method == std::string("HEAD") ? kScriptBr : c.body;
    EXPECT_EQ(h.get("Content-Length"), std::to_string(sent.size()));
  }
  // A range past the end of the compressed form is refused in plain words.
  auto refused = get(encodedTree(), "GET", "/assets/index-DlSV8QW0.js", {{"Accept-Encoding", "br"}, {"Range", "bytes=10-"}});
  // Byte 10 lies within the 19 bytes of the plain script but past the 6 of the brotli form, so the
  // refusal shows which of them is measured.
  EXPECT_EQ(refused.code, 416);
  EXPECT_EQ(refused.body, "invalid range: failed to overlap\n");
  EXPECT_EQ(refused.header.get("Content-Range"), "bytes */6");
  // The message is plain text; with the header left on, the client would try to decompress it.
  EXPECT_FALSE(refused.header.has("Content-Encoding"));
  // A file without compressed forms varies by nothing.
  EXPECT_FALSE(get(encodedTree(), "GET", "/assets/vendor-x.js", {{"Accept-Encoding", "br"}}).header.has("Vary"));
}

// A file may be kept for good only if it lies under assets/ and its name ends in a dash and a
// hash, because changed content then comes under a new name. The file actually sent decides, not
// the path asked for: a missing hashed script brings the index page, which must not be kept under
// that address.
TEST(WebApp, CachesHashedNamesForGoodAndRevalidatesTheRest) {
  // 31536000 seconds are 365 days.
  const char* forever = "public, max-age=31536000, immutable";
  struct Case {
    const char* target;
    const char* cache;
  } cases[] = {
      {"/assets/index-DlSV8QW0.js", forever},
      {"/assets/KaTeX_Main-Bold-Cx986IdX.woff2", forever},
      {"/assets/app.css", "no-cache"},
      {"/assets/vendor-x.js", "no-cache"},
      {"/logo-platform.png", "no-cache"},  // a name of the same shape outside assets/
      {"/", "no-cache"},
      {"/c/abc", "no-cache"},
      {"/assets/missing-DlSV8QW0.js", "no-cache"},  // the index page in its place
      {"/NOTES", "no-cache"},
  };
  for (const auto& c : cases) {
    auto s = get(encodedTree(), "GET", c.target);
    EXPECT_EQ(s.code, 200) << c.target;
    EXPECT_EQ(s.header.get("Cache-Control"), c.cache) << c.target;
    // Entries without a tag of their own get one as well, so every file here can be revalidated.
    EXPECT_FALSE(s.header.get("Etag").empty()) << c.target;
  }
  // Redirects and API errors say nothing about caching.
  for (const char* target : {"/assets", "/index.html", "/api/x"}) {
    EXPECT_FALSE(get(encodedTree(), "GET", target).header.has("Cache-Control")) << target;
  }

  // Revalidation by tag: the form the client holds, nothing else.
  auto s = get(encodedTree(), "GET", "/", {{"Accept-Encoding", "br"}, {"If-None-Match", "\"indextag-br\""}});
  // The tag is compared with that of the form chosen for this request, so Accept-Encoding has to
  // be the same as when the client stored its copy.
  EXPECT_EQ(s.code, 304);
  EXPECT_EQ(s.body, "");
  EXPECT_EQ(s.header.get("Etag"), "\"indextag-br\"");
  EXPECT_EQ(s.header.get("Cache-Control"), "no-cache");
  EXPECT_EQ(s.header.get("Vary"), "Accept-Encoding");
  // A 304 has no body, so the headers that describe one are left out, while the tag, the caching
  // rule and Vary are repeated.
  EXPECT_FALSE(s.header.has("Content-Encoding"));
  EXPECT_FALSE(s.header.has("Content-Length"));
  // The client holds the brotli form but now accepts only gzip, whose tag is "indextag-gz", so the
  // page is sent again.
  s = get(encodedTree(), "GET", "/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"indextag-br\""}});
  EXPECT_EQ(s.code, 200);
  EXPECT_EQ(s.body, "GZ:index");
  // The header may list several tags; the match comes second here, after a weak one that fits
  // nothing. The string needs a name of its own because the call below takes a pointer into it.
  const std::string tags = "W/\"other\", " + get(encodedTree(), "GET", "/NOTES").header.get("Etag");
  s = get(encodedTree(), "HEAD", "/NOTES", {{"If-None-Match", tags.c_str()}});
  EXPECT_EQ(s.code, 304);
  // A tag taken from the content: another content, another tag.
  FileTree a(std::vector<std::pair<std::string, std::string_view>>{{"index.html", "a"}});
  FileTree b(std::vector<std::pair<std::string, std::string_view>>{{"index.html", "b"}});
  EXPECT_NE(get(a, "GET", "/").header.get("Etag"), get(b, "GET", "/").header.get("Etag"));
}

TEST(WebApp, EmbedsCompressedFormsOfTheApplication) {
  const auto& t = FileTree::embedded();
  std::string page(t.open("index.html")->data);
  size_t src = page.find("src=\"/assets/");
  ASSERT_NE(src, std::string::npos) << page;
  // src is at the "s" of src=", five characters before the slash, so +6 is the first letter of
  // "assets/". The length runs from there to the closing quote.
  std::string script = page.substr(src + 6, page.find('"', src + 6) - src - 6);  // without the leading "/"
  for (const std::string& name : {std::string("index.html"), script, testing::embeddedStylesheet(page).substr(1)}) {
    SCOPED_TRACE(name);
    auto e = t.open(name);
    ASSERT_TRUE(e.has_value());
    ASSERT_FALSE(e->gzip.empty());
    ASSERT_FALSE(e->brotli.empty());
    // The two bytes every gzip stream begins with. Brotli has no such mark, so only its size is
    // checked.
    EXPECT_EQ(e->gzip.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(e->brotli.size(), e->data.size());
    EXPECT_LT(e->gzip.size(), e->data.size());
    // The tag is stored bare; the handler adds the quotes and the suffix for the form.
    EXPECT_EQ(e->tag.size(), 20u);
  }
}

}  // namespace
}  // namespace velunor::ui
