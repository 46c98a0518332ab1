/*
 * Checks how a policy's scope is worded and how resolvePath turns a raw argument into an absolute
 * path or refuses it. The fixture lays out a workspace with a sibling folder beside it in a
 * temporary folder, and the tests add links, a home folder or a changed current folder on top.
 * Refusals are mostly compared by their whole message, so a change of wording fails here too.
 */
#include "app/tools/file_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

TEST(ScopeDescription, NamesTheScope) {
  // Full access wins over a working folder that is set.
  EXPECT_EQ(scopeDescription({"/w", true}), "any path on the local machine");
  EXPECT_EQ(scopeDescription({"  \t", false}), "the current workspace");
  // Only the blank test trims: the leading space stays in the phrase, and the inner quotes come
  // out escaped.
  EXPECT_EQ(scopeDescription({" /my \"w\"", false}), R"(the workspace directory " /my \"w\"")");
}

// Members are initialised in the order they are declared, and each path is built from the one
// before it (tmp, root, then w and outside), so they must not be reordered.
class ResolvePath : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Canonical, so the expected texts need no link resolution of the temp folder.
  std::string root = fs::canonical(tmp.path()).string();
  std::string w = root + "/work";
  std::string outside = root + "/outside";
  void SetUp() override {
    fs::create_directories(w + "/sub");
    fs::create_directories(outside);
  }
  // `path` is the absolute form that the message shows, not the raw argument: "../x" is reported
  // as root + "/x".
  std::string outsideText(const std::string& path, const std::string& ws) {
    return "path \"" + path + "\" is outside the allowed workspace \"" + ws + "\"";
  }
};

// A row with an empty `error` must succeed with `want`. "..cache" is an ordinary name despite its
// dots, and "/work2" shares its first letters with "/work" yet lies outside, so neither a test for
// leading dots nor a bare string prefix would do.
TEST_F(ResolvePath, LexicalRules) {
  FileAccessPolicy p{w, false};
  struct Case {
    std::string raw, want, error;
  } cases[] = {
      {"notes/a.txt", w + "/notes/a.txt", ""},
      {"  sub/../b  ", w + "/b", ""},
      {w, w, ""},
      {".", w, ""},
      {"..cache/x", w + "/..cache/x", ""},
      {w + "/deep/new/file", w + "/deep/new/file", ""},
      {"../x", "", outsideText(root + "/x", w)},
      {root + "/work2/b", "", outsideText(root + "/work2/b", w)},
      {root + "/WORK/b", "", outsideText(root + "/WORK/b", w)},  // case counts
      {"/b", "", outsideText("/b", w)},
      {"", "", "path is required"},
      {" \n ", "", "path is required"},
      // The system would stop reading the name at the NUL and open another file.
      {std::string("keep\0.bak", 9), "", "path \"keep\\x00.bak\" holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto got = resolvePath(p, c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.raw << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.raw;
    } else {
      ASSERT_FALSE(got) << c.raw << " -> " << *got;
      EXPECT_EQ(got.error().message(), c.error) << c.raw;
    }
  }
}

// Full access drops the confinement but not the resolution: "../x" is still taken from the
// workspace and gives root + "/x". "~notes" is the home folder joined with "notes", not the home
// of another user.
TEST_F(ResolvePath, HomeAndFullAccess) {
  platform::ScopedEnv home("HOME", w);
  FileAccessPolicy full{w, true};
  EXPECT_EQ(*resolvePath(full, "~"), w);
  EXPECT_EQ(*resolvePath(full, "~/Documents"), w + "/Documents");
  EXPECT_EQ(*resolvePath(full, "~notes"), w + "/notes");
  EXPECT_EQ(*resolvePath(full, "/b"), "/b");
  EXPECT_EQ(*resolvePath(full, "../x"), root + "/x");
  // Home is the workspace here, so "~/sub" also passes the confined check.
  FileAccessPolicy confined{w, false};
  EXPECT_EQ(*resolvePath(confined, "~/sub"), w + "/sub");
}

TEST_F(ResolvePath, BlankWorkingDirUsesCurrentFolder) {
  // The current folder belongs to the whole process, so both results are collected and the folder
  // is put back before the first ASSERT, which could leave the test early.
  auto saved = fs::current_path();
  fs::current_path(w);
  FileAccessPolicy p{"  ", false};
  auto in = resolvePath(p, "sub/a");
  auto out = resolvePath(p, "../x");
  fs::current_path(saved);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, w + "/sub/a");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), outsideText(root + "/x", w));
}

TEST_F(ResolvePath, LinksLeavingTheWorkspaceAreRefused) {
  fs::create_directory_symlink(outside, w + "/out");
  fs::create_symlink(outside + "/secret.txt", w + "/dangling");  // target does not exist yet
  // From w + "/sub" the two steps up reach root, so the link leads to root + "/outside".
  fs::create_symlink("../../outside", w + "/sub/rel");               // relative, from sub's real folder
  fs::create_directory_symlink(w + "/sub", w + "/inner");
  fs::create_symlink("loop", w + "/loop");
  platform::writeFileAtomic(outside + "/secret.txt.old", "s");
  // ".." after a link climbs from the link's target, not from the link: "out/../new" lies beside
  // the outside folder, though as text it reads like a file of the workspace.
  fs::create_symlink("out/../new", w + "/climb");
  fs::create_symlink(w + "/out/../abs", w + "/climbabs");

  FileAccessPolicy p{w, false};
  // "out/new/dir/file" does not exist below the link; resolving the part that does exist is enough
  // to refuse it.
  for (std::string raw : {"out", "out/secret.txt.old", "out/new/dir/file", "dangling", "sub/rel", "climb",
                          "climb/x", "climbabs"}) {
    auto got = resolvePath(p, raw);
    ASSERT_FALSE(got) << raw << " -> " << *got;
    // The message names the path as written under the workspace, not the place the link leads to.
    EXPECT_EQ(got.error().message(), outsideText(w + "/" + raw, w)) << raw;
  }
  // A link that stays inside is fine, and the path comes back as written.
  EXPECT_EQ(*resolvePath(p, "inner/x"), w + "/inner/x");
  // A link to itself has no target to compare, so the failure of the resolution is reported
  // instead of an "outside" text.
  auto loop = resolvePath(p, "loop");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message().starts_with("check workspace scope: ")) << loop.error().message();

  FileAccessPolicy full{w, true};
  EXPECT_EQ(*resolvePath(full, "out/secret.txt.old"), w + "/out/secret.txt.old");
}

TEST_F(ResolvePath, WorkspaceBehindALinkOrNotYetCreated) {
  fs::create_directory_symlink(w, root + "/wlink");
  FileAccessPolicy viaLink{root + "/wlink", false};
  // The workspace's own link has to be resolved as well, or w + "/sub/a" would not seem to lie
  // below root + "/wlink"; the result still keeps the link's name.
  EXPECT_EQ(*resolvePath(viaLink, "sub/a"), root + "/wlink/sub/a");
  FileAccessPolicy fresh{w + "/task/new", false};
  EXPECT_EQ(*resolvePath(fresh, "a/b"), w + "/task/new/a/b");
  // This gives w + "/task/x", inside w but outside the policy's own folder, which need not exist
  // to set the limit.
  EXPECT_FALSE(resolvePath(fresh, "../x"));
}

}  // namespace
}  // namespace velunor::tools
