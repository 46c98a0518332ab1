/*
 * Checks the database settings, URL joining, PHP quoting and the admin pages, the last two by
 * running real PHP. The plain tests call the functions directly, mostly with tables of cases. The
 * AdminPages fixture builds a small project with a SQLite table, an editable file, a log and a
 * neighbouring folder, writes the admin files and serves them through the dev host's router. Its
 * tests send HTTP requests and check both the answers and what is left on disk.
 */
#include "app/tools/devhost/admin_pages.hpp"

#include <gtest/gtest.h>

#include "app/tools/devhost/dev_web_stack_tool.hpp"
#include "app/tools/devhost/devhost_test_util.hpp"
#include "base/json.hpp"
#include "net/http/url.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using testing::httpRequest;

// Each row gives the arguments and the meta expected for the project folder "/p". The rows hold
// the choices that are easy to break: an unknown engine has an empty path, a database name loses
// its folders, the password keeps its spaces, and a string port falls back to 3306. A port of 0
// shows that the MySQL branch was not taken.
TEST(DatabaseMeta, FromArguments) {
  struct Case {
    std::string args;
    std::string engine, sqlite, host, db, user, password;
    int64_t port;
  } cases[] = {
      {R"({})", "sqlite-local", "/p/database/velunor.sqlite", "", "", "", "", 0},
      {R"({"databaseEngine":" SQLite ","databaseName":"shop"})", "sqlite-local", "/p/database/shop.sqlite", "", "", "", "", 0},
      {R"({"databaseEngine":"sqlite-local","databaseName":"data.db"})", "sqlite-local", "/p/database/data.db", "", "", "", "", 0},
      {R"({"databaseName":"../../etc/evil.sqlite"})", "sqlite-local", "/p/database/evil.sqlite", "", "", "", "", 0},
      {R"({"databaseEngine":"postgres","databaseName":"x"})", "sqlite-local", "", "", "", "", "", 0},
      {R"({"databaseEngine":"MySQL","mysqlHost":" db.local ","mysqlPort":3310.7,"mysqlDatabase":" shop ","mysqlUsername":" app ","mysqlPassword":"  p w "})",
       "mysql", "", "db.local", "shop", "app", "  p w ", 3310},
      {R"({"databaseEngine":"mysql","mysqlPort":"3310","mysqlPassword":5})", "mysql", "", "", "", "", "", 3306},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced without a check, so the arguments of a new row must be
    // valid JSON.
    auto m = velunorDatabaseMetaFromArgs("/p", *base::json::parseOrdered(c.args));
    EXPECT_EQ(m.Engine, c.engine) << c.args;
    EXPECT_EQ(m.SQLitePath, c.sqlite) << c.args;
    EXPECT_EQ(m.MySQLHost, c.host) << c.args;
    EXPECT_EQ(m.MySQLDatabase, c.db) << c.args;
    EXPECT_EQ(m.MySQLUsername, c.user) << c.args;
    EXPECT_EQ(m.MySQLPassword, c.password) << c.args;
    EXPECT_EQ(m.MySQLPort, c.port) << c.args;
  }
}

TEST(DatabaseMeta, DetectionFillsAnEmptySQLitePath) {
  platform::TempDir dir;
  ASSERT_TRUE(platform::makeDirs(dir.file("database")));
  // b.sqlite is made before a.sqlite, so picking by creation order would give the wrong file.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("database/b.sqlite"), ""));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("database/a.sqlite"), ""));
  velunorDatabaseMeta m;
  // The function takes the meta by value, so m still has an empty engine and path for the next
  // call.
  EXPECT_EQ(detectProjectDatabaseMeta(dir.path(), m).SQLitePath, dir.file("database/a.sqlite"));
  EXPECT_EQ(detectProjectDatabaseMeta(dir.path(), m).Engine, "sqlite-local");
  // This name sorts after a.sqlite and b.sqlite, so its win shows that it is preferred and not
  // just first in order.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("database/velunor.sqlite"), ""));
  EXPECT_EQ(detectProjectSQLitePath(dir.path()), dir.file("database/velunor.sqlite"));
  // The database files are still there, so the empty path shows that a MySQL project is not
  // searched for SQLite files.
  m.Engine = "mysql";
  EXPECT_EQ(detectProjectDatabaseMeta(dir.path(), m).SQLitePath, "");
}

