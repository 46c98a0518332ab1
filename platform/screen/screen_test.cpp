/*
 * Tests the coordinate arithmetic and URL scheme rules on their own, and the remaining actions
 * against a desktop session shared by one fixture. Those tests drive the real helper programs and
 * then look at the effect from outside, through display metrics, the key map, /proc or a file the
 * started program writes. State such as the clipboard and key bindings lives in the session, so it
 * carries over from one test to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <set>

#include "base/context.hpp"
#include "base/text.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/screen/display.hpp"
#include "platform/screen/input.hpp"

namespace velunor::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Metrics, DesktopOriginIsThePrimaryOutput) {
  // One output: desktop and root coordinates agree.
  DisplayMetrics one = metricsFromRoot(1920, 1080, 0, 0, 1920, 1080, 10, 20);
  EXPECT_EQ(one, (DisplayMetrics{1920, 1080, 0, 0, 1920, 1080, 10, 20, 1920, 1080}));
  // A 1280-wide output left of a 1920 by 1080 primary one.
  DisplayMetrics two = metricsFromRoot(3200, 1080, 1280, 0, 1920, 1080, 100, 5);
  // The pointer at root x 100 lies on the left output, 1180 pixels before the primary one's edge:
  // 100 - 1280 = -1180. The next check takes it back to 100.
  EXPECT_EQ(two, (DisplayMetrics{1920, 1080, -1280, 0, 3200, 1080, -1180, 5, 3200, 1080}));
  EXPECT_EQ(rootX(two, -1180), 100);
  EXPECT_EQ(rootY(two, 5), 5);
}

TEST(Launch, URLSchemes) {
  // The refused cases each break one rule: a one-letter scheme, no colon, a leading digit, nothing
  // after the colon, an empty scheme, a leading dash.
  struct Case {
    const char* target;
    bool scheme;
  } cases[] = {{"https://example.org", true}, {"mailto:a@b.c", true}, {"x-scheme+1.a:rest", true},
               {"C:\\Windows", false},        {"notes.txt", false},   {"1http://x", false},
               {"http:", false},              {":x", false},          {"-a:b", false}};
  for (auto& c : cases) EXPECT_EQ(hasURLScheme(c.target), c.scheme) << c.target;
}

class XDisplay : public ::testing::Test {
 protected:
  // The session starts once for the whole suite; a failed start is reported here with its message.
  static void SetUpTestSuite() {
    auto s = platform::testing::DesktopSession::start();
    ASSERT_TRUE(s) << s.error().message();
    session_ = std::move(*s);
  }
  static void TearDownTestSuite() { session_.reset(); }
  static std::unique_ptr<platform::testing::DesktopSession> session_;
  base::Context ctx = base::Context::background();
};
std::unique_ptr<platform::testing::DesktopSession> XDisplay::session_;

TEST_F(XDisplay, MetricsCaptureAndPointer) {
  auto src = openXDisplay();
  ASSERT_TRUE(src) << src.error().message();
  // Moving first gives the metrics below a known pointer position. The virtual left edge is 0
  // here, so desktop x 321 is also root x 321.
  ASSERT_FALSE(movePointer(ctx, 321, 123).error);
  auto m = (*src)->metrics();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->virtualWidth, 1280);
  EXPECT_EQ(m->virtualHeight, 800);
  EXPECT_EQ(m->screenshotWidth, 1280);
  EXPECT_EQ(m->virtualLeft, 0);
  EXPECT_EQ(m->cursorX, 321);
  EXPECT_EQ(m->cursorY, 123);
  auto img = (*src)->capture();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1280);
  EXPECT_EQ(img->rgb.size(), 1280u * 800 * 3);

  TempDir dir("velunor-screen-test-");
  std::string png = dir.file("shot.png");
  ASSERT_TRUE(writePng(png, *img));
  auto bytes = readFile(png);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(1, 3), "PNG");
  struct stat st{};
  ASSERT_EQ(::stat(png.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The parent folder does not exist, so creating the temporary file beside the target fails.
  EXPECT_FALSE(writePng(dir.file("no/such/dir.png"), *img));
}

TEST_F(XDisplay, ClipboardKeepsTextWholeAndReadsEmptyWithoutOwner) {
  // This read has to come before the write, after which an xclip stays behind as owner.
  auto empty = readClipboard(ctx);
  EXPECT_FALSE(empty.error) << empty.error->message();
  EXPECT_EQ(empty.output, "");

  // Quotes, $HOME, backticks, non-ASCII letters, a newline, a tab and a trailing space would show
  // up shell expansion, re-encoding or trimming.
  std::string text = "it's \"$HOME\" `date` ’ü\n  two\tlines ";
  auto w = writeClipboard(ctx, text);
  ASSERT_FALSE(w.error) << w.error->message() << w.output;
  auto r = readClipboard(ctx);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.output, text);
}

// Where each keysym sits at the first level, 0 when no key has it there.
std::vector<int> firstLevelKeys(const std::vector<KeySym>& syms) {
  // A new connection for each call fetches the key map afresh, where a kept one could answer from
  // Xlib's cached copy.
  Display* d = XOpenDisplay(nullptr);
  std::vector<int> out;
  for (KeySym s : syms) {
    KeyCode code = XKeysymToKeycode(d, s);
    // XKeysymToKeycode may return a key that has the symbol at another level, such as with Shift,
    // so the first level is checked as well.
    out.push_back(code && XkbKeycodeToKeysym(d, code, 0, 0) == s ? code : 0);
  }
  XCloseDisplay(d);
  return out;
}

TEST_F(XDisplay, CharactersOffTheKeyboardAreBoundOnceAndStay) {
  // ë, Ü and ’ (a Unicode keysym), which a plain US map does not have; 'a' it has.
  const std::vector<KeySym> syms{0xeb, 0xdc, 0x1002019};
  for (int code : firstLevelKeys(syms)) ASSERT_EQ(code, 0);
  ASSERT_TRUE(bindCharactersOf("Zoë Ü’ a"));
  auto bound = firstLevelKeys(syms);
  for (int code : bound) EXPECT_NE(code, 0);
  EXPECT_EQ(std::set<int>(bound.begin(), bound.end()).size(), 3u);
  // Binding again takes no new key.
  ASSERT_TRUE(bindCharactersOf("ëÜ’"));
  EXPECT_EQ(firstLevelKeys(syms), bound);
}

TEST_F(XDisplay, ProgramsReportTheirOutputAndEndWithTheContext) {
  auto failed = runActionProgram(ctx, {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "exit status 3");
  // Both lines in this order show that standard error shares the capture with standard output.
  EXPECT_EQ(failed.output, "out\nerr\n");
  auto missing = runActionProgram(ctx, {"velunor-no-such-program"});
  EXPECT_TRUE(missing.error);

  TempDir dir("velunor-action-test-");
  std::string pidFile = dir.file("pid");
  auto [c, cancel] = ctx.withCancel();
  std::thread stopper([&, cancel = cancel] {
    for (int i = 0; i < 4000 && !fileExists(pidFile); ++i) ctx.waitFor(5ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The sleep's pid is written under another name and moved into place, so the stopper thread
  // cancels after the file is complete. The final wait keeps the shell running until then.
  auto ended = runActionProgram(c, {"/bin/sh", "-c", "sleep 30 & echo $! > " + pidFile + ".tmp; mv " + pidFile +
                                                         ".tmp " + pidFile + "; wait"});
  stopper.join();
  ASSERT_TRUE(ended.error);
  EXPECT_TRUE(ended.error->is(base::ErrorKind::Cancelled));
  // Ending well before the 30 s sleep could finish shows that the cancellation stopped the run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The sleep the shell started went with it.
  auto pid = readFile(pidFile);
  ASSERT_TRUE(pid);
  std::string proc = "/proc/" + base::trim(*pid);
  // In /proc's stat the state follows the name in parentheses, so ") Z" marks a zombie: killed but
  // not yet reaped, which counts as ended. The loop allows 6000 rounds of 5 ms, 30 s.
  for (int i = 0; i < 6000 && fileExists(proc + "/stat") && !readFile(proc + "/stat").value_or("").contains(") Z"); ++i)
    ctx.waitFor(5ms);
  EXPECT_TRUE(!fileExists(proc + "/stat") || readFile(proc + "/stat").value_or("").contains(") Z"));
}

TEST_F(XDisplay, LaunchStartsProgramsWithWholeArgumentsAndRefusesUnknownTargets) {
  TempDir dir("velunor-launch-test-");
  std::string stub = dir.file("stub.sh");
  std::string log = dir.file("argv.log");
  // The stub prints one argument per line and moves the finished log into place, so the log's
  // existence means it is complete.
  ASSERT_TRUE(writeFileAtomic(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + ".tmp\nmv " +
                                        log + ".tmp " + log + "\n",
                              0755));
  // "a b" staying one line and $HOME staying literal show that no shell splits or expands the
  // arguments.
  auto started = launchTarget(ctx, stub, {"a b", "$HOME", "--x='y'"});
  ASSERT_FALSE(started.error) << started.error->message();
  // The program starts on its own: 30 s at most on a loaded machine.
  for (int i = 0; i < 6000 && !fileExists(log); ++i) ctx.waitFor(5ms);
  auto args = readFile(log);
  ASSERT_TRUE(args) << "the launched program never wrote " << log;
  EXPECT_EQ(*args, "a b\n$HOME\n--x='y'\n");

  // The path has a slash, does not exist and has no scheme, so it reaches launchTarget's final
  // refusal.
  auto unknown = launchTarget(ctx, dir.file("nothing-here"), {});
  ASSERT_TRUE(unknown.error);
  EXPECT_THAT(unknown.error->message(), HasSubstr("no such program, file, folder or URL"));
  EXPECT_EQ(unknown.output, "");
}

}  // namespace
}  // namespace velunor::platform
