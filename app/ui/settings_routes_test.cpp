// The settings and configuration routes over a real store: what a POST applies to the running
// program, and that no secret of the configuration ever reaches the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

#include "app/store/live_config.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "app/updater/updater.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A body that is no JSON is recorded as a failure, but the test goes on with an empty value.
OJson bodyOf(const http::ResponseRecorder& w) {
  auto j = base::json::parseOrdered(w.body);
  EXPECT_TRUE(j.has_value()) << w.body;
  return j.value_or(OJson());
}

// Ties each side effect of a settings POST to something a test can observe: restarts, cancels and
// notices are counters, and an immediate check shows through checkSignalled().
class SettingsRoutes : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    ASSERT_TRUE(platform::makeDirs(models));
    // getStagedUpdate() takes no path and looks where these process-wide paths point, so they are
    // moved into the test's own folder, where nothing is staged at first.
    updater::setPathsForTesting(updater::Paths::forDataDir(tmp.file("updates")));
    ui.Restart = [this] { ++restarts; };
    ui.Updater = &upd;
    upd.setCancelDownload([this] { ++cancels; });
    ui.UpdateAvailableFunc = [this] { ++notices; };
  }

  // Must survive a store round trip unchanged, because BadBodiesChangeNothing compares settings()
  // with it directly.
  store::Settings base() {
    store::Settings s;
    s.Models = models;
    s.ContextLength = 8192;
    s.WorkingDir = tmp.path();
    s.LocalWorkMode = "workspace";
    s.LocalAccessMode = "restricted";
    s.LastHomeView = "chat";
    return s;
  }
  // Sends the whole record, since the route replaces the row and does not merge.
  http::ResponseRecorder post(const store::Settings& s) {
    return call("POST", "/api/v1/settings", base::json::write(s.toJson()));
  }
  // The zero wait makes this a poll. A true answer also uses the signal up:
  // AutoUpdateDrivesTheUpdater sees true after switching on and false after the next POST.
  bool checkSignalled() { return upd.waitCheckNow(0ms); }

  std::string models = tmp.file("models");
  updater::Updater upd;
  std::atomic<int> restarts{0}, cancels{0}, notices{0};
};

TEST_F(SettingsRoutes, GetShowsTheRuntimeSwitchesNotTheStoredOnes) {
  store::Settings stored = base();
  stored.Agent = stored.Tools = true;
  // Goes straight to the store and past the route, so ui.Agent and ui.Tools keep their initial
  // false and differ from the row.
  saveSettings(stored);

  auto j = bodyOf(call("GET", "/api/v1/settings"))["settings"];
  EXPECT_EQ(j["Agent"], false);
  EXPECT_EQ(j["Tools"], false);
  EXPECT_EQ(j["WorkingDir"], tmp.path());
  EXPECT_EQ(j["Models"], models);
  // ordered_json keeps the order of the keys, so this pins their sequence as well as their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Expose", "Browser", "Survey", "Models", "Agent", "Tools", "WorkingDir",
                                            "LocalWorkMode", "LocalAccessMode", "ContextLength", "TurboEnabled",
                                            "WebSearchEnabled", "ThinkEnabled", "ThinkLevel", "SelectedModel",
                                            "SidebarOpen", "LastHomeView", "AutoUpdateEnabled", "MemPalaceEnabled",
                                            "MemPalacePalacePath", "MemPalaceWing", "MCPEnabled"}));

  store::Settings posted = stored;
  posted.Tools = false;
  posted.WorkingDir = "";
  auto w = post(posted);
  ASSERT_EQ(w.code, 200) << w.body;
  // The reply is the record as posted; the runtime copies follow it, an empty folder included.
  EXPECT_EQ(bodyOf(w)["settings"], posted.toJson());
  EXPECT_TRUE(ui.Agent);
  EXPECT_FALSE(ui.Tools);
  EXPECT_EQ(ui.WorkingDir, "");
  // With ui.WorkingDir empty the GET falls back to the stored folder, which the POST has emptied
  // too.
  j = bodyOf(call("GET", "/api/v1/settings"))["settings"];
  EXPECT_EQ(j["Agent"], true);
  EXPECT_EQ(j["WorkingDir"], "");

  // A working folder the chat pipeline adopted shows through, as it stands.
  ui.WorkingDir = " /elsewhere";
  EXPECT_EQ(bodyOf(call("GET", "/api/v1/settings"))["settings"]["WorkingDir"], " /elsewhere");
}

