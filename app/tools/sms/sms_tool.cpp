// "send_sms" over Twilio's REST API. The account's credentials travel only in the Authorization
// header, and only over https (plain http to this machine alone, for tests).
#include "app/tools/sms/sms_tool.hpp"

#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "app/tools/service_address.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"

namespace velunor::tools {

namespace {

// The most of a reply that is kept, 1 MiB. A longer JSON answer is cut short and then fails to
// parse.
constexpr size_t kMaxReplyBytes = 1'048'576;

// Reads a text field without throwing: a value that is no object, a missing key, null or a number
// each give "". Twilio's "price": null thus becomes "".
std::string member(const OJson& v, std::string_view key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Holds its own copy of the configuration, so a tool already built does not see later changes to
// the settings. The base address is the exception: it is read from the environment at each
// Execute.
class sendSMSTool : public Tool {
 public:
  explicit sendSMSTool(store::VelunorConfig cfg) : cfg(std::move(cfg)) {}
  std::string Name() const override { return "send_sms"; }
  std::string Description() const override {
    return "Send an SMS text message through saved Twilio settings so Velunor can text users, clients, reminders, "
           "confirmations, and task updates when requested.";
  }
  OJson Schema() const override {
    return objectSchema({{"to", "string", "Recipient phone number in E.164 format such as +447700900123."},
                         {"message", "string", "SMS body text to send."},
                         {"mediaUrls", "array", "Optional MMS media URLs.", "string"}},
                        {"to", "message"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // The two settings checks come before the arguments are looked at and answer with a result
    // whose ok is false. Bad arguments and transport failures are returned as errors instead.
    if (!cfg.TwilioEnabled) {
      return ToolResult{{{"error", "Twilio is disabled in Settings."}, {"ok", false}}, "Twilio SMS is turned off in Settings."};
    }
    if (cfg.TwilioAccountSID.empty() || cfg.TwilioAuthToken.empty() || cfg.TwilioFromNumber.empty()) {
      return ToolResult{{{"error", "Twilio is not fully configured."}, {"ok", false}},
                        "Twilio needs an account SID, auth token, and sender number in Settings."};
    }
    std::string to = base::trim(textArg(args, "to"));
    std::string message = base::trim(textArg(args, "message"));
    // Tested after trimming, so a message of spaces is refused here and not sent as an empty text.
    if (to.empty() || message.empty()) return base::fail("to and message are required", base::ErrorKind::InvalidArgument);
    std::vector<std::string> media = stringSliceValue(argValue(args, "mediaUrls"));

    // "Body", "From", "MediaUrl"…, "To": the keys in order, repeated media in the order given.
    std::string form = "Body=" + http::queryEscape(message) + "&From=" + http::queryEscape(cfg.TwilioFromNumber);
    // Trimmed in the form alone; media itself is unchanged and is reported in the result as given.
    // An empty list adds no MediaUrl key.
    for (const auto& m : media) form += "&MediaUrl=" + http::queryEscape(base::trim(m));
    form += "&To=" + http::queryEscape(to);

    // Escaping keeps a slash or space in the account SID inside its one path segment: "AC/1 x"
    // becomes "AC%2F1%20x".
    std::string path = "/2010-04-01/Accounts/" + http::pathEscape(cfg.TwilioAccountSID) + "/Messages.json";
    // The last argument marks the request as carrying a secret, so plain http is refused unless
    // the host is a loopback one. This must come before the Authorization header is sent anywhere.
    auto u = serviceEndpoint("Twilio API URL", serviceOrigin(kTwilioBaseVariable, kTwilioBaseDefault), path, true);
    if (!u) return base::fail(u.error().wrap("build twilio request"));
    http::ClientRequest req;
    req.method = "POST";
    req.url = u->toString();
    req.body = std::move(form);
    // Basic authentication takes the raw "SID:token" pair, so the SID is not escaped here as it is
    // in the path.
    req.header.set("Authorization",
                   "Basic " + base::base64::encode(cfg.TwilioAccountSID + ":" + cfg.TwilioAuthToken));
    req.header.set("Content-Type", "application/x-www-form-urlencoded");

    http::Client client;
    auto sent = client.sendCapped(ctx, req, kMaxReplyBytes);
    if (!sent) return base::fail(sent.error().wrap("send twilio request"));
    // Status 0 would pass the test for 400 and above and be read as a success, so it is turned
    // into an error first.
    if (sent->statusCode == 0) return base::fail(base::Error("no response").wrap("send twilio request"));
    const http::ResponseHead& head = *sent;
    const std::string& body = sent->body;

    // A refusal by Twilio is a result, so the caller gets the details: "detail" is an object in
    // either case, and "error" holds the trimmed body as text.
    if (head.statusCode >= 400) {
      OJson result = {{"detail", buildTwilioDebugPayload(body)},
                      {"error", base::trim(body)},
                      {"ok", false},
                      {"status", head.status},
                      {"to", to}};
      return ToolResult{std::move(result), "Twilio could not send that SMS message."};
    }
    auto payload = base::json::parseOrdered(body);
    if (!payload) return base::fail(payload.error().wrap("parse twilio response"));
    // "null" and "[1]" parse without error but hold no message fields; without this check they
    // would be reported as a sent SMS with an empty sid.
    if (!payload->is_object()) {
      return base::fail(base::Error(fmt::format("expected a JSON object, got {}", base::json::typeName(*payload)))
                            .wrap("parse twilio response"));
    }
    return ToolResult{twilioSuccessResult(to, cfg.TwilioFromNumber, message, media, *payload),
                      fmt::format("Sent SMS to {}.", to)};
  }

 private:
  store::VelunorConfig cfg;
};

}  // namespace

OJson buildTwilioDebugPayload(std::string_view body) {
  // The result is an object whatever the body holds, which lets callers look up fields without a
  // test of their own. "[1]" gives {"body": "[1]"}.
  if (auto v = base::json::parseOrdered(body); v && v->is_object()) return *v;
  return {{"body", base::trim(body)}};
}

OJson twilioSuccessResult(const std::string& to, const std::string& from, const std::string& message,
                          const std::vector<std::string>& mediaURLs, const OJson& payload) {
  // Fields that are missing or not text become "", so the keys are the same for each accepted
  // message. rawPayload keeps Twilio's answer with its own types.
  return {{"direction", member(payload, "direction")},
          {"from", from},
          {"mediaUrls", mediaURLs},
          {"message", message},
          {"ok", true},
          {"price", member(payload, "price")},
          {"priceUnit", member(payload, "price_unit")},
          {"rawPayload", payload},
          {"sid", member(payload, "sid")},
          {"status", member(payload, "status")},
          {"to", to}};
}

std::shared_ptr<Tool> NewSendSMSTool(const store::VelunorConfig& cfg) { return std::make_shared<sendSMSTool>(cfg); }

// Follows the same steps as Execute for address and credentials, so a wrong base address or token
// shows up here before a message is sent. It does not look at TwilioEnabled, so an account can be
// checked while the tool is switched off.
base::Result<std::string> checkTwilioAccount(const base::Context& ctx, const store::VelunorConfig& cfg) {
  if (cfg.TwilioAccountSID.empty() || cfg.TwilioAuthToken.empty() || cfg.TwilioFromNumber.empty())
    return base::fail("Twilio needs an account SID, auth token, and sender number.");
  // Reading the account resource is the harmless authenticated request: nothing is sent.
  std::string path = "/2010-04-01/Accounts/" + http::pathEscape(cfg.TwilioAccountSID) + ".json";
  auto u = serviceEndpoint("Twilio API URL", serviceOrigin(kTwilioBaseVariable, kTwilioBaseDefault), path, true);
  if (!u) return base::fail(u.error());
  http::ClientRequest req;
  req.url = u->toString();
  req.header.set("Authorization", "Basic " + base::base64::encode(cfg.TwilioAccountSID + ":" + cfg.TwilioAuthToken));
  req.header.set("Accept", "application/json");
  // Bounds the check to eight seconds, or less if ctx ends earlier. cancel is called right after
  // the request, ahead of the returns below, so no path leaves the timeout pending.
  auto [bounded, cancel] = ctx.withTimeout(std::chrono::seconds(8));
  http::Client client;
  auto sent = client.sendCapped(bounded, req, kMaxReplyBytes);
  cancel();
  if (!sent) return base::fail(sent.error().wrap("Twilio request failed"));
  if (sent->statusCode == 0) return base::fail("Twilio request failed: no response");
  OJson payload = buildTwilioDebugPayload(sent->body);
  if (sent->statusCode >= 400) {
    std::string why = member(payload, "message");
    // An error page that is not JSON has no "message", so the trimmed body is shown instead.
    if (why.empty()) why = base::trim(sent->body);
    return base::fail(fmt::format("Twilio returned {}: {}", sent->status, why));
  }
  // The account's name is optional: without a text "friendly_name" the plain sentence is returned.
  std::string name = member(payload, "friendly_name");
  return name.empty() ? std::string("Twilio accepted the account.")
                      : fmt::format("Twilio accepted the account {}.", base::quote(name));
}

VELUNOR_PLUGIN_ENTRIES(plugins) {
  plugins.add({.ID = "twilio",
               .Group = "messaging",
               .Label = "Twilio SMS",
               .Description = "Send text messages from your Twilio number.",
               .Fields = {{"config/twilioAccountSid", "Account SID", "AC followed by 32 letters and digits"},
                          {"config/twilioAuthToken", "Auth token"},
                          {"config/twilioFromNumber", "Sender number", "+447700900123"}},
               .Check = [](const base::Context& ctx, const store::VelunorConfig& cfg) -> PluginCheckResult {
                 // The check never fails as a call: success text and error text both end up as the
                 // message, and the flag tells them apart.
                 auto r = checkTwilioAccount(ctx, cfg);
                 return r ? PluginCheckResult{true, *r} : PluginCheckResult{false, r.error().message()};
               },
               .Switch = "config/twilioEnabled"});
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"send_sms", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewSendSMSTool(s.Config); }});
}

}  // namespace velunor::tools
