/*
 * Tries the private folder on real files below a TMPDIR of each test's own. The fixture swaps that
 * variable, which the whole process shares, and puts it back afterwards. One test covers names and
 * modes; the other plants a link, a file and a foreign folder at the expected path in turn.
 */
#include "platform/private_temp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // lstat, so a link cannot pass for its target. The mask drops the file type and keeps the
  // permission, setuid, setgid and sticky bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test gets its own TMPDIR, so the shared folder is never touched.
class PrivateTemp : public ::testing::Test {
 protected:
  TempDir tmp;
  std::optional<std::string> saved;
  // Uses tmp, so it must stay declared after it: members are initialised in that order.
  std::string expected = tmp.path() + "/velunor-ai-" + std::to_string(::geteuid());
  void SetUp() override {
    // Copied before setEnv() changes the variable. An empty optional means it was not set, so
    // TearDown removes it instead of leaving it empty.
    if (const char* v = std::getenv("TMPDIR")) saved = v;
    setEnv("TMPDIR", tmp.path());
  }
  void TearDown() override {
    if (saved) {
      setEnv("TMPDIR", *saved);
    } else {
      unsetEnv("TMPDIR");
    }
  }
};

TEST_F(PrivateTemp, FolderIsOursAndFilesArePrivate) {
  ::umask(0);  // nothing may rely on the caller's umask
  auto dir = privateTempDir();
  ::umask(022);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, expected);
  EXPECT_EQ(modeOf(*dir), 0700u);

  auto a = createPrivateTempFile("shot-", ".png");
  auto b = createPrivateTempFile("shot-", ".png");
  ASSERT_TRUE(a && b);
  // Prefix and suffix are the same, so only the random part can differ.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(fs::path(*a).parent_path(), expected);
  EXPECT_TRUE(fs::path(*a).filename().string().starts_with("shot-"));
  EXPECT_EQ(fs::path(*a).extension(), ".png");
  EXPECT_EQ(modeOf(*a), 0600u);
  EXPECT_EQ(fs::file_size(*a), 0u);

  auto sub = createPrivateTempFolder("preview-");
  ASSERT_TRUE(sub);
  EXPECT_EQ(modeOf(*sub), 0700u);
  EXPECT_FALSE(createPrivateTempFile("../x"));
  EXPECT_FALSE(createPrivateTempFolder("a/b"));

  // Our own folder that others could enter may hold what they planted: refused.
  ::chmod(expected.c_str(), 0755);
  auto wide = privateTempDir();
  // 0755 & 077 leaves 055, so the folder is refused though the owner is right.
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().message().find("can be entered by other users"), std::string::npos);
}

TEST_F(PrivateTemp, WhatOthersPlantedIsRefused) {
  fs::create_directories(tmp.path() + "/elsewhere");
  fs::create_directory_symlink(tmp.path() + "/elsewhere", expected);
  auto viaLink = privateTempDir();
  ASSERT_FALSE(viaLink);
  EXPECT_NE(viaLink.error().message().find("is not a folder"), std::string::npos) << viaLink.error().message();
  EXPECT_FALSE(createPrivateTempFile("x-"));
  // Still empty, so the refusal came before anything was made through the link.
  EXPECT_TRUE(fs::is_empty(tmp.path() + "/elsewhere"));

  // Removes the link itself, not the folder it points to.
  fs::remove(expected);
  ASSERT_TRUE(writeFileAtomic(expected, "file"));
  EXPECT_FALSE(privateTempDir());

  fs::remove(expected);
  fs::create_directory(expected);
  // Giving a folder away needs privileges, so an ordinary user's run skips the rest. The -1 leaves
  // the group as it is.
  if (::chown(expected.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot chown here";
  auto foreign = privateTempDir();
  ASSERT_FALSE(foreign);
  // The owner is checked before the mode, so this message comes whatever mode create_directory()
  // gave.
  EXPECT_NE(foreign.error().message().find("belongs to another user"), std::string::npos);
}

}  // namespace
}  // namespace velunor::platform
