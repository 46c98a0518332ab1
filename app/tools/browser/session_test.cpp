// The session against Debian's browser and pages of our own loopback server.
#include "app/tools/browser/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "base/log.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "app/tools/browser/profile_watch_test_util.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"
#include "platform/process_group_test_util.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using base::Context;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Serves the test pages on loopback. The special paths differ in one trait: /never does not finish
// loading, /login asks for a password, /count numbers its visits, /cut ends its preview inside a
// character. Every other path, a favicon request included, gets the plain page and leaves the
// count alone.
struct Fixture {
  std::atomic<int> counted{0};
  http::Server server{[this](http::ResponseWriter& w, http::Request& r) { serve(w, r); }};

  Fixture() { EXPECT_TRUE(server.listen("127.0.0.1:0")); }
  std::string url(const std::string& path) { return server.address().insert(0, "http://") + path; }

  void serve(http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    const std::string& p = r.url.path;
    if (p == "/never") {
      // Headers and the start of a page, then nothing until the browser goes away.
      (void)w.write("<html><head><title>Slow</title></head><body><p>loading");
      (void)w.flush();
      // Returning here would end the response and let the page load; while it waits, readyState
      // stays "loading".
      r.ctx.wait();
      return;
    }
    if (p == "/login") {
      (void)w.write("<html><head><title>Account</title></head><body><form><input type=password></form></body></html>");
    } else if (p == "/count") {
      (void)w.write("<html><head><title>Count</title></head><body>hit " + std::to_string(++counted) + "</body></html>");
    } else if (p == "/cut") {
      // The preview's 480 units end inside the emoji's surrogate pair.
      (void)w.write("<html><body>" + std::string(479, 'a') + "\xF0\x9F\x98\x80" + "</body></html>");
    } else {
      (void)w.write("<html><head><title>Fixture</title></head><body><h1>Hello</h1><p>Some text.</p></body></html>");
    }
  }
};

// Gives each test its own pages and profile folder and counts browser starts through the log.
// Comparing starts with the expected number is how the tests tell a reused browser from a
// restarted one.
class Session : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  platform::TempDir profileRoot;
  // Puts the profiles below this test's own folder, where profiles() counts them; a session made
  // without it uses the private temporary folder.
  HeadlessBrowserOptions own(HeadlessBrowserOptions o = {}) {
    o.profileRoot = profileRoot.path();
    return o;
  }
  size_t profiles() { return profilesIn(profileRoot.path()); }
  Fixture site;
  std::atomic<int> starts{0};
  std::mutex mu;
  std::condition_variable started;

  void SetUp() override {
    base::log::setSink([this](std::string_view line) {
      if (line.find("msg=\"hidden browser started\"") == std::string_view::npos) return;
      // The count changes under the mutex so that waitForStart cannot check it and then miss the
      // notification.
      std::lock_guard lk(mu);
      ++starts;
      started.notify_all();
    });
  }
  void waitForStart() {
    std::unique_lock lk(mu);
    started.wait(lk, [&] { return starts > 0; });
  }
  // The sink captures this fixture, so it must be replaced before the fixture is destroyed.
  void TearDown() override { base::log::resetSink(); }

};

TEST_F(Session, OpensPagesReadsTheirStateAndReloads) {
  // Made without own(), because the profile path checked below is the one in the private temporary
  // folder.
  HeadlessBrowserSession s;
  auto ctx = Context::background();
  auto home = s.openWithRetry(ctx, site.url("/"), false);
  ASSERT_TRUE(home) << home.error().message();
  EXPECT_EQ((*home)["pageReady"], true);
  EXPECT_EQ((*home)["title"], "Fixture");
  EXPECT_EQ((*home)["previewText"], "Hello Some text.");
  EXPECT_EQ(s.currentURL(), site.url("/"));
  EXPECT_EQ(s.title(), "Fixture");
  EXPECT_EQ(s.launchMode(), "headless");
  EXPECT_THAT(s.profileDir(), StartsWith(platform::privateTempDir().value() + "/velunor-hidden-browser-"));

  // Without a scheme, as a model writes it.
  auto login = s.openWithRetry(ctx, "'" + site.url("/login").substr(7) + "'.", false);
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_EQ((*login)["url"], site.url("/login"));
  EXPECT_EQ((*login)["readyReason"], "login-required");
  EXPECT_EQ((*login)["pageReady"], false);
  EXPECT_EQ((*login)["loginRequired"], true);
  EXPECT_EQ((*login)["needsUserLogin"], true);
  EXPECT_EQ((*login)["userActionRequired"], true);
  // A sign-in page is usable: the tools act on it.
  EXPECT_TRUE(s.ensureUsablePage(ctx, 2s));

  auto cut = s.openWithRetry(ctx, site.url("/cut"), false);
  ASSERT_TRUE(cut) << cut.error().message();
  // 479 letters plus an emoji of two UTF-16 units make 481. The preview of 480 keeps only the
  // first half of the pair, which comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ((*cut)["bodyTextLength"], 481);
  EXPECT_EQ((*cut)["previewText"], std::string(479, 'a') + "\xEF\xBF\xBD");

  ASSERT_TRUE(s.openWithRetry(ctx, site.url("/count"), false));
  auto reloaded = s.reload(ctx);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  // One visit by opening and one by reloading: a page taken from a cache would still say "hit 1".
  EXPECT_EQ((*reloaded)["previewText"], "hit 2");
  EXPECT_EQ(starts, 1);
}

