#pragma once
// The tray: the notification-area icon, its menu ordered by item id, the update notice and task
// notices. It runs on the main loop and knows the application only through AppCallbacks.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wintray/callbacks.hpp"
#include "platform/desktop/tray_backend.hpp"

namespace velunor::platform {
class MainLoop;
}

namespace velunor::wintray {

using BackendFactory =
    std::function<base::Result<std::unique_ptr<platform::TrayBackend>>(platform::TrayBackend::Events)>;

// The menu ids.
enum MenuId : int {
  kOpen = 1,
  kSettings = 2,
  kAccount = 3,
  kUpdateSeparator = 4,
  kUpdateAvailable = 5,
  kRestartToUpdate = 6,
  kUpdateSeparatorEnd = 7,
  kExitSeparator = 8,
  kExit = 9,
};

class winTray : public TrayCallbacks {
 public:
  winTray(platform::MainLoop& loop, std::string iconDir) : loop_(loop), iconDir_(std::move(iconDir)) {}
  ~winTray() override;

  // Creation, on the main thread.
  base::Result<> InitTray(std::string normalIcon, std::string updateIcon, AppCallbacks* app,
                          const BackendFactory& newBackend);

  base::Result<> DisplayTaskNotification(const std::string& title, const std::string& text) override;
  std::string GetIconHandle() override { return defaultIcon_; }
  void Quit() override;
  void TrayRun() override;
  base::Result<> UpdateAvailable(const std::string& version) override;

  // The ids shown in the menu, in order.
  std::vector<int> visibleItems() const;
  // Writes the icon bytes as velunor_temp_icon_<md5>.png unless that file exists; its path.
  base::Result<std::string> iconBytesToFilePath(const std::string& bytes) const;

 private:
  void onMenu(int id);
  void onNoticeClick();
  base::Result<> addOrUpdateMenuItem(int id, const std::string& title, bool disabled);
  base::Result<> addSeparatorMenuItem(int id);
  base::Result<> insert(int id, const std::function<base::Result<>(size_t)>& add);
  base::Result<> initMenus();
  base::Result<> setIcon(const std::string& path);
  base::Result<> updateAvailableOnLoop(const std::string& version);
  bool onLoopThread() const { return std::this_thread::get_id() == loopThread_; }

  platform::MainLoop& loop_;
  const std::string iconDir_;
  std::thread::id loopThread_;
  std::unique_ptr<platform::TrayBackend> backend_;
  AppCallbacks* app_ = nullptr;
  std::string normalIcon_, updateIcon_;
  std::string defaultIcon_;

  mutable std::mutex menuMu_;
  std::vector<int> visible_;  // sorted ascending

  std::mutex updateMu_;  // one update notice at a time
  std::atomic<bool> pendingUpdate_{false};
  std::atomic<bool> updateNotified_{false};
  std::atomic<bool> quitting_{false};
  std::once_flag quitOnce_;
  std::atomic<bool> ended_{false};
};

// The tray with the embedded icons; icon files go into the user's private runtime folder.
base::Result<std::unique_ptr<TrayCallbacks>> NewTray(AppCallbacks& app, platform::MainLoop& loop,
                                                     const BackendFactory& newBackend);

// A notice's title and text as shown: trimmed, shortened with "..." from 64 and 256 characters
// on, blanks replaced by "Velunor AI" and "Task update", and cut to what the fields hold.
std::pair<std::string, std::string> noticeTexts(const std::string& title, const std::string& text);

}  // namespace velunor::wintray
