/*
 * Runs the config functions against real files in a temporary folder, with the environment pointed
 * there so that the user's own settings stay untouched. The tests put a file in place, call one or
 * more functions, then compare the returned Config, the error text or the exact bytes on disk.
 * They cover the two locations, the move from the older one, and what a damaged file does.
 */
#include "cmd/config/config.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  // Built from tmp, which therefore has to be declared first.
  std::string cli = tmp.path() + "/data/Velunor AI/cli";
  void SetUp() override {
    env.set("HOME", tmp.path() + "/home");
    env.set("LOCALAPPDATA", tmp.path() + "/data");
    env.set("TMPDIR", tmp.path());
    env.set("VELUNOR_ISOLATED_RUNTIME", "1");
  }
};

TEST_F(ConfigTest, Locations) {
  EXPECT_EQ(*configPath(), cli + "/config.json");
  EXPECT_EQ(*legacyConfigPath(), cli + "/config/config.json");
  env.set("VELUNOR_ISOLATED_RUNTIME", "true");  // only "1" isolates
  EXPECT_EQ(*configPath(), tmp.path() + "/home/.tarnik/config.json");
}

TEST_F(ConfigTest, MissingFileIsEmptyAndCreatesNothing) {
  auto c = load();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Integrations.empty());
  EXPECT_EQ(c->LastModel, "");
  // Reading alone must not create even the outermost data folder.
  EXPECT_FALSE(platform::fileExists(tmp.path() + "/data"));
  EXPECT_TRUE(LoadIntegration("claude").error().is(base::ErrorKind::NotFound));
}

TEST_F(ConfigTest, MigratesAValidOlderFileOnly) {
  ASSERT_TRUE(platform::makeDirs(cli + "/config"));
  ASSERT_TRUE(platform::writeFileAtomic(cli + "/config/config.json", "{oops"));
  auto c = load();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Integrations.empty());
  // Text that is not JSON is not moved: load gives empty settings and the older file stays for the
  // second half of the test.
  EXPECT_TRUE(platform::fileExists(cli + "/config/config.json"));

  ASSERT_TRUE(platform::writeFileAtomic(cli + "/config/config.json", R"({"integrations":{"pi":{"models":["m"]}},"last_model":"m"})"));
  c = load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->LastModel, "m");
  EXPECT_EQ(c->Integrations["pi"].Models, std::vector<std::string>{"m"});
  // The emptied folder goes along with the file.
  EXPECT_FALSE(platform::fileExists(cli + "/config"));
  EXPECT_TRUE(platform::fileExists(cli + "/config.json"));
}

TEST_F(ConfigTest, ChangesKeepTheRestAndWriteTheFileShape) {
  ASSERT_TRUE(platform::makeDirs(cli));
  ASSERT_TRUE(platform::writeFileAtomic(cli + "/config.json",
      R"({"integrations":{"claude":{"models":["a"],"aliases":{"x":"y"},"onboarded":true}},"last_selection":"claude"})"));
  // The capital C finds the existing "claude" entry, whose aliases and onboarded flag must survive
  // the new models.
  ASSERT_TRUE(SaveIntegration("Claude", {"b", "c"}));
  ASSERT_TRUE(MarkIntegrationOnboarded("Pi"));
  ASSERT_TRUE(SetLastModel("b"));
  EXPECT_EQ(*platform::readFile(cli + "/config.json"),
            "{\n"
            "  \"integrations\": {\n"
            "    \"claude\": {\n"
            "      \"models\": [\n        \"b\",\n        \"c\"\n      ],\n"
            "      \"aliases\": {\n        \"x\": \"y\"\n      },\n"
            "      \"onboarded\": true\n"
            "    },\n"
            "    \"pi\": {\n      \"models\": null,\n      \"onboarded\": true\n    }\n"
            "  },\n"
            "  \"last_model\": \"b\",\n"
            "  \"last_selection\": \"claude\"\n"
            "}");
  EXPECT_EQ(SaveIntegration("", {"a"}).error().message(), "app name cannot be empty");
  EXPECT_EQ(SaveAliases("", {}).error().message(), "app name cannot be empty");
}

TEST_F(ConfigTest, DamagedFileNamesItself) {
  ASSERT_TRUE(platform::makeDirs(cli));
  // Valid JSON of the wrong shape: models is a string, so the parse succeeds and decode refuses
  // it.
  ASSERT_TRUE(platform::writeFileAtomic(cli + "/config.json", R"({"integrations":{"a":{"models":"x"}}})"));
  auto c = load();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("failed to parse config: ")) << c.error().message();
  EXPECT_TRUE(c.error().message().ends_with(", at: " + cli + "/config.json")) << c.error().message();
  // The change fails at its load step, before any write, so the damaged file keeps its exact text.
  EXPECT_FALSE(SetLastModel("m"));
  EXPECT_EQ(*platform::readFile(cli + "/config.json"), R"({"integrations":{"a":{"models":"x"}}})");
}

}  // namespace
}  // namespace velunor::config
