/*
 * Checks Google media generation from its naming helpers up to whole tool runs against two fake
 * web services. The helper tests are plain tables of inputs and wanted results. The fixture's
 * google service plays the API and records what it was sent, while foreign stands for a host that
 * must not receive the key. Each run builds a new tool from the fixture's current settings, and a
 * fake pace replaces real waiting. Veo tests set the poll reply before running, and their later
 * checks count on requests recorded earlier in the same test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/fake_web_service.hpp"
#include "app/tools/mediagen/media_gen.hpp"
#include "app/tools/mediagen/mediagen_test_util.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using testing::FakePace;
using testing::FakeWebService;
using testing::reply;

// The eight-byte PNG signature and four filler bytes, enough for content sniffing to recognise the
// type.
const std::string kPNG("\x89PNG\r\n\x1a\n....", 12);

TEST(GoogleMediaNames, ModelsStemsAndExtensions) {
  struct Model {
    const char* kind;
    const char* model;
    const char* want;
  };
  // Aliases are matched on the full identifier without regard to case. "veo-3.1" lacks the google/
  // prefix, so it misses the table and gets the video default. A blank model stays blank, and a
  // kind without a table returns its model unchanged.
  for (const auto& c : std::vector<Model>{{"image", "google/gemini-3-pro-image-PREVIEW", "google/gemini-3-pro-image"},
                                          {" Video ", "google/veo-3.1", "google/veo-3.1-generate-preview"},
                                          {"video", "veo-3.1", "google/gemini-omni-flash-preview"},
                                          {"music", "something/else", "google/lyria-3-clip-preview"},
                                          {"image", " ", ""},
                                          {"other", "x/y", "x/y"}}) {
    EXPECT_EQ(normalizeGoogleMediaModelSelection(c.kind, c.model), c.want) << c.kind << " " << c.model;
  }

  struct Stem {
    std::string prompt, want;
  };
  // Replacement is one dash per character, so ": " gives two, and dashes at the ends are stripped.
  // In the fifth row the two-byte character would straddle the 48-byte limit, so it is dropped
  // whole and 47 letters remain.
  for (const auto& c : std::vector<Stem>{{"Red fox", "red-fox"},
                                         {" What: a Fox? ", "what--a-fox"},
                                         {"a_b.c/d\\e*f\"g<h>i|j\r\nk", "a-b-c-d-e-f-g-h-i-j--k"},
                                         {":?  *", "openrouter-media"},
                                         {std::string(47, 'a') + "\xC3\xA9" + "zz", std::string(47, 'a')},
                                         {std::string(60, 'b'), std::string(48, 'b')}}) {
    std::string got = sanitizeOpenRouterMediaFilename(c.prompt);
    EXPECT_EQ(got, c.want) << c.prompt;
    EXPECT_TRUE(base::validUtf8(got));
  }

  struct Ext {
    std::string mime, bytes, want;
  };
  // Bytes are sniffed only when the type is empty: the last row has PNG bytes but an unknown
  // declared type, and so yields no extension.
  for (const auto& c : std::vector<Ext>{{"image/png", "", ".png"},
                                        {" IMAGE/JPEG ", "", ".jpg"},
                                        {"audio/wav", "", ".wav"},
                                        {"audio/mpeg", "", ".mp3"},
                                        {"video/mp4", "", ".mp4"},
                                        {"", kPNG, ".png"},
                                        {"", "", ""},
                                        {"application/x-thing", kPNG, ""}}) {
    EXPECT_EQ(googleMediaExtension(c.mime, c.bytes), c.want) << c.mime;
  }
}

TEST(GoogleMediaNames, SavingTakesTheMediaExtensionOnlyForBlankOrBin) {
  platform::TempDir root;
  FileAccessPolicy policy{root.path(), false};
  struct Case {
    std::string path, mime, bytes, want;
  };
  // The rows cover a .bin in capitals, a missing extension settled by sniffing, a type without a
  // rule that leaves .bin in place, and a real extension that wins over a differing type. Their
  // directories do not exist beforehand, so saving has to create them.
  for (const auto& c : std::vector<Case>{{"a/out.BIN", "image/webp", "x", "a/out.webp"},
                                         {"b/out", "", kPNG, "b/out.png"},
                                         {"c/out.bin", "text/plain", "x", "c/out.bin"},
                                         {"d/song.mp3", "audio/wav", "RIFF", "d/song.mp3"}}) {
    auto got = saveGoogleMediaBytes(policy, root.file(c.path), c.bytes, c.mime);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, root.file(c.want));
    EXPECT_EQ(platform::readFile(*got).value_or(""), c.bytes);
  }
  // An absolute path outside the policy's root has to be refused by the save itself, not just by
  // the tool's earlier path check.
  EXPECT_FALSE(saveGoogleMediaBytes(policy, "/elsewhere/x.png", "x", "image/png"));
}

class GoogleMedia : public ::testing::Test {
 protected:
  GoogleMedia()
      : google([this](http::ResponseWriter& w, http::Request& r) { route(w, r); }),
        foreign([](http::ResponseWriter& w, http::Request&) { reply(w, 200, "video/mp4", "FOREIGN-MP4"); }) {
    // The trailing slash has to go before paths are joined, or route would see "//v1beta/..." and
    // answer 404.
    env.set(kGoogleAIBaseVariable, google.origin() + "/");
    cfg.GoogleAIEnabled = true;
    // Padded on purpose; the tests expect the header to carry "gk".
    cfg.GoogleAIAPIKey = " gk ";
    cfg.GoogleAIImageModel = "google/gemini-3-pro-image-PREVIEW";
    cfg.GoogleAIVideoModel = "google/veo-3.1";
    cfg.GoogleAIMusicModel = "google/lyria-3-pro-preview";
  }

  // Paths are matched exactly and anything else gets a 404, so a wrongly built URL shows up as a
  // failed call.
  void route(http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.url.path;
    if (p == "/v1beta/interactions") {
      // The answer holds one text and one image whatever kind was asked for, which lets the same
      // reply serve as the "no music data" case.
      OJson answer = {{"id", "int-1"},
                      {"steps", {{{"content", {{{"type", "text"}, {"text", " A red fox. "}},
                                               {{"type", "image"}, {"data", base::base64::encode(kPNG)}, {"mime_type", "image/png"}}}}}}}};
      return reply(w, 200, "application/json", answer.dump());
    }
    if (p == "/v1beta/models/veo-3.1-generate-preview:predictLongRunning") {
      // Says done at once but carries no sample, so the tool still has to poll to get a result.
      return reply(w, 200, "application/json", R"({"name":"operations/op-1","done":true})");
    }
    // Serialised at request time, so a test steers the next run by assigning poll first. The
    // replies used here have no name, which checks that the name from the start reply is kept.
    if (p == "/v1beta/operations/op-1") return reply(w, 200, "application/json", poll.dump());
    if (p == "/files/video.mp4") return reply(w, 200, "", "OWN-MP4");
    if (p == "/moved") {
      w.header().set("Location", foreign.origin() + "/elsewhere.mp4");
      return reply(w, 302, "", "");
    }
    reply(w, 404, "text/plain", "no");
  }

  base::Result<ToolResult> run(const OJson& args) {
    // A new tool per call picks up whatever the test has just changed in cfg.
    return NewGoogleMediaGenerationTool({root.path(), false}, cfg, pace.pacing())->Execute(base::Context::background(), args);
  }

  platform::TempDir root;
  store::VelunorConfig cfg;
  FakePace pace;
  // Declared before google, so it outlives the server whose handler reads it.
  OJson poll;
  FakeWebService google, foreign;
  platform::ScopedEnv env;
};

TEST_F(GoogleMedia, GeneratesAnImage) {
  auto got = run({{"kind", " Image "}, {"prompt", "Red fox"}, {"aspectRatio", "1:1"}});
  ASSERT_TRUE(got) << got.error().message();
  auto sent = google.find("/v1beta/interactions");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "POST");
  EXPECT_EQ(sent->header.get("x-goog-api-key"), "gk");
  EXPECT_EQ(sent->header.get("Content-Type"), "application/json");
  // Compared as text, which also pins the member order. The model has lost its google/ prefix, and
  // without a reference image the input is a plain string.
  EXPECT_EQ(sent->body, R"({"model":"gemini-3-pro-image","input":"Red fox","response_format":{"type":"image","aspect_ratio":"1:1"}})");
  std::string saved = root.file("red-fox.png");
  EXPECT_EQ(got->result["outputPath"], saved);
  EXPECT_EQ(got->result["notes"], "A red fox.");
  // The result keeps the prefixed name, unlike the request body above.
  EXPECT_EQ(got->result["model"], "google/gemini-3-pro-image");
  EXPECT_EQ(got->result["id"], "int-1");
  EXPECT_TRUE(base::startsWith(platform::readFile(saved).value_or(""), "\x89PNG"));
  EXPECT_EQ(got->summary, "Generated image with Google AI model google/gemini-3-pro-image and saved it to " + saved + ".");

  // A reference image goes first, typed by its extension; a missing kind of media names the texts.
  ASSERT_TRUE(platform::writeFileAtomic(root.file("ref.webp"), "RIFFxxxxWEBP"));
  // "song" is accepted as music. The fake sends back an image, so no audio is found and the
  // reply's text ends up in the error.
  auto music = run({{"kind", "song"}, {"prompt", "Calm"}, {"referenceImagePath", "ref.webp"}, {"outputPath", "tune.bin"}});
  ASSERT_FALSE(music);
  EXPECT_EQ(music.error().message(), "Google AI returned no music data. Raw text: A red fox.");
  auto body = base::json::parse(google.seen().back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "lyria-3-pro-preview");
  EXPECT_EQ((*body)["input"][0]["mime_type"], "image/webp");
  EXPECT_EQ((*body)["input"][0]["data"], base::base64::encode("RIFFxxxxWEBP"));
  EXPECT_EQ((*body)["input"][1], base::json::Json({{"text", "Calm"}, {"type", "text"}}));
  EXPECT_EQ((*body)["response_format"], base::json::Json({{"type", "audio"}}));
  // Missing data has to stop the tool before it saves.
  EXPECT_FALSE(fs::exists(root.file("tune.bin")));
}

TEST_F(GoogleMedia, RefusesBeforeAnyRequest) {
  struct Case {
    std::function<void(store::VelunorConfig&)> change;
    OJson args;
    std::string error;
  };
  // The rows follow the order of the checks in Execute. The third has both a blank prompt and a
  // bad kind, and expects the prompt to be reported first.
  for (const auto& c : std::vector<Case>{
           {[](auto& c) { c.GoogleAIEnabled = false; }, {{"kind", "image"}, {"prompt", "x"}}, "Google AI is not enabled in Settings"},
           {[](auto& c) { c.GoogleAIAPIKey = "  "; }, {{"kind", "image"}, {"prompt", "x"}}, "Google AI API key is missing in Settings"},
           {[](auto&) {}, {{"kind", "sculpture"}, {"prompt", " "}}, "prompt is required"},
           {[](auto&) {}, {{"kind", "sculpture"}, {"prompt", "x"}}, "kind must be image, video, or music"},
           {[](auto& c) { c.GoogleAIMusicModel = ""; }, {{"kind", "audio"}, {"prompt", "x"}},
            "no Google AI music model is selected in Settings"},
           {[](auto&) {}, {{"kind", "image"}, {"prompt", "x"}, {"outputPath", "../x.png"}}, "outside"}}) {
    // Settings are put back right after the run, so every row starts from the fixture's values.
    store::VelunorConfig saved = cfg;
    c.change(cfg);
    auto got = run(c.args);
    cfg = saved;
    ASSERT_FALSE(got) << c.error;
    // A substring match, since the last row pins only the word "outside" from the path error.
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
  }
  env.set(kGoogleAIBaseVariable, "http://example.invalid");
  auto plain = run({{"kind", "image"}, {"prompt", "x"}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            "Google AI API URL \"http://example.invalid\" must use https: plain http is allowed only for a loopback host");
  EXPECT_TRUE(google.seen().empty());
}

TEST_F(GoogleMedia, VeoJobs) {
  // An error wins over "done" at the first poll, ten seconds in.
  poll = {{"done", true}, {"error", {{"message", "bad"}, {"code", 3}}}};
  // "videos" is taken as a synonym of video, and with no outputPath the file would be named from
  // the prompt.
  auto failed = run({{"kind", "videos"}, {"prompt", "Fox run"}});
  ASSERT_FALSE(failed);
  // The members print sorted by name, code before message, although the reply lists them the other
  // way round.
  EXPECT_EQ(failed.error().message(), "Google Veo reported an error: map[code:3 message:bad]");
  // One sleep for one poll: the tool waits before it first asks for the status.
  EXPECT_EQ(pace.sleeps, 1);
  EXPECT_EQ(pace.slept, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(root.file("fox-run.mp4")));
  auto start = google.find("/v1beta/models/veo-3.1-generate-preview:predictLongRunning");
  ASSERT_TRUE(start);
  // Aspect ratio and resolution are left out entirely when the arguments are missing, not sent as
  // empty strings.
  EXPECT_EQ(start->body, R"({"instances":[{"prompt":"Fox run"}]})");

  // The sample on the service gets the key; one elsewhere is fetched without it.
  poll = {{"done", true},
          {"response", {{"generateVideoResponse", {{"generatedSamples", {{{"video", {{"uri", google.origin() + "/files/video.mp4"}}}}}}}}}}};
  auto own = run({{"kind", "video"}, {"prompt", "Fox run"}, {"aspectRatio", "16:9"}, {"size", "720p"}});
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(own->result["operation"], "operations/op-1");
  EXPECT_EQ(own->result["model"], "google/veo-3.1-generate-preview");
  EXPECT_EQ(platform::readFile(root.file("fox-run.mp4")).value_or(""), "OWN-MP4");
  EXPECT_EQ(google.find("/files/video.mp4")->header.get("x-goog-api-key"), "gk");
  // A successful run sends three requests, start, poll and download, so the third from the end is
  // this run's start. The size argument travels as resolution.
  EXPECT_EQ(base::json::parse(google.seen()[google.seen().size() - 3].body).value()["instances"][0]["resolution"], "720p");

  // Two ways to leave the service: a sample address on the other host, and one on the service that
  // redirects there.
  for (std::string uri : {foreign.origin() + "/video.mp4", google.origin() + "/moved"}) {
    poll["response"]["generateVideoResponse"]["generatedSamples"][0]["video"]["uri"] = uri;
    auto away = run({{"kind", "video"}, {"prompt", "Fox run"}, {"outputPath", "away.bin"}});
    ASSERT_TRUE(away) << away.error().message();
    // The .bin name is replaced according to the video/mp4 type of the foreign reply.
    EXPECT_EQ(away->result["outputPath"], root.file("away.mp4"));
  }
  ASSERT_EQ(foreign.seen().size(), 2u);
  for (const auto& s : foreign.seen()) EXPECT_FALSE(s.header.has("x-goog-api-key")) << s.path;
  // Shows that the redirect was really followed, so the missing key above also covers that hop.
  EXPECT_EQ(foreign.seen()[1].path, "/elsewhere.mp4");

  // Never done: polls every ten seconds until the clamped limit.
  poll = {{"done", false}};
  pace.sleeps = 0;
  // 5 is raised to 30 seconds, and the waits that start at 0, 10 and 20 make three polls before
  // the deadline.
  auto slow = run({{"kind", "video"}, {"prompt", "Fox run"}, {"timeoutSeconds", 5}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "Google Veo video generation timed out after 30 seconds");
  EXPECT_EQ(pace.sleeps, 3);
  pace.sleeps = 0;
  // A number sent as a string is not read as one, so the default of 600 seconds applies and gives
  // 60 polls.
  EXPECT_EQ(run({{"kind", "video"}, {"prompt", "Fox run"}, {"timeoutSeconds", "45"}}).error().message(),
            "Google Veo video generation timed out after 600 seconds");
  EXPECT_EQ(pace.sleeps, 60);
  // Over-long requests are cut to 900 seconds rather than refused.
  EXPECT_EQ(run({{"kind", "video"}, {"prompt", "Fox run"}, {"timeoutSeconds", 1e6}}).error().message(),
            "Google Veo video generation timed out after 900 seconds");
}

}  // namespace
}  // namespace velunor::tools
