/*
 * Runs both archive tools on real files in a temporary workspace and compares results, messages
 * and what lies on disk. Archives to extract are made by Python's zipfile or by ZipWriter, and
 * packed ones are read back with ZipReader, so names and contents are checked apart from the
 * tools' own reports. Fixed cases cover naming, links, file modes, refusals and overlong names.
 * Two further tests swap a folder with a link to the outside while the tools run, once with
 * openat2 enabled and once without. The Python cases need /usr/bin/python3.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "internal/document/zip.hpp"
#include "platform/beneath.hpp"
#include <cstdlib>

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Scripts are kept in a temporary folder of their own, so pythonZip adds nothing but the archive
// to the workspace under test.
class Archive : public officetest::Workspace {
 protected:
  // An archive made by Python's zipfile, with entries as Python names and modes them.
  void pythonZip(const std::string& name, const std::string& entries) {
    // The entries are pasted in as Python source, a list of (name, mode, data). A ZIP entry keeps
    // its Unix mode in the upper 16 bits of external_attr, hence the shift.
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name, mode, data in " + entries + ":\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        info.external_attr = mode << 16\n"
        "        z.writestr(info, data)\n";
    std::string scriptPath = scripts.file(name + ".py");
    ASSERT_TRUE(platform::writeFileAtomic(scriptPath, script));
    // Both paths stand in single quotes for the shell, so a name passed in must not hold one
    // itself.
    int rc = std::system(("/usr/bin/python3 '" + scriptPath + "' '" + file(name) + "'").c_str());
    // A fatal assertion in a helper leaves only the helper; the test goes on and then fails on the
    // absent archive too.
    ASSERT_EQ(rc, 0);
  }
  platform::TempDir scripts;
  std::vector<std::string> names(const std::string& zip) {
    // An archive that cannot be opened is marked as a failure and gives an empty list, so the
    // caller's comparison still runs. The names keep the order of the archive's entries.
    auto r = document::ZipReader::open(file(zip));
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    if (r) {
      for (const auto& e : r->entries()) out.push_back(e.name);
    }
    return out;
  }
};

TEST_F(Archive, PacksFoldersAndFilesUnderTheirFinalNames) {
  write("docs/a.txt", "alpha");
  // Left empty on purpose: a folder with nothing in it must still get an entry of its own,
  // "docs/sub/".
  fs::create_directories(file("docs/sub"));
  write("report.pdf", "%PDF");
  // The blank and the number are to be passed over. The destination has no extension, and its
  // folder "out" does not exist yet.
  auto res = run(NewCreateZipArchiveTool, {{"source_paths", {"docs", " ", 7, "report.pdf"}}, {"destination_path", "out/pack"}});
  ASSERT_TRUE(res) << res.error().message();
  // "alpha" and "%PDF" make 5 + 4 = 9 bytes. The empty folder has an entry but does not count as a
  // file.
  EXPECT_EQ(res->result, OJson({{"bytes", 9},
                                {"files", 2},
                                {"path", file("out/pack.zip")},
                                {"sourcePaths", {file("docs"), file("report.pdf")}}}));
  EXPECT_EQ(res->summary, "Created zip archive " + file("out/pack.zip") + " with 2 file(s).");
  EXPECT_THAT(names("out/pack.zip"), ElementsAre("docs/a.txt", "docs/sub/", "report.pdf"));

  // The same target without "overwrite", now spelled with the extension that the first run added.
  auto again = run(NewCreateZipArchiveTool, {{"source_paths", {"docs"}}, {"destination_path", "out/pack.zip"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "destination archive already exists: " + file("out/pack.zip"));

  // The archive inside the folder being packed is left out of itself.
  auto inside = run(NewCreateZipArchiveTool, {{"source_paths", {"docs"}}, {"destination_path", "docs/Self.ZIP"}});
  // The upper-case extension is accepted as it stands; otherwise the file would be "Self.ZIP.zip"
  // and the lookup below would find nothing.
  ASSERT_TRUE(inside) << inside.error().message();
  // On this second run the earlier archive already lies in "docs", so both it and the one being
  // written have to stay out of the list.
  auto replaced = run(NewCreateZipArchiveTool,
                      {{"source_paths", {"docs"}}, {"destination_path", "docs/Self.ZIP"}, {"overwrite", true}});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_THAT(names("docs/Self.ZIP"), ElementsAre("docs/a.txt", "docs/sub/"));

  EXPECT_EQ(run(NewCreateZipArchiveTool, {{"source_paths", OJson::array()}, {"destination_path", "x"}}).error().message(),
            "source_paths must include at least one file or folder");
  // The tool puts "zip" and the source path before the error from below, which names the path once
  // more.
  auto missing = run(NewCreateZipArchiveTool, {{"source_paths", {"nope"}}, {"destination_path", "m.zip"}});
  EXPECT_EQ(missing.error().message(), "zip " + file("nope") + ": stat " + file("nope") + ": no such file or directory");
}

// A workspace folder with a file, links that lead out of the workspace (also from inside a folder
// reached through a link that stays in), a link within it and a link that leads nowhere.
TEST_F(Archive, LinksOutOfTheWorkspaceNeedFullAccess) {
  platform::TempDir outside;
  fs::create_directories(outside.file("dir"));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("dir/secret.txt"), "secret"));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("passwd"), "root"));
  write("docs/a.txt", "alpha");
  write("shared/b.txt", "beta");
  fs::create_directory_symlink(outside.file("dir"), file("docs/outdir"));
  fs::create_symlink(outside.file("passwd"), file("docs/outfile"));
  fs::create_symlink(file("nowhere"), file("docs/dangling"));
  fs::create_directory_symlink("../shared", file("docs/shared"));
  // Reached only through docs/shared, so it must be reported under that path and not as
  // shared/esc.
  fs::create_symlink(outside.file("passwd"), file("shared/esc"));
  // Used for both runs; without "overwrite" the second would be refused because of the first one's
  // archive.
  const OJson args = {{"source_paths", {"docs"}}, {"destination_path", "pack.zip"}, {"overwrite", true}};

  auto scoped = run(NewCreateZipArchiveTool, args);
  ASSERT_TRUE(scoped) << scoped.error().message();
  // The link that stays inside is followed, and its file is stored under the link's name, not
  // under "shared/".
  EXPECT_THAT(names("pack.zip"), ElementsAre("docs/a.txt", "docs/shared/b.txt"));
  EXPECT_EQ(scoped->result["files"], 2);
  // Doubled braces are how fmt writes a single one; {0} is the workspace root. The comparison also
  // fixes the order of the skipped links.
  EXPECT_EQ(scoped->result["skipped"], OJson::parse(fmt::format(R"([
      {{"path": "{0}/docs/dangling", "reason": "dangling link"}},
      {{"path": "{0}/docs/outdir", "reason": "outside the workspace"}},
      {{"path": "{0}/docs/outfile", "reason": "outside the workspace"}},
      {{"path": "{0}/docs/shared/esc", "reason": "outside the workspace"}}])", root.path())));
  EXPECT_EQ(scoped->summary, fmt::format("Created zip archive {0}/pack.zip with 2 file(s). Skipped 4 link(s): {0}/docs/dangling "
                                         "(dangling link), {0}/docs/outdir (outside the workspace), {0}/docs/outfile (outside "
                                         "the workspace), {0}/docs/shared/esc (outside the workspace).",
                                         root.path()));

  // With full access the three links to the outside are packed like ordinary files and folders.
  // The dangling one has nothing to read and is still skipped.
  auto full = run(NewCreateZipArchiveTool, args, true);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_THAT(names("pack.zip"),
              ElementsAre("docs/a.txt", "docs/outdir/secret.txt", "docs/outfile", "docs/shared/b.txt", "docs/shared/esc"));
  EXPECT_EQ(full->result["skipped"], OJson::parse(fmt::format(R"([{{"path": "{}/docs/dangling", "reason": "dangling link"}}])", root.path())));
  auto r = document::ZipReader::open(file("pack.zip"));
  ASSERT_TRUE(r);
  // Reading the entry shows that the target's content was stored, not the link itself.
  EXPECT_EQ(*r->readAll(*r->find("docs/outdir/secret.txt")), "secret");
}

TEST_F(Archive, ExtractionStaysInsideTheDestination) {
  // The default destination is the folder "evil". From there the second name goes one folder down
  // and two up, which would put evil.txt into the workspace root.
  pythonZip("evil.zip", "[('ok.txt', 0o100644, 'ok'), ('a/../../evil.txt', 0o100644, 'evil')]");
  auto evil = run(NewExtractZipArchiveTool, {{"archive_path", "evil.zip"}});
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.error().message(), "zip entry \"a/../../evil.txt\" would extract outside the destination");
  EXPECT_FALSE(exists("../evil.txt"));
  EXPECT_FALSE(exists("evil.txt"));

  // Three entries that are odd but allowed: a setuid file writable by everyone, an absolute name,
  // and a name whose ".." stays within the destination and comes down to "b.txt".
  pythonZip("modes.zip", "[('run', 0o104777, '#!'), ('/etc/x', 0o100600, 'x'), ('a/../b.txt', 0, 'b')]");
  // Fixed so that the expected mode does not hang on the environment. It is put back right after
  // the run, before a failing assertion could leave the test.
  mode_t old = ::umask(022);
  auto modes = run(NewExtractZipArchiveTool, {{"archive_path", "modes.zip"}, {"destination_dir", "m"}});
  ::umask(old);
  ASSERT_TRUE(modes) << modes.error().message();
  EXPECT_EQ(modes->result, OJson({{"archivePath", file("modes.zip")},
                                  {"destinationPath", file("m")},
                                  {"files", {file("m/run"), file("m/etc/x"), file("m/b.txt")}}}));
  EXPECT_EQ(modes->summary, "Extracted 3 file(s) to " + file("m") + ".");
  struct stat st {};
  ASSERT_EQ(::stat(file("m/run").c_str(), &st), 0);
  // 04777 loses the setuid bit, and 0777 without the umask's 022 is 0755. The mask 07777 keeps the
  // special bits in view, so a setuid bit left standing would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A link already in the destination that leads out is never written through.
  platform::TempDir outside;
  // "link" is the default destination of link.zip, so the extraction meets the link prepared here.
  fs::create_directories(file("link"));
  fs::create_directory_symlink(outside.path(), file("link/l"));
  pythonZip("link.zip", "[('l/x', 0o100644, 'x')]");
  auto link = run(NewExtractZipArchiveTool, {{"archive_path", "link.zip"}});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "zip entry \"l/x\" would extract outside the destination");
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // "m" still holds the files of the earlier run, so the first entry, "run", already collides.
  auto twice = run(NewExtractZipArchiveTool, {{"archive_path", "modes.zip"}, {"destination_dir", "m"}});
  EXPECT_EQ(twice.error().message(), "destination file already exists: " + file("m/run"));
  EXPECT_TRUE(run(NewExtractZipArchiveTool, {{"archive_path", "modes.zip"}, {"destination_dir", "m"}, {"overwrite", true}}));

  write("noext", "x");
  // With no extension to cut, the destination is the archive itself, a file where a folder should
  // go. With a destination given, the run gets further and fails because "x" is no ZIP archive.
  EXPECT_THAT(run(NewExtractZipArchiveTool, {{"archive_path", "noext"}}).error().message(),
              ::testing::StartsWith("create destination directory: "));
  EXPECT_THAT(run(NewExtractZipArchiveTool, {{"archive_path", "noext"}, {"destination_dir", "d"}}).error().message(),
              ::testing::StartsWith("open zip archive: "));
}

// A name no file can have is refused before anything is made, the destination folder included.
TEST_F(Archive, TooLongEntryNamesMakeNothing) {
  // 3000 times two bytes makes 6000, past the 4095 a path may hold, though each single name is one
  // letter long.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "a/";
  // In turn: a file whose path is too long, a folder name of 256 bytes where 255 are allowed, and
  // a folder entry whose path is too long.
  const std::vector<std::string> cases = {deep + "f", std::string(256, 'n') + "/f", deep};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string zip = "long" + std::to_string(i) + ".zip";
    {
      auto w = document::ZipWriter::create(file(zip));
      ASSERT_TRUE(w);
      // A good entry comes first: a tool that extracted as it went would have made "out" before
      // reaching the bad name.
      ASSERT_TRUE(w->addBytes("ok.txt", "ok", base::Time::fromUnix(0)));
      if (base::endsWith(cases[i], "/")) {
        ASSERT_TRUE(w->addFolder(cases[i], base::Time::fromUnix(0)));
      } else {
        ASSERT_TRUE(w->addBytes(cases[i], "x", base::Time::fromUnix(0)));
      }
      ASSERT_TRUE(w->close());
    }
    auto r = run(NewExtractZipArchiveTool, {{"archive_path", zip}, {"destination_dir", "out"}});
    ASSERT_FALSE(r) << cases[i].size();
    // The message cuts the name to its first 60 characters, so an entry of thousands does not
    // flood it.
    EXPECT_THAT(r.error().message(), ::testing::MatchesRegex("zip entry \"[an/]{60}\\.\\.\\.\" is too long to extract: a path "
                                                             "may hold 4095 bytes and a name 255"));
    EXPECT_FALSE(exists("out")) << i;
  }
}

// The folder "d" and a link "l" to the outside change places while the tools work through "d":
// nothing is ever extracted or written outside, nor packed or read from there.
// Both with openat2 and with the element walk of kernels without it.
class SwappedArchiveFolder : public Archive, public ::testing::WithParamInterface<bool> {
 protected:
  // The switch outlasts the single test, so it is turned on again for the tests that follow.
  void TearDown() override { platform::detail::setOpenat2Enabled(true); }
  void SetUp() override {
    platform::detail::setOpenat2Enabled(GetParam());
    // The outside has the same names as "d" but other contents. A path that slips through the link
    // therefore finds a file, and the word "secret" gives it away.
    ASSERT_TRUE(platform::writeFileAtomic(outside.file("x.txt"), "secret"));
    fs::create_directories(outside.file("s"));
    ASSERT_TRUE(platform::writeFileAtomic(outside.file("s/y.txt"), "secret"));
    write("d/x.txt", "inside");
    write("d/s/y.txt", "inside");
    // Enough files that packing takes a while.
    for (int i = 0; i < 40; ++i) write("d/s/f" + std::to_string(i), "inside");
    // Two archives of the same name with different entries: the extracted name tells which of them
    // was read. zipOf writes only into the workspace, so the second one is moved out afterwards; a
    // rename needs both folders on one file system.
    zipOf("d/a.zip", "inside.txt");
    zipOf("a.zip", "secret.txt");
    fs::rename(file("a.zip"), outside.file("a.zip"));
    fs::create_directory_symlink(outside.path(), file("l"));
  }
  void zipOf(const std::string& name, const std::string& entry) {
    auto w = document::ZipWriter::create(file(name));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addBytes(entry, "x", base::Time::fromUnix(0)));
    ASSERT_TRUE(w->close());
  }
  std::vector<std::string> outsideNames() { return testing::treeOf(outside.path()); }
  platform::TempDir outside;
  // Each round is short, and most are refused by the check itself: many of them.
  static constexpr int kRounds = 1000;
};

TEST_P(SwappedArchiveFolder, ExtractionNeverLeavesTheWorkspace) {
  int landedOutside = 0, readOutside = 0;
  {
    // Swaps go on within this block only, so the checks after it see the folders at rest.
    testing::LinkSwapper swapper(file("d"), file("l"));
    for (int i = 0; i < kRounds; ++i) {
      // A new folder each round, so that files of an earlier round cannot cause the refusal.
      std::string dest = "d/e" + std::to_string(i);
      auto r = run(NewExtractZipArchiveTool, {{"archive_path", "d/a.zip"}, {"destination_dir", dest}});
      // A refused round is fine and counts as nothing; what matters is that a successful one never
      // lists the outside archive's entry.
      if (r && base::json::write(r->result).find("secret.txt") != std::string::npos) ++readOutside;
      // symlink_status looks at the name itself, so even a link leading nowhere would be noticed.
      if (fs::exists(fs::symlink_status(outside.file("e" + std::to_string(i))))) ++landedOutside;
    }
  }
  EXPECT_EQ(landedOutside, 0);
  EXPECT_EQ(readOutside, 0);
  // Left alone, the folder extracts.
  auto r = run(NewExtractZipArchiveTool, {{"archive_path", "d/a.zip"}, {"destination_dir", "d/e"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read("d/e/inside.txt"), "x");
  // Just what SetUp put there: not a file more, and none gone.
  EXPECT_THAT(outsideNames(), ElementsAre("a.zip", "s", "s/y.txt", "x.txt"));
}

TEST_P(SwappedArchiveFolder, PackingNeverReadsOrWritesOutside) {
  int packedOutside = 0, landedOutside = 0;
  {
    testing::LinkSwapper swapper(file("d"), file("l"));
    for (int i = 0; i < kRounds; ++i) {
      // The run's outcome is ignored, since a refusal and an archive of inside files are both
      // right while the folders change places.
      std::string name = "p" + std::to_string(i) + ".zip";
      (void)run(NewCreateZipArchiveTool, {{"source_paths", {"d/x.txt", "d/s"}}, {"destination_path", "d/" + name}});
      if (fs::exists(fs::symlink_status(outside.file(name)))) ++landedOutside;
      // Either name may be the real folder at this moment, so the archive is looked for under
      // both.
      for (const std::string& at : {file("d/" + name), file("l/" + name)}) {
        auto zip = document::ZipReader::open(at);
        if (!zip) continue;
        for (const auto& e : zip->entries()) {
          // Content and name are checked apart: the first finds a file read from outside, the
          // second an entry called secret.txt.
          if (auto data = zip->readAll(e); data && *data == "secret") ++packedOutside;
          if (base::endsWith(e.name, "secret.txt")) ++packedOutside;
        }
      }
    }
  }
  EXPECT_EQ(landedOutside, 0);
  EXPECT_EQ(packedOutside, 0);
  auto r = run(NewCreateZipArchiveTool, {{"source_paths", {"d/x.txt", "d/s"}}, {"destination_path", "d/p.zip"}});
  ASSERT_TRUE(r) << r.error().message();
  // x.txt, s/y.txt and the 40 files f0 to f39.
  EXPECT_EQ(r->result["files"], 42);
  auto zip = document::ZipReader::open(file("d/p.zip"));
  ASSERT_TRUE(zip);
  EXPECT_EQ(*zip->readAll(*zip->find("s/y.txt")), "inside");

  EXPECT_THAT(outsideNames(), ElementsAre("a.zip", "s", "s/y.txt", "x.txt"));
}

// Bool() gives false and true, so both tests run with the element walk and with openat2.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, SwappedArchiveFolder, ::testing::Bool());

}  // namespace
}  // namespace velunor::tools
