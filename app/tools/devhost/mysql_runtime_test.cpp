/*
 * Tests the project's own MySQL server, from generated text up to a live process. The first tests
 * compare names, spec, config and argument lists, and run the generated PHP helper through the
 * bundle's interpreter. The stop test puts chosen process ids into a pid file and looks at which
 * processes survive. The ProjectMySQL fixture then drives the dev web stack tool with JSON start
 * and stop actions, and checks the outcome from outside with the mariadb client, TCP probes and
 * /proc. Bundle, project and data live in a temp folder, so the servers must be stopped before
 * that folder goes.
 */
#include "app/tools/devhost/mysql_runtime.hpp"
#include "app/tools/devhost/started_here.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include "app/tools/devhost/dev_web_stack_tool.hpp"
#include "app/tools/devhost/devhost_test_util.hpp"
#include "app/tools/devhost/process_table.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using testing::httpRequest;

TEST(MySQLRuntime, NamesSpecAndConfig) {
  // Outer blanks, underscores and punctuation go, an inner blank becomes an underscore, and a dash
  // is dropped: "__Shop-2024__" gives "shop2024". Letters outside ASCII are dropped too, not
  // replaced by a plain one, so "über café" gives "ber_caf". A name with nothing left falls back
  // to "velunor_project", and 60 characters are cut to 48.
  struct {
    std::string in, want;
  } names[] = {{" My Project! ", "my_project"}, {"__Shop-2024__", "shop2024"}, {"!!!", "velunor_project"},
               {std::string(60, 'a'), std::string(48, 'a')}, {"über café", "ber_caf"}};
  for (const auto& n : names) EXPECT_EQ(sanitizeBundledMySQLDatabaseName(n.in), n.want) << n.in;

  platform::TempDir dir;
  ASSERT_TRUE(platform::makeDirs(dir.file("b/mariadb/bin")));
  // Nothing here runs the installer, so an empty file at the right place is enough for the spec to
  // name it.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("b/mariadb/bin/mysql_install_db.exe"), ""));
  velunorDatabaseMeta meta;
  // Both values carry outer blanks on purpose: the user name is expected trimmed, but the password
  // unchanged, because a blank can be part of a password.
  meta.MySQLUsername = " app ";
  meta.MySQLPassword = " secret ";
  auto s = buildBundledMySQLRuntime(dir.file("b"), dir.file("b/mariadb/bin/mysqld.exe"), "/w/My Site", meta);
  EXPECT_EQ(s.BaseDir, dir.file("b/mariadb"));
  EXPECT_EQ(s.InstallDBExe, dir.file("b/mariadb/bin/mysql_install_db.exe"));
  EXPECT_EQ(s.Port, 3307);
  // The meta names no database, so the name comes from the project folder: "My Site" becomes
  // "my_site".
  EXPECT_EQ(s.DatabaseName, "my_site");
  EXPECT_EQ(s.Username, "app");
  EXPECT_EQ(s.Password, " secret ");
  EXPECT_EQ(s.DataDir, "/w/My Site/.velunor-mysql/data");
  // The whole text is compared, so a new, lost or moved option shows up here. The loopback bind
  // address is one of the lines that must stay.
  EXPECT_EQ(renderBundledMySQLConfig(s),
            "[mysqld]\nport=3307\nbasedir=" + dir.file("b/mariadb") +
                "\ndatadir=/w/My Site/.velunor-mysql/data\npid-file=/w/My Site/.velunor-mysql/mysqld.pid\n"
                "log-error=/w/My Site/.velunor-mysql/logs/mysqld.log\nbind-address=127.0.0.1\nskip-name-resolve\n"
                "character-set-server=utf8mb4\ncollation-server=utf8mb4_unicode_ci\n");
  // The search runs over the dumped JSON, so the password would be found under whatever key it was
  // stored.
  EXPECT_EQ(runtimeRecord(s, true).dump().find("secret"), std::string::npos);

  // No argument list carries the password.
  EXPECT_EQ(bundledMySQLInstallArgs(s),
            (std::vector<std::string>{s.InstallDBExe, "--datadir=" + s.DataDir, "--port=3307"}));
  // Without an install program the server binary has to initialise the data folder itself, in the
  // mode that creates root with an empty password.
  s.InstallDBExe.clear();
  EXPECT_EQ(bundledMySQLInstallArgs(s),
            (std::vector<std::string>{s.ServerPath, "--defaults-file=" + s.ConfigPath, "--initialize-insecure",
                                      "--datadir=" + s.DataDir, "--console"}));
  auto start = bundledMySQLStartArgs(s);
  EXPECT_EQ(start.size(), 9u);
  // MySQL accepts --defaults-file only as the first option, so it has to come straight after the
  // program's path.
  EXPECT_EQ(start[1], "--defaults-file=" + s.ConfigPath);
  EXPECT_EQ(start.back(), "--console");
  for (const auto& a : start) EXPECT_EQ(a.find("secret"), std::string::npos);
}

