/*
 * Checks how the live configuration is read, cleaned, sealed and saved, mostly with real files in
 * a test data folder. A typical test puts raw text in place of the configuration file, or saves a
 * record through the store, then reads it back and compares. Raw text bypasses the cleaning and
 * sealing done on saving, which is how old, damaged or foreign content gets in. Tests of lasting
 * state open a second store, so that the answer has to come from disk. The later tests cover
 * failure: lost keys, torn files, refused updates, parallel writers and a writer killed in
 * mid-write.
 */
#include "app/store/live_config.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/store/test_support.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"

namespace velunor::store {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Fixture for tests that need a store. Its helpers ask the store for the file's path, so the tests
// do not depend on where the file lies.
class LiveConfig : public testing::OpenStoreTest {
 protected:
  std::string path() const { return store->DefaultVelunorConfigPath(); }
  // Puts the text on disk unchanged, without cleaning or sealing. A failed ASSERT leaves this
  // helper only; the calling test runs on, already marked as failed.
  void writeFile(const std::string& text) {
    // The folder may not exist yet when nothing has been saved, or after a test has removed it.
    fs::create_directories(fs::path(path()).parent_path());
    ASSERT_TRUE(platform::writeFileAtomic(path(), text));
  }
  // Reads the file through a fresh store and gives the record as JSON.
  OJson readJson(std::optional<base::Error>* err = nullptr) {
    // With err given, the caller receives the error and judges it. Without it, an error fails the
    // test on the spot. The record is turned into JSON in both cases.
    auto [cfg, e] = store->VelunorConfig();
    if (err) *err = e;
    else EXPECT_FALSE(e) << e->message();
    return toJson(cfg);
  }
  // Returns the contents of the copies, not their names. Directory order is not fixed, so compare
  // by position only when one copy is expected. The folder must exist, or the iterator throws.
  std::vector<std::string> badCopies() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(path()).parent_path()))
      if (e.path().filename().string().starts_with("velunor-live.json.bad-"))
        out.push_back(platform::readFile(e.path().string()).value_or(""));
    return out;
  }
};

// A missing file is a normal first start, not an error. The literal values are checked next to the
// comparison with defaultVelunorConfig() because that comparison alone would still pass if the
// defaults themselves changed.
TEST_F(LiveConfig, MissingFileGivesTheDefaults) {
  auto [cfg, err] = store->VelunorConfig();
  EXPECT_FALSE(err);
  EXPECT_EQ(cfg, defaultVelunorConfig());
  EXPECT_EQ(cfg.ThemeMode, "light");
  EXPECT_EQ(cfg.VoiceName, "kokoro:bf_emma");
  EXPECT_EQ(cfg.VelunorConnectBridgePort, 11439);
  EXPECT_EQ(cfg.DesktopWebBridgePort, 11440);
  EXPECT_EQ(cfg.PreferredAIProvider, "tarnik");
  EXPECT_EQ(cfg.WebURL, std::string(kVelunorSiteURL));
  EXPECT_EQ(cfg.LoginURL, std::string(kVelunorSiteURL) + "/login.php");
  EXPECT_EQ(cfg.WorldwideShareProvider, std::string(kWorldwideShareProvider));
  EXPECT_TRUE(cfg.DesktopAPIKey.empty()) << "no built-in key";
  EXPECT_FALSE(fs::exists(path())) << "reading writes nothing";
}

