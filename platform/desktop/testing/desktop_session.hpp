#pragma once
// Test support: a desktop session of the test's own, and stand-ins for what a desktop offers a
// tray: the status-notifier watcher (which shows icons and their menus) and the notification
// service. The stand-ins read menus and press items the way a panel does, over the session bus.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velunor::platform::testing {

// Xvfb and a session bus without service activation; DISPLAY and DBUS_SESSION_BUS_ADDRESS name
// them in this process (and its children) while it lives. One per test process: the session bus
// is connected once per process. With `accessibility` the bus is a standard session bus, whose
// service activation starts the accessibility bus when a toolkit or a reader asks for it.
class DesktopSession {
 public:
  static base::Result<std::unique_ptr<DesktopSession>> start(bool accessibility = false);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const;
  const std::string& busAddress() const;

  struct State;

 private:
  explicit DesktopSession(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

struct MenuEntry {
  std::string label;  // empty for a separator
  bool separator = false;
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};

struct Notice {
  uint32_t id = 0;
  std::string summary;
  std::string body;
  int32_t timeoutMs = 0;
  std::vector<std::string> actions;
};

class DesktopServices {
 public:
  // On the bus named by DBUS_SESSION_BUS_ADDRESS; each stand-in only when asked for.
  static base::Result<std::unique_ptr<DesktopServices>> start(bool watcher, bool notifications);
  ~DesktopServices();
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  // The watcher answers the next `n` icons that register with an error.
  void refuseRegistrations(int n);
  // Waits until an icon has registered with the watcher.
  bool waitForItem(std::chrono::milliseconds timeout);
  // The registered icon's name and the top level of its menu (visible entries only).
  std::string iconName();
  base::Result<std::vector<MenuEntry>> menu();
  // Waits until the menu is `want` (it is updated after the tray's changes reach the bus).
  bool waitForMenu(const std::vector<MenuEntry>& want, std::chrono::milliseconds timeout);
  // Presses the menu item with the label, as a panel does.
  base::Result<> press(const std::string& label);

  // The notices shown so far, once there are at least `n`.
  std::vector<Notice> waitForNotices(size_t n, std::chrono::milliseconds timeout);
  // Clicks the notice (its default action).
  void clickNotice(uint32_t id);

  struct State;

 private:
  explicit DesktopServices(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace velunor::platform::testing
