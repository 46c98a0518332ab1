/*
 * Checks the SMS tool and its plugin entry against a fake web service in place of Twilio. The
 * fixture points the base-address setting at that service, and each test sets the status and
 * answer it gives, runs the tool and inspects both the result and the requests the service
 * recorded. Log lines are collected as well, so that the token can be searched for in what is
 * logged and what is returned.
 */
#include "app/tools/sms/sms_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/store.hpp"
#include "platform/fs.hpp"

#include "app/tools/fake_web_service.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::tools {
namespace {

using testing::FakeWebService;
using testing::reply;

const std::string kToken = "tok-SECRET-99";

TEST(TwilioShapes, RefusalDetailAndSuccess) {
  EXPECT_EQ(buildTwilioDebugPayload(R"({"code":20003,"message":"Authenticate"})"),
            OJson({{"code", 20003}, {"message", "Authenticate"}}));
  EXPECT_EQ(buildTwilioDebugPayload("  <html>Bad gateway</html>\n"), OJson({{"body", "<html>Bad gateway</html>"}}));
  // "null" and "[1]" are valid JSON but not objects, so they are wrapped as text like the HTML
  // page above.
  EXPECT_EQ(buildTwilioDebugPayload("null"), OJson({{"body", "null"}}));
  EXPECT_EQ(buildTwilioDebugPayload("[1]"), OJson({{"body", "[1]"}}));

  // A null price and a numeric price_unit stand for fields of the wrong type: the result gives ""
  // for both, while rawPayload keeps them as they came.
  OJson payload = {{"sid", "SM1"}, {"status", "queued"}, {"direction", "outbound-api"}, {"price", nullptr}, {"price_unit", 7}};
  OJson r = twilioSuccessResult("+1", "+2", "hi", {" https://m/a.png "}, payload);
  EXPECT_EQ(r["price"], "");
  EXPECT_EQ(r["priceUnit"], "") << "not a string";
  EXPECT_EQ(r["status"], "queued");
  EXPECT_EQ(r["mediaUrls"], OJson({" https://m/a.png "}));
  EXPECT_EQ(r["rawPayload"], payload);
  EXPECT_EQ(r["ok"], true);
}

// Members are destroyed in reverse order, so env and the service go before the status, answer and
// logs that the handler and log sink use. The handler reads status and answer at each request,
// which lets a test change them between runs.
class SMS : public ::testing::Test {
 protected:
  SMS()
      : twilio([this](http::ResponseWriter& w, http::Request&) { reply(w, status, "application/json", answer); }) {
    env.set(kTwilioBaseVariable, twilio.origin());
    cfg.TwilioEnabled = true;
    // The slash and the space make missing escaping visible: the path must carry AC%2F1%20x, while
    // the Basic credentials keep the raw text.
    cfg.TwilioAccountSID = "AC/1 x";
    cfg.TwilioAuthToken = kToken;
    cfg.TwilioFromNumber = "+15550001111";
    base::log::setSink([this](std::string_view line) { logs += line; });
  }
  // The sink holds a pointer to this fixture and must be removed before logs is destroyed.
  ~SMS() override { base::log::resetSink(); }

  // Builds a new tool for each call, because a tool copies the configuration; a change to cfg
  // therefore takes effect at the next run.
  base::Result<ToolResult> run(const OJson& args) { return NewSendSMSTool(cfg)->Execute(base::Context::background(), args); }
  // Nothing the model or the user sees carries the token.
  void expectNoToken(const base::Result<ToolResult>& r) {
    std::string seen = r ? base::json::write(r->result) + r->summary : r.error().message();
    EXPECT_EQ(seen.find(kToken), std::string::npos) << seen;
    EXPECT_EQ(logs.find(kToken), std::string::npos);
  }

