/*
 * Computes window rectangles from the primary screen's size and applies them to the web engine
 * window, and reads the desktop's measures and image through an X display opened for each call.
 * The rectangle functions are pure arithmetic; the functions that take a window feed them the
 * current screen size. Entering panel mode stores the window's rectangle in process-wide state
 * under a mutex, and leaving takes it out again.
 */
#include "app/webview/placement.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/screen/display.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"

namespace velunor::webview {

namespace {

// The window's place before the panel, one per process.
std::mutex panelMu;
bool panelRemembered = false;
WindowRect panelRect;

// A display that can't be opened and a failed metrics query both end in default metrics, so
// callers get no error to handle.
platform::DisplayMetrics displayMetrics() {
  auto src = platform::openXDisplay();
  if (!src) return {};
  return (*src)->metrics().value_or(platform::DisplayMetrics{});
}

std::pair<int, int> primarySize() {
  auto m = displayMetrics();
  return {static_cast<int>(m.screenWidth), static_cast<int>(m.screenHeight)};
}

}  // namespace

WindowRect automationPanelRect(int W, int H) {
  // 584 is the full 560 width plus a 12 pixel margin on either side. A 500 wide screen gives 476,
  // and below 444 the floor of 420 takes over, so the panel may be wider than the screen.
  int width = std::max(W < 584 ? W - 24 : 560, 420);
  int height = std::max(H < 916 ? H - 16 : 900, 600);
  int left = std::max(W - width - 12, 0);
  int top = 6;
  return {left, top, left + width, top + height};
}

WindowRect restoredWindowRect(const WindowRect& r, int W, int H) {
  int width = r.width() < 780 ? 960 : r.width();
  int height = r.height() < 620 ? 720 : r.height();
  // The largest left and top at which the window still fits. On a 1920 wide screen a 1000 wide
  // window has maxX 920, so a remembered left of 1500 is replaced by 460. Each axis is decided on
  // its own.
  int maxX = std::max(W - width, 0), maxY = std::max(H - height, 0);
  int left = r.left >= 0 && r.left <= maxX ? r.left : maxX / 2;
  int top = r.top >= 0 && r.top <= maxY ? r.top : maxY / 2;
  return {left, top, left + width, top + height};
}

WindowRect centeredRect(const WindowRect& w, int W, int H) {
  // A window larger than the screen gives a negative difference, which becomes 0 so that its top
  // left corner stays visible.
  int left = std::max((W - w.width()) / 2, 0), top = std::max((H - w.height()) / 2, 0);
  return {left, top, left + w.width(), top + w.height()};
}

bool setAutomationWindowMode(platform::WebEngine* w, const std::string& mode) {
  if (!w) return false;
  if (base::equalFoldAscii(base::trim(mode), "full")) {
    if (auto r = w->rect()) {
      std::lock_guard lk(panelMu);
      // Only the first entry stores the place; a repeated "full" would otherwise overwrite it with
      // the panel's own rectangle.
      if (!panelRemembered) panelRect = *r;
      panelRemembered = true;
    }
    auto [W, H] = primarySize();
    w->show();
    w->setRect(automationPanelRect(W, H));
    w->setKeepAbove(true);
    w->setOpacity(210);
    w->setCaptureExcluded(true);
    return true;
  }
  w->setOpacity(255);
  w->setCaptureExcluded(false);
  WindowRect remembered;
  bool had = false;
  {
    std::lock_guard lk(panelMu);
    had = panelRemembered;
    remembered = panelRect;
    // Clearing the flag makes the stored place good for one return: leaving again just shows the
    // window where it is, and the next entry stores a new place.
    panelRemembered = false;
  }
  w->setKeepAbove(false);
  if (!had) {
    w->show();
  } else if (remembered.width() <= 0 || remembered.height() <= 0) {
    centerWindow(w);
    w->show();
  } else {
    auto [W, H] = primarySize();
    w->setRect(restoredWindowRect(remembered, W, H));
    w->show();
  }
  return true;
}

void centerWindow(platform::WebEngine* w) {
  if (!w) return;
  auto r = w->rect();
  if (!r) return;
  auto [W, H] = primarySize();
  WindowRect c = centeredRect(*r, W, H);
  w->move(c.left, c.top);
}

void showWindow(platform::WebEngine* w, const std::string& icon) {
  if (!w) return;
  if (!icon.empty()) w->setIcon(icon);
  w->show();
}

void hideWindow(platform::WebEngine* w) {
  if (w) w->hide();
}

nlohmann::json getDesktopMetrics() {
  platform::DisplayMetrics m = displayMetrics();
  return nlohmann::json{
      {"screenWidth", m.screenWidth},     {"screenHeight", m.screenHeight},         {"virtualLeft", m.virtualLeft},
      {"virtualTop", m.virtualTop},       {"virtualWidth", m.virtualWidth},         {"virtualHeight", m.virtualHeight},
      {"cursorX", m.cursorX},             {"cursorY", m.cursorY},                   {"screenshotWidth", m.screenshotWidth},
      {"screenshotHeight", m.screenshotHeight},
  };
}

base::Result<std::map<std::string, std::string>> captureDesktopScreenshot() {
  auto dir = platform::createPrivateTempFolder("velunor-screen-");
  if (!dir) return std::unexpected(dir.error().wrap("create temp dir"));
  std::string path = base::path::join(*dir, "desktop-screenshot.png");
  auto src = platform::openXDisplay();
  if (!src) return std::unexpected(src.error().wrap("capture screenshot"));
  auto shot = (*src)->capture();
  if (!shot) return std::unexpected(shot.error().wrap("capture screenshot"));
  // The image is written first and then read back, so the file at "path" and the data URL carry
  // the same bytes.
  if (auto w = platform::writePng(path, *shot); !w) return std::unexpected(w.error().wrap("capture screenshot"));
  auto bytes = platform::readFile(path);
  if (!bytes) return std::unexpected(bytes.error().wrap("read screenshot"));
  return std::map<std::string, std::string>{
      {"filename", "desktop-screenshot.png"},
      {"path", path},
      {"dataURL", "data:image/png;base64," + base::base64::encode(*bytes)},
  };
}

}  // namespace velunor::webview
