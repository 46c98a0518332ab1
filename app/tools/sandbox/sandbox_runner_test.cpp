#include "app/tools/sandbox/sandbox_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/sandbox/sandbox_test_util.hpp"
#include "app/tools/sandbox/sandbox_tools.hpp"
#include "app/tools/sandbox/validated_release.hpp"
#include "app/tools/tables.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;

// Pure path arithmetic: "/ws" need not exist. The path is trimmed and normalised before it is
// judged, so " ./a/../b " gives "/ws/b", while "a/../../x" climbs one level above the base and
// fails. "..notes.txt" guards against a plain prefix test for two dots, since there they are part
// of a file name.
TEST(SandboxPaths, RelativePathsStayInside) {
  struct {
    std::string rel, want, error;
  } cases[] = {
      {"a/b.txt", "/ws/a/b.txt", ""},
      {" ./a/../b ", "/ws/b", ""},
      {"..notes.txt", "/ws/..notes.txt", ""},
      {"../x.txt", "", "sandbox file path \"../x.txt\" escapes the sandbox workspace"},
      {"a/../../x", "", "sandbox file path \"a/../../x\" escapes the sandbox workspace"},
      {"/x.txt", "", "sandbox file paths must be relative, got \"/x.txt\""},
      {"  ", "", "sandbox relative path is required"},
  };
  // An empty error field marks a case that must succeed; the other cases must match their message
  // to the letter, including the path as the caller wrote it.
  for (const auto& c : cases) {
    auto r = safeSandboxRelativePath("/ws", c.rel);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Receipts live in a store shared by the whole process, so each test starts by clearing it under
// its lock; otherwise a receipt from an earlier test could still be found.
class SandboxRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lk(validatedReleases().mu);
    validatedReleases().byReceipt.clear();
  }
  // For calls that must yield a ToolResult. A command that fails or times out still yields one,
  // with "ok" false, so those tests can use this too. Tests that expect a refusal call Execute
  // directly, because an error here is recorded as a test failure and turned into an empty result.
  ToolResult call(const std::shared_ptr<Tool>& t, const std::string& args) {
    auto parsed = base::json::parseOrdered(args);
    EXPECT_TRUE(parsed) << args;
    if (!parsed) return {};
    auto r = t->Execute(base::Context::background(), *parsed);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : ToolResult{};
  }
  FileAccessPolicy policy() { return {dir_.path(), false}; }
  platform::TempDir dir_;
};

