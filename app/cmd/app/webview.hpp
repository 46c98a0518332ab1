#pragma once
// The desktop window, as the shell sees it, and its stand-in for a run without a display: the
// sign-in link in the data folder stands for the window.
#include <atomic>
#include <mutex>
#include <string>

namespace velunor::platform {
class MainLoop;
}

namespace velunor::app {

class Webview {
 public:
  virtual ~Webview() = default;
  // On the main thread: opens the window on `path`, or moves the open one there and brings it up.
  // False when no window could be opened.
  virtual bool Run(const std::string& path) = 0;
  // From any thread: closes the window.
  virtual void Terminate() = 0;
  // From any thread.
  virtual bool IsRunning() = 0;
  // On the main thread: brings the open window to the front.
  virtual void Show() = 0;
  // On the main thread: the window's icon, an image file.
  virtual void SetIcon(const std::string& path) = 0;
  // On the main thread: centres the open window on its screen.
  virtual void Center() = 0;
};

// Without a display: opening writes the sign-in link file and tells where it is; the "window"
// runs until it is terminated.
class HeadlessWebview : public Webview {
 public:
  HeadlessWebview(platform::MainLoop& loop, std::string dataDir, int port, std::string token)
      : loop_(loop), dataDir_(std::move(dataDir)), port_(port), token_(std::move(token)) {}

  bool Run(const std::string& path) override;
  void Terminate() override;
  bool IsRunning() override { return running_; }
  void Show() override;
  void SetIcon(const std::string&) override {}
  void Center() override {}

 private:
  platform::MainLoop& loop_;
  const std::string dataDir_;
  const int port_;
  const std::string token_;
  std::atomic<bool> running_{false};
};

}  // namespace velunor::app