TEST(AdminRecord, JoinURLPathAndDescriptions) {
  struct {
    // The cases cover a base with spaces and two slashes, a path without a leading slash, an empty
    // path, and a blank base, which has to give no URL at all.
    std::string base, path, want;
  } joins[] = {
      {" http://h:1// ", "/a/", "http://h:1/a/"}, {"http://h", "x.php", "http://h/x.php"},
      {"http://h/", "", "http://h"},             {"  ", "/a", ""},
  };
  for (const auto& j : joins) EXPECT_EQ(joinURLPath(j.base, j.path), j.want) << j.base << " " << j.path;

  velunorDevHostAdminBundle b;
  b.DatabaseEngine = "sqlite-local";
  b.DatabasePath = "/p/database/velunor.sqlite";
  EXPECT_EQ(b.DatabaseDescription(),
            "Velunor prepared a built-in SQLite database for this project at /p/database/velunor.sqlite, and the "
            "Velunor Dev Admin page includes a simple browser for its tables.");
  // The reset drops the SQLite path, so the MySQL sentence cannot depend on it. The host is still
  // empty here, which brings in "the configured host".
  b = {};
  b.DatabaseEngine = "mysql";
  b.DatabaseName = "shop";
  EXPECT_EQ(b.DatabaseDescription(),
            "Velunor prepared MySQL database browsing for shop on the configured host, and the Velunor Dev Admin page "
            "can inspect tables and lightweight row edits through the saved connection.");
  b.DatabaseHost = "127.0.0.1";
  EXPECT_NE(b.DatabaseDescription().find("for shop on 127.0.0.1,"), std::string::npos);
  // A name of a single space counts as missing, so the general sentence returns even though the
  // engine and host are set.
  b.DatabaseName = " ";
  EXPECT_EQ(b.DatabaseDescription(), "Velunor Dev Admin includes database details for this hosted project.");
  b.AdminKey = "k1";
  b.AdminPath = "/velunor-admin/";
  // The slash ending the base and the one starting the path must become one, and the key opens the
  // query with "?".
  EXPECT_EQ(b.LocalAdminURL("http://127.0.0.1:5/"), "http://127.0.0.1:5/velunor-admin/?adminKey=k1");
}

// Each value, written as a literal into a script, comes back byte for byte from PHP.
TEST(PhpLiteral, NothingEndsOrInterpolatesIt) {
  platform::TempDir dir;
  testing::makeBundle(dir.file("bundle"));
  // The values hold what could end or change a literal: a quote, a trailing backslash, a backslash
  // before a quote, variables, a closing tag, a line break, and a mix that would call a function
  // if its quote were left bare.
  std::vector<std::string> values = {"plain", "it's", "back\\slash\\", "\\'", "$HOME {$x} ${y}", "?> <?php echo 1; ?>",
                                     "line\nbreak", "\\\\'; system('id'); //"};
  std::string script = "<?php\n";
  // A NUL byte follows each value. None of the values contains one, so text moving from one value
  // to the next would show up.
  for (const auto& v : values) script += "echo " + phpStringLiteral(v) + ", \"\\0\";\n";
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("t.php"), script));
  auto r = platform::run(base::Context::background(), {.argv = {dir.file("bundle/php.exe"), dir.file("t.php")},
                                                       .out = platform::Output::capture()});
  ASSERT_TRUE(r && r->status.success());
  std::string want;
  // std::string(1, '\0') is needed because appending the literal "\0" would add nothing: as a C
  // string it is empty.
  for (const auto& v : values) want += v + std::string(1, '\0');
  EXPECT_EQ(r->out, want);
  EXPECT_EQ(phpStringLiteral("a'b\\c"), R"('a\'b\\c')");
}

