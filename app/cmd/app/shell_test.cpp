// The shell's life on the main thread, run in this process: a test tray, a recording window, a
// loop of the test's own on a thread that stands for the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/cmd/app/shell.hpp"
#include "app/cmd/app/test_support.hpp"
#include "app/cmd/app/webview.hpp"
#include "app/updater/updater.hpp"
#include "app/wintray/instance.hpp"
#include "auth/testkey.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http/server.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::app {
namespace {

using namespace std::chrono_literals;

// Calls, in order, as text.
class Calls {
 public:
  void add(std::string c) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  // Returns a copy of the whole list once it holds n calls, or after 10 seconds with whatever has
  // come. A missing call thus fails the caller's comparison instead of hanging the test, and an
  // extra call that is already recorded fails it too.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }
  // Does not wait, so it proves that a call never came only after the loop's thread has been
  // joined.
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// A window that opens nothing. Run returns at once and only sets a flag, so the window counts as
// open until Terminate, which tests call from their own thread to play the user closing it.
class FakeWebview : public Webview {
 public:
  explicit FakeWebview(platform::MainLoop& loop) : loop_(loop) {}
  bool Run(const std::string& path) override {
    // Set before the call is recorded. A test woken by "Run /" may call Terminate at once, and in
    // the other order this store could land after Terminate's false and leave the window running
    // for good.
    running = true;
    calls.add("Run " + path);
    return true;
  }
  void Terminate() override {
    running = false;
    // Comes after the flag is cleared, so that a loop woken here sees the window closed when it
    // looks again.
    loop_.wakeup();
  }
  bool IsRunning() override { return running; }
  void Show() override { calls.add("Show"); }
  void SetIcon(const std::string& path) override { calls.add("SetIcon " + path); }
  void Center() override {}

  std::atomic<bool> running{false};
  Calls calls;

 private:
  platform::MainLoop& loop_;
};

// Writes into the fixture's trayCalls, the same list that the shutdown and resume callbacks use,
// so a test can check the order of notices against those callbacks.
class FakeTray : public wintray::TrayCallbacks {
 public:
  FakeTray(platform::MainLoop& loop, wintray::AppCallbacks& app, Calls& calls) : loop_(loop), app_(app), calls_(calls) {}
  base::Result<> DisplayTaskNotification(const std::string& title, const std::string& text) override {
    calls_.add("notice " + title + ": " + text);
    return {};
  }
  std::string GetIconHandle() override { return "/tmp/tray.png"; }
  void Quit() override {
    // The window is terminated first and quit_ set after it, both in work posted to the loop.
    // TrayRun returns only once quit_ is true, so by then the window has been told to close.
    loop_.postLast([this] {
      if (app_.UIRunning()) app_.UITerminate();
      quit_ = true;
    });
  }
  void TrayRun() override { loop_.runUntil([this] { return quit_.load(); }); }
  base::Result<> UpdateAvailable(const std::string& version) override {
    // An empty version is recorded as "update " with the trailing space, which is the text the
    // staged update test expects.
    calls_.add("update " + version);
    return {};
  }

 private:
  platform::MainLoop& loop_;
  wintray::AppCallbacks& app_;
  Calls& calls_;
  std::atomic<bool> quit_{false};
};

// One run of osRun at a time: start fills the thread member, and quit must join it before the next
// start, as assigning to a joinable std::thread ends the program.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Home and all XDG folders point into the temporary folder, so desktop entries and MIME lists
    // are written there and the handlers registered on the real machine do not change the results.
    env.set("HOME", dir.file("home"));
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    env.set("XDG_DATA_HOME", dir.file("data"));
    env.set("XDG_CONFIG_DIRS", dir.file("etc"));
    env.set("XDG_DATA_DIRS", dir.file("share"));
    updater::setPathsForTesting(updater::Paths::forDataDir(dir.file("Velunor AI")));
    values.exePath = "/opt/Velunor AI/velunor-ai-app";
    values.startupLinkPath = dir.file("config/autostart/velunor-ai.desktop");
    base::log::setLevel(base::log::Level::Debug);
    // Records can come from the loop's thread, hence the lock. The sink holds this fixture's
    // address and so has to be reset before the fixture goes away.
    base::log::setSink([this](std::string_view line) {
      std::lock_guard lk(logMu);
      log.append(line);
    });
  }
  void TearDown() override {
    // After quit the thread is no longer joinable and joining it again would throw. The join comes
    // before the sink is reset so that the last records of the run are still caught.
    if (main.joinable()) main.join();
    base::log::resetSink();
    base::log::setLevel(base::log::Level::Info);
  }