// Each case changes the same starting row and states how many restarts must follow. Folder texts
// are compared letter by letter, so a path ending in "modelS" instead of "models" counts as
// another folder.
TEST_F(SettingsRoutes, OnlyTheRunnersOwnSettingsRestartIt) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer.
    void (*change)(store::Settings&);
    int restarts;
  } cases[] = {
      {"sidebar only", [](store::Settings& s) { s.SidebarOpen = true; }, 0},
      {"models folder in other letter case", [](store::Settings& s) { s.Models.back() = 'S'; }, 1},
      {"context length", [](store::Settings& s) { s.ContextLength = 4096; }, 1},
      {"exposure", [](store::Settings& s) { s.Expose = true; }, 1},
      {"modes and working folder", [](store::Settings& s) { s.LocalAccessMode = "full"; s.WorkingDir = "/w"; }, 0},
  };
  for (const auto& c : cases) {
    // Puts the old row back without going through the route, so the change of the case before does
    // not count. From 8192, for example, posting 4096 gives exactly one restart.
    saveSettings(base());
    restarts = 0;
    store::Settings s = settings();
    c.change(s);
    auto w = post(s);
    EXPECT_EQ(w.code, 200) << c.what << ": " << w.body;
    EXPECT_EQ(restarts, c.restarts) << c.what;
    // Compares the full record: a change that needs no restart must be stored all the same.
    EXPECT_EQ(settings(), s) << c.what;
    EXPECT_FALSE(checkSignalled()) << c.what;
    EXPECT_EQ(cancels + notices, 0) << c.what;
  }

  // A record without a folder posted back as the GET showed it (the sidebar's switch does that)
  // is the same runner.
  store::Settings none = base();
  none.Models = "";
  saveSettings(none);
  restarts = 0;
  auto asRead = bodyOf(call("GET", "/api/v1/settings"))["settings"];
  // If the GET showed an empty folder, posting it back would prove nothing about the filled-in
  // one.
  ASSERT_NE(asRead["Models"], "");
  asRead["SidebarOpen"] = true;
  auto w = call("POST", "/api/v1/settings", base::json::write(asRead));
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(settings().SidebarOpen);
}

// The context length falls from 8192 to 0 and the models folder changes as well, yet both
// differences together cause a single restart.
TEST_F(SettingsRoutes, AnEmptyBodyClearsTheRecordAndRestarts) {
  saveSettings(base());
  auto w = call("POST", "/api/v1/settings", "{}");
  ASSERT_EQ(w.code, 200) << w.body;
  EXPECT_EQ(bodyOf(w)["settings"], store::Settings{}.toJson());
  EXPECT_EQ(restarts, 1);
  // Looks at the stored row, because the reply only echoes the decoded record.
  auto s = settings();
  EXPECT_EQ(s.ContextLength, 0);
  EXPECT_EQ(s.LocalWorkMode, "off");
  EXPECT_EQ(s.LocalAccessMode, "restricted");
}

// The order of the steps matters: on with nothing staged, off, then on again with an installer in
// place. Each POST must flip the switch, since an unchanged value reaches none of the updater
// branches.
TEST_F(SettingsRoutes, AutoUpdateDrivesTheUpdater) {
  store::Settings off = base();
  saveSettings(off);
  store::Settings on = off;
  on.AutoUpdateEnabled = true;

  ASSERT_EQ(post(on).code, 200);
  EXPECT_TRUE(checkSignalled()) << "no staged installer: check now";
  EXPECT_EQ(notices, 0);

  ASSERT_EQ(post(off).code, 200);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(checkSignalled());

  // A one-byte file in a version folder is enough here for getStagedUpdate() to report an
  // installer.
  ASSERT_TRUE(platform::makeDirs(updater::paths().stageDir + "/1.2.3"));
  ASSERT_TRUE(platform::writeFileAtomic(updater::paths().stageDir + "/1.2.3/VelunorAISetup.exe", "x"));
  ASSERT_EQ(post(on).code, 200);
  EXPECT_EQ(notices, 1) << "a staged installer is announced";
  // The announcement takes the place of the check; one POST never does both.
  EXPECT_FALSE(checkSignalled());
  // AutoUpdateEnabled is not among the fields whose change restarts the runner.
  EXPECT_EQ(restarts, 0);
}

TEST_F(SettingsRoutes, BadBodiesChangeNothing) {
  saveSettings(base());
  // Marks the runtime state, which must still be set after the failed POSTs.
  ui.Agent = true;
  // The bodies fail in different ways: no JSON at all, an array for the record, a text where a
  // switch belongs, and a fraction where a whole number belongs.
  for (const char* body : {"", "[1]", R"({"Expose": "yes"})", R"({"ContextLength": 1.5})"}) {
    auto w = call("POST", "/api/v1/settings", body);
    EXPECT_EQ(w.code, 500) << body;
    EXPECT_TRUE(base::startsWith(w.body, "{\"error\":\"invalid request body: ")) << w.body;
  }
  EXPECT_EQ(settings(), base());
  EXPECT_TRUE(ui.Agent);
  EXPECT_EQ(restarts, 0);

  auto broken = brokenStore();
  auto onBroken = serverOn(*broken);
  // "{}" is a valid body, so the error can only come from the store. Both routes load the row
  // first, hence the same prefix for GET and POST.
  for (const char* method : {"GET", "POST"}) {
    auto w = callOn(*onBroken, method, "/api/v1/settings", "{}");
    EXPECT_EQ(w.code, 500);
    EXPECT_TRUE(base::startsWith(w.body, "{\"error\":\"failed to load settings: ")) << w.body;
  }
}

