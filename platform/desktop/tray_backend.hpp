#pragma once
// The notification-area icon under the tray: an icon with a tooltip, one pop-up menu of text items
// and separators, and notices (balloons). Everything runs on the main loop's thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace velunor::platform {

class TrayBackend {
 public:
  struct Events {
    std::function<void(int id)> onMenu;  // a menu item was chosen
    std::function<void()> onNoticeClick;  // the last notice was clicked
  };

  virtual ~TrayBackend() = default;
  // Inserts a text item or a separator at `position` of the menu.
  virtual base::Result<> insertItem(size_t position, int id, const std::string& label, bool disabled) = 0;
  virtual base::Result<> insertSeparator(size_t position, int id) = 0;
  // The icon from an image file, and the tooltip.
  virtual base::Result<> setIcon(const std::string& path, const std::string& tip) = 0;
  // A notice beside the icon; an error when nothing can show it.
  virtual base::Result<> showNotice(const std::string& title, const std::string& text, std::chrono::seconds timeout) = 0;
  // Takes the icon away (the menu goes with it).
  virtual void remove() = 0;
};

}  // namespace velunor::platform