// The .invalid domain is reserved and does not resolve. The error is not on the retry list, so the
// first browser remains the only one.
TEST_F(Session, UnknownHostFailsWithoutARestart) {
  HeadlessBrowserSession s(own());
  auto r = s.openWithRetry(Context::background(), "http://nothing.invalid/", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "page load error net::ERR_NAME_NOT_RESOLVED");
  EXPECT_EQ(starts, 1);
}

TEST_F(Session, PageThatNeverLoadsGetsOneRestartThenARecordWithItsError) {
  HeadlessBrowserSession s(own({.waitScale = 0.1}));
  auto r = s.openWithRetry(Context::background(), site.url("/never"), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["url"], site.url("/never"));
  EXPECT_EQ((*r)["readyReason"], "document-loading");
  EXPECT_EQ((*r)["error"], "page not ready yet (reason=\"document-loading\", url=\"" + site.url("/never") +
                               "\", readyState=\"loading\")");
  // The first browser and one replacement, not the two that runWithRecovery could make.
  EXPECT_EQ(starts, 2);
}

TEST_F(Session, KilledBrowserIsReplacedByOneRestart) {
  HeadlessBrowserSession s(own());
  auto ctx = Context::background();
  ASSERT_TRUE(s.openWithRetry(ctx, site.url("/"), false));
  pid_t old = s.browserPid();
  s.killBrowser();
  auto state = s.snapshot(ctx);
  ASSERT_TRUE(state) << state.error().message();
  // The new browser shows a blank page: a restart repeats the actions of this call, not the
  // opening of the earlier page.
  EXPECT_EQ((*state)["url"], "about:blank");
  EXPECT_EQ((*state)["pageReady"], true);
  EXPECT_EQ(starts, 2);
  EXPECT_NE(s.browserPid(), old);
  // Waits for the whole process group, so a helper that outlived the killed browser would fail the
  // test too.
  EXPECT_TRUE(platform::testutil::awaitGroupGone(old));
  EXPECT_EQ(profiles(), 1u);  // only the new profile
}

TEST_F(Session, OnlyBrowserFailuresRunTheActionsAgain) {
  HeadlessBrowserSession s(own());
  auto ctx = Context::background();
  OJson out;
  auto thrown = s.eval(ctx, "(() => { throw new Error('boom'); })()", &out, 0ms);
  ASSERT_FALSE(thrown);
  EXPECT_THAT(thrown.error().message(), HasSubstr("Error: boom"));
  EXPECT_EQ(starts, 1);

  int firstRuns = 0;
  int failures = 0;
  std::vector<BrowserAction> actions = {
      [&](const Context&, BrowserPage&) -> base::Result<> {
        ++firstRuns;
        return {};
      },
      [&](const Context&, BrowserPage&) -> base::Result<> {
        // Fails on the first pass only. The text contains "target closed", so the list starts over
        // on a new browser, and the third action is first reached in the second pass.
        if (failures++ == 0) return base::fail("evaluate: target closed");
        return {};
      },
      evaluateAction("6 * 7", &out),
  };
  ASSERT_TRUE(s.runWithRecovery(ctx, actions));
  EXPECT_EQ(firstRuns, 2);  // the whole list again, on a new browser
  EXPECT_EQ(out, 42);
  EXPECT_EQ(starts, 2);

  // Both retries failing keep the first error innermost.
  auto always = s.runWithRecovery(ctx, {[](const Context&, BrowserPage&) -> base::Result<> {
    return base::fail("target closed");
  }});
  ASSERT_FALSE(always);
  EXPECT_EQ(always.error().message(),
            "target closed (restart retry failed: target closed) (compatibility retry failed: target closed)");
  // Each failed retry wraps the error once more, so two steps down the causes lead to the
  // original.
  EXPECT_EQ(always.error().cause()->cause()->message(), "target closed");
}

