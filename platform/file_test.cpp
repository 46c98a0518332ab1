/*
 * Exercises the calls that work relative to open folders: renames with and without replacement,
 * links and duplicated descriptors. The tests share a fixture of two sibling folders, act through
 * their descriptors and check the outcome by path or by identity, along with the errno of refused
 * calls.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velunor::platform {
namespace {

// The errno a call failed with, 0 when it did not.
template <class T>
int errnoOf(const SysResult<T>& r) {
  return r ? 0 : r.error();
}

// Two folders held open, as a staged output folder and a workspace folder are.
struct TwoFolders {
  // Declared before the descriptors, so destroyed after them: the folders are removed last.
  TempDir dir;
  Fd from, to;
  TwoFolders() {
    EXPECT_TRUE(makeDir(dir.file("from"), 0700).has_value());
    EXPECT_TRUE(makeDir(dir.file("to"), 0700).has_value());
    from = std::move(openFolder(dir.file("from")).value());
    to = std::move(openFolder(dir.file("to")).value());
  }
};

TEST(RenameBetween, NoReplaceRefusesAnExistingNameAndLeavesBothAsTheyWere) {
  TwoFolders f;
  // The same name with different contents in each folder, so that a replacement or a lost source
  // would show.
  ASSERT_TRUE(writeFileAtomic(f.dir.file("from/a"), "new").has_value());
  ASSERT_TRUE(writeFileAtomic(f.dir.file("to/a"), "old").has_value());
  auto refused = renameBetweenNoReplace(f.from.get(), "a", f.to.get(), "a");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(readFile(f.dir.file("from/a")).value_or(""), "new");
  EXPECT_EQ(readFile(f.dir.file("to/a")).value_or(""), "old");

  ASSERT_TRUE(renameBetweenNoReplace(f.from.get(), "a", f.to.get(), "b").has_value());
  EXPECT_FALSE(fileExists(f.dir.file("from/a")));
  EXPECT_EQ(readFile(f.dir.file("to/b")).value_or(""), "new");

  // The plain rename replaces.
  ASSERT_TRUE(renameBetween(f.to.get(), "b", f.to.get(), "a").has_value());
  EXPECT_EQ(readFile(f.dir.file("to/a")).value_or(""), "new");
  EXPECT_EQ(errnoOf(renameBetween(f.from.get(), "missing", f.to.get(), "a")), ENOENT);
}

TEST(SymlinkAt, NamesTheTargetUnfollowedAndNeverReplaces) {
  TwoFolders f;
  // Nothing named x is made in to, so the link dangles; linkStatusAt still succeeds because it
  // does not follow.
  ASSERT_TRUE(symlinkAt("../to/x", f.from.get(), "link").has_value());
  auto st = linkStatusAt(f.from.get(), "link");
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->isLink);
  EXPECT_EQ(errnoOf(symlinkAt("elsewhere", f.from.get(), "link")), EEXIST);
}

TEST(DupFd, HoldsTheSameFolderAfterTheFirstIsClosed) {
  TwoFolders f;
  auto second = dupFd(f.to.get());
  ASSERT_TRUE(second.has_value());
  // Taken before f.to is given up, as the number it holds is unusable afterwards.
  auto want = fdStatus(f.to.get());
  f.to = Fd();
  auto got = fdStatus(second->get());
  ASSERT_TRUE(want && got);
  EXPECT_TRUE(got->sameFile(*want));
  EXPECT_EQ(errnoOf(dupFd(-1)), EBADF);
}

}  // namespace
}  // namespace velunor::platform