TEST_F(SandboxRun, RunsTheEngineWithItsBounds) {
  testing::FakeEngine engine(dir_.path());
  auto tool = NewRunCodeInSandboxTool(policy());
  auto r = call(tool, R"J({"code":"print(1)"})J");
  auto run = engine.lastRun();
  // The 22 fixed arguments compared below plus the two for the container's name.
  ASSERT_EQ(run.size(), 24u);
  std::string ws = r.result["workspacePath"];
  EXPECT_EQ(run[2], "--name");
  // The prefix is 16 characters long, so a length of 32 leaves 16 for the random part, which the
  // next check requires to be lower-case hex.
  EXPECT_TRUE(base::startsWith(run[3], "velunor-sandbox-") && run[3].size() == 32) << run[3];
  EXPECT_EQ(run[3].find_first_not_of("0123456789abcdef", 16), std::string::npos);
  // The name differs from run to run, so its flag and value are cut out before the exact
  // comparison.
  run.erase(run.begin() + 2, run.begin() + 4);
  EXPECT_EQ(run, (std::vector<std::string>{"run", "--rm", "--workdir", "/workspace", "--memory", "1g", "--cpus", "2",
                                           "--pids-limit", "256", "--cap-drop", "ALL", "--security-opt",
                                           "no-new-privileges", "--network", "none", "-v", ws + ":/workspace",
                                           "python:3.12-slim", "sh", "-lc", "python 'main.py'"}));
  EXPECT_TRUE(base::startsWith(ws, dir_.file(".velunor/sandboxes/code-run-")));
  // Without preserveSandbox the run's folder is gone by the time the result is returned, though
  // its path is still reported.
  EXPECT_FALSE(platform::isDirectory(r.result["sandboxRoot"]));

  // With the network allowed there is no network argument at all; the install part leads.
  r = call(tool, R"J({"code":"x","runtime":"JS","allowNetwork":true,"allowPackageInstall":true,"packages":[" left-pad "],"args":["a b"]})J");
  // This call also covers the clean-up of arguments: "JS" selects node in spite of its case, "
  // left-pad " loses its spaces, and the argument "a b" stays one shell word through its quotes.
  run = engine.lastRun();
  EXPECT_EQ(std::find(run.begin(), run.end(), "--network"), run.end());
  // Installation and script are one shell line joined by "&&", so the script does not start when
  // the install fails.
  EXPECT_EQ(run.back(), "npm install --no-save --no-package-lock 'left-pad' && node 'main.mjs' 'a b'");
  EXPECT_EQ(r.result["installCommand"], "npm install --no-save --no-package-lock 'left-pad'");
  EXPECT_EQ(r.result["allowPackageInstall"], true);

  // A failing run: its code, output and the line count of everything it printed.
  r = call(tool, R"J({"code":"printf 'a\n\n  \nb\n'; printf 'c' >&2; exit 3","runtime":"shell","compactOutput":"no"})J");
  EXPECT_EQ(r.result["ok"], false);
  EXPECT_EQ(r.result["exitCode"], 3);
  // Standard output holds "a", an empty line, a line of two spaces and "b"; standard error holds
  // "c". Blank lines are not counted, which leaves a, b and c.
  EXPECT_EQ(r.result["lineCount"], 3);
  // The string "no" is understood as a switch turned off, and with compaction off the mode is
  // reported as "truncated".
  EXPECT_EQ(r.result["outputMode"], "truncated");
  EXPECT_EQ(r.summary, "sandbox code run exited with code 3.\n" + r.result["output"].get<std::string>());
  EXPECT_EQ(r.result["timedOut"], false);
}

TEST_F(SandboxRun, OutputFilesComeBackOrSayWhy) {
  testing::FakeEngine engine(dir_.path());
  // The input file out/keep.txt is there to create the folder "out"; the script's redirection into
  // out/r.txt would fail without it.
  auto r = call(NewRunCodeInSandboxTool(policy()),
                R"J({"code":"touch empty.txt; printf 'a\\0b' > bin.dat; echo hi > out/r.txt","runtime":"sh",
                    "inputFiles":{"out/keep.txt":"k"},"outputFiles":[" empty.txt ","bin.dat","out/r.txt","gone.txt","../x"]})J");
  // Two of the five requested outputs cannot be read, yet the run passes: a missing output is
  // reported in its own entry and does not change the verdict on the command.
  EXPECT_EQ(r.result["ok"], true) << r.result.dump(1);
  const OJson& f = r.result["outputFiles"];
  ASSERT_EQ(f.size(), 5u);
  // Entries keep the order of the request. The name comes back trimmed, and an empty file gets
  // placeholder text, so its size of 0 is what tells it from a file with that text.
  EXPECT_EQ(f[0], (OJson{{"path", "empty.txt"}, {"content", "(no output)"}, {"size", 0}}));
  // The shell's printf turns \0 into a NUL byte, so the file is 'a', NUL, 'b', and the content is
  // replaced by a note of its size.
  EXPECT_EQ(f[1]["content"], "binary file (3 bytes)");
  // The file holds "hi" and a newline: the content drops the newline, while the size in the
  // summary below still counts 3 bytes.
  EXPECT_EQ(f[2]["content"], "hi");
  EXPECT_TRUE(f[3].contains("error"));
  EXPECT_EQ(f[4]["error"], "sandbox file path \"../x\" escapes the sandbox workspace");
  EXPECT_NE(r.summary.find("\n\nSandbox output files:\nempty.txt (0 bytes)\nbin.dat (3 bytes)\nout/r.txt (3 bytes)\ngone.txt (error: "),
            std::string::npos)
      << r.summary;
}

