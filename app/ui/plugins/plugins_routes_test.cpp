/*
 * Exercises the plugin list, the plugin test and the saving of plugin settings through real route
 * calls on a test store. Most tests first put known secrets in the store, then post the mask, a
 * typed value or an empty one in their place and look at which secret is used. Local mail and web
 * servers play the remote ends and record what they receive, so a test can show both what was sent
 * and that nothing was. The variables that redirect the tools to those servers must be set before
 * the first post.
 */
#include "app/ui/plugins/plugins_routes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "app/store/live_config.hpp"
#include "app/tools/fake_web_service.hpp"
#include "app/tools/mail/mail_test_util.hpp"
#include "app/tools/mail/mail_tools.hpp"
#include "app/tools/online/online_tools.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "app/tools/sms/sms_tool.hpp"
#include "app/ui/public_config.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "base/base64.hpp"

namespace velunor::ui {
namespace {

using testing::parsedJson;
using OJson = nlohmann::ordered_json;

// Helpers shared by the tests: one posts to the test route, one edits the stored configuration
// directly and one builds the settings of a mail account.
class PluginsRoute : public testing::StoreRouteTest {
 protected:
  // A wrong status is reported with the body but does not stop the test. The reply is parsed
  // whatever the status, so error replies can be read too.
  OJson postTest(const OJson& body, int want = 200) {
    auto w = call("POST", "/api/v1/plugins/test", base::json::write(body));
    EXPECT_EQ(w.code, want) << w.body;
    return parsedJson(w.body);
  }
  // Reads the whole configuration, changes it and writes it back, so what an earlier call stored
  // stays unless `change` replaces it. It goes past the routes, so secrets are given in clear. A
  // failed write ends this helper, not the calling test.
  void store(const std::function<void(store::VelunorConfig&)>& change) {
    auto cfg = st->VelunorConfig().Config;
    change(cfg);
    ASSERT_TRUE(st->SetVelunorConfig(cfg));
  }
  // Ports are written as strings, as extras are in the stored settings. The username and both
  // hosts match those stored by the mail test, so with the same ports only the password can
  // differ.
  OJson mailSettings(int smtpPort, int imapPort, std::string password) {
    return {{"username", "me@x.example"},
            {"password", password},
            {"extras",
             {{"smtpHost", "127.0.0.1"}, {"smtpPort", std::to_string(smtpPort)},
              {"imapHost", "127.0.0.1"}, {"imapPort", std::to_string(imapPort)}}}};
  }
};

TEST_F(PluginsRoute, CatalogueOfEveryPluginWithTheSettingsItsToolsRead) {
  auto w = call("GET", "/api/v1/plugins");
  ASSERT_EQ(w.code, 200) << w.body;
  OJson j = parsedJson(w.body);
  ASSERT_TRUE(j["groups"].is_array());

  // The keys a field may name: the plugin entry's own, and the configuration's.
  std::set<std::string> pluginKeys, configKeys;
  // The permitted field names are taken from what the store writes for a default configuration
  // with one empty plugin entry, so they follow the store without a list to maintain here.
  store::VelunorConfig probe;
  probe.PluginSettings["x"] = {};
  auto pj = store::toJson(probe);
  // Extras are named one by one through "extras/" keys, so neither the container nor `configured`
  // is accepted as a field name.
  for (const auto& [k, v] : pj["pluginSettings"]["x"].items())
    if (k != "extras" && k != "configured") pluginKeys.insert(k);
  for (const auto& [k, v] : pj.items()) configKeys.insert(k);

  std::set<std::string> ids, groupIDs;
  std::vector<std::string> order;
  for (const auto& g : tools::pluginGroups()) order.emplace_back(g.ID);
  // The position of the previous group. Groups without plugins are left out of the reply, so
  // positions may skip but not go back: 0, 2, 3 passes and 2, 0 fails.
  size_t last = 0;
  for (const auto& g : j["groups"]) {
    std::string gid = g["id"];
    auto at = std::find(order.begin(), order.end(), gid);
    ASSERT_NE(at, order.end()) << gid;
    EXPECT_GE(static_cast<size_t>(at - order.begin()), last) << "groups keep their order";
    last = static_cast<size_t>(at - order.begin());
    EXPECT_FALSE(g["label"].get<std::string>().empty());
    for (const auto& p : g["plugins"]) {
      std::string id = p["id"];
      // The set spans all groups, so a plugin listed in two different groups fails as well.
      EXPECT_TRUE(ids.insert(id).second) << id << " twice";
      EXPECT_EQ(p["testable"].is_boolean(), true) << id;
      std::string description = p["description"];
      EXPECT_TRUE(!description.empty() && description.back() == '.') << id;
      for (const auto& f : p["fields"]) {
        std::string key = f["key"];
        // Both prefixes are 7 characters long: "config/twilioAuthToken" is looked up as
        // "twilioAuthToken", and a bare "extras/" is refused for lack of a name. Extras must be
        // lower case because the store lower-cases their keys.
        bool known = pluginKeys.contains(key) ||
                     (key.starts_with("extras/") && key.size() > 7 && key == base::toLowerAscii(key)) ||
                     (key.starts_with("config/") && configKeys.contains(key.substr(7)));
        EXPECT_TRUE(known) << id << " " << key;
        // Worked out here rather than with the function the route uses, so the two check each
        // other. Another secret "config/" field has to be added to this expression too.
        bool secret = key == "apiKey" || key == "password" ||
                      (key.starts_with("extras/") && store::isSecretExtrasKey(key.substr(7))) ||
                      key == "config/twilioAuthToken";
        EXPECT_EQ(f["secret"], secret) << id << " " << key;
        EXPECT_FALSE(f["label"].get<std::string>().empty()) << id << " " << key;
      }
    }
  }
  // The mail plugins, the tools' keyed services, the guidance the chat gives and the library.
  for (const char* id : {"outlook", "gmail", "yahoo-mail", "smtp-mail", "pexels", "freesound", "opennews",
                         "expedia-travel", "twilio", "live-cctv", "financial-datasets", "rea", "sample-data",
                         "slack", "stripe", "shopify", "zapier", "onedrive", "website-development", "game-studio",
                         "sora-video", "notion", "yeet-pr-flow"})
    EXPECT_TRUE(ids.contains(id)) << id;
  // The exact count notices a plugin gained or lost that the sample above does not name. It has to
  // change together with the catalogue.
  EXPECT_EQ(ids.size(), 55u);

  // Points into `j`, which must not be modified while the pointer is in use.
  const OJson* smtp = nullptr;
  for (const auto& g : j["groups"])
    for (const auto& p : g["plugins"])
      if (p["id"] == "smtp-mail") {
        EXPECT_EQ(g["id"], "mail");
        smtp = &p;
      }
  ASSERT_TRUE(smtp);
  EXPECT_EQ((*smtp)["label"], "SMTP mail");
  EXPECT_EQ((*smtp)["testable"], true);
  // Ordered JSON objects compare equal only with their keys in the same order, so this fixes the
  // order as well as the values.
  EXPECT_EQ((*smtp)["fields"][0], (OJson{{"key", "username"}, {"label", "Email address"},
                                         {"placeholder", "you@example.com"}, {"secret", false}}));
  EXPECT_EQ((*smtp)["fields"][1], (OJson{{"key", "password"}, {"label", "Password"}, {"placeholder", ""}, {"secret", true}}));
  // The key is left out, not sent empty, for a plugin without a switch.
  EXPECT_FALSE(smtp->contains("switch"));
  // Twilio was already required to be present above, so this loop cannot pass by finding nothing.
  for (const auto& g : j["groups"])
    for (const auto& p : g["plugins"])
      if (p["id"] == "twilio") {
        EXPECT_EQ(p["switch"], "config/twilioEnabled");
      }
}

TEST_F(PluginsRoute, MailCheckSignsInWithTheStoredSecretWhenMasked) {
  // The variable and the IMAP server name the same certificate file, which lets the mail check
  // accept the local server.
  platform::ScopedEnv ca(tools::kMailCAFileVariable, tmp.file("ca.pem"));
  // `other` is a working SMTP server on a different port, there to show that the stored password
  // is not taken to it.
  tools::mailtest::SmtpPeer smtp, other;
  tools::mailtest::ImapPeer imap(tmp.file("ca.pem"));
  // Gives the same username, hosts and port format as mailSettings, so equal ports mean an equal
  // destination and the mask is accepted.
  auto storedAt = [](int smtpPort, int imapPort) {
    return store::VelunorPluginSettings{.Username = "me@x.example", .Password = "stored-pw",
                                        .Extras = {{"smtpHost", "127.0.0.1"}, {"smtpPort", std::to_string(smtpPort)},
                                                   {"imapHost", "127.0.0.1"}, {"imapPort", std::to_string(imapPort)}}};
  };
  store([&](store::VelunorConfig& c) { c.PluginSettings["smtp-mail"] = storedAt(smtp.port(), imap.port()); });
  auto before = st->VelunorConfig().Config;

  // A masked password goes only where it was stored for: another server, port or user must type it.
  const std::string askAgain =
      "enter the password again: a stored secret is only used with the server, port and user it was saved with";
  // Each case changes one thing from what is stored: the SMTP port, then the username, then the
  // SMTP host.
  OJson moved[] = {mailSettings(other.port(), imap.port(), std::string(kMaskedSecret)),
                   mailSettings(smtp.port(), imap.port(), std::string(kMaskedSecret)),
                   mailSettings(smtp.port(), imap.port(), std::string(kMaskedSecret))};
  moved[1]["username"] = "someone@else.example";
  moved[2]["extras"]["smtpHost"] = "localhost";
  // The refusal is a test result with status 200, not a bad request, so the screen can show the
  // message.
  for (const auto& settings : moved)
    EXPECT_EQ(postTest({{"id", "smtp-mail"}, {"settings", settings}}), (OJson{{"ok", false}, {"message", askAgain}}))
        << settings;
  EXPECT_EQ(other.commands(), std::vector<std::string>{}) << "nothing reached the other server";
  EXPECT_EQ(smtp.commands(), std::vector<std::string>{});
  // Stored without a server at all, a masked password goes to none either.
  store([&](store::VelunorConfig& c) { c.PluginSettings["smtp-mail"] = {.Username = "me@x.example", .Password = "stored-pw"}; });
  // The stored entry names only a username while the posted one adds two hosts and two ports, so
  // the destinations differ.
  EXPECT_EQ(postTest({{"id", "smtp-mail"}, {"settings", mailSettings(smtp.port(), imap.port(), std::string(kMaskedSecret))}}),
            (OJson{{"ok", false}, {"message", askAgain}}));
  store([&](store::VelunorConfig& c) { c.PluginSettings["smtp-mail"] = storedAt(smtp.port(), imap.port()); });
  // Taken again because the store was rewritten, so that the last comparison covers the tests that
  // sign in.
  before = st->VelunorConfig().Config;

  auto ok = postTest({{"id", "smtp-mail"}, {"settings", mailSettings(smtp.port(), imap.port(), std::string(kMaskedSecret))}});
  EXPECT_EQ(ok, (OJson{{"ok", true},
                       {"message", fmt::format("SMTP 127.0.0.1:{}: signed in; IMAP 127.0.0.1:{}: signed in",
                                               smtp.port(), imap.port())}}));
  // This login is the first command the IMAP server received, which also shows that the refused
  // attempts above never reached it.
  EXPECT_EQ(imap.commands().front(), "A1 LOGIN \"me@x.example\" \"stored-pw\"");
  // The check signs in but sends no message.
  EXPECT_EQ(smtp.data(), "");

  // Typed in: that one; emptied: none.
  postTest({{"id", "smtp-mail"}, {"settings", mailSettings(smtp.port(), imap.port(), "typed-pw")}});
  auto cmds = imap.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "A1 LOGIN \"me@x.example\" \"typed-pw\""), cmds.end());
  // An empty password is not the mask, so the stored one is not put back and both halves report it
  // missing.
  auto none = postTest({{"id", "smtp-mail"}, {"settings", mailSettings(smtp.port(), imap.port(), "")}});
  EXPECT_EQ(none, (OJson{{"ok", false}, {"message", "SMTP: needs password; IMAP: needs password"}}));

