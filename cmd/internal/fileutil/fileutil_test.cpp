/*
 * Runs the backup and replace steps on real files in a temporary folder and checks content,
 * permission bits and leftovers. TMPDIR points into that folder, so the backup folder lands there
 * too and can be listed. Failures are provoked in three ways: a rename hook that reports an error,
 * a link in place of the backup folder, and a folder in place of the target. The JSON reader is
 * tested apart, without the fixture.
 */
#include "cmd/internal/fileutil/fileutil.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::fileutil {
namespace {

// Sorted, since readdir promises no order; a folder that cannot be opened gives an empty list.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class WriteWithBackupTest : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Must stay below tmp: members are initialised in declaration order, and both env and target are
  // built from it.
  platform::ScopedEnv env{"TMPDIR", tmp.path()};
  std::string target = tmp.file("settings.json");
  // The hook outlives a single test, so it is reset even when an assertion ended the test early.
  void TearDown() override { detail::setRenameForTest(nullptr); }
};

TEST_F(WriteWithBackupTest, BacksUpChangesOnlyAndNeverOverwritesACopy) {
  ASSERT_TRUE(WriteWithBackup(target, "one"));
  EXPECT_EQ(*platform::readFile(target), "one");
  EXPECT_FALSE(platform::fileExists(BackupDir()));  // a new file needs no backup
  ::chmod(target.c_str(), 0640);

  ASSERT_TRUE(WriteWithBackup(target, "two"));
  ASSERT_TRUE(WriteWithBackup(target, "three"));
  ASSERT_TRUE(WriteWithBackup(target, "three"));  // unchanged: no copy
  EXPECT_EQ(*platform::readFile(target), "three");

  struct stat st {};
  ASSERT_EQ(::lstat(BackupDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> copies = names(BackupDir());
  // Four writes leave two copies: the first found no file and the last found equal bytes.
  ASSERT_EQ(copies.size(), 2u);
  std::vector<std::string> contents;
  for (auto& c : copies) {
    EXPECT_TRUE(c.starts_with("settings.json.")) << c;
    contents.push_back(*platform::readFile(BackupDir() + "/" + c));
    ASSERT_EQ(::stat((BackupDir() + "/" + c).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its mode
  // The full listing also proves that no ".tmp-" file stayed behind; the second name is the
  // private folder that holds the backups.
  EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"settings.json", "velunor-ai-" + std::to_string(::geteuid())}));
}

TEST_F(WriteWithBackupTest, FailedRenameRestoresAndCleansUp) {
  ASSERT_TRUE(WriteWithBackup(target, "old"));
  detail::setRenameForTest([](const char*, const char*) {
    // doRename takes the error code from errno, so the hook has to set it before returning.
    errno = EIO;
    return -1;
  });
  auto r = WriteWithBackup(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("rename failed: ")) << r.error().message();
  EXPECT_EQ(*platform::readFile(target), "old");
  for (auto& n : names(tmp.path())) EXPECT_FALSE(n.starts_with(".tmp-")) << n;
}

TEST_F(WriteWithBackupTest, RefusesAPlantedBackupFolder) {
  ASSERT_TRUE(WriteWithBackup(target, "a"));
  std::string elsewhere = tmp.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  // The first write needed no backup, so the name is still free for the link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), BackupDir().c_str()), 0);
  auto r = WriteWithBackup(target, "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("backup failed: ")) << r.error().message();
  EXPECT_EQ(*platform::readFile(target), "a");
  // Nothing was written through the link either.
  EXPECT_TRUE(names(elsewhere).empty());
}

TEST_F(WriteWithBackupTest, UnreadableFileIsNotReplaced) {
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);  // a folder where the file should be
  auto r = WriteWithBackup(target, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("read existing file: ")) << r.error().message();
}

TEST(ReadJSON, ObjectsOnly) {
  platform::TempDir tmp;
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("a.json"), R"({"b":1,"a":{"x":[1,2]}})"));
  auto v = ReadJSON(tmp.file("a.json"));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"]["x"][1], 2);
  // Valid JSON, but a list: refused just like the broken text below.
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("b.json"), "[1]"));
  EXPECT_FALSE(ReadJSON(tmp.file("b.json")));
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("c.json"), "{"));
  EXPECT_FALSE(ReadJSON(tmp.file("c.json")));
  EXPECT_TRUE(ReadJSON(tmp.file("none.json")).error().is(base::ErrorKind::NotFound));
}

}  // namespace
}  // namespace velunor::fileutil