// The run's code may leave links where its outputs should be; the host never reads through them.
TEST_F(SandboxRun, OutputLinksAreRefusedUnread) {
  testing::FakeEngine engine(dir_.path());
  platform::TempDir host;
  ASSERT_TRUE(platform::writeFileAtomic(host.file("secret.txt"), "HOST-SECRET"));
  // The fake engine runs this on the host, so the links really lead to the secret file and to
  // /etc. The link d/near points at a file inside the workspace and must be refused as well: the
  // rule is about links, not about where they lead.
  std::string code = "echo fine > ok.txt; ln -s '" + host.file("secret.txt") + "' out.txt; ln -s '" + host.path() +
                     "' sub; ln -s /etc etc; mkdir -p d; ln -s ../ok.txt d/near; mkfifo pipe; mkdir folder";
  OJson args{{"code", code},
             {"runtime", "sh"},
             {"outputFiles", {"ok.txt", "out.txt", "sub/secret.txt", "etc/passwd", "d/near", "pipe", "folder"}}};
  auto r = call(NewRunCodeInSandboxTool(policy()), args.dump());
  ASSERT_EQ(r.result["ok"], true) << r.result.dump(1);
  const OJson& f = r.result["outputFiles"];
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0]["content"], "fine");
  // The message names the first element that is a link, so "sub/secret.txt" is refused because of
  // "sub", before the file behind it is looked at.
  std::pair<std::string, std::string> refused[] = {
      {"out.txt", "refused, not read: out.txt is a symbolic link"},
      {"sub/secret.txt", "refused, not read: sub is a symbolic link"},
      {"etc/passwd", "refused, not read: etc is a symbolic link"},
      {"d/near", "refused, not read: d/near is a symbolic link"},
      {"pipe", "refused, not read: pipe is not a regular file"},
      {"folder", "refused, not read: folder is not a regular file"},
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    // Entry 0 is the readable ok.txt, hence the shift by one. Comparing the whole object also
    // proves that no "content" or "size" is present beside the error.
    EXPECT_EQ(f[i + 1], (OJson{{"path", refused[i].first}, {"error", refused[i].second}}));
    EXPECT_NE(r.summary.find(refused[i].first + " (error: " + refused[i].second + ")"), std::string::npos) << r.summary;
  }
  std::string all = r.result.dump() + r.summary;
  EXPECT_EQ(all.find("HOST-SECRET"), std::string::npos);
  // "root:" is how the first entry of a usual /etc/passwd starts, so it would show up if that file
  // had been read.
  EXPECT_EQ(all.find("root:"), std::string::npos);
}

// A link at the tools' folder, or at the folder of runs below it, would stage the run outside.
TEST_F(SandboxRun, AHelperFolderLinkIsRefused) {
  testing::FakeEngine engine(dir_.path());
  platform::TempDir outside;
  for (const char* at : {".velunor", ".velunor/sandboxes"}) {
    std::error_code ec;
    // Removes the previous round's link or folder; remove_all deletes a link itself and does not
    // go into its target, so "outside" stays as it was.
    fs::remove_all(dir_.file(".velunor"), ec);
    ASSERT_TRUE(platform::makeDirs(dir_.file(".velunor")));
    // In the first round the link takes the place of .velunor itself, so the folder just made must
    // go. In the second round it stays as the real parent of the linked "sandboxes".
    if (std::string(at) == ".velunor") fs::remove(dir_.file(".velunor"));
    fs::create_symlink(outside.path(), dir_.file(at));
    auto r = NewRunCodeInSandboxTool(policy())->Execute(base::Context::background(),
                                                        OJson{{"code", "echo hi > x.txt"}, {"runtime", "sh"}});
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().message(), "create sandbox base directory: helper folder \"" + dir_.file(at) +
                                       "\" is a symbolic link; Velunor writes its helper files only into a real folder");
    EXPECT_TRUE(fs::is_empty(outside.path())) << at;
    // Asking the engine for "info" is allowed, but the refusal has to come before a container is
    // started.
    for (const auto& c : engine.calls()) EXPECT_NE(c[0], "run") << at;
  }
}

