/*
 * Runs the list, read and write tools on real temporary folders and compares their results,
 * summaries and error texts literally. The fixture builds a policy around a fresh workspace; a
 * test plants files there, calls a tool through run(), then checks the returned JSON and, after
 * writes, the disk. SwappedFolder reuses the fixture while a second thread keeps exchanging a
 * folder with a link, once for either setting of the openat2 switch. Expected strings are joined
 * from the workspace path, so it must have the form the tools report.
 */
#include "app/tools/file_tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

class FileTools : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // The members initialise in this order: w needs tmp, and policy needs w. The canonical path has
  // no links in it, so it can be compared with the paths in results.
  std::string w = fs::canonical(tmp.path()).string();
  // With false, a path outside w is refused; the /dev/null check passes true to get beyond that
  // refusal.
  FileAccessPolicy policy{w, false};

  base::Result<ToolResult> run(const std::shared_ptr<Tool>& t, const OJson& args) {
    return t->Execute(base::Context::background(), args);
  }
  // The "<missing>" fallback tells a file that could not be read from one that is empty, which the
  // "none.txt" check relies on.
  std::string contents(const std::string& rel) { return platform::readFile(w + "/" + rel).value_or("<missing>"); }
};

TEST_F(FileTools, ListDirectorySortsAndMarksFolders) {
  fs::create_directory(w + "/b_dir");
  platform::writeFileAtomic(w + "/a.txt", "12345");
  platform::writeFileAtomic(w + "/C.txt", "");
  fs::create_directory_symlink(w + "/b_dir", w + "/link");
  auto list = NewListDirectoryTool(policy);
  EXPECT_EQ(list->Description(),
            "List files and folders from the workspace directory \"" + w +
                "\" so you can inspect local save locations before reading or writing files.");
  EXPECT_FALSE(list->Schema().contains("required"));

  auto res = run(list, OJson::object());  // no path: the workspace
  ASSERT_TRUE(res) << res.error().message();
  // Names sort by byte, so "C.txt" (0x43) comes before "a.txt" (0x61). The link gets no slash
  // although its target is a folder.
  EXPECT_EQ(res->summary, "Directory: " + w + "\nC.txt\na.txt\nb_dir/\nlink");
  EXPECT_EQ(res->result["path"], w);
  const auto& e = res->result["entries"];
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[1], OJson({{"isDir", false}, {"name", "a.txt"}, {"size", 5}}));
  EXPECT_EQ(e[2]["isDir"], true);
  // The presence of a size is checked but not its number, which for a folder depends on the file
  // system.
  EXPECT_TRUE(e[2].contains("size"));
  EXPECT_EQ(e[3]["isDir"], false);  // a link is not a folder
  // Result maps are written with their keys in byte order.
  EXPECT_TRUE(base::json::write(res->result).starts_with(R"({"entries":[{"isDir":false,"name":"C.txt","size":0},)"))
      << base::json::write(res->result);

  fs::create_directory(w + "/empty");
  auto empty = run(list, {{"path", "empty"}});
  // A JSON null also counts as empty, so the array check is needed to tell [] from null.
  EXPECT_TRUE(empty->result["entries"].is_array());
  EXPECT_TRUE(empty->result["entries"].empty());

  EXPECT_EQ(run(NewListDirectoryTool({"", false}), OJson::object()).error().message(), "path is required");
  auto missing = run(list, {{"path", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + w + "/nope: no such file or directory");
}

TEST_F(FileTools, ReadFileTextBinaryAndErrors) {
  platform::writeFileAtomic(w + "/t.txt", "héllo\n");
  platform::writeFileAtomic(w + "/empty.txt", "");
  // The byte 0xff cannot occur in UTF-8, so this file comes back as base64: 61 62 ff becomes
  // "YWL/".
  platform::writeFileAtomic(w + "/bin", std::string("ab\xff", 3));
  auto read = NewReadFileTool(policy);
  EXPECT_EQ(read->Schema()["required"], OJson::array({"path"}));

  auto t = run(read, {{"path", "t.txt"}});
  EXPECT_EQ(t->result, OJson({{"content", "héllo\n"}, {"encoding", "utf-8"}, {"path", w + "/t.txt"}}));
  EXPECT_EQ(t->summary, "héllo\n");
  auto e = run(read, {{"path", "empty.txt"}});
  EXPECT_EQ(e->result["content"], "");
  EXPECT_EQ(e->summary, "");
  auto b = run(read, {{"path", "bin"}});
  EXPECT_EQ(b->result["encoding"], "base64");
  EXPECT_EQ(b->result["content"], "YWL/");
  EXPECT_EQ(b->summary, "Binary file at " + w + "/bin returned as base64.");

  // A device or pipe has no end to read to (or blocks forever): refused, not read.
  auto device = run(NewReadFileTool({w, true}), {{"path", "/dev/null"}});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "read /dev/null: not a regular file");

  // A number is not converted to text; it counts as no path at all.
  EXPECT_EQ(run(read, {{"path", 7}}).error().message(), "path is required");
  // The ".." is resolved against the workspace before the check, so the message names the parent
  // folder's "x" and not "../x".
  EXPECT_EQ(run(read, {{"path", "../x"}}).error().message(),
            "path \"" + fs::path(w).parent_path().string() + "/x\" is outside the allowed workspace \"" + w + "\"");
}

