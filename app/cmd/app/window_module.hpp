#pragma once
// The desktop window and the tray live in a module of their own (velunor-ai-window.so beside the
// program), loaded only when there is a display: a run without one never maps GTK or WebKit. The
// module takes everything else (store, logger, dialogs, speech) from the program itself.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/cmd/app/webview.hpp"
#include "app/ui/local_access.hpp"
#include "base/error.hpp"
#include "platform/desktop/tray_backend.hpp"

namespace velunor::store {
class Store;
}
namespace velunor::speech {
class SpeechOutput;
}

namespace velunor::app {

struct DesktopWindowOptions {
  int port = 0;
  std::string token;
  store::Store* store = nullptr;
  bool dev = false;
  bool debug = false;
  std::string version;
  std::string dataDir;
  std::string logPath;  // named in the start-up error box
  // Whether the program has a tray (the page's close then hides the window).
  std::function<bool()> hasTray;
  // The tray's task notice; false without a tray.
  std::function<bool(const std::string& title, const std::string& text)> notify;
  // Ends the program's window when there is no tray.
  std::function<void()> quit;
  std::function<ui::LocalAccessConfig()> localAccess;
  std::shared_ptr<speech::SpeechOutput> speech;
  // When the page has not called ready by then, the window is shown anyway.
  std::chrono::milliseconds revealTimeout{8000};
};

// What the module offers. Built by the same compiler from the same sources as the program: the
// entry refuses a table of another version.
struct WindowModule {
  // Opens the display once per process; false without one.
  bool (*openDisplay)();
  std::unique_ptr<Webview> (*newWindow)(DesktopWindowOptions options);
  bool (*statusNotifierHostRegistered)(std::chrono::milliseconds timeout);
  base::Result<std::unique_ptr<platform::TrayBackend>> (*newTray)(const std::string& id,
                                                                  platform::TrayBackend::Events events);
};

inline constexpr int kWindowModuleVersion = 1;
inline constexpr const char* kWindowModuleFile = "velunor-ai-window.so";
inline constexpr const char* kWindowModuleEntry = "velunor_window_module";
// Beside the module: the stand-ins for the speech voices WebKit links (see platform/module.hpp).
inline constexpr const char* kSpeechStandInsDir = "speechless";
using WindowModuleEntry = const WindowModule* (*)(int version);

// The module beside the program, loaded on the first call; null (and logged once) when it is
// missing or does not load.
const WindowModule* windowModule();

}  // namespace velunor::app

extern "C" const velunor::app::WindowModule* velunor_window_module(int version);
