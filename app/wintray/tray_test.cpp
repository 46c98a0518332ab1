// The tray against a recording notification area, on a loop of the test's own.
#include <gtest/gtest.h>

#include <thread>

#include "app/wintray/tray.hpp"
#include "base/crypto.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/fs.hpp"

namespace velunor::wintray {
namespace {

// The defaulted equality compares id, label and disabled state, so one comparison of whole menus
// also catches a wrong order or a doubled row.
struct Entry {
  int id;
  std::string label;  // "-" for a separator
  bool disabled;
  bool operator==(const Entry&) const = default;
};

// Keeps the menu as the backend would show it, and what else it was asked.
class FakeBackend : public platform::TrayBackend {
 public:
  // A failure happens once: the matching id clears failId before returning, so the next attempt at
  // the same item succeeds. The menu is left untouched by the failed attempt.
  base::Result<> insertItem(size_t position, int id, const std::string& label, bool disabled) override {
    if (id == failId) {
      failId = 0;
      return base::fail("insert failed");
    }
    // The position is an index into the rows present, not a menu id, and must not exceed their
    // number. Id 4 goes to position 3 of the start menu, in front of id 8. Nothing is merged here,
    // so an item inserted twice shows up twice.
    menu.insert(menu.begin() + static_cast<long>(position), Entry{id, label, disabled});
    return {};
  }
  base::Result<> insertSeparator(size_t position, int id) override {
    menu.insert(menu.begin() + static_cast<long>(position), Entry{id, "-", false});
    return {};
  }
  base::Result<> setIcon(const std::string& path, const std::string& tip) override {
    icons.push_back(path + " " + tip);
    return {};
  }
  // The notice is recorded before the failure is decided, so a refused notice is in the list as
  // well. The timeout is kept as a count of seconds.
  base::Result<> showNotice(const std::string& title, const std::string& text, std::chrono::seconds timeout) override {
    notices.push_back(title + " | " + text + " | " + std::to_string(timeout.count()));
    if (!noticesWork) return base::fail("no notification service");
    return {};
  }
  void remove() override { ++removed; }

  std::vector<Entry> menu;
  std::vector<std::string> icons, notices;
  // Zero stands for no failure, as the menu ids start at 1.
  int failId = 0;
  bool noticesWork = true;
  int removed = 0;
  // The tray's own handlers, kept so that a test can fire a menu choice or a notice click as the
  // desktop would.
  platform::TrayBackend::Events events;
};

// Has no lock: the one test with a second thread joins it before reading the calls.
class RecordingApp : public AppCallbacks {
 public:
  void DoUpdate() override { calls.push_back("DoUpdate"); }
  void Quit() override { calls.push_back("Quit"); }
  void UIRun(const std::string& path) override { calls.push_back("UIRun " + path); }
  bool UIRunning() override { return running; }
  void UIShow() override { calls.push_back("UIShow"); }
  void UITerminate() override {
    calls.push_back("UITerminate");
    running = false;
  }
  std::vector<std::string> calls;
  bool running = false;
};

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    tray = std::make_unique<winTray>(loop, icons.path());
    // The factory keeps a plain pointer to the backend before ownership moves to the tray, so
    // `backend` may be used only while the tray lives.
    auto made = tray->InitTray("normal-bytes", "update-bytes", &app, [this](platform::TrayBackend::Events e) {
      auto b = std::make_unique<FakeBackend>();
      b->events = std::move(e);
      backend = b.get();
      return base::Result<std::unique_ptr<platform::TrayBackend>>(std::move(b));
    });
    ASSERT_TRUE(made) << made.error().message();
  }
  // The name depends on the bytes alone, so a test can work out the path without asking the tray.
  std::string iconFile(const std::string& bytes) {
    return icons.file("velunor_temp_icon_" + base::crypto::md5Hex(bytes) + ".png");
  }

  // Declaration order matters: members are destroyed in reverse, so the tray goes before the
  // application, loop and icon folder it was given.
  platform::TempDir icons;
  platform::MainLoop loop;
  RecordingApp app;
  std::unique_ptr<winTray> tray;
  FakeBackend* backend = nullptr;
};

// The ids jump from 3 to 8; the gap is where the update items 4 to 7 are placed later.
const std::vector<Entry> kStartMenu = {
    {1, "Open Velunor AI", false}, {2, "Settings...", false}, {3, "My Account", false}, {8, "-", false},
    {9, "Exit", false}};
const std::vector<Entry> kUpdateMenu = {
    {1, "Open Velunor AI", false}, {2, "Settings...", false},       {3, "My Account", false},
    {4, "-", false},               {5, "An update is available", true}, {6, "Restart to update", false},
    {7, "-", false},               {8, "-", false},                 {9, "Exit", false}};

