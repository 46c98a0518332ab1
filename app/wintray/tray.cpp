/*
 * Runs the tray icon, its menu and its notices on top of a platform backend, and turns clicks into
 * calls on the application. NewTray builds the object and InitTray connects the backend, sets the
 * icon and fills the menu; TrayRun then serves the loop until the work posted by Quit marks the
 * end. Menu entries go through insert, which keeps a list of ids sorted in step with the backend's
 * menu. An update notice asked for on another thread is posted to the loop, because icon and menu
 * belong there, and it is shown once.
 */
#include "app/wintray/tray.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/wintray/icons.hpp"
#include "app/wintray/instance.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::wintray {

namespace {

constexpr const char* kTip = "Velunor AI";
constexpr std::chrono::seconds kNoticeTimeout{10};

// The first `n` characters.
std::string runePrefix(const std::string& s, size_t n) {
  // i moves by whole characters, so the cut never splits a UTF-8 sequence; a text shorter than n
  // comes back whole.
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += base::decodeRune(s, i).second;
  return s.substr(0, i);
}

// At most `units` UTF-16 code units, cut on a character boundary.
std::string fitUtf16(const std::string& s, size_t units) {
  size_t i = 0, used = 0;
  while (i < s.size()) {
    auto [r, len] = base::decodeRune(s, i);
    // A character above 0xFFFF takes a surrogate pair. With 62 of 63 units used, such a character
    // would make 64, so the text ends at 62.
    size_t need = r > 0xFFFF ? 2 : 1;
    if (used + need > units) break;
    used += need;
    i += len;
  }
  return s.substr(0, i);
}

// The limit itself is already too long, leaving room for a terminating zero: with limit 64, a text
// of 63 characters is kept, while one of 64 becomes its first 60 and three dots, 63 in all. The
// limit must be at least 4, or the subtraction wraps round.
std::string shorten(const std::string& s, size_t limit) {
  if (base::runeCount(s) < limit) return s;
  return runePrefix(s, limit - 4) + "...";
}

}  // namespace

// Cuts twice, since characters and UTF-16 units differ. A title of 70 characters above 0xFFFF
// first becomes 60 and three dots, which is 123 units; the second cut then keeps 31 of them, 62
// units, and the dots are lost.
std::pair<std::string, std::string> noticeTexts(const std::string& title, const std::string& text) {
  std::string t = shorten(base::trim(title), 64);
  std::string b = shorten(base::trim(text), 256);
  // Tested after trimming, so a text of nothing but blanks gets the default too.
  if (t.empty()) t = "Velunor AI";
  if (b.empty()) b = "Task update";
  // The fields hold 64 and 256 UTF-16 units with their terminating zero.
  return {fitUtf16(t, 63), fitUtf16(b, 255)};
}

winTray::~winTray() {
  // There is no backend when InitTray failed before making one.
  if (backend_) backend_->remove();
}

base::Result<std::string> winTray::iconBytesToFilePath(const std::string& bytes) const {
  // The hash of the bytes names the file, so the normal and the update icon get files of their own
  // and a changed image never meets an old file. The atomic write matters to the check below: a
  // file that exists is complete.
  std::string path = base::path::join(iconDir_, "velunor_temp_icon_" + base::crypto::md5Hex(bytes) + ".png");
  if (platform::fileExists(path)) return path;  // the same bytes: reused unread
  if (auto w = platform::writeFileAtomic(path, bytes, 0644); !w) return std::unexpected(w.error());
  return path;
}

base::Result<> winTray::setIcon(const std::string& path) { return backend_->setIcon(path, kTip); }

