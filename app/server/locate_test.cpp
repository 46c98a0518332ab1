/*
 * Checks how the runner program, its library folder and a models folder are found, mostly against
 * real files in temporary folders. The lookup takes both folders as arguments, so just one kind of
 * row has to change the process's own current folder, and it puts it back. The library folder test
 * compares strings alone.
 */
#include "app/server/locate.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"

namespace velunor::server {
namespace {

namespace fs = std::filesystem;

// Makes an executable file along with its parent folders. A failed ASSERT leaves this helper but
// not the test that called it.
void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(platform::writeFileAtomic(path, "x", 0755).has_value());
}

TEST(ResolvePath, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> programFiles;  // below the program folder
    std::vector<const char*> cwdFiles;      // below the current folder
    bool programKnown;
    const char* want;  // "P/" = program folder, "C/" = absolute in the current folder
  } cases[] = {
      {"beside the program", {"velunor"}, {"dist/linux/velunor"}, true, "P/velunor"},
      {".exe first", {"velunor", "velunor.exe"}, {}, true, "P/velunor.exe"},
      {"development folder", {}, {"dist/linux/velunor", "dist/linux-amd64/velunor"}, true, "dist/linux/velunor"},
      {"second development folder", {}, {"dist/linux-amd64/velunor"}, true, "dist/linux-amd64/velunor"},
      // Each candidate is looked for in both folders before the next candidate.
      {"candidate order wins over folder order", {}, {"dist/linux/velunor", "dist/linux-amd64/velunor.exe"}, true,
       "dist/linux-amd64/velunor.exe"},
      {"nothing found", {}, {}, true, "P/velunor.exe"},
      {"nothing found, program unknown", {}, {}, false, "C/velunor.exe"},
      {"program unknown, development folder", {"velunor"}, {"dist/linux/velunor"}, false, "dist/linux/velunor"},
  };
  for (const auto& c : cases) {
    platform::TempDir program, cwd;
    for (auto f : c.programFiles) touch(program.file(f));
    for (auto f : c.cwdFiles) touch(cwd.file(f));
    std::string want = c.want;
    // "P/velunor" becomes the file velunor in this row's own program folder. A want without a
    // prefix stays relative, because a find in a development folder is returned as
    // "dist/linux/velunor".
    if (want.starts_with("P/")) want = program.file(want.substr(2));
    std::string got;
    if (want.starts_with("C/")) {
      // The absolute form is taken against the real current folder.
      auto here = fs::current_path();
      fs::current_path(cwd.path());
      got = resolvePathFrom("velunor", "", fs::current_path().string());
      // Put back before the row's temporary folder goes away, so that later rows do not run from a
      // removed folder.
      fs::current_path(here);
      // The system reports the current folder with links resolved, so the expected path must be
      // resolved too.
      want = fs::canonical(cwd.path()).string() + "/" + want.substr(2);
    } else {
      got = resolvePathFrom("velunor", c.programKnown ? program.path() : "", cwd.path());
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

// Only "runner" exists, yet the answer is "runner.EXE": the suffix counts in capitals as well, and
// it is not dropped to reach a file that does exist.
TEST(ResolvePath, NameWithExeIsTheOnlyCandidate) {
  platform::TempDir program;
  touch(program.file("runner"));
  EXPECT_EQ(resolvePathFrom("runner.EXE", program.path(), program.path()), program.file("runner.EXE"));
}

TEST(ResolveRunnerDir, Table) {
  EXPECT_EQ(resolveRunnerDir(""), "");
  EXPECT_EQ(resolveRunnerDir("."), "");
  EXPECT_EQ(resolveRunnerDir("/opt/velunor"), "/opt/velunor/lib/velunor-runtime");
  EXPECT_EQ(resolveRunnerDir("bin/"), "bin/lib/velunor-runtime");
}

TEST(IsUsableServerModelsPath, FoldersAndCreatableFolders) {
  platform::TempDir dir;
  // A plain file, for the rows where something other than a folder is in the way.
  touch(dir.file("file"));
  fs::create_directories(dir.file("models"));
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"", false},
      {dir.file("models"), true},
      {dir.file("models/"), true},
      {dir.file("file"), false},
      {dir.file("new/deeper/models"), true},  // nearest existing parent is a folder
      {dir.file("file/models"), false},       // nearest existing parent is a file
      {dir.file("models/../new"), true},
      {"relative-that-does-not-exist/models", false},  // no existing parent before "."
  };
  for (const auto& c : cases) EXPECT_EQ(isUsableServerModelsPath(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace velunor::server