// ---- the live configuration ----

class ConfigRoutes : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    ui.Updater = &upd;
    // Starts from what the store returns, not from a blank record, so the values it fills in stay
    // in place.
    store::VelunorConfig cfg = st->VelunorConfig().Config;
    cfg.DesktopAPIKey = "dk-desktop-secret";
    cfg.OpenAIEnabled = true;
    cfg.OpenAIAPIKey = "sk-openai-secret";
    cfg.TwilioAuthToken = "tw-twilio-secret";
    auto& mail = cfg.PluginSettings["mail"];
    mail.Username = "me";
    mail.Password = "pw-mail-secret";
    // The keys come back in lower case, "Bot Token" as "bot token". Extras are masked by key: the
    // password and the token are hidden, while "zone" stays readable.
    mail.Extras = {{"smtpPassword", "ex-smtp-secret"}, {"Bot Token", "ex-bot-secret"}, {"zone", "north"}};
    cfg.PluginSettings["cams"].APIKey = "pk-cams-secret";
    ASSERT_TRUE(st->SetVelunorConfig(cfg));
  }

  OJson get() {
    auto w = call("GET", "/api/v1/velunor/config");
    EXPECT_EQ(w.code, 200);
    // Checked on each read, so a test that calls this for another purpose still catches a leaked
    // secret.
    for (const char* secret : kSecrets) EXPECT_FALSE(base::contains(w.body, secret)) << secret;
    return bodyOf(w);
  }
  OJson post(const OJson& body) {
    auto w = call("POST", "/api/v1/velunor/config", base::json::write(body));
    EXPECT_EQ(w.code, 200) << w.body;
    // Covers just the secrets of SetUp. One that a test posts itself, such as "cl-new-key", needs
    // its own check on the reply.
    for (const char* secret : kSecrets) EXPECT_FALSE(base::contains(w.body, secret)) << secret;
    return bodyOf(w);
  }
  // Reads past the route, so the real secrets can be compared.
  store::VelunorConfig stored() { return st->VelunorConfig().Config; }

  // Has to list each secret that SetUp stores; one left out here would not be looked for in the
  // replies.
  static constexpr const char* kSecrets[] = {"dk-desktop-secret", "sk-openai-secret", "tw-twilio-secret",
                                             "pw-mail-secret",    "ex-smtp-secret",   "ex-bot-secret",
                                             "pk-cams-secret"};
  const std::string mask{kMaskedSecret};
  updater::Updater upd;
};

// The mask tells the page that a secret is set and an empty text that it is not. The desktop key
// is the exception: it is set here and still shown blank.
TEST_F(ConfigRoutes, SecretsAreMaskedAndTheDesktopKeyBlank) {
  OJson j = get();
  EXPECT_EQ(j["desktopApiKey"], "");
  EXPECT_EQ(j["openAiApiKey"], mask);
  EXPECT_EQ(j["twilioAuthToken"], mask);
  EXPECT_EQ(j["claudeApiKey"], "") << "an unset secret stays empty";
  EXPECT_EQ(j["pluginSettings"]["mail"]["password"], mask);
  EXPECT_EQ(j["pluginSettings"]["mail"]["username"], "me");
  // Comparing two ordered_json objects also compares key order, so the expected keys are written
  // in the sorted order of the reply.
  EXPECT_EQ(j["pluginSettings"]["mail"]["extras"],
            (OJson{{"bot token", mask}, {"smtppassword", mask}, {"zone", "north"}}));
  EXPECT_EQ(j["pluginSettings"]["cams"]["apiKey"], mask);
  EXPECT_EQ(j["pluginSettings"]["cams"]["password"], "");
  EXPECT_EQ(j.size(), store::toJson(store::VelunorConfig{}).size()) << "every key is present";
}