  // Testing saves nothing.
  EXPECT_EQ(st->VelunorConfig().Config, before);
}

TEST_F(PluginsRoute, KeyedServicesAtTheAddressTheToolsUse) {
  tools::testing::FakeWebService service([](http::ResponseWriter& w, http::Request& r) {
    // Pexels sends its key as it is, so "bad" can be found in the header. Twilio's token is inside
    // a base64 value, so the full encoded header has to be compared.
    bool refused = r.header.get("Authorization").find("bad") != std::string::npos ||
                   r.header.get("Authorization") == "Basic " + base::base64::encode("AC1:bad-token");
    if (refused) {
      tools::testing::reply(w, 401, "application/json", "{\"code\":20003,\"message\":\"Authenticate\",\"status\":401}");
    } else if (r.url.path == "/2010-04-01/Accounts/AC1.json") {
      tools::testing::reply(w, 200, "application/json", "{\"sid\":\"AC1\",\"friendly_name\":\"Shop\"}");
    } else {
      tools::testing::reply(w, 200, "application/json", "{\"photos\":[]}");
    }
  });
  platform::ScopedEnv env;
  // One server answers for both services and tells them apart by path.
  env.set(tools::kPexelsBaseVariable, service.origin());
  env.set(tools::kTwilioBaseVariable, service.origin());
  // The two secrets live in different places: Pexels in its own plugin entry, Twilio at the top
  // level of the configuration. The posts below therefore take both ways of building the
  // configuration to test.
  store([](store::VelunorConfig& c) {
    c.PluginSettings["pexels"] = {.APIKey = "stored-key"};
    c.TwilioAuthToken = "stored-token";
  });

  // Neither the stored nor the posted entry names a server or user, so the destinations are equal
  // and the mask stands for the stored key.
  EXPECT_EQ(postTest({{"id", "pexels"}, {"settings", {{"apiKey", kMaskedSecret}}}}),
            (OJson{{"ok", true}, {"message", "Pexels accepted the API key."}}));
  EXPECT_EQ(service.find("/v1/search")->header.get("Authorization"), "stored-key");
  auto refused = postTest({{"id", "pexels"}, {"settings", {{"apiKey", "bad-key"}}}});
  EXPECT_EQ(refused["ok"], false);
  // Pexels errors carry the whole response body, while the Twilio message below carries only its
  // "message" text.
  EXPECT_EQ(refused["message"], "Pexels API returned 401 Unauthorized: {\"code\":20003,\"message\":\"Authenticate\",\"status\":401}");

  // The account is only in the posted settings and the token only in the store, so a pass needs
  // the two combined.
  OJson twilio = {{"twilioAccountSid", "AC1"}, {"twilioAuthToken", kMaskedSecret}, {"twilioFromNumber", "+15005550006"}};
  EXPECT_EQ(postTest({{"id", "twilio"}, {"settings", twilio}}),
            (OJson{{"ok", true}, {"message", "Twilio accepted the account \"Shop\"."}}));
  EXPECT_EQ(service.seen().back().header.get("Authorization"), "Basic " + base::base64::encode("AC1:stored-token"));
  // Reading the account is enough to prove the token, so no text message is sent.
  EXPECT_EQ(service.seen().back().method, "GET");
  twilio["twilioAuthToken"] = "bad-token";
  EXPECT_EQ(postTest({{"id", "twilio"}, {"settings", twilio}}),
            (OJson{{"ok", false}, {"message", "Twilio returned 401 Unauthorized: Authenticate"}}));
}

