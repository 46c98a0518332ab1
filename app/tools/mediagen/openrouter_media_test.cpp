/*
 * Runs the OpenRouter media tool against two fake web services: one plays the API, the other a
 * foreign host that serves downloads and polling replies. A test fills in the canned replies,
 * calls `run`, and then checks the result, the files written under a temporary root and the
 * requests the fakes recorded. The clock moves only when the tool sleeps, so poll limits are
 * reached without real waiting. Extension choice and the video body's hints are tested directly,
 * without a service.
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

TEST(OpenRouterMediaNames, ExtensionsAndVideoHints) {
  EXPECT_EQ(extensionForMime("image/webp", ".png"), ".webp");
  EXPECT_EQ(extensionForMime("image/jpeg; q=0.9", ".png"), ".jpeg");
  EXPECT_EQ(extensionForMime("audio/flac", ".bin"), ".flac");
  EXPECT_EQ(extensionForMime("application/x-velunor-none", ".png"), ".png");
  EXPECT_EQ(extensionForMime("", ".png"), ".png");
  EXPECT_EQ(extensionForMime("garbage", ".png"), ".png");

  struct Hint {
    OJson args;
    OJson want;
  };
  // The tool's hints are looser than the service's fields: a size with a "p" and no "x" goes out
  // as "resolution", a duration of 8.7 is cut to 8, and a zero, negative or text duration is left
  // out instead of failing.
  for (const auto& c : std::vector<Hint>{
           {{{"size", "720p"}}, {{"model", "m"}, {"prompt", "p"}, {"resolution", "720p"}}},
           {{{"size", " 1080P "}}, {{"model", "m"}, {"prompt", "p"}, {"resolution", "1080P"}}},
           {{{"size", "1280x720"}}, {{"model", "m"}, {"prompt", "p"}, {"size", "1280x720"}}},
           {{{"size", "auto"}}, {{"model", "m"}, {"prompt", "p"}, {"size", "auto"}}},
           {{{"durationSeconds", 8.7}, {"aspectRatio", "16:9"}}, {{"model", "m"}, {"prompt", "p"}, {"aspect_ratio", "16:9"}, {"duration", 8}}},
           {{{"durationSeconds", 0}}, {{"model", "m"}, {"prompt", "p"}}},
           {{{"durationSeconds", -3}}, {{"model", "m"}, {"prompt", "p"}}},
           {{{"durationSeconds", "5"}}, {{"model", "m"}, {"prompt", "p"}}}}) {
    EXPECT_EQ(openRouterVideoBody("m", " p ", c.args), c.want) << c.args.dump();
  }
}

class OpenRouterMedia : public ::testing::Test {
 protected:
  OpenRouterMedia()
      : openrouter([this](http::ResponseWriter& w, http::Request& r) { route(w, r); }),
        cdn([](http::ResponseWriter& w, http::Request& r) {
          if (r.url.path == "/poll") return reply(w, 200, "application/json", R"({"status":"pending"})");
          reply(w, 200, "video/mp4", "MP4-BYTES");
        }) {
    // Must be set before `run`, since the tool looks up its service address on each execution.
    // Without it the requests would go to the default address.
    env.set(kOpenRouterBaseVariable, openrouter.origin());
    cfg.OpenRouterEnabled = true;
    cfg.OpenRouterAPIKey = "ork";
    cfg.OpenRouterImageModel = "img/model";
    cfg.OpenRouterVideoModel = "vid/model";
  }

  void route(http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.url.path;
    if (p == "/api/v1/chat/completions") return reply(w, 200, "application/json", completion.dump());
    if (p == "/api/v1/videos") return reply(w, 200, "application/json", job.dump());
    if (base::startsWith(p, "/api/v1/videos/")) {
      // Polls are answered from the front of the list, one entry per request. Once the list is
      // empty the job stays "queued", so a test that supplies no final status runs into the time
      // limit.
      OJson next = polls.empty() ? OJson{{"status", "queued"}} : polls.front();
      if (!polls.empty()) polls.erase(polls.begin());
      return reply(w, 200, "application/json", next.dump());
    }
    reply(w, 404, "text/plain", "no");
  }

  base::Result<ToolResult> run(const OJson& args) {
    // A new tool is built per call and takes `cfg` as it is now, so a test can change settings
    // between runs. The pacing refers back to `pace`, so its clock and sleep count carry over from
    // run to run.
    return NewOpenRouterMediaGenerationTool({root.path(), false}, cfg, pace.pacing())
        ->Execute(base::Context::background(), args);
  }

  platform::TempDir root;
  store::VelunorConfig cfg;
  FakePace pace;
  // Declared before the fake services, because `route` reads these replies. Members are destroyed
  // in reverse order, so the data outlasts the server that uses it.
  OJson completion, job;
  std::vector<OJson> polls;
  FakeWebService openrouter, cdn;
  platform::ScopedEnv env;
};

TEST_F(OpenRouterMedia, SavesTheFirstImage) {
  std::string webp = "RIFF....WEBPVP8 ";
  // The first choice has no images and must be skipped, not refused. In the second, "image_url"
  // has to win over "url", whose address is not served by either fake.
  completion = {{"id", "gen-1"},
                {"choices", {{{"message", {{"content", "no image here"}}}},
                             {{"message", {{"images", {{{"image_url", "data:image/webp;base64," + base::base64::encode(webp)},
                                                        {"url", "https://ignored.test/x.png"}}}}}}}}}};
  auto got = run({{"kind", "Images"}, {"prompt", "Red fox"}, {"outputPath", "art/out"}, {"size", "1024x1024"}});
  ASSERT_TRUE(got) << got.error().message();
  // The requested "art/out" has no extension, so ".webp" comes from the data URL's media type, and
  // the "art" directory is created on the way.
  EXPECT_EQ(got->result["outputPath"], root.file("art/out.webp"));
  EXPECT_EQ(platform::readFile(root.file("art/out.webp")).value_or(""), webp);
  EXPECT_EQ(got->result["id"], "gen-1");
  auto sent = openrouter.find("/api/v1/chat/completions");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header.get("Authorization"), "Bearer ork");
  EXPECT_EQ(sent->header.get("HTTP-Referer"), "https://velunor.ai");
  EXPECT_EQ(sent->header.get("X-Title"), "Velunor AI");
  EXPECT_EQ(sent->body, R"({"model":"img/model","modalities":["text","image"],"messages":[{"role":"user","content":"Red fox\nSize: 1024x1024"}],"stream":false})");

  // A downloadable image comes from its URL, with none of our headers.
  completion = {{"id", "gen-2"}, {"choices", {{{"message", {{"images", {{{"url", cdn.origin() + "/pic"}}}}}}}}}};
  auto fetched = run({{"kind", "image"}, {"prompt", "Red fox"}});
  ASSERT_TRUE(fetched) << fetched.error().message();
  // The fake serves this as video/mp4, yet the file is a PNG by name: the default path already
  // ends in ".png", and the media type is asked only when a path has no extension.
  EXPECT_EQ(fetched->result["outputPath"], root.file("red-fox.png"));
  EXPECT_FALSE(cdn.seen().back().header.has("Authorization"));

  // Here "image_url" is an object instead of a text. That fails the parse of the whole reply,
  // while an empty choice list parses well and ends in the "no image payload" message.
  completion = {{"choices", {{{"message", {{"images", {{{"image_url", {{"url", "x"}}}}}}}}}}}};
  auto odd = run({{"kind", "image"}, {"prompt", "Red fox"}});
  ASSERT_FALSE(odd);
  EXPECT_TRUE(base::startsWith(odd.error().message(), "parse OpenRouter media response: ")) << odd.error().message();
  completion = {{"choices", OJson::array()}};
  EXPECT_EQ(run({{"kind", "image"}, {"prompt", "Red fox"}}).error().message(),
            "OpenRouter returned no image payload. Try a different image generator model in Settings");
}

TEST_F(OpenRouterMedia, VideoReceiptsAndWaits) {
  job = {{"id", "job-1"}, {"polling_url", openrouter.origin() + "/api/v1/videos/job-1"}, {"status", "queued"}, {"usage", {{"cost", 1}}}};
  auto receipt = run({{"kind", "videos"}, {"prompt", "Fox run"}, {"size", "720p"}});
  ASSERT_TRUE(receipt) << receipt.error().message();
  std::string path = root.file("fox-run.json");
  EXPECT_EQ(receipt->result["outputPath"], path);
  EXPECT_EQ(receipt->result["pollingUrl"], job["polling_url"]);
  // The receipt is compared byte for byte, so key order, indentation and the final line break
  // count. Fields the reply left out still appear, as an empty text or null.
  EXPECT_EQ(platform::readFile(path).value_or(""),
            "{\n  \"id\": \"job-1\",\n  \"generation_id\": \"\",\n  \"polling_url\": \"" + job["polling_url"].get<std::string>() +
                "\",\n  \"status\": \"queued\",\n  \"unsigned_urls\": null,\n  \"error\": null,\n  \"usage\": {\n    \"cost\": 1\n  }\n}\n");
  EXPECT_EQ(openrouter.find("/api/v1/videos")->body, R"({"model":"vid/model","prompt":"Fox run","resolution":"720p"})");

  // The padded, capitalised status must count as completed, yet reach the result unchanged. The
  // default "fox-run.json" becomes "fox-run.mp4" because a video is saved instead of a receipt.
  polls = {{{"status", " Completed "}, {"generation_id", "g-9"}, {"unsigned_urls", {cdn.origin() + "/video.mp4"}}}};
  auto waited = run({{"kind", "video"}, {"prompt", "Fox run"}, {"waitForCompletion", true}});
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(waited->result["outputPath"], root.file("fox-run.mp4"));
  EXPECT_EQ(waited->result["generationId"], "g-9");
  EXPECT_EQ(waited->result["status"], " Completed ");
  EXPECT_EQ(platform::readFile(root.file("fox-run.mp4")).value_or(""), "MP4-BYTES");
  EXPECT_EQ(openrouter.find("/api/v1/videos/job-1")->header.get("Authorization"), "Bearer ork");
  EXPECT_FALSE(cdn.find("/video.mp4")->header.has("Authorization"));
  EXPECT_EQ(pace.sleeps, 0) << "the first poll comes at once";
}

TEST_F(OpenRouterMedia, PollingKeepsTheKeyAtHome) {
  // A foreign polling address with an id: asked for by id on the service, the foreign host never.
  job = {{"id", "job/7"}, {"polling_url", cdn.origin() + "/poll"}, {"status", "queued"}};
  polls = {{{"status", "processing"}}, {{"status", "failed"}}};
  // No `waitForCompletion` here: the ".MP4" ending alone, in any letter case, makes the tool poll.
  // The first status, "processing", costs one sleep and the second ends the job.
  auto failed = run({{"kind", "video"}, {"prompt", "Fox run"}, {"outputPath", "clip.MP4"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "OpenRouter video job job/7 ended with status failed: <nil>");
  EXPECT_EQ(pace.sleeps, 1);
  EXPECT_TRUE(openrouter.find("/api/v1/videos/job/7"));
  // The slash in the id must be escaped in the raw target, or the id would split into two path
  // segments.
  EXPECT_EQ(openrouter.seen().back().target, "/api/v1/videos/job%2F7");
  EXPECT_TRUE(cdn.seen().empty());
  EXPECT_FALSE(fs::exists(root.file("clip.MP4")));

  // Without an id the foreign address is read, keyless; the limit ends the wait.
  job = {{"polling_url", cdn.origin() + "/poll"}, {"status", "queued"}};
  pace.sleeps = 0;
  // The limit is 5 seconds but one pause is 30, so the clock is past the deadline after a single
  // poll. The message has two spaces in a row because the job has no id.
  auto slow = run({{"kind", "video"}, {"prompt", "Fox run"}, {"waitForCompletion", true}, {"timeoutSeconds", 5}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "OpenRouter video job  did not complete before timeout; status is pending");
  EXPECT_EQ(pace.sleeps, 1);
  ASSERT_EQ(cdn.seen().size(), 1u);
  EXPECT_FALSE(cdn.seen()[0].header.has("Authorization"));
  EXPECT_FALSE(fs::exists(root.file("fox-run.mp4")));
  EXPECT_FALSE(fs::exists(root.file("fox-run.json")));

  job = {{"status", "queued"}};
  EXPECT_EQ(run({{"kind", "video"}, {"prompt", "Fox run"}, {"waitForCompletion", true}}).error().message(),
            "OpenRouter video response did not include a polling URL");
  // With an id and no polling address the job is asked for by id. The error object is printed with
  // its keys sorted, so "code" comes before "message".
  job = {{"id", "j"}, {"status", "queued"}};
  polls = {{{"status", "expired"}, {"error", {{"message", "late"}, {"code", 4}}}}};
  EXPECT_EQ(run({{"kind", "video"}, {"prompt", "x"}, {"waitForCompletion", true}}).error().message(),
            "OpenRouter video job j ended with status expired: map[code:4 message:late]");
}

TEST_F(OpenRouterMedia, RefusesBeforeAnyRequest) {
  struct Case {
    std::function<void(store::VelunorConfig&)> change;
    OJson args;
    std::string error;
  };
  // These cases also pin the order of the checks: with a wrong kind and an empty prompt together,
  // the prompt is reported.
  for (const auto& c : std::vector<Case>{
           {[](auto& c) { c.OpenRouterEnabled = false; }, {{"kind", "image"}, {"prompt", "x"}}, "OpenRouter is not enabled in Settings"},
           {[](auto& c) { c.OpenRouterAPIKey = " "; }, {{"kind", "image"}, {"prompt", "x"}}, "OpenRouter API key is missing in Settings"},
           {[](auto&) {}, {{"kind", "music"}, {"prompt", ""}}, "prompt is required"},
           {[](auto&) {}, {{"kind", "music"}, {"prompt", "x"}}, "kind must be image or video"},
           {[](auto& c) { c.OpenRouterVideoModel = " "; }, {{"kind", "video"}, {"prompt", "x"}},
            "no OpenRouter video generator model is selected in Settings"}}) {
    store::VelunorConfig saved = cfg;
    c.change(cfg);
    auto got = run(c.args);
    // Restored before the assertions, because a failed ASSERT leaves the test at once and the next
    // case needs the full settings.
    cfg = saved;
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Comes last because it replaces the fake's address for the rest of the test. Plain http to a
  // host that is not loopback is refused before the key is sent.
  env.set(kOpenRouterBaseVariable, "http://openrouter.example");
  EXPECT_EQ(run({{"kind", "image"}, {"prompt", "x"}}).error().message(),
            "OpenRouter API URL \"http://openrouter.example\" must use https: plain http is allowed only for a loopback "
            "host");
  EXPECT_TRUE(openrouter.seen().empty());
}

}  // namespace
}  // namespace velunor::tools
