/*
 * Exercises the OpenClaw integration from the outside: a test plants JSON files, calls a launcher
 * function, then parses the files back and compares whole values, so a lost or extra key shows up
 * as well as a wrong one. The fixture tests work in a temporary home folder, and a fake runner
 * stands in for the model server where a model list is edited. The plain tests at the end cover
 * version, archive-name and text rules and the check for missing programs. HOME, PATH and other
 * variables are process-wide state, so they must be set before the call under test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/launch/integrations.hpp"
#include "cmd/launch/launch_test_util.hpp"
#include "cmd/launch/registry.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::launch {
namespace {

using nlohmann::json;

// Moves HOME and TMPDIR into a fresh folder, so paths built from the home folder land under `tmp`
// and can be planted and read back by relative name.
class OpenclawFiles : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  void SetUp() override {
    env.set("HOME", tmp.path());
    env.set("TMPDIR", tmp.path());
  }
  // Creates the parent folders first, so a test can plant a deep path in one call. ASSERT_TRUE
  // needs a void function, and a failure here returns from put alone.
  void put(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(platform::makeDirs(base_dir(tmp.file(rel))));
    ASSERT_TRUE(platform::writeFileAtomic(tmp.file(rel), text));
  }
  // Cuts at the last slash: "/t/.openclaw/openclaw.json" gives "/t/.openclaw".
  static std::string base_dir(const std::string& p) { return p.substr(0, p.rfind('/')); }
  json read(const std::string& rel) { return json::parse(*platform::readFile(tmp.file(rel))); }
  // Neither the lookup nor the cast is checked: "openclaw" must be registered and its runner must
  // also implement Editor.
  Editor& editor() { return *dynamic_cast<Editor*>(LookupIntegration("openclaw")->runner.get()); }
};

TEST_F(OpenclawFiles, EditSettlesTheModelList) {
  testing::FakeRunner runner;
  runner.handle("POST /api/show", [](const std::string& body) {
    // The quotes belong to the search: a bare letter a would also match inside other words of the
    // request body.
    if (body.find("\"a\"") != std::string::npos) {
      return testing::Reply{200, R"({"capabilities":["vision","thinking"],"model_info":{"x.context_length":4096}})"};
    }
    if (body.find("glm-5:cloud") != std::string::npos) return testing::Reply{200, R"({"remote_model":"glm-5"})"};
    return testing::Reply{404, R"({"error":"not found"})"};
  });
  // Starts with a foreign key, a fallback list and two stored models, to show what Edit keeps. Of
  // these models only "b" is selected again; "c" must vanish.
  put(".openclaw/openclaw.json", R"({"keep":1,"agents":{"defaults":{"model":{"fallbacks":["z"]}}},
    "models":{"providers":{"tarnik":{"models":[{"id":"b","alias":"bee","name":"old"},{"id":"c"}]}}}})");
  // In s1 both the model override and its provider override must go, and s3, which is no object,
  // must pass through unchanged.
  put(".openclaw/agents/main/sessions/sessions.json",
      R"({"s1":{"model":"b","modelOverride":"c","providerOverride":"p"},"s2":{"model":"old"},"s3":"x"})");
  ASSERT_TRUE(editor().Edit({"a", "b", "glm-5:cloud"}));
  auto c = read(".openclaw/openclaw.json");
  EXPECT_EQ(c["keep"], 1);
  EXPECT_EQ(c["agents"]["defaults"]["model"], json::parse(R"({"fallbacks":["z"],"primary":"tarnik/a"})"));
  auto& t = c["models"]["providers"]["tarnik"];
  EXPECT_EQ(t["baseUrl"], runner.url());
  EXPECT_EQ(t["apiKey"], "odcfnf-shusy");
  EXPECT_EQ(t["api"], "tarnik");
  const json zero = {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}};
  // Model "a" takes its image input, reasoning flag and window of 4096 from the fake reply. For
  // "b" the reply is a 404, so it falls back to text input and no window, keeps its alias "bee"
  // and has its old name replaced. The reply for "glm-5:cloud" has no context length, so its two
  // limits must come from elsewhere.
  EXPECT_EQ(t["models"], json::array({
      {{"id", "a"}, {"name", "a"}, {"input", {"text", "image"}}, {"cost", zero}, {"reasoning", true}, {"contextWindow", 4096}},
      {{"id", "b"}, {"name", "b"}, {"input", {"text"}}, {"cost", zero}, {"alias", "bee"}},
      {{"id", "glm-5:cloud"}, {"name", "glm-5:cloud"}, {"input", {"text"}}, {"cost", zero}, {"contextWindow", 202752},
       {"maxTokens", 131072}}}));
  EXPECT_EQ(editor().Models(), (std::vector<std::string>{"a", "b", "glm-5:cloud"}));
  // Sessions: models set to the first one; an override naming another model goes.
  EXPECT_EQ(read(".openclaw/agents/main/sessions/sessions.json"),
            json::parse(R"({"s1":{"model":"a"},"s2":{"model":"a"},"s3":"x"})"));
  // The mask drops the file-type bits and leaves the permissions: the rewritten sessions file must
  // be readable and writable by its owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(tmp.file(".openclaw/agents/main/sessions/sessions.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OpenclawFiles, OlderFileIsReadAndTheMainOneWritten) {
  testing::FakeRunner runner;
  put(".clawdbot/clawdbot.json", R"({"old":true,"gateway":{"port":19000,"auth":{"token":"t"}},"wizard":{"lastRunAt":"x"}})");
  EXPECT_EQ(editor().Paths(), std::vector<std::string>{tmp.file(".clawdbot/clawdbot.json")});
  EXPECT_EQ(gatewayInfo(), std::make_pair(std::string("t"), 19000));
  EXPECT_TRUE(openclawOnboarded());
  // Edit carries the older settings into the main file and leaves the older one byte for byte as
  // it was. From then on Paths names the main file.
  ASSERT_TRUE(editor().Edit({"m"}));
  EXPECT_EQ(read(".openclaw/openclaw.json")["old"], true);
  EXPECT_EQ(*platform::readFile(tmp.file(".clawdbot/clawdbot.json")),
            R"({"old":true,"gateway":{"port":19000,"auth":{"token":"t"}},"wizard":{"lastRunAt":"x"}})");
  EXPECT_EQ(editor().Paths(), std::vector<std::string>{tmp.file(".openclaw/openclaw.json")});
}

TEST_F(OpenclawFiles, GatewayPortDefaults) {
  // The port is spliced in as raw JSON, so "\"9\"" is a string and not a number. Zero, negative
  // and non-numeric ports give 18789; 20001.7 is cut to 20001.
  for (auto [port, want] : std::vector<std::pair<std::string, int>>{{"0", 18789}, {"-5", 18789}, {"\"9\"", 18789}, {"20001.7", 20001}}) {
    put(".openclaw/openclaw.json", R"({"gateway":{"port":)" + port + "}}");
    EXPECT_EQ(gatewayInfo().second, want) << port;
  }
  // The last file written has no wizard section, so it does not count as onboarded.
  EXPECT_FALSE(openclawOnboarded());
}

TEST_F(OpenclawFiles, PluginRegistrationTwice) {
  put(".openclaw/openclaw.json", R"({"plugins":{"allow":["x"]},"tools":{"alsoAllow":["tarnik_web_fetch"],"web":{"search":{"enabled":true,"k":1}}}})");
  registerWebSearchPlugin();
  // The second call must change nothing visible: names already listed, such as "tarnik_web_fetch",
  // may not appear twice.
  registerWebSearchPlugin();
  auto c = read(".openclaw/openclaw.json");
  EXPECT_EQ(c["plugins"]["allow"], json::array({"x", "openclaw-web-search"}));
  EXPECT_EQ(c["plugins"]["entries"]["openclaw-web-search"], json::parse(R"({"enabled":true})"));
  EXPECT_EQ(c["plugins"]["installs"]["openclaw-web-search"]["installPath"], tmp.file(".openclaw/extensions/openclaw-web-search"));
  EXPECT_EQ(c["tools"]["alsoAllow"], json::array({"tarnik_web_fetch", "tarnik_web_search"}));
  // Both web tools are replaced, not merged: the stored "k" is gone from search.
  EXPECT_EQ(c["tools"]["web"], json::parse(R"({"search":{"enabled":false},"fetch":{"enabled":false}})"));
}

TEST_F(OpenclawFiles, DeviceScopes) {
  // The device id in this file picks the entry to patch, so dev2 must keep its empty scopes.
  put(".openclaw/identity/device-auth.json", R"({"deviceId":"dev1"})");
  put(".openclaw/devices/paired.json",
      R"({"dev1":{"scopes":["operator.admin"],"tokens":{"t1":{"scopes":[]},"t2":"x"}},"dev2":{"scopes":[]}})");
  patchDeviceScopes();
  auto p = read(".openclaw/devices/paired.json");
  const json all = {"operator.read", "operator.admin", "operator.approvals", "operator.pairing"};
  // Scopes already held keep their place and missing ones are appended, hence "operator.admin"
  // comes first here, while the empty token list takes the standard order.
  EXPECT_EQ(p["dev1"]["scopes"], json::array({"operator.admin", "operator.read", "operator.approvals", "operator.pairing"}));
  EXPECT_EQ(p["dev1"]["tokens"]["t1"]["scopes"], all);
  EXPECT_EQ(p["dev2"]["scopes"], json::array());
  // Everything held already: the file is left as it is.
  std::string before = *platform::readFile(tmp.file(".openclaw/devices/paired.json"));
  struct stat a {}, b {};
  ::stat(tmp.file(".openclaw/devices/paired.json").c_str(), &a);
  patchDeviceScopes();
  ::stat(tmp.file(".openclaw/devices/paired.json").c_str(), &b);
  // Replacing a file by rename gives it another inode, so equal inodes reveal a skipped write that
  // equal text could not prove.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(*platform::readFile(tmp.file(".openclaw/devices/paired.json")), before);
}

TEST(Openclaw, SmallRules) {
  // A leading "v" is accepted, and a version that cannot be parsed counts as older.
  for (auto [a, b, less] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"0.2.0", "0.2.1", true}, {"0.2.1", "0.2.1", false}, {"v0.3.0", "0.2.1", false}, {"junk", "0.2.1", true}}) {
    EXPECT_EQ(openclawVersionLessThan(a, b), less) << a;
  }
  // An accepted name is one plain file name ending in ".tgz": path separators, a leading dash and
  // line breaks are refused.
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"tarnik-openclaw-web-search-0.2.1.tgz", true}, {"../x.tgz", false}, {"a/b.tgz", false}, {"x.tar", false},
           {"-x.tgz", false}, {"a.tgz\nb.tgz", false}, {".tgz", true}}) {
    EXPECT_EQ(plainArchiveName(name), ok) << name;
  }
  base::Error e("boom");
  EXPECT_EQ(windowsHint(e).message(), "boom");
  EXPECT_EQ(windowsHintText(e).message(), "boom\n\nOpenClaw runs best on WSL2.\nQuick setup: wsl --install\nGuide: " +
                                              std::string(urls::kOpenClawWindows));
  std::string shown = openclawReadyText("openclaw", "a b&c", 18789, false, true);
  // The link is a terminal hyperlink (OSC 8), with the URL as both target and label. The token is
  // form-encoded: "a b&c" becomes "a+b%26c".
  EXPECT_NE(shown.find("\x1b]8;;http://localhost:18789/#token=a+b%26c\x1b\\http://localhost:18789/#token=a+b%26c\x1b]8;;\x1b\\"),
            std::string::npos) << shown;
  EXPECT_NE(shown.find("openclaw configure --section channels"), std::string::npos);
  std::string hidden = openclawReadyText("clawdbot", "secret", 1, true, false);
  EXPECT_EQ(hidden.find("secret"), std::string::npos);
  EXPECT_NE(hidden.find("clawdbot gateway stop"), std::string::npos);
  platform::ScopedEnv env;
  env.set("OPENAI_API_KEY", "k");
  env.set("GROQ_API_KEY", "k");
  // Removal goes by exact case, so the lower-case name must survive.
  env.set("openai_api_key", "kept");
  auto vars = openclawEnv();
  for (auto& v : vars) EXPECT_FALSE(v.starts_with("OPENAI_API_KEY=") || v.starts_with("GROQ_API_KEY=")) << v;
  EXPECT_NE(std::find(vars.begin(), vars.end(), "openai_api_key=kept"), vars.end());
}

TEST(Openclaw, MissingDependencies) {
  platform::TempDir tmp;
  // PATH holds just this empty folder, so neither npm nor git can be found, whatever the machine
  // has installed.
  platform::ScopedEnv env("PATH", tmp.path());
  EXPECT_EQ(ensureOpenclawInstalled().error().message(),
            "openclaw is not installed and required dependencies are missing\n\nInstall the following first:\n  npm (Node.js): " +
                std::string(urls::kNodeDownload) + "\n  git: " + std::string(urls::kGitDownload));
  // An executable file named git is enough to take it off the list, leaving npm alone.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("git"), "#!/bin/sh\n", 0755));
  EXPECT_EQ(ensureOpenclawInstalled().error().message(),
            "openclaw is not installed and required dependencies are missing\n\nInstall the following first:\n  npm (Node.js): " +
                std::string(urls::kNodeDownload));
}

}  // namespace
}  // namespace velunor::launch