  appCallbacks::TrayFactory withTray() {
    return [this](wintray::AppCallbacks& app) -> base::Result<std::unique_ptr<wintray::TrayCallbacks>> {
      return std::make_unique<FakeTray>(loop, app, trayCalls);
    };
  }
  // The factory exists but fails, which is the case where the shell logs the failure and carries
  // on without a tray.
  static appCallbacks::TrayFactory noTray() {
    return [](wintray::AppCallbacks&) -> base::Result<std::unique_ptr<wintray::TrayCallbacks>> {
      return base::fail("no tray here");
    };
  }

  // osRun on the stand-in main thread.
  void start(appCallbacks& app, bool hadCompletedFirstRun, bool startHidden) {
    running = true;
    // The two flags are copied because start returns before the thread may have read them. The app
    // is held by reference, so it has to outlive the thread; quit joins before the test's app
    // leaves scope.
    main = std::thread([&, hadCompletedFirstRun, startHidden] {
      app.osRun([this] { trayCalls.add("shutdown"); }, [this] { trayCalls.add("resume"); }, hadCompletedFirstRun,
                startHidden);
      running = false;
    });
  }
  // Quit runs on the loop's thread, like the shell's other calls. Once the join returns, osRun has
  // ended and its effects can be checked without waiting.
  void quit(appCallbacks& app) {
    loop.post([&] { app.Quit(); });
    main.join();
  }
  std::string logged() {
    std::lock_guard lk(logMu);
    return log;
  }

  platform::TempDir dir;
  platform::ScopedEnv env;
  platform::MainLoop loop;
  // Declared after loop, whose reference it keeps, so it is also destroyed first.
  FakeWebview webview{loop};
  Calls trayCalls;
  // Tests change these before they build the app from them.
  ProcessValues values;
  std::thread main;
  std::atomic<bool> running{false};
  std::mutex logMu;
  std::string log;
};

TEST(URLScheme, ConnectAndOpenAreTheOnlyActions) {
  struct Case {
    std::string url;
    std::optional<URLAction> action;
  } cases[] = {
      {"velunor://connect", URLAction::Connect}, {"tarnik:///connect", URLAction::Connect},
      {"velunor://connect/", URLAction::Connect}, {"velunor://connect?x=1", URLAction::Connect},
      {"velunor://", URLAction::Open},           {"velunor:///", URLAction::Open},
      {"velunor://chat", std::nullopt},          {"velunor://settings", std::nullopt},
      {"tarnik:///connect/more", std::nullopt},  {"velunor://%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = parseURLScheme(c.url);
    EXPECT_EQ(a.has_value(), c.action.has_value()) << c.url;
    // Compared only when both sides hold an action; a mismatch in presence was already reported
    // above.
    if (a && c.action) {
      EXPECT_EQ(*a, *c.action) << c.url;
    }
  }
  EXPECT_EQ(parseURLScheme("velunor://settings").error().message(), "unsupported tarnik:// URL path: velunor://settings");
  EXPECT_TRUE(base::startsWith(parseURLScheme("velunor://%zz").error().message(), "invalid URL: "));
}

TEST_F(Shell, WithoutATrayTheWindowOpensAndTheFirstRunRegistersTheURLHandler) {
  appCallbacks app(values, webview, loop, noTray());
  start(app, false, true);  // hidden is given up without a tray
  EXPECT_EQ(webview.calls.waitFor(1), std::vector<std::string>{"Run /"});
  webview.Terminate();  // the window closes: the program ends
  main.join();

  EXPECT_EQ(platform::readFile(dir.file("data/applications/VelunorAI.Desktop.desktop")).value_or(""),
            "[Desktop Entry]\nType=Application\nName=Velunor AI\nExec=\"/opt/Velunor AI/velunor-ai-app\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/velunor;x-scheme-handler/tarnik;\n"
            "StartupWMClass=VelunorAI.Desktop\n");
  EXPECT_EQ(platform::readFile(dir.file("config/mimeapps.list")).value_or(""),
            "[Default Applications]\nx-scheme-handler/velunor=VelunorAI.Desktop.desktop;\n"
            "x-scheme-handler/tarnik=VelunorAI.Desktop.desktop;\n");
  EXPECT_FALSE(platform::fileExists(values.startupLinkPath));  // the login entry needs a tray
  EXPECT_TRUE(base::contains(logged(), "failed to initialize system tray, continuing without tray")) << logged();
}

TEST_F(Shell, TheTarnikSchemeStaysWithTheProgramThatHandlesIt) {
  ASSERT_TRUE(platform::makeDirs(dir.file("share/applications")));
  // Another program is listed for tarnik in a system data folder, so registration must claim
  // velunor alone in both files below.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("share/applications/mimeinfo.cache"),
                                        "[MIME Cache]\nx-scheme-handler/tarnik=tarnik-runner.desktop;\n"));
  appCallbacks app(values, webview, loop, noTray());
  // Called directly on the test's thread; no loop has to run for registration.
  ASSERT_TRUE(app.registerURLHandler());
  EXPECT_TRUE(base::contains(platform::readFile(dir.file("data/applications/VelunorAI.Desktop.desktop")).value_or(""),
                             "\nMimeType=x-scheme-handler/velunor;\n"));
  EXPECT_EQ(platform::readFile(dir.file("config/mimeapps.list")).value_or(""),
            "[Default Applications]\nx-scheme-handler/velunor=VelunorAI.Desktop.desktop;\n");
}