// Hostile names and passwords stay inside their literals: the script still parses, and every
// value reads back unchanged.
TEST(MySQLRuntime, HelperScriptQuotesEveryValue) {
  platform::TempDir dir;
  testing::makeBundle(dir.file("bundle"));
  bundledMySQLRuntimeSpec s;
  s.Port = 3310;
  // A trailing backslash would escape the closing quote of a PHP literal if it were copied in
  // unescaped.
  s.Username = "o'brien\\";
  // Covers both kinds of PHP literal: $ and {$y} would be expanded inside double quotes, while the
  // backslash and quote could end a single-quoted one and let the echo run.
  s.Password = "p w'x$ {$y} \\'; echo 'pwned'; //";
  s.DatabaseName = "db`; DROP DATABASE mysql; --";
  // The cut below relies on the script setting $user, $pass and $dbIdent before it first mentions
  // $dsn.
  std::string script = bundledMySQLDatabaseScript(s);
  // Stop before connecting: print the values as PHP read them.
  std::string probe = script.substr(0, script.find("$dsn")) + "echo $user, \"\\n\", $pass, \"\\n\", $dbIdent;\n";
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("probe.php"), probe));
  auto r = platform::run(base::Context::background(), {.argv = {dir.file("bundle/php.exe"), dir.file("probe.php")},
                                                       .out = platform::Output::capture()});
  ASSERT_TRUE(r && r->status.success()) << (r ? r->out : "");
  // The backtick inside the name is removed, and the rest stands between one pair of backticks, so
  // the DROP text is only part of an identifier.
  EXPECT_EQ(r->out, s.Username + "\n" + s.Password + "\n`db; DROP DATABASE mysql; --`");
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("full.php"), script));
  // php -l parses without running, so the connecting part that the probe left out is checked as
  // well, with no server needed.
  auto lint = platform::run(base::Context::background(), {.argv = {dir.file("bundle/php.exe"), "-l", dir.file("full.php")},
                                                          .out = platform::Output::capture()});
  ASSERT_TRUE(lint && lint->status.success()) << (lint ? lint->out : "");
}

TEST(MySQLRuntime, StopTrustsOnlyThisProjectsServer) {
  platform::TempDir dir;
  ASSERT_TRUE(platform::makeDirs(dir.file(".velunor-mysql")));
  std::string pidPath = dir.file(".velunor-mysql/mysqld.pid");
  EXPECT_FALSE(stopBundledMySQLRuntime(dir.path()));  // no pid file

  // Stands for a pid file whose number now belongs to some other program. The stop must refuse,
  // remove the file and leave the process alive.
  auto sleeper = platform::Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(sleeper);
  ASSERT_TRUE(platform::writeFileAtomic(pidPath, std::to_string(sleeper->pid()) + "\n"));
  EXPECT_FALSE(stopBundledMySQLRuntime(dir.path()));
  EXPECT_FALSE(platform::fileExists(pidPath));
  EXPECT_TRUE(processAlive(sleeper->pid()));

  // The program name and this project's data folder on the command line are what make a process
  // count as the project's server.
  auto server = testing::startRunning("sleep 60; :", {"mysqld", "--datadir=" + dir.file(".velunor-mysql/data")});
  ASSERT_TRUE(server);
  ASSERT_TRUE(platform::writeFileAtomic(pidPath, std::to_string(server->pid())));
  EXPECT_TRUE(stopBundledMySQLRuntime(dir.path()));
  EXPECT_FALSE(platform::fileExists(pidPath));
  // The test is the parent and has to collect the child. Until then it would remain as a zombie,
  // and the check below for a process that is gone needs the pid to be free.
  auto st = server->wait(base::Context::background());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal(), SIGKILL);

  // A process that is gone is a stopped server; a pid file without a number is not.
  ASSERT_TRUE(platform::writeFileAtomic(pidPath, std::to_string(server->pid())));
  EXPECT_TRUE(stopBundledMySQLRuntime(dir.path()));
  ASSERT_TRUE(platform::writeFileAtomic(pidPath, "garbage"));
  EXPECT_FALSE(stopBundledMySQLRuntime(dir.path()));
  EXPECT_FALSE(platform::fileExists(pidPath));
}