  store::VelunorConfig cfg;
  int status = 201;
  std::string answer = R"({"sid":"SM9","status":"queued","direction":"outbound-api","price":null,"price_unit":"USD"})";
  std::string logs;
  FakeWebService twilio;
  platform::ScopedEnv env;
};

TEST_F(SMS, SendsTheMessage) {
  // Of the four media entries the blank one and the number 5 are dropped. The first keeps its
  // spaces in the result but is trimmed in the form that is sent.
  auto got = run({{"to", " +447700900123 "}, {"message", " Hi & bye "}, {"mediaUrls", {" https://m.test/a.png ", " ", 5, "b"}}});
  ASSERT_TRUE(got) << got.error().message();
  expectNoToken(got);
  auto seen = twilio.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/2010-04-01/Accounts/AC%2F1%20x/Messages.json");
  EXPECT_EQ(seen[0].header.get("Authorization"), "Basic " + base::base64::encode("AC/1 x:" + kToken));
  EXPECT_EQ(seen[0].header.get("Content-Type"), "application/x-www-form-urlencoded");
  // Form encoding turns a space into "+", "&" into %26 and "+" into %2B. The comparison also fixes
  // the order of the keys and of the repeated MediaUrl.
  EXPECT_EQ(seen[0].body,
            "Body=Hi+%26+bye&From=%2B15550001111&MediaUrl=https%3A%2F%2Fm.test%2Fa.png&MediaUrl=b&To=%2B447700900123");
  const OJson& r = got->result;
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["to"], "+447700900123");
  EXPECT_EQ(r["from"], "+15550001111");
  EXPECT_EQ(r["message"], "Hi & bye");
  EXPECT_EQ(r["sid"], "SM9");
  EXPECT_EQ(r["price"], "");
  EXPECT_EQ(r["priceUnit"], "USD");
  EXPECT_EQ(r["mediaUrls"], OJson({" https://m.test/a.png ", "b"}));
  EXPECT_EQ(got->summary, "Sent SMS to +447700900123.");
}

TEST_F(SMS, RefusalsAndSettings) {
  status = 401;
  answer = R"({"code":20003,"message":"Authenticate","more_info":"https://www.twilio.com/docs/errors/20003"})";
  // Three spaces are not empty, so this token passes the tool's own check and the request goes
  // out. The refusal comes from the service's 401 and arrives as a result with ok false, not as an
  // error.
  cfg.TwilioAuthToken = "   ";
  auto refused = run({{"to", "+1"}, {"message", "x"}});
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->result["ok"], false);
  EXPECT_EQ(refused->result["status"], "401 Unauthorized");
  EXPECT_EQ(refused->result["detail"]["code"], 20003);
  EXPECT_EQ(refused->result["error"], answer);
  EXPECT_EQ(refused->summary, "Twilio could not send that SMS message.");
  cfg.TwilioAuthToken = kToken;
  // The service still answers 401 here, so this covers the refusal path with the real token.
  expectNoToken(run({{"to", "+1"}, {"message", "x"}}));

  status = 200;
  // 1,100,000 spaces exceed the tool's cap of 1,048,576 bytes, so the closing "{}" is cut off.
  // What remains is blank text, which fails to parse even though the status is 200.
  answer = std::string(1'100'000, ' ') + "{}";
  auto cut = run({{"to", "+1"}, {"message", "x"}});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(base::startsWith(cut.error().message(), "parse twilio response: ")) << cut.error().message();
  // Counted here so that the last line can show that none of the cases below reached the service.
  size_t before = twilio.seen().size();

  struct Case {
    std::function<void(store::VelunorConfig&)> change;
    OJson args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {[](auto& c) { c.TwilioEnabled = false; c.TwilioFromNumber = ""; }, {{"to", "+1"}, {"message", "x"}},
            "Twilio is disabled in Settings."},
           {[](auto& c) { c.TwilioFromNumber = ""; }, {{"to", "+1"}, {"message", "x"}}, "Twilio is not fully configured."}}) {
    store::VelunorConfig saved = cfg;
    c.change(cfg);
    auto got = run(c.args);
    // Restored before the assertions, so that each case starts from the full configuration.
    cfg = saved;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, OJson({{"error", c.error}, {"ok", false}}));
  }
  // The number is given without quotes: an argument that is not a string counts as missing.
  EXPECT_EQ(run({{"to", 447700900123}, {"message", "x"}}).error().message(), "to and message are required");
  EXPECT_EQ(run({{"to", "+1"}, {"message", "  "}}).error().message(), "to and message are required");
  // The base address is read when the tool runs, so this takes effect at once. The host is not a
  // loopback one, and the request is refused before credentials are sent.
  env.set(kTwilioBaseVariable, "http://twilio.example");
  auto plain = run({{"to", "+1"}, {"message", "x"}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "build twilio request: Twilio API URL \"http://twilio.example\" must use https: "
                                     "plain http is allowed only for a loopback host");
  expectNoToken(plain);
  EXPECT_EQ(twilio.seen().size(), before);
}

