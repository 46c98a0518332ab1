// The operations of a pass over the recording fake: paths, folders, program starts, the runtime
// update, links and service removal.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_actions.h"
#include "operations.h"

namespace setup {
namespace {

using test::FakeActions;
using Lines = std::vector<std::string>;

// Common starting state: a run over the fake with the install folder C:\Prog already present. fake
// and env stand before s because members are constructed in that order and s is built from both.
// The fake's folder and file keys are written in lower case, while its log keeps the spelling of
// the call.
struct Pass {
  FakeActions fake;
  ProcessEnvironment env;
  RunState s{fake, env};
  Pass() {
    s.header = Header::make({.program = "Prog", .vendor = "Vend"});
    s.installFolder = "C:\\Prog";
    fake.folders.insert("c:\\prog");
  }
};

// Each pair is input and expected result. The rows cover outer blanks, mixed and repeated
// separators, dots after a separator or another dot, and text that becomes empty. In "C:\x..y" one
// dot remains, because only the second follows another dot.
TEST(NormalizePath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  C:/Web//Server/ \t", "C:\\Web\\Server"},
      {"C:\\.hidden\\x", "C:\\hidden\\x"},
      {"C:\\a\\..\\b", "C:\\a\\b"},  // not "C:\a\\b": runs of separators become one
      {"C:\\a\\...\\\\\\b\\\\", "C:\\a\\b"},
      {"C:\\x..y", "C:\\x.y"},
      {" \t ", ""},
      {"", ""},
      {"C:\\", "C:"},
      {"\tD:\\Tools\\Ostravin", "D:\\Tools\\Ostravin"},
  };
  for (const auto& [in, out] : cases) {
    std::string p = in;
    normalizePath(p);
    EXPECT_EQ(p, out) << '"' << in << '"';
  }
}

TEST(CreateFolders, EveryPrefixUnderTheInstallFolder) {
  Pass p;
  p.fake.folders.insert("c:\\prog\\a");  // an existing one is accepted silently
  p.fake.cwd = "C:\\start";
  EXPECT_TRUE(createFolders(p.s, "a\\b\\c"));
  // "a" is in the fake already, so only the two deeper prefixes are logged, resolved against the
  // install folder and not against C:\start.
  EXPECT_EQ(p.fake.only("mkdir"), (Lines{"mkdir C:\\Prog\\a\\b", "mkdir C:\\Prog\\a\\b\\c"}));
  EXPECT_EQ(p.fake.cwd, "C:\\Prog");
  // Checked before the failing case below, since the abort flag stays set once an error box was
  // shown.
  EXPECT_FALSE(p.s.abort);

  // Access denied counts as success; any other failure is an error box and stops at once.
  p.fake.failFolder["c:\\prog\\d"] = kErrorAccessDenied;
  EXPECT_TRUE(createFolders(p.s, "d"));
  p.fake.failFolder["c:\\prog\\e"] = 123;
  EXPECT_FALSE(createFolders(p.s, "e\\f"));
  EXPECT_TRUE(p.s.abort);
  // The box names the prefix that failed, "e", not the whole path "e\f".
  EXPECT_EQ(p.fake.boxes, (Lines{"Error|Error: 123\nCannot create directory: e"}));
  EXPECT_FALSE(p.fake.folders.count("c:\\prog\\e\\f"));
}

TEST(RemoveEmptyFolders, FromTheDeepestUp) {
  Pass p;
  p.fake.cwd = "C:\\Prog";
  for (const char* f : {"c:\\prog\\ext", "c:\\prog\\a", "c:\\prog\\a\\b", "c:\\prog\\a\\b\\c"})
    p.fake.folders.insert(f);
  // The file keeps C:\Prog\a from being empty, so the walk removes c and b but not a.
  p.fake.files["c:\\prog\\a\\keep.txt"] = "";
  removeEmptyFolders(p.s, "ext");
  removeEmptyFolders(p.s, "a\\b\\c");
  // The call for "a" is made as well; its absence here shows that the fake logs only removals that
  // succeed.
  EXPECT_EQ(p.fake.only("rmdir"),
            (Lines{"rmdir C:\\Prog\\ext", "rmdir C:\\Prog\\a\\b\\c", "rmdir C:\\Prog\\a\\b"}));
  EXPECT_TRUE(p.fake.folders.count("c:\\prog\\a"));
}

// Runs a visible program, a hidden one that ends in time and a hidden one that exceeds its limit,
// then compares the whole log, so an extra or reordered logged call fails as well.
TEST(RunProgram, FolderRuleWaitsAndLimit) {
  Pass p;
  p.fake.folders.insert("c:\\prog\\bin");
  runProgram(p.s, "C:\\Prog\\bin\\tool.exe", "-x", false, true);
  EXPECT_EQ(p.fake.cwd, "C:\\Prog\\bin");
  EXPECT_EQ(p.fake.lastStatus, "C:\\Prog\\bin\\tool.exe is executed ...");
  // A path without a backslash leaves the current folder and is found on the system path.
  runProgram(p.s, "Wusa.exe", "\"f.msu\" /quiet /norestart", true, true, kWusaLimitMs);
  EXPECT_EQ(p.fake.lastStatus, "Please wait! Wusa.exe is executed ...");
  p.fake.waitTimesOut.insert("slow.exe");
  runProgram(p.s, "slow.exe", "", true, false, kWusaLimitMs);
  // tool.exe has no wait line because it is visible. The bare names show an empty start folder and
  // still run in C:\Prog\bin, left over from the first start.
  EXPECT_EQ(p.fake.log, (Lines{"start C:\\Prog\\bin\\tool.exe -x [in C:\\Prog\\bin; cwd C:\\Prog\\bin]",
                               "start-hidden Wusa.exe \"f.msu\" /quiet /norestart [in ; cwd C:\\Prog\\bin]",
                               "wait Wusa.exe 45000 ms",
                               "start-hidden slow.exe [in ; cwd C:\\Prog\\bin]",
                               "wait slow.exe 45000 ms",
                               "terminate slow.exe 1"}));
}

// Checks the pure text helpers without a fake. The two updateAddress lines show that a trailing
// slash on the location makes no difference.
TEST(RuntimeUpdate, NamesAndParameters) {
  EXPECT_EQ(downloadFileName("https://h/x/Windows6.1-KB2999226-x64.msu"), "Windows6.1-KB2999226-x64.msu");
  EXPECT_EQ(downloadFileName("no-slash-here"), "tmp.msu");
  EXPECT_EQ(downloaderParams("https://h/a.msu", "C:\\Prog\\a.msu"), "https://h/a.msu -O \"C:\\Prog\\a.msu\"");
  EXPECT_EQ(wusaParams("C:\\Prog\\a.msu"), "\"C:\\Prog\\a.msu\" /quiet /norestart");
  EXPECT_EQ(updateAddress("https://h/d", "a.msu"), "https://h/d/a.msu");
  EXPECT_EQ(updateAddress("https://h/d/", "a.msu"), "https://h/d/a.msu");

  const std::pair<const char*, bool> locations[] = {
      {"https://download.example/kb/", true}, {"HTTPS://x/", true},
      {"http://download.example/kb/", false}, {"http://127.0.0.1:8080/kb/", true},
      {"http://localhost/kb", true},          {"http://[::1]:9/kb", true},
      {"http://127.0.0.1.evil.example/", false}, {"ftp://x/", false},
      {"", false},                            {"https://", false},
  };
  for (const auto& [l, ok] : locations) EXPECT_EQ(updateLocationAllowed(l), ok) << l;
}

// Plays the whole step with the file accepted, then with the file refused, the question answered
// No, and a location that is not allowed. Where no answers are set, the fake's reply lets the step
// go on as for Yes.
TEST(RuntimeUpdate, StepWithCheckAndLimit) {
  Pass p;
  p.fake.cwd = "C:\\Prog";
  p.s.osUpdatePackage = "Windows6.1-KB2999226-x64.msu";
  p.s.updateLocation = "https://dl.example/kb";
  // Listing the file here makes holdSignedFile accept it; its key is the lower-case path of the
  // download.
  p.fake.signedFiles.insert("c:\\prog\\windows6.1-kb2999226-x64.msu");
  p.fake.waitTimesOut.insert("Wusa.exe");
  runtimeStep(p.s, "C:\\Prog\\vc_redist_x86.exe");
  EXPECT_EQ(p.fake.only("start-hidden"),
            (Lines{"start-hidden C:\\Prog\\wget.exe https://dl.example/kb/Windows6.1-KB2999226-x64.msu "
                   "-O \"C:\\Prog\\Windows6.1-KB2999226-x64.msu\" [in C:\\Prog; cwd C:\\Prog]",
                   "start-hidden Wusa.exe \"C:\\Prog\\Windows6.1-KB2999226-x64.msu\" /quiet /norestart "
                   "[in ; cwd C:\\Prog]",
                   "start-hidden C:\\Prog\\vc_redist_x86.exe /q [in C:\\Prog; cwd C:\\Prog]"}));
  // Wusa.exe is ended at its limit while the file is still held; the redistributable runs anyway.
  const auto& log = p.fake.log;
  // Position of a line in the log. A line that is missing gives the log size, so the comparison
  // fails when it stands on the left.
  auto at = [&](const std::string& l) { return std::find(log.begin(), log.end(), l) - log.begin(); };
  // The hold has to outlast Wusa.exe, even when that is ended at its limit. 7 is the hold number
  // that the fake logs.
  EXPECT_LT(at("terminate Wusa.exe 1"), at("release 7"));
  EXPECT_LT(at("release 7"), at("wait C:\\Prog\\vc_redist_x86.exe"));

  // A file that fails the check is never handed to Wusa.exe.
  Pass unsignedFile;
  unsignedFile.fake.cwd = "C:\\Prog";
  unsignedFile.s.osUpdatePackage = "a.msu";
  unsignedFile.s.updateLocation = "https://dl.example/";
  runtimeStep(unsignedFile.s, "C:\\Prog\\vc.exe");
  // The two starts are wget.exe and the redistributable: the download happens, the check refuses
  // the file, and the step continues without the update. With no hold taken there is nothing to
  // release.
  EXPECT_EQ(unsignedFile.fake.only("start-hidden").size(), 2u);
  EXPECT_TRUE(unsignedFile.fake.only("release").empty());

  // No: nothing starts. A plain-http location: no OS update, the redistributable still runs.
  Pass no;
  no.fake.answers = {Answer::No};
  no.s.osUpdatePackage = "a.msu";
  runtimeStep(no.s, "C:\\Prog\\vc.exe");
  EXPECT_TRUE(no.fake.only("start-hidden").empty());
  Pass plain;
  plain.s.osUpdatePackage = "a.msu";
  plain.s.updateLocation = "http://dl.example/";
  runtimeStep(plain.s, "C:\\Prog\\vc.exe");
  // Not even wget.exe is started, as the location is judged before the download. This Pass sets no
  // current folder; the one in the log comes from runProgram, which switches to the folder of
  // vc.exe.
  EXPECT_EQ(plain.fake.only("start-hidden"),
            (Lines{"start-hidden C:\\Prog\\vc.exe /q [in C:\\Prog; cwd C:\\Prog]"}));
}

// Creates the three kinds of link, removes the Start Menu one again, and then makes each kind
// fail.
TEST(Links, DesktopStartMenuAndShellLinks) {
  Pass p;
  // The parents are listed too because createFolders walks every prefix of the Start Menu path;
  // only Vend and Prog are left for it to create.
  p.fake.folders.insert("c:\\users\\u\\desktop");
  p.fake.folders.insert("c:\\users\\u\\start menu\\programs");
  p.fake.folders.insert("c:\\users\\u\\start menu");
  p.fake.folders.insert("c:\\users\\u");
  p.fake.folders.insert("c:\\users");
  placeDesktopLink(p.s, "C:\\Prog\\o.exe", "C:\\Prog", "Ostravin", false);
  placeStartMenuEntry(p.s, "C:\\Prog\\o.exe", "C:\\Prog", "Ostravin", false);
  placeShellLinkEntry(p.s, "C:\\Prog\\docs\\index.html", "C:\\Prog\\Manual.lnk", false);
  EXPECT_EQ(p.fake.only("link"),
            (Lines{"link C:\\Users\\u\\Desktop\\Ostravin.lnk -> C:\\Prog\\o.exe [in C:\\Prog]",
                   "link C:\\Users\\u\\Start Menu\\Programs\\Vend\\Prog\\Ostravin.lnk -> "
                   "C:\\Prog\\o.exe [in C:\\Prog]",
                   "link C:\\Prog\\Manual.lnk -> C:\\Prog\\docs\\index.html [in C:\\Prog\\docs]"}));
  placeStartMenuEntry(p.s, "C:\\Prog\\o.exe", "C:\\Prog", "Ostravin", true);
  // The program folder goes before the vendor folder, and the Programs folder above them is not
  // touched.
  EXPECT_EQ(p.fake.only("rmdir"), (Lines{"rmdir C:\\Users\\u\\Start Menu\\Programs\\Vend\\Prog",
                                         "rmdir C:\\Users\\u\\Start Menu\\Programs\\Vend"}));
  EXPECT_FALSE(p.s.abort);

  // Missing Shell Folders values and failed links are error boxes.
  p.fake.shell.clear();
  placeDesktopLink(p.s, "t", "f", "X", false);
  placeStartMenuEntry(p.s, "t", "f", "X", false);
  placeShellLinkEntry(p.s, "C:\\t", "C:\\nowhere\\l.lnk", false);
  EXPECT_EQ(p.fake.boxes, (Lines{"Error|Cannot localize Desktop-Path.",
                                 "Error|Cannot localize Program-Directory.",
                                 "Error|Cannot create symbolic link: C:\\nowhere\\l.lnk"}));
  EXPECT_TRUE(p.s.abort);
}

// Tests the two checks on their own, then the removal that combines them.
TEST(RemoveNtService, OnlyNamedServicesOfTheInstallFolder) {
  const std::pair<const char*, bool> names[] = {
      {"OstravinSvc", true}, {"", false}, {"*", false}, {"a\\b", false}, {"a/b", false}};
  for (const auto& [n, ok] : names) EXPECT_EQ(serviceNameAllowed(n), ok) << n;
  // The refused rows are a folder that only shares the beginning "C:\Prog", a path that climbs out
  // through "..", a quoted program elsewhere with an inside path as its argument, and the install
  // folder itself without anything below it.
  const std::pair<const char*, bool> binaries[] = {
      {"C:\\Prog\\svc.exe", true},
      {"\"c:\\prog\\bin\\svc.exe\" -k run", true},
      {"\\??\\C:\\Prog\\drv.sys", true},
      {"C:\\Program\\svc.exe", false},
      {"C:\\Prog\\..\\Windows\\svc.exe", false},
      {"\"C:\\Windows\\svc.exe\" C:\\Prog\\x", false},
      {"C:\\Prog", false},
  };
  for (const auto& [b, ok] : binaries) EXPECT_EQ(binaryInsideFolder(b, "C:\\Prog"), ok) << b;

  Pass p;
  p.fake.services = {{"Inside", "\"C:\\Prog\\svc.exe\""}, {"Outside", "C:\\Windows\\svc.exe"}};
  removeNtService(p.s, "Inside");
  removeNtService(p.s, "Outside");
  removeNtService(p.s, "*");
  removeNtService(p.s, "Missing");
  // Only "Inside" leaves traces, in the order stop, delete, event-log source. The other three
  // calls log nothing, and the empty box list below shows that they are skipped silently, not
  // reported as errors.
  EXPECT_EQ(p.fake.log, (Lines{"stop-service Inside 10000 ms", "delete-service Inside",
                               "delete-eventlog Inside"}));
  EXPECT_TRUE(p.fake.boxes.empty());
}

}  // namespace
}  // namespace setup
