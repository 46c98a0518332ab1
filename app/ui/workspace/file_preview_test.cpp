// The file preview routes through the whole route table.
#include "app/ui/workspace/file_preview.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/ui/routes/store_test_support.hpp"
#include "base/base64.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/url.hpp"

namespace velunor::ui {
namespace {

// Tests the base tag on its own, then both preview routes through the handler with real files. The
// fixture fills a working directory with one small file for each kind of reply, puts one file
// beside it, and limits access to the directory. Requests made by preview carry the token, while
// those of withoutToken do not, so there the MAC and the Origin alone decide. The asset test takes
// its address from a page it has just fetched and then alters the folder, the MAC, the origin and
// the path in turn.
TEST(PreviewBaseHref, GoesAfterTheHeadOrIntoANewOne) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<!doctype html><HTML><HEAD lang=x><title>t</title></HEAD></HTML>",
       "<!doctype html><HTML><HEAD lang=x><base href=\"/b/?a=1&amp;c=&#34;\"><title>t</title></HEAD></HTML>"},
      {"<html><body><header>h</header></body></html>",  // a header element counts as a head
       "<html><body><header><base href=\"/b/?a=1&amp;c=&#34;\">h</header></body></html>"},
      {"<html lang=en><body>x</body></html>",
       "<html lang=en><head><base href=\"/b/?a=1&amp;c=&#34;\"></head><body>x</body></html>"},
      {"<p>fragment</p>",
       "<!DOCTYPE html><html><head><base href=\"/b/?a=1&amp;c=&#34;\"></head><body><p>fragment</p></body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(injectPreviewBaseHref(c.html, "/b/?a=1&c=\""), c.want) << c.html;
}

class FilePreview : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    work = tmp.file("work");
    put("site/index.html", "<html><head><title>Site</title></head><body><link rel=stylesheet href=\"css/app.css\"></body></html>");
    put("site/css/app.css", "body{color:red}");
    put("site/docs/index.html", "<p>docs</p>");
    // Has no index.html, for the asset case in which a folder cannot stand for a file.
    ASSERT_TRUE(platform::makeDirs(work + "/site/empty"));
    put("REPORT.PDF", "%PDF-1.4 not much of a document");
    put("photo.jpeg", "\xff\xd8\xff\xe0 jpeg bytes");
    put("pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    put("clip.mp4", "0123456789");
    put("notes.csv", "a,b\n<1>,2\n");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The bytes are not valid UTF-8, which leads to the card for binary files.
    put("old.doc", std::string("\xd0\xcf\x11\xe0\x00\x01", 6));
    // The lone byte e9 is Latin-1, not UTF-8, so this page is not shown as HTML despite its
    // extension.
    put("latin1.html", "<p>caf\xe9</p>");
    put("frag.htm", "<p>hi</p>");
    put("say \"hi\".png", "\x89PNG\r\n\x1a\n");
    // Lies beside the working directory, not in it, so reaching it shows a way out of the
    // confinement.
    ASSERT_TRUE(platform::writeFileAtomic(tmp.file("outside.txt"), "secret"));
    setLocalAccess("off", "restricted", work);  // previews need no Local Work
  }
  // An ASSERT returns only from this helper: the failure is recorded, but SetUp goes on with its
  // next line.
  void put(const std::string& rel, std::string_view data) {
    std::string path = work + "/" + rel;
    ASSERT_TRUE(platform::makeDirs(base::path::dir(path)));
    ASSERT_TRUE(platform::writeFileAtomic(path, data));
  }
  http::ResponseRecorder preview(const std::string& path) {
    // The path is escaped because some of the names hold spaces and quotes.
    return call("GET", "/api/v1/preview/file?path=" + http::queryEscape(path));
  }
  // With no origin given the header is left out altogether, which is a different case from the
  // "null" that a sandboxed page sends.
  http::ResponseRecorder withoutToken(const std::string& target, std::string_view origin = "") {
    auto r = testing::makeRequest("GET", target);
    if (!origin.empty()) r.header.set("Origin", origin);
    http::ResponseRecorder w;
    handler(w, r);
    return w;
  }
  // Gives an empty string when the reply is a JSON object without an error field.
  static std::string errorOf(const http::ResponseRecorder& w) { return testing::parsedJson(w.body).value("error", ""); }

  std::string work;
};