// The fields left as the GET gave them carry the mask, and each must turn back into its stored
// secret: twilioAuthToken into "tw-twilio-secret", and the mail password into "pw-mail-secret"
// even though its entry is posted as " MAIL ".
TEST_F(ConfigRoutes, PostingTheMaskKeepsEmptyClearsAndNewReplaces) {
  OJson j = get();
  j["themeMode"] = "dark";
  j["openAiApiKey"] = "";                            // cleared
  j["claudeApiKey"] = "cl-new-key";                  // set
  j["desktopApiKey"] = "dk-from-the-page";           // never taken
  OJson mail = j["pluginSettings"]["mail"];
  // Only this extra gets a new value; "smtppassword" still carries the mask and has to be restored
  // from the stored entry.
  mail["extras"]["bot token"] = "ex-bot-replaced";
  j["pluginSettings"] = OJson{{" MAIL ", mail}};     // the same entry under its id as typed; "cams" omitted

  OJson reply = post(j);
  EXPECT_EQ(reply["themeMode"], "dark");
  EXPECT_EQ(reply["desktopApiKey"], "");
  EXPECT_EQ(reply["claudeApiKey"], mask);
  EXPECT_EQ(reply["twilioAuthToken"], mask);

  // In the reply a kept secret and a replaced one look the same, so the difference is checked in
  // the store.
  auto cfg = stored();
  EXPECT_EQ(cfg.DesktopAPIKey, "dk-desktop-secret");
  EXPECT_EQ(cfg.OpenAIAPIKey, "");
  EXPECT_EQ(cfg.ClaudeAPIKey, "cl-new-key");
  EXPECT_EQ(cfg.TwilioAuthToken, "tw-twilio-secret");
  ASSERT_EQ(cfg.PluginSettings.size(), 1u) << "an omitted entry is dropped";
  const auto& m = cfg.PluginSettings.at("mail");
  EXPECT_EQ(m.Password, "pw-mail-secret");
  EXPECT_EQ(m.Extras, (std::map<std::string, std::string>{
                          {"bot token", "ex-bot-replaced"}, {"smtppassword", "ex-smtp-secret"}, {"zone", "north"}}));

  // The mask under a key the store never had is no secret of the user's: it is not stored.
  j = get();
  j["xAiApiKey"] = mask;
  j["pluginSettings"]["new"] = OJson{{"password", mask}};
  post(j);
  cfg = stored();
  EXPECT_EQ(cfg.XAIAPIKey, "");
  EXPECT_EQ(cfg.PluginSettings.at("new").Password, "");
  // The mask of the existing entry went through a second round trip and still resolves to the
  // first password.
  EXPECT_EQ(cfg.PluginSettings.at("mail").Password, "pw-mail-secret");
}

TEST_F(ConfigRoutes, APostReplacesTheWholeRecordAndAChangedUpdateURLChecksNow) {
  OJson j = get();
  // Posts the GET's answer back unchanged, so the old and the reloaded address are equal and no
  // check is due.
  post(j);
  EXPECT_FALSE(upd.waitCheckNow(0ms)) << "same update address";
  j["updateUrl"] = "https://updates.example/check";
  post(j);
  // Uses the signal up as well, so the last check in this test can only come from the final POST.
  EXPECT_TRUE(upd.waitCheckNow(0ms));

  // Keys left out are cleared; the store's normalisation fills back what it has defaults for.
  OJson reply = post(OJson{{"themeMode", "dark"}});
  EXPECT_EQ(reply["themeMode"], "dark");
  EXPECT_EQ(reply["openAiApiKey"], "");
  EXPECT_EQ(reply["pluginSettings"], OJson::object());
  auto cfg = stored();
  EXPECT_EQ(cfg.OpenAIAPIKey, "");
  // Unlike the OpenAI key, the desktop key survives being left out, just as it survives a value
  // sent by the page.
  EXPECT_EQ(cfg.DesktopAPIKey, "dk-desktop-secret");
  EXPECT_EQ(cfg.PreferredAIProvider, "tarnik");
  EXPECT_TRUE(upd.waitCheckNow(0ms)) << "the cleared update address refills with its default";
}

TEST_F(ConfigRoutes, ABadBodyChangesNothing) {
  // The file is compared byte for byte: the callback fails before it assigns the record, so not
  // even a rewrite with the same meaning may happen.
  std::string before = platform::readFile(st->DefaultVelunorConfigPath()).value();
  // The bodies fail at different depths: no JSON, an array for the record, a number for a text,
  // and a number where the extras of a plugin entry need an object.
  for (const char* body : {"", "[]", R"({"openAiApiKey": 5})", R"({"pluginSettings": {"mail": {"extras": 1}}})"}) {
    auto w = call("POST", "/api/v1/velunor/config", body);
    EXPECT_EQ(w.code, 500) << body;
    EXPECT_TRUE(base::startsWith(w.body, "{\"error\":\"invalid request body: ")) << w.body;
  }
  EXPECT_EQ(platform::readFile(st->DefaultVelunorConfigPath()).value(), before);
}

}  // namespace
}  // namespace velunor::ui