base::Result<> winTray::InitTray(std::string normalIcon, std::string updateIcon, AppCallbacks* app,
                                 const BackendFactory& newBackend) {
  normalIcon_ = std::move(normalIcon);
  updateIcon_ = std::move(updateIcon);
  app_ = app;
  // The calling thread is remembered as the loop's, so InitTray must be called on the thread that
  // will run the loop. This and the application are set before the backend exists, since its
  // events use them.
  loopThread_ = std::this_thread::get_id();

  platform::TrayBackend::Events events;
  events.onMenu = [this](int id) { onMenu(id); };
  events.onNoticeClick = [this] { onNoticeClick(); };
  auto backend = newBackend(std::move(events));
  if (!backend) return std::unexpected(backend.error().wrap("Unable to init instance"));
  backend_ = std::move(*backend);

  auto path = iconBytesToFilePath(normalIcon_);
  if (!path) return std::unexpected(path.error().wrap("Unable to write icon data to temp file"));
  if (auto s = setIcon(*path); !s) return std::unexpected(s.error().wrap("Unable to set icon"));
  // Remembered only once the backend has accepted the icon.
  defaultIcon_ = *path;
  return initMenus();
}

// The order on screen follows the ids, not the order of these calls. The first failure ends the
// work and leaves the entries added before it.
base::Result<> winTray::initMenus() {
  auto wrap = [](const base::Error& e) { return std::unexpected(e.wrap("unable to create menu entries")); };
  if (auto r = addOrUpdateMenuItem(kOpen, "Open Velunor AI", false); !r) return wrap(r.error());
  if (auto r = addOrUpdateMenuItem(kSettings, "Settings...", false); !r) return wrap(r.error());
  if (auto r = addOrUpdateMenuItem(kAccount, "My Account", false); !r) return wrap(r.error());
  if (auto r = addSeparatorMenuItem(kExitSeparator); !r) return wrap(r.error());
  if (auto r = addOrUpdateMenuItem(kExit, "Exit", false); !r) return wrap(r.error());
  return {};
}

std::vector<int> winTray::visibleItems() const {
  std::lock_guard lk(menuMu_);
  return visible_;
}

// visible_ is sorted by id and mirrors the backend's menu, so an id's place in the list is its
// place in the menu. With 10, 20 and 40 shown, 30 goes to position 2 and 40 moves to 3.
base::Result<> winTray::insert(int id, const std::function<base::Result<>(size_t)>& add) {
  size_t position;
  {
    std::lock_guard lk(menuMu_);
    // An item is added once: a notice tried again leaves the items of the first try as they are.
    if (std::find(visible_.begin(), visible_.end(), id) != visible_.end()) return {};
    position = static_cast<size_t>(std::lower_bound(visible_.begin(), visible_.end(), id) - visible_.begin());
    // Recorded before the backend is asked, so that the backend call can run without the lock.
    visible_.insert(visible_.begin() + static_cast<long>(position), id);
  }
  if (auto r = add(position); !r) {
    std::lock_guard lk(menuMu_);
    // Taken out again so that a later try adds the item and does not count it as present. It is
    // searched for anew because the list may have changed while the lock was free.
    visible_.erase(std::find(visible_.begin(), visible_.end(), id));
    return r;
  }
  return {};
}

base::Result<> winTray::addOrUpdateMenuItem(int id, const std::string& title, bool disabled) {
  // Refused before insert records the id; text passed on as a C string would end at the zero.
  if (title.find('\0') != std::string::npos)
    return base::fail("menu title holds a zero character", base::ErrorKind::InvalidArgument);
  return insert(id, [&](size_t position) { return backend_->insertItem(position, id, title, disabled); });
}

base::Result<> winTray::addSeparatorMenuItem(int id) {
  return insert(id, [&](size_t position) { return backend_->insertSeparator(position, id); });
}

void winTray::onMenu(int id) {
  if (!app_) return;
  switch (id) {
    case kOpen:
      app_->UIShow();
      break;
    case kSettings:
      app_->UIRun("/settings");
      break;
    case kAccount:
      app_->UIRun("/account");
      break;
    case kRestartToUpdate:
      app_->DoUpdate();
      break;
    case kExit:
      app_->Quit();
      break;
    default:
      base::log::debug(fmt::format("Unexpected menu item id: {}", id));
  }
}

void winTray::onNoticeClick() {
  // A click does nothing until an update has been announced.
  if (pendingUpdate_ && app_) app_->DoUpdate();
}

