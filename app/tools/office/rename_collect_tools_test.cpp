/*
 * Checks the renaming rules at two levels and the record writer at one. The planning tests call
 * planRenames and checkRenamePlan directly and compare base names or exact messages, while the
 * others run whole tools against a temporary workspace and read the files back. The last test
 * swaps the working folder with a link while renames are running, and looks at which files were
 * touched and not at what each call returned.
 */
#include <gmock/gmock.h>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/path.hpp"
#include "platform/env.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;

class Rename : public officetest::Workspace {
 protected:
  // Takes and returns bare names, so expectations need not spell out the temporary folder. A plan
  // that fails is recorded as a test failure and gives an empty list.
  std::vector<std::pair<std::string, std::string>> plan(const std::vector<std::string>& names, RenameRules rules) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(file(n));
    auto p = planRenames({root.path(), false}, paths, rules);
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    std::vector<std::pair<std::string, std::string>> out;
    if (p) {
      for (const auto& c : *p) out.emplace_back(base::path::base(c.from), base::path::base(c.to));
    }
    return out;
  }
};

TEST_F(Rename, PlansInByteOrderWithIndexAndExtension) {
  using Plan = std::vector<std::pair<std::string, std::string>>;
  // "1" sorts before "2", so IMG_10 is numbered first. The extension keeps its upper case.
  EXPECT_EQ(plan({"IMG_2.JPG", "IMG_10.JPG"}, {"photo-{index}{ext}", "", "", 1}),
            (Plan{{"IMG_10.JPG", "photo-1.JPG"}, {"IMG_2.JPG", "photo-2.JPG"}}));
  // The pattern has no {ext}, so the extension is put back.
  EXPECT_EQ(plan({"a.png"}, {"photo-{index}", "", "", 1}), (Plan{{"a.png", "photo-1.png"}}));
  EXPECT_EQ(plan({"report.final.pdf"}, {"", "final", "draft", 1}), (Plan{{"report.final.pdf", "report.draft.pdf"}}));
  EXPECT_EQ(plan({"a.txt", "b.txt"}, {"{name}{ext}", "", "", 1}), Plan{});  // counted, not changed
  // Numbering starts at the given 7 and goes on with 8.
  EXPECT_EQ(plan({"x.txt", "y.txt"}, {"{index}-{name}", "", "", 7}), (Plan{{"x.txt", "7-x.txt"}, {"y.txt", "8-y.txt"}}));
  EXPECT_EQ(nameExtension("dir.v2/name"), "");
  EXPECT_EQ(nameExtension("a\\b.c\\d"), "");
  EXPECT_EQ(nameExtension("a.tar.gz"), ".gz");
  // Calls planRenames directly because the fixture's helper treats a failed plan as a test
  // failure.
  auto outside = planRenames({root.path(), false}, {file("a.txt")}, {"../{name}", "", "", 1});
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), HasSubstr("is outside the allowed workspace"));

  // A plan that would replace a file is refused whole.
  write("taken.txt", "t");
  write("a.txt", "a");
  EXPECT_EQ(checkRenamePlan({{file("a.txt"), file("taken.txt")}}).error().message(),
            "rename target \"" + file("taken.txt") + "\" already exists");
  // Neither b.txt nor n.txt exists here. The check looks a source up only when its target is on
  // disk, so both pairs get as far as the collision test.
  EXPECT_EQ(checkRenamePlan({{file("a.txt"), file("n.txt")}, {file("b.txt"), file("n.txt")}}).error().message(),
            "rename targets collide: \"" + file("a.txt") + "\" and \"" + file("b.txt") + "\" would both become \"" + file("n.txt") + "\"");
  EXPECT_TRUE(checkRenamePlan({{file("a.txt"), file("fresh.txt")}}));
}

