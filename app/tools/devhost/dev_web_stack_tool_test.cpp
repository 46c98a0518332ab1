/*
 * Runs the dev web stack tool through its JSON actions and checks what it leaves behind: answers
 * on real ports, processes, files and result fields. The fixture builds a bundle and a small PHP
 * project in a temporary folder, and the tests call the shared helpers to make a tool, run an
 * action and build start arguments. A start has to come before the requests and pid checks that
 * depend on it, and the stop at teardown ends what a test left running. Worldwide sharing is
 * exercised with a shell script named ssh and a local web server in place of the public services.
 */
#include "app/tools/devhost/dev_web_stack_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "app/tools/devhost/devhost_test_util.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "app/tools/devhost/share_links.hpp"
#include "app/tools/devhost/started_here.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {
namespace {

using testing::httpRequest;

// The temporary folder is passed to the tool as its file policy's path, so relative arguments such
// as "proj" resolve inside it, while a path like /etc/x is refused.
class DevWebStack : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeBundle(dir_.file("bundle"));
    ASSERT_TRUE(platform::makeDirs(dir_.file("bin")));
    env_.set("LOCALAPPDATA", dir_.file("data"));
    env_.set("VELUNOR_LAN_ADDRESS", "127.0.0.2");
    env_.set("PATH", dir_.file("bin") + ":" + platform::getEnv("PATH"));
    ASSERT_TRUE(platform::makeDirs(dir_.file("proj")));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/index.php"), "<?php echo 'home';"));
  }
  // This also runs after a failed ASSERT has left the test body early, so a server started by then
  // is still stopped. A test that sets tool_ to null skips it.
  void TearDown() override {
    if (tool_) (void)run(R"({"action":"stop"})");
  }

  // Replaces the current tool, so a test can call it again to change the share switch. The first
  // candidate folder is not created, which makes the bundle search go on to the second.
  std::shared_ptr<Tool> tool(bool worldwide = false) {
    tool_ = NewDevWebStackTool({dir_.path(), false}, {.worldwideShareEnabled = worldwide,
                                                      .candidates = std::vector<std::string>{dir_.file("nothing"), dir_.file("bundle")}});
    return tool_;
  }
  // A tool error is recorded as a test failure and yields empty JSON, so the caller carries on.
  // Tests that expect an error therefore call Execute themselves. The arguments must be valid
  // JSON, since the parse result is dereferenced without a check.
  OJson run(const std::string& args, std::string* summary = nullptr) {
    auto r = tool_->Execute(base::Context::background(), *base::json::parseOrdered(args));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return {};
    if (summary) *summary = r->summary;
    return r->result;
  }
  // The extra text is placed just before the closing brace, so it must begin with a comma: port
  // 8080 with ,"shareWorldwide":true ends in "port":8080,"shareWorldwide":true}.
  std::string startArgs(int port, const std::string& extra = "") {
    return R"({"action":"start","projectDir":"proj","port":)" + std::to_string(port) + extra + "}";
  }

  // Members are destroyed in reverse order: the tool first, then the environment, and the folder
  // they refer to last.
  platform::TempDir dir_;
  platform::ScopedEnv env_;
  std::shared_ptr<Tool> tool_;
};

// A missing bundle is reported in the result, not as a tool error: inspect gives an empty root and
// recommends SQLite, and start answers ok=false with a summary for the user.
TEST_F(DevWebStack, InspectWithoutABundle) {
  tool_ = NewDevWebStackTool({dir_.path(), false}, {.candidates = std::vector<std::string>{dir_.file("none")}});
  std::string summary;
  // The blanks and the capital letter check that the action name is trimmed and lowercased before
  // it is matched.
  auto r = run(R"({"action":" Inspect "})", &summary);
  EXPECT_EQ(r["bundleRoot"], "");
  EXPECT_EQ(r["databaseRecommendation"], "sqlite-local");
  EXPECT_EQ(r["candidates"], OJson::array({dir_.file("none")}));
  auto start = run(R"({"action":"start"})", &summary);
  EXPECT_EQ(start["ok"], false);
  EXPECT_EQ(summary, "Velunor could not find its bundled Ostravin/PHP runtime on this machine.");
  // With no tool left, the teardown has no stop to run.
  tool_ = nullptr;
}

