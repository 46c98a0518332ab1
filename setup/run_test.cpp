// Whole passes over packages built byte by byte, against the recording fake: install, stop,
// abort, uninstall, and the refusals that keep package data inside the install folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_actions.h"
#include "paths.h"
#include "run.h"
#include "test_packages.h"

namespace setup {
namespace {

using test::Bytes;
using test::FakeActions;
using test::PackageBytes;
using test::operator+;
using Lines = std::vector<std::string>;

// One package made ready for a pass: header read, image copied, run state pointing at the file.
// The member order matters: s holds references to fake and env, so they are built before it. file
// keeps the package alive, because s.package is only a raw pointer.
struct Pass {
  FakeActions fake;
  ProcessEnvironment env{"C:\\Windows\\system32"};
  RunState s{fake, env};
  std::unique_ptr<MemoryFile> file;
  explicit Pass(const PackageBytes& p) {
    file = std::make_unique<MemoryFile>(p.bytes);
    s.package = file.get();
    readHeader(*file, s.header);
    s.image.assign(p.bytes.begin(), p.bytes.begin() + kImageSize);
    // The spaces, forward slashes and trailing slash are there to be normalized; the install
    // folder becomes "C:\Prog".
    fake.field = " C:/Prog/ ";
    for (const char* f : {"c:\\users", "c:\\users\\u", "c:\\users\\u\\desktop",
                          "c:\\users\\u\\start menu", "c:\\users\\u\\start menu\\programs"})
      fake.folders.insert(f);
  }
  size_t at(const std::string& line) const {
    return std::find(fake.log.begin(), fake.log.end(), line) - fake.log.begin();
  }
};

// The same seven entries in two forms: a setup with payloads or, with kModeUninstaller, the heads
// alone. The second form is byte for byte what installing the first must write as its uninstaller,
// so a changed entry changes both the input and the expected result.
PackageBytes bundle(uint8_t mode = 0) {
  PackageBytes p({.mode = mode, .program = "Prog", .programFolder = "Prog", .version = "1.0",
                  .showSuccess = true, .count = 2});
  const bool data = !(mode & kModeUninstaller);
  // The placeholder stands for remove.exe in the install folder. It must reach the written
  // uninstaller unexpanded, since heads are recorded as read.
  p.entry(START_MENU_ENTRY | NO_PAYLOAD, "Uninstall", "$(UNINSTALLER)");
  p.entry(0, "*", "ext\\php_curl.dll");
  if (data) p.stored("curl");
  p.entry(KEEP_EXISTING, "*", "cfg\\php.ini");
  if (data) p.lzma();
  // The name DOWNLOAD, not the path, makes runPackage call runtimeStep once the payload has been
  // handled.
  p.entry(0, "DOWNLOAD", "vc_redist_x86.exe");
  if (data) p.stored("vc");
  p.entry(START_MENU_ENTRY | DESKTOP_LINK, "Ostravin", "ostravin.exe");
  if (data) p.stored("MZ");
  // On install the flag starts the file hidden; on uninstall it makes the entry's name a service
  // to stop and delete.
  p.entry(RUN_HIDDEN, "OstravinSvc", "firststart.bat");
  if (data) p.stored("@echo");
  // This entry causes no action on install, and an uninstall must leave the file alone because its
  // path is absolute.
  p.entry(ABSOLUTE_PATH | NO_PAYLOAD, "*", "C:\\Windows\\system32\\drivers\\etc\\hosts");
  return p;
}

TEST(InstallPass, FilesLinksRunsUninstallerAndRegistry) {
  Pass p(bundle());
  p.fake.files["c:\\prog\\cfg\\php.ini"] = "mine";  // KEEP_EXISTING: stays
  p.fake.folders.insert("c:\\prog");
  p.fake.folders.insert("c:\\prog\\cfg");
  p.fake.answers = {Answer::No};  // the runtime question
  ASSERT_TRUE(runPackage(p.s));
  EXPECT_EQ(p.fake.field, "C:\\Prog");
  EXPECT_EQ(p.fake.files["c:\\prog\\ext\\php_curl.dll"], "curl");
  EXPECT_EQ(p.fake.files["c:\\prog\\cfg\\php.ini"], "mine");
  // This entry follows the kept php.ini, so its right content also shows that the unused payload
  // was read past.
  EXPECT_EQ(p.fake.files["c:\\prog\\vc_redist_x86.exe"], "vc");
  EXPECT_EQ(p.fake.boxes.size(), 1u);  // the runtime question, answered No: nothing started
  EXPECT_EQ(p.fake.only("start-hidden"),
            (Lines{"start-hidden C:\\Prog\\firststart.bat [in C:\\Prog; cwd C:\\Prog]"}));
  // Links come in entry order and, within one entry, the Start menu link before the desktop link.
  EXPECT_EQ(p.fake.only("link"),
            (Lines{"link C:\\Users\\u\\Start Menu\\Programs\\Prog\\Uninstall.lnk -> C:\\Prog\\remove.exe [in C:\\Prog]",
                   "link C:\\Users\\u\\Start Menu\\Programs\\Prog\\Ostravin.lnk -> C:\\Prog\\ostravin.exe [in C:\\Prog]",
                   "link C:\\Users\\u\\Desktop\\Ostravin.lnk -> C:\\Prog\\ostravin.exe [in C:\\Prog]"}));

  // The uninstaller: the image, the header marked, every entry's head as read.
  const PackageBytes expected = bundle(kModeUninstaller);
  const std::string& written = p.fake.files["c:\\prog\\remove.exe"];
  EXPECT_EQ(Bytes(written.begin(), written.end()), expected.bytes);

  // Publisher is written although it is empty, as the bundle names no vendor. The uninstall key
  // joins program and version with a space.
  EXPECT_EQ(p.fake.only("reg"),
            (Lines{"reg SOFTWARE\\Prog InstallFolder=C:\\Prog", "reg SOFTWARE\\Prog Program=Prog",
                   "reg SOFTWARE\\Prog Version=1.0",
                   "reg SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0 UninstallString=C:\\Prog\\remove.exe",
                   "reg SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0 DisplayName=Prog 1.0",
                   "reg SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0 DisplayVersion=1.0",
                   "reg SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0 Publisher=",
                   "reg SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0 InstallLocation=C:\\Prog"}));
  EXPECT_TRUE(finishPass(p.s, true));
  EXPECT_EQ(p.fake.boxes.back(), "Info|Installation was successful.");
}

// The install folder does not exist beforehand, so the pass has to make it. The failing value is
// the fifth of eight: the four before it are written, and the pass returns false without trying
// the rest.
TEST(InstallPass, ProtectedFolderAndFailedRegistryWrite) {
  Pass p(bundle());
  p.fake.answers = {Answer::No};
  p.fake.failValue = "DisplayName";
  EXPECT_FALSE(runPackage(p.s));
  // A new install folder is made with its access list.
  EXPECT_EQ(p.fake.only("mkdir-protected"), (Lines{"mkdir-protected C:\\Prog"}));
  EXPECT_EQ(p.fake.boxes.back(), "Error|Cannot write registry: DisplayName = Prog 1.0");
  EXPECT_EQ(p.fake.only("reg").size(), 4u);
}

// The question belongs to the fourth entry, so stop is raised while that entry is in hand. The
// fifth never begins, and the pass still answers true.
TEST(InstallPass, StopFinishesTheEntryWritesRegistryAndHandsOver) {
  Pass p(bundle());
  // Stop is pressed while the runtime question is open, and the question answered No.
  p.fake.answers = {Answer::No};
  p.fake.stopOnQuestion = &p.s.stop;
  ASSERT_TRUE(runPackage(p.s));
  EXPECT_FALSE(p.fake.files.count("c:\\prog\\ostravin.exe"));
  EXPECT_TRUE(p.fake.only("start-hidden").empty());
  // The same eight values as after a complete install: a stop skips entries but not the registry.
  EXPECT_EQ(p.fake.only("reg").size(), 8u);
  EXPECT_TRUE(finishPass(p.s, true));
  // No success box for a stopped run; the uninstaller written so far takes over.
  EXPECT_EQ(p.fake.boxes.size(), 1u);
  EXPECT_EQ(p.fake.only("start").back(),
            "start C:\\Prog\\remove.exe autostart [in C:\\Prog; cwd C:\\Prog]");
  MemoryFile u(Bytes(p.fake.files["c:\\prog\\remove.exe"].begin(),
                     p.fake.files["c:\\prog\\remove.exe"].end()));
  // Passes over the image and the header. From here heads follow one another without payloads, so
  // they can be read in a row.
  u.seek(kEntriesOffset);
  int heads = 0;
  for (EntryHead e; readEntryHead(u, e) == ReadStatus::Ok;) ++heads;
  // The heads of Uninstall, php_curl.dll, php.ini and DOWNLOAD. The last is there because a head
  // is recorded before its payload is handled.
  EXPECT_EQ(heads, 4);
}

// The third entry cannot be written. Its error box sets abort, so the fourth is not unpacked, no
// registry value is written and the pass returns false.
TEST(InstallPass, ErrorBoxEndsThePassAfterItsEntry) {
  Pass p(bundle());
  p.fake.failCreate.insert("c:\\prog\\cfg\\php.ini");
  EXPECT_FALSE(runPackage(p.s));
  EXPECT_EQ(p.fake.boxes, (Lines{"Error|Cannot create file: C:\\Prog\\cfg\\php.ini"}));
  EXPECT_FALSE(p.fake.files.count("c:\\prog\\vc_redist_x86.exe"));
  EXPECT_TRUE(p.fake.only("reg").empty());
  EXPECT_FALSE(finishPass(p.s, false));
  // The hint is set after the button, but the fake keeps the status apart from the log, so the
  // button line is the last one.
  EXPECT_EQ(p.fake.log.back(), "button Install");
  EXPECT_EQ(p.fake.lastStatus, "Press Install to install program into selected directory ...");

  // Without its uninstaller nothing is installed.
  Pass noUninstaller(bundle());
  // The uninstaller is created before the first entry is read, so this failure leaves no file
  // written.
  noUninstaller.fake.failCreate.insert("c:\\prog\\remove.exe");
  EXPECT_FALSE(runPackage(noUninstaller.s));
  EXPECT_EQ(noUninstaller.fake.boxes, (Lines{"Error|Cannot create file: C:\\Prog\\remove.exe"}));
  EXPECT_TRUE(noUninstaller.fake.only("write").empty());
}

// Each bad path is tried on the check alone and then in a whole setup and a whole uninstall,
// because both directions join entry paths to the install folder.
TEST(Pass, EntryPathsStayInsideTheInstallFolder) {
  EXPECT_TRUE(relativePathSafe("ext\\php_curl.dll"));
  // Only a part that is exactly ".." is refused; "a..b" and ".x" are ordinary names.
  EXPECT_TRUE(relativePathSafe("a..b\\.x"));
  for (const char* bad : {"..\\evil.dll", "a\\..\\..\\b", "\\Windows\\x", "/etc/x", "C:x",
                          "C:\\Windows\\x", "a/../b", "..", "x\\.."}) {
    EXPECT_FALSE(relativePathSafe(bad)) << bad;
    for (uint8_t mode : {uint8_t(0), kModeUninstaller}) {
      PackageBytes pkg({.mode = mode, .program = "Prog"});
      pkg.entry(0, "*", bad);
      // A payload follows the head in a setup only; an uninstaller holds heads alone.
      if (!mode) pkg.stored("x");
      Pass p(pkg);
      EXPECT_FALSE(runPackage(p.s)) << bad;
      EXPECT_EQ(p.fake.boxes.back(), "Error|" + std::string(kCorruptRead)) << bad;
      EXPECT_TRUE(p.fake.only("delete").empty()) << bad;
      // A setup has already created remove.exe when it meets the bad entry, hence one write. An
      // uninstall writes nothing.
      EXPECT_EQ(p.fake.only("write").size(), mode ? 0u : 1u) << bad;  // remove.exe only
    }
  }
}

PackageBytes uninstallerOfBundle() { return bundle(kModeUninstaller); }

// The whole log is compared, so the order within an entry counts too: links first, then the
// service, then the file and its emptied folder.
TEST(UninstallPass, PerEntryOrderThenKeysAndFolder) {
  Pass p(uninstallerOfBundle());
  p.fake.field = "C:\\Prog";
  p.fake.cwd = "C:\\Temp";
  for (const char* f : {"c:\\temp", "c:\\prog", "c:\\prog\\ext", "c:\\prog\\cfg",
                        "c:\\users\\u\\start menu\\programs\\prog"})
    p.fake.folders.insert(f);
  // my-notes.txt belongs to no entry. It keeps the install folder from being empty at the end and
  // so brings up the question about the whole directory.
  for (const char* f : {"c:\\prog\\remove.exe", "c:\\prog\\ext\\php_curl.dll", "c:\\prog\\cfg\\php.ini",
                        "c:\\prog\\vc_redist_x86.exe", "c:\\prog\\ostravin.exe",
                        "c:\\prog\\firststart.bat", "c:\\prog\\my-notes.txt",
                        "c:\\users\\u\\start menu\\programs\\prog\\uninstall.lnk",
                        "c:\\users\\u\\start menu\\programs\\prog\\ostravin.lnk",
                        "c:\\users\\u\\desktop\\ostravin.lnk"})
    p.fake.files[f] = "x";
  p.fake.services["OstravinSvc"] = "C:\\Prog\\svc.exe";
  p.fake.registry["SOFTWARE\\Prog"]["InstallFolder"] = "C:\\Prog";
  ASSERT_TRUE(runPackage(p.s));
  // remove.exe goes with the first entry, whose path names it. php.ini is deleted although an
  // install would have kept it, and the hosts file does not appear. The Start menu folder goes
  // only after its second link. No answer is queued, and the expected rmtree shows that the fake
  // then replies Yes.
  const Lines expected = {
      "delete C:\\Users\\u\\Start Menu\\Programs\\Prog\\Uninstall.lnk",
      "delete C:\\Prog\\remove.exe",
      "delete C:\\Prog\\ext\\php_curl.dll",
      "rmdir C:\\Prog\\ext",
      "delete C:\\Prog\\cfg\\php.ini",
      "rmdir C:\\Prog\\cfg",
      "delete C:\\Prog\\vc_redist_x86.exe",
      "delete C:\\Users\\u\\Start Menu\\Programs\\Prog\\Ostravin.lnk",
      "rmdir C:\\Users\\u\\Start Menu\\Programs\\Prog",
      "delete C:\\Users\\u\\Desktop\\Ostravin.lnk",
      "delete C:\\Prog\\ostravin.exe",
      "stop-service OstravinSvc 10000 ms",
      "delete-service OstravinSvc",
      "delete-eventlog OstravinSvc",
      "delete C:\\Prog\\firststart.bat",
      "delete-key SOFTWARE\\Prog",
      "delete-key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Prog 1.0",
      "box Info|Do you want to remove the whole directory?\n\nC:\\Prog",
      "rmtree C:\\Prog",
  };
  EXPECT_EQ(p.fake.log, expected);
  // The pass works with the install folder as current folder and has to restore the earlier one.
  EXPECT_EQ(p.fake.cwd, "C:\\Temp");
  EXPECT_TRUE(finishPass(p.s, true));
  EXPECT_EQ(p.fake.boxes.back(), "Info|De-Installation was successful.");
}

TEST(UninstallPass, InUseStoppedAndGuardedFolders) {
  {  // A file in use: the error box ends the pass; keys and uninstaller stay.
    Pass p(uninstallerOfBundle());
    p.fake.folders.insert("c:\\prog");
    // No other file exists in the fake. The first entry's remove.exe is missing, and that must
    // pass without a box for the pass to reach this one.
    p.fake.files["c:\\prog\\ext\\php_curl.dll"] = "x";
    p.fake.failDelete["c:\\prog\\ext\\php_curl.dll"] = kErrorSharingViolation;
    EXPECT_FALSE(runPackage(p.s));
    EXPECT_EQ(p.fake.boxes,
              (Lines{"Error|Error: 32\nC:\\Prog\\ext\\php_curl.dll\nis still in use and cannot be deleted."}));
    EXPECT_TRUE(p.fake.only("delete-key").empty());
  }
  {  // A stopped uninstall keeps remove.exe and both keys and asks nothing.
    Pass p(uninstallerOfBundle());
    p.fake.folders.insert("c:\\prog");
    p.fake.files["c:\\prog\\remove.exe"] = "x";
    // runPackage clears abort but not stop, so no entry is read and the pass answers true.
    p.s.stop = true;
    EXPECT_TRUE(runPackage(p.s));
    EXPECT_TRUE(p.fake.files.count("c:\\prog\\remove.exe"));
    EXPECT_TRUE(p.fake.only("delete-key").empty());
    EXPECT_TRUE(p.fake.boxes.empty());
  }
  // Folders never removed whole: no question, nothing deleted below them.
  for (const char* folder : {"C:\\", "C:", "D:/", "C:\\Windows", "C:\\Windows\\System32",
                             "C:\\Program Files", "c:\\program files (x86)\\", "C:\\Users\\u",
                             "C:\\Users"}) {
    // Without entries, only the clean-up at the end of the pass has work to do.
    PackageBytes pkg({.mode = kModeUninstaller, .program = "Prog"});
    Pass p(pkg);
    p.fake.field = folder;
    std::string f = folder;
    normalizePath(f);
    p.fake.folders.insert(lowerAscii(f));
    // The leftover file keeps the folder from being removed as empty, so mayRemoveWhole decides
    // whether the question appears.
    p.fake.files[lowerAscii(f) + "\\left.txt"] = "x";
    EXPECT_TRUE(runPackage(p.s)) << folder;
    EXPECT_TRUE(p.fake.boxes.empty()) << folder;
    EXPECT_TRUE(p.fake.only("rmtree").empty()) << folder;
  }
  EXPECT_TRUE(mayRemoveWhole("C:\\Program Files\\Ostravin", {"C:\\Program Files"}));
  EXPECT_FALSE(mayRemoveWhole("C:\\Users", {"C:\\Users\\u"}));
  {  // No keeps the folder and its remaining files.
    PackageBytes pkg({.mode = kModeUninstaller, .program = "Prog", .vendorFolder = "Vend"});
    Pass p(pkg);
    p.fake.field = "C:\\Vend\\Prog";
    p.fake.folders.insert("c:\\vend");
    p.fake.folders.insert("c:\\vend\\prog");
    p.fake.files["c:\\vend\\prog\\left.txt"] = "x";
    p.fake.answers = {Answer::No};
    // Answering No is not a failure: the pass still succeeds with the leftovers in place.
    EXPECT_TRUE(runPackage(p.s));
    EXPECT_TRUE(p.fake.files.count("c:\\vend\\prog\\left.txt"));
    EXPECT_TRUE(p.fake.folders.count("c:\\vend"));  // not empty: stays
  }
}

// The rows for 10.0 and 6.4 expect neither package nor refusal. The refused flag asks only whether
// there is a refusal text; its opening words are checked after the loop.
TEST(ProgramStart, VersionTableHeaderAndKeys) {
  struct Case {
    unsigned major, minor;
    bool wow64;
    const char* package;
    bool refused;
  } cases[] = {
      {6, 3, true, "Windows8.1-KB2999226-x64.msu", false},
      {6, 3, false, "Windows8.1-KB2999226-x86.msu", false},
      {6, 2, true, "Windows8-RT-KB2999226-x64.msu", false},
      {6, 2, false, "Windows8-RT-KB2999226-x86.msu", false},
      {6, 1, true, "Windows6.1-KB2999226-x64.msu", false},
      {6, 1, false, "Windows6.1-KB2999226-x86.msu", false},
      {6, 0, true, "Windows6.0-KB2999226-x64.msu", false},
      {6, 0, false, "Windows6.0-KB2999226-x86.msu", false},
      {10, 0, true, "", false},
      {6, 4, false, "", false},
      {5, 2, true, "", true},
      {5, 1, false, "", true},
      {5, 0, false, "", true},
  };
  for (const auto& c : cases) {
    const VersionChoice v = chooseOsUpdate(c.major, c.minor, c.wow64);
    EXPECT_EQ(v.package, c.package) << c.major << "." << c.minor;
    EXPECT_EQ(!v.refusal.empty(), c.refused) << c.major << "." << c.minor;
  }
  EXPECT_TRUE(chooseOsUpdate(5, 1, false).refusal.starts_with(
      "Windows XP is not supported by PHP 7.\n\nTake PHP 5.4.45: https://"));
  EXPECT_TRUE(chooseOsUpdate(5, 0, false).refusal.starts_with(
      "Windows 2000 is not supported by PHP 7.\n\nTake PHP 5.2.6: https://"));

  EXPECT_STREQ(headerProblem(Header::make({.program = ""})), kNoFiles);
  EXPECT_EQ(headerProblem(Header::make({.program = "P"})), nullptr);

  const Header withVendor = Header::make({.program = "P", .programFolder = "PF", .version = "",
                                          .vendor = "V", .vendorFolder = "VF"});
  EXPECT_EQ(programKeyPath(withVendor), "SOFTWARE\\V\\P");
  // The empty version leaves the separating space at the end of the key.
  EXPECT_EQ(uninstallKeyPath(withVendor), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P ");
  EXPECT_EQ(defaultInstallFolder(withVendor, 'D'), "D:\\VF\\PF");
  EXPECT_EQ(defaultInstallFolder(Header::make({.program = "P", .programFolder = "PF"}), 'C'), "C:\\PF");
  EXPECT_EQ(browsedInstallFolder("C:\\Tools", "P"), "C:\\Tools\\P");
  // A drive root already ends in a backslash, and no second one is added.
  EXPECT_EQ(browsedInstallFolder("C:\\", "P"), "C:\\P");
  // The result is cut to 259 characters: 255 and the backslash leave room for three letters of
  // "Program". A folder of 260 characters comes back unchanged.
  EXPECT_EQ(browsedInstallFolder(std::string(255, 'a'), "Program"), std::string(255, 'a') + "\\Pro");
  EXPECT_EQ(browsedInstallFolder(std::string(260, 'a'), "P"), std::string(260, 'a'));
}

}  // namespace
}  // namespace setup