TEST_F(Tray, TheUpdateNoticeAddsItsItemsAboveExitOnceAndSwapsTheIcon) {
  EXPECT_EQ(backend->menu, kStartMenu);
  EXPECT_EQ(tray->visibleItems(), (std::vector<int>{1, 2, 3, 8, 9}));
  EXPECT_EQ(tray->GetIconHandle(), iconFile("normal-bytes"));
  EXPECT_EQ(platform::readFile(iconFile("normal-bytes")).value_or(""), "normal-bytes");

  ASSERT_TRUE(tray->UpdateAvailable(""));
  EXPECT_EQ(backend->menu, kUpdateMenu);
  EXPECT_EQ(backend->icons, (std::vector<std::string>{iconFile("normal-bytes") + " Velunor AI",
                                                       iconFile("update-bytes") + " Velunor AI"}));
  // An empty version leaves two spaces in the text, and the final 10 is the timeout in seconds.
  EXPECT_EQ(backend->notices, std::vector<std::string>{"Update available | Velunor AI version  is ready to install | 10"});

  ASSERT_TRUE(tray->UpdateAvailable("4.0"));  // once per process
  EXPECT_EQ(backend->menu, kUpdateMenu);
  EXPECT_EQ(backend->notices.size(), 1u);
  EXPECT_EQ(backend->icons.size(), 2u);
  // The handle still names the normal icon although the update icon is the one now displayed.
  EXPECT_EQ(tray->GetIconHandle(), iconFile("normal-bytes"));
}

TEST_F(Tray, ANoticeThatFailedPartWayIsTriedAgainWithoutDoubledItems) {
  // Items 4 and 5 are already in when item 6 fails, and 7 is not reached. The visible ids
  // therefore list just what the backend accepted, and no notice goes out because the menu comes
  // first.
  backend->failId = kRestartToUpdate;
  auto first = tray->UpdateAvailable("4.0");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "unable to create menu entries: insert failed");
  EXPECT_EQ(tray->visibleItems(), (std::vector<int>{1, 2, 3, 4, 5, 8, 9}));
  EXPECT_TRUE(backend->notices.empty());

  // The failed attempt does not count as the one notice per process. The retry keeps 4 and 5 and
  // adds 6 and 7 at positions 5 and 6, ahead of the separator with id 8.
  ASSERT_TRUE(tray->UpdateAvailable("4.0"));
  EXPECT_EQ(backend->menu, kUpdateMenu);
  EXPECT_EQ(backend->notices, std::vector<std::string>{"Update available | Velunor AI version 4.0 is ready to install | 10"});

  // A notice nothing can show is an error; what it shows stays whole.
  backend->noticesWork = false;
  EXPECT_FALSE(tray->DisplayTaskNotification("Done", "Report written"));
}

TEST_F(Tray, MenuChoicesAndNoticeClicksReachTheApplication) {
  backend->events.onNoticeClick();  // no update waiting: nothing
  // Seven ids give five calls: 5 is the disabled update line and 42 is no menu id, so both are
  // ignored.
  for (int id : {1, 2, 3, 5, 6, 9, 42}) backend->events.onMenu(id);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"UIShow", "UIRun /settings", "UIRun /account", "DoUpdate", "Quit"}));
  ASSERT_TRUE(tray->UpdateAvailable(""));
  backend->events.onNoticeClick();
  // The last call before this click was "Quit", so finding "DoUpdate" here proves that the click
  // caused a new one.
  EXPECT_EQ(app.calls.back(), "DoUpdate");
}

TEST_F(Tray, QuitRemovesTheIconOnceAndEndsTheLoopClosingAnOpenWindow) {
  app.running = true;
  // Quit is called twice, off the thread that made the tray and before the loop runs. The join
  // orders those calls before everything checked below.
  std::thread other([&] {
    tray->Quit();
    tray->Quit();
  });
  other.join();
  // Returns only if a quit requested before the loop started is remembered; otherwise the test
  // would hang here.
  tray->TrayRun();
  EXPECT_EQ(backend->removed, 1);
  // The window is closed because `running` was set, and the application's own Quit is not called
  // on this path.
  EXPECT_EQ(app.calls, std::vector<std::string>{"UITerminate"});
}

TEST_F(Tray, AnIconFileOfTheSameBytesIsReusedUnread) {
  // The planted content does not match the hash in its name, so finding it unchanged shows that
  // the name alone decides reuse.
  ASSERT_TRUE(platform::writeFileAtomic(iconFile("update-bytes"), "left by an earlier start"));
  auto path = tray->iconBytesToFilePath("update-bytes");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, iconFile("update-bytes"));
  EXPECT_EQ(platform::readFile(*path).value_or(""), "left by an earlier start");
}

TEST(NoticeTexts, AreTrimmedShortenedAndDefaulted) {
  // The default character takes two bytes in UTF-8, so 63 of them are 126 bytes and a limit
  // counted in bytes would fail the first case.
  auto runes = [](size_t n, const std::string& r = "é") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += r;
    return s;
  };
  // Shortened texts end up one below the limit: 64 characters become 60 plus three dots, 63 in
  // all, and 256 become 255. The 40 emoji are below 64, so they get no dots, but they need 80
  // units; 31 of them use 62, and one more would need 64.
  struct Case {
    std::string title, text, wantTitle, wantText;
  } cases[] = {
      {runes(63), runes(255), runes(63), runes(255)},
      {runes(64), runes(256), runes(60) + "...", runes(252) + "..."},
      {"  \t ", "\n", "Velunor AI", "Task update"},
      {"  Done  ", " Report written ", "Done", "Report written"},
      // Characters outside the basic plane take two units of the 63 a title field holds.
      {runes(40, "😀"), "x", runes(31, "😀"), "x"},
  };
  for (const auto& c : cases) {
    auto [t, b] = noticeTexts(c.title, c.text);
    EXPECT_EQ(t, c.wantTitle) << c.title;
    EXPECT_EQ(b, c.wantText) << c.text;
  }
}

}  // namespace
}  // namespace velunor::wintray
