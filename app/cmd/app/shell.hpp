#pragma once
// The program's life on the main thread: the tray or its absence, the window, the callbacks the
// tray and other instances reach the application through, and the hand-over checks of a start.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/wintray/callbacks.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::platform {
class MainLoop;
}
namespace velunor::store {
class Store;
}

namespace velunor::app {

class Webview;

// The identity of the program towards the desktop, and the basename of its desktop entry.
inline constexpr const char* kAppUserModelID = "VelunorAI.Desktop";
// The login entry's file in the autostart folder.
inline constexpr const char* kStartupLinkFile = "velunor-ai.desktop";
// Set in the Exec line of the login entry: the path of the entry that started the program.
inline constexpr const char* kStartupLinkVariable = "VELUNOR_STARTUP_LINK";

// The process-wide values of start-up that the shell reads.
struct ProcessValues {
  std::string appDir;
  std::string exePath;          // the program, as the desktop entries start it
  std::string startupLinkPath;  // the login entry in the autostart folder
  std::string launchedFrom;     // the login entry that started this run; empty otherwise
  bool fastStartup = false;
  int uiPort = 0;
  std::string token;
  store::Store* store = nullptr;
  // The upstream site whose connect page links this machine to an account.
  std::string connectSiteURL;
};

// What a velunor:// or tarnik:// URL asks for.
enum class URLAction { Connect, Open };
base::Result<URLAction> parseURLScheme(const std::string& url);

// Whether the runner, asked through the UI server, has a signed-in account (id and name).
bool checkUserLoggedIn(const base::Context& ctx, int uiPort, const std::string& token);

// The user's browser, started on the URL without waiting for it.
void openInBrowser(const std::string& url);

// The login entry's text: starts the program with the marker naming the entry.
base::Result<std::string> loginEntryText(const std::string& exePath, const std::string& linkPath);
// The URL handler's text for the schemes given.
base::Result<std::string> urlHandlerEntryText(const std::string& exePath, const std::vector<std::string>& schemes);
// Whether the program was started from the autostart folder's login entry.
bool launchedFromStartupFolder(const std::string& linkPath);

// Hands the URL to a running instance; true when one took it (the start then ends with 0).
bool checkAndHandleExistingInstance(const std::string& url);
// Asks a running instance to show its window unless starting hidden; true when one runs (the
// start then ends with 0).
bool handleExistingInstance(bool startHidden);

class appCallbacks : public wintray::AppCallbacks, public wintray::URLSchemeHandler {
 public:
  using TrayFactory = std::function<base::Result<std::unique_ptr<wintray::TrayCallbacks>>(wintray::AppCallbacks&)>;

  appCallbacks(ProcessValues values, Webview& webview, platform::MainLoop& loop, TrayFactory newTray);
  ~appCallbacks() override;  // joins the background tasks

  // AppCallbacks
  void DoUpdate() override;
  void Quit() override;
  void UIRun(const std::string& path) override;
  bool UIRunning() override;
  void UIShow() override;
  void UITerminate() override;
  // URLSchemeHandler
  void HandleURLScheme(const std::string& url) override;

  // The main thread's life until the program should end. `shutdown` stops the runner supervisor
  // (for an update); `resume` starts it again after an update that failed.
  void osRun(std::function<void()> shutdown, std::function<void()> resume, bool hadCompletedFirstRun,
             bool startHidden);

  // The tray's update notice, when there is a tray. From any thread.
  base::Result<> UpdateAvailable(const std::string& version);
  // A task notice beside the tray icon; false without a tray or anything to show it.
  bool showTaskNotification(const std::string& title, const std::string& text);
  // A stop signal: quits the tray and closes the window, and keeps osRun from opening either
  // when they do not exist yet. From any thread, at any moment, as often as it comes.
  void onStopSignal();

  void startHiddenTasks();
  base::Result<> createLoginShortcut();
  base::Result<> registerURLHandler();
  void handleURLSchemeRequest(const std::string& url);
  void handleConnectURLScheme();
  void openUI(const std::string& path);

  // Null when there is no tray.
  wintray::TrayCallbacks* tray() const;
  // Whether an applied update wants the program to end.
  bool exitRequested() const { return exitRequested_; }

 private:
  void spawn(std::function<void(const base::Context&)> task);

  ProcessValues v_;
  Webview& webview_;
  platform::MainLoop& loop_;
  TrayFactory newTray_;

  mutable std::mutex trayMu_;
  std::unique_ptr<wintray::TrayCallbacks> t_;
  bool trayGone_ = false;  // creation failed: the program runs without a tray
  std::function<void()> shutdown_;
  std::function<void()> resume_;
  std::atomic<bool> exitRequested_{false};
  std::atomic<bool> stopRequested_{false};

  // Work that must not block the main thread; cancelled and joined when the shell ends.
  base::Context tasksCtx_ = base::Context::background();
  std::function<void()> cancelTasks_;
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

}  // namespace velunor::app
