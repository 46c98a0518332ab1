/*
 * Checks the image address functions directly with tables of cases, then runs the image_scraper
 * tool through Execute against a fake web server and a temporary workspace. The fixture's handler
 * serves fixed pages and images, and a setting names the server as the configured service so that
 * the tool may reach it on this machine. The search fixture builds on that with a stub Python
 * package, steered through environment variables that must be set before each search. Several
 * tests also ask the server which paths were requested, since a refused address must leave no
 * request behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/apimedia/api_media_tools.hpp"
#include "app/tools/fake_web_service.hpp"
#include "base/json.hpp"
#include "net/http/url.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using testing::FakeWebService;
using testing::reply;

// Covers both forms of input. For http(s) URLs only the path counts, so "?w=2" and "#frag" do no
// harm and "?x=a.png" does not help. Other text is examined whole, with a backslash taken as a
// folder separator: in "a.png\x" the last dot belongs to a folder.
TEST(ImageURLs, RecognisesImageFiles) {
  struct Case {
    const char* url;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"https://h/a/b.PNG?w=2", true},
                                         {"http://h/x.jpg#frag", true},
                                         {"https://h/p.webp/", false},
                                         {"https://h/scan.tiff", false},
                                         {"https://h/hero", false},
                                         {"https://h/a.png.d/file", false},
                                         {"https://h/?x=a.png", false},
                                         {"images/logo.svg", true},
                                         {"dir\\icon.ICO", true},
                                         {"a.png\\x", false},
                                         {"photo.avif", true}}) {
    EXPECT_EQ(looksLikeImageURL(c.url), c.want) << c.url;
  }
}

// Follows the usual rules for relative references: "//cdn.test/x.png" takes only the scheme of the
// page, and "?v=2" keeps the page's path. The bad escape in "%zz.png" and the empty candidate both
// give an empty string, while an empty base leaves the candidate as it is.
TEST(ImageURLs, ResolvesAgainstThePage) {
  struct Case {
    const char* candidate;
    const char* base;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{"/a/b.PNG?w=2", "https://h.test/p/index.html", "https://h.test/a/b.PNG?w=2"},
                                         {"hero.webp", "https://h.test/p/index.html", "https://h.test/p/hero.webp"},
                                         {"../up.png", "https://h.test/p/q/i.html", "https://h.test/p/up.png"},
                                         {"//cdn.test/x.png", "https://h.test/p/", "https://cdn.test/x.png"},
                                         {"?v=2", "https://h.test/p/a.png", "https://h.test/p/a.png?v=2"},
                                         {"http://o.test/x.png", "https://h.test/", "http://o.test/x.png"},
                                         {"images/logo.svg", "", "images/logo.svg"},
                                         {"%zz.png", "https://h.test/", ""},
                                         {"", "https://h.test/", ""}}) {
    EXPECT_EQ(resolveScrapedURL(c.candidate, c.base), c.want) << c.candidate;
  }
}

// The result is ordered by kind of reference, not by place in the text. bg.gif stands first in the
// document but comes last, as CSS is scanned last. logo.svg is found by the tag pass and again by
// the Markdown pass, yet listed once. The data: image, the extensionless "hero" and the .tiff are
// dropped.
TEST(ImageURLs, ScrapesTagsThenMarkdownThenCSSOnce) {
  // The DOC delimiter is needed because the text contains a closing parenthesis followed by a
  // double quote, which would end a plain raw string early.
  std::string doc = R"DOC(<div style="background:url('bg.gif')"></div>
![logo](https://h.test/logo.svg)
<IMG class="x" alt="a" src='https://h.test/logo.svg'>
<img src="data:image/png;base64,AAAA"> <img src=plain.jpg>
![shot]( "shot.png" ) url(hero) <img src="scan.tiff">)DOC";
  EXPECT_EQ(scrapeImageURLs(doc, "https://h.test/p/"),
            (std::vector<std::string>{"https://h.test/logo.svg", "https://h.test/p/plain.jpg", "https://h.test/p/shot.png",
                                      "https://h.test/p/bg.gif"}));
}

class ImageScraper : public ::testing::Test {
 protected:
  // Paths not matched here get a 404, which is how the "gone" images and /img/none.png fail to
  // download.
  ImageScraper()
      : web([](http::ResponseWriter& w, http::Request& r) {
          const std::string& p = r.url.path;
          if (p == "/p/index.html") {
            return reply(w, 200, "text/html",
                         R"HTML(<img alt="a" src='/a/b.PNG?w=2'><img src="data:image/png;base64,AA">)HTML"
                         R"HTML(<i style='background:url("hero.webp")'></i><i style="background:url(hero)"></i>)HTML");
          }
          if (p == "/three.html") {
            return reply(w, 200, "text/html", R"(<img src="/i/ok.png"><img src="/i/gone1.png"><img src="/i/gone2.jpg">)");
          }
          if (p == "/locked.html") return reply(w, 403, "text/html", "no");
          // Echoes the img parameter into the page, so a test can plant an address of its choice.
          if (p == "/listed.html") return reply(w, 200, "text/html", "<img src=\"" + r.url.queryValue("img") + "\">");
          if (p == "/i/ok.png" || p == "/img/1.png") return reply(w, 200, "image/png", "\x89PNG-one");
          if (p == "/img/2.jpg") return reply(w, 200, "image/jpeg", "JPEG-two");
          // Stands in for the Openverse search. The image address is built from the request's
          // Host, so it leads back to this server.
          if (p == "/v1/images/") {
            return reply(w, 200, "application/json",
                         R"({"results":[{"url":")" + std::string("http://") + r.host + R"(/img/1.png"}]})");
          }
          reply(w, 404, "text/plain", "missing");
        }) {}

  // Builds a new tool for each call; what carries over between calls is the workspace folder and
  // the server's record of requests.
  base::Result<ToolResult> call(const OJson& args) {
    return NewImageScraperTool({root.path(), false})->Execute(base::Context::background(), args);
  }
  std::string at(std::string_view path) const { return web.origin() + std::string(path); }

  platform::TempDir root;
  FakeWebService web;
  // Must stay declared after web, because members are initialised in declaration order and this
  // one reads the server's origin.
  platform::ScopedEnv configured{testing::kConfiguredServiceSetting, web.origin()};
};

TEST_F(ImageScraper, ListsThePageImages) {
  auto found = call({{"url", at("/p/index.html")}});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->result["imageURLs"], OJson({at("/a/b.PNG?w=2"), at("/p/hero.webp")}));
  EXPECT_EQ(found->result["count"], 2);
  EXPECT_EQ(found->result["downloaded"], OJson::array());
  EXPECT_EQ(found->result["downloadImages"], false);
  EXPECT_EQ(found->summary, "Found 2 image asset(s) in " + at("/p/index.html") + ".");
  EXPECT_EQ(web.find("/p/index.html")->header.get("User-Agent"), "Velunor-AI-Desktop/1.0");

  // A limit of 0 is raised to 1, so one address is still returned.
  auto cut = call({{"url", at("/p/index.html")}, {"maxImages", 0}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result["imageURLs"], OJson({at("/a/b.PNG?w=2")}));

  auto locked = call({{"url", at("/locked.html")}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "load page failed with status 403 Forbidden");
  EXPECT_EQ(call({{"url", "file:///etc/passwd"}}).error().message(), "only http and https urls are supported");
  EXPECT_EQ(call(OJson::object()).error().message(), "url, path, or query is required");
}

// One of the three images exists. The count is of addresses found, so it stays 3 while one file is
// saved, in the default folder.
TEST_F(ImageScraper, DownloadsWhatItCanAndCountsWhatItFound) {
  auto got = call({{"url", at("/three.html")}, {"downloadImages", true}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->result["count"], 3);
  std::string saved = root.file("assets/images/scraped/ok.png");
  EXPECT_EQ(got->result["downloaded"], OJson({saved}));
  EXPECT_EQ(platform::readFile(saved).value_or(""), "\x89PNG-one");
}

// The page and its images are fetched like any address the model chose: this machine only at the
// configured origin.
TEST_F(ImageScraper, ReachesThisMachineOnlyAtTheConfiguredOrigin) {
  std::string hidden = web.otherOrigins()[1] + "/i/ok.png";
  // The address is escaped so that it arrives as a single img value.
  auto got = call({{"url", at("/listed.html?img=" + http::queryEscape(hidden))}, {"downloadImages", true}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->result["imageURLs"], OJson({hidden}));
  EXPECT_EQ(got->result["downloaded"], OJson::array());
  // A refused image is only left out of the downloads, but a refused page fails the whole call.
  auto page = call({{"url", web.otherOrigins()[0] + "/three.html"}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "load page: refusing to connect to 0x7f000001 (127.0.0.1): loopback address (to let the tools reach your "
            "own service there, add " + web.otherOrigins()[0] + " to Features → Allowed local services)");
  EXPECT_FALSE(web.find("/i/ok.png"));
  EXPECT_FALSE(web.find("/three.html"));
}

// A local document has no base address, so "images/logo.svg" is listed as written but not
// downloaded, while the absolute address is. The relative outputDir is resolved inside the
// workspace.
TEST_F(ImageScraper, ReadsLocalDocuments) {
  ASSERT_TRUE(platform::writeFileAtomic(root.file("notes.md"), "![logo](images/logo.svg) and ![x](" + at("/i/ok.png") + ")"));
  auto got = call({{"path", "notes.md"}, {"downloadImages", true}, {"outputDir", "picked"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->result["source"], root.file("notes.md"));
  EXPECT_EQ(got->result["imageURLs"], OJson({"images/logo.svg", at("/i/ok.png")}));
  EXPECT_EQ(got->result["downloaded"], OJson({root.file("picked/ok.png")}));

  auto outside = call({{"path", "../elsewhere.md"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("is outside the allowed workspace"), std::string::npos);
}

// The search helper runs on the real interpreter with a stand-in duckduckgo_search package that
// answers from a list the test gives and notes how it was called.
class ImageSearch : public ImageScraper {
 protected:
  ImageSearch() {
    fs::create_directories(stub.file("duckduckgo_search"));
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(platform::writeFileAtomic(stub.file("duckduckgo_search/__init__.py"), R"PY(
import json, os

class DDGS:
    def images(self, keywords, safesearch, max_results):
        with open(os.environ["STUB_DDG_CALLS"], "a") as out:
            out.write(json.dumps([keywords, safesearch, max_results]) + "\n")
        return json.loads(os.environ["STUB_DDG_RESULTS"])
)PY"));
    // Puts the stub folder on the interpreter's import path, so the helper imports this package.
    env.set("PYTHONPATH", stub.path());
    env.set("STUB_DDG_CALLS", stub.file("calls.txt"));
    env.set(kOpenverseBaseVariable, web.origin() + "/");
    env.set(kWikimediaBaseVariable, web.origin());
  }

  platform::TempDir stub;
  platform::ScopedEnv env;
};

TEST_F(ImageSearch, DownloadsTheFoundImages) {
  // The first entry has both addresses, and its thumbnail is taken because thumbnails are
  // preferred by default; its full image would give a 404. The entry that is no object is skipped
  // but still counts in the numbering, so the files are named _1 and _3.
  OJson results = OJson::array({{{"thumbnail", at("/img/1.png")}, {"image", at("/img/none.png")}},
                                "not an object",
                                {{"image", at("/img/2.jpg")}}});
  env.set("STUB_DDG_RESULTS", results.dump());
  auto got = call({{"query", "red fox"}, {"url", at("/p/index.html")}, {"safeSearch", false}});
  ASSERT_TRUE(got) << got.error().message();
  std::string folder = root.file("assets/images/duckduckgo");
  EXPECT_EQ(got->result["downloaded"], OJson({folder + "/red_fox_1.png", folder + "/red_fox_3.jpg"}));
  EXPECT_EQ(platform::readFile(folder + "/red_fox_3.jpg").value_or(""), "JPEG-two");
  EXPECT_EQ(got->result["provider"], "duckduckgo");
  EXPECT_EQ(got->result["count"], 2);
  EXPECT_EQ(got->result["query"], "red fox");
  EXPECT_EQ(got->result["imageURLs"], OJson::array());
  EXPECT_EQ(got->summary, "Downloaded 2 DuckDuckGo image asset(s) for \"red fox\".");
  EXPECT_TRUE(fs::exists(root.file(".velunor/scripts/velunor_duckduckgo_images.py")));
  // 20 is the default maxImages, and "off" comes from safeSearch being false.
  EXPECT_EQ(platform::readFile(stub.file("calls.txt")).value_or(""), "[\"red fox\", \"off\", 20]\n");
  EXPECT_FALSE(web.find("/p/index.html")) << "the search wins over the page";
}

// An empty answer from the stub sends the helper on to Openverse, with maxImages passed as
// page_size. The result still names "duckduckgo" as provider.
TEST_F(ImageSearch, FallsBackToOpenverse) {
  env.set("STUB_DDG_RESULTS", "[]");
  auto got = call({{"query", "red fox"}, {"maxImages", 3}, {"outputDir", "foxes"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->result["downloaded"], OJson({root.file("foxes/red_fox_1.png")}));
  EXPECT_EQ(got->result["provider"], "duckduckgo");
  auto asked = web.find("/v1/images/");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->query, "q=red%20fox&page_size=3&sensitive=false");
  EXPECT_EQ(asked->header.get("User-Agent"), "Mozilla/5.0 VelunorAI/1.0");

  // The helper's finds are downloaded by the program, through the same checks.
  env.set("STUB_DDG_RESULTS", OJson::array({{{"image", web.otherOrigins()[2] + "/img/2.jpg"}}}).dump());
  auto refused = call({{"query", "red fox"}});
  ASSERT_FALSE(refused);
  // The handler would have served this path, so the missing request shows that the address was
  // refused before anything was sent.
  EXPECT_FALSE(web.find("/img/2.jpg"));

  // Results that cannot be downloaded fail the search.
  env.set("STUB_DDG_RESULTS", OJson::array({{{"image", at("/img/none.png")}}, {{"image", "file:///etc/hostname"}}}).dump());
  auto none = call({{"query", "red fox"}});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no images could be downloaded from available public sources"),
            std::string::npos);
}

}  // namespace
}  // namespace velunor::tools