TEST_F(PluginsRoute, BadRequestsAre400) {
  // `error` is only the start of the expected message, as the rest may come from the JSON parser
  // or the configuration reader. The number given as "apiKey" is such a case: it passes the
  // route's own checks and fails when the settings are read. "notion" is sent without settings to
  // show that they may be absent.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "invalid request body: "},
      {"[]", "invalid request body: not a JSON object"},
      {"{}", "invalid request body: \"id\" must name a plugin"},
      {R"({"id":7})", "invalid request body: \"id\" must name a plugin"},
      {R"({"id":"pexels","settings":"k"})", "invalid request body: \"settings\" must be an object"},
      {R"({"id":"pexels","settings":{"apiKey":5}})", "invalid request body: "},
      {R"({"id":"no-such-plugin","settings":{}})", "unknown plugin \"no-such-plugin\""},
      {R"({"id":"expedia-travel","settings":{}})", "plugin \"expedia-travel\" has nothing to test"},
      {R"({"id":"notion"})", "plugin \"notion\" has nothing to test"},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/api/v1/plugins/test", c.body);
    EXPECT_EQ(w.code, 400) << c.body;
    std::string e = parsedJson(w.body)["error"];
    EXPECT_TRUE(e.starts_with(c.error)) << c.body << " -> " << e;
  }
}

