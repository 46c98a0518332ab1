/*
 * Checks script runs from two sides. The first tests start real shell commands and look at the
 * order of output, the error text and what is left of a process after cancellation. The later ones
 * set a ScopedDesktopRunner, so no step is performed: they look at the script text a runner
 * receives, and at how OCR output handed back by the fake is decoded or refused.
 */
#include "app/tools/desktop/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/tools/desktop/ocr.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using namespace std::chrono_literals;

// Wraps each argument list in a Command step, so the tests need no X display. The script text is a
// mere label here, as performDesktopSteps reads the steps alone.
DesktopScript commands(std::vector<std::vector<std::string>> argvs) {
  DesktopScript s{"test", {}};
  for (auto& a : argvs) s.steps.push_back(step::Command{a});
  return s;
}

TEST(Runner, OutputInOrderTrimmedAndFailuresCarryIt) {
  auto ctx = base::Context::background();
  auto value = runDesktopPowerShellOutput(ctx, commands({{"/bin/sh", "-c", "echo; echo; echo value; echo"}}));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "value");
  // Standard error counts as output too, and the second command's line follows the first command's
  // two.
  auto both = runDesktopPowerShellOutput(ctx, commands({{"/bin/sh", "-c", "echo a; echo b >&2"}, {"/bin/echo", "c"}}));
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "a\nb\nc");

  // The output at the failure is "first\nbad\n", which is trimmed inside the parentheses. "never"
  // is missing because the third step does not start.
  auto failed = runDesktopPowerShell(ctx, commands({{"/bin/echo", "first"}, {"/bin/sh", "-c", "echo bad >&2; exit 3"},
                                                    {"/bin/echo", "never"}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 3 (first\nbad)");
  // A step that prints nothing still gets its parentheses, so the message format stays the same.
  auto silent = runDesktopPowerShell(ctx, commands({{"/bin/sh", "-c", "exit 1"}}));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "exit status 1 ()");
  auto missing = runDesktopPowerShell(ctx, commands({{"/nonexistent/program"}}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().ends_with(" ()")) << missing.error().message();
}

// Cancels from a second thread once the first shell has written its pid, then checks the error,
// the elapsed time, the second step and the process itself.
TEST(Runner, ContextEndKillsTheRunningStepAndStopsTheRun) {
  platform::TempDir dir("velunor-runner-test-");
  std::string pidFile = dir.file("pid");
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::thread stopper([&, cancel = cancel] {
    // The shell creates the file before it writes the pid: wait for the whole line.
    auto written = [&] {
      auto text = platform::readFile(pidFile);
      return text && text->ends_with('\n');
    };
    // Polls for at most about 20 seconds (4000 times 5 ms) and then cancels anyway, so a shell
    // that fails to write its pid cannot leave the run waiting for the full sleep.
    for (int i = 0; i < 4000 && !written(); ++i) base::Context::background().waitFor(5ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = runDesktopPowerShell(ctx, commands({{"/bin/sh", "-c", "echo started; echo $$ > " + pidFile + "; sleep 30"},
                                               {"/bin/sh", "-c", "echo $$ > " + dir.file("second")}}));
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::ErrorKind::Cancelled));
  EXPECT_EQ(r.error().message(), "context canceled (started)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The second command would have created this file, so its absence shows that the run stopped.
  EXPECT_FALSE(platform::fileExists(dir.file("second")));
  auto pid = platform::readFile(pidFile);
  ASSERT_TRUE(pid);
  ASSERT_FALSE(base::trim(*pid).empty());
  // A killed process keeps its /proc entry until its parent has waited for it, so this checks that
  // the shell was reaped as well as killed.
  EXPECT_FALSE(platform::fileExists("/proc/" + base::trim(*pid) + "/cmdline"));

  // Waits end with the context too.
  auto [c2, cancel2] = base::Context::background().withCancel();
  cancel2();
  auto waited = runDesktopPowerShell(c2, waitScript(60000));
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is(base::ErrorKind::Cancelled));
}

TEST(Runner, ReplacedRunnerSeesTheScript) {
  std::vector<std::string> seen;
  // The padded answer shows that trimming also applies to what a replacement returns.
  ScopedDesktopRunner fake([&](const base::Context&, const DesktopScript& s) -> base::Result<std::string> {
    seen.push_back(s.text);
    return std::string("  out \n");
  });
  auto out = runDesktopPowerShellOutput(base::Context::background(), waitScript(1));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "out");
  EXPECT_EQ(seen, std::vector<std::string>{"Start-Sleep -Milliseconds 1"});
}

TEST(OcrDecoding, LastLineIsTheAnswer) {
  std::string answer;
  // Holds answer by reference, so each assignment below sets what the next OCR call receives.
  ScopedDesktopRunner fake([&](const base::Context&, const DesktopScript&) -> base::Result<std::string> { return answer; });
  auto ctx = base::Context::background();
  // Two lines of diagnostics come before the base64 line, and decoding must skip them.
  answer = "WARNING: slow\nEstimating resolution\n" +
           base::base64::encode(R"({"imagePath":"a.png","text":"Hi there","lines":[{"text":"Hi there","words":)"
                                R"([{"text":"Hi","x":1,"y":2,"width":3,"height":4}]}],"virtualLeft":-1280})") +
           "\n";
  auto p = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ImagePath, "a.png");
  EXPECT_EQ(p->VirtualLeft, -1280);
  ASSERT_EQ(p->Lines.size(), 1u);
  EXPECT_EQ(p->Lines[0].Words[0].Height, 4);

  // Empty output gets past the base64 stage and fails as JSON, whereas text that is not base64
  // fails earlier; the two prefixes tell the cases apart.
  answer = "";
  auto empty = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("parse OCR result: ")) << empty.error().message();
  answer = "not base64!";
  auto bad = executeWindowsOCR(ctx, windowsScreenCaptureOCRScript());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decode OCR result: ")) << bad.error().message();
}

}  // namespace
}  // namespace velunor::tools
