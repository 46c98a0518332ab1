/*
 * Checks the report text on its own and then the whole route, from the posted form through a mail
 * plugin to the SMTP conversation. The route tests share a fixture that posts JSON and writes
 * plugin settings into the test store, pointing a plugin at a local SMTP peer by its port.
 * Settings have to be stored before the post that should use them. The outcome is then read from
 * the peer's recorded commands and data, or from the JSON reply.
 */
#include "app/ui/account/bug_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/tools/mail/mail_test_util.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "app/ui/version.hpp"

namespace velunor::ui {
namespace {

using testing::parsedJson;
using OJson = nlohmann::ordered_json;

using tools::mailtest::SmtpPeer;

TEST(BugReport, ReportText) {
  std::string head = fmt::format("Velunor bug report\n\nApp version: {}\nOS: linux/amd64\n", kVersion);
  // Input that is blank once trimmed counts as not given: the name, folder and steps lose their
  // lines and headings, while " It crashed \n" loses its edges and the text still ends in one
  // newline.
  EXPECT_EQ(bugReportText("  ", "", " ", " It crashed \n", " \t "), head + "\nSummary:\nIt crashed\n");
  // Trimming touches only the outer edges, so the line break between the two steps stays.
  EXPECT_EQ(bugReportText(" Ann ", " ann@x.example ", " /w/task ", "s", "\n1. open\n2. click\n"),
            fmt::format("Velunor bug report\n\nName: Ann\nReply email: ann@x.example\nApp version: {}\nOS: linux/amd64\n"
                        "Working directory: /w/task\n\nSummary:\ns\n\nSteps to reproduce:\n1. open\n2. click\n",
                        kVersion));
}

class BugReportRoute : public testing::StoreRouteTest {
 protected:
  OJson post(const OJson& body, int want = 200) {
    auto w = call("POST", "/api/v1/velunor/account/bug-report", base::json::write(body));
    EXPECT_EQ(w.code, want) << w.body;
    return parsedJson(w.body);
  }
  // Changes a copy of the current settings and saves it whole, so plugins from earlier calls stay
  // enabled. A second call for the same id overwrites its settings, which is how a later test
  // moves outlook to another port.
  void setMail(const std::string& id, int port, std::string user = "me@outlook.example") {
    auto cfg = st->VelunorConfig().Config;
    store::VelunorPluginSettings p;
    p.Username = std::move(user);
    p.Password = "pw-1";
    p.Configured = true;
    p.Extras = {{"smtphost", "127.0.0.1"}, {"smtpport", std::to_string(port)}};
    cfg.PluginSettings[id] = p;
    cfg.EnabledPlugins.push_back(id);
    ASSERT_TRUE(st->SetVelunorConfig(cfg));
  }
  void setOutlook(int port) { setMail("outlook", port); }
};

TEST_F(BugReportRoute, SentThroughOutlook) {
  SmtpPeer smtp;
  setOutlook(smtp.port());
  ui.WorkingDir = "/work/task-1";
  auto reply = post({{"name", "Ann"}, {"subject", " Crash on save "}, {"summary", " boom "}, {"steps", "  "},
                     {"confirm", true}});
  EXPECT_EQ(reply, (OJson{{"message", "Bug report sent through outlook to bugs@velunor.ai."}}));
  auto cmds = smtp.commands();
  // The recipient is the fixed address, and the sender is the plugin's own user name.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "RCPT TO:<bugs@velunor.ai>"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MAIL FROM:<me@outlook.example>"), cmds.end());
  std::string data = smtp.data();
  EXPECT_NE(data.find("Subject: Velunor bug report: Crash on save\r\n"), std::string::npos) << data;
  // Dated and identified, as receiving filters expect of a message.
  EXPECT_TRUE(data.starts_with("Date: ")) << data;
  EXPECT_NE(data.find("\r\nMessage-ID: <"), std::string::npos) << data;
  EXPECT_NE(data.find("@outlook.example>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Working directory: /work/task-1"), std::string::npos) << data;
  // The posted steps were two spaces, so even their heading must be missing.
  EXPECT_EQ(data.find("Steps to reproduce"), std::string::npos) << data;
}

TEST_F(BugReportRoute, Refusals) {
  // A null error stands for a refusal whose ending is the parser's wording; only its prefix is
  // compared.
  struct Case {
    OJson body;
    const char* error;
  } cases[] = {
      {{{"confirm", false}}, "please confirm sending the bug report"},
      {{{"subject", "s"}, {"summary", "x"}}, "please confirm sending the bug report"},
      {{{"subject", " "}, {"summary", "x"}, {"confirm", true}}, "subject and summary are required"},
      {{{"subject", "s"}, {"summary", "\n"}, {"confirm", true}}, "subject and summary are required"},
      {{{"subject", "s"}, {"summary", "x"}, {"confirm", "yes"}}, nullptr},
  };
  // No mail plugin is set up here, so these refusals come before one is looked for. The first case
  // also has no subject or summary, which shows that the confirmation is checked first.
  for (const auto& c : cases) {
    auto e = post(c.body, 500)["error"].get<std::string>();
    if (c.error) EXPECT_EQ(e, c.error) << c.body.dump();
    else EXPECT_TRUE(e.starts_with("invalid request body: ")) << e;
  }
  // Calls the route directly, because post() would turn the text into valid JSON.
  auto w = call("POST", "/api/v1/velunor/account/bug-report", "not json");
  EXPECT_TRUE(parsedJson(w.body)["error"].get<std::string>().starts_with("invalid request body: ")) << w.body;

  // Without any mail plugin the mail tool's own words come back, with the code the page links to
  // the Plugins screen.
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}, 500),
            (OJson{{"error", "outlook is not fully configured for sending email yet"},
                   {"code", "mail_plugin_not_configured"}}));
}

TEST_F(BugReportRoute, AnyReadyMailPluginSendsIt) {
  SmtpPeer smtp;
  setMail("smtp-mail", smtp.port(), "me@mail.example");
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}),
            (OJson{{"message", "Bug report sent through smtp-mail to bugs@velunor.ai."}}));
  auto cmds = smtp.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MAIL FROM:<me@mail.example>"), cmds.end());

  // A ready Outlook still comes first; a failed delivery is the tool's error, without the code.
  SmtpPeer outlook;
  // smtp-mail is still enabled and was added first, so this shows that outlook is preferred
  // whatever the order of enabling.
  setOutlook(outlook.port());
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}})["message"],
            "Bug report sent through outlook to bugs@velunor.ai.");
  // Nothing is expected to listen on port 1, so delivery fails. The error names outlook although
  // smtp-mail is ready: the route doesn't fall back to another plugin.
  setOutlook(1);
  auto failed = post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}, 500);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("send email via outlook: ")) << failed;
  EXPECT_FALSE(failed.contains("code"));
}

}  // namespace
}  // namespace velunor::ui
