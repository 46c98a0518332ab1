/*
 * Runs the online tools and their plugin checks against local fake web servers, which record the
 * requests they get, so tests can compare both what a tool returns and what it sent. Environment
 * variables point the tools at these servers; a fixture or test must set them before it runs a
 * tool, or the real service address would be used. The Online base gives a test its own temporary
 * workspace, and the fixtures built on it script one service's answers, including errors,
 * redirects and oversized bodies. Plain tests cover the pure helpers with tables of input and
 * expected output. The last part checks that the settings offered for a plugin really change what
 * its tool does.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/fake_web_service.hpp"
#include "app/tools/online/online_http.hpp"
#include "app/tools/online/online_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "app/store/live_config.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

using FakeService = testing::FakeWebService;

// Headers are set before writeHeader and the body comes last, the order in which they go out on
// the wire.
void json(http::ResponseWriter& w, const OJson& v, int status = 200) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  (void)w.write(v.dump());
}

// Gives a config with this one plugin entry and defaults elsewhere, so a test depends on no saved
// settings.
store::VelunorConfig pluginConfig(const std::string& id, store::VelunorPluginSettings p) {
  store::VelunorConfig cfg;
  cfg.PluginSettings[id] = std::move(p);
  return cfg;
}

// GoogleTest builds a fresh fixture for each test, so the workspace folder and the servers'
// request records do not carry over from one test to the next.
class Online : public ::testing::Test {
 protected:
  base::Result<ToolResult> run(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }
  // The workspace is the temporary folder; an output folder elsewhere, such as /etc, must be
  // refused.
  FileAccessPolicy policy() const { return {root.path(), false}; }
  std::string file(std::string_view name) const { return root.file(name); }
  platform::TempDir root;
};

// --- Pexels ---

TEST(PexelsChoices, KindsOrientationsAndVideoFiles) {
  struct Kind {
    const char* given;
    const char* saved;
    const char* want;
  };
  // A recognised request beats the saved preference: "images" gives photo over a saved "video".
  // With "auto" or nothing given, the saved value decides, and "videos" comes back as written
  // instead of becoming "video". Without a preference, unknown words give photo.
  for (const auto& c : std::vector<Kind>{{"Clips", "", "video"},
                                         {"images", "video", "photo"},
                                         {"auto", " Video ", "video"},
                                         {"", "videos", "videos"},
                                         {"", "", "photo"},
                                         {"anything", "", "photo"}}) {
    EXPECT_EQ(pexelsMediaKind(c.given, c.saved), c.want) << c.given << "/" << c.saved;
  }
  // The given orientation wins and the saved one fills in for an empty one. An unknown given value
  // yields "" and does not fall back to the saved "landscape".
  EXPECT_EQ(pexelsOrientation("Square", "portrait"), "square");
  EXPECT_EQ(pexelsOrientation("", " PORTRAIT "), "portrait");
  EXPECT_EQ(pexelsOrientation("wide", "landscape"), "");

  auto file = [](const char* type, const char* quality, const char* link) {
    return OJson{{"file_type", type}, {"quality", quality}, {"link", link}};
  };
  struct Files {
    OJson files;
    const char* want;
  };
  // The hd MP4 wins over a uhd one listed before it, and a uhd MP4 wins over an hd WebM. In the
  // fourth row the MP4's link is blank, so the WebM's is used, trimmed to "W". An empty list gives
  // an empty link.
  for (const auto& c : std::vector<Files>{
           {OJson::array({file("video/mp4", "uhd", "A"), file("video/mp4", "hd", "B"), file("video/mp4", "sd", "C")}), "B"},
           {OJson::array({file("video/mp4", "uhd", "A"), file("video/webm", "hd", "B")}), "A"},
           {OJson::array({file("Video/MP4", "4k", "A"), file("video/mp4", "uhd", "B")}), "B"},
           {OJson::array({file("video/webm", "hd", " W "), file("video/mp4", "hd", " ")}), "W"},
           {OJson::array(), ""}}) {
    EXPECT_EQ(pexelsVideoLink(c.files), c.want) << c.files.dump();
  }
}

TEST(AssetNames, Sanitize) {
  struct Case {
    const char* in;
    const char* want;
  };
  // In "a:b*c?.mp4" the colon and the star each become "-" and the question mark goes, which
  // leaves "a-b-c.mp4". An ordinary name passes unchanged.
  for (const auto& c : std::vector<Case>{{"a:b*c?.mp4", "a-b-c.mp4"},
                                         {"x\\y/z|w", "x-y-z-w"},
                                         {" <\"quoted\"> ", "quoted"},
                                         {"pexels-photo-123.jpeg", "pexels-photo-123.jpeg"}}) {
    EXPECT_EQ(sanitizeAssetFilename(c.in), c.want) << c.in;
  }
  // The middle of a fallback name is a timestamp, so just its two ends can be compared.
  std::string blank = sanitizeAssetFilename(" ?<> ");
  EXPECT_TRUE(base::startsWith(blank, "pexels-") && base::endsWith(blank, ".bin")) << blank;
}

class Pexels : public Online {
 protected:
  // The handler asks `service` and `other` for their origins when a request arrives. `other` is
  // constructed after `service`, so no request may be made until both exist.
  Pexels()
      : service([this](http::ResponseWriter& w, http::Request& r) {
          // The body ends in a newline on purpose: the expected error text has none, which shows
          // that the tool trims it.
          if (r.url.path == "/v1/search" && r.url.queryValue("query") == "locked") {
            w.writeHeader(401);
            (void)w.write("{\"error\":\"bad key\"}\n");
          } else if (r.url.path == "/v1/search") {
            // The four photos differ in their links: the first has no "original", the second's
            // name decodes to "a:b*c?.mp4", the third's decodes to "..", which must not become a
            // file name, and the fourth's answers 404.
            json(w, {{"photos", OJson::array({{{"id", 7},
                                                {"width", 640},
                                                {"height", 480},
                                                {"url", "https://pexels.example/photo/7"},
                                                {"photographer", " Ann "},
                                                {"alt", " Blue sea "},
                                                {"src", {{"large", service.origin() + "/img/pexels-photo-123.jpeg"}}}},
                                               {{"id", 8}, {"src", {{"original", service.origin() + "/img/a%3Ab%2Ac%3F.mp4"}}}},
                                               {{"id", 9}, {"src", {{"original", service.origin() + "/img/%2E%2E"}}}},
                                               {{"id", 10}, {"src", {{"original", service.origin() + "/img/missing.jpg"}}}}})}});
          } else if (r.url.path == "/videos/search") {
            // The second video has no files, so it must stay in the results with an empty download
            // link.
            json(w, {{"videos", OJson::array({{{"id", 5},
                                                {"duration", 12},
                                                {"user", {{"name", "Bo"}}},
                                                {"video_files", OJson::array({{{"file_type", "video/mp4"},
                                                                               {"quality", "hd"},
                                                                               {"link", service.origin() + "/img/clip.mp4"}}})}},
                                               {{"id", 6}, {"video_files", OJson::array()}}})}});
          } else if (base::startsWith(r.url.path, "/moved")) {
            // The Location carries a query of its own, because a redirect does not take over the
            // query of the first request.
            w.header().set("Location", other.origin() + "/v1/search?query=sea");
            w.writeHeader(302);
          } else if (base::startsWith(r.url.path, "/img/") && r.url.path != "/img/missing.jpg") {
            // The body names the decoded path, so a saved file shows which address it came from.
            w.writeHeader(200);
            (void)w.write("bytes of " + r.url.path);
          } else {
            // This also answers for /img/missing.jpg, the download that has to fail.
            http::error(w, "nothing", 404);
          }
        }),
        other([](http::ResponseWriter& w, http::Request&) { json(w, {{"photos", OJson::array()}}); }) {}

  std::shared_ptr<Tool> tool(store::VelunorPluginSettings p = {.APIKey = "k"}) {
    return NewPexelsMediaSearchTool(policy(), pluginConfig("pexels", std::move(p)));
  }
  FakeService service;
  FakeService other;
  // The tests set this address themselves, as they need different ones: with a trailing slash,
  // under /moved, or on another host. Without a value the tool would use the Pexels address.
  platform::ScopedEnv base{kPexelsBaseVariable, std::nullopt};
};

TEST_F(Pexels, SearchRequestAndErrors) {
  // The trailing slash must not end up as "//v1/search", which the lookup of "/v1/search" below
  // would miss.
  base.set(kPexelsBaseVariable, service.origin() + "/");
  store::VelunorPluginSettings extrasKey;
  // With no APIKey, the "apikey" extra is used, and its spaces are trimmed: " k2 " is sent as
  // "k2".
  extrasKey.Extras = {{"apikey", " k2 "}};
  auto r = run(tool(extrasKey), {{"query", " sea "}, {"orientation", "Square"}, {"perPage", 50}});
  ASSERT_TRUE(r) << r.error().message();
  auto seen = service.find("/v1/search");
  ASSERT_TRUE(seen);
  // Parameters are expected in name order, which lets the query be compared as one string. The
  // requested 50 per page is cut to 20.
  EXPECT_EQ(seen->query, "orientation=square&page=1&per_page=20&query=sea");
  EXPECT_EQ(seen->header.get("Authorization"), "k2");
  EXPECT_EQ(seen->header.get("User-Agent"), "Velunor-AI-Desktop/1.0");
  EXPECT_EQ(r->summary, "Found 4 Pexels photo result(s) for \"sea\".");
  const OJson& first = r->result["results"][0];
  EXPECT_EQ(first["title"], "Blue sea");
  EXPECT_EQ(first["creator"], "Ann");
  EXPECT_EQ(first["downloadUrl"], first["previewUrl"]);  // no "original": the large link
  // Without downloads the list is present and empty, not null.
  EXPECT_EQ(r->result["downloaded"], OJson::array());
  EXPECT_EQ(r->result["orientation"], "square");

  auto denied = run(tool(), {{"query", "locked"}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "Pexels API returned 401 Unauthorized: {\"error\":\"bad key\"}");

  // The request count is taken first, to show that a blank key is refused before anything is sent.
  size_t before = service.seen().size();
  auto blank = run(tool({.APIKey = "  "}), {{"query", "sea"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Pexels API key is required in the Pexels plugin settings");
  EXPECT_EQ(service.seen().size(), before);

  // A key never goes in the clear to another machine, nor to another host after a redirect.
  base.set(kPexelsBaseVariable, std::string("http://pexels.example"));
  // The host is not loopback and the scheme is http, so the keyed address is refused while the URL
  // is built.
  auto clear = run(tool(), {{"query", "sea"}});
  ASSERT_FALSE(clear);
  EXPECT_TRUE(base::startsWith(clear.error().message(), "build Pexels URL: ")) << clear.error().message();
}

TEST_F(Pexels, RedirectElsewhereDropsTheKey) {
  // The search goes to /moved/v1/search, which sends it to the other server.
  base.set(kPexelsBaseVariable, service.origin() + "/moved");
  // This also shows that the redirect was followed: `service` would have answered with four
  // photos, and `other` answers with none.
  auto r = run(tool(), {{"query", "sea"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["count"], 0);
  // The first request must carry the key; otherwise the empty header at the second server would
  // prove nothing.
  EXPECT_EQ(service.find("/moved/v1/search")->header.get("Authorization"), "k");
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_EQ(other.seen()[0].header.get("Authorization"), "");
}

TEST_F(Pexels, VideosAndDownloads) {
  base.set(kPexelsBaseVariable, service.origin());
  auto r = run(tool(), {{"query", "sea"}, {"downloadAssets", true}});
  ASSERT_TRUE(r) << r.error().message();
  std::string folder = file("assets/images/pexels");
  // The third name holds a timestamp, so the expected list borrows it from the result and the next
  // lines check its form. The comparison still fixes three files and their order.
  EXPECT_EQ(r->result["downloaded"],
            OJson::array({folder + "/pexels-photo-123.jpeg", folder + "/a-b-c.mp4", r->result["downloaded"][2]}));
  std::string fallback = r->result["downloaded"][2];
  EXPECT_TRUE(base::startsWith(fallback, folder + "/pexels-") && base::endsWith(fallback, ".bin")) << fallback;
  EXPECT_EQ(platform::readFile(folder + "/a-b-c.mp4").value_or(""), "bytes of /img/a:b*c?.mp4");
  // One failed download leaves no file and does not fail the run; the other three are kept.
  EXPECT_FALSE(fs::exists(folder + "/missing.jpg"));
  // The count is of photos found, not of files saved, so it includes the failed one.
  EXPECT_EQ(r->result["count"], 4);
  // Downloads carry no key.
  for (const auto& s : service.seen()) {
    if (base::startsWith(s.path, "/img/")) {
      EXPECT_EQ(s.header.get("Authorization"), "") << s.path;
    }
  }

  // A relative output folder is taken from the workspace root, so "clips" becomes clips/ inside
  // it. The video without a link is passed over, which leaves one file.
  auto v = run(tool(), {{"query", "waves"}, {"mediaType", "Clips"}, {"downloadAssets", true}, {"outputDir", "clips"}});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->result["provider"], "video");
  EXPECT_EQ(v->result["results"][0]["title"], "Pexels Video 5");
  EXPECT_EQ(v->result["results"][0]["description"], "12s video clip");
  EXPECT_EQ(v->result["results"][1]["downloadUrl"], "");
  EXPECT_EQ(v->result["downloaded"], OJson::array({file("clips/clip.mp4")}));

  // A saved preference of "videos" is reported as written, and photos are searched.
  store::VelunorPluginSettings quirk{.APIKey = "k"};
  quirk.Extras = {{"preferredmedia", "videos"}};
  // A page below 1 does not make the search fail.
  auto q = run(tool(quirk), {{"query", "sea"}, {"page", -3}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->result["mediaType"], "videos");
  EXPECT_EQ(q->result["provider"], "photo");

  // A folder outside the workspace fails the whole run, unlike a single asset that cannot be
  // fetched.
  auto outside = run(tool(), {{"query", "sea"}, {"downloadAssets", true}, {"outputDir", "/etc"}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().message().find("outside the allowed workspace"), std::string::npos);
}

// --- Freesound ---

TEST(FreesoundRules, LicenceFilterAndToken) {
  struct Lic {
    const char* pref;
    const char* want;
  };
  // Preferences match whatever their case and outer spaces. One that is not known, such as
  // "cc-by-sa", gives no filter, so the search is not narrowed.
  for (const auto& c : std::vector<Lic>{{"CC0", "license:\"Creative Commons 0\""},
                                        {" creative commons 0 ", "license:\"Creative Commons 0\""},
                                        {"Attribution", "license:\"Attribution\""},
                                        {"cc-by-nc", "license:\"Attribution NonCommercial\""},
                                        {"NonCommercial", "license:\"Attribution NonCommercial\""},
                                        {"cc-by-sa", ""},
                                        {"", ""}}) {
    EXPECT_EQ(freesoundLicenseFilter(c.pref), c.want) << c.pref;
  }
  struct Tok {
    const char* url;
    bool want;
  };
  const char* base = "https://freesound.org";
  // An explicit 443 equals the https default, and host case does not matter. The host must match
  // by whole labels: freesound.org.example.net begins with the right name and evilfreesound.org
  // ends with it, yet neither may get the key. A preview on the right host is refused too, as its
  // path lacks "/download/".
  for (const auto& c : std::vector<Tok>{{"https://freesound.org/apiv2/sounds/1/download/", true},
                                        {"https://FREESOUND.org:443/apiv2/sounds/1/download/", true},
                                        {"https://cdn.freesound.org/data/download/x.wav", true},
                                        {"https://freesound.org/data/previews/1.mp3", false},
                                        {"https://freesound.org.example.net/apiv2/sounds/1/download/", false},
                                        {"https://evilfreesound.org/apiv2/sounds/1/download/", false},
                                        {"https://other.net/apiv2/sounds/1/download/", false},
                                        {"http://freesound.org/apiv2/sounds/1/download/", false},
                                        {"https://freesound.org:8443/apiv2/sounds/1/download/", false},
                                        {"not a url", false}}) {
    EXPECT_EQ(requiresFreesoundToken(c.url, base), c.want) << c.url;
  }
  // A trailing slash on the base makes no difference, while another port on the same machine does.
  // The fixture below relies on this, with its two local servers told apart by their origins.
  EXPECT_TRUE(requiresFreesoundToken("http://127.0.0.1:8080/apiv2/sounds/1/download/", "http://127.0.0.1:8080/"));
  EXPECT_FALSE(requiresFreesoundToken("http://127.0.0.1:8081/apiv2/sounds/1/download/", "http://127.0.0.1:8080"));
}

class Freesound : public Online {
 protected:
  Freesound()
      : service([this](http::ResponseWriter& w, http::Request& r) {
          const std::string& p = r.url.path;
          if (p == "/apiv2/search/" && r.url.queryValue("query") == "locked") {
            http::error(w, "no", 401);
          } else if (p == "/apiv2/search/") {
            // Sound 1 has just a preview, sound 2 a download on this service, sound 3 a download
            // on the other server and sound 4 one that is too large. Sound 5's preview answers
            // 404, so its download has to be tried next.
            json(w, {{"results", OJson::array({sound(1, service.origin() + "/previews/one.mp3", ""),
                                               sound(2, "", service.origin() + "/apiv2/sounds/2/download/"),
                                               sound(3, "", other.origin() + "/apiv2/sounds/3/download/"),
                                               sound(4, "", service.origin() + "/apiv2/sounds/4/download/huge.wav"),
                                               sound(5, service.origin() + "/previews/gone.mp3",
                                                     service.origin() + "/apiv2/sounds/5/download/five.wav")})}});
          } else if (p == "/apiv2/sounds/4/download/huge.wav") {
            // One byte past the cap, sent in pieces.
            w.writeHeader(200);
            // The pieces add up to 128 x 1,048,576 = 134,217,728 bytes, exactly kMaxAssetBytes,
            // and the "+" after the loop makes it one too many. A change to the cap needs a change
            // here.
            std::string piece(1 << 20, 'h');
            for (int i = 0; i < 128; ++i) {
              // The client may hang up once it has read past the cap, and then a write fails and
              // the handler stops.
              if (!w.write(piece)) return;
            }
            (void)w.write("+");
          } else if (p == "/previews/gone.mp3") {
            http::error(w, "gone", 404);
          } else {
            w.writeHeader(200);
            (void)w.write("audio " + p);
          }
        }),
        other([](http::ResponseWriter& w, http::Request&) {
          w.writeHeader(200);
          (void)w.write("other");
        }) {
    // The members are constructed before this body runs, so the server's origin is already known.
    base.set(kFreesoundBaseVariable, service.origin());
  }
  // The name starts with a space so that the expected "Sound 1" shows trimming. With no preview
  // the "previews" key is left out altogether.
  static OJson sound(int id, const std::string& preview, const std::string& download) {
    OJson s = {{"id", id}, {"name", " Sound " + std::to_string(id)}, {"license", "CC0"}, {"duration", 1.5},
               {"download", download}, {"url", "https://freesound.example/s/" + std::to_string(id)}};
    if (!preview.empty()) s["previews"] = {{"preview-hq-mp3", preview}};
    return s;
  }
  std::shared_ptr<Tool> tool(store::VelunorPluginSettings p = {.APIKey = "k"}) {
    return NewFreesoundSearchTool(policy(), pluginConfig("freesound", std::move(p)));
  }
  FakeService service;
  FakeService other;
  platform::ScopedEnv base;
};

TEST_F(Freesound, SearchRequestAndErrors) {
  store::VelunorPluginSettings saved{.APIKey = "k"};
  saved.Extras = {{"licensepreference", "cc0"}};
  // A page size and a page of 0 are both raised to 1, as the values checked below show.
  auto r = run(tool(saved), {{"query", "rain"}, {"perPage", 0}, {"page", 0}});
  ASSERT_TRUE(r) << r.error().message();
  auto seen = service.find("/apiv2/search/");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->header.get("Authorization"), "Token k");
  EXPECT_EQ(seen->header.get("Accept"), "application/json");
  // The query is parsed first, since the filter's quotes, colon and spaces are escaped in the raw
  // string.
  http::Values q = http::parseQuery(seen->query);
  EXPECT_EQ(q.get("fields"), "id,name,description,previews,license,username,duration,type,url,download,tags");
  EXPECT_EQ(q.get("sort"), "score");
  EXPECT_EQ(q.get("filter"), "license:\"Creative Commons 0\"");
  EXPECT_EQ(q.get("page_size"), "1");
  EXPECT_EQ(q.get("page"), "1");
  // The result repeats the preference as saved, while the request carried the filter made from it.
  EXPECT_EQ(r->result["license"], "cc0");
  EXPECT_EQ(r->result["results"][0]["title"], "Sound 1");
  // sound() sets no tags, and the missing list is reported as null, not as an empty array.
  EXPECT_TRUE(r->result["results"][0]["tags"].is_null());
  EXPECT_EQ(r->summary, "Found 5 Freesound result(s) for \"rain\".");

  auto denied = run(tool(), {{"query", "locked"}});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::startsWith(denied.error().message(), "Freesound API returned 401 Unauthorized: no"))
      << denied.error().message();

  size_t before = service.seen().size();
  // The settings are empty here, so neither APIKey nor an extra can supply a key.
  auto blank = run(tool({}), {{"query", "rain"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Freesound API key is required in the Freesound plugin settings");
  EXPECT_EQ(service.seen().size(), before);
}

TEST_F(Freesound, DownloadsSendTheTokenOnlyToTheService) {
  auto r = run(tool(), {{"query", "rain"}, {"downloadAssets", true}});
  ASSERT_TRUE(r) << r.error().message();
  std::string folder = file("assets/audio/freesound");
  // Files are named after the last path element with a trailing slash ignored, so
  // "/sounds/2/download/" gives "download". Sound 4 is absent because its body passed the cap.
  EXPECT_EQ(r->result["downloaded"],
            OJson::array({folder + "/one.mp3", folder + "/download", folder + "/download", folder + "/five.wav"}));
  const OJson& assets = r->result["downloadedAssets"];
  ASSERT_EQ(assets.size(), 4u);
  EXPECT_EQ(assets[0]["downloadedFrom"], service.origin() + "/previews/one.mp3");
  EXPECT_EQ(assets[2]["downloadedFrom"], other.origin() + "/apiv2/sounds/3/download/");
  // The preview failed, so the entry must name the address that really supplied the file.
  EXPECT_EQ(assets[3]["downloadedFrom"], service.origin() + "/apiv2/sounds/5/download/five.wav");
  EXPECT_EQ(assets[3]["id"], 5);

  // Being on the service's own host is not enough: the preview goes without the token, and the
  // download from the same server carries it.
  EXPECT_EQ(service.find("/previews/one.mp3")->header.get("Authorization"), "");
  EXPECT_EQ(service.find("/apiv2/sounds/2/download/")->header.get("Authorization"), "Token k");
  // The count shows that the other server was really asked, so its empty Authorization header
  // means something.
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_EQ(other.seen()[0].header.get("Authorization"), "");

  // The body past the cap left nothing: no file, no temporary file, no entry.
  EXPECT_FALSE(fs::exists(folder + "/huge.wav"));
  // The body is written beside its target, so a leftover partial file would be in this folder. The
  // search is for "huge" anywhere in a name, not just for the final name.
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename().string().find("huge"), std::string::npos) << e.path();
  }
}

// --- OpenNews ---

class News : public Online {
 protected:
  News()
      : service([](http::ResponseWriter& w, http::Request& r) {
          // An HTML error page stands for a failure that is not JSON; its text must still reach
          // the error message.
          if (r.url.queryValue("category") == "broken") {
            w.header().set("Content-Type", "text/html");
            w.writeHeader(500);
            (void)w.write("<html>down</html>\n");
          } else {
            json(w, {{"path", r.url.path}, {"items", OJson::array({1, 2})}});
          }
        }) {
    // Two trailing slashes check that more than one is removed, as the paths compared below begin
    // with a single "/open".
    base.set(kOpenNewsBaseVariable, service.origin() + "//");
  }
  std::shared_ptr<Tool> tool(store::VelunorPluginSettings p = {}) {
    return NewOpenNewsTool(pluginConfig("opennews", std::move(p)));
  }
  FakeService service;
  platform::ScopedEnv base;
};

TEST_F(News, Requests) {
  store::VelunorPluginSettings withToken;
  withToken.Extras = {{"apitoken", " t1 "}};
  // A category without a query reads the free hot list by GET. The blank subcategory is left out
  // of the query string, and a saved token is sent although this list does not need one.
  auto hot = run(tool(withToken), {{"category", "crypto"}, {"subcategory", " "}});
  ASSERT_TRUE(hot) << hot.error().message();
  // This is a copy, so it stays valid while later calls add to the record.
  auto seen = service.seen().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/open/free_hot");
  EXPECT_EQ(seen.query, "category=crypto");
  EXPECT_EQ(seen.header.get("Authorization"), "Bearer t1");
  EXPECT_EQ(seen.header.get("User-Agent"), "Velunor-AI-Desktop/3.7");
  EXPECT_EQ(seen.header.get("Accept"), "application/json");
  EXPECT_EQ(hot->result["items"], OJson::array({1, 2}));
  EXPECT_EQ(hot->summary, "Retrieved current OpenNews headlines for crypto.");

  // With no arguments the tool lists the categories, and without a token it sends no
  // Authorization.
  auto list = run(tool(), OJson::object());
  ASSERT_TRUE(list);
  EXPECT_EQ(service.seen().back().path, "/open/free_categories");
  EXPECT_EQ(service.seen().back().header.get("Authorization"), "");
  EXPECT_EQ(list->summary, "Retrieved available free OpenNews market categories.");

  // A query takes precedence over the category: the request becomes a POST search, "crypto" does
  // not appear in its body, and the limit of 50 is cut to 20.
  auto search = run(tool({.APIKey = "t2"}), {{"query", "bitcoin"}, {"category", "crypto"}, {"limit", 50}});
  ASSERT_TRUE(search);
  seen = service.seen().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/open/news_search");
  EXPECT_EQ(seen.body, "{\"limit\":20,\"page\":1,\"q\":\"bitcoin\"}");
  EXPECT_EQ(seen.header.get("Content-Type"), "application/json");
  EXPECT_EQ(search->summary, "Retrieved current OpenNews results for \"bitcoin\".");

  // A keyword search without a token must stop before any request, so the count may not grow.
  size_t before = service.seen().size();
  auto noToken = run(tool(), {{"query", "bitcoin"}});
  ASSERT_FALSE(noToken);
  EXPECT_TRUE(base::startsWith(noToken.error().message(), "OpenNews keyword search needs a free OpenNews token"));
  EXPECT_EQ(service.seen().size(), before);

  // The message joins the status, its standard text and the body, with the body's final newline
  // trimmed.
  auto broken = run(tool(), {{"category", "broken"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "OpenNews returned 500 Internal Server Error: <html>down</html>");
}

// --- Wikipedia ---

class Wikipedia : public Online {
 protected:
  Wikipedia()
      : service([](http::ResponseWriter& w, http::Request& r) {
          // The tool calls twice: this path finds the page title, and any other path gets the
          // summary answer further down.
          if (r.url.path == "/w/api.php") {
            if (r.url.queryValue("srsearch") == "zzz") {
              // A search without hits must end the run with an error, not with a request for a
              // page that has no title.
              json(w, {{"query", {{"search", OJson::array()}}}});
            } else {
              // The title holds a slash and a space, two characters that must be escaped when it
              // becomes part of the summary's path.
              json(w, {{"query", {{"search", OJson::array({{{"title", "AC/DC songs"}}})}}}});
            }
            return;
          }
          std::string extract;
          // Twelve sentences are more than the ten the tool will return, so the cut can be seen.
          for (int i = 1; i <= 12; ++i) extract += "Sentence " + std::to_string(i) + ". ";
          json(w, {{"title", "AC/DC songs"},
                   {"description", "list"},
                   {"extract", extract},
                   {"content_urls", {{"desktop", {{"page", "https://en.wikipedia.example/wiki/AC/DC"}}}}}});
        }) {
    base.set(kWikipediaBaseVariable, service.origin());
  }
  FakeService service;
  platform::ScopedEnv base;
};

TEST_F(Wikipedia, SearchThenSummary) {
  // The 25 sentences asked for are limited to 10: the summary must end with "Sentence 10." and
  // hold no eleventh.
  auto r = run(NewWikipediaDataExtractorTool(), {{"query", " acdc "}, {"sentences", 25}});
  ASSERT_TRUE(r) << r.error().message();
  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/w/api.php");
  EXPECT_EQ(seen[0].query, "action=query&format=json&list=search&srlimit=1&srsearch=acdc");
  EXPECT_EQ(seen[0].header.get("User-Agent"), "Velunor-AI-Desktop/3.9 (support@velunor.ai)");
  // The raw target is compared, because a decoded path could not tell an escaped slash from a real
  // one. Unescaped, "AC/DC songs" would be split into two path segments.
  EXPECT_EQ(seen[1].target, "/api/rest_v1/page/summary/AC%2FDC%20songs");
  std::string summary = r->result["summary"];
  EXPECT_TRUE(base::endsWith(summary, "Sentence 10.")) << summary;
  EXPECT_EQ(summary.find("Sentence 11"), std::string::npos);
  EXPECT_EQ(r->result["pageUrl"], "https://en.wikipedia.example/wiki/AC/DC");
  // The fake page has neither a mobile address nor a thumbnail, and both come back as empty
  // strings.
  EXPECT_EQ(r->result["mobileUrl"], "");
  EXPECT_EQ(r->result["thumbnail"], "");
  EXPECT_EQ(r->summary, "Extracted Wikipedia data for AC/DC songs.");

  auto none = run(NewWikipediaDataExtractorTool(), {{"query", "zzz"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no Wikipedia page found for \"zzz\"");
}

TEST(WikipediaExtract, SentenceCut) {
  struct Case {
    const char* text;
    int64_t n;
    const char* want;
  };
  // Just a full stop followed by a space ends a sentence. The one in "3.14" is therefore skipped,
  // while "Dr. " counts as the second, so n = 2 gives "Pi is 3.14 here. Dr.". A text with fewer
  // sentence ends than n is returned whole, trimmed.
  for (const auto& c : std::vector<Case>{{"One. Two. Three.", 2, "One. Two."},
                                         {" One. Two. Three. ", 3, "One. Two. Three."},
                                         {"Pi is 3.14 here. Dr. Who came. End", 2, "Pi is 3.14 here. Dr."},
                                         {"No cut here.", 1, "No cut here."},
                                         {"", 1, ""}}) {
    EXPECT_EQ(shortenWikipediaExtract(c.text, c.n), c.want) << c.text;
  }
}

// --- the plugins of these tools ---

// A plugin entry's settings with one field set, as the store would read it from the file.
store::VelunorConfig withField(const std::string& id, const std::string& key, const std::string& value,
                               store::VelunorPluginSettings base = {}) {
  store::VelunorConfig cfg;
  // An extra goes straight into the map without the seven characters of "extras/":
  // "extras/travelstyle" is stored as "travelstyle".
  if (base::startsWith(key, "extras/")) {
    base.Extras[key.substr(7)] = value;
  } else {
    // A plain key takes the store's own way from JSON to settings, so a field whose key the reader
    // does not know shows up here.
    auto j = store::toJson(store::VelunorConfig{});
    j["pluginSettings"] = {{id, {{key, value}}}};
    auto read = store::fromJson(j);
    EXPECT_TRUE(read) << key;
    if (read) {
      auto p = read->PluginSettings[id];
      // If the reader ignored the key, the entry equals a default one. The lookup above creates
      // such an entry when there is none, so that case is caught as well.
      EXPECT_NE(p, store::VelunorPluginSettings{}) << key << " is not a plugin settings key";
      // Just these two plain settings are copied into the returned config. A plugin field stored
      // in another member would need its own line here, or its value would be lost.
      if (!p.APIKey.empty()) base.APIKey = p.APIKey;
      if (!p.ProjectID.empty()) base.ProjectID = p.ProjectID;
    }
  }
  cfg.PluginSettings[id] = base;
  return cfg;
}

class OnlinePlugins : public Online {
 protected:
  OnlinePlugins()
      : service([](http::ResponseWriter& w, http::Request& r) {
          // The word is searched for anywhere in the header, since the tools send the key
          // differently: alone, after "Token " or after "Bearer ".
          if (r.header.get("Authorization").find("refused") != std::string::npos) {
            json(w, {{"detail", "Invalid token."}}, 401);
          } else {
            // One answer serves all three tools, with an empty list under each name that the media
            // searches look for.
            json(w, {{"photos", OJson::array()}, {"videos", OJson::array()}, {"results", OJson::array()}});
          }
        }) {
    // With these three set, the checks reach this server instead of the real services.
    for (auto v : {kPexelsBaseVariable, kFreesoundBaseVariable, kOpenNewsBaseVariable}) env.set(v, service.origin());
  }
  // What the service saw of the last request: what a setting can change.
  std::string lastRequest() {
    // Settings show up in different places, a media preference in the path or query and a key in
    // the header, so all parts are joined into one string to compare. It is empty before the first
    // request.
    auto all = service.seen();
    if (all.empty()) return "";
    const auto& s = all.back();
    return s.method + " " + s.target + " " + s.header.get("Authorization") + " " + s.body;
  }
  FakeService service;
  platform::ScopedEnv env;
};

TEST_F(OnlinePlugins, EveryFieldIsOneTheToolReads) {
  // Values a tool keeps (others it drops, as an orientation it does not know).
  const std::map<std::string, std::string> values = {{"extras/preferredmedia", "video"},
                                                     {"extras/defaultorientation", "portrait"},
                                                     {"extras/licensepreference", "cc0"}};
  for (const char* id : {"pexels", "freesound", "opennews", "expedia-travel"}) {
    const auto* entry = pluginCatalogue().find(id);
    ASSERT_TRUE(entry) << id;
    // The travel plugin has no check, and the other three must have one.
    EXPECT_EQ(static_cast<bool>(entry->Check), std::string_view(id) != "expedia-travel") << id;
    for (const auto& f : entry->Fields) {
      // Other fields get a marker made from their name. "extras/travelstyle" gives
      // "marker-travelstyle"; "apiKey" has no slash, so find returns npos, adding 1 wraps to 0 and
      // the whole key is used.
      std::string value = values.contains(f.Key) ? values.at(f.Key) : "marker-" + f.Key.substr(f.Key.find('/') + 1);
      store::VelunorPluginSettings keyed{.APIKey = "k"};
      if (std::string_view(id) == "expedia-travel") {
        // This tool sends no request to compare, so the saved value has to appear in its result.
        auto r = run(NewExpediaTravelSearchTool(withField(id, f.Key, value)), {{"destination", "Rome"}});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_NE(r->result.dump().find(value), std::string::npos) << f.Key;
        continue;
      }
      base::Context ctx = base::Context::background();
      (void)entry->Check(ctx, pluginConfig(id, keyed));  // the baseline: the key alone
      // The baseline is taken again for each field, so the comparison is with the key alone and
      // not with the previous field's request.
      std::string before = lastRequest();
      // For apiKey the settings start empty, so the marker takes the place of the baseline's "k".
      // Other fields keep "k", because the check needs a key to send its search.
      auto r = entry->Check(ctx, withField(id, f.Key, value, f.Key == "apiKey" ? store::VelunorPluginSettings{} : keyed));
      EXPECT_TRUE(r.OK) << id << " " << f.Key << ": " << r.Message;
      // A field that the tool ignores would repeat the baseline request exactly, and this is where
      // it is found out.
      EXPECT_NE(lastRequest(), before) << id << " " << f.Key << " changes nothing the tool sends";
    }
  }
}

TEST_F(OnlinePlugins, ChecksAnswerWithTheServicesWords) {
  // Rows cover an accepted key, a refused one and no key. OpenNews is the exception for the last:
  // it succeeds without a token, with a message that says what still needs one.
  struct Case {
    const char* id;
    store::VelunorPluginSettings settings;
    bool ok;
    std::string message;
  } cases[] = {
      {"pexels", {.APIKey = "k"}, true, "Pexels accepted the API key."},
      {"pexels", {.APIKey = "refused"}, false, "Pexels API returned 401 Unauthorized: {\"detail\":\"Invalid token.\"}"},
      {"pexels", {}, false, "Pexels API key is required in the Pexels plugin settings"},
      {"freesound", {.APIKey = "k"}, true, "Freesound accepted the API key."},
      {"freesound", {.APIKey = "refused"}, false, "Freesound API returned 401 Unauthorized: {\"detail\":\"Invalid token.\"}"},
      {"opennews", {.APIKey = "t"}, true, "OpenNews accepted the token."},
      {"opennews", {.APIKey = "refused"}, false, "OpenNews returned 401 Unauthorized: {\"detail\":\"Invalid token.\"}"},
      {"opennews", {}, true, "OpenNews answered; free headlines work without a token, keyword search needs one."},
  };
  for (const auto& c : cases) {
    // The check is reached through the catalogue, so the entry's registration is tested together
    // with its search.
    auto r = pluginCatalogue().find(c.id)->Check(base::Context::background(), pluginConfig(c.id, c.settings));
    EXPECT_EQ(r.OK, c.ok) << c.id << " " << c.settings.APIKey;
    EXPECT_EQ(r.Message, c.message) << c.id;
  }
  // Each check is one request: the tool's own search, the smallest page of it.
  auto seen = service.seen();
  ASSERT_FALSE(seen.empty());
  // The page size is read from the recorded requests, where Pexels calls it per_page and Freesound
  // page_size; both come from the check's perPage of 1.
  EXPECT_EQ(http::parseQuery(service.find("/v1/search")->query).get("per_page"), "1");
  EXPECT_EQ(http::parseQuery(service.find("/apiv2/search/")->query).get("page_size"), "1");
}

}  // namespace
}  // namespace velunor::tools