TEST_F(DevWebStack, InspectAndPrepare) {
  tool();
  auto r = run(R"({"action":"inspect"})");
  EXPECT_EQ(r["bundleRoot"], dir_.file("bundle"));
  EXPECT_EQ(r["supportsMySQLDrivers"], true);
  EXPECT_EQ(r["supportsSQLite"], true);
  EXPECT_EQ(r["mysqlServerPath"], dir_.file("bundle/mariadb/bin/mysqld.exe"));
  // The recommendation changes from sqlite-local to mysql-local here, where the bundle has both
  // the PHP drivers and a server program.
  EXPECT_EQ(r["databaseRecommendation"], "mysql-local");

  ASSERT_TRUE(platform::makeDirs(dir_.file("site/public")));
  // An index page that already exists must keep its content. The public folder also has to be
  // picked as web root, while the SQLite file goes beside it in site/database, outside that root.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("site/public/index.php"), "mine"));
  auto p = run(R"({"action":"prepare_project","projectDir":"site","title":"It's $x"})");
  EXPECT_EQ(p["webRoot"], dir_.file("site/public"));
  EXPECT_EQ(p["indexPath"], dir_.file("site/public/index.php"));
  EXPECT_EQ(*platform::readFile(dir_.file("site/public/index.php")), "mine");
  EXPECT_EQ(p["sqliteDatabasePath"], dir_.file("site/database/velunor.sqlite"));
  EXPECT_TRUE(platform::fileExists(dir_.file("site/database/velunor.sqlite")));
  EXPECT_EQ(p["adminBundle"]["adminKey"].get<std::string>().size(), 32u);

  // An unknown action is an error, not an ok=false result. The project folder exists afterwards,
  // which shows that it is created before the action name is judged.
  auto bad = tool_->Execute(base::Context::background(), {{"action", "restart"}, {"projectDir", "new/dir"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported action \"restart\"");
  EXPECT_TRUE(platform::isDirectory(dir_.file("new/dir")));
  // A project path outside the policy's folder must fail as an error before anything is started.
  EXPECT_FALSE(tool_->Execute(base::Context::background(), {{"action", "start"}, {"projectDir", "/etc/x"}}));
}

// The project's folder and a link to the outside change places while projects are prepared: no
// starter or admin file is written outside.
TEST_F(DevWebStack, PreparingASwappedFolderWritesNothingOutside) {
  tool();
  platform::TempDir outside;
  ASSERT_TRUE(platform::makeDirs(dir_.file("d")));
  ASSERT_TRUE(platform::makeDirs(outside.file("d")));
  std::filesystem::create_symlink(outside.file("d"), dir_.file("l"));
  {
    // The inner block limits the swapping: the swapper is destroyed at its end, so the checks
    // below look at folders that no longer move.
    testing::LinkSwapper swapper(dir_.file("d"), dir_.file("l"));
    // Sixty rounds share four site names, so round 5 prepares site1 again. This tries both new
    // folders and ones an earlier round may have made. A round may succeed or be refused depending
    // on the timing, so its result is dropped.
    for (int i = 0; i < 60; ++i) {
      OJson args{{"action", "prepare_project"}, {"projectDir", "d/site" + std::to_string(i % 4)},
                 {"databaseEngine", "sqlite"}};
      (void)tool_->Execute(base::Context::background(), args);
    }
  }
  // The outside folder began with just the empty folder "d", so any further entry means that a
  // write followed the link.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{"d"});
  // Once the swapping has ended, the same kind of call must succeed and write its files in the
  // real folder. Otherwise a tool that refused every round would pass too.
  auto p = run(R"({"action":"prepare_project","projectDir":"d/site0","databaseEngine":"sqlite"})");
  EXPECT_EQ(p["webRoot"], dir_.file("d/site0"));
  EXPECT_TRUE(platform::fileExists(dir_.file("d/site0/velunor-admin/secrets.php")));
  EXPECT_TRUE(platform::fileExists(dir_.file("d/site0/database/velunor.sqlite")));
}

TEST_F(DevWebStack, StartServesStopsAndRefusesABusyPort) {
  tool();
  int port = testing::freePort();
  std::string summary;
  auto r = run(startArgs(port), &summary);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  std::string project = dir_.file("proj");
  pid_t pid = r["pid"].get<int>();
  // Compares the whole command line in order: PHP's errors go to a log in the project, the server
  // listens on loopback, and the router script comes last, where PHP expects it.
  EXPECT_EQ(processArguments(pid),
            (std::vector<std::string>{dir_.file("bundle/php.exe"), "-d", "error_log=" + project + "/.velunor-devhost.log", "-S", "127.0.0.1:" + std::to_string(port), "-t", project,
                                      "-q", dir_.file("data/Velunor AI/devhost/router.php")}));
  // Sharing over the network was not asked for, so start announces no network address. The links
  // action further down does return one.
  EXPECT_EQ(r["networkURL"], "");
  EXPECT_EQ(r["serverAdminReady"], true);
  EXPECT_EQ(r["databaseAdminReady"], true);
  EXPECT_EQ(r["shareURLReady"], true);
  EXPECT_EQ(r["worldwideShareEnabled"], false);
  std::string adminURL = r["serverAdminURL"];
  // Nine is the length of "adminKey=". The key is taken up to the end of the URL, so this relies
  // on it being the last parameter.
  std::string key = adminURL.substr(adminURL.find("adminKey=") + 9);
  EXPECT_EQ(httpRequest(adminURL).status, 200);
  EXPECT_EQ(httpRequest("http://127.0.0.1:" + std::to_string(port) + "/velunor-admin/").status, 403);
  EXPECT_EQ(httpRequest("http://127.0.0.1:" + std::to_string(port) + "/.velunor-devhost.log").status, 403);
  // The admin page was just requested with its key in the URL, so the log is searched to show that
  // the key was not written there.
  EXPECT_EQ(platform::readFile(project + "/.velunor-devhost.log")->find(key), std::string::npos);

  // The first server still holds the port, so the second start must answer ok=false and name the
  // port instead of replacing that server.
  auto again = run(startArgs(port), &summary);
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"], "port " + std::to_string(port) +
                                " is already in use on this machine; stop the other server or choose another port");
  EXPECT_EQ(summary, "Velunor could not start the PHP dev host because port " + std::to_string(port) + " is already in use.");

  auto links = run(R"({"action":"links","projectDir":"proj","port":)" + std::to_string(port) + "}");
  EXPECT_EQ(links["networkURL"], "http://127.0.0.2:" + std::to_string(port));
  // The friendly link joins the folder name and the port, so port 8080 would give proj-8080.
  EXPECT_EQ(links["friendlyLocalURL"], "velunor://preview/proj-" + std::to_string(port));
  EXPECT_EQ(links["fileAdminReady"], true);

  // A PHP server from elsewhere on the machine is left alone.
  testing::PhpServer other("/usr/bin/php", project);
  auto stop = run(R"({"action":"stop","projectDir":"proj"})");
  // The list holds program names, not ended processes: three names come back although one server
  // was started.
  EXPECT_EQ(stop["stopped"], OJson::array({"php.exe", "ostravin.exe", "ostravin_cmd.exe"}));
  EXPECT_EQ(stop["worldwideStopped"], false);
  EXPECT_EQ(stop["bundledMySQLStopped"], false);
  EXPECT_TRUE(platform::awaitTerminated(pid, std::chrono::seconds(5)));
  EXPECT_FALSE(other.process().exited());
  EXPECT_EQ(httpRequest(other.url("/")).body, "home");
}

// A front page that fails is still a running server: the user gets to see the error page and
// what PHP logged about it.
TEST_F(DevWebStack, AFailingFrontPageStillStarts) {
  // No config.php exists, so the require is fatal and PHP answers 500.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/index.php"), "<?php require __DIR__ . '/config.php';\n"));
  // This line is in the log before the start. The returned tail must leave it out, or an old
  // failure would look like the cause of the new one.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/.velunor-devhost.log"), "PHP Fatal error: an older start\n"));
  tool();
  int port = testing::freePort();
  std::string summary;
  auto r = run(startArgs(port), &summary);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  EXPECT_EQ(r["statusCode"], 500);
  std::string tail = r.value("errorLogTail", "");
  EXPECT_NE(tail.find("Failed opening required '" + dir_.file("proj/config.php") + "'"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("an older start"), std::string::npos) << tail;
  EXPECT_NE(summary.find("The front page answers HTTP 500"), std::string::npos) << summary;
  EXPECT_EQ(httpRequest(r["localURL"]).status, 500);
  // The admin pages do not go through the project's index.php, so they are ready even though it
  // fails.
  EXPECT_EQ(r["serverAdminReady"], true);
}

// What the dev host started in this process ends with it; servers from elsewhere are left alone.
TEST_F(DevWebStack, ServersStartedHereEndWithTheProgram) {
  testing::FakeWeb web;
  env_.set("VELUNOR_URL_SHORTENER", web.origin());
  env_.set("VELUNOR_WORLDSHARE_DOMAINS", "localhost");
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("bin/ssh"),
                                        "#!/bin/sh\necho \"abc.localhost tunneled with tls termination, http://abc.localhost:" +
                                            std::to_string(web.port()) + "/\"\nwhile :; do sleep 1; done\n",
                                        0755));
  tool(true);
  int port = testing::freePort();
  auto r = run(startArgs(port, R"(,"shareWorldwide":true)"));
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  pid_t php = r["pid"].get<int>();
  std::string pidFile = dir_.file("proj/.velunor-worldshare.pid");
  pid_t tunnel = parsePidText(platform::readFile(pidFile).value_or(""));
  // Stops the test when the pid file is missing or unreadable, before the pid is used to wait for
  // a process.
  ASSERT_GT(tunnel, 0);
  testing::PhpServer other("/usr/bin/php", dir_.file("proj"));

  // The two are the PHP server and the tunnel. The server started from /usr/bin/php serves the
  // same folder but is not counted.
  EXPECT_EQ(stopDevHostServersStartedHere(), 2u);
  EXPECT_TRUE(platform::awaitTerminated(php, std::chrono::seconds(5)));
  EXPECT_TRUE(platform::awaitTerminated(tunnel, std::chrono::seconds(5)));
  EXPECT_FALSE(platform::canConnectTCP("127.0.0.1", port, std::chrono::milliseconds(300)));
  EXPECT_FALSE(platform::fileExists(pidFile));
  EXPECT_FALSE(other.process().exited());
  // A second call finds nothing to stop, so servers that were ended are no longer on record.
  EXPECT_EQ(stopDevHostServersStartedHere(), 0u);
}

// The project's database, its dot-files and the tool's own MariaDB folder and logs are refused in
// every spelling the server would resolve to them; pages, static files and the admin pages are not.
TEST_F(DevWebStack, RouterRefusesTheDatabaseAndDotFiles) {
  // The same marker goes into each protected file, so a leak shows in the reply's body whatever
  // its status is.
  const std::string secret = "SQLite format 3 secret-row";
  for (const char* f : {"proj/database/app.sqlite", "proj/.env", "proj/.git/config", "proj/.velunor-mysql/data/ibdata1",
                        "proj/.velunor-mysql/logs/mysqld.log", "proj/.velunor-worldshare.log"}) {
    ASSERT_TRUE(platform::makeDirs(std::filesystem::path(dir_.file(f)).parent_path().string()));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file(f), secret));
  }
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/style.css"), "body{}"));
  // Just the top database folder is refused. A deeper folder of that name, and a page whose name
  // merely begins with it, must still be served.
  ASSERT_TRUE(platform::makeDirs(dir_.file("proj/assets/database")));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/assets/database/icon.svg"), "<svg/>"));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/databases.php"), "<?php echo 'list';"));
  tool();
  int port = testing::freePort();
  auto r = run(startArgs(port));
  ASSERT_EQ(r["ok"], true) << r.dump(1);

  struct Case {
    std::string target;
    int status;
  };
  // The spellings decode to the same few places: %64 is "d", %2f is "/", %2e is "." and %5c is a
  // backslash. So /%64atabase is /database, and /.%2fdatabase is /./database, which loses its "."
  // segment. Letter case and a trailing dot must not help either. The query is not judged:
  // /index.php?from=/database/app.sqlite is an ordinary page request and gets 200.
  const std::vector<Case> cases = {
      {"/database/app.sqlite", 403},
      {"/database/", 403},
      {"/database", 403},
      {"/database/app.sqlite?download=1", 403},
      {"/Database/APP.sqlite", 403},
      {"/%64atabase/app.sqlite", 403},
      {"/database%2fapp.sqlite", 403},
      {"/database%2Fapp.sqlite", 403},
      {"/%2edatabase", 403},
      {"//database/app.sqlite", 403},
      {"/./database/app.sqlite", 403},
      {"/.%2fdatabase/app.sqlite", 403},
      {"/assets/../database/app.sqlite", 403},
      {"/%5cdatabase%5capp.sqlite", 403},
      {"/database./app.sqlite", 403},
      {"/.env", 403},
      {"/%2eenv", 403},
      {"/%2Eenv", 403},
      {"//.env", 403},
      {"/.git/config", 403},
      {"/assets/.git/config", 403},
      {"/.velunor-mysql/data/ibdata1", 403},
      {"/.velunor-mysql/logs/mysqld.log", 403},
      {"/.velunor-devhost.log", 403},
      {"/.velunor-worldshare.log", 403},
      {"/", 200},
      {"/index.php", 200},
      {"/index.php?from=/database/app.sqlite", 200},
      {"/style.css", 200},
      {"/./style.css", 200},
      {"/assets/database/icon.svg", 200},
      {"/databases.php", 200},
  };
  for (const auto& c : cases) {
    auto reply = testing::rawGet(port, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << ": " << reply.body;
    EXPECT_EQ(reply.body.find("secret-row"), std::string::npos) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "Forbidden\n") << c.target;
    }
  }
  // A status of 200 alone would not show that the right content came back, so one page and one
  // static file are compared as well.
  EXPECT_EQ(testing::rawGet(port, "/index.php").body, "home");
  EXPECT_EQ(testing::rawGet(port, "/style.css").body, "body{}");

  // The admin pages still answer with their key, and only with it.
  EXPECT_EQ(httpRequest(r["serverAdminURL"]).status, 200);
  EXPECT_EQ(httpRequest(r["databaseAdminURL"]).status, 200);
  EXPECT_EQ(httpRequest(r["fileAdminURL"]).status, 200);
  EXPECT_EQ(testing::rawGet(port, "/velunor-admin/db.php").status, 403);
}

