/*
 * Runs the opens beneath a folder against real links, pipes and folders in a temporary directory.
 * BeneathTest runs its tests twice, switching the process-wide openat2 flag, and expects the same
 * results from the kernel and from the element walk. The plain tests need no switch, since
 * openNoLinks and the folder makers they call never use openat2. Refusals are told apart by the
 * detail attached to the error, and some tests also look at the disk to show that nothing was
 * created or left where it should not be.
 */
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// Both ways of resolving: openat2, and the element walk of older kernels.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::setOpenat2Enabled(GetParam()); }
  // The flag outlives the test, so it is put back; otherwise a run with false would leave later
  // tests on the walk.
  void TearDown() override { detail::setOpenat2Enabled(true); }

  TempDir tmp;
  // Made canonical because the expected messages and real() are compared as text, and the
  // temporary path may itself pass through a link. The members below are built from this one, so
  // their order matters.
  std::string root = fs::canonical(tmp.path()).string();
  std::string w = root + "/work";
  std::string out = root + "/outside";
};

TEST_P(BeneathTest, FollowsLinksOnlyWhileTheyStayInside) {
  fs::create_directories(w + "/sub/deep");
  fs::create_directories(out);
  ASSERT_TRUE(writeFileAtomic(w + "/sub/deep/f", "inside"));
  ASSERT_TRUE(writeFileAtomic(out + "/f", "outside"));
  fs::create_symlink("sub/deep", w + "/rel");
  fs::create_symlink(w + "/sub", w + "/abs");          // absolute, into the folder
  fs::create_symlink("../sub/deep/f", w + "/sub/up");  // climbs, stays inside
  fs::create_symlink("../outside", w + "/away");
  fs::create_symlink(out + "/f", w + "/absaway");
  fs::create_symlink("loop", w + "/loop");
  // Held open until the end of the test, so that the magic link below has a live target and is
  // refused for where it leads.
  int outsideFd = ::open((out + "/f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(outsideFd, 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(outsideFd), w + "/magic");

  auto b = Beneath::open(w);
  ASSERT_TRUE(b) << b.error().message();
  struct Case {
    std::string rel;
    std::string content;  // empty: refused as leaving the folder
  } cases[] = {
      {"sub/deep/f", "inside"}, {"rel/f", "inside"}, {"abs/deep/f", "inside"}, {"sub/up", "inside"},
      {"sub/../sub/deep/f", "inside"}, {"away/f", ""}, {"absaway", ""}, {"../outside/f", ""},
      {"sub/../../outside/f", ""}, {"magic", ""},
  };
  // In the openat2 run "abs/deep/f" covers the fallback: RESOLVE_BENEATH refuses the absolute link
  // with EXDEV, and the walk then accepts it. For "sub/up" the walk enters sub, goes back up on
  // "..", and follows sub/deep/f from the root.
  for (const auto& c : cases) {
    auto fd = b->openAt(c.rel, O_RDONLY);
    if (c.content.empty()) {
      ASSERT_FALSE(fd) << c.rel;
      EXPECT_TRUE(fd.error().as<LeavesFolder>()) << c.rel << ": " << fd.error().message();
    } else {
      ASSERT_TRUE(fd) << c.rel << ": " << fd.error().message();
      EXPECT_EQ(*readAll(fd->get(), c.rel), c.content) << c.rel;
    }
  }
  // The kernel and the walk each count links on their own, but both end in ELOOP and must give the
  // same message.
  auto loop = b->openAt("loop", O_RDONLY);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "open " + w + "/loop: too many levels of symbolic links");
  auto missing = b->openAt("sub/none", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::ErrorKind::NotFound));
  ::close(outsideFd);
}

