/*
 * Checks local access from stored settings through to preview paths. The first fixture writes raw
 * values into the database and reads them back through a server, covering normalisation and the
 * directory fallbacks. The gate test needs neither store nor disk, since it passes configs in
 * directly. The last fixture builds a small tree of folders and links in a temporary directory and
 * compares each returned path or error text exactly.
 */
#include "app/ui/local_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/test_support.hpp"
#include "app/ui/routes/store_test_support.hpp"

namespace velunor::ui {
namespace {

namespace fs = std::filesystem;

class LocalAccess : public testing::StoreRouteTest {
 protected:
  // Written past the store's own normalisation, as an older program or another tool may leave them.
  void storeRaw(const std::string& work, const std::string& access, const std::string& dir) {
    settings();  // opens the database
    store::testing::RawFile raw(st->DBPath());
    raw.exec("UPDATE settings SET local_work_mode = " + sqlText(work) + ", local_access_mode = " + sqlText(access) +
             ", working_dir = " + sqlText(dir));
  }
  // Quotes a value as an SQL string literal by doubling its single quotes: it's becomes 'it''s'.
  // Temporary paths go through here too.
  static std::string sqlText(const std::string& s) { return "'" + base::replaceAll(s, "'", "''") + "'"; }
};

// Case and surrounding blanks are forgiven, but the word must match whole: "workspaces" reads as
// off and "full access" as restricted.
TEST_F(LocalAccess, ModesAreNormalisedOnEveryRead) {
  struct Case {
    const char* work;
    const char* access;
    const char* wantWork;
    const char* wantAccess;
  } cases[] = {
      {" WORKSPACE ", "\tFull ", "workspace", "full"},
      {"Workspace", "workspace", "workspace", "workspace"},
      {"on", "yes", "off", "restricted"},
      {"", "", "off", "restricted"},
      {"off", "RESTRICTED", "off", "restricted"},
      {"workspaces", "full access", "off", "restricted"},
  };
  for (const auto& c : cases) {
    storeRaw(c.work, c.access, "");
    // The same server answers for every row, so a config kept from an earlier read would fail from
    // the second row on.
    auto cfg = ui.localAccessConfig();
    EXPECT_EQ(cfg.WorkMode, c.wantWork) << c.work;
    EXPECT_EQ(cfg.AccessMode, c.wantAccess) << c.access;
  }
}

// The two lookups differ only for a chosen folder that does not exist: the config keeps it, while
// resolveWorkspaceDir goes to home. Once the folder exists, both give it.
TEST_F(LocalAccess, WorkingDirectoryFallsBackOnlyWhereThePartSaysSo) {
  std::string missing = tmp.file("not-made-yet");
  storeRaw("workspace", "full", "  " + missing + " ");
  EXPECT_EQ(ui.localAccessConfig().WorkingDir, missing);  // a chosen folder counts before it exists
  EXPECT_EQ(ui.resolveWorkspaceDir(), home);

  storeRaw("workspace", "full", tmp.path());
  EXPECT_EQ(ui.localAccessConfig().WorkingDir, tmp.path());
  EXPECT_EQ(ui.resolveWorkspaceDir(), tmp.path());

  // A store whose settings cannot be read must give the closed modes and the home folder, not an
  // error.
  auto broken = brokenStore();
  auto cfg = serverOn(*broken)->localAccessConfig();
  EXPECT_EQ(cfg.WorkMode + " " + cfg.AccessMode + " " + cfg.WorkingDir, "off restricted " + home);
}

// The expected texts are written out in full, so a change of wording in localAccessRefusal has to
// be made here as well. A null in the table means the gate lets the route through.
TEST(LocalAccessGates, EachRouteNeedsItsModes) {
  const char* terminalOff =
      "Terminal access is disabled. Switch Local Work on and set Access Mode to Workspace or Full in Settings.";
  const char* diffOff = "Workspace diff is disabled. Turn on Local Work in Settings to inspect local project changes.";
  const char* codeOff =
      "Code execution requires Full Access mode. Switch Local Work on and set Access Mode to Full in Settings.";
  struct Case {
    const char* work;
    const char* access;
    const char* terminal;
    const char* diff;
    const char* code;
  } cases[] = {
      {"off", "full", terminalOff, diffOff, codeOff},
      {"workspace", "restricted", terminalOff, nullptr, codeOff},
      {"workspace", "workspace", nullptr, nullptr, codeOff},
      {"workspace", "full", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The gates look only at the modes, so /w need not exist.
    LocalAccessConfig cfg{c.work, c.access, "/w"};
    auto want = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_EQ(localAccessRefusal(LocalAccessGate::Terminal, cfg), want(c.terminal)) << c.work << " " << c.access;
    EXPECT_EQ(localAccessRefusal(LocalAccessGate::WorkspaceDiff, cfg), want(c.diff)) << c.work << " " << c.access;
    EXPECT_EQ(localAccessRefusal(LocalAccessGate::CodePreview, cfg), want(c.code)) << c.work << " " << c.access;
  }
}

// Every path in these cases lies under root, with work as the workspace and home as the folder "~"
// stands for.
class PreviewPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // work2 begins with the workspace's own name, so a check by bare string prefix would wrongly
    // let it in.
    for (const char* d : {"work/sub", "work2", "home"}) fs::create_directories(root + "/" + d);
    // This link leads to the workspace's parent. Thus out/secret.txt escapes, while out/work/x
    // leads back inside and is allowed.
    fs::create_directory_symlink(root, work + "/out");
    fs::create_directory_symlink(work + "/sub", work + "/in");
    // The target does not exist, nor does its folder, so the check has to follow a link that
    // cannot be opened.
    fs::create_symlink(root + "/elsewhere/new.txt", work + "/dangling");
    env.set("HOME", root + "/home");
  }
  std::string outside(const std::string& path, const std::string& ws) {
    return "path \"" + path + "\" is outside the allowed workspace \"" + ws + "\"";
  }