// Reads every process's command line (the password must be on none of them).
bool anyCommandLineHolds(const std::string& text) {
  DIR* d = ::opendir("/proc");
  bool found = false;
  // Entries of /proc that are not process numbers parse to 0 and are skipped. The scan sees only
  // processes alive at this moment, so callers run it while the servers are up, or after they
  // should have ended.
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    pid_t pid = parsePidText(e->d_name);
    if (pid <= 0) continue;
    for (const auto& a : processArguments(pid))
      if (a.find(text) != std::string::npos) found = true;
  }
  if (d) ::closedir(d);
  return found;
}

// Gives each test a fresh bundle, project and tool. The tool is rooted at the temp folder, which
// is why the JSON names the project by a relative path.
class ProjectMySQL : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::makeBundle(dir_.file("bundle"));
    // The variables are set before the tool is made. The data folder then lies in the temp folder,
    // and the LAN address is a loopback one, so no real network interface is involved.
    env_.set("LOCALAPPDATA", dir_.file("data"));
    env_.set("VELUNOR_LAN_ADDRESS", "127.0.0.2");
    // The blank and the "!" send an awkward path through the whole start, and the database has to
    // come out as "my_project".
    project_ = dir_.file("My Project!");
    ASSERT_TRUE(platform::makeDirs(project_));
    ASSERT_TRUE(platform::writeFileAtomic(project_ + "/index.php", "<?php echo 'home';"));
    tool_ = NewDevWebStackTool({dir_.path(), false}, {.candidates = std::vector<std::string>{dir_.file("bundle")}});
  }
  // A started server outlives the call that made it. Stopping here, before the members are
  // destroyed, ends it while its data folder still exists, even when a test stopped early.
  void TearDown() override { (void)run(R"({"action":"stop","projectDir":"My Project!"})"); }

  // An error from the tool fails the test and gives null JSON. A start that merely did not succeed
  // is no error: it comes back as a result with "ok" false.
  OJson run(const std::string& args, std::string* summary = nullptr) {
    auto r = tool_->Execute(base::Context::background(), *base::json::parseOrdered(args));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return {};
    if (summary) *summary = r->summary;
    return r->result;
  }
  // Error output is merged into the returned text, so a refusal such as "Access denied" can be
  // searched for like a query's rows.
  std::string client(int port, const std::string& user, const std::string& password, const std::string& sql) {
    auto r = platform::run(base::Context::background(),
                           {.argv = {"mariadb", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", user, "-N", "-e", sql},
                            .env = [&] {
                              // Starts from a copy of the test's own environment so that the
                              // client keeps PATH, then adds the password there to keep it off the
                              // command line.
                              std::vector<std::string> env;
                              for (const auto& [k, v] : platform::environment()) env.push_back(k + "=" + v);
                              env.push_back("MYSQL_PWD=" + password);
                              return env;
                            }(),
                            .out = platform::Output::capture(),
                            .err = platform::Output::sameAsStdout()});
    return r ? r->out : r.error().message();
  }

  platform::TempDir dir_;
  platform::ScopedEnv env_;
  std::string project_;
  std::shared_ptr<Tool> tool_;
};

TEST_F(ProjectMySQL, StartsOnceAndKeepsItsDatabaseAndAccount) {
  int port = testing::freePort(), web = testing::freePort();
  const std::string password = "p w'x$";
  std::string args = R"({"action":"start","projectDir":"My Project!","databaseEngine":"mysql","port":)" +
                     std::to_string(web) + R"(,"mysqlPort":)" + std::to_string(port) +
                     R"(,"mysqlUsername":"app","mysqlPassword":"p w'x$"})";
  auto r = run(args);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  // This refers into r, which the second start overwrites, so it is read only before that.
  const OJson& rt = r["bundledMySQLRuntime"];
  EXPECT_EQ(rt["ready"], true);
  EXPECT_EQ(rt["databaseName"], "my_project");
  EXPECT_EQ(rt["port"], port);
  EXPECT_EQ(r.dump().find(password), std::string::npos);
  EXPECT_FALSE(anyCommandLineHolds(password));
  std::string marker = project_ + "/.velunor-mysql/.initialized";
  auto stamp = platform::readFile(marker);
  ASSERT_TRUE(stamp);

  EXPECT_NE(client(port, "app", password, "show databases").find("my_project"), std::string::npos);
  // With an empty MYSQL_PWD, root signs in without a password next to the project's account.
  EXPECT_NE(client(port, "root", "", "show databases").find("my_project"), std::string::npos);
  EXPECT_NE(client(port, "app", "wrong", "select 1").find("Access denied"), std::string::npos);
  client(port, "app", password, "create table my_project.orders (id int primary key, item text)");
  // The admin page reaches the tables through the saved connection.
  auto page = httpRequest(r["databaseAdminURL"].get<std::string>());
  EXPECT_NE(page.body.find("orders"), std::string::npos) << page.body;

  auto stop = run(R"({"action":"stop","projectDir":"My Project!"})");
  EXPECT_EQ(stop["bundledMySQLStopped"], true);
  EXPECT_FALSE(platform::canConnectTCP("127.0.0.1", port, std::chrono::milliseconds(300)));

  r = run(args);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  // The same marker text after the second start shows that the existing data folder was taken as
  // it was. The orders table below shows that its contents stayed.
  EXPECT_EQ(*platform::readFile(marker), *stamp);
  EXPECT_NE(client(port, "app", password, "show tables from my_project").find("orders"), std::string::npos);
}

