// Workspace snapshots, unified diffs and the diff route.
#include "app/ui/workspace/workspace_diff.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/ui/routes/store_test_support.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// The final line feed means the text splits into one more, empty, line. Ten numbers therefore
// count as eleven lines in the hunk headers below.
std::string numbered(std::vector<std::string> lines) { return base::join(lines, "\n") + "\n"; }
// Index i holds the text i + 1, so each line's content equals its 1-based line number in a hunk.
std::vector<std::string> oneToTen() {
  std::vector<std::string> v;
  for (int i = 1; i <= 10; ++i) v.push_back(std::to_string(i));
  return v;
}

// A failed ASSERT returns from this helper only and the calling test runs on, so a later mismatch
// in a test may stem from a file that was not written here.
void put(const std::string& path, std::string_view data) {
  ASSERT_TRUE(platform::makeDirs(base::path::dir(path)));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);  // no sync: the tests write hundreds
  f << data;
  ASSERT_TRUE(f.good()) << path;
}

// The keys come out in the map's sorted order, so the expected lists are written sorted and say
// nothing about walk order.
std::vector<std::string> keysOf(const WorkspaceSnapshot& s) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : s) keys.push_back(k);
  return keys;
}

TEST(UnifiedDiff, HunksWithTwoLinesOfContext) {
  auto edited = oneToTen(), ends = oneToTen(), near = oneToTen();
  edited[4] = "five";
  ends[0] = "one", ends[9] = "ten";
  near[2] = "three", near[7] = "eight";
  // A header may count one line more than its hunk shows, because trimming drops a last empty
  // context line: "-8,4" covers 8, 9, 10 and the empty line. An empty text counts as one empty
  // line, so going from "" to "x\n" keeps that line as context and removes nothing, while going to
  // "x" replaces it.
  struct Case {
    std::string before, after, text;
    int added, removed;
  } cases[] = {
      {numbered(oneToTen()), numbered(oneToTen()), "", 0, 0},
      {"", "", "", 0, 0},
      {numbered(oneToTen()), numbered(edited),
       "--- f.txt (before)\n+++ f.txt (after)\n@@ -3,5 +3,5 @@\n 3\n 4\n-5\n+five\n 6\n 7", 1, 1},
      // Far apart: two hunks; the final empty line is context, and the trim drops it.
      {numbered(oneToTen()), numbered(ends),
       "--- f.txt (before)\n+++ f.txt (after)\n@@ -1,3 +1,3 @@\n-1\n+one\n 2\n 3\n@@ -8,4 +8,4 @@\n 8\n 9\n-10\n+ten", 2,
       2},
      // Four equal lines between two changes keep them in one hunk.
      {numbered(oneToTen()), numbered(near),
       "--- f.txt (before)\n+++ f.txt (after)\n@@ -1,10 +1,10 @@\n 1\n 2\n-3\n+three\n 4\n 5\n 6\n 7\n-8\n+eight\n 9\n 10", 2,
       2},
      // A new one-line file without a line feed replaces the empty text's one empty line.
      {"", "x", "--- f.txt (before)\n+++ f.txt (after)\n@@ -1 +1 @@\n-\n+x", 1, 1},
      {"", "x\n", "--- f.txt (before)\n+++ f.txt (after)\n@@ -1 +1,2 @@\n+x", 1, 0},
      // Removed and added lines that look like headers still count.
      {"-- note\n++ plus\n", "", "--- f.txt (before)\n+++ f.txt (after)\n@@ -1,3 +1 @@\n--- note\n-++ plus", 0, 2},
  };
  for (const auto& c : cases) {
    UnifiedDiff d = buildUnifiedDiff("f.txt", c.before, c.after);
    EXPECT_EQ(d.text, c.text) << c.before << "->" << c.after;
    EXPECT_EQ(d.added, c.added) << c.before << "->" << c.after;
    EXPECT_EQ(d.removed, c.removed) << c.before << "->" << c.after;
  }
}

TEST(UnifiedDiff, ALongDiffIsCutButCountedWhole) {
  std::string big;
  // The diff would take about 143,000 bytes, well over the 120,000 that are kept.
  for (int i = 0; i < 13000; ++i) big += "123456789\n";  // 13,000 lines of 11 bytes in the diff
  UnifiedDiff d = buildUnifiedDiff("big.txt", "", big);
  EXPECT_EQ(d.added, 13000);
  EXPECT_EQ(d.removed, 0);
  // The limit applies to the diff alone; the notice comes on top of it. The kept part has room for
  // fewer than 11,000 of the lines, yet the count above is 13,000.
  EXPECT_EQ(d.text.size(), 120000u + std::string_view("\n[diff trimmed]").size());
  EXPECT_TRUE(base::endsWith(d.text, "\n[diff trimmed]"));
}

