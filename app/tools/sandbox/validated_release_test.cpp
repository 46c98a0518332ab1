/*
 * Runs capture and publish against real files and looks at the archive, the output folder and the
 * shared table of pending releases. The fixture builds a small workspace of two files and empties
 * the table around each test, because the table outlives a single test. Expiry is tested by
 * replacing nowFunc instead of waiting. The other tests cover contents and file mode, entries that
 * are refused, the limits, failed publishes and an output folder that is swapped for a link.
 */
#include "app/tools/sandbox/validated_release.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/tables.hpp"
#include "base/json.hpp"
#include "internal/document/zip.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

class Releases : public ::testing::Test {
 protected:
  void SetUp() override {
    clear();
    // Kept so that TearDown can put the clock back after a test has replaced it.
    saved_ = nowFunc;
    ASSERT_TRUE(platform::makeDirs(dir_.file("ws/sub")));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("ws/sub/app.js"), "console.log(1)"));
    ASSERT_TRUE(platform::writeFileAtomic(dir_.file("ws/index.html"), "<p>"));
  }
  void TearDown() override {
    nowFunc = saved_;
    clear();
  }
  static void clear() {
    auto& t = validatedReleases();
    std::lock_guard lk(t.mu);
    // Erasing an entry does not delete its archive, so the files are unlinked first. Timers
    // already started later find no entry and do nothing.
    for (auto& [_, r] : t.byReceipt) ::unlink(r.archive.c_str());
    t.byReceipt.clear();
  }
  // Returns a copy, so the path can still be used after the entry is gone. The receipt must be
  // pending, since at() throws on a missing key.
  std::string archiveOf(const std::string& receipt) {
    std::lock_guard lk(validatedReleases().mu);
    return validatedReleases().byReceipt.at(receipt).archive;
  }
  // Builds a new tool for each call, which works because pending releases live in the shared table
  // and not in the tool.
  base::Result<ToolResult> publish(const std::string& receipt, const std::string& out) {
    return NewPublishValidatedBuildTool({dir_.path(), false})
        ->Execute(base::Context::background(), {{"validationReceipt", receipt}, {"outputPath", out}});
  }

  platform::TempDir dir_;
  std::function<base::Time()> saved_;
};

TEST_F(Releases, SnapshotHoldsTheFilesAndIsPrivate) {
  auto receipt = captureValidatedRelease(dir_.file("ws"), "npm test");
  ASSERT_TRUE(receipt) << receipt.error().message();
  std::string archive = archiveOf(*receipt);
  struct stat st{};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto zip = document::ZipReader::open(archive);
  ASSERT_TRUE(zip);
  std::vector<std::string> names;
  for (const auto& e : zip->entries()) names.push_back(e.name);
  // Names are relative to the captured folder, use forward slashes and come in sorted order.
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "sub/app.js"}));
  // Later edits do not reach the snapshot.
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("ws/index.html"), "changed"));
  auto p = publish(*receipt, "out.zip");
  ASSERT_TRUE(p);
  auto copy = document::ZipReader::open(dir_.file("out.zip"));
  EXPECT_EQ(*copy->readAll(*copy->find("index.html")), "<p>");
  // A successful publish uses up the receipt and deletes the archive with it.
  EXPECT_FALSE(platform::fileExists(archive));
}

TEST_F(Releases, WhatCannotBeCaptured) {
  platform::TempDir d;
  // Nested folders without a file hold nothing to store, so the capture is refused.
  ASSERT_TRUE(platform::makeDirs(d.file("only/empty/folders")));
  auto none = captureValidatedRelease(d.file("only"), "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "release contains no files");
  // The link lies one folder down to show that the walk checks below the top level; the message
  // gives just its file name.
  ASSERT_EQ(::symlink("/etc/passwd", dir_.file("ws/sub/link").c_str()), 0);
  auto link = captureValidatedRelease(dir_.file("ws"), "x");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "release contains a symbolic link: link");
  ::unlink(dir_.file("ws/sub/link").c_str());
  // A pipe is refused by its type before the archive is written, as opening one to read can block
  // until a writer appears.
  ASSERT_EQ(::mkfifo(dir_.file("ws/pipe").c_str(), 0600), 0);
  EXPECT_EQ(captureValidatedRelease(dir_.file("ws"), "x").error().message(), "release contains a non-regular file");
}

