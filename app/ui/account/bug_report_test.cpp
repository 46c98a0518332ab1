#include "app/ui/account/bug_report.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/store/live_config.hpp"
#include "app/ui/routes/store_test_support.hpp"
#include "app/ui/version.hpp"

namespace velunor::ui {
namespace {

using testing::parsedJson;
using OJson = nlohmann::ordered_json;

// A plain SMTP server on 127.0.0.1 that accepts every command and keeps the envelope and the data.
class SmtpSink {
 public:
  SmtpSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SmtpSink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 100) >= 0) {
      if (!(p.revents & POLLIN)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      talk(c);
      ::close(c);
    }
  }
  bool fill(int c, std::string& buf) {
    char tmp[4096];
    ssize_t n = ::read(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  void say(int c, std::string_view s) { (void)!::write(c, s.data(), s.size()); }
  void talk(int c) {
    say(c, "220 sink\r\n");
    std::string buf;
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n")) == std::string::npos)
        if (!fill(c, buf)) return;
      std::string line = buf.substr(0, end);
      buf.erase(0, end + 2);
      {
        std::lock_guard lock(mu_);
        commands_.push_back(line);
      }
      std::string verb = base::toUpperAscii(line.substr(0, line.find(' ')));
      if (verb == "EHLO") {
        say(c, "250-sink\r\n250 AUTH PLAIN\r\n");
      } else if (verb == "AUTH") {
        say(c, "235 ok\r\n");
      } else if (verb == "DATA") {
        say(c, "354 go\r\n");
        while ((end = buf.find("\r\n.\r\n")) == std::string::npos)
          if (!fill(c, buf)) return;
        std::lock_guard lock(mu_);
        data_ = buf.substr(0, end + 2);
        buf.erase(0, end + 5);
        say(c, "250 queued\r\n");
      } else if (verb == "QUIT") {
        say(c, "221 bye\r\n");
        return;
      } else {
        say(c, "250 ok\r\n");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::string data_;
};

TEST(BugReport, ReportText) {
  std::string head = fmt::format("Velunor bug report\n\nApp version: {}\nOS: linux/amd64\n", kVersion);
  EXPECT_EQ(bugReportText("  ", "", " ", " It crashed \n", " \t "), head + "\nSummary:\nIt crashed\n");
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
  SmtpSink smtp;
  setOutlook(smtp.port());
  ui.WorkingDir = "/work/task-1";
  auto reply = post({{"name", "Ann"}, {"subject", " Crash on save "}, {"summary", " boom "}, {"steps", "  "},
                     {"confirm", true}});
  EXPECT_EQ(reply, (OJson{{"message", "Bug report sent through outlook to bugs@velunor.ai."}}));
  auto cmds = smtp.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "RCPT TO:<bugs@velunor.ai>"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MAIL FROM:<me@outlook.example>"), cmds.end());
  std::string data = smtp.data();
  EXPECT_NE(data.find("Subject: Velunor bug report: Crash on save\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Working directory: /work/task-1"), std::string::npos) << data;
  EXPECT_EQ(data.find("Steps to reproduce"), std::string::npos) << data;
}

TEST_F(BugReportRoute, Refusals) {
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
  for (const auto& c : cases) {
    auto e = post(c.body, 500)["error"].get<std::string>();
    if (c.error) EXPECT_EQ(e, c.error) << c.body.dump();
    else EXPECT_TRUE(e.starts_with("invalid request body: ")) << e;
  }
  auto w = call("POST", "/api/v1/velunor/account/bug-report", "not json");
  EXPECT_TRUE(parsedJson(w.body)["error"].get<std::string>().starts_with("invalid request body: ")) << w.body;

  // Without any mail plugin the mail tool's own words come back, with the code the page links to
  // the Plugins screen.
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}, 500),
            (OJson{{"error", "outlook is not fully configured for sending email yet"},
                   {"code", "mail_plugin_not_configured"}}));
}

TEST_F(BugReportRoute, AnyReadyMailPluginSendsIt) {
  SmtpSink smtp;
  setMail("smtp-mail", smtp.port(), "me@mail.example");
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}),
            (OJson{{"message", "Bug report sent through smtp-mail to bugs@velunor.ai."}}));
  auto cmds = smtp.commands();
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "MAIL FROM:<me@mail.example>"), cmds.end());

  // A ready Outlook still comes first; a failed delivery is the tool's error, without the code.
  SmtpSink outlook;
  setOutlook(outlook.port());
  EXPECT_EQ(post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}})["message"],
            "Bug report sent through outlook to bugs@velunor.ai.");
  setOutlook(1);
  auto failed = post({{"subject", "s"}, {"summary", "x"}, {"confirm", true}}, 500);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("send email via outlook: ")) << failed;
  EXPECT_FALSE(failed.contains("code"));
}

}  // namespace
}  // namespace velunor::ui