// The database folder is refused below any web root, the root itself inside it included, by
// where a path really leads.
TEST_F(DevWebStack, TheDatabaseIsRefusedUnderEveryWebRoot) {
  const std::string secret = "SQLite format 3 secret-row";
  ASSERT_TRUE(platform::makeDirs(dir_.file("site/database")));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("site/database/app.sqlite"), secret));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("site/page.html"), "page"));
  // The link's name says nothing about the database, so refusing /data-link/app.sqlite requires
  // resolving the path and not just reading it.
  std::filesystem::create_directory_symlink(dir_.file("site/database"), dir_.file("site/data-link"));
  tool();
  struct Case {
    std::string webRoot, target;
    int status;
  };
  // Web roots are relative to the temporary folder, not to the project: with "." the database is
  // at /site/database, and with "site/database" it is the root itself. A missing file below the
  // database folder gets 403 as well, so the reply does not tell which files exist.
  const Case cases[] = {
      {".", "/site/database/app.sqlite", 403},  {".", "/site/./database/app.sqlite", 403},
      {".", "/site/%64atabase/app.sqlite", 403}, {".", "/site//database/app.sqlite", 403},
      {".", "/site/data-link/app.sqlite", 403}, {".", "/site/database/missing.txt", 403},
      {".", "/site/page.html", 200},            {"site/database", "/app.sqlite", 403},
      {"site/database", "/", 403},              {"site", "/data-link/app.sqlite", 403},
      {"site", "/page.html", 200},
  };
  std::string served;
  int port = 0;
  for (const auto& c : cases) {
    // Cases with the same web root stand next to each other, so a server is started three times
    // and not once per case. A new case belongs beside its root's others.
    if (c.webRoot != served) {
      if (port) run(R"({"action":"stop"})");
      port = testing::freePort();
      auto r = run(fmt::format(R"({{"action":"start","projectDir":"site","webRoot":"{}","port":{}}})", c.webRoot, port));
      // Asks for a pid and then waits for the port, without checking ok, because a root inside the
      // database folder answers its front page with 403.
      ASSERT_TRUE(r["pid"].is_number()) << r.dump(1);
      ASSERT_TRUE(testing::waitForPort(port)) << c.webRoot;
      served = c.webRoot;
    }
    auto reply = testing::rawGet(port, c.target);
    EXPECT_EQ(reply.status, c.status) << c.webRoot << " " << c.target << ": " << reply.body;
    EXPECT_EQ(reply.body.find("secret-row"), std::string::npos) << c.webRoot << " " << c.target;
  }
}