// The project folder's parent and a link to an outside project change places while runs copy it:
// no run sees the outside file.
TEST_F(SandboxRun, ASwappedProjectFolderIsNotCopiedFromOutside) {
  testing::FakeEngine engine(dir_.path());
  platform::TempDir outside;
  // Both trees have the same layout and differ in the marker's text alone, so the output tells
  // which of them was copied.
  ASSERT_TRUE(platform::makeDirs(dir_.file("proj/app/src")));
  ASSERT_TRUE(platform::writeFileAtomic(dir_.file("proj/app/src/marker.txt"), "inside\n", 0644));
  ASSERT_TRUE(platform::makeDirs(outside.file("proj/app/src")));
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("proj/app/src/marker.txt"), "outside\n", 0644));
  fs::create_symlink(outside.file("proj"), dir_.file("swap"));
  auto tool = NewSmokeTestInSandboxTool(policy());
  OJson args{{"path", "proj/app"}, {"runtime", "shell"}, {"command", "cat src/marker.txt"}};
  int leaked = 0, copied = 0;
  {
    testing::LinkSwapper swapper(dir_.file("proj"), dir_.file("swap"));
    for (int i = 0; i < 150; ++i) {
      auto r = tool->Execute(base::Context::background(), args);
      // A refusal is a fair outcome while the folder is being swapped; what counts is that a run
      // that does go through prints no outside text.
      if (!r) continue;  // refused at the check or on the way in
      std::string out = r->result["output"];
      if (out.find("outside") != std::string::npos) ++leaked;
      if (out.find("inside") != std::string::npos) ++copied;
    }
  }
  EXPECT_EQ(leaked, 0);
  // Once the swapper is out of scope the same call has to succeed, so a tool that refused
  // everything could not pass this test.
  auto r = tool->Execute(base::Context::background(), args);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["ok"], true);
  EXPECT_EQ(r->result["output"], "inside");
  // The outside tree still has exactly the entries made above, so no run staged its folder there
  // either.
  EXPECT_EQ(testing::treeOf(outside.path()), (std::vector<std::string>{"proj", "proj/app", "proj/app/src",
                                                                       "proj/app/src/marker.txt"}));
}

// The same for a code run's working folder: its run folder is never made outside.
TEST_F(SandboxRun, ASwappedWorkingFolderGetsNoRunFolderOutside) {
  testing::FakeEngine engine(dir_.path());
  platform::TempDir outside;
  ASSERT_TRUE(platform::makeDirs(dir_.file("d/w")));
  ASSERT_TRUE(platform::makeDirs(outside.file("d/w")));
  fs::create_symlink(outside.file("d"), dir_.file("l"));
  auto tool = NewRunCodeInSandboxTool(policy());
  OJson args{{"code", "echo hi > x.txt"}, {"runtime", "shell"}, {"workingDir", "d/w"}};
  {
    testing::LinkSwapper swapper(dir_.file("d"), dir_.file("l"));
    // Results are ignored because both success and refusal are fine during the race; the proof is
    // the outside tree checked afterwards.
    for (int i = 0; i < 100; ++i) (void)tool->Execute(base::Context::background(), args);
  }
  // A run folder staged through the link would show here as d/w/.velunor with its contents.
  EXPECT_EQ(testing::treeOf(outside.path()), (std::vector<std::string>{"d", "d/w"}));
  auto r = tool->Execute(base::Context::background(), args);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["ok"], true);
}

TEST_F(SandboxRun, NoEngineOrNoDaemon) {
  platform::ScopedEnv path("PATH", "/usr/bin:/bin");
  auto r = call(NewRunCodeInSandboxTool(policy()), R"J({"code":"print(1)"})J");
  EXPECT_EQ(r.result["runtimeFound"], false);
  EXPECT_EQ(r.result["runtimeName"], "");
  EXPECT_EQ(r.summary, "Velunor could not find Docker or Podman on this machine, so sandbox execution is not available yet.");
  // The engine is looked for before anything is staged, so a machine without one gets no helper
  // folder in its workspace.
  EXPECT_FALSE(platform::isDirectory(dir_.file(".velunor")));

  // An engine whose "info" outlasts the window counts as not running.
  testing::FakeEngine slow(dir_.path(), "podman", 5);
  // The fake's "info" sleeps 5 seconds against a window of 750 ms. The engine is therefore found
  // by name but not ready, which gives a different summary from the one above.
  r = call(NewRunCodeInSandboxTool(policy()), R"J({"code":"print(1)"})J");
  EXPECT_EQ(r.result["runtimeName"], "podman");
  EXPECT_EQ(r.result["daemonReady"], false);
  EXPECT_EQ(r.summary,
            "Velunor found podman, but its sandbox daemon is not running yet. Start Docker Desktop or Podman, then try "
            "the sandbox tool again.");
  EXPECT_FALSE(platform::isDirectory(dir_.file(".velunor")));
}

