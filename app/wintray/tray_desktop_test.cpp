// The tray on a real notification-area layer: an X server and a session bus of the test's own,
// with stand-ins for the status-notifier watcher and the notification service that read the
// exported menu and the notices as a desktop does.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/wintray/tray.hpp"
#include "base/text.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/desktop/gtk/indicator.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::wintray {
namespace {

using namespace std::chrono_literals;
using platform::testing::MenuEntry;

// The process's main loop, run by a thread of the test's: the toolkit lives there.
class MainThread {
 public:
  MainThread() : thread_([this] { loop.runUntil([this] { return stop_.load(); }); }) {}
  ~MainThread() {
    stop_ = true;
    loop.wakeup();
    thread_.join();
  }
  template <class F>
  auto call(F f) {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    loop.post([task] { (*task)(); });
    return result.get();
  }
  platform::MainLoop& loop = platform::MainLoop::main();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Recorder : public AppCallbacks {
 public:
  void DoUpdate() override { add("DoUpdate"); }
  void Quit() override { add("Quit"); }
  void UIRun(const std::string& path) override { add("UIRun " + path); }
  bool UIRunning() override { return false; }
  void UIShow() override { add("UIShow"); }
  void UITerminate() override { add("UITerminate"); }
  void add(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
    cv.notify_all();
  }
  bool waitFor(const std::string& c) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 30s, [&] { return std::find(calls.begin(), calls.end(), c) != calls.end(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// The menu as read, for failure messages.
std::string shown(platform::testing::DesktopServices& d) {
  auto m = d.menu();
  if (!m) return m.error().message();
  std::string out;
  for (const auto& e : *m) out += (e.separator ? "-" : e.label) + (e.enabled ? "" : " (disabled)") + "; ";
  return out;
}

MenuEntry item(const std::string& label, bool enabled = true) { return {label, false, enabled}; }
MenuEntry separator() { return {"", true, true}; }

TEST(TrayOnTheDesktop, MenuNoticesAndClicksGoThroughTheSessionBus) {
  platform::TempDir runtime;
  platform::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  auto session = platform::testing::DesktopSession::start();
  ASSERT_TRUE(session) << session.error().message();

  // Without a watcher there is nobody to show the icon.
  EXPECT_FALSE(platform::statusNotifierHostRegistered(500ms));
  auto watcherOnly = platform::testing::DesktopServices::start(true, false);
  ASSERT_TRUE(watcherOnly) << watcherOnly.error().message();
  EXPECT_TRUE(platform::statusNotifierHostRegistered(30s));

  // The watcher does not take the first icon (as when the indicator library missed the watcher):
  // the tray offers it again, menu and icon included.
  (*watcherOnly)->refuseRegistrations(1);
  MainThread main;
  Recorder app;
  auto tray = main.call([&] { return NewTray(app, main.loop, [](platform::TrayBackend::Events e) {
                                return platform::newIndicatorTray("velunor-ai-test", std::move(e), 300ms);
                              }); });
  ASSERT_TRUE(tray) << tray.error().message();
  ASSERT_TRUE((*watcherOnly)->waitForItem(30s));
  const std::vector<MenuEntry> start = {item("Open Velunor AI"), item("Settings..."), item("My Account"), separator(),
                                        item("Exit")};
  EXPECT_TRUE((*watcherOnly)->waitForMenu(start, 30s)) << shown(**watcherOnly);
  EXPECT_TRUE(base::startsWith((*watcherOnly)->iconName(), "velunor_temp_icon_")) << (*watcherOnly)->iconName();

  // No notification service: a task notice cannot be shown.
  EXPECT_FALSE(main.call([&] { return (*tray)->DisplayTaskNotification("Done", "Report written"); }));

  auto notices = platform::testing::DesktopServices::start(false, true);
  ASSERT_TRUE(notices) << notices.error().message();
  ASSERT_TRUE((*tray)->UpdateAvailable(""));  // from another thread: done on the main loop
  const std::vector<MenuEntry> updated = {item("Open Velunor AI"),
                                          item("Settings..."),
                                          item("My Account"),
                                          separator(),
                                          item("An update is available", false),
                                          item("Restart to update"),
                                          separator(),
                                          separator(),
                                          item("Exit")};
  EXPECT_TRUE((*watcherOnly)->waitForMenu(updated, 30s)) << shown(**watcherOnly);
  auto notes = (*notices)->waitForNotices(1, 30s);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].summary, "Update available");
  EXPECT_EQ(notes[0].body, "Velunor AI version  is ready to install");
  EXPECT_EQ(notes[0].timeoutMs, 10000);
  EXPECT_EQ((*watcherOnly)->iconName().size(), std::string("velunor_temp_icon_").size() + 32);

  EXPECT_TRUE(main.call([&] { return (*tray)->UpdateAvailable("5.0"); }));
  EXPECT_TRUE(main.call([&] { return (*tray)->DisplayTaskNotification(std::string(64, 't'), " "); }));
  notes = (*notices)->waitForNotices(2, 30s);
  ASSERT_EQ(notes.size(), 2u);  // the second update notice showed nothing
  EXPECT_EQ(notes[1].summary, std::string(60, 't') + "...");
  EXPECT_EQ(notes[1].body, "Task update");

  // A notice's click applies the waiting update (the task notice took the update notice's place);
  // the menu's items reach the application.
  (*notices)->clickNotice(notes[1].id);
  EXPECT_TRUE(app.waitFor("DoUpdate"));
  ASSERT_TRUE((*watcherOnly)->press("Settings..."));
  EXPECT_TRUE(app.waitFor("UIRun /settings"));
  ASSERT_TRUE((*watcherOnly)->press("Exit"));
  EXPECT_TRUE(app.waitFor("Quit"));

  main.call([&] {
    tray->reset();
    return 0;
  });
}

}  // namespace
}  // namespace velunor::wintray
