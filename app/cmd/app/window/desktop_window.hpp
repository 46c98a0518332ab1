#pragma once
// The desktop window: the web application from the UI server in a window of our own, with the
// page bridge (the desktop token on the page's own requests, blocked reload and history keys, the
// zoom keys) and the page functions through which the application reaches the desktop.
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/cmd/app/error_boxes.hpp"
#include "app/cmd/app/window_module.hpp"
#include "base/error.hpp"
#include "platform/desktop/gtk/web_engine.hpp"

namespace velunor::webview {
class WebView;
}

namespace velunor::app {

class DesktopWebview : public Webview {
 public:
  explicit DesktopWebview(DesktopWindowOptions o);
  ~DesktopWebview() override;

  bool Run(const std::string& path) override;
  void Terminate() override;
  bool IsRunning() override;
  void Show() override;
  void SetIcon(const std::string& path) override;
  void Center() override;

  struct Window;

 private:
  void bindPageFunctions(const std::shared_ptr<Window>& w);
  void destroy(std::shared_ptr<Window> w);

  DesktopWindowOptions o_;
  std::mutex mutex_;
  std::shared_ptr<Window> window_;
  std::string icon_;
  std::thread::id mainThread_;  // made on the main thread, where the window lives
};

// The title: "Velunor AI v" and the version up to its first "-".
std::string windowTitle(const std::string& version);
// The address a window opens on: through "/auth", which sets the token cookie, to the path.
std::string windowURL(int port, const std::string& token, bool dev, const std::string& path);
// The two scripts run at the start of every document of the window.
std::string pageBridgeScript(const std::string& token, const std::vector<std::string>& origins);
std::string zoomKeyScript();

// The page's own context-menu items, one list per process.
void setContextMenuItems(const nlohmann::json& items);
int menu_get_item_count();
const platform::ContextMenuItem* menu_get_items();
// The script that hands a chosen label to the page.
std::string contextMenuResultScript(const char* label);

// The files chosen in the dialog, as the page receives them: null when none is accepted.
nlohmann::json selectedFilesAnswer(const std::vector<std::string>& paths);

}  // namespace velunor::app