TEST_F(FilePreview, EachKindWithItsTypeAndSandbox) {
  struct Case {
    const char* path;
    const char* type;
    // True for every type that is not PDF, audio, video or a raster picture, the SVG included.
    bool sandboxed;
    const char* part;  // of the body
  } cases[] = {
      {"REPORT.PDF", "application/pdf", false, "%PDF-1.4"},
      {"photo.jpeg", "image/jpeg", false, "jpeg bytes"},
      {"pic.svg", "image/svg+xml", true, "<svg"},
      {"clip.mp4", "video/mp4", false, "0123456789"},
      {"notes.csv", "text/html; charset=utf-8", true, "<pre class=\"doc-text\">a,b\n&lt;1&gt;,2\n</pre>"},
      {"old.doc", "text/html; charset=utf-8", true, "does not have an inline renderer"},
      {"latin1.html", "text/html; charset=utf-8", true, "does not have an inline renderer"},
      {"frag.htm", "text/html; charset=utf-8", true, "<!DOCTYPE html><html><head><base href=\"/api/v1/preview/fs/"},
  };
  for (const auto& c : cases) {
    auto w = preview(c.path);
    ASSERT_EQ(w.code, 200) << c.path << ": " << w.body;
    const auto& h = w.resultHeader();
    EXPECT_EQ(h.get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(h.get("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(h.get("X-Frame-Options"), "SAMEORIGIN") << c.path;
    // A header that was removed reads as an empty string, which is what the media cases expect.
    EXPECT_EQ(h.get("Content-Security-Policy"), c.sandboxed ? "sandbox allow-scripts" : "") << c.path;
    EXPECT_EQ(h.get("Content-Disposition"), std::string("inline; filename=\"") + c.path + "\"");
    EXPECT_TRUE(base::contains(w.body, c.part)) << c.path << ": " << w.body;
  }
  // Quotes in the name are escaped with a backslash, so they do not end the quoted filename early.
  EXPECT_EQ(preview("say \"hi\".png").resultHeader().get("Content-Disposition"), "inline; filename=\"say \\\"hi\\\".png\"");
}

TEST_F(FilePreview, PathsAreConfinedUnlessAccessIsFull) {
  auto blank = preview("  ");
  EXPECT_EQ(blank.code, 400);
  EXPECT_EQ(errorOf(blank), "path is required");
  // A refusal is sandboxed as well, since the policy is set before the path is looked at.
  EXPECT_EQ(blank.resultHeader().get("Content-Security-Policy"), "sandbox allow-scripts");
  auto missing = preview("nothing.txt");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(errorOf(missing), "preview file was not found");
  auto folder = preview("site");
  EXPECT_EQ(folder.code, 400);
  EXPECT_EQ(errorOf(folder), "preview path must be a file");

  auto outside = preview("../outside.txt");
  EXPECT_EQ(outside.code, 403);
  // The message names the resolved path, not the "../outside.txt" that was asked for.
  EXPECT_EQ(errorOf(outside), "path \"" + tmp.file("outside.txt") + "\" is outside the allowed workspace \"" + work + "\"");
  // The link's own name is below the working directory and only its target is outside, so
  // comparing path names alone would not refuse it.
  ASSERT_EQ(::symlink(tmp.file("outside.txt").c_str(), (work + "/link.txt").c_str()), 0);
  EXPECT_EQ(preview("link.txt").code, 403);

  // Full access lifts the confinement: the file that was refused above is now served by its
  // absolute path.
  setLocalAccess("off", "full", work);
  auto served = preview(tmp.file("outside.txt"));
  EXPECT_EQ(served.code, 200);
  EXPECT_TRUE(base::contains(served.body, "secret"));
}

TEST_F(FilePreview, APageLoadsItsAssetsThroughItsSignedBase) {
  auto page = preview("site/index.html");
  ASSERT_EQ(page.code, 200) << page.body;
  std::string prefix = "<head><base href=\"";
  size_t at = page.body.find(prefix);
  ASSERT_NE(at, std::string::npos) << page.body;
  // Takes the text between the opening quote, where the prefix ends, and the next quote. The
  // length is the closing position minus the starting one.
  std::string href = page.body.substr(at + prefix.size(), page.body.find('"', at + prefix.size()) - at - prefix.size());
  std::string folder64 = base::base64::encode(work + "/site", base::base64::RawURLEncoding);
  ASSERT_TRUE(base::startsWith(href, "/api/v1/preview/fs/" + folder64 + ".")) << href;
  EXPECT_EQ(href, previewBaseHref(work + "/site"));

  // A sandboxed page sends no cookie: the MAC stands in for the token.
  auto css = withoutToken(href + "css/app.css", "null");
  EXPECT_EQ(css.code, 200) << css.body;
  EXPECT_EQ(css.resultHeader().get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.body, "body{color:red}");
  std::string forged = "/api/v1/preview/fs/" + base::base64::encode(work, base::base64::RawURLEncoding) +
                       href.substr(href.find('.'));  // the site's MAC on its parent folder
  // The first address has a MAC that belongs to another folder, the second has none. Without a
  // token both are turned away before the asset route looks at them.
  for (const std::string& target : {forged + "REPORT.PDF", "/api/v1/preview/fs/" + folder64 + "/css/app.css"}) {
    auto refused = withoutToken(target, "null");
    EXPECT_EQ(refused.code, 403) << target;
    EXPECT_EQ(errorOf(refused), "Token is required");
  }
  // A right MAC does not help a request from a foreign origin; the "null" origin above and no
  // origin below are both accepted.
  EXPECT_EQ(withoutToken(href + "css/app.css", "http://elsewhere.example").code, 403) << "other origins stay out";
  EXPECT_EQ(withoutToken(href + "css/app.css").code, 200);
  // With the token the same forged address gets as far as the asset route, which rejects the MAC
  // itself, hence 400 instead of 403.
  auto badWithToken = call("GET", forged + "REPORT.PDF");
  EXPECT_EQ(badWithToken.code, 400);
  EXPECT_EQ(errorOf(badWithToken), "preview asset base is invalid");

  // "%5C" is an encoded backslash. "css\..\..\REPORT.PDF" goes down one folder and up two, so it
  // ends at "../REPORT.PDF", outside the site folder although the file is in the working
  // directory.
  struct Case {
    std::string rest;
    int code;
    std::string error;  // empty: served
  } cases[] = {
      {"docs", 200, ""},  // its index.html
      {"docs/index.html", 200, ""},
      {"empty", 400, "preview asset path must be a file"},
      {"none.css", 404, "preview asset was not found"},
      {"..%5Cindex.html", 403, "preview asset path escapes the preview folder"},
      {"css%5C..%5C..%5CREPORT.PDF", 403, "preview asset path escapes the preview folder"},
  };
  for (const auto& c : cases) {
    // These addresses have no MAC and rely on the token that call sends.
    auto w = call("GET", "/api/v1/preview/fs/" + folder64 + "/" + c.rest);
    EXPECT_EQ(w.code, c.code) << c.rest << ": " << w.body;
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(w), c.error) << c.rest;
    }
  }
  EXPECT_EQ(call("GET", "/api/v1/preview/fs/" + folder64 + "/docs").body, "<p>docs</p>") << "pages here go out unchanged";
  // "%21%21" decodes to "!!", which is outside the base64 alphabet, so the folder cannot be
  // decoded.
  EXPECT_EQ(errorOf(call("GET", "/api/v1/preview/fs/%21%21/a.css")), "preview asset base is invalid");
  // The base is the parent of the working directory. It decodes properly and the path below it
  // does not climb, so only the access check can refuse it.
  auto outside = call("GET", "/api/v1/preview/fs/" + base::base64::encode(tmp.path(), base::base64::RawURLEncoding) +
                                 "/outside.txt");
  EXPECT_EQ(outside.code, 403);
  EXPECT_TRUE(base::contains(errorOf(outside), "is outside the allowed workspace")) << outside.body;
}

TEST_F(FilePreview, MediaAnswerRanges) {
  auto r = testing::makeRequest("GET", "/api/v1/preview/file?path=clip.mp4");
  r.header.set("X-Velunor-Desktop-Token", "test-token");
  // Both ends of a range count: 2-5 is four bytes, "2345", out of the ten in the file.
  r.header.set("Range", "bytes=2-5");
  http::ResponseRecorder part;
  handler(part, r);
  EXPECT_EQ(part.code, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.resultHeader().get("Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(part.resultHeader().get("Content-Type"), "video/mp4");

  // Without a Range header the whole file is sent with status 200, and Accept-Ranges tells a
  // player that it may ask for parts.
  auto whole = preview("clip.mp4");
  EXPECT_EQ(whole.code, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.resultHeader().get("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.resultHeader().get("Content-Length"), "10");
}

}  // namespace
}  // namespace velunor::ui