// On the loop's thread the caller gets the real result. From elsewhere, success means only that
// the work was posted, and a later failure goes to the log.
base::Result<> winTray::UpdateAvailable(const std::string& version) {
  if (onLoopThread()) return updateAvailableOnLoop(version);
  // The icon and menu belong to the main thread; the caller does not wait for them.
  loop_.post([this, version] {
    if (auto r = updateAvailableOnLoop(version); !r)
      base::log::warn("failed to show the update notice", {{"error", r.error()}});
  });
  return {};
}

base::Result<> winTray::updateAvailableOnLoop(const std::string& version) {
  std::lock_guard serial(updateMu_);
  if (updateNotified_) return {};
  base::log::debug("updating menu and sending notification for new update");
  auto wrap = [](const base::Error& e) { return std::unexpected(e.wrap("unable to create menu entries")); };
  if (auto r = addSeparatorMenuItem(kUpdateSeparator); !r) return wrap(r.error());
  // Disabled, so it serves as a label above the entry that restarts.
  if (auto r = addOrUpdateMenuItem(kUpdateAvailable, "An update is available", true); !r) return wrap(r.error());
  if (auto r = addOrUpdateMenuItem(kRestartToUpdate, "Restart to update", false); !r) return wrap(r.error());
  if (auto r = addSeparatorMenuItem(kUpdateSeparatorEnd); !r) return wrap(r.error());
  auto path = iconBytesToFilePath(updateIcon_);
  if (!path) return std::unexpected(path.error().wrap("unable to write icon data to temp file"));
  if (auto s = setIcon(*path); !s) return std::unexpected(s.error().wrap("unable to set icon"));
  pendingUpdate_ = true;
  // Set after the menu and icon are done, so a failure up to here lets a later call try again. The
  // notice comes after it: if that fails, the error is returned but the update is not announced a
  // second time.
  updateNotified_ = true;
  return backend_->showNotice("Update available", fmt::format("Velunor AI version {} is ready to install", version),
                              kNoticeTimeout);
}

base::Result<> winTray::DisplayTaskNotification(const std::string& title, const std::string& text) {
  auto [t, b] = noticeTexts(title, text);
  return backend_->showNotice(t, b, kNoticeTimeout);
}

void winTray::Quit() {
  quitting_ = true;
  // Quit may be called repeatedly and from several threads; the work that ends the loop is posted
  // once.
  std::call_once(quitOnce_, [this] {
    // As closing a window: the icon goes first, the quit message is taken last.
    loop_.post([this] {
      if (backend_) backend_->remove();
    });
    loop_.postLast([this] {
      // The UI is told to end before ended_ is set, while the loop is still running.
      if (app_ && app_->UIRunning()) {
        base::log::debug("converting WM_QUIT to terminate call on webview");
        app_->UITerminate();
      }
      ended_ = true;
    });
  });
}

void winTray::TrayRun() {
  base::log::debug("starting event handling loop");
  // The loop returns once ended_ is set by the last work that Quit posts.
  loop_.runUntil([this] { return ended_.load(); });
}

base::Result<std::unique_ptr<TrayCallbacks>> NewTray(AppCallbacks& app, platform::MainLoop& loop,
                                                     const BackendFactory& newBackend) {
  auto dir = platform::privateRuntimeDir();
  if (!dir) return std::unexpected(dir.error().wrap("Unable to write icon data to temp file"));
  auto tray = std::make_unique<winTray>(loop, *dir);
  // The size is passed explicitly because image data may contain zero bytes, at which a plain C
  // string would stop.
  std::string normal(reinterpret_cast<const char*>(kTrayIcon), kTrayIconSize);
  std::string update(reinterpret_cast<const char*>(kTrayUpgradeIcon), kTrayUpgradeIconSize);
  // The tray keeps a pointer to the application, which must therefore outlive it. On failure the
  // tray is destroyed here, and its destructor removes a backend that was already made.
  if (auto r = tray->InitTray(std::move(normal), std::move(update), &app, newBackend); !r) return std::unexpected(r.error());
  return std::unique_ptr<TrayCallbacks>(std::move(tray));
}

}  // namespace velunor::wintray