// Saving a plugin's settings through the configuration route: sealed at rest, masked in replies,
// kept when posted back masked, cleared when emptied.
TEST_F(PluginsRoute, SavedSecretsAreSealedMaskedKeptAndCleared) {
  // Posts the whole configuration and returns the reply, in which secrets are already masked.
  auto save = [&](const OJson& cfg) {
    auto w = call("POST", "/api/v1/velunor/config", base::json::write(cfg));
    EXPECT_EQ(w.code, 200) << w.body;
    return parsedJson(w.body);
  };
  // Starts from the configuration as the route shows it, so the post carries every other setting
  // unchanged.
  auto shown = parsedJson(call("GET", "/api/v1/velunor/config").body);
  shown["enabledPlugins"] = {"smtp-mail", "pexels"};
  shown["pluginSettings"] = {
      {"smtp-mail", {{"username", "me@x.example"}, {"password", "mail-clear-pw"},
                     {"extras", {{"smtpHost", "smtp.x.example"}, {"smtpPassword", "extra-clear-pw"}}}}},
      {"pexels", {{"apiKey", "pexels-clear-key"}}}};
  shown["twilioAuthToken"] = "twilio-clear-token";
  OJson reply = save(shown);
  EXPECT_EQ(reply["pluginSettings"]["smtp-mail"]["password"], kMaskedSecret);
  // The key was posted as "smtpPassword" and comes back lower-cased. It is masked although it is
  // an extra, while the host beside it stays readable.
  EXPECT_EQ(reply["pluginSettings"]["smtp-mail"]["extras"]["smtppassword"], kMaskedSecret);
  EXPECT_EQ(reply["pluginSettings"]["smtp-mail"]["extras"]["smtphost"], "smtp.x.example");
  EXPECT_EQ(reply["pluginSettings"]["smtp-mail"]["configured"], true);
  EXPECT_EQ(reply["pluginSettings"]["pexels"]["apiKey"], kMaskedSecret);
  EXPECT_EQ(reply["twilioAuthToken"], kMaskedSecret);

  // Reads the file itself, because the store hands secrets back in clear and would hide how they
  // are kept.
  auto file = platform::readFile(st->LiveDir() + "/velunor-live.json");
  ASSERT_TRUE(file);
  for (const char* clear : {"mail-clear-pw", "extra-clear-pw", "pexels-clear-key", "twilio-clear-token"})
    EXPECT_EQ(file->find(clear), std::string::npos) << clear << " stored in clear";
  auto onDisk = parsedJson(*file);
  // The search above would also pass if a secret had been dropped, so each one must be present
  // with the sealed prefix.
  for (const auto& v : {onDisk["pluginSettings"]["smtp-mail"]["password"], onDisk["pluginSettings"]["pexels"]["apiKey"],
                        onDisk["pluginSettings"]["smtp-mail"]["extras"]["smtppassword"], onDisk["twilioAuthToken"]})
    EXPECT_TRUE(v.get<std::string>().starts_with("velunor-sealed:v1:")) << v;

  auto got = parsedJson(call("GET", "/api/v1/velunor/config").body);
  EXPECT_EQ(got["pluginSettings"]["smtp-mail"]["password"], kMaskedSecret);
  EXPECT_EQ(got["pluginSettings"]["pexels"]["apiKey"], kMaskedSecret);

  // Posted back as shown: every secret kept. Then one emptied: that one gone, the rest kept.
  save(got);
  auto kept = st->VelunorConfig().Config;
  EXPECT_EQ(kept.PluginSettings["smtp-mail"].Password, "mail-clear-pw");
  EXPECT_EQ(kept.PluginSettings["smtp-mail"].Extras["smtppassword"], "extra-clear-pw");
  EXPECT_EQ(kept.PluginSettings["pexels"].APIKey, "pexels-clear-key");
  EXPECT_EQ(kept.TwilioAuthToken, "twilio-clear-token");
  // `got` still holds masks for the other secrets, so this one post both clears a secret and keeps
  // the rest.
  got["pluginSettings"]["pexels"]["apiKey"] = "";
  save(got);
  auto cleared = st->VelunorConfig().Config;
  EXPECT_EQ(cleared.PluginSettings["pexels"].APIKey, "");
  EXPECT_EQ(cleared.PluginSettings["smtp-mail"].Password, "mail-clear-pw");
}

}  // namespace
}  // namespace velunor::ui