TEST_P(BeneathTest, MakesFoldersAndReplacesFilesInside) {
  fs::create_directories(w);
  fs::create_directories(out);
  fs::create_symlink("../outside", w + "/away");
  auto b = Beneath::open(w);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->makeDirs("a/b/c", 0700));
  EXPECT_EQ(fs::status(w + "/a/b/c").permissions() & fs::perms::all, fs::perms::owner_all);
  // Each prefix now opens at the first try, so no folder is made and the call still succeeds.
  ASSERT_TRUE(b->makeDirs("a/b/c", 0700));  // already there

  auto made = b->makeDirs("away/x", 0755);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().as<LeavesFolder>()) << made.error().message();
  EXPECT_FALSE(fs::exists(out + "/x"));

  auto parent = b->openParent("a/b/c/file");
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->second, "file");
  ASSERT_TRUE(writeFileAt(parent->first.get(), parent->second, "one", 0600, w + "/a/b/c/file"));
  // The second write goes over an existing file, which the rename replaces whole.
  ASSERT_TRUE(writeFileAt(parent->first.get(), parent->second, "two", 0600, w + "/a/b/c/file"));
  EXPECT_EQ(*readFile(w + "/a/b/c/file"), "two");
  EXPECT_EQ(fs::status(w + "/a/b/c/file").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(w + "/a/b/c")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"file"});  // no temporary file left

  EXPECT_FALSE(b->openParent("away/f"));
}

// Bool() yields false and true, the walk and openat2. On a kernel without the call, both runs take
// the walk.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, BeneathTest, ::testing::Bool());

// What untrusted code left in a folder: no link is followed, even one that stays inside.
TEST(BeneathNoLinks, RefusesEveryLinkAndReadsOnlyRegularFiles) {
  TempDir tmp;
  std::string w = fs::canonical(tmp.path()).string() + "/work";
  fs::create_directories(w + "/sub/deep");
  ASSERT_TRUE(writeFileAtomic(w + "/sub/deep/f", "inside"));
  ASSERT_TRUE(writeFileAtomic(w + "/plain", "plain"));
  fs::create_symlink("/etc/passwd", w + "/host");
  fs::create_symlink("/etc", w + "/etc");
  fs::create_symlink("sub", w + "/near");       // stays inside, still refused
  fs::create_symlink("deep", w + "/sub/mid");
  fs::create_symlink("nowhere", w + "/dangling");
  // Nothing ever writes to this pipe, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((w + "/pipe").c_str(), 0600), 0);
  auto b = Beneath::open(w);
  ASSERT_TRUE(b);

  EXPECT_EQ(*b->readRegular("plain"), "plain");
  EXPECT_EQ(*b->readRegular("./sub//deep/f"), "inside");
  struct {
    // link is the shortest prefix that is a link: "sub/mid/f" reports "sub/mid", because sub
    // itself is a real folder.
    std::string rel, link;
  } links[] = {{"host", "host"}, {"etc/passwd", "etc"}, {"near/deep/f", "near"}, {"sub/mid/f", "sub/mid"},
               {"dangling", "dangling"}};
  for (const auto& c : links) {
    auto r = b->readRegular(c.rel);
    ASSERT_FALSE(r) << c.rel;
    auto* d = r.error().as<ThroughLink>();
    ASSERT_TRUE(d) << c.rel << ": " << r.error().message();
    EXPECT_EQ(d->element, c.link);
    EXPECT_EQ(r.error().message(), "open " + w + "/" + c.rel + ": " + w + "/" + c.link + " is a symbolic link");
    // O_PATH is the special case: for "host" and "dangling" the open itself succeeds on the link,
    // and walkNoLinks has to turn it into ELOOP.
    EXPECT_FALSE(b->openNoLinks(c.rel, O_PATH)) << c.rel;
  }
  // A pipe is refused at once rather than waited on; a folder is no file either.
  for (const char* rel : {"pipe", "sub"}) {
    auto r = b->readRegular(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(r.error().as<NotRegularFile>()) << r.error().message();
  }
  // Refused although the path leads back into the same folder: ".." is judged by its text.
  EXPECT_TRUE(b->readRegular("../work/plain").error().as<LeavesFolder>());
  EXPECT_TRUE(b->readRegular("gone").error().is(base::ErrorKind::NotFound));
}

TEST(BeneathNoLinks, MakesOnlyRealFolders) {
  TempDir tmp;
  std::string root = fs::canonical(tmp.path()).string();
  std::string w = root + "/work";
  fs::create_directories(w);
  fs::create_directories(root + "/outside");
  fs::create_symlink("../outside", w + "/away");
  ASSERT_TRUE(writeFileAtomic(w + "/file", ""));
  auto b = Beneath::open(w);
  ASSERT_TRUE(b);

  auto made = b->makeRealFolder("a/b", 0755);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->path(), w + "/a/b");
  EXPECT_EQ(made->real(), w + "/a/b");
  ASSERT_TRUE(b->makeRealFolder("a/b", 0755));  // already there
  auto fresh = made->makeNewFolder("run-1", 0755);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fs::is_directory(w + "/a/b/run-1"));
  // makeRealFolder accepts a folder that is already there; makeNewFolder must not.
  EXPECT_TRUE(made->makeNewFolder("run-1", 0755).error().is(base::ErrorKind::AlreadyExists));
  EXPECT_FALSE(made->makeNewFolder("x/y", 0755));

  auto link = b->makeRealFolder("away/x", 0755);
  ASSERT_FALSE(link);
  // The message stops at the link, "away", and does not mention the "x" that was asked for.
  EXPECT_EQ(link.error().message(), "mkdir " + w + "/away: " + w + "/away is a symbolic link");
  EXPECT_TRUE(link.error().as<ThroughLink>());
  fs::create_symlink("a", w + "/near");
  EXPECT_TRUE(b->makeRealFolder("near/b", 0755).error().as<ThroughLink>());
  // A plain file in the way also gives ENOTDIR, but no link is found, so only the failure is
  // checked.
  EXPECT_FALSE(b->makeRealFolder("file/x", 0755));
  EXPECT_TRUE(b->makeRealFolder("a/../../x", 0755).error().as<LeavesFolder>());
  EXPECT_TRUE(fs::is_empty(root + "/outside"));
}