// An existing file is treated differently from a missing one. Some absent keys get a default while
// reading, some are repaired by cleaning, and the rest stay at false or empty.
TEST_F(LiveConfig, EmptyObjectFillsOnlyTheKeysThatDefaultWhenAbsent) {
  writeFile("{}");
  OJson got = readJson();
  // These have to be filled while reading: once the record is built, an absent switch and one the
  // user turned off are both false, and cleaning could not tell them apart.
  for (const char* key : {"deepResearchAgentEnabled", "designAgentEnabled", "downloadAgentEnabled",
                          "errorRepairAgentEnabled", "appDevAgentEnabled", "sandboxAgentEnabled", "gamingAgentEnabled",
                          "threeDEditorAgentEnabled", "promptEnhancerEnabled", "sampleDataImagesEnabled",
                          "sampleDataTemplatesEnabled", "sampleDataMusicEnabled", "liveServicesEnabled",
                          "desktopWebBridgeEnabled", "velunorConnectLocalLlmEnabled", "desktopNotificationsEnabled"})
    EXPECT_EQ(got[key], true) << key;
  for (const char* key : {"learningModeEnabled", "worldwideShareEnabled", "taskSuggestionsEnabled", "velunorConnectEnabled"})
    EXPECT_EQ(got[key], false) << key;
  // Here the result differs from the missing-file case: voiceName is "kokoro:bf_emma" there but
  // empty for a file that lacks the key.
  for (const char* key : {"voiceName", "googleAiImageModel", "googleAiVideoModel", "googleAiMusicModel"})
    EXPECT_EQ(got[key], "") << key;
  EXPECT_EQ(got["velunorConnectBridgePort"], 11439);
  EXPECT_EQ(got["velunorConnectSelectedMobileModel"], "gemma-4-e2b");
  EXPECT_EQ(got["velunorConnectStatus"], "disabled");
  // Filled by the cleaning rules instead.
  const auto d = toJson(defaultVelunorConfig());
  // Absent texts and ports arrive empty or zero, which the cleaning rules replace. The wanted
  // values come from the defaults, so the addresses are not repeated here.
  for (const char* key : {"webUrl", "loginUrl", "updateUrl", "desktopTasksUrl", "termsUrl", "googleAiStudioUrl",
                          "openRouterAccountUrl", "airLlmBaseUrl", "themeMode", "voiceLocale", "desktopWebBridgePort",
                          "preferredAiProvider", "worldwideShareProvider", "velunorConnectBrokerBaseUrl"})
    EXPECT_EQ(got[key], d[key]) << key;
  // Empty containers must come out as {} and [], not as null.
  EXPECT_EQ(got["pluginSettings"], OJson::object());
  EXPECT_EQ(got["enabledPlugins"], OJson::array());
}

// A key set to null does not get the default for absent keys; it leaves the plain zero value. That
// is why desktopNotificationsEnabled ends up false here and true for "{}".
TEST_F(LiveConfig, NullCountsAsPresent) {
  writeFile(R"({"velunorConnectStatus": null, "desktopNotificationsEnabled": null, "velunorConnectBridgePort": null})");
  OJson got = readJson();
  EXPECT_EQ(got["velunorConnectStatus"], "disabled");
  EXPECT_EQ(got["desktopNotificationsEnabled"], false);
  EXPECT_EQ(got["velunorConnectBridgePort"], 11439) << "zero is repaired by the cleaning rules";
  // A key the file does not mention still gets its default, even with nulls beside it.
  EXPECT_EQ(got["designAgentEnabled"], true);
}