// The program's end stops the project's MariaDB cleanly: the next start finds its tables.
TEST_F(ProjectMySQL, EndsWithTheProgramAndKeepsItsData) {
  int port = testing::freePort(), web = testing::freePort();
  std::string args = R"({"action":"start","projectDir":"My Project!","databaseEngine":"mysql","port":)" +
                     std::to_string(web) + R"(,"mysqlPort":)" + std::to_string(port) + "}";
  auto r = run(args);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  client(port, "root", "", "create table my_project.kept (id int primary key)");

  // The two are the PHP preview and the MariaDB server, whose ports are both probed below.
  EXPECT_EQ(stopDevHostServersStartedHere(), 2u);
  EXPECT_FALSE(platform::canConnectTCP("127.0.0.1", port, std::chrono::milliseconds(300)));
  EXPECT_FALSE(platform::canConnectTCP("127.0.0.1", web, std::chrono::milliseconds(300)));
  // The data folder is in the server's arguments, so this also finds a server that still runs but
  // no longer listens.
  EXPECT_FALSE(anyCommandLineHolds(project_ + "/.velunor-mysql/data"));
  EXPECT_FALSE(platform::fileExists(project_ + "/.velunor-mysql/mysqld.pid"));

  r = run(args);
  ASSERT_EQ(r["ok"], true) << r.dump(1);
  EXPECT_NE(client(port, "root", "", "show tables from my_project").find("kept"), std::string::npos);
}

// A start whose preview never comes up ends the MariaDB it started for it.
TEST_F(ProjectMySQL, AFailedStartLeavesNoServerBehind) {
  // The bundle's PHP refuses to serve (its scripts still run), as on a broken install.
  auto php = platform::run(base::Context::background(), {.argv = {"bash", "-c", "readlink -f \"$(command -v php)\""},
                                                         .out = platform::Output::capture()});
  ASSERT_TRUE(php && php->status.success());
  // The wrapper exits with 3 as soon as it sees -S, the option for PHP's built-in web server, and
  // hands other calls to the real interpreter. So the database script still works and the failure
  // comes only after MariaDB is up. The path is trimmed because readlink's newline would cut the
  // exec line off from its arguments.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("bundle/php.exe"),
                                        "#!/bin/bash\nfor a; do [ \"$a\" = -S ] && exit 3; done\nexec " +
                                            base::trim(php->out) + " \"$@\"\n",
                                        0755));
  int port = testing::freePort(), web = testing::freePort();
  std::string summary;
  auto r = run(R"({"action":"start","projectDir":"My Project!","databaseEngine":"mysql","port":)" + std::to_string(web) +
                   R"(,"mysqlPort":)" + std::to_string(port) + "}",
               &summary);
  EXPECT_EQ(r["ok"], false) << r.dump(1);
  EXPECT_EQ(summary, "Velunor started the PHP dev host process, but the preview did not become reachable yet.");
  EXPECT_FALSE(platform::canConnectTCP("127.0.0.1", port, std::chrono::milliseconds(300)));
  EXPECT_FALSE(anyCommandLineHolds(project_ + "/.velunor-mysql/data"));
  EXPECT_FALSE(platform::fileExists(project_ + "/.velunor-mysql/mysqld.pid"));
}

TEST_F(ProjectMySQL, NoServerProgramInTheBundle) {
  // The tool was already made in SetUp, so this also shows that it looks for the server program
  // when the start runs, not when it is constructed.
  std::filesystem::remove_all(dir_.file("bundle/mariadb"));
  std::string summary;
  auto r = run(R"({"action":"start","projectDir":"My Project!","databaseEngine":"mysql","port":)" +
                   std::to_string(testing::freePort()) + "}",
               &summary);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["bundledMySQLServerPresent"], false);
  EXPECT_EQ(r["error"], "No bundled mysqld.exe runtime is available in the Velunor dev host bundle yet.");
  EXPECT_EQ(summary,
            "Velunor is ready for MySQL projects, but the bundled MySQL server binary is not installed in this build yet.");
}

}  // namespace
}  // namespace velunor::tools