TEST(TempNames, OwnerIsReadBackAndStaleOnesGo) {
  std::string name = tempNameFor("velunor-live.json");
  EXPECT_TRUE(name.starts_with(".velunor-live.json.tmp-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_EQ(tempNameOwner(name), ::getpid());
  // Each name lacks one part: the prefix and suffix, the pid, the second dash, the random number,
  // a positive pid, a random part of digits only, and the leading dot.
  for (const char* other : {"velunor-live.json", ".x.tmp-", ".x.tmp-12", ".x.tmp-12-", ".x.tmp--5", ".x.tmp-1-2a", "x.tmp-1-2"})
    EXPECT_EQ(tempNameOwner(other), -1) << other;

  TempDir dir;
  fs::create_directories(dir.file("live"));
  // A pid that cannot be running: beyond the kernel's largest.
  const std::string dead = ".velunor-live.json.tmp-" + std::to_string((1 << 22) + 1) + "-77";
  // Carries the pid of this running process, so the cleanup must leave it alone. The two files
  // named dead, one of them in a subfolder, make up the expected count of 2.
  const std::string mine = tempNameFor("db.sqlite");
  for (const std::string& f : {dir.file(dead), dir.file("live/" + dead), dir.file(mine), dir.file("live/keep.json")})
    ASSERT_TRUE(writeFileAtomic(f, "x"));
  fs::create_directories(dir.file("other/" + dead));  // a folder is never removed
  EXPECT_EQ(removeStaleTempFiles(dir.path()), 2);
  EXPECT_FALSE(fs::exists(dir.file(dead)));
  EXPECT_FALSE(fs::exists(dir.file("live/" + dead)));
  EXPECT_TRUE(fs::exists(dir.file(mine)));
  EXPECT_TRUE(fs::exists(dir.file("live/keep.json")));
  EXPECT_TRUE(fs::exists(dir.file("other/" + dead)));
}

}  // namespace
}  // namespace velunor::platform