// Each row is one small file and one key to look at afterwards. Some rows fix what must not
// change: googleAiImageModel keeps its spaces, and an address of the user's own survives. Another
// shows that key names are matched without regard to letter case.
TEST_F(LiveConfig, CleaningRules) {
  const std::string site(kVelunorSiteURL), former(kFormerVelunorSiteURL);
  // The former address in capitals, to show that retired addresses are found whatever their letter
  // case.
  std::string upperFormer = base::toUpperAscii(former);
  struct Case {
    std::string input;  // members of the file's object
    const char* key;
    // Written as JSON so that one table can hold texts, numbers, switches, lists and objects. Text
    // values therefore need their own quotes.
    std::string want;  // JSON
  } cases[] = {
      {R"("preferredAiProvider": " Claude ", "claudeEnabled": true)", "preferredAiProvider", R"("claude")"},
      {R"("preferredAiProvider": " Claude ", "claudeEnabled": false)", "preferredAiProvider", R"("tarnik")"},
      {R"("preferredAiProvider": "PUTER", "puterEnabled": true)", "preferredAiProvider", R"("tarnik")"},
      {R"("preferredAiProvider": "xai", "xAiEnabled": true)", "preferredAiProvider", R"("xai")"},
      {R"("puterEnabled": true, "puterAuthToken": "t", "puterSelectedModels": ["m"])", "puterSelectedModels", "[]"},
      {R"("puterAuthToken": "t")", "puterAuthToken", R"("")"},
      {R"("xAiSelectedModels": [], "xAiDefaultModel": " grok ")", "xAiSelectedModels", R"(["grok"])"},
      {R"("velunorConnectSelectedMobileModel": "Gemma-3N-E4B")", "velunorConnectSelectedMobileModel", R"("gemma-4-e4b")"},
      {R"("velunorConnectSelectedMobileModel": "gemma-4-aicore")", "velunorConnectSelectedMobileModel", R"("gemma-4-e2b")"},
      {R"("velunorConnectSelectedMobileModel": " QWEN2.5-1.5B ")", "velunorConnectSelectedMobileModel", R"("qwen2.5-1.5b")"},
      {R"("velunorConnectSelectedMobileModel": "llama")", "velunorConnectSelectedMobileModel", R"("gemma-4-e2b")"},
      {R"("velunorConnectEnabled": false, "velunorConnectStatus": "connected")", "velunorConnectStatus", R"("disabled")"},
      {R"("velunorConnectEnabled": true, "velunorConnectStatus": " Pairing ")", "velunorConnectStatus", R"("pairing")"},
      {R"("velunorConnectEnabled": true, "velunorConnectStatus": "lost")", "velunorConnectStatus", R"("disabled")"},
      {R"("velunorConnectPairingCode": " ab12cd ")", "velunorConnectPairingCode", R"("AB12CD")"},
      {R"("themeMode": "DARK")", "themeMode", R"("dark")"},
      {R"("themeMode": "Light")", "themeMode", R"("light")"},
      {R"("themeMode": "solarized")", "themeMode", R"("light")"},
      {R"("f5ModeEnabled": true)", "vardoModeEnabled", "true"},
      {R"("f5ModeEnabled": true)", "f5ModeEnabled", "false"},
      {R"("loginUrl": ")" + upperFormer + R"(/LOGIN.PHP")", "loginUrl", "\"" + site + "/login.php\""},
      {R"("loginUrl": ")" + site + R"(/login")", "loginUrl", "\"" + site + "/login.php\""},
      {R"("loginUrl": " https://sso.example/login ")", "loginUrl", R"("https://sso.example/login")"},
      {R"("accountUrl": ")" + site + R"(/settings")", "accountUrl", "\"" + site + "/account.php\""},
      {R"("updateUrl": ")" + former + R"(/api/update")", "updateUrl", "\"" + site + "/api/updates.php\""},
      {R"("webUrl": ")" + site + R"(///")", "webUrl", "\"" + site + "\""},
      {R"("webUrl": ")" + former + R"(/")", "webUrl", "\"" + site + "\""},
      {R"("desktopSigninUrl": ")" + former + R"(/api/desktop/login.php")", "desktopSigninUrl",
       "\"" + site + "/api/desktop/login.php\""},
      {R"("copyrightUrl": ")" + former + R"(/privacy.php")", "copyrightUrl", "\"" + site + "/privacy.php\""},
      {R"("velunorConnectBrokerBaseUrl": "https://b.example/x//")", "velunorConnectBrokerBaseUrl",
       R"("https://b.example/x")"},
      {R"("desktopWebBridgePort": -4)", "desktopWebBridgePort", "11440"},
      {R"("offlineBrainSourceCount": -3)", "offlineBrainSourceCount", "0"},
      {R"("offlineBrainTaskSignals": [" a ", "", "a", "A"])", "offlineBrainTaskSignals", R"(["a","A"])"},
      {R"("importedLearningSources": ["x", " x ", "y", " "])", "importedLearningSources", R"(["x","y"])"},
      {R"("teacherModeEnabled": true, "teacherSubject": "  ")", "teacherSubject", R"("General studies")"},
      {R"("teacherModeEnabled": false, "teacherSubject": " Maths ")", "teacherSubject", R"("Maths")"},
      {R"("worldwideShareProvider": "my-tunnel.example")", "worldwideShareProvider",
       "\"" + std::string(kWorldwideShareProvider) + "\""},
      {R"("enabledPlugins": [" Freesound", "freesound", "", "MAPS"])", "enabledPlugins", R"(["freesound","maps"])"},
      {R"("voiceLocale": "  ", "voiceName": " v ")", "voiceLocale", R"("en-GB")"},
      {R"("businessProfile": {"name": " Shop "})", "businessProfile",
       R"({"name":"Shop","address":"","phones":"","website":"","socials":""})"},
      {R"("googleAiImageModel": " kept as is ")", "googleAiImageModel", R"(" kept as is ")"},
      {R"("PREFERREDAIPROVIDER": "openai", "openaienabled": true)", "preferredAiProvider", R"("openai")"},
      {R"("pluginSettings": {" Freesound ": {"apiKey": "  k1  "}, "  ": {"notes": "dropped"}})", "pluginSettings",
       R"({"freesound":{"endpoint":"","workspace":"","projectId":"","apiKey":"k1","account":"","username":"",)"
       R"("password":"","snapshotUrl":"","storagePath":"","retentionDays":"","pollSeconds":"","motionThreshold":"",)"
       R"("feedUrl":"","cameraName":"","clipSeconds":"","zoneName":"","extras":{},"notes":"","configured":true}})"},
      {R"("pluginSettings": {"cam": {"extras": {" Zone ": " A ", "x": " ", "": "y"}}})", "pluginSettings",
       R"({"cam":{"endpoint":"","workspace":"","projectId":"","apiKey":"","account":"","username":"",)"
       R"("password":"","snapshotUrl":"","storagePath":"","retentionDays":"","pollSeconds":"","motionThreshold":"",)"
       R"("feedUrl":"","cameraName":"","clipSeconds":"","zoneName":"","extras":{"zone":"A"},"notes":"","configured":true}})"},
      {R"("pluginSettings": {"idle": {}})", "pluginSettings",
       R"({"idle":{"endpoint":"","workspace":"","projectId":"","apiKey":"","account":"","username":"",)"
       R"("password":"","snapshotUrl":"","storagePath":"","retentionDays":"","pollSeconds":"","motionThreshold":"",)"
       R"("feedUrl":"","cameraName":"","clipSeconds":"","zoneName":"","extras":{},"notes":"","configured":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    writeFile("{" + c.input + "}");
    OJson got = readJson();
    // The wanted text is parsed and written again, so its spacing does not matter. The order of
    // keys does, because the parse keeps it. A misspelt key gives null here and fails the
    // comparison.
    EXPECT_EQ(base::json::write(got[c.key]), base::json::write(*base::json::parseOrdered(c.want))) << c.key;
  }
}

// Needs no store, as the function works on its arguments alone. The rows cover a default found in
// the list, one missing from it, and none at all, each with full and empty or blank lists.
TEST(LiveConfigRules, ProviderSelection) {
  struct Case {
    std::vector<std::string> models;
    const char* def;
    std::vector<std::string> wantModels;
    const char* wantDef;
  } cases[] = {
      {{" a ", "A", "", "b"}, "B", {"a", "b"}, "b"},
      {{" a ", "A", "", "b"}, "c", {"c", "a", "b"}, "c"},
      {{" a ", "A", "", "b"}, "", {"a", "b"}, "a"},
      {{}, " m ", {"m"}, "m"},
      {{}, "", {}, ""},
      {{" ", ""}, "", {}, ""},
      {{" ", ""}, "x", {"x"}, "x"},
      {{"Model", "model", "MODEL"}, "mOdEl", {"Model"}, "Model"},
  };
  for (const auto& c : cases) {
    // In the last row the list shrinks to {"Model"} and the default "mOdEl" takes that spelling.
    // In the row before, blanks leave the list empty and "x" becomes its only entry.
    auto [models, def] = normalizeProviderSelection(c.models, c.def);
    EXPECT_EQ(models, c.wantModels) << c.def;
    EXPECT_EQ(def, c.wantDef);
  }
}

// Variables are set first and the defaults asked for afterwards, in the same process, so they must
// be read at each call and not once at start.
TEST_F(LiveConfig, EnvironmentOverridesTheDefaults) {
  setEnv("VELUNOR_WEB_URL", "  https://dev.example  ");
  setEnv("TARNIK_UPDATE_URL", "https://up.example/u");
  setEnv("VELUNOR_DESKTOP_API_KEY", " k-env ");
  setEnv("VELUNOR_AIRLLM_BASE_URL", "http://10.0.0.2:9000/v1");
  VelunorConfig d = defaultVelunorConfig();
  EXPECT_EQ(d.WebURL, "https://dev.example");
  EXPECT_EQ(d.UpdateURL, "https://up.example/u");
  EXPECT_EQ(d.DesktopAPIKey, "k-env");
  EXPECT_EQ(d.AirLLMBaseURL, "http://10.0.0.2:9000/v1");
  // TARNIK_UPDATE_URL is still set at this point, so the check shows that the VELUNOR_ name wins
  // when both exist.
  setEnv("VELUNOR_UPDATE_URL", "https://v.example/u");
  EXPECT_EQ(defaultVelunorConfig().UpdateURL, "https://v.example/u");

  // Only the exact lower-case word "false", with spaces around it allowed, switches the services
  // off. "FALSE", "0", "no" and an empty value leave them on.
  for (auto [value, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"false", false}, {" false ", false}, {"FALSE", true}, {"0", true}, {"no", true}, {"", true}}) {
    setEnv("VELUNOR_LIVE_SERVICES_ENABLED", value);
    EXPECT_EQ(defaultVelunorConfig().LiveServicesEnabled, want) << value;
  }
}

// Reading gives an error and usable defaults together. Saving after that must not destroy the
// damaged text, since it may hold settings the user wants back.
TEST_F(LiveConfig, UnparsableFilesGiveDefaultsAndAreKeptAtTheNextWrite) {
  // The contents are an empty file, a text where a number belongs, a number in a list of texts, a
  // list instead of an object, and a file that breaks off.
  for (const char* content : {"", R"({"desktopWebBridgePort": "11440", "claudeApiKey": "sk-keep-me"})",
                              R"({"enabledPlugins": [1]})", "[1]", "{\"themeMode\": "}) {
    SCOPED_TRACE(content);
    // Clears the copy left by the previous round, so the counts below refer to this content alone.
    fs::remove_all(fs::path(path()).parent_path());
    writeFile(content);
    auto [cfg, e] = store->VelunorConfig();
    ASSERT_TRUE(e);
    EXPECT_TRUE(base::startsWith(e->message(), "parse Velunor config: ")) << e->message();
    EXPECT_EQ(cfg, defaultVelunorConfig());

    cfg.ThemeMode = "dark";
    ASSERT_TRUE(store->SetVelunorConfig(cfg));
    // The copy must match the damaged file byte for byte.
    EXPECT_EQ(badCopies(), std::vector<std::string>{content});
    EXPECT_EQ(readJson()["themeMode"], "dark");
    // The file on disk is now the good one from the first save, so this second save must not add
    // another copy.
    ASSERT_TRUE(store->SetVelunorConfig(cfg));
    EXPECT_EQ(badCopies().size(), 1u) << "a readable file is not copied";
  }
}

TEST_F(LiveConfig, FileFormAndRoundTrip) {
  VelunorConfig cfg = defaultVelunorConfig();
  cfg.ClaudeSelectedModels = {"c1"};
  cfg.BusinessProfile.Name = "Shop <&>";
  cfg.PluginSettings["maps"].Endpoint = "https://maps.example";
  ASSERT_TRUE(store->SetVelunorConfig(cfg));
  std::string text = *platform::readFile(path());
  // Protects the index size() - 2 used below.
  ASSERT_GE(text.size(), 2u);
  // Fixes three things at once: line breaks after the brace, an indent of two spaces, and webUrl
  // as the first key.
  EXPECT_EQ(text.substr(0, 14), "{\n  \"webUrl\": ");
  EXPECT_EQ(text.back(), '\n');
  // Together with the line above, this means exactly one newline at the end.
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_NE(text.find("\n  \"pluginSettings\": {\n    \"maps\": {\n      \"endpoint\": \"https://maps.example\""),
            std::string::npos);
  EXPECT_NE(text.find("Shop \\u003c\\u0026\\u003e"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: 0644 for a file created by the
  // store.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
  ASSERT_TRUE(store->SetVelunorConfig(cfg));
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its owner's permission bits";

  auto [back, err] = store->VelunorConfig();
  ASSERT_FALSE(err);
  // Compared with the cleaned record, not with cfg itself: saving fills in the default model from
  // the list and marks the plugin as configured.
  EXPECT_EQ(back, normalizeVelunorConfig(cfg));
  EXPECT_EQ(back.ClaudeDefaultModel, "c1");
  EXPECT_TRUE(back.PluginSettings["maps"].Configured);
}

// Follows secrets through their whole life: clear in an old file, sealed by the next save,
// readable again in a new store, and empty when sealed under a foreign key.
TEST_F(LiveConfig, SecretsAreSealedAtRest) {
  writeFile(R"({"openAiApiKey": "sk-clear-old-value", "pluginSettings": {"mail": {"password": "pw-old-clear",)"
            R"( "extras": {"Bot Token": "tok-old-clear"}}}})");
  auto [old, err] = store->VelunorConfig();
  ASSERT_FALSE(err);
  EXPECT_EQ(old.OpenAIAPIKey, "sk-clear-old-value") << "clear values of older versions are accepted";

  // Starting from the old record carries its three clear secrets into the next save, which has to
  // seal them along with the new ones.
  VelunorConfig cfg = old;
  // All values differ, so a failure message points to the one field that leaked.
  const std::vector<std::string> secrets = {"dk-1111", "tk-2222", "tw-3333", "cl-4444", "hf-5555",
                                            "gg-6666", "xa-7777", "or-8888", "pk-9999", "pw-0000"};
  cfg.DesktopAPIKey = secrets[0];
  cfg.TarnikAPIKey = secrets[1];
  cfg.TwilioAuthToken = secrets[2];
  cfg.ClaudeAPIKey = secrets[3];
  cfg.HuggingFaceAPIKey = secrets[4];
  cfg.GoogleAIAPIKey = secrets[5];
  cfg.XAIAPIKey = secrets[6];
  cfg.OpenRouterAPIKey = secrets[7];
  cfg.PluginSettings["freesound"].APIKey = secrets[8];
  cfg.PluginSettings["freesound"].Password = secrets[9];
  // Extras under a key that names a secret are sealed too; the others stay readable.
  const std::vector<std::string> extraSecrets = {"ex-pw-1", "ex-tok-2", "ex-sec-3", "ex-key-4"};
  // The four secret keys vary in spelling and in where the telling word stands. "zone" is the
  // counterpart that must remain readable.
  cfg.PluginSettings["freesound"].Extras = {{"smtpPassword", extraSecrets[0]}, {"AccessToken", extraSecrets[1]},
                                             {"client_secret", extraSecrets[2]}, {"ApiKey", extraSecrets[3]},
                                             {"zone", "plain-zone"}};
  ASSERT_TRUE(store->SetVelunorConfig(cfg));
  EXPECT_NE(platform::readFile(path())->find("\"zone\": \"plain-zone\""), std::string::npos);

  // No file of the data folder holds a secret in clear.
  std::vector<std::string> all = secrets;
  all.insert(all.end(), extraSecrets.begin(), extraSecrets.end());
  all.push_back("sk-clear-old-value");
  all.push_back("pw-old-clear");
  all.push_back("tok-old-clear");
  // Walks the complete data folder, because a secret could also leak through a leftover temporary
  // file or a copy beside the configuration.
  for (const auto& e : fs::recursive_directory_iterator(dataDir())) {
    if (!e.is_regular_file()) continue;
    std::string text = *platform::readFile(e.path().string());
    for (const auto& secret : all) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << e.path();
  }
  // Looks for just the tail of the desktop key, so that a shortened form in the log is caught as
  // well.
  EXPECT_EQ(log().find("-1111"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dataDir() + "/seal.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second store has nothing in memory from the save, so these values must come from the file
  // and the key on disk.
  auto back = open()->VelunorConfig().Config;
  EXPECT_EQ(back.DesktopAPIKey, secrets[0]);
  EXPECT_EQ(back.OpenAIAPIKey, "sk-clear-old-value");
  EXPECT_EQ(back.PluginSettings["freesound"].Password, secrets[9]);
  EXPECT_EQ(back.PluginSettings["mail"].Password, "pw-old-clear");
  EXPECT_EQ(back.PluginSettings["mail"].Extras["bot token"], "tok-old-clear");
  // The names come back in lower case because cleaning folds the keys of extras. The values keep
  // their letter case.
  EXPECT_EQ(back.PluginSettings["freesound"].Extras,
            (std::map<std::string, std::string>{{"accesstoken", extraSecrets[1]}, {"apikey", extraSecrets[3]},
                                                {"client_secret", extraSecrets[2]}, {"smtppassword", extraSecrets[0]},
                                                {"zone", "plain-zone"}}));
  EXPECT_EQ(back.PuterAuthToken, "");

  // A value sealed under another key reads as empty; the rest of the file stays usable.
  OJson raw = *base::json::parseOrdered(*platform::readFile(path()));
  platform::TempDir other;
  // A sealer with a key file in another folder, so its output has the right form but cannot be
  // opened with this store's key.
  platform::Sealer foreign(other.file("seal.key"));
  raw["claudeApiKey"] = *foreign.seal("foreign-secret");
  // Written directly, since saving through the store would seal the value again with the store's
  // own key.
  writeFile(base::json::writeIndented(raw));
  auto [mixed, mixedErr] = store->VelunorConfig();
  EXPECT_FALSE(mixedErr);
  EXPECT_EQ(mixed.ClaudeAPIKey, "");
  EXPECT_EQ(mixed.XAIAPIKey, secrets[6]);
}

// A secret that cannot be opened reads as empty. Saving that record must not be taken as the
// user's wish to delete it, so the sealed text has to remain in the file until a new value is set.
TEST_F(LiveConfig, SecretsSurviveWritesWhileTheKeyIsLostUntilSet) {
  VelunorConfig cfg = store->VelunorConfig().Config;
  cfg.ClaudeAPIKey = "cl-kept";
  cfg.OpenAIAPIKey = "sk-replaced";
  cfg.PluginSettings["mail"].Password = "pw-kept";
  ASSERT_TRUE(store->SetVelunorConfig(cfg));
  // The folders made for the user's data are the user's alone.
  for (const std::string& dir : {dataDir(), dataDir() + "/live"}) {
    // Only the permission bits are compared; the owner has all of them and nobody else has any
    // (0700).
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
  const std::string keyPath = dataDir() + "/seal.key";
  // Kept so that each round can put the true key back and check what is still readable.
  const std::string key = *platform::readFile(keyPath);

  // Damaged, unreadable (a folder stands there) and missing.
  const std::vector<std::function<void()>> damages = {
      [&] { ASSERT_TRUE(platform::writeFileAtomic(keyPath, "not a key\n", 0600)); },
      [&] { fs::remove(keyPath); fs::create_directory(keyPath); },
      [&] { fs::remove(keyPath); },
  };
  // The rounds share one configuration file, so "cl-kept" and "pw-kept" must survive all three in
  // turn. The missing-key round comes last because it replaces the OpenAI secret for good.
  for (size_t i = 0; i < damages.size(); ++i) {
    SCOPED_TRACE(i);
    damages[i]();
    auto lost = open();  // a new run, which has not seen the key
    auto read = lost->VelunorConfig().Config;
    EXPECT_EQ(read.ClaudeAPIKey, "");
    // An unrelated save, and one that sets a secret where the key can still be made.
    read.ThemeMode = "dark";
    // ClaudeAPIKey is empty in this record because the key was lost, not because it was cleared.
    ASSERT_TRUE(lost->SetVelunorConfig(read));
    ASSERT_TRUE(lost->UpdateVelunorConfig([&](VelunorConfig& c) -> base::Result<> {
      // In the first two rounds the update changes nothing but is still a write. Only in the
      // third, with no key file in the way, is a secret set.
      if (i == 2) c.OpenAIAPIKey = "sk-new";
      return {};
    }));

    // Removes whatever stands there: the damaged file, the folder, or the new key made in the
    // third round.
    fs::remove_all(keyPath);
    ASSERT_TRUE(platform::writeFileAtomic(keyPath, key, 0600));
    auto back = open()->VelunorConfig().Config;
    EXPECT_EQ(back.ThemeMode, "dark");
    EXPECT_EQ(back.ClaudeAPIKey, "cl-kept");
    EXPECT_EQ(back.PluginSettings["mail"].Password, "pw-kept");
    // Set under a key made meanwhile: the user's new value replaced the old one.
    EXPECT_EQ(back.OpenAIAPIKey, i == 2 ? "" : "sk-replaced");
  }
}

TEST_F(LiveConfig, AFileTornInsideASecretNeverShowsIt) {
  // An older version wrote in place and was cut off in the middle of a clear key.
  writeFile(R"({"themeMode": "dark", "openAiApiKey": "sk-torn-7f3a)");
  auto [cfg, err] = store->VelunorConfig();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::startsWith(err->message(), "parse Velunor config: ")) << err->message();
  // A parser's message may quote the text it read last, which here is the start of the secret, so
  // the store's message must leave that out.
  EXPECT_EQ(err->message().find("sk-torn"), std::string::npos) << err->message();

  // Even an update that changes nothing writes the file, and this is enough to trigger the copy of
  // the damaged one.
  ASSERT_TRUE(store->UpdateVelunorConfig([](VelunorConfig&) -> base::Result<> { return {}; }));
  EXPECT_EQ(log().find("sk-torn"), std::string::npos) << log();
  // Must stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(badCopies().size(), 1u);
  EXPECT_NE(badCopies()[0].find("sk-torn-7f3a"), std::string::npos) << "the copy keeps what the user had";
  for (const auto& e : fs::directory_iterator(fs::path(path()).parent_path())) {
    if (!e.path().filename().string().starts_with("velunor-live.json.bad-")) continue;
    struct stat st;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy may hold keys in clear";
  }
}

// Eight threads add 1 a hundred times each, so the count must reach 8 * 100 = 800. If reading,
// changing and writing were not one step under a lock, two threads could start from the same
// number and one addition would vanish.
TEST_F(LiveConfig, ConcurrentUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto r = store->UpdateVelunorConfig([](VelunorConfig& c) -> base::Result<> {
          ++c.OfflineBrainSourceCount;
          return {};
        });
        // A failure here ends the loop of this thread only; the others go on, and the total below
        // would then be short too.
        ASSERT_TRUE(r) << r.error().message();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->VelunorConfig().Config.OfflineBrainSourceCount, 800);
}

// Covers two ways an update can fail: the callback refuses, or the file cannot be read at all. In
// both the caller gets the error.
TEST_F(LiveConfig, UpdateErrorsWriteNothing) {
  auto saved = store->UpdateVelunorConfig([](VelunorConfig& c) -> base::Result<> {
    c.ThemeMode = " DARK ";
    return {};
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ThemeMode, "dark") << "the stored, cleaned record comes back";
  std::string before = *platform::readFile(path());

  auto refused = store->UpdateVelunorConfig([](VelunorConfig& c) -> base::Result<> {
    // The change is made before the refusal on purpose, to show that a half-done edit of the
    // record is thrown away.
    c.ThemeMode = "light";
    return base::fail("pairing code is invalid");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "pairing code is invalid");
  EXPECT_EQ(*platform::readFile(path()), before);

  fs::remove(path());
  // A folder in the file's place gives a read error, unlike a missing or an unparsable file, where
  // an update goes ahead from the defaults.
  fs::create_directories(path());  // exists, cannot be read as a file
  bool called = false;
  auto unreadable = store->UpdateVelunorConfig([&](VelunorConfig&) -> base::Result<> {
    called = true;
    return {};
  });
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(base::startsWith(unreadable.error().message(), "read Velunor config: "));
  // The callback must not run on defaults standing in for content that could not be read; saving
  // them would lose the user's settings.
  EXPECT_FALSE(called);
}

// Uses a child process, because the writer has to die for real. The parent then reads what is left
// on disk.
TEST_F(LiveConfig, AWriteKilledHalfWayLeavesThePreviousFile) {
  VelunorConfig cfg = defaultVelunorConfig();
  cfg.LocalName = "before";
  ASSERT_TRUE(store->SetVelunorConfig(cfg));
  // The limit for the child is this size plus 100 bytes, so a record like the present one would
  // still fit.
  size_t size = platform::readFile(path())->size();

  cfg.LocalName = "after";
  // 64 * 1024 = 65536 extra bytes take the new record well past that limit, so its write cannot
  // finish.
  cfg.LearningProfile = std::string(64 * 1024, 'x');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child ends either by the signal or by _exit, so it never returns into the test framework
  // or runs the fixture's clean-up on the folder the parent still needs.
  if (pid == 0) {
    // The file size limit kills the writer (SIGXFSZ) in the middle of its write.
    struct rlimit lim{static_cast<rlim_t>(size + 100), static_cast<rlim_t>(size + 100)};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)store->SetVelunorConfig(cfg);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Makes sure the write was really cut off. Had it gone through, the child would have exited
  // normally with 0 and the check of the file would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  auto [back, err] = store->VelunorConfig();
  EXPECT_FALSE(err) << err->message();
  // The old record must be whole. A writer that emptied the file and filled it in place would have
  // left a torn one here.
  EXPECT_EQ(back.LocalName, "before");
}

}  // namespace
}  // namespace velunor::store
