#pragma once
// Placing, showing and hiding the desktop window, the desktop's measures and its capture, and the
// automation panel: a narrow, top-most, translucent window at the primary screen's right edge that
// the program's screen captures leave out, and back to where the window was.
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "platform/desktop/gtk/web_engine.hpp"

namespace velunor::webview {

using platform::WindowRect;

// The panel's place on a primary screen of W × H.
WindowRect automationPanelRect(int screenWidth, int screenHeight);
// Where a window remembered before the panel comes back on a primary screen of W × H.
WindowRect restoredWindowRect(const WindowRect& remembered, int screenWidth, int screenHeight);
// The window's own size, centred (never above or left of the screen).
WindowRect centeredRect(const WindowRect& window, int screenWidth, int screenHeight);

// "full" (trimmed, any case) enters the panel; anything else leaves it. False without a window.
bool setAutomationWindowMode(platform::WebEngine* window, const std::string& mode);
// Moves the window to the middle of the primary screen; a hidden window stays hidden.
void centerWindow(platform::WebEngine* window);
// Shown, restored and raised, with the icon when there is one.
void showWindow(platform::WebEngine* window, const std::string& icon = "");
void hideWindow(platform::WebEngine* window);

// The ten measures the page asks for.
nlohmann::json getDesktopMetrics();
// The whole screen as "desktop-screenshot.png" in a new folder of the private temporary folder:
// {"filename", "path", "dataURL"}.
base::Result<std::map<std::string, std::string>> captureDesktopScreenshot();

}  // namespace velunor::webview
