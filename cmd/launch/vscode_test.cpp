/*
 * Checks the VS Code runner at two levels: pure helpers for versions and identifiers, then a
 * fixture that points the configuration folders into a temporary directory and inspects the files
 * and SQLite rows left there. The whole Run is driven with a shell script standing in for the code
 * command and canned HTTP answers for the model server. Fixture tests depend on the environment
 * set in SetUp, because the code under test derives its paths from it at each call.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/launch/integrations.hpp"
#include "cmd/launch/launch_test_util.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::launch {
namespace {

TEST(VSCode, Versions) {
  // The rows cover numeric order (9 below 113), a missing part as 0, a suffixed part as 0, and an
  // empty version equal to 0.
  for (auto [a, b, want] : std::vector<std::tuple<std::string, std::string, int>>{
           {"1.9", "1.113", -1}, {"1.113.0", "1.113", 0}, {"1.113.0-insider", "1.113", 0}, {"1.114", "1.113", 1},
           {"0.40", "0.41.0", -1}, {"", "0", 0}}) {
    EXPECT_EQ(VSCode::compareVersions(a, b), want) << a << " " << b;
  }
  EXPECT_TRUE(VSCode::versionLessThan("1.9", "1.113"));
  EXPECT_EQ(VSCode::parseCopilotChatVersion("ms-python.python@1\nGitHub.copilot-chat@ 0.40.1 \n"), "0.40.1");
  EXPECT_EQ(VSCode::parseCopilotChatVersion("github.copilot@1.0\n"), std::nullopt);
  EXPECT_EQ(VSCode::kIsRunningScript,
            "Get-Process Code -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '*Microsoft VS Code*' } | "
            "Select-Object -First 1");
  EXPECT_EQ(VSCode::kQuitScript,
            "Get-Process Code -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '*Microsoft VS Code*' } | "
            "Stop-Process -Force");
}

// The cache holds only the :latest spelling, so llama3 reaches it through the fallback and gets
// three identifiers, whereas the tagged qwen3:8b has no cached one and gets a single one.
TEST(VSCode, Identifiers) {
  std::map<std::string, std::string> cache = {{"llama3:latest", "tarnik/Tarnik/llama3:latest-cached"}};
  EXPECT_EQ(VSCode::modelVSCodeIDs("llama3", cache),
            (std::vector<std::string>{"tarnik/Tarnik/llama3:latest-cached", "tarnik/Tarnik/llama3",
                                      "tarnik/Tarnik/llama3:latest"}));
  EXPECT_EQ(VSCode::modelVSCodeIDs("qwen3:8b", cache), std::vector<std::string>{"tarnik/Tarnik/qwen3:8b"});
}

class VSCodeFiles : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::ScopedEnv env;
  // Built from tmp, so it has to stay declared after it. It must also match XDG_CONFIG_HOME from
  // SetUp plus Code/User.
  std::string user = tmp.path() + "/cfg/Code/User";
  void SetUp() override {
    env.set("HOME", tmp.path());
    env.set("XDG_CONFIG_HOME", tmp.path() + "/cfg");
    env.set("TMPDIR", tmp.path());
    env.set("TARNIK_HOST", "http://127.0.0.1:11435");
  }
  // Reads a row through its own connection, independent of the code under test. A key without a
  // row gives an empty string.
  std::string value(const std::string& key) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((user + "/globalStorage/state.vscdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_STATIC);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
};

TEST_F(VSCodeFiles, EditKeepsOneVendorEntryLastAndCleansSettings) {
  VSCode vs;
  // Neither file exists yet, so there is nothing to ask about.
  EXPECT_TRUE(vs.Paths().empty());
  ASSERT_TRUE(platform::makeDirs(user));
  ASSERT_TRUE(platform::writeFileAtomic(user + "/chatLanguageModels.json",
      R"([{"vendor":"tarnik","name":"old"},{"vendor":"other","name":"u"},{"vendor":"tarnik","url":"x"}])"));
  ASSERT_TRUE(platform::writeFileAtomic(user + "/settings.json", R"({"tarnik.launch.configured":true,"editor.x":1})"));
  EXPECT_EQ(vs.Paths(), (std::vector<std::string>{user + "/chatLanguageModels.json", user + "/settings.json"}));
  ASSERT_TRUE(vs.Edit({"m"}));
  // Both old entries of ours are gone, the foreign one stays and the new one follows it. Comparing
  // parsed values leaves key order and indentation out of the check.
  EXPECT_EQ(nlohmann::json::parse(*platform::readFile(user + "/chatLanguageModels.json")),
            nlohmann::json::parse(R"([{"vendor":"other","name":"u"},{"vendor":"tarnik","name":"Velunor AI","url":"http://127.0.0.1:11435"}])"));
  EXPECT_EQ(nlohmann::json::parse(*platform::readFile(user + "/settings.json")), nlohmann::json::parse(R"({"editor.x":1})"));
  // With the old key removed, the settings no longer count as a file Edit would change.
  EXPECT_EQ(vs.Paths(), std::vector<std::string>{user + "/chatLanguageModels.json"});
  // Settings with comments do not parse and are left alone.
  ASSERT_TRUE(platform::writeFileAtomic(user + "/settings.json", "{// mine\n\"tarnik.launch.configured\":true}"));
  ASSERT_TRUE(vs.Edit({"m"}));
  EXPECT_EQ(*platform::readFile(user + "/settings.json"), "{// mine\n\"tarnik.launch.configured\":true}");
}

TEST_F(VSCodeFiles, PickerPreferences) {
  ASSERT_TRUE(VSCode::ShowInModelPicker({"llama3"}));  // a new database gets its table
  // The exact text can be compared because the preferences are written with sorted keys.
  EXPECT_EQ(value("chatModelPickerPreferences"), R"({"tarnik/Tarnik/llama3":true,"tarnik/Tarnik/llama3:latest":true})");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((user + "/globalStorage/state.vscdb").c_str(), &db), SQLITE_OK);
  // The preferences row exists already from the first call; the table's REPLACE rule lets this
  // plain INSERT overwrite it.
  ASSERT_EQ(sqlite3_exec(db, R"(INSERT INTO ItemTable VALUES ('chat.cachedLanguageModels.v2',
      '[{"identifier":"tarnik/Tarnik/q:8b-id","metadata":{"vendor":"tarnik","name":"q:8b"}}]'),
      ('chatModelPickerPreferences', '{"tarnik/Tarnik/old":true,"copilot/gpt":true,"tarnik/Tarnik/llama3":true}'))",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // From the seeded row, old and llama3 turn false, copilot/gpt stays true, and q:8b gains its
  // cached identifier beside the plain one. The apostrophe in it's shows that the text reaches the
  // database intact.
  ASSERT_TRUE(VSCode::ShowInModelPicker({"q:8b", "it's"}));
  EXPECT_EQ(value("chatModelPickerPreferences"),
            R"({"copilot/gpt":true,"tarnik/Tarnik/it's":true,"tarnik/Tarnik/it's:latest":true,"tarnik/Tarnik/llama3":false,)"
            R"("tarnik/Tarnik/old":false,"tarnik/Tarnik/q:8b":true,"tarnik/Tarnik/q:8b-id":true})");
}

TEST_F(VSCodeFiles, RunWarnsAndCanBeSwitchedOff) {
  testing::FakeRunner runner;
  runner.set("GET /api/tags", {200, R"({"models":[{"name":"m:latest"}]})"});
  // Without "tools" among the capabilities, Run prints the note about tool calling.
  runner.set("POST /api/show", {200, R"({"capabilities":["completion"]})"});
  ASSERT_TRUE(platform::makeDirs(tmp.path() + "/bin"));
  // The fake script reports versions below both minimums. It lies in tmp/bin, so the process scan
  // looks for a program at tmp/code; none runs, and Run neither prompts nor quits anything.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.path() + "/bin/code",
      "#!/bin/sh\ncase \"$1\" in --version) printf '1.9.0\\nabc\\n';; --list-extensions) echo github.copilot-chat@0.40.0;; esac\n", 0755));
  env.set("PATH", tmp.path() + "/bin:/usr/bin:/bin");
  // The second value shows that text other than a plain boolean also switches the integration off.
  for (const char* off : {"1", "yes please"}) {
    env.set("VELUNOR_VSCODE_DISABLE", off);
    testing::CapturedErr err;
    ASSERT_TRUE(VSCode().Run("m", {}));
    EXPECT_EQ(err.text(), "VS Code integration is disabled. Velunor AI runs independently.\n");
  }
  env.set("VELUNOR_VSCODE_DISABLE", std::nullopt);
  testing::CapturedErr err;
  ASSERT_TRUE(VSCode().Run("m", {}));
  std::string text = err.text();
  for (const char* part : {"Warning: VS Code version (1.9.0) is older than the recommended version (1.113)",
                           "Warning: GitHub Copilot Chat extension version (0.40.0) is older than the recommended version (0.41.0)",
                           "Note: m does not support tool calling", "Tip: To use Velunor AI models"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(runner.count("POST /api/pull"), 0);  // m:latest is there
  // Nothing is saved for vscode, so the model argument m is what ends up selected.
  EXPECT_EQ(value("chatModelPickerPreferences"), R"({"tarnik/Tarnik/m":true,"tarnik/Tarnik/m:latest":true})");
}

}  // namespace
}  // namespace velunor::launch
