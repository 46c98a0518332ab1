#pragma once
// The interfaces between the tray and the application.
#include <string>

#include "base/error.hpp"

namespace velunor::wintray {

// What the tray asks of the application.
class AppCallbacks {
 public:
  virtual ~AppCallbacks() = default;
  virtual void DoUpdate() = 0;
  virtual void Quit() = 0;
  virtual void UIRun(const std::string& path) = 0;
  virtual bool UIRunning() = 0;
  virtual void UIShow() = 0;
  virtual void UITerminate() = 0;
};

// Implemented by an application that takes URLs handed over by another instance.
class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void HandleURLScheme(const std::string& url) = 0;
};

// What the application asks of the tray.
class TrayCallbacks {
 public:
  virtual ~TrayCallbacks() = default;
  virtual base::Result<> DisplayTaskNotification(const std::string& title, const std::string& text) = 0;
  // The icon for the desktop window: a path to an image file, empty when there is none.
  virtual std::string GetIconHandle() = 0;
  // From any thread.
  virtual void Quit() = 0;
  // The main thread's event loop; returns when the program should end.
  virtual void TrayRun() = 0;
  // From any thread.
  virtual base::Result<> UpdateAvailable(const std::string& version) = 0;
};

}  // namespace velunor::wintray
