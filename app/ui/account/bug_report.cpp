// The bug report: a plain-text report mailed to the product team through the user's own mail
// plugin (Outlook when it is ready, else the first ready one), by the "send_email" tool of the
// tool catalogue.
#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/plugin_catalogue.hpp"
#include "app/ui/account/account_routes.hpp"
#include "app/ui/account/bug_report.hpp"
#include "app/ui/json_reply.hpp"
#include "app/ui/server.hpp"
#include "app/ui/version.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::ui {

using OJson = nlohmann::ordered_json;

namespace {

#if defined(__linux__)
// Fixed when the program is compiled, not read from the running system; a build for a Mac with a
// 64-bit ARM processor reports "darwin/arm64".
constexpr std::string_view kBuildOS = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kBuildOS = "darwin";
#else
constexpr std::string_view kBuildOS = "unknown";
#endif
#if defined(__x86_64__)
constexpr std::string_view kBuildArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kBuildArch = "arm64";
#else
constexpr std::string_view kBuildArch = "unknown";
#endif

// Text fields start empty and `confirm` starts false, so a request that omits the confirmation is
// refused by velunorBugReport.
struct bugReportRequest {
  std::string name, email, subject, summary, steps;
  bool confirm = false;
};

// Checks the shape of the request only: an object whose known members have the right type. Blank
// texts pass here, and velunorBugReport decides which of them are required.
base::Result<bugReportRequest> readBugReport(http::Request& r) {
  auto text = r.readBody();
  if (!text) return base::fail(text.error().wrap("invalid request body"));
  auto j = base::json::parseOrdered(*text);
  if (!j) return base::fail(j.error().wrap("invalid request body"));
  if (!j->is_object()) return base::fail("invalid request body: not a JSON object");
  bugReportRequest b;
  constexpr std::string_view rec = "bugReportRequest";
  // Each key is paired with the member it fills, so a new text field needs an entry here as well
  // as in the struct. The first one that fails to read ends the request.
  for (auto [key, field] : {std::pair{"name", &b.name}, {"email", &b.email}, {"subject", &b.subject},
                            {"summary", &b.summary}, {"steps", &b.steps}})
    if (auto ok = base::json::readString(*j, rec, key, *field); !ok) return base::fail(ok.error().wrap("invalid request body"));
  if (const auto* v = base::json::member(*j, "confirm")) {
    // The confirmation must be a real JSON boolean; the string "true" is refused rather than
    // converted.
    if (!v->is_boolean()) return base::fail(base::json::memberTypeError(rec, "confirm", "bool", *v).wrap("invalid request body"));
    b.confirm = v->get<bool>();
  }
  return b;
}

}  // namespace

// The name, reply address, working directory and steps are left out with their labels when blank,
// while the version, system and summary are written regardless. Every text from the caller is
// trimmed.
std::string bugReportText(std::string_view name, std::string_view email, std::string_view workingDir,
                          std::string_view summary, std::string_view steps) {
  std::string out = "Velunor bug report\n\n";
  if (auto n = base::trimSpace(name); !n.empty()) out += fmt::format("Name: {}\n", n);
  if (auto e = base::trimSpace(email); !e.empty()) out += fmt::format("Reply email: {}\n", e);
  out += fmt::format("App version: {}\n", kVersion);
  out += fmt::format("OS: {}/{}\n", kBuildOS, kBuildArch);
  if (auto d = base::trimSpace(workingDir); !d.empty()) out += fmt::format("Working directory: {}\n", d);
  out += fmt::format("\nSummary:\n{}\n", base::trimSpace(summary));
  if (auto s = base::trimSpace(steps); !s.empty()) out += fmt::format("\nSteps to reproduce:\n{}\n", s);
  return out;
}

base::Result<> velunorBugReport(Server& s, http::ResponseWriter& w, http::Request& r) {
  auto body = readBugReport(r);
  if (!body) return base::fail(body.error());
  // Tested before the configuration is loaded or a mail tool is made, so nothing is sent without
  // the user's consent.
  if (!body->confirm) return base::fail("please confirm sending the bug report");
  if (base::isBlank(body->subject) || base::isBlank(body->summary)) return base::fail("subject and summary are required");
  auto cfg = s.Store.VelunorConfig();
  if (cfg.Error) return base::fail(cfg.Error->wrap("failed to load Velunor config"));

  std::string workingDir;
  {
    // The directory is copied under the lock and the lock released at once, so that sending the
    // mail does not hold up other users of the settings.
    std::lock_guard lock(s.settingsMu);
    workingDir = s.WorkingDir;
  }
  std::string report = bugReportText(body->name, body->email, workingDir, body->summary, body->steps);

  const auto* entry = tools::toolCatalogue().find("send_email");
  // The tool is looked up by name at run time, so a catalogue without it gives a plain error
  // instead of a null pointer used below.
  if (!entry) return base::fail("the send_email tool is not available in this build");
  tools::ToolSupplies supplies;
  supplies.Policy = {std::string(base::trimSpace(workingDir)), true};
  supplies.Config = cfg.Config;
  auto tool = entry->Make(supplies);
  // Both attempts send the same mail and differ in the provider alone; an empty provider leaves
  // the choice to the tool.
  auto send = [&](std::string_view provider) {
    return tool->Execute(r.context(), OJson{{"provider", provider},
                                            {"to", OJson::array({std::string(kBugReportAddress)})},
                                            {"subject", "Velunor bug report: " + std::string(base::trimSpace(body->subject))},
                                            {"body", report}});
  };
  auto sent = send("outlook");
  // Outlook not set up: any other ready mail plugin sends it. The selection fails before it
  // connects anywhere, so trying again sends nothing twice.
  if (!sent && tools::isMailNotReady(sent.error())) {
    auto other = send("");
    // The second result replaces the first if it was sent or failed for another reason than a
    // plugin not being ready. If neither was ready, the Outlook error stays and is the one the
    // page shows.
    if (other || !tools::isMailNotReady(other.error())) sent = std::move(other);
  }
  if (!sent && tools::isMailNotReady(sent.error())) {
    // The page links this code to the Plugins screen.
    return writeJSON(w, OJson{{"error", sent.error().message()}, {"code", std::string(kMailPluginMissingCode)}}, 500);
  }
  if (!sent) return base::fail(sent.error());

  std::string message = fmt::format("Bug report sent to {}.", kBugReportAddress);
  // The provider is taken from the tool's result, because after the second attempt it need not be
  // Outlook. If the result names none, the general message stands and the request still succeeds.
  if (sent->result.is_object()) {
    auto it = sent->result.find("provider");
    if (it != sent->result.end() && it->is_string() && !base::isBlank(it->get<std::string>()))
      message = fmt::format("Bug report sent through {} to {}.", it->get<std::string>(), kBugReportAddress);
  }
  return writeJSON(w, OJson{{"message", message}});
}

}  // namespace velunor::ui