// The pages run under the bundle's PHP against a SQLite fixture, served by a PHP server of the
// test's own with the dev host's router.
class AdminPages : public ::testing::Test {
 protected:
  // The database is made before the admin files that record its path, and the router is written
  // before the server that runs it. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    testing::makeBundle(dir_.file("bundle"));
    php_ = dir_.file("bundle/php.exe");
    project_ = dir_.file("proj");
    ASSERT_TRUE(platform::makeDirs(project_ + "/database"));
    // "proj2" starts with the letters of "proj", so a check that compares bare path prefixes
    // without a separator would wrongly let it through.
    ASSERT_TRUE(platform::makeDirs(dir_.file("proj2")));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj2/secret.txt"), "neighbour"));
    ASSERT_TRUE(platform::writeFileAtomic(project_ + "/notes.txt", "old"));
    ASSERT_TRUE(platform::writeFileAtomic(project_ + "/.velunor-devhost.log", "GET /?adminKey=x"));
    std::string db = project_ + "/database/velunor.sqlite";
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("mk.php"),
                                          "<?php $p = new PDO('sqlite:' . $argv[1]);"
                                          "$p->exec('CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)');"
                                          "$p->exec(\"INSERT INTO items (name, qty) VALUES ('pen', 2)\");"));
    // Leaves one row, 1:pen:2, from which the database test counts.
    auto mk = platform::run(base::Context::background(), {.argv = {php_, dir_.file("mk.php"), db}});
    ASSERT_TRUE(mk && mk->status.success());
    velunorDatabaseMeta meta;
    meta.Engine = "sqlite-local";
    meta.SQLitePath = db;
    // The title mixes a single quote, a dollar sign, a backslash and double quotes, so it
    // exercises both PHP and HTML escaping. The project folder also serves as the web root.
    auto b = ensureVelunorDevHostArtifacts(project_, project_, "Tom's $shop \\ \"best\"", meta);
    ASSERT_TRUE(b) << b.error().message();
    bundle_ = *b;
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("router.php"), devHostRouterScript()));
    server_ = std::make_unique<testing::PhpServer>(php_, project_, dir_.file("router.php"));
  }

  // The key already opens the query string, so `query` must start with "&".
  std::string admin(const std::string& page, const std::string& query = "") {
    return server_->url("/velunor-admin/" + page + "?adminKey=" + bundle_.AdminKey + query);
  }
  // Reads the table in a separate PHP process, past the pages under test, as "id:name:qty;" for
  // each row. A run that cannot start gives an empty string, which matches none of the expected
  // listings.
  std::string rows() {
    auto q = platform::run(base::Context::background(),
                           {.argv = {php_, "-r",
                                     "$p = new PDO('sqlite:' . $argv[1]); foreach ($p->query('SELECT id, name, qty FROM "
                                     "items ORDER BY id') as $r) echo $r['id'], ':', $r['name'], ':', $r['qty'], ';';",
                                     project_ + "/database/velunor.sqlite"},
                            .out = platform::Output::capture()});
    return q ? q->out : "";
  }

  // Declared first and so destroyed last: the server member goes before the folder it serves.
  platform::TempDir dir_;
  std::string php_, project_;
  velunorDevHostAdminBundle bundle_;
  std::unique_ptr<testing::PhpServer> server_;
};

TEST_F(AdminPages, TheKeyGuardsEveryPage) {
  for (const char* page : {"index.php", "db.php", "files.php"}) {
    EXPECT_EQ(httpRequest(server_->url(std::string("/velunor-admin/") + page)).status, 403) << page;
    // The wrong key is the right one with "0" in front, so a check that merely looks for the key
    // inside the given value would fail here.
    EXPECT_EQ(httpRequest(server_->url(std::string("/velunor-admin/") + page + "?adminKey=0" + bundle_.AdminKey)).status, 403);
    EXPECT_EQ(httpRequest(admin(page)).status, 200) << page;
  }
  // The key never reaches project.json, and the secrets file prints nothing.
  auto project = platform::readFile(project_ + "/velunor-admin/project.json");
  ASSERT_TRUE(project);
  EXPECT_EQ(project->find(bundle_.AdminKey), std::string::npos);
  EXPECT_EQ(httpRequest(server_->url("/velunor-admin/secrets.php")).body, "");
  // A later write keeps the key.
  velunorDatabaseMeta meta;
  // The title and the meta differ from those in SetUp, so the equal key can come only from the
  // secrets file.
  auto again = ensureVelunorDevHostArtifacts(project_, project_, "", meta);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->AdminKey, bundle_.AdminKey);
  EXPECT_EQ(bundle_.AdminKey.size(), 32u);
}

TEST_F(AdminPages, TheRouterHidesDotFiles) {
  // One file is asked for in four spellings: plain, with an encoded dot, through a parent step,
  // and through an encoded parent step. The router has to refuse each of them.
  for (const char* path : {"/.velunor-devhost.log", "/%2evelunor-devhost.log", "/database/../.velunor-devhost.log",
                           "/s/%2E%2E/.velunor-devhost.log"})
    EXPECT_EQ(httpRequest(server_->url(path)).status, 403) << path;
  // An ordinary file is still served, so the 403 answers above are not a blanket refusal.
  EXPECT_EQ(httpRequest(server_->url("/notes.txt")).body, "old");
}

