#include "app/tools/staged_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/command.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

class Staged : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::writeFileAtomic(outside.file("in.txt"), "secret"));
    fs::create_directories(w + "/d");
    ASSERT_TRUE(platform::writeFileAtomic(w + "/d/in.txt", "inside"));
  }
  // The helper: copies its first argument's file to its second.
  bool copy(const std::string& from, const std::string& to) {
    auto run = runHiddenCommand(base::Context::background(), {"/bin/sh", "-c", "cat \"$1\" > \"$2\"", "sh", from, to},
                                "", std::chrono::seconds(30));
    return !run.failed;
  }
  platform::TempDir tmp;
  platform::TempDir outside;
  std::string w = fs::canonical(tmp.path()).string();
  FileAccessPolicy policy{w, false};
};

TEST_F(Staged, HelperReadsAndWritesThroughThePrivateFolder) {
  fs::create_symlink(outside.file("in.txt"), w + "/d/out.txt");
  std::string stageDir;
  {
    auto staged = StagedFiles::open(policy);
    ASSERT_TRUE(staged) << staged.error().message();
    auto in = staged->input(w + "/d/in.txt");
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(fs::path(*in).filename(), "in.txt");  // helpers that go by the extension see it
    EXPECT_FALSE(base::startsWith(*in, w));
    stageDir = fs::path(*in).parent_path().parent_path().string();
    auto out = staged->output(w + "/d/new/out.txt");
    auto over = staged->output(w + "/d/out.txt");
    ASSERT_TRUE(out && over);
    EXPECT_FALSE(fs::exists(w + "/d/new"));  // nothing is made before the helper is done
    ASSERT_TRUE(copy(*in, *out));
    ASSERT_TRUE(copy(*in, *over));
    ASSERT_TRUE(staged->commit());
  }
  EXPECT_EQ(*platform::readFile(w + "/d/new/out.txt"), "inside");
  // A link standing at the output is replaced, never written through.
  EXPECT_FALSE(fs::is_symlink(w + "/d/out.txt"));
  EXPECT_EQ(*platform::readFile(w + "/d/out.txt"), "inside");
  EXPECT_EQ(*platform::readFile(outside.file("in.txt")), "secret");
  EXPECT_FALSE(fs::exists(stageDir));

  auto staged = StagedFiles::open(policy);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->input(w + "/d").error().message(), "read " + w + "/d: is a directory");
  auto none = staged->input(w + "/none");  // missing for the helper as well
  ASSERT_TRUE(none);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*none)));
  EXPECT_EQ(staged->reveal("read " + *none + ": gone"), "read " + w + "/none: gone");
  ASSERT_TRUE(staged->output(w + "/never.txt"));
  EXPECT_EQ(staged->commit().error().message(), w + "/never.txt: the helper wrote no file");
  EXPECT_FALSE(fs::exists(w + "/never.txt"));
}

// "d" and a link to the outside change places while a helper copies d/in.txt to d/oN.txt: it
// never reads the outside file, and nothing lands outside.
TEST_F(Staged, NeverReadsOrWritesThroughASwappedFolder) {
  fs::create_directory_symlink(outside.path(), w + "/l");
  int readOutside = 0, copied = 0;
  {
    testing::LinkSwapper swapper(w + "/d", w + "/l");
    for (int i = 0; i < 150; ++i) {
      auto staged = StagedFiles::open(policy);
      ASSERT_TRUE(staged);
      std::string target = w + "/d/o" + std::to_string(i);
      auto in = staged->input(w + "/d/in.txt");
      auto out = staged->output(target);
      if (!in || !out || !copy(*in, *out)) continue;
      if (*platform::readFile(*out) == "secret") ++readOutside;
      if (staged->commit()) ++copied;
    }
  }
  EXPECT_EQ(readOutside, 0);
  EXPECT_GT(copied, 0);
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{"in.txt"});
}

}  // namespace
}  // namespace velunor::tools