// Only loopback names are answered, and the announced network address when the site is shared
// (here a loopback one: the tool checks its network links, and only this machine is reached).
TEST_F(DevWebStack, AnswersOnlyItsOwnHostNames) {
  tool();
  for (bool shared : {false, true}) {
    int port = testing::freePort();
    auto r = run(startArgs(port, shared ? R"(,"shareOverNetwork":true)" : ""));
    ASSERT_EQ(r["ok"], true) << r.dump(1);
    const std::string p = ":" + std::to_string(port);
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1" + p, 200},     {"localhost" + p, 200},          {"LOCALHOST", 200},
        {"[::1]" + p, 200},         {"127.0.0.2" + p, 200},          {"evil.example" + p, 403},
        {"evil.example", 403},      {"127.0.0.1.evil.example" + p, 403}, {"localhost.evil.example", 403},
        {"", 403},
    };
    for (const auto& [host, status] : cases) {
      auto reply = testing::rawGet(port, "/index.php", host.empty() ? " " : host);
      EXPECT_EQ(reply.status, status) << (shared ? "shared, " : "") << host;
      if (status == 403) {
        EXPECT_EQ(reply.body, "Host not allowed\n") << host;
      }
    }
    // Entries in /proc/<pid>/environ are separated by NUL bytes. Matching one on both sides checks
    // the full name and value, so an unshared start must set the variable to an empty string and
    // not leave it out.
    std::string environ = platform::readFile("/proc/" + std::to_string(r["pid"].get<int>()) + "/environ").value_or("");
    EXPECT_TRUE(base::contains(environ, std::string(1, '\0') + "VELUNOR_DEVHOST_HOSTS=" + (shared ? "127.0.0.2" : "") + '\0'))
        << shared;
    run(R"({"action":"stop"})");
  }
  // The router itself, as PHP runs it for a request: a listed name is answered, another is not,
  // and "*" (a public share) answers any.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("router.php"), devHostRouterScript()));
  const std::tuple<std::string, std::string, std::string> routed[] = {
      {"192.0.2.7", "192.0.2.7:8080", "served"}, {"192.0.2.7", "192.0.2.70:8080", "403"},
      {"192.0.2.7", "[::1]:8080", "served"},      {"*", "evil.example", "served"}, {"", "evil.example", "403"}};
  for (const auto& [listed, host, want] : routed) {
    platform::ProcessOptions o;
    // A router that returns false leaves the request to PHP, which prints "served" here. Any true
    // value means it answered itself, so the status code is printed. The buffer discards the
    // router's own text, which would otherwise mix with that word or code.
    o.argv = {"php", "-r",
              "$_SERVER['HTTP_HOST'] = getenv('H'); $_SERVER['REQUEST_URI'] = '/'; ob_start(); "
              "$handled = include getenv('R'); ob_end_clean(); echo $handled ? http_response_code() : 'served';"};
    o.env = std::vector<std::string>{"PATH=" + platform::getEnv("PATH"), "VELUNOR_DEVHOST_HOSTS=" + listed, "H=" + host,
                                     "R=" + dir_.file("router.php")};
    o.out = platform::Output::capture();
    o.err = platform::Output::capture();
    auto out = platform::run(base::Context::background(), std::move(o), std::chrono::seconds(20));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, want) << listed << " " << host << ": " << out->err;
  }
}

