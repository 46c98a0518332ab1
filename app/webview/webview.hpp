#pragma once
// The desktop window's web view as the shell uses it: window, script, size and zoom operations,
// work handed to the window's thread, and program functions bound into the page. Created and
// used on the main thread; Dispatch and the answers of bound functions from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/webview/binding.hpp"
#include "app/webview/navigation.hpp"
#include "base/error.hpp"
#include "platform/desktop/gtk/web_engine.hpp"

namespace velunor::webview {

using Hint = platform::SizeHint;
using Rect = platform::WindowRect;

struct WindowOptions {
  bool debug = false;
  std::string dataDir;  // the website data folder lives below it
  UIOrigins origins;
  // A user's link to elsewhere (http, https, mailto): for the default browser.
  std::function<void(const std::string& uri)> openExternal;
  std::function<int()> menuItemCount;
  std::function<const platform::ContextMenuItem*()> menuItems;
  std::function<void(const char* label)> menuSelected;
  std::function<void()> onCloseRequest;
  std::function<bool(const std::string& message)> confirm;  // unset: a native box
  std::function<void(const std::string& uri, platform::LoadFrame frame)> onCancelled;  // a refused load
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void Destroy() = 0;
  virtual void Terminate() = 0;
  // The top-level window; 0 once destroyed. From any thread.
  virtual unsigned long Window() = 0;
  virtual void Navigate(const std::string& url) = 0;
  virtual void SetHtml(const std::string& html) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetSize(int width, int height, Hint hint) = 0;
  virtual void Init(const std::string& script) = 0;
  virtual void Eval(const std::string& script) = 0;
  // From any thread: runs `fn` on the window's thread, in the order posted. Returns its id.
  virtual uintptr_t Dispatch(std::function<void()> fn) = 0;
  virtual base::Result<> Bind(const std::string& name, CallAdapter adapter) = 0;
  template <class F>
  base::Result<> Bind(const std::string& name, F fn) {
    return Bind(name, CallAdapter(adapt(std::move(fn))));
  }
  virtual base::Result<> Unbind(const std::string& name) = 0;
  virtual void SetZoom(double factor) = 0;
  virtual double GetZoom() = 0;
  // The window itself, for placement.
  virtual platform::WebEngine& engine() = 0;
};

// A web view in a top-level window of its own, hidden until shown. The error
// "failed to create desktop webview" when it cannot be made (no display).
base::Result<std::unique_ptr<WebView>> NewWindow(WindowOptions opts);

// Runs `fn` on the main thread later (the id is the registry's).
uintptr_t Dispatch(std::function<void()> fn);

}  // namespace velunor::webview
