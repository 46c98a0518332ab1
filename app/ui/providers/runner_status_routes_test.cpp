// The runner panels: the cloud switch over a real store, the inference hardware from a runner log
// of the test's own, and the upstream check against a registry of ours on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/server/paths.hpp"
#include "app/ui/providers/model_upstream.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "manifest/manifest.hpp"

namespace velunor::ui {
namespace {

namespace fs = std::filesystem;
// Drives the panel routes through the store fixture and compares exact reply bodies, with one
// fixture per panel. The cloud tests count restarts, the inference tests write the log that the
// handler reads, and the upstream tests pair a manifest on disk with a fake registry. Most
// upstream cases call modelUpstreamStatus directly, because the route itself uses a fixed registry
// address; the route test therefore sends only bodies that need no lookup.
const base::Context bg = base::Context::background();

class CloudRoute : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    // Clears any value inherited from the environment, which would otherwise decide the first
    // status instead of the store.
    env.set("TARNIK_NO_CLOUD", std::nullopt);
    // Replaces the restart with a counter, so a test can tell how many saves got that far.
    ui.Restart = [this] { ++restarts; };
  }
  int restarts = 0;
};

TEST_F(CloudRoute, TheSwitchIsStoredAndRestartsTheRunnerEachTime) {
  EXPECT_EQ(call("GET", "/api/v1/cloud").body, "{\"disabled\":false,\"source\":\"none\"}\n");

  // A body without the flag reads as false, so it switches the cloud off.
  auto off = call("POST", "/api/v1/cloud", "{}");
  EXPECT_EQ(off.body, "{\"disabled\":true,\"source\":\"config\"}\n");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(call("POST", "/api/v1/cloud", R"({"enabled":false})").body, "{\"disabled\":true,\"source\":\"config\"}\n");
  EXPECT_EQ(restarts, 2) << "a save that changes nothing still restarts";

  // The environment outranks the store: the save succeeds and restarts, yet the reply still says
  // disabled and names "env" as the source.
  env.set("TARNIK_NO_CLOUD", "1");
  EXPECT_EQ(call("POST", "/api/v1/cloud", R"({"enabled":true})").body, "{\"disabled\":true,\"source\":\"env\"}\n");
  EXPECT_EQ(restarts, 3);

  auto bad = call("POST", "/api/v1/cloud", R"({"enabled":"yes"})");
  EXPECT_EQ(bad.code, 500);
  EXPECT_TRUE(base::startsWith(bad.body, "{\"error\":\"invalid request body: ")) << bad.body;
  // The wrong type is refused before the save, so the count stays at 3.
  EXPECT_EQ(restarts, 3);
}

class InferenceRoute : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    // Points the log lookup into the temporary directory, so a real runner's log on this machine
    // is not read.
    server::setPathsForTesting({tmp.file("velunor.pid"), tmp.file("server.log"), tmp.path()});
  }
};

TEST_F(InferenceRoute, AnswersTheDevicesTheRunnerLogged) {
  // The first device has a quoted name with angle brackets, and the second has no compute or
  // driver. The last line supplies the default context length.
  ASSERT_TRUE(platform::writeFileAtomic(
      tmp.file("server.log"),
      "time=x level=INFO msg=\"inference compute\" id=0 library=CUDA variant=v12 compute=8.6 driver=12.4 "
      "name=\"RTX <3060>\" total=\"12.0 GiB\"\n"
      "time=x level=INFO msg=\"inference compute\" library=cpu variant=avx2 name=cpu total=\"31 GiB\"\n"
      "time=x level=INFO msg=\"vram-based default context\" default_num_ctx=8192\n"));
  auto w = call("GET", "/api/v1/inference-compute");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body,
            R"({"inferenceComputes":[{"library":"CUDA","variant":"v12","compute":"8.6","driver":"12.4",)"
            R"("name":"RTX \u003c3060\u003e","vram":"12.0 GiB"},{"library":"cpu","variant":"avx2","compute":"",)"
            R"("driver":"","name":"cpu","vram":"31 GiB"}],"defaultContextLength":8192})"
            "\n");
}

TEST_F(InferenceRoute, ALogWithoutDevicesFailsWithinItsBudget) {
  // With no device line to find, the lookup runs until the handler's 500 ms limit and reports a
  // timeout.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("server.log"), "time=x level=INFO msg=\"starting\"\n"));
  auto w = call("GET", "/api/v1/inference-compute");
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body,
            "{\"error\":\"failed to get inference info: timeout scanning server log for inference compute "
            "details\"}\n");
  EXPECT_EQ(logLinesWith("msg=\"failed to get inference info\"").size(), 1u);
}

// ---- upstream ----

