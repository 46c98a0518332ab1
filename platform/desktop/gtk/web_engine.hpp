#pragma once
// The desktop window's browser: a WebKitGTK view in a top-level window of its own. Everything here
// runs on the main thread (GLib's default context). The page reaches the program through one
// message channel that only the top frame's bridge can use: it runs only on the origins the
// program trusts, and every message carries the window's nonce, kept in the bridge's closure.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::platform {

// Opens the display once per process (X11 only); false without one.
bool openDisplay();

// One item of the page's own context-menu list, read in place from the shell's array.
struct ContextMenuItem {
  const char* label;  // NUL-terminated UTF-8
  int32_t enabled;    // 0 or 1
  int32_t separator;  // 0 or 1
};
static_assert(sizeof(ContextMenuItem) == 16);

enum class SizeHint { Normal = 0, Min = 1, Max = 2, Fixed = 3 };

// Where a load is asked for: a frame the engine cannot tell yet (the request of any frame), or the
// main frame (its response, before anything of it is shown).
enum class LoadFrame { Any, Main };

// A window rectangle on the screen, in pixels.
struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const WindowRect&) const = default;
};

struct WebEngineOptions {
  bool debug = false;         // developer tools
  std::string dataDir;        // website data and cache live below it
  // Whether `uri` may load in that frame; false cancels it silently.
  std::function<bool(std::string_view uri, LoadFrame frame)> allowLoad;
  // Told of each load cancelled that way.
  std::function<void(const std::string& uri, LoadFrame frame)> onCancelled;
  // Whether the main frame's document may use the page bridge (the channel and its bound calls).
  std::function<bool(std::string_view uri)> trustedOrigin;
  // The origins the bridge script runs on (a page elsewhere gets no bridge at all).
  std::vector<std::string> bridgeOrigins;
  // A bound call from the page: its id, the function's name and its arguments as a JSON array.
  std::function<void(const std::string& id, const std::string& method, const std::string& params)> onCall;
  // The user followed a link to another origin in the top document, or the page asked for a new
  // window (`userGesture` tells whether a user action led to it).
  std::function<void(const std::string& uri, bool userGesture)> onLeave;
  // The page's own context-menu items, put on top of the default ones, and the choice of one.
  std::function<int()> menuItemCount;
  std::function<const ContextMenuItem*()> menuItems;
  std::function<void(const char* label)> menuSelected;
  // The title bar's close; the window stays until destroyed.
  std::function<void()> onCloseRequest;
  // Asked for a confirm() dialog's answer; unset shows a native question box titled "Confirm".
  std::function<bool(const std::string& message)> confirm;
};

class WebEngine {
 public:
  // A web view in a hidden top-level window. Fails without a display.
  static base::Result<std::unique_ptr<WebEngine>> create(WebEngineOptions opts);
  virtual ~WebEngine() = default;

  virtual void navigate(const std::string& url) = 0;
  virtual void setHtml(const std::string& html) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setSize(int width, int height, SizeHint hint) = 0;
  // Runs at the start of every later top-frame document, before the page's scripts, in order.
  virtual void init(const std::string& script) = 0;
  // Runs in the current top-frame document; nothing is awaited.
  virtual void eval(const std::string& script) = 0;
  // Defines window[name] in the page (now and in later documents) as a call through the bridge.
  virtual void bind(const std::string& name) = 0;
  virtual void unbind(const std::string& name) = 0;
  // Settles the page's promise of call `id`: status 0 resolves with `resultJSON`, others reject.
  virtual void settle(const std::string& id, int status, const std::string& resultJSON) = 0;
  // The zoom factor, kept within 0.9 and 1.2.
  virtual void setZoom(double factor) = 0;
  virtual double zoom() const = 0;
  // The main frame's address now.
  virtual std::string uri() const = 0;

  // The top-level window.
  virtual unsigned long xid() const = 0;
  virtual void show() = 0;  // shown, restored, raised and focused
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual bool minimized() const = 0;
  virtual void setIcon(const std::string& path) = 0;
  virtual base::Result<WindowRect> rect() const = 0;
  virtual void setRect(const WindowRect& r) = 0;
  virtual void move(int left, int top) = 0;
  virtual void setKeepAbove(bool above) = 0;
  virtual bool keepAbove() const = 0;
  virtual void setOpacity(int alpha) = 0;  // 0-255
  virtual int opacity() const = 0;
  // Screen captures of ours leave the window out while set.
  virtual void setCaptureExcluded(bool excluded) = 0;
};

// The zoom factor as the engine keeps it.
double clampZoom(double factor);

// The default context-menu entries this program leaves out, by WebKit's stock action names
// ("go-back", "reload", …): navigation, saving and printing, link windows and link copies.
bool removedContextMenuAction(std::string_view actionName);

}  // namespace velunor::platform