TEST_F(FileTools, WriteFileEncodings) {
  auto write = NewWriteFileTool(policy);
  // The encoding is trimmed and lower-cased before use and in the result, and the missing folders
  // "deep/dir" are made on the way.
  auto text = run(write, {{"path", "deep/dir/a.txt"}, {"content", "hi"}, {"encoding", "  UTF-8 "}});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->result, OJson({{"bytes", 2}, {"encoding", "utf-8"}, {"path", w + "/deep/dir/a.txt"}}));
  EXPECT_EQ(text->summary, "Saved 2 bytes to " + w + "/deep/dir/a.txt");
  EXPECT_EQ(contents("deep/dir/a.txt"), "hi");

  // Line breaks inside base64 are skipped: "/w8=" decodes to the two bytes ff 0f.
  auto bin = run(write, {{"path", "b.bin"}, {"content", "/w\r\n8="}, {"encoding", "base64"}});
  ASSERT_TRUE(bin) << bin.error().message();
  EXPECT_EQ(bin->result["bytes"], 2);
  EXPECT_EQ(contents("b.bin"), std::string("\xff\x0f", 2));

  // Absent content writes an empty file, unlike a null one, which is refused. The absent encoding
  // is reported as "" and not as "utf-8".
  auto none = run(write, {{"path", "none.txt"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->result["encoding"], "");
  EXPECT_EQ(contents("none.txt"), "");
}

TEST_F(FileTools, OverwriteGoesThroughLinksAndKeepsPermissions) {
  platform::writeFileAtomic(w + "/run.sh", "old", 0750);
  fs::create_directory(w + "/real");
  platform::writeFileAtomic(w + "/real/conf", "old");
  // The target is relative, so it is resolved from the link's own folder.
  fs::create_symlink("real/conf", w + "/conf");
  auto write = NewWriteFileTool(policy);

  ASSERT_TRUE(run(write, {{"path", "run.sh"}, {"content", "#!/bin/sh\n"}}));
  EXPECT_EQ(contents("run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(w + "/run.sh").permissions(), static_cast<fs::perms>(0750));

  auto viaLink = run(write, {{"path", "conf"}, {"content", "new"}});
  ASSERT_TRUE(viaLink) << viaLink.error().message();
  // The result names the path that was asked for, even though the bytes land in real/conf.
  EXPECT_EQ(viaLink->result["path"], w + "/conf");
  EXPECT_TRUE(fs::is_symlink(w + "/conf"));
  EXPECT_EQ(contents("real/conf"), "new");
}

TEST_F(FileTools, WriteFileRefusalsTouchNothing) {
  platform::writeFileAtomic(w + "/keep.txt", "original");
  auto write = NewWriteFileTool(policy);
  struct Case {
    OJson args;
    std::string error;
  } cases[] = {
      {{{"path", "keep.txt"}, {"content", "x"}, {"encoding", " latin1"}}, "unsupported encoding \" latin1\""},
      {{{"path", "keep.txt"}, {"content", "no!"}, {"encoding", "base64"}},
       "decode base64 content: illegal base64 data at input byte 2"},
      {{{"path", "keep.txt"}, {"content", nullptr}}, "content must be a string"},
      {{{"path", "keep.txt"}, {"content", 12}}, "content must be a string"},
      {{{"path", "keep.txt"}, {"content", {"a"}}}, "content must be a string"},
      {{{"path", "new/dir/x"}, {"content", "x"}, {"encoding", "rot13"}}, "unsupported encoding \"rot13\""},
  };
  // Arguments are checked before the disk is touched: "no!" fails at index 2, the "!", and the
  // rot13 case must fail before "new/dir" is made.
  for (const auto& c : cases) {
    auto got = run(write, c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_EQ(contents("keep.txt"), "original");
  EXPECT_FALSE(fs::exists(w + "/new"));
}

// A folder of the workspace is swapped for a link to the outside and back, over and over, while
// the tools read, list and write through it: nothing outside is ever read, listed or written.
class SwappedFolder : public FileTools, public ::testing::WithParamInterface<bool> {
 protected:
  // The switch outlives the fixture object, so TearDown turns it on again for the tests that
  // follow.
  void SetUp() override { platform::detail::setOpenat2Enabled(GetParam()); }
  void TearDown() override { platform::detail::setOpenat2Enabled(true); }
};

TEST_P(SwappedFolder, NeverLeadsOutside) {
  platform::TempDir other;
  std::string out = fs::canonical(other.path()).string();
  ASSERT_TRUE(platform::writeFileAtomic(out + "/f", "SECRET"));
  ASSERT_TRUE(platform::writeFileAtomic(out + "/outside-only", ""));
  fs::create_directory(w + "/d");
  ASSERT_TRUE(platform::writeFileAtomic(w + "/d/f", "inside"));
  fs::create_directory_symlink(out, w + "/l");

  std::atomic<bool> stop{false};
  // The exchange swaps both names in one step, so "d" is at any moment either the real folder or
  // the link, with no gap in which it is absent.
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, (w + "/d").c_str(), AT_FDCWD, (w + "/l").c_str(), RENAME_EXCHANGE);
  });
  auto read = NewReadFileTool(policy);
  auto write = NewWriteFileTool(policy);
  auto list = NewListDirectoryTool(policy);
  int readsInside = 0;
  for (int i = 0; i < 3000; ++i) {
    // A call may fail while "d" is the link, so only successful reads are judged. Both folders
    // hold an "f", and the content tells which one was read.
    if (auto r = run(read, {{"path", "d/f"}})) {
      EXPECT_EQ(r->result["content"], "inside");
      ++readsInside;
    }
    (void)run(write, {{"path", "d/w" + std::to_string(i % 10)}, {"content", "x"}});
    // "outside-only" exists just in the outer folder, so its name in a listing would prove that
    // the link was followed.
    if (auto l = run(list, {{"path", "d"}})) {
      EXPECT_EQ(l->summary.find("outside-only"), std::string::npos);
    }
  }
  // The flag must be set before join, or the swapper would loop on and join would not return.
  stop = true;
  swapper.join();
  // Without this check the test would also pass if every read were refused.
  EXPECT_GT(readsInside, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, hence the sort. A write that escaped would add one of
  // "w0" to "w9" here.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "outside-only"}));
  EXPECT_EQ(*platform::readFile(out + "/f"), "SECRET");
}

// Bool() yields false and true, so the test runs with openat2 disabled and enabled.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, SwappedFolder, ::testing::Bool());

}  // namespace
}  // namespace velunor::tools