class Upstream : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    // Sends manifest lookups to the directory that install() writes to.
    env.set("TARNIK_MODELS", models);
  }

  // An installed manifest for `name` modified at `mtime` (Unix seconds); returns its digest.
  std::string install(const std::string& name, int64_t mtime) {
    manifest::Manifest m;
    m.SchemaVersion = 2;
    m.MediaType = "application/vnd.docker.distribution.manifest.v2+json";
    m.Config = {"application/vnd.docker.container.image.v1+json", "sha256:" + std::string(64, 'a'), 10};
    std::string text = manifest::MarshalManifest(m);
    std::string path = models + "/manifests/" + model::ParseName(name).Filepath();
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(platform::writeFileAtomic(path, text));
    // The check compares the file's modification time with the push time, so it is set explicitly
    // instead of being left at the moment of writing.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mtime))));
    // Hashes exactly the bytes written to the file, so a registry that returns this value reports
    // the same digest as the installed manifest.
    return base::crypto::sha256Hex(text);
  }
  // The registry answers HEAD of `path` with these headers.
  void registry(const std::string& path, int status, std::string digest, std::string push = "") {
    // Captures by value, because the route answers after this function's arguments are gone. An
    // empty digest or push leaves its header out altogether.
    reg.route("HEAD " + path, [=](http::ResponseWriter& w, const testing::SeenRequest&) {
      if (!digest.empty()) w.header().set("tarnik-content-digest", digest);
      if (!push.empty()) w.header().set("tarnik-push-time", push);
      w.writeHeader(status);
    });
  }
  responses::ModelUpstreamResponse check(std::string_view model) { return modelUpstreamStatus(bg, reg.origin(), model); }

  std::string models = tmp.file("models");
  testing::FakeProvider reg;
};

TEST_F(Upstream, DecidesStaleFromDigestsAndTimes) {
  // The push times below sit one second to either side of this one, to pin the strict comparison
  // at its boundary.
  const int64_t installed = 1'700'000'000;
  std::string local = install("echo", installed);
  struct Case {
    const char* what;
    std::string digest, push;
    bool stale;
  } cases[] = {
      {"same digest, newer push", local, std::to_string(installed + 100), false},
      {"other digest, no push time", "f00d", "", true},
      {"other digest, unreadable push time", "f00d", "soon", true},
      {"other digest, pushed after the install", "f00d", std::to_string(installed + 1), true},
      {"other digest, pushed before the install", "f00d", std::to_string(installed - 1), false},
      {"other digest, pushed at the install", "f00d", std::to_string(installed), false},
  };
  // Each round registers the same path again with new headers, so the rounds depend on the latest
  // answer being the one served.
  for (const auto& c : cases) {
    registry("/v2/library/echo/manifests/latest", 200, c.digest, c.push);
    auto r = check("echo");
    EXPECT_EQ(r.Stale, c.stale) << c.what;
    EXPECT_EQ(r.Error, "") << c.what;
  }

  // A model that is not installed is stale once the registry knows it; namespace and tag kept.
  registry("/v2/team/coder/manifests/q4", 200, "f00d");
  // Nothing is installed under this name, so only the registry's answer makes it stale.
  EXPECT_TRUE(check("team/coder:q4").Stale);
  EXPECT_EQ(reg.seen("HEAD /v2/team/coder/manifests/q4").size(), 1u);
  EXPECT_FALSE(reg.seen().back().header.get("User-Agent").empty());
}

TEST_F(Upstream, RegistryFailuresAreAnsweredNotRaised) {
  install("echo", 1'700'000'000);
  // Status 200 without a digest is still a failure, even though the model is installed.
  registry("/v2/library/echo/manifests/latest", 200, "");
  EXPECT_EQ(base::json::write(check("echo").toJson()), R"({"stale":false,"error":"no digest header found"})");
  // No route is registered for this name, so the fake registry answers 404.
  EXPECT_EQ(base::json::write(check("nothere:v1").toJson()), R"({"stale":false,"error":"registry returned status 404"})");
  EXPECT_EQ(logLinesWith("failed to check upstream digest").size(), 2u);

  // Nothing listens on this port. Only the presence of an error is checked, not its wording.
  auto closed = modelUpstreamStatus(bg, "http://127.0.0.1:" + std::to_string(testing::ProviderEnv::closedPort()), "echo");
  EXPECT_FALSE(closed.Stale);
  EXPECT_FALSE(closed.Error.empty());

  // A name that would step out of the manifests path is never sent.
  size_t asked = reg.seen().size();
  // The first two names fail on a ".." segment and the last on its tag. The unchanged request
  // count shows that they stop before the network.
  for (const char* name : {"../../admin", "a/../../b:latest", "echo:.."}) EXPECT_FALSE(check(name).Error.empty()) << name;
  EXPECT_EQ(reg.seen().size(), asked);

  // The separate runner's models are not looked up at all.
  EXPECT_EQ(base::json::write(check("odcfnf-shusy::llama3:8b").toJson()), R"({"stale":false})");
  EXPECT_EQ(reg.seen().size(), asked);
}

TEST_F(Upstream, TheRouteChecksItsBody) {
  // An empty and an absent model get the same reply. The third body passes validation but names a
  // model of the separate runner, so it is answered without a lookup.
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"model":""})", "{\"error\":\"model is required\"}\n"},
      {R"({})", "{\"error\":\"model is required\"}\n"},
      {R"({"model":"odcfnf-shusy::x"})", "{\"stale\":false}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("POST", "/api/v1/model/upstream", c.body).body, c.reply) << c.body;
  // Broken JSON fails while the body is read, before the model is looked at.
  auto bad = call("POST", "/api/v1/model/upstream", "[");
  EXPECT_EQ(bad.code, 500);
  EXPECT_TRUE(base::startsWith(bad.body, "{\"error\":\"invalid request body: ")) << bad.body;
}

}  // namespace
}  // namespace velunor::ui