TEST_F(Rename, RenamesNeverReplaceAFile) {
  write("a.png", "A");
  write("b.png", "B");
  write("notes.txt", "n");
  // Both PNG files would become photo.png. The refusal has to be the same for a preview and a real
  // run, with both files left as they were.
  for (bool dry : {true, false}) {
    auto res = run(NewBulkRenameFilesTool, {{"path", "."}, {"renamePattern", "photo{ext}"}, {"dryRun", dry}});
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error().message(), HasSubstr("rename targets collide"));
    EXPECT_EQ(read("a.png"), "A");
    EXPECT_EQ(read("b.png"), "B");
  }
  // Only a.png changes under this search, and its target is the existing b.png. The filter "PNG"
  // also shows that case and a missing dot do not matter.
  auto onto = run(NewBulkRenameFilesTool, {{"path", "."}, {"searchText", "a"}, {"replaceText", "b"}, {"extension", "PNG"}});
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().message(), "rename target \"" + file("b.png") + "\" already exists");
  EXPECT_EQ(read("b.png"), "B");

  // A start of -5 is raised to 1, and the preview leaves a.png in place.
  auto preview = run(NewBulkRenameFilesTool, {{"path", "."}, {"renamePattern", "img-{index}"}, {"extension", "png"}, {"startIndex", -5}, {"dryRun", true}});
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->summary, "Previewed 2 file rename(s).");
  EXPECT_TRUE(exists("a.png"));
  // 2.9 is cut to 2, so the two files become img-2 and img-3, with the missing extension added.
  auto done = run(NewBulkRenameFilesTool, {{"path", "."}, {"renamePattern", "img-{index}"}, {"extension", "png"}, {"startIndex", 2.9}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->result["changes"], OJson({{{"from", file("a.png")}, {"to", file("img-2.png")}}, {{"from", file("b.png")}, {"to", file("img-3.png")}}}));
  EXPECT_EQ(read("img-2.png"), "A");
  EXPECT_EQ(read("img-3.png"), "B");
  EXPECT_EQ(done->summary, "Renamed 2 file rename(s).");
  EXPECT_EQ(run(NewBulkRenameFilesTool, {{"path", "."}}).error().message(), "renamePattern or searchText is required");
}

TEST_F(Rename, CollectsRecordsAsCsvOrJson) {
  // Covers unsorted keys, an element that is no object, nested values, a null and a number large
  // enough to change form in CSV.
  OJson records = OJson::parse(R"([{"b":"x","a":1000000}, "not an object", {"n":{"z":1,"a":"x"},"l":[1,"two"],"a":10.005,"c":null}])");
  auto csv = run(NewDataCollectionTool, {{"outputPath", "out/notes.json"}, {"format", "csv"}, {"records", records}});
  ASSERT_TRUE(csv) << csv.error().message();
  // The header is the union a, b, c, l, n. The first record fills a and b. In the last one b is
  // missing and c is null, which both give empty cells. The plain string gives no row, yet it is
  // counted in the 3 below.
  EXPECT_EQ(read("out/notes.json"), "a,b,c,l,n\n1e+06,x,,,\n10.005,,,[1 two],map[a:x z:1]\n");
  EXPECT_EQ(csv->result, OJson({{"format", "csv"}, {"ok", true}, {"outputPath", file("out/notes.json")}, {"recordCount", 3}}));
  EXPECT_EQ(csv->summary, "Saved 3 collected record(s) to " + file("out/notes.json") + ".");

  // Fixes the zone so that the offset is zero and the expression below can expect a closing "Z".
  // tzset makes the C library take up the changed variable.
  platform::ScopedEnv tz("TZ", "UTC");
  tzset();
  auto json = run(NewDataCollectionTool, {{"outputPath", "notes"}, {"title", " <Leads> "}, {"records", records}});
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(json->result["outputPath"], file("notes.json"));
  std::string text = read("notes.json");
  // The document ends at its closing brace with no newline after it.
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(text, ::testing::MatchesRegex(R"(\{
  "createdAt": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z",
  "recordCount": 3,
  "records": \[
    \{
      "a": 1000000,
      "b": "x"
    \},
    "not an object",
    \{
      "a": 10.005,
      "c": null,
      "l": \[
        1,
        "two"
      \],
      "n": \{
        "a": "x",
        "z": 1
      \}
    \}
  \],
  "title": "\\u003cLeads\\u003e"
\})"));
  EXPECT_EQ(run(NewDataCollectionTool, {{"outputPath", "x.xml"}, {"records", records}}).error().message(), "unsupported format \"xml\"");
  EXPECT_EQ(run(NewDataCollectionTool, {{"outputPath", "x.csv"}, {"records", OJson::array()}}).error().message(),
            "records must include at least one object");
}

// The folder being renamed in swapped with a link to the outside: no outside file is renamed.
TEST_F(Rename, NeverRenamesThroughASwappedFolder) {
  platform::TempDir outside;
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("a.txt"), "secret"));
  write("d/a.txt", "inside");
  std::filesystem::create_directory_symlink(outside.path(), file("l"));
  {
    // Lives in a block of its own so that it is destroyed before the two trees are examined.
    testing::LinkSwapper swapper(file("d"), file("l"));
    for (int i = 0; i < 1000; ++i) {
      // Alternating a to b with b to a keeps giving the rounds something to rename. A round may
      // fail when the swap catches it midway, so its result is dropped.
      bool even = i % 2 == 0;
      (void)run(NewBulkRenameFilesTool, {{"path", "d"}, {"searchText", even ? "a" : "b"}, {"replaceText", even ? "b" : "a"}});
    }
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{"a.txt"});
  auto left = testing::treeOf(file("d"));
  // How many rounds succeed varies, so either name will do, but there must be exactly one file.
  EXPECT_TRUE(left == std::vector<std::string>{"a.txt"} || left == std::vector<std::string>{"b.txt"});
}

}  // namespace
}  // namespace velunor::tools