TEST_F(SandboxRun, TheRealClientWithoutADaemon) {
  // Uses the machine's own client instead of the fake, so the readiness check meets a real "info"
  // call. The expectation holds where that client has no daemon to answer it.
  auto docker = platform::lookPath("docker", platform::getEnv("PATH"));
  if (!docker) GTEST_SKIP() << "no docker client on this machine";
  auto r = call(NewRunCodeInSandboxTool(policy()), R"J({"code":"print(1)"})J");
  EXPECT_EQ(r.result["daemonReady"], false) << r.result.dump();
}

TEST_F(SandboxRun, ATimedOutRunRemovesItsContainer) {
  testing::FakeEngine engine(dir_.path());
  // The requested 1 second is raised to the minimum of 5, which is why the summary speaks of 5
  // seconds and the test takes about that long.
  auto r = call(NewRunCodeInSandboxTool(policy()), R"J({"code":"sleep 60","runtime":"sh","timeoutSeconds":1,"preserveSandbox":false})J");
  EXPECT_EQ(r.result["timedOut"], true);
  EXPECT_EQ(r.result["ok"], false);
  EXPECT_FALSE(r.result.contains("validationReceipt"));
  EXPECT_TRUE(base::startsWith(r.summary, "sandbox code run timed out after 5 seconds.\n")) << r.summary;
  // Arguments 2 and 3 of a run are "--name" and the container's name. Stopping the client does not
  // by itself stop a container, so the last call has to remove it by that name.
  std::string name = engine.lastRun()[3];
  auto calls = engine.calls();
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"rm", "-f", name}));
  EXPECT_FALSE(platform::isDirectory(r.result["sandboxRoot"]));
}

TEST_F(SandboxRun, APreservedPassingRunCanBePublished) {
  testing::FakeEngine engine(dir_.path());
  auto r = call(NewRunPythonHelperInSandboxTool(policy()),
                R"J({"script":"unused","filename":"it's.py","inputFiles":{"dist/app.js":"ok"},"preserveSandbox":true})J");
  // The fake runs the command on this machine; "python" may be missing here, so check the quoting
  // and publish a shell run instead.
  EXPECT_EQ(r.result["command"], "python 'it'\"'\"'s.py'") << r.summary;
  r = call(NewRunCodeInSandboxTool(policy()), R"J({"code":"echo built > dist.txt","runtime":"sh","preserveSandbox":true})J");
  ASSERT_EQ(r.result["ok"], true);
  std::string receipt = r.result["validationReceipt"];
  EXPECT_EQ(receipt.size(), 48u);
  EXPECT_TRUE(platform::isDirectory(r.result["sandboxRoot"]));
  auto publish = NewPublishValidatedBuildTool(policy());
  // The upper-case ending shows that the check for a zip file name ignores case.
  auto p = call(publish, R"J({"validationReceipt":")J" + receipt + R"J(","outputPath":"release.ZIP"})J");
  EXPECT_EQ(p.result["validatedCommand"], "sh 'main.sh'");
  auto bytes = platform::readFile(dir_.file("release.ZIP"));
  ASSERT_TRUE(bytes);
  // The reported hash is compared with the bytes read back from disk, so it describes the finished
  // file.
  EXPECT_EQ(p.result["sha256"], base::crypto::sha256Hex(*bytes));
  struct stat st{};
  ASSERT_EQ(::stat(dir_.file("release.ZIP").c_str(), &st), 0);
  // The published archive can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A receipt is good for one publication: the first call used it up, so a second call fails even
  // with a new output path.
  auto again = publish->Execute(base::Context::background(), {{"validationReceipt", receipt}, {"outputPath", "again.zip"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "validation receipt is missing or expired; rerun validation");
}

}  // namespace
}  // namespace velunor::tools
