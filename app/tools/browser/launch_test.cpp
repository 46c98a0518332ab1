/*
 * Checks how browser candidates are collected and which arguments the hidden browser is started
 * with. The candidate tests create real files in a temporary directory and point PATH at it,
 * because the code under test asks the file system and reads the environment at each call. They
 * compare whole lists, so order and repeats matter as much as presence. The tests of the arguments
 * and of the debug switch need no files.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/tools/browser/session.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Gives each test its own directory tree. `tmp` has to be declared before `root`, which is
// initialized from it.
class Candidates : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Resolved to its canonical form because the expectations compare paths as text: after a change
  // into a linked directory, the system reports the resolved path.
  std::string root = fs::canonical(tmp.path()).string();

  // Creates the parent directories as needed and returns the absolute path, ready for use in an
  // expectation. A failed write marks the test as failed but does not stop it.
  std::string exe(const std::string& rel) {
    std::string p = root + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    EXPECT_TRUE(platform::writeFileAtomic(p, "#!/bin/sh\n", 0755));
    return p;
  }
};

TEST_F(Candidates, ExistingFilesOnceInOrderWithBareNamesLookedUp) {
  std::string chrome = exe("bin/chrome");
  std::string upper = exe("bin/Chrome");
  exe("bin/tool.exe");
  fs::create_directories(root + "/bin/folder");
  platform::ScopedEnv path("PATH", root + "/bin");

  std::vector<std::string> list;
  // Just the first entry adds something: it is trimmed and found on PATH. The blank ones are
  // skipped, "missing" is found nowhere, "tool.exe" has an extension and so is sought in the
  // current directory alone, and "folder" is a directory.
  for (const char* p : {"  chrome  ", "", "   ", "missing", "tool.exe", "folder"}) {
    list = appendExistingCandidate(std::move(list), p);
  }
  list = appendExistingCandidate(std::move(list), chrome);  // the same file again
  list = appendExistingCandidate(std::move(list), upper);   // names differ in case: two files here
  EXPECT_THAT(list, ElementsAre(chrome, upper));

  // A relative path with an extension is not searched for, but made absolute.
  auto cwd = fs::current_path();
  // The current directory belongs to the whole process, so it is put back right after the call and
  // before the expectation.
  fs::current_path(root + "/bin");
  auto rel = appendExistingCandidate({}, "tool.exe");
  fs::current_path(cwd);
  EXPECT_THAT(rel, ElementsAre(root + "/bin/tool.exe"));
}

TEST_F(Candidates, WebView2VersionsSortingLastAsTextComeFirst) {
  std::string v99 = exe("pf/Microsoft/EdgeWebView/Application/99.0.5.6/msedgewebview2.exe");
  std::string v120 = exe("pf/Microsoft/EdgeWebView/Application/120.0.3.4/msedgewebview2.exe");
  fs::create_directories(root + "/pf/Microsoft/EdgeWebView/Application/130.0.0.1");  // no executable
  std::string first = exe("first");

  // The spaces around the root check the trimming. `first` was in the list already and keeps its
  // place, since new entries go to the end; version 130 adds nothing because its folder holds no
  // executable.
  auto list = appendWebView2Candidates({first}, " " + root + "/pf ");
  EXPECT_THAT(list, ElementsAre(first, v99, v120));
  EXPECT_THAT(appendWebView2Candidates({first}, "  "), ElementsAre(first));
  EXPECT_THAT(appendWebView2Candidates({}, root + "/nowhere"), ElementsAre());
}

TEST_F(Candidates, SearchPathNamesFollowTheFixedPathsWithoutRepeats) {
  std::string chrome = exe("bin/google-chrome");
  std::string edge = exe("bin/microsoft-edge");
  std::string chromium = exe("bin/chromium");
  // The test's own directory comes first, so the three names resolve there and not in /usr/bin.
  platform::ScopedEnv path("PATH", root + "/bin:/usr/bin");
  auto list = findHiddenBrowserExecPaths();
  // Debian's browser (set up on every machine that runs this) stands before the names found.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), chromium);
  // Which fixed paths exist depends on the machine, so the exact comparison starts at the first
  // entry that the test made itself.
  auto at = std::find(list.begin(), list.end(), chrome);
  ASSERT_NE(at, list.end());
  EXPECT_THAT(std::vector<std::string>(at, list.end()), ElementsAre(chrome, edge, chromium));
  EXPECT_EQ(std::count(list.begin(), list.end(), "/usr/bin/chromium"), 1);

  // Found on the search path at the fixed path: offered once.
  platform::ScopedEnv onlyUsr("PATH", "/usr/bin");
  // With this PATH the lookup yields the very text of the fixed path, which the list already
  // holds.
  auto plain = findHiddenBrowserExecPaths();
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "/usr/bin/chromium"), 1);
}

TEST(HiddenBrowserArgs, PipeInsteadOfPortAndSandboxOnlyWithoutRoot) {
  auto args = hiddenBrowserArgs("/tmp/p", false);
  auto has = [&](const std::string& a) { return std::ranges::find(args, a) != args.end(); };
  EXPECT_TRUE(has("--headless"));
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  // Compares by prefix, because the switch would carry a port number after it.
  EXPECT_TRUE(std::ranges::none_of(args, [](const std::string& a) { return a.starts_with("--remote-debugging-port"); }));
  EXPECT_TRUE(has("--disable-features=Translate,BlinkGenPropertyTrees"));
  EXPECT_TRUE(has("--user-data-dir=/tmp/p"));
  EXPECT_TRUE(has("--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "Chrome/136.0.0.0 Safari/537.36 VelunorBackgroundBrowser/1.0"));
  EXPECT_FALSE(has("--no-sandbox"));
  EXPECT_EQ(args.back(), "about:blank");

  // The root variant must add its switch without displacing the address from the last place.
  auto root = hiddenBrowserArgs("/tmp/p", true);
  EXPECT_NE(std::ranges::find(root, "--no-sandbox"), root.end());
  EXPECT_EQ(root.back(), "about:blank");
}

TEST(HiddenBrowserDebugOutput, OnlyTheExactTextOne) {
  EXPECT_TRUE(hiddenBrowserDebugOutput("1"));
  // Near misses: unset, another word for yes, a leading zero, a trailing space and empty text.
  for (auto v : {std::optional<std::string>(), std::optional<std::string>("true"), std::optional<std::string>("01"),
                 std::optional<std::string>("1 "), std::optional<std::string>("")}) {
    EXPECT_FALSE(hiddenBrowserDebugOutput(v)) << v.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velunor::tools