TEST_F(Session, CloseStopsEverythingAndKeepsTheLastAddress) {
  HeadlessBrowserSession s(own());
  s.Close();  // never started
  auto ctx = Context::background();
  ASSERT_TRUE(s.openWithRetry(ctx, site.url("/"), false));
  pid_t pid = s.browserPid();
  std::string profile = s.profileDir();
  ASSERT_TRUE(fs::is_directory(profile + "/temp"));
  ASSERT_GT(platform::testutil::liveInGroup(pid), 1);  // the browser and its helpers
  s.Close();
  s.Close();
  EXPECT_TRUE(platform::testutil::awaitGroupGone(pid));
  EXPECT_EQ(profiles(), 0u);
  EXPECT_EQ(s.currentURL(), site.url("/"));
  EXPECT_EQ(s.title(), "Fixture");
  EXPECT_EQ(s.profileDir(), "");
  EXPECT_EQ(s.launchMode(), "");
}

TEST_F(Session, EndedRequestStartsNothingAndAbandonsItsCommand) {
  HeadlessBrowserSession s(own());
  auto [done, cancelNow] = Context::background().withCancel();
  cancelNow();
  // ensure looks at the context before it searches for executables, so not even a profile folder
  // is made.
  auto r = s.snapshot(done);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(profiles(), 0u);

  // Cancelled while the page loads: no restart follows.
  auto [ctx, cancel] = Context::background().withCancel();
  std::thread canceller([&, cancel = cancel] {
    waitForStart();
    cancel();
  });
  auto open = s.openWithRetry(ctx, site.url("/never"), false);
  // Joined before the assertions: ASSERT_FALSE returns on failure, and destroying a thread that is
  // still joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "context canceled");
  EXPECT_EQ(starts, 1);
}

TEST_F(Session, StartFailuresAreReportedAndLeaveNothing) {
  // Nothing to start: no try without a path either (that one would find this machine's browser).
  HeadlessBrowserSession none(own({.findExecutables = [] { return std::vector<std::string>(); }}));
  auto r = none.ensure(Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "start hidden browser: no compatible browser executable was found (Edge, Chrome, or WebView2 runtime)");

  std::string bad = tmp.file("bad-browser");
  ASSERT_TRUE(platform::writeFileAtomic(bad, "#!/bin/sh\nexit 3\n", 0755));
  // With only an empty folder on PATH the last try, chromium without a path, fails as well. The
  // script still runs because its first line names /bin/sh in full.
  fs::create_directory(tmp.file("empty"));
  platform::ScopedEnv path("PATH", tmp.file("empty"));
  HeadlessBrowserSession broken(own({.findExecutables = [bad] { return std::vector<std::string>{bad}; }}));
  auto b = broken.ensure(Context::background());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(),
            "start hidden browser: " + bad + " [headless] (browser closed: the DevTools pipe was closed)");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(profiles(), 0u);

  // A temporary folder too long for the browser's socket fails at once, before any browser runs.
  std::string longTmp = tmp.file(std::string(60, 't'));
  fs::create_directory(longTmp);
  platform::ScopedEnv tmpdir("TMPDIR", longTmp);
  // Made without own(), since profileRoot would bypass TMPDIR. The 60 letters, "/temp" and the 45
  // bytes of the socket's name are 110 already, above the limit of 107.
  HeadlessBrowserSession deep;
  auto d = deep.ensure(Context::background());
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().message(), HasSubstr("/temp\" is too long for the browser's socket ("));
  EXPECT_THAT(d.error().message(), HasSubstr("of at most 107 bytes); set TMPDIR to a shorter folder"));
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(fs::is_empty(platform::privateTempDir().value()));

  // This session cannot start a browser, so an answer other than its start error shows that a
  // limit of zero and, below, a blank address are refused before any launch.
  auto zero = broken.ensureUsablePage(Context::background(), 0ms);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "page is not ready in the hidden browser yet");
  auto blank = broken.openWithRetry(Context::background(), " \"  \" ", false);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "url is required");
}

}  // namespace
}  // namespace velunor::tools