TEST_F(AdminPages, OverviewShowsTheTitleLiterally) {
  auto r = httpRequest(admin("index.php"));
  // The quotes arrive as HTML entities while "$shop" and the backslash are unchanged. Had PHP
  // interpolated the title, "$shop" would be gone.
  EXPECT_NE(r.body.find("Tom&#039;s $shop \\ &quot;best&quot;"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("velunor.sqlite"), std::string::npos);
  EXPECT_NE(r.body.find("local sqlite"), std::string::npos);
}

TEST_F(AdminPages, DatabaseRowsAreInsertedUpdatedAndDeleted) {
  std::string key = "adminKey=" + bundle_.AdminKey;
  // The table and the key stay in the URL, and the posted form carries the mode and the row.
  auto post = [&](const std::string& form) {
    return httpRequest(server_->url("/velunor-admin/db.php?table=items&" + key), "POST", form);
  };
  auto listing = httpRequest(admin("db.php", "&table=items"));
  EXPECT_NE(listing.body.find("pen"), std::string::npos);
  // A posted name that is no column of the table is left out, not put into the SQL.
  auto ins = post("mode=save&row%5Bname%5D=cup&row%5Bqty%5D=5&row%5Bbogus%22%29%3B+DROP+TABLE+items%3B--%5D=1");
  EXPECT_NE(ins.body.find("Row inserted successfully."), std::string::npos) << ins.body;
  // SQLite gives the new row id 2, as `id` is an INTEGER PRIMARY KEY and the highest value so far
  // is 1.
  EXPECT_EQ(rows(), "1:pen:2;2:cup:5;");
  // The form also tries to change the primary key to 9. The listing must still show id 2, with
  // just the quantity changed from 5 to 7.
  auto upd = post("mode=save&pk=2&row%5Bid%5D=9&row%5Bqty%5D=7");
  EXPECT_NE(upd.body.find("Row updated successfully."), std::string::npos) << upd.body;
  EXPECT_EQ(rows(), "1:pen:2;2:cup:7;");
  auto del = post("mode=delete&pk=1");
  EXPECT_NE(del.body.find("Row deleted successfully."), std::string::npos);
  EXPECT_EQ(rows(), "2:cup:7;");
  // A table that is not listed is never read.
  auto other = httpRequest(admin("db.php", "&table=sqlite_master"));
  // sqlite_master exists in every SQLite database, so a page that accepted any readable table name
  // would show it.
  EXPECT_EQ(other.body.find("<h2>sqlite_master</h2>"), std::string::npos);
  auto edit = httpRequest(admin("db.php", "&table=items&mode=edit&pk=2"));
  EXPECT_NE(edit.body.find("Edit row"), std::string::npos);
}

TEST_F(AdminPages, FileManagerStaysInsideTheProject) {
  std::string key = "adminKey=" + bundle_.AdminKey;
  auto sibling = httpRequest(admin("files.php", "&path=../proj2"));
  // A folder outside the project must give the project's own listing: the neighbour's file is
  // absent and notes.txt is present.
  EXPECT_EQ(sibling.body.find("secret.txt"), std::string::npos);
  EXPECT_NE(sibling.body.find("notes.txt"), std::string::npos);
  auto open = httpRequest(admin("files.php", "&file=../proj2/secret.txt"));
  EXPECT_EQ(open.body.find("neighbour"), std::string::npos);
  auto blocked = httpRequest(server_->url("/velunor-admin/files.php?" + key), "POST",
                             "file=..%2Fproj2%2Fsecret.txt&content=x");
  EXPECT_NE(blocked.body.find("Velunor blocked that file edit because it falls outside this project."), std::string::npos);
  // The message alone would not prove that nothing was written, so the neighbour's file is read
  // back from disk.
  EXPECT_EQ(*platform::readFile(dir_.file("proj2/secret.txt")), "neighbour");
  auto saved = httpRequest(server_->url("/velunor-admin/files.php?" + key), "POST", "file=notes.txt&content=new");
  EXPECT_NE(saved.body.find("File saved successfully."), std::string::npos);
  // The same form with a path inside the project must succeed, which shows that the refusal
  // depends on the path.
  EXPECT_EQ(*platform::readFile(project_ + "/notes.txt"), "new");
}

}  // namespace
}  // namespace velunor::tools
