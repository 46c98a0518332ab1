/*
 * Joins the platform's web engine to the WebView interface the shell uses. build() hands the
 * engine its load rules and callbacks; from then on a call from the page goes through names_ to an
 * adapter held in the process registry, and the adapter's answer returns to the page by way of
 * Dispatch and the main loop. Because an answer may come from another thread and after the window
 * has gone, it holds a weak reference to a small shared record instead of the view. Destroy clears
 * that record before it frees the engine, which is what makes a late answer harmless.
 */
#include "app/webview/webview.hpp"

#include <atomic>
#include <map>

#include "base/log.hpp"
#include "platform/desktop/main_loop.hpp"

namespace velunor::webview {

// The function waits in the registry and the posted work carries just its id, so the id returned
// here is the one runDispatch is given later.
uintptr_t Dispatch(std::function<void()> fn) {
  uintptr_t id = Registry::process().storeDispatch(std::move(fn));
  platform::MainLoop::main().post([id] { Registry::process().runDispatch(id); });
  return id;
}

namespace {

// What outlives the view for answers that come later: they find it gone and are dropped.
struct Alive {
  platform::WebEngine* engine = nullptr;  // only touched on the main thread
  // Atomic because Window() may be asked from any thread while Destroy sets it to 0; the engine
  // pointer has no such readers and stays plain.
  std::atomic<unsigned long> xid{0};
};

class EngineWebView final : public WebView {
 public:
  EngineWebView() : alive_(std::make_shared<Alive>()) {}
  ~EngineWebView() override { Destroy(); }

  // The callbacks set here capture `this`, so the view must stay at one address for as long as the
  // engine lives; NewWindow keeps it on the heap. When creation fails engine_ stays null, and the
  // destructor's Destroy then has nothing to do.
  base::Result<> build(WindowOptions opts) {
    o_ = std::move(opts);
    platform::WebEngineOptions e;
    e.debug = o_.debug;
    e.dataDir = o_.dataDir;
    UIOrigins origins = o_.origins;
    e.bridgeOrigins = origins.list();
    // The load rules hold their own copy of the origins and do not reach into the view.
    e.allowLoad = [origins](std::string_view uri, platform::LoadFrame frame) {
      return frame == platform::LoadFrame::Main ? mainFrameLoadAllowed(origins, uri)
                                                : subframeLoadAllowed(origins, uri);
    };
    e.trustedOrigin = [origins](std::string_view uri) { return origins.contains(uri); };
    e.onCall = [this](const std::string& id, const std::string& method, const std::string& params) {
      call(id, method, params);
    };
    e.onLeave = [this](const std::string& uri, bool gesture) { leave(uri, gesture); };
    e.menuItemCount = o_.menuItemCount;
    e.menuItems = o_.menuItems;
    e.menuSelected = o_.menuSelected;
    e.onCloseRequest = o_.onCloseRequest;
    e.confirm = o_.confirm;
    e.onCancelled = o_.onCancelled;
    auto made = platform::WebEngine::create(std::move(e));
    if (!made) return std::unexpected(made.error());
    engine_ = std::move(*made);
    alive_->engine = engine_.get();
    alive_->xid = engine_->xid();
    return {};
  }

  void Destroy() override {
    if (!engine_) return;
    // Cleared before the engine is freed, so that an answer handled from here on finds null and
    // not a dying engine. A second call, such as the destructor's after an explicit Destroy,
    // returns at the check above.
    alive_->engine = nullptr;
    alive_->xid = 0;
    engine_.reset();
  }

  void Terminate() override {
    // Hiding is the whole effect: the page, its bindings and the window id last until Destroy.
    if (engine_) engine_->hide();
  }

  unsigned long Window() override { return alive_->xid; }
  void Navigate(const std::string& url) override { engine_->navigate(url); }
  void SetHtml(const std::string& html) override { engine_->setHtml(html); }
  void SetTitle(const std::string& title) override { engine_->setTitle(title); }
  void SetSize(int width, int height, Hint hint) override { engine_->setSize(width, height, hint); }
  void Init(const std::string& script) override { engine_->init(script); }
  void Eval(const std::string& script) override { engine_->eval(script); }
  uintptr_t Dispatch(std::function<void()> fn) override { return webview::Dispatch(std::move(fn)); }

  base::Result<> Bind(const std::string& name, CallAdapter adapter) override {
    if (!adapter) return base::fail("only functions can be bound");
    // Binding a name again points it at the new adapter, since names_ holds one id per name.
    names_[name] = Registry::process().storeBinding(std::move(adapter));
    engine_->bind(name);
    return {};
  }

  base::Result<> Unbind(const std::string& name) override {
    names_.erase(name);
    engine_->unbind(name);
    return {};
  }

  void SetZoom(double factor) override { engine_->setZoom(factor); }
  double GetZoom() override { return engine_ ? engine_->zoom() : 1.0; }
  platform::WebEngine& engine() override { return *engine_; }

 private:
  void call(const std::string& id, const std::string& method, const std::string& params) {
    auto it = names_.find(method);
    // A name missing from names_ yields an empty adapter, which is answered with an error below so
    // that the page's call is still settled.
    CallAdapter adapter = it == names_.end() ? CallAdapter() : Registry::process().binding(it->second);
    std::weak_ptr<Alive> alive = alive_;
    Reply reply([alive, id](int status, const std::string& json) {
      auto settle = [alive, id, status, json] {
        // Runs on the main thread, where the engine pointer is also cleared, so the engine cannot
        // go away between the test and the use.
        if (auto a = alive.lock(); a && a->engine) a->engine->settle(id, status, json);
      };
      // Through the window's queue, from whichever thread answers: the view may be gone by then.
      webview::Dispatch(settle);
    });
    if (!adapter) {
      reply.error("function not bound: " + method);
      return;
    }
    adapter(params, reply);
  }

  void leave(const std::string& uri, bool gesture) {
    switch (leaveAction(o_.origins, uri, gesture)) {
      case LeaveAction::PathChange:
        // The page stays loaded: a script changes its path in place of a new load.
        engine_->eval(pushStateScript(localPath(uri)));
        break;
      case LeaveAction::OpenExternal:
        // Without an opener the link is dropped, and the window stays where it was.
        if (o_.openExternal) o_.openExternal(uri);
        break;
      case LeaveAction::Ignore:
        base::log::debug("link left alone", {{"uri", uri}});
        break;
    }
  }

  WindowOptions o_;
  std::unique_ptr<platform::WebEngine> engine_;
  std::shared_ptr<Alive> alive_;
  std::map<std::string, uintptr_t> names_;
};

}  // namespace

base::Result<std::unique_ptr<WebView>> NewWindow(WindowOptions opts) {
  auto v = std::make_unique<EngineWebView>();
  // The cause goes to the debug log alone, and the caller gets one fixed message whatever went
  // wrong.
  if (auto b = v->build(std::move(opts)); !b) {
    base::log::debug("web view creation failed", {{"error", b.error()}});
    return base::fail("failed to create desktop webview");
  }
  return std::unique_ptr<WebView>(std::move(v));
}

}  // namespace velunor::webview