TEST_F(DevWebStack, WorldwideShareFollowsTheSetting) {
  testing::FakeWeb web;
  env_.set("VELUNOR_URL_SHORTENER", web.origin());
  env_.set("VELUNOR_WORLDSHARE_DOMAINS", "localhost");
  // Each run of this script adds a line to ssh.runs, so the file's absence later proves that no
  // tunnel was tried.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("bin/ssh"),
                                        "#!/bin/sh\necho run >> '" + dir_.file("ssh.runs") + "'\n"
                                        "echo \"abc.localhost tunneled with tls termination, http://abc.localhost:" +
                                            std::to_string(web.port()) + "/\"\nwhile :; do sleep 1; done\n",
                                        0755));
  tool(false);
  int port = testing::freePort();
  auto off = run(startArgs(port, R"(,"shareWorldwide":true)"));
  // With the setting off, the request to share is turned down in its own error field while the
  // local server still starts.
  EXPECT_EQ(off["ok"], true);
  EXPECT_EQ(off["worldwideShareEnabled"], false);
  EXPECT_EQ(off["worldwideShareError"], std::string(kWorldwideShareOffError));
  EXPECT_FALSE(platform::fileExists(dir_.file("ssh.runs")));
  run(R"({"action":"stop","projectDir":"proj"})");

  // The switch is given when a tool is made, so turning it on takes a new tool. The server started
  // by the earlier one has been stopped by then.
  tool(true);
  port = testing::freePort();
  auto on = run(startArgs(port, R"(,"shareWorldwide":true)"));
  ASSERT_EQ(on["ok"], true) << on.dump(1);
  EXPECT_EQ(on["worldwideShareReady"], true) << on.dump(1);
  EXPECT_EQ(on["worldwideShareURL"], "http://abc.localhost:" + std::to_string(web.port()) + "/");
  EXPECT_EQ(on["worldwideTinyURL"], "http://short.localhost:" + std::to_string(web.port()) + "/s1");
  EXPECT_EQ(on["worldwideTinyURLVerified"], true);
  EXPECT_TRUE(platform::fileExists(dir_.file("proj/.velunor-worldshare.pid")));
  // The short link is also kept in a file in the project, and it must be the one the local
  // shortener gave out.
  EXPECT_NE(platform::readFile(dir_.file("proj/.velunor-worldshare-short.txt"))->find("/s1"), std::string::npos);
  auto stop = run(R"({"action":"stop","projectDir":"proj"})");
  // Stopping the project ends its tunnel too and removes the pid file, so no stale pid is left for
  // a later run to read.
  EXPECT_EQ(stop["worldwideStopped"], true);
  EXPECT_FALSE(platform::fileExists(dir_.file("proj/.velunor-worldshare.pid")));
}

}  // namespace
}  // namespace velunor::tools
