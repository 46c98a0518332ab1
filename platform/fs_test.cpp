/*
 * Checks exclusive file creation against a real temporary folder: exact names, contents and mode,
 * refusal of names already taken, distinct random names and failure in an absent folder.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"

namespace velunor::platform {
namespace {

TEST(CreateExclusiveFile, NewFilesOnlyWithTheirMode) {
  TempDir dir;
  auto fixed = createExclusiveFile(dir.path(), "list-1.txt", "file 'a'\n", 0644);
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message();
  EXPECT_EQ(*fixed, dir.file("list-1.txt"));
  EXPECT_EQ(readFile(*fixed).value_or(""), "file 'a'\n");
  struct stat st {};
  ASSERT_EQ(::stat(fixed->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A name that stands already, as a file or as a link, is never written through.
  EXPECT_FALSE(createExclusiveFile(dir.path(), "list-1.txt", "other").has_value());
  // The link's target does not exist, so an open that followed it would create the file that the
  // last check here looks for.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.txt").c_str()), 0);
  EXPECT_FALSE(createExclusiveFile(dir.path(), "link.txt", "other").has_value());
  EXPECT_FALSE(fileExists(dir.file("target")));

  auto a = createExclusiveFile(dir.path(), "text-*.txt", "one");
  auto b = createExclusiveFile(dir.path(), "text-*.txt", "two");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // The first file still stands, so the exclusive open rules out the same name twice.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(base::startsWith(*a, dir.file("text-")) && base::endsWith(*a, ".txt")) << *a;
  EXPECT_EQ(readFile(*b).value_or(""), "two");

  EXPECT_FALSE(createExclusiveFile(dir.file("missing"), "x-*", "").has_value());
}

}  // namespace
}  // namespace velunor::platform
