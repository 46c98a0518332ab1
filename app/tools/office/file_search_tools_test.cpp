/*
 * Checks the folder walk, file search, text search and duplicate finder against real files in a
 * workspace folder. Each test lays out files and links, runs a tool through run with JSON
 * arguments, and compares the JSON that comes back, often reduced by paths to names relative to
 * the root. A final true passed to run lets text search and the duplicate finder read links that
 * lead out of the workspace.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class Search : public officetest::Workspace {
 protected:
  std::vector<std::string> paths(const OJson& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(fs::path(r["path"].get<std::string>()).lexically_relative(root.path()).string());
    return out;
  }
};

TEST_F(Search, WalksDepthFirstInByteOrderWithoutEnteringLinks) {
  write("b/z.txt", "z");
  write("a/y.txt", "y");
  write("B.txt", "B");
  write("a/sub/x.txt", "x");
  // The link points back at the root, so a walk that entered it would go round; it is listed as an
  // entry instead.
  fs::create_directory_symlink(root.path(), file("a/loop"));
  // B (0x42) sorts before a (0x61), and inside a, sub comes before y.txt although it is a folder.
  EXPECT_THAT(walkFiles(root.path(), true),
              ElementsAre(file("B.txt"), file("a/loop"), file("a/sub/x.txt"), file("a/y.txt"), file("b/z.txt")));
  EXPECT_THAT(walkFiles(root.path(), false), ElementsAre(file("B.txt")));
  EXPECT_THAT(walkFiles(file("a/y.txt"), true), ElementsAre(file("a/y.txt")));
  EXPECT_TRUE(walkFiles(file("none"), true).empty());

  // The extension matches without its dot and in either case, and 2.7 is cut to 2, so the third
  // and fourth .txt files are dropped.
  OJson args = {{"path", "."}, {"extension", "TXT"}, {"maxResults", 2.7}};
  auto a = run(NewFileSearchTool, args), b = run(NewFileFinderTool, args);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->result, b->result);
  EXPECT_THAT(paths(a->result["results"]), ElementsAre("B.txt", "a/sub/x.txt"));
  EXPECT_EQ(a->summary, "Found 2 matching file(s).");
  EXPECT_EQ(a->result["results"][0]["size"], 1);
  EXPECT_THAT(a->result["results"][0]["modified"].get<std::string>(), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2}))"));

  // The string "true" does not count as the boolean, so only the top folder is searched; leaving
  // the key out, as above, searches subfolders.
  auto flat = run(NewFileSearchTool, {{"path", "."}, {"recursive", "true"}});
  EXPECT_THAT(paths(flat->result["results"]), ElementsAre("B.txt"));
  auto none = run(NewFileSearchTool, {{"path", "missing"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->result, OJson({{"ok", true}, {"path", file("missing")}, {"results", OJson::array()}}));
  EXPECT_EQ(run(NewFileSearchTool, {{"path", " "}}).error().message(), "path is required");
  auto tgz = run(NewFileSearchTool, {{"path", "."}, {"extension", ".tar.gz"}});
  EXPECT_TRUE(tgz->result["results"].empty());
}

TEST_F(Search, TextSnippetsAndLinksOutOfTheWorkspace) {
  write("short.txt", "  tiny\nhit  ");
  // A zero byte at offset 3 makes this file binary and unsearched; the one at offset 5000 below
  // comes too late to do so.
  write("binary.dat", std::string("hit") + std::string(10, '\0'));
  write("late-zero.txt", std::string(5000, 'a') + std::string(1, '\0') + "HIT");
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "é";  // two bytes each: both 60-byte cuts land mid-character
  write("utf8.txt", accents + "yNEEDLEy" + accents);
  platform::TempDir outside;
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("secret.txt"), "secret hit here"));
  fs::create_symlink(outside.file("secret.txt"), file("secret-link.txt"));

  // The needle is trimmed and matched without regard to case: late-zero.txt has no spaces round
  // its HIT.
  auto res = run(NewFileSearchTool, {{"path", "."}, {"textContains", " HIT "}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_THAT(paths(res->result["results"]), ElementsAre("late-zero.txt", "short.txt"));
  EXPECT_EQ(res->result["results"][1]["snippet"], "tiny hit");
  auto full = run(NewFileSearchTool, {{"path", "."}, {"textContains", "hit"}}, true);
  EXPECT_THAT(paths(full->result["results"]), ElementsAre("late-zero.txt", "secret-link.txt", "short.txt"));
  EXPECT_EQ(full->result["results"][1]["snippet"], "secret hit here");

  auto utf8 = run(NewFileSearchTool, {{"path", "utf8.txt"}, {"textContains", "needle"}});
  std::string snippet = utf8->result["results"][0]["snippet"];
  EXPECT_TRUE(base::validUtf8(snippet)) << snippet;
  // The match starts at byte 81, so 60 bytes back is 21, inside a letter; the cut moves to 22 and
  // leaves 58 bytes of accents plus the y. The far side mirrors this.
  EXPECT_EQ(snippet, accents.substr(0, 58) + "yNEEDLEy" + accents.substr(0, 58));
}

TEST_F(Search, BlocksOverlapSoAMatchAcrossABoundaryIsFound) {
  // The blocks are a mebibyte: a match that straddles the first boundary, with its context.
  std::string big(1 << 20, 'a');
  big.replace((1 << 20) - 70, 4, "left");
  // Only three bytes remain to be replaced here, so the string grows by three and the needle ends
  // three bytes past the boundary. "left" starts 70 bytes before it, outside the 60 bytes of
  // context.
  big.replace((1 << 20) - 3, 6, "needle");
  big += std::string(100, 'b');
  write("big.txt", big);
  int fd = ::open(file("big.txt").c_str(), O_RDONLY);
  auto snippet = searchText(fd, "needle");
  ::close(fd);
  ASSERT_TRUE(snippet);
  EXPECT_EQ(*snippet, big.substr((1 << 20) - 63, 60 + 6 + 60));
}

TEST_F(Search, DuplicatesByContent) {
  std::string two(2 * 1024 * 1024, 'x');
  two[12345] = 'y';
  write("a/big1.bin", two);
  write("b/big2.bin", two);
  write("small1", std::string(100, 's'));
  write("small2", std::string(100, 's'));
  write("empty1", "");
  write("empty2", "");
  // The minimum of one mebibyte keeps just the two large files; the equal small ones are not even
  // counted as scanned.
  auto res = run(NewDuplicateFinderTool, {{"path", "."}, {"minSizeBytes", 1048576}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->result["scannedFiles"], 2);
  ASSERT_EQ(res->result["duplicateGroups"].size(), 1u);
  const OJson& g = res->result["duplicateGroups"][0];
  EXPECT_EQ(g["count"], 2);
  EXPECT_EQ(g["hash"], base::crypto::sha256Hex(two));
  EXPECT_EQ(g["entries"][0], OJson({{"name", "big1.bin"}, {"path", file("a/big1.bin")}, {"size", two.size()}}));

  write("c/small3", std::string(100, 's'));
  write("unique", "only one of its size");
  platform::TempDir outside;
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("copy"), std::string(100, 's')));
  fs::create_symlink(outside.file("copy"), file("zlink"));
  auto all = run(NewDuplicateFinderTool, {{"path", "."}});
  EXPECT_EQ(all->result["scannedFiles"], 6);  // the empty files and the link out never count
  ASSERT_EQ(all->result["duplicateGroups"].size(), 2u);
  // The group with more copies comes first, though its files are far smaller and a/big1.bin is
  // walked earlier.
  EXPECT_EQ(all->result["duplicateGroups"][0]["count"], 3);
  EXPECT_EQ(all->result["duplicateGroups"][1]["count"], 2);
  EXPECT_EQ(all->summary, "Scanned 6 files and found 2 duplicate group(s).");
  auto withLink = run(NewDuplicateFinderTool, {{"path", "."}}, true);
  EXPECT_EQ(withLink->result["duplicateGroups"][0]["count"], 4);
}

}  // namespace
}  // namespace velunor::tools