TEST_F(Shell, WithATrayTheFirstRunPlacesTheLoginEntryAndALoginStartStaysHidden) {
  {
    appCallbacks app(values, webview, loop, withTray());
    start(app, false, false);
    EXPECT_EQ(webview.calls.waitFor(2), (std::vector<std::string>{"Run /", "SetIcon /tmp/tray.png"}));
    quit(app);
    EXPECT_FALSE(webview.running);
  }
  // The entry starts the program through env with its own path in VELUNOR_STARTUP_LINK, which is
  // how a later run can tell that it came from the login entry.
  EXPECT_EQ(platform::readFile(values.startupLinkPath).value_or(""),
            "[Desktop Entry]\nType=Application\nName=Velunor AI\nExec=\"env\" \"VELUNOR_STARTUP_LINK=" +
                values.startupLinkPath + "\" \"/opt/Velunor AI/velunor-ai-app\"\nTerminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(base::contains(logged(), "Created Startup shortcut")) << logged();

  // The login start: hidden, with the tray; the entry is left as it is.
  ProcessValues login = values;
  // This alone makes the start a hidden one: startHidden is passed as false below.
  login.launchedFrom = values.startupLinkPath;
  {
    appCallbacks app(login, webview, loop, withTray());
    start(app, false, false);
    loop.post([&] { trayCalls.add("running"); });
    trayCalls.waitFor(1);
    quit(app);
  }
  // The two calls are "Run /" and "SetIcon" from the first run, as both apps share one webview.
  EXPECT_EQ(webview.calls.all().size(), 2u);  // no window this time
  EXPECT_TRUE(base::contains(logged(), "Startup link already exists")) << logged();

  // Without a tray a login start has nothing to show and ends at once.
  {
    appCallbacks app(login, webview, loop, noTray());
    // Runs on the test's own thread: returning at all is part of what is checked, since nobody
    // would quit the loop.
    app.osRun([] {}, [] {}, true, false);
  }
  EXPECT_EQ(webview.calls.all().size(), 2u);
}

TEST_F(Shell, ADeeperPageOfAClosedWindowOpensOnRootFirst) {
  appCallbacks app(values, webview, loop, withTray());
  start(app, true, true);
  loop.post([&] { app.UIRun("/settings"); });
  EXPECT_EQ(webview.calls.waitFor(2), (std::vector<std::string>{"Run /", "Run /settings"}));
  loop.post([&] { app.UIRun("/account"); });  // open now: straight there
  loop.post([&] { app.UIShow(); });
  EXPECT_EQ(webview.calls.waitFor(4), (std::vector<std::string>{"Run /", "Run /settings", "Run /account", "Show"}));
  quit(app);
}

TEST_F(Shell, AFailedUpdateStartsTheRunnerAgainAndTellsTheUser) {
  appCallbacks app(values, webview, loop, withTray());
  start(app, true, true);
  // Nothing has been staged in the temporary data folder, so the upgrade fails at its lookup,
  // after the runner was shut down.
  loop.post([&] { app.DoUpdate(); });
  EXPECT_EQ(trayCalls.waitFor(3), (std::vector<std::string>{"shutdown", "resume",
                                                             "notice Update failed: upgrade attempt failed: "
                                                             "failed to lookup downloads"}));
  quit(app);
  EXPECT_TRUE(base::contains(logged(), "upgrade attempt failed: failed to lookup downloads")) << logged();
}

TEST_F(Shell, AStagedUpdateIsAnnouncedAtStartAndAHiddenStartLeavesItWhenAutoUpdateCannotRun) {
  const auto& p = updater::paths();
  ASSERT_TRUE(platform::makeDirs(p.stageDir + "/1.2.3"));
  ASSERT_TRUE(platform::writeFileAtomic(p.stageDir + "/1.2.3/VelunorAISetup.exe", "installer"));
  values.fastStartup = true;
  appCallbacks app(values, webview, loop, withTray());
  start(app, true, true);
  // A marker from the loop itself: once it is recorded the shell is up, and its place after
  // "update " shows the announcement came during start.
  loop.post([&] { trayCalls.add("running"); });
  EXPECT_EQ(trayCalls.waitFor(2), (std::vector<std::string>{"update ", "running"}));
  quit(app);
  EXPECT_TRUE(base::contains(logged(), "deferring pending update for fast startup")) << logged();
  EXPECT_TRUE(webview.calls.all().empty());
}

TEST_F(Shell, AConnectURLOpensTheAppForASignedInUserAndTheConnectPageOtherwise) {
  std::atomic<bool> named{true};
  http::Server me([&](http::ResponseWriter& w, http::Request& r) {
    // Anything but a POST to /api/me with the expected token gets 403, so the window opens below
    // only if the shell asked correctly.
    if (r.url.path != "/api/me" || r.method != "POST" || r.header.get("X-Velunor-Desktop-Token") != "tok") {
      w.writeHeader(403);
      return;
    }
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    (void)w.write(named ? R"({"id":"u1","name":"Ann"})" : R"({"id":"u1","name":""})");
  });
  ASSERT_TRUE(me.listen("127.0.0.1:0"));
  values.uiPort = me.port();
  values.token = "tok";
  values.connectSiteURL = "https://site.example";
  testing::BrowserStub browser(dir);
  // The stub's folder goes ahead of the real PATH, so its commands are found first and no real
  // browser opens.
  platform::ScopedEnv path("PATH", browser.binDir() + ":" + platform::getEnv("PATH"));

  appCallbacks app(values, webview, loop, withTray());
  start(app, true, true);
  loop.post([&] { app.HandleURLScheme("velunor://connect"); });
  EXPECT_EQ(webview.calls.waitFor(1), std::vector<std::string>{"Run /"});

  // Signed out: the connect page, first without a key to show, then with this machine's key.
  named = false;
  loop.post([&] { app.HandleURLScheme("tarnik:///connect"); });
  EXPECT_EQ(browser.next(), "https://site.example/connect\n");
  ASSERT_TRUE(platform::makeDirs(dir.file("home/.tarnik")));
  ASSERT_TRUE(auth::testing::makeKey(dir.file("home/.tarnik/id_ed25519")));
  loop.post([&] { app.HandleURLScheme("velunor://connect"); });
  std::string page = browser.next();
  EXPECT_TRUE(base::startsWith(page, "https://site.example/connect?name=")) << page;
  EXPECT_TRUE(base::contains(page, "&launch=true\n")) << page;

  // Opening shows an open window; an unknown action does nothing.
  loop.post([&] { app.HandleURLScheme("velunor://"); });
  loop.post([&] { app.HandleURLScheme("velunor://settings"); });
  EXPECT_EQ(webview.calls.waitFor(2), (std::vector<std::string>{"Run /", "Show"}));
  quit(app);
  EXPECT_TRUE(base::contains(logged(), "failed to parse URL scheme request")) << logged();
  // Checked again after the join, because waitFor(2) returns as soon as "Show" arrives and would
  // miss a later call made by the settings URL.
  EXPECT_EQ(webview.calls.all().size(), 2u);
}

}  // namespace
}  // namespace velunor::app
