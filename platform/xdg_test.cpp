/*
 * Checks the quoting rules and the handler files, using real files in a temporary folder. The
 * fixture points the four XDG variables below that folder, so lookups and edits stay away from the
 * settings of whoever runs the tests. The expected file texts are compared in full, which also
 * covers the order of lines and the blank lines.
 */
#include "platform/xdg.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

TEST(DesktopExec, QuotesEachArgumentAsTheFileFormatWantsIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"/opt/Velunor AI/velunor-ai-app", R"("/opt/Velunor AI/velunor-ai-app")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    auto q = desktopExecQuote(c.arg);
    ASSERT_TRUE(q) << c.arg;
    EXPECT_EQ(*q, c.quoted) << c.arg;
  }
  // Written as it is, the line break would start a second Exec key.
  EXPECT_FALSE(desktopExecQuote("/a\nExec=/bin/evil"));
  // One refused argument, here a tab, fails the whole line.
  EXPECT_FALSE(desktopExecLine({"env", "X=\t"}));
}

// None of the four folders exists at first; a test makes those it needs. Members are destroyed in
// reverse order, so env goes before the folder its values name.
class MimeDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    env.set("XDG_DATA_HOME", dir.file("data"));
    env.set("XDG_CONFIG_DIRS", dir.file("etc"));
    env.set("XDG_DATA_DIRS", dir.file("share"));
  }
  TempDir dir;
  ScopedEnv env;
};

TEST_F(MimeDefaults, SettingADefaultKeepsTheRestOfTheFileAndReplacesOnlyOurTypes) {
  ASSERT_TRUE(makeDirs(dir.file("config")));
  ASSERT_TRUE(writeFileAtomic(dir.file("config/mimeapps.list"),
                              "[Added Associations]\ntext/plain=editor.desktop;\n\n"
                              "[Default Applications]\nx-scheme-handler/velunor=old.desktop;\n"
                              "text/html=browser.desktop;\n",
                              0600));
  // The first type is already listed and is replaced where it stands; the second is new and goes
  // to the end of the section.
  ASSERT_TRUE(setDefaultHandler({"x-scheme-handler/velunor", "x-scheme-handler/tarnik"}, "ours.desktop"));
  EXPECT_EQ(readFile(dir.file("config/mimeapps.list")).value_or(""),
            "[Added Associations]\ntext/plain=editor.desktop;\n\n"
            "[Default Applications]\nx-scheme-handler/velunor=ours.desktop;\n"
            "text/html=browser.desktop;\nx-scheme-handler/tarnik=ours.desktop;\n");
  EXPECT_EQ(mimeHandlers("x-scheme-handler/tarnik"), std::vector<std::string>{"ours.desktop"});

  // A file that did not exist gets the section alone.
  TempDir other;
  ScopedEnv e("XDG_CONFIG_HOME", other.file("fresh"));
  // The folder "fresh" does not exist yet, so this also covers its creation.
  ASSERT_TRUE(setDefaultHandler({"x-scheme-handler/velunor"}, "ours.desktop"));
  EXPECT_EQ(readFile(other.file("fresh/mimeapps.list")).value_or(""),
            "[Default Applications]\nx-scheme-handler/velunor=ours.desktop;\n");
}

TEST_F(MimeDefaults, HandlersAreFoundInSystemDefaultsAndDesktopCaches) {
  // With no files at all the lookup is empty and does not fail.
  EXPECT_TRUE(mimeHandlers("x-scheme-handler/tarnik").empty());
  ASSERT_TRUE(makeDirs(dir.file("share/applications")));
  ASSERT_TRUE(writeFileAtomic(dir.file("share/applications/mimeinfo.cache"),
                              "[MIME Cache]\nx-scheme-handler/tarnik=runner.desktop;\n"));
  EXPECT_EQ(mimeHandlers("x-scheme-handler/tarnik"), std::vector<std::string>{"runner.desktop"});
  ASSERT_TRUE(makeDirs(dir.file("etc")));
  ASSERT_TRUE(writeFileAtomic(dir.file("etc/mimeapps.list"),
                              "[Default Applications]\nx-scheme-handler/tarnik=system.desktop;\n"));
  // The system default was written later but comes first, since the mimeapps.list files are read
  // before the caches.
  EXPECT_EQ(mimeHandlers("x-scheme-handler/tarnik"), (std::vector<std::string>{"system.desktop", "runner.desktop"}));
  EXPECT_TRUE(mimeHandlers("x-scheme-handler/velunor").empty());
}

}  // namespace
}  // namespace velunor::platform