// Through the program the settings come from the live configuration file, which the store trims:
// a token of spaces is no token there.
TEST_F(SMS, SettingsFromTheDataFolder) {
  platform::TempDir appData;
  std::filesystem::create_directories(appData.file("Velunor AI/live"));
  // Rewrites the file and opens a new store for each token, then returns the configuration by
  // value, since the store ends with the lambda.
  auto configured = [&](const std::string& token) {
    OJson live = {{"twilioEnabled", true}, {"twilioAccountSid", " AC7 "}, {"twilioAuthToken", token},
                  {"twilioFromNumber", "+15550001111"}};
    EXPECT_TRUE(platform::writeFileAtomic(appData.file("Velunor AI/live/velunor-live.json"), live.dump()));
    store::Store st(store::StoreOptions{.AppDataDir = appData.path()});
    return st.VelunorConfig().Config;
  };
  // Unlike the fixture's blank token in the test above, this one has been trimmed to "" by the
  // store, so the tool stops before it sends a request.
  auto blank = NewSendSMSTool(configured("   "))->Execute(base::Context::background(), {{"to", "+1"}, {"message", "x"}});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->result["error"], "Twilio is not fully configured.");
  EXPECT_TRUE(twilio.seen().empty());

  auto sent = NewSendSMSTool(configured(kToken))->Execute(base::Context::background(), {{"to", "+1"}, {"message", "x"}});
  ASSERT_TRUE(sent) << sent.error().message();
  // " AC7 " in the file has become AC7, in the path and in the credentials alike.
  EXPECT_EQ(twilio.seen().at(0).target, "/2010-04-01/Accounts/AC7/Messages.json");
  EXPECT_EQ(twilio.seen().at(0).header.get("Authorization"), "Basic " + base::base64::encode("AC7:" + kToken));
}

TEST_F(SMS, PluginEntryAndItsCheck) {
  const auto* entry = pluginCatalogue().find("twilio");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Switch, "config/twilioEnabled");
  // Each field is a configuration key the tool sends from.
  for (const auto& f : entry->Fields) {
    ASSERT_TRUE(f.Key.starts_with("config/")) << f.Key;
    // Starts from the unchanged cfg for each field, so exactly one value is the marker. substr(7)
    // drops "config/" to get the key in the stored JSON.
    auto j = store::toJson(cfg);
    ASSERT_TRUE(j.contains(f.Key.substr(7))) << f.Key;
    j[f.Key.substr(7)] = "marker-1";
    auto changed = store::fromJson(j);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(NewSendSMSTool(*changed)->Execute(base::Context::background(), {{"to", "+1"}, {"message", "m"}}));
    auto seen = twilio.seen().back();
    // A field may end up in the path, the form or the credentials, so all three are searched.
    // substr(6) drops "Basic " before decoding.
    std::string sent = seen.target + seen.body + base::base64::decode(seen.header.get("Authorization").substr(6)).value_or("");
    EXPECT_NE(sent.find("marker-1"), std::string::npos) << f.Key;
  }
  EXPECT_TRUE(isSecretPluginField("config/twilioAuthToken"));
  EXPECT_FALSE(isSecretPluginField("config/twilioAccountSid"));

  // The check reads the account resource and sends nothing.
  status = 200;
  answer = R"({"sid":"AC/1 x","friendly_name":"My shop"})";
  size_t before = twilio.seen().size();
  auto ok = entry->Check(base::Context::background(), cfg);
  EXPECT_TRUE(ok.OK);
  EXPECT_EQ(ok.Message, "Twilio accepted the account \"My shop\".");
  ASSERT_EQ(twilio.seen().size(), before + 1);
  EXPECT_EQ(twilio.seen().back().method, "GET");
  EXPECT_EQ(twilio.seen().back().target, "/2010-04-01/Accounts/AC%2F1%20x.json");
  status = 401;
  answer = R"({"code":20003,"message":"Authenticate","status":401})";
  auto refused = entry->Check(base::Context::background(), cfg);
  EXPECT_FALSE(refused.OK);
  EXPECT_EQ(refused.Message, "Twilio returned 401 Unauthorized: Authenticate");
  EXPECT_EQ(refused.Message.find(kToken), std::string::npos);
  cfg.TwilioFromNumber.clear();
  // A missing sender number is caught before a request is made, so the message is the local one
  // and not the service's 401.
  EXPECT_EQ(entry->Check(base::Context::background(), cfg).Message,
            "Twilio needs an account SID, auth token, and sender number.");
}

}  // namespace
}  // namespace velunor::tools
