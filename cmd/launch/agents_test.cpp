#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "cmd/launch/integrations.hpp"
#include "cmd/launch/registry.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::launch {
namespace {

class AgentFilesTest : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  void SetUp() override {
    env.set("HOME", tmp.path());
    env.set("TMPDIR", tmp.path());
    env.set("TARNIK_HOST", "http://127.0.0.1:11435");
  }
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
  ASSERT_EQ(v["customModels"].size(), 3u);
  EXPECT_EQ(v["customModels"][1]["id"], "custom:qwen3-coder:480b-cloud-1");
  EXPECT_EQ(v["customModels"][1]["maxOutputTokens"], 65536);
  EXPECT_EQ(v["customModels"][2]["id"], "u");
  EXPECT_EQ(v["sessionDefaultSettings"]["model"], "custom:a-0");
  EXPECT_EQ(v["sessionDefaultSettings"]["reasoningEffort"], "none");
  EXPECT_EQ(v["sessionDefaultSettings"]["autonomy"], "low");
  EXPECT_EQ(v["theme"], "dark");
  EXPECT_EQ(droid.Models(), (std::vector<std::string>{"a", "qwen3-coder:480b-cloud"}));
}

TEST(DroidSettings, ReasoningEffort) {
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
  ASSERT_TRUE(cline.Edit({"m", "n"}));
  auto v = read(rel);
  EXPECT_EQ(v, nlohmann::json::parse(R"({"keep":{"x":1},"tarnikBaseUrl":"http://127.0.0.1:11435",
    "actModeApiProvider":"tarnik","actModeTarnikModelId":"m","actModeTarnikBaseUrl":"http://127.0.0.1:11435",
    "planModeApiProvider":"tarnik","planModeTarnikModelId":"m","planModeTarnikBaseUrl":"http://127.0.0.1:11435",
    "welcomeViewCompleted":true})"));
  EXPECT_EQ(cline.Models(), std::vector<std::string>{"m"});
}

TEST_F(AgentFilesTest, DamagedFilesStayAsTheyAre) {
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
    EXPECT_TRUE(editor(name).Models().empty());
  }
}

}  // namespace
}  // namespace velunor::launch