TEST(WorkspaceSnapshot, CapturesSmallTextFilesOnly) {
  platform::TempDir tmp;
  std::string root = tmp.file("build");  // a working directory named like a skipped folder is walked
  put(root + "/a.txt", "a");
  put(root + "/empty.txt", "");
  put(root + "/sub/b.txt", "b\n");
  // The size limit is inclusive: 163,840 bytes (160 KiB) are captured, and one byte more leaves
  // the file out.
  put(root + "/limit.txt", std::string(163840, 'l'));
  put(root + "/large.txt", std::string(163841, 'l'));
  // The length is passed because a string built from the bare literal would end at its zero byte.
  put(root + "/zero.txt", std::string("a\0b", 3));
  // A lone 0xE9 byte at the end is not valid UTF-8, so the file does not count as text.
  put(root + "/latin1.txt", "caf\xe9");
  for (const char* skipped : {"BUILD/x.txt", "Build/y.txt", "node_modules/z.js", ".git/config", "sub/__pycache__/c.txt"})
    put(root + "/" + skipped, "skipped");
  // This file lies beside the root, so the walk can reach it only through link-out.txt.
  put(tmp.file("outside.txt"), "secret");
  ASSERT_EQ(::symlink("a.txt", (root + "/link-in.txt").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.file("outside.txt").c_str(), (root + "/link-out.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (root + "/link-dir").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);  // must not block the walk

  auto snap = captureWorkspaceSnapshot(root, false);
  ASSERT_TRUE(snap) << snap.error().message();
  // A link to a file is stored under the link's own name, with the text of its target.
  EXPECT_EQ(keysOf(*snap), (std::vector<std::string>{"a.txt", "empty.txt", "limit.txt", "link-in.txt", "sub/b.txt"}));
  EXPECT_EQ(snap->at("link-in.txt"), "a");

  auto full = captureWorkspaceSnapshot(root, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->count("link-out.txt"), 1u) << "full access follows links anywhere";
  EXPECT_EQ(full->count("link-dir/b.txt"), 0u);

  // A working directory that does not exist gives an empty snapshot and no error.
  auto missing = captureWorkspaceSnapshot(tmp.file("nowhere"), false);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(WorkspaceSnapshot, StopsAt160FilesInWalkOrder) {
  platform::TempDir tmp;
  platform::TempDir data;
  // This makes 161 files, f000 to f160, so the last one falls outside the limit.
  for (int i = 0; i <= 160; ++i) put(tmp.file(fmt::format("f{:03}.txt", i)), "x");
  auto first = workspaceSnapshotDiffResponse(data.path(), tmp.path(), false);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["files"].size(), 32u);
  EXPECT_TRUE(base::contains((*first)["summary"].get<std::string>(), "Tracking 160 text files."));

  // The new name sorts before f000.txt and takes one of the 160 places. That pushes f159.txt out
  // of the capture, and it is reported as deleted although it is still on disk.
  put(tmp.file("a-early.txt"), "");
  auto second = workspaceSnapshotDiffResponse(data.path(), tmp.path(), false);
  ASSERT_TRUE(second);
  const OJson& files = (*second)["files"];
  ASSERT_EQ(files.size(), 2u) << second->dump();
  EXPECT_EQ(files[0], (OJson{{"path", "a-early.txt"}, {"status", "added"}, {"added", 0}, {"removed", 0}}));
  EXPECT_EQ(files[1]["path"], "f159.txt");
  EXPECT_EQ(files[1]["status"], "deleted");
}

TEST(WorkspaceSnapshot, AnUnreadableStoredSnapshotCountsAsNone) {
  platform::TempDir tmp;
  std::string file = tmp.file("snap.json");
  // A missing file is a success holding nullopt, unlike the broken files below, which give an
  // error.
  EXPECT_FALSE(loadWorkspaceSnapshot(file).value().has_value());
  for (const char* bad : {"not json", R"({"files": []})", R"({"files": {"a": {}}})"}) {
    put(file, bad);
    EXPECT_FALSE(loadWorkspaceSnapshot(file)) << bad;
  }
  // An object without "files" loads as a snapshot that exists and is empty, which differs from
  // having none.
  put(file, "{}");
  EXPECT_TRUE(loadWorkspaceSnapshot(file).value().value().empty());

  // The characters <, > and & must survive the round trip in names and in texts.
  WorkspaceSnapshot s{{"a <b>.txt", "x & y\n"}, {"dir/c", ""}};
  ASSERT_TRUE(saveWorkspaceSnapshot(tmp.file("deeper/snap.json"), s));
  EXPECT_EQ(loadWorkspaceSnapshot(tmp.file("deeper/snap.json")).value().value(), s);
}

// The baseline stays in the data directory between calls, so the order of diff() calls within a
// test matters.
class DiffRoute : public testing::StoreRouteTest {
 protected:
  void SetUp() override {
    StoreRouteTest::SetUp();
    work = tmp.file("work");
    ASSERT_TRUE(platform::makeDirs(work));
    setLocalAccess("workspace", "restricted", work);  // restricted is enough for the diff
  }
  // The first call in a test also stores the baseline, so it is a step of the test and not just a
  // look.
  OJson diff(const std::string& query = "") {
    auto w = call("GET", "/api/v1/workspace/diff" + query);
    EXPECT_EQ(w.code, 200) << w.body;
    return testing::parsedJson(w.body);
  }

  std::string work;
};

TEST_F(DiffRoute, TheFirstCallStartsTrackingAndLaterCallsShowChanges) {
  put(work + "/notes.txt", numbered(oneToTen()));
  put(work + "/gone.txt", "bye\n");
  OJson first = diff();
  // The ordered JSON type keeps insertion order, so this comparison fixes the order of the reply's
  // fields as well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cwd", "isGitRepo", "mode", "status", "diff", "stagedDiff", "summary",
                                            "snapshotCreated", "files"}));
  EXPECT_EQ(first["cwd"], work);
  EXPECT_EQ(first["summary"],
            "Snapshot tracking is now enabled for this workspace. Tracking 2 text files. Refresh after edits to see file "
            "diffs even outside git repositories.");
  EXPECT_EQ(first["files"][0], (OJson{{"path", "gone.txt"}, {"status", "tracked"}, {"added", 0}, {"removed", 0}}));

  // The name is hashed from `work` as it stands, so `work` must already equal its cleaned path for
  // the file to be found.
  std::string snapshot = base::path::join({st->DataDir(), "workspace-diff", base::crypto::sha1Hex(work) + ".json"});
  struct stat info {};
  ASSERT_EQ(::stat(snapshot.c_str(), &info), 0) << snapshot;
  // The snapshot holds whole file texts, so only the owner may read it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  OJson same = diff();
  EXPECT_EQ(same["summary"], "No file changes detected since the last workspace snapshot. Tracking 2 text files.");
  // With no changes the field is absent rather than an empty list.
  EXPECT_FALSE(same.contains("files"));
  EXPECT_FALSE(same.contains("snapshotCreated"));

  auto edited = oneToTen();
  edited[4] = "five";
  put(work + "/notes.txt", numbered(edited));
  ASSERT_EQ(::unlink((work + "/gone.txt").c_str()), 0);
  // An empty new file has no differing lines, so only its missing baseline entry can mark it as
  // added.
  put(work + "/new.txt", "");
  OJson changed = diff();
  EXPECT_EQ(changed["summary"], "Showing 3 changed file(s) from the latest local workspace snapshot.");
  ASSERT_EQ(changed["files"].size(), 3u);
  EXPECT_EQ(changed["files"][0]["status"], "deleted");
  EXPECT_EQ(changed["files"][1], (OJson{{"path", "new.txt"}, {"status", "added"}, {"added", 0}, {"removed", 0}}));
  EXPECT_EQ(changed["files"][2],
            (OJson{{"path", "notes.txt"},
                   {"status", "modified"},
                   {"added", 1},
                   {"removed", 1},
                   {"diff", "--- notes.txt (before)\n+++ notes.txt (after)\n@@ -3,5 +3,5 @@\n 3\n 4\n-5\n+five\n 6\n 7"}}));

  // A refresh shows the same changes again; only a new baseline clears them.
  EXPECT_EQ(diff()["files"], changed["files"]);
  // gone.txt is no longer on disk, so the new baseline holds just new.txt and notes.txt.
  OJson rebased = diff("?baseline=new");
  EXPECT_EQ(rebased["summary"], "A new baseline is taken: the changes from now on show here. Tracking 2 text files.");
  EXPECT_EQ(rebased["files"][0]["status"], "tracked");
  EXPECT_FALSE(diff().contains("files"));
  put(work + "/new.txt", "later\n");
  OJson later = diff();
  ASSERT_EQ(later["files"].size(), 1u);
  EXPECT_EQ(later["files"][0]["path"], "new.txt");
}

TEST_F(DiffRoute, ListsTheFirst32ChangesAndRefusesWithoutLocalWork) {
  // This takes a baseline of the empty folder, so each file written next counts as added.
  diff();
  for (int i = 0; i < 50; ++i) put(work + fmt::format("/c{:02}.txt", i), "new\n");
  OJson many = diff();
  ASSERT_EQ(many["files"].size(), 32u);
  // Numbering starts at c00, so the 32nd entry is c31. The summary gives the number listed, not
  // the 50 that changed.
  EXPECT_EQ(many["files"][31]["path"], "c31.txt");
  EXPECT_EQ(many["summary"], "Showing 32 changed file(s) from the latest local workspace snapshot.");

  // Passing "full" does not help here: the route still refuses with 403.
  setLocalAccess(" off", "full", work);
  auto w = call("GET", "/api/v1/workspace/diff");
  EXPECT_EQ(w.code, 403);
  EXPECT_EQ(w.body,
            "{\"error\":\"Workspace diff is disabled. Turn on Local Work in Settings to inspect local project "
            "changes.\"}\n");
}

}  // namespace
}  // namespace velunor::ui