TEST_F(Releases, ByteAndFileLimits) {
  EXPECT_EQ(ReleaseLimits{}.bytes, 268'435'456u);
  EXPECT_EQ(ReleaseLimits{}.files, 20'000);
  platform::TempDir d;
  ASSERT_TRUE(platform::writeFileAtomic(d.file("a"), "x"));
  // The size grows without the data being written. With the one byte in "b" the total is exactly
  // 268435456 and passes; the byte in "c" takes it one over.
  ASSERT_EQ(::truncate(d.file("a").c_str(), 268'435'455), 0);  // sparse
  ASSERT_TRUE(platform::writeFileAtomic(d.file("b"), "y"));
  EXPECT_TRUE(captureValidatedRelease(d.path(), "x"));
  ASSERT_TRUE(platform::writeFileAtomic(d.file("c"), "z"));
  EXPECT_EQ(captureValidatedRelease(d.path(), "x").error().message(),
            "release exceeds 256 MB or 20000 files; validate a smaller deliverable folder");
  // The file count, with a smaller limit.
  EXPECT_TRUE(captureValidatedRelease(dir_.file("ws"), "x", {.files = 2}));
  // The workspace has two files, so a limit of 2 passes and 1 fails; the subfolder is not counted.
  EXPECT_FALSE(captureValidatedRelease(dir_.file("ws"), "x", {.files = 1}));
}

TEST_F(Releases, PendingTableAndExpiry) {
  std::vector<std::string> receipts;
  for (int i = 0; i < 8; ++i) receipts.push_back(*captureValidatedRelease(dir_.file("ws"), "x"));
  auto ninth = captureValidatedRelease(dir_.file("ws"), "x");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().message(), "too many pending releases; publish or wait for an existing receipt to expire");
  // Publishing frees one of the eight places, which the next capture takes.
  ASSERT_TRUE(publish(receipts[0], "first.zip"));
  EXPECT_TRUE(captureValidatedRelease(dir_.file("ws"), "x"));

  // Thirty minutes later every receipt is refused, and the next capture sweeps them away.
  std::string old = archiveOf(receipts[1]);
  // One minute past the 30-minute life, so each receipt made so far counts as expired.
  base::Time later = base::Time::now().add(std::chrono::minutes(31));
  nowFunc = [later] { return later; };
  auto expired = publish(receipts[1], "late.zip");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "validation receipt is missing or expired; rerun validation");
  // The receipt is looked up before the output is opened, so a refusal leaves no empty file
  // behind.
  EXPECT_FALSE(platform::fileExists(dir_.file("late.zip")));
  EXPECT_TRUE(captureValidatedRelease(dir_.file("ws"), "x"));
  EXPECT_FALSE(platform::fileExists(old));
  std::lock_guard lk(validatedReleases().mu);
  // The eight old entries are swept before the new one is added, which leaves one. The lock is
  // taken only after the last capture, which needs it too.
  EXPECT_EQ(validatedReleases().byReceipt.size(), 1u);
}

TEST_F(Releases, PublishRefusals) {
  auto receipt = *captureValidatedRelease(dir_.file("ws"), "x");
  // Only the last extension is looked at, so ".bak" after ".zip" is refused like a name without a
  // dot.
  for (const char* out : {"r.zip.bak", "r"}) EXPECT_EQ(publish(receipt, out).error().message(), "outputPath must be a ZIP file");
  EXPECT_FALSE(publish(receipt, "/etc/r.zip"));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("taken.zip"), "mine"));
  EXPECT_FALSE(publish(receipt, "taken.zip"));
  // The exclusive open fails before any byte is written, so the earlier content is untouched.
  EXPECT_EQ(*platform::readFile(dir_.file("taken.zip")), "mine");

  // A snapshot changed on disk is never published, and the receipt stays.
  std::string archive = archiveOf(receipt);
  auto bytes = *platform::readFile(archive);
  // Extra bytes at the end are enough to change the digest of the whole archive.
  ASSERT_TRUE(platform::writeFileAtomic(archive, bytes + "tampered", 0600));
  auto bad = publish(receipt, "bad.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "release integrity check failed; no deliverable was published");
  EXPECT_FALSE(platform::fileExists(dir_.file("bad.zip")));
  // Putting the old bytes back restores the digest, and the same receipt then works, so none of
  // the refusals above used it up.
  ASSERT_TRUE(platform::writeFileAtomic(archive, bytes, 0600));
  EXPECT_TRUE(publish(receipt, "good.zip"));
}

// The output folder and a link to the outside change places while snapshots are published into
// it: none lands outside.
TEST_F(Releases, PublishNeverWritesThroughASwappedFolder) {
  platform::TempDir outside;
  ASSERT_TRUE(platform::makeDirs(dir_.file("d")));
  std::filesystem::create_directory_symlink(outside.path(), dir_.file("l"));
  {
    // Lives only in this block, so the swapping is over before the checks below.
    testing::LinkSwapper swapper(dir_.file("d"), dir_.file("l"));
    for (int i = 0; i < 40; ++i) {
      auto receipt = captureValidatedRelease(dir_.file("ws"), "x");
      ASSERT_TRUE(receipt) << receipt.error().message();
      (void)publish(*receipt, "d/o" + std::to_string(i) + ".zip");
      // A publish may fail while the link stands in for the folder, and its receipt then stays
      // pending. Without clearing, eight such rounds would fill the table and make the next
      // capture fail.
      clear();
    }
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  auto receipt = captureValidatedRelease(dir_.file("ws"), "x");
  ASSERT_TRUE(receipt);
  // With the folder at rest the same kind of path must succeed, which shows that the loop did not
  // pass merely because publishing into a subfolder is refused.
  auto p = publish(*receipt, "d/o.zip");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->result["path"], dir_.file("d/o.zip"));
  auto zip = document::ZipReader::open(dir_.file("d/o.zip"));
  ASSERT_TRUE(zip);
  EXPECT_EQ(*zip->readAll(*zip->find("index.html")), "<p>");
}

}  // namespace
}  // namespace velunor::tools
