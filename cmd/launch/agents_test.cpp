/*
 * Checks what the launcher writes into the configuration files of the agents, and what it leaves
 * alone. The fixture points HOME and TMPDIR at a temporary folder; each file test seeds a file
 * there or starts with none, calls Edit on the runner found by name, then reads the result back
 * and compares it. The seeds mix the user's entries with ones the launcher made earlier, since
 * telling these apart is the main rule under test. Pi's helper functions are also called directly,
 * with a fake HTTP runner and a fake command in place of the real ones.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/registry.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "cmd/launch/launch_test_util.hpp"
#include "envconfig/envconfig.hpp"

namespace velunor::launch {
namespace {

class AgentFilesTest : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  void SetUp() override {
    env.set("HOME", tmp.path());
    env.set("TMPDIR", tmp.path());
    // Fixes the address that the expected files below contain.
    env.set("TARNIK_HOST", "http://127.0.0.1:11435");
  }
  // Goes through the registry, so a test also fails when the name leads to a runner that cannot
  // edit files.
  Editor& editor(const std::string& name) {
    auto* e = dynamic_cast<Editor*>(LookupIntegration(name)->runner.get());
    EXPECT_NE(e, nullptr) << name;
    return *e;
  }
  nlohmann::json read(const std::string& rel) { return nlohmann::json::parse(*platform::readFile(tmp.file(rel))); }
};

TEST_F(AgentFilesTest, DroidPutsItsEntriesFirstAndKeepsTheUsers) {
  const std::string rel = ".factory/settings.json";
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.factory"));
  // Three kinds of entry: the user's own, one the launcher wrote earlier under an old index, and a
  // string that is no entry at all. The edit has to keep the first, replace the second and drop
  // the third.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file(rel), R"({
    "customModels": [
      {"model": "mine", "apiKey": "secret", "id": "u"},
      {"model": "a", "apiKey": "tarnik", "id": "custom:a-3"},
      "junk"
    ],
    "sessionDefaultSettings": {"model": "u", "reasoningEffort": "max", "autonomy": "low"},
    "theme": "dark"
  })"));
  Editor& droid = editor("droid");
  EXPECT_EQ(droid.Paths(), std::vector<std::string>{tmp.file(rel)});
  ASSERT_TRUE(droid.Edit({"a", "qwen3-coder:480b-cloud"}));
  std::string text = *platform::readFile(tmp.file(rel));
  // The launcher's entries keep their field order.
  EXPECT_NE(text.find("{\n      \"model\": \"a\",\n      \"displayName\": \"a\",\n      \"baseUrl\": "
                      "\"http://127.0.0.1:11435/v1\",\n      \"apiKey\": \"tarnik\",\n      \"provider\": "
                      "\"generic-chat-completion-api\",\n      \"maxOutputTokens\": 64000,\n      \"supportsImages\": "
                      "false,\n      \"id\": \"custom:a-0\",\n      \"index\": 0\n    }"),
            std::string::npos)
      << text;
  auto v = read(rel);
  // Two requested models plus the user's one, which moves behind them.
  ASSERT_EQ(v["customModels"].size(), 3u);
  // The id is "custom:", the model name and the entry's index, so the second model ends in "-1".
  EXPECT_EQ(v["customModels"][1]["id"], "custom:qwen3-coder:480b-cloud-1");
  // This model gets an output limit of its own, while "a" above got 64000.
  EXPECT_EQ(v["customModels"][1]["maxOutputTokens"], 65536);
  EXPECT_EQ(v["customModels"][2]["id"], "u");
  // The default is named by the entry's id, not by the model name, and replaces the user's "u".
  EXPECT_EQ(v["sessionDefaultSettings"]["model"], "custom:a-0");
  // The seeded "max" is not kept but turned into "none"; the neighbouring "autonomy" stays.
  EXPECT_EQ(v["sessionDefaultSettings"]["reasoningEffort"], "none");
  EXPECT_EQ(v["sessionDefaultSettings"]["autonomy"], "low");
  EXPECT_EQ(v["theme"], "dark");
  EXPECT_EQ(droid.Models(), (std::vector<std::string>{"a", "qwen3-coder:480b-cloud"}));
}

TEST(DroidSettings, ReasoningEffort) {
  // Of these four values "medium" and "none" pass through, while "max" and the empty value become
  // "none".
  for (auto [effort, want] : std::vector<std::pair<std::string, std::string>>{
           {"medium", "medium"}, {"none", "none"}, {"max", "none"}, {"", "none"}}) {
    nlohmann::json in = {{"sessionDefaultSettings", {{"reasoningEffort", effort}}}};
    auto out = updateDroidSettings(in, effort, {"m"});
    EXPECT_EQ(out["sessionDefaultSettings"]["reasoningEffort"], want) << effort;
  }
}

TEST_F(AgentFilesTest, ClineSetsItsEightKeysOnly) {
  const std::string rel = ".cline/data/globalState.json";
  Editor& cline = editor("cline");
  EXPECT_TRUE(cline.Paths().empty());
  ASSERT_TRUE(cline.Edit({}));
  EXPECT_FALSE(platform::fileExists(tmp.path() + "/.cline"));  // nothing asked, nothing made
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.cline/data"));
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file(rel), R"({"keep":{"x":1},"actModeApiProvider":"other"})"));
  // Of the two models only the first is stored, as the next comparison and Models() show.
  ASSERT_TRUE(cline.Edit({"m", "n"}));
  auto v = read(rel);
  // The whole document is compared, so an extra or missing key fails too. "keep" survives,
  // "actModeApiProvider" changes from "other", and the addresses here carry no "/v1".
  EXPECT_EQ(v, nlohmann::json::parse(R"({"keep":{"x":1},"tarnikBaseUrl":"http://127.0.0.1:11435",
    "actModeApiProvider":"tarnik","actModeTarnikModelId":"m","actModeTarnikBaseUrl":"http://127.0.0.1:11435",
    "planModeApiProvider":"tarnik","planModeTarnikModelId":"m","planModeTarnikBaseUrl":"http://127.0.0.1:11435",
    "welcomeViewCompleted":true})"));
  EXPECT_EQ(cline.Models(), std::vector<std::string>{"m"});
}

TEST_F(AgentFilesTest, DamagedFilesStayAsTheyAre) {
  // Each row gives the agent, its file and the start of the expected message. A file that does not
  // parse must stop the edit, because writing a fresh one would lose the user's settings.
  for (auto [name, rel, what] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"cline", ".cline/data/globalState.json", "failed to parse config: "},
           {"droid", ".factory/settings.json", "failed to parse settings file: "}}) {
    ASSERT_TRUE(platform::makeDirs(base::path::dir(tmp.file(rel))));
    ASSERT_TRUE(platform::writeFileAtomic(tmp.file(rel), "{not json"));
    auto r = editor(name).Edit({"m"});
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().message().starts_with(what)) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(", at: " + tmp.file(rel))) << r.error().message();
    EXPECT_EQ(*platform::readFile(tmp.file(rel)), "{not json");
    // Reading the models of a damaged file gives an empty list, not an error.
    EXPECT_TRUE(editor(name).Models().empty());
  }
}

TEST_F(AgentFilesTest, OpenCodeProviderModelsAndRecents) {
  const std::string cfg = ".config/opencode/opencode.json", state = ".local/state/opencode/model.json";
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.config/opencode"));
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.local/state/opencode"));
  // The launcher's entries are known by "_launch" or by a name ending in " [Tarnik]". So "old" and
  // "older" go, as they are not requested, "b" is renewed, and the two entries with neither sign
  // are the user's. The raw string needs its "j" delimiter because the text itself contains a
  // closing bracket followed by a quote.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file(cfg), R"j({"theme":"x","provider":{"tarnik":{
    "name":"Tarnik (local)","options":{"baseURL":"http://elsewhere:1/v1"},"models":{
      "zzz-user":{"name":"mine"},
      "glm-5:cloud":{"name":"my own"},
      "old":{"name":"old","_launch":true},
      "older":{"name":"older [Tarnik]"},
      "b":{"name":"b [Tarnik]","extra":1}}}}})j"));
  nlohmann::json recent = nlohmann::json::array();
  // Twelve entries of another provider and one of the launcher's make 13, more than the 10 that
  // the result may hold.
  for (int i = 0; i < 12; ++i) recent.push_back({{"providerID", "other"}, {"modelID", "m" + std::to_string(i)}});
  recent.push_back({{"providerID", "tarnik"}, {"modelID", "a"}});
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file(state), nlohmann::json::object({{"recent", recent}, {"favorite", nlohmann::json::array({1})}}).dump()));
  Editor& oc = editor("opencode");
  EXPECT_EQ(oc.Paths(), (std::vector<std::string>{tmp.file(cfg), tmp.file(state)}));
  ASSERT_TRUE(oc.Edit({"a", "b", "glm-5:cloud"}));
  auto c = read(cfg);
  EXPECT_EQ(c["theme"], "x");
  // The default model is written as provider and model joined by a slash, using the first
  // requested one.
  EXPECT_EQ(c["model"], "tarnik/a");
  EXPECT_EQ(c["$schema"], std::string(urls::kOpenCodeSchema));
  auto& p = c["provider"]["tarnik"];
  EXPECT_EQ(p["name"], "Tarnik");
  EXPECT_EQ(p["options"]["baseURL"], "http://elsewhere:1/v1");  // an existing address stays
  // A user's entry that is also requested keeps its name and gets no "_launch" mark, but its
  // limits are filled in. "b" loses the suffix, gains the mark and keeps "extra".
  EXPECT_EQ(p["models"], nlohmann::json::parse(R"({
    "zzz-user":{"name":"mine"},
    "glm-5:cloud":{"name":"my own","limit":{"context":202752,"output":131072}},
    "a":{"name":"a","_launch":true},
    "b":{"name":"b","_launch":true,"extra":1}})"));
  // Models() lists the user's "zzz-user" as well, in sorted order.
  EXPECT_EQ(oc.Models(), (std::vector<std::string>{"a", "b", "glm-5:cloud", "zzz-user"}));
  auto s = read(state);
  // The three requested models come first, in the order given, and the other provider's entries
  // fill the remaining seven places: m0 to m6.
  ASSERT_EQ(s["recent"].size(), 10u);
  EXPECT_EQ(s["recent"][0]["modelID"], "a");
  EXPECT_EQ(s["recent"][2]["modelID"], "glm-5:cloud");
  EXPECT_EQ(s["recent"][3]["modelID"], "m0");
  EXPECT_EQ(s["recent"][9]["modelID"], "m6");
  EXPECT_EQ(s["favorite"], nlohmann::json::array({1}));
  // The seed had no "variant"; the edit adds it as an empty object.
  EXPECT_EQ(s["variant"], nlohmann::json::object());
}

TEST_F(AgentFilesTest, OpenCodeFromNothing) {
  Editor& oc = editor("opencode");
  // No path is listed while the files do not exist. After the edit both are, so it creates the
  // folders and the state file too.
  EXPECT_TRUE(oc.Paths().empty());
  ASSERT_TRUE(oc.Edit({"m"}));
  auto c = read(".config/opencode/opencode.json");
  EXPECT_EQ(c["provider"]["tarnik"], nlohmann::json::parse(R"({"npm":"@ai-sdk/openai-compatible","name":"Tarnik",
    "options":{"baseURL":"http://127.0.0.1:11435/v1"},"models":{"m":{"name":"m","_launch":true}}})"));
  EXPECT_EQ(oc.Paths().size(), 2u);
}

TEST(Pi, RebuildsTheModelList) {
  using nlohmann::json;
  // Entries built here carry "new", which shows in the results whether an old entry was kept or
  // built again.
  auto create = [](const std::string& m) { return json{{"id", m}, {"_launch", true}, {"new", true}}; };
  struct Case {
    json old;
    std::vector<std::string> models;
    json want;
  };
  // In the first case "b" goes because it is the launcher's and no longer requested, while "a"
  // stays as it was, with its window. The second also drops the string and the object without an
  // id.
  for (const Case& c : std::vector<Case>{
           {json::parse(R"([{"id":"u"},{"id":"a","_launch":true,"contextWindow":8192},{"id":"b","_launch":true}])"),
            {"a"}, json::parse(R"([{"id":"u"},{"id":"a","_launch":true,"contextWindow":8192}])")},
           // A known cloud model without its window is built again, at the end.
           {json::parse(R"([{"id":"glm-5:cloud","_launch":true},{"id":"u","x":1},"junk",{"noid":1}])"),
            {"glm-5:cloud", "c"},
            json::parse(R"([{"id":"u","x":1},{"id":"glm-5:cloud","_launch":true,"new":true},{"id":"c","_launch":true,"new":true}])")},
           // A repeated launcher's entry is kept once; a non-list starts empty.
           {json::parse(R"([{"id":"a","_launch":true},{"id":"a","_launch":true}])"), {"a"},
            json::parse(R"([{"id":"a","_launch":true}])")},
           {json("nope"), {"a"}, json::parse(R"([{"id":"a","_launch":true,"new":true}])")},
       }) {
    EXPECT_EQ(piRebuildModels(c.old, c.models, create), c.want) << c.old.dump();
  }
}

TEST(Pi, ModelEntriesFromTheRunner) {
  testing::FakeRunner runner;
  // The reply depends on the model name found in the request body; a name it does not know gets a
  // 404.
  runner.handle("POST /api/show", [](const std::string& body) {
    if (body.find("\"seer\"") != std::string::npos) {
      return testing::Reply{200, R"({"capabilities":["completion","vision","thinking"],"model_info":{"general.architecture":"x","seer.context_length":32768.7}})"};
    }
    if (body.find("glm-5:cloud") != std::string::npos) return testing::Reply{200, R"({"capabilities":["completion"]})"};
    return testing::Reply{404, R"({"error":"not found"})"};
  });
  api::Client client{envconfig::Host(), nullptr};
  auto ctx = base::Context::background();
  // The window is found under "seer.context_length" although the architecture is "x", so the key
  // need not start with the architecture's name. The fraction is cut: 32768.7 becomes 32768.
  EXPECT_EQ(piCreateConfig(ctx, client, "seer"), nlohmann::json::parse(
      R"({"id":"seer","_launch":true,"input":["text","image"],"reasoning":true,"contextWindow":32768})"));
  // The reply holds no window, so 202752 comes from the launcher's own limits for this model.
  EXPECT_EQ(piCreateConfig(ctx, client, "glm-5:cloud"), nlohmann::json::parse(
      R"({"id":"glm-5:cloud","_launch":true,"input":["text"],"contextWindow":202752})"));
  // A failed lookup still gives a usable entry, just without details.
  EXPECT_EQ(piCreateConfig(ctx, client, "gone"), nlohmann::json::parse(R"({"id":"gone","_launch":true})"));
}

TEST(Pi, PackageListing) {
  platform::TempDir tmp;
  // The temporary folder comes first, so the script is found before an installed pi.
  platform::ScopedEnv env("PATH", tmp.path() + ":/usr/bin:/bin");
  auto fake = [&](const std::string& body) { ASSERT_TRUE(platform::writeFileAtomic(tmp.file("pi"), "#!/bin/sh\n" + body, 0755)); };
  fake("echo 'User packages:'; echo '  npm:@tarnik/pi-web-search@1.2.0'\n");
  // The listing shows a version, "@1.2.0", and the package still matches when asked for without
  // one.
  EXPECT_EQ(piPackageInstalled("pi", "npm:@tarnik/pi-web-search"), true);
  fake("echo '  npm:other'\n");
  EXPECT_EQ(piPackageInstalled("pi", "npm:@tarnik/pi-web-search"), false);
  fake("exit 4\n");
  EXPECT_EQ(piPackageInstalled("pi", "x").error().message(), "exit status 4");
  fake("echo broken >&2; exit 4\n");
  // Text on standard error is added after the status; with none, as above, the status stands
  // alone.
  EXPECT_EQ(piPackageInstalled("pi", "x").error().message(), "exit status 4: broken");
}

TEST_F(AgentFilesTest, PiFiles) {
  testing::FakeRunner runner;  // nothing known: entries without details
  Editor& pi = editor("pi");
  EXPECT_TRUE(pi.Paths().empty());
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/.pi/agent"));
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file(".pi/agent/settings.json"), R"({"theme":"t","defaultModel":"x"})"));
  ASSERT_TRUE(pi.Edit({"b", "a"}));
  auto m = read(".pi/agent/models.json");
  // The address is the fake runner's, not the one from SetUp, so the runner has to exist before
  // Edit is called.
  EXPECT_EQ(m["providers"]["tarnik"]["baseUrl"], runner.url() + "/v1");
  EXPECT_EQ(m["providers"]["tarnik"]["api"], "openai-completions");
  EXPECT_EQ(m["providers"]["tarnik"]["models"].size(), 2u);
  // "theme" stays, "defaultModel" changes from "x" to the first requested model, and the provider
  // is added.
  EXPECT_EQ(read(".pi/agent/settings.json"), nlohmann::json::parse(R"({"theme":"t","defaultModel":"b","defaultProvider":"tarnik"})"));
  // Sorted, although the edit asked for "b" first.
  EXPECT_EQ(pi.Models(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pi.Paths(), (std::vector<std::string>{tmp.file(".pi/agent/models.json"), tmp.file(".pi/agent/settings.json")}));
}

}  // namespace
}  // namespace velunor::launch