  platform::TempDir tmp;
  // Made canonical because the temporary directory may itself be reached through a link, and the
  // expected texts must match the resolved paths. Members are initialised in declaration order, so
  // tmp must stay above root, and root above work.
  std::string root = fs::canonical(tmp.path()).string();
  std::string work = root + "/work";
  platform::ScopedEnv env;
};

// Some rows guard against overly simple checks: "..data" starts with two dots yet is an ordinary
// name, and WORK differs from work by case alone. The row with the NUL byte passes its length, 3,
// because a plain literal would end at the "a".
TEST_F(PreviewPath, ConfinedToTheWorkspaceByNameAndByLink) {
  std::string home = root + "/home";
  struct Case {
    std::string path;
    std::string access;
    std::string want;  // the path returned, or "error: " and its text
  } cases[] = {
      {"notes/a.txt", "restricted", work + "/notes/a.txt"},
      {"  " + work + "//sub/./x.txt ", "workspace", work + "/sub/x.txt"},
      {work, "restricted", work},
      {work + "/a/../../work/b", "restricted", work + "/b"},
      {work + "/..data/x.txt", "restricted", work + "/..data/x.txt"},
      {"../secret.txt", "restricted", "error: " + outside(root + "/secret.txt", work)},
      {root + "/work2/x.txt", "workspace", "error: " + outside(root + "/work2/x.txt", work)},
      {root + "/WORK/a.txt", "restricted", "error: " + outside(root + "/WORK/a.txt", work)},
      {"~", "restricted", "error: " + outside(home, work)},
      {"~/docs/a.txt", "full", home + "/docs/a.txt"},
      {"../secret.txt", "full", root + "/secret.txt"},
      // Links: checked where they lead, answered with the path as asked.
      {"out/secret.txt", "restricted", "error: " + outside(work + "/out/secret.txt", work)},
      {"out/work/x", "restricted", work + "/out/work/x"},
      {"in/../sub/x", "restricted", work + "/sub/x"},
      {"in/x.txt", "restricted", work + "/in/x.txt"},
      {"dangling", "restricted", "error: " + outside(work + "/dangling", work)},
      {"out/secret.txt", "full", work + "/out/secret.txt"},
      {" ", "full", "error: path is required"},
      {std::string("a\0b", 3), "full", "error: path \"a\\x00b\" holds a NUL byte"},
  };
  for (const auto& c : cases) {
    // The work mode is "off" throughout, which shows that preview paths depend on the access mode
    // alone.
    auto got = resolvePreviewFilePath({"off", c.access, work}, c.path);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want) << c.path << " (" << c.access << ")";
  }

  // "~" is confined like any other path.
  EXPECT_EQ(resolvePreviewFilePath({"off", "restricted", home}, "~").value_or("refused"), home);
}

}  // namespace
}  // namespace velunor::ui
