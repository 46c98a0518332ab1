/*
 * Builds the desktop window around a WebKitGTK view on X11 and carries messages between its page
 * and the program. WebEngine::create opens the display once, makes the data folder, then lets
 * GtkWebEngine::build assemble context, script manager, view and window; the other methods assume
 * build succeeded. A page call runs from the injected bridge through onMessage and handleMessage
 * to the program's onCall, and the answer returns through settle and eval. Loads, new windows,
 * dialogs, menus and permissions arrive as WebKit signals, whose handlers ask the callbacks in the
 * options or answer by a fixed rule. Calls that may start a web process go through
 * withWebProcessEnv, so that the process inherits a prepared environment.
 */
#include "platform/desktop/gtk/web_engine.hpp"

#include "platform/desktop/gtk/context_menu.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/module.hpp"
#include "platform/paths.hpp"
#include "platform/screen/display.hpp"

namespace velunor::platform {

namespace {

// The bridge script reads this as a property after a dot, so it must stay a plain JavaScript
// identifier. build() spells the same word again in the detail of its "script-message-received"
// signal; change both together, or messages no longer arrive.
constexpr const char* kChannel = "velunor";

// A JSON string is also a JavaScript string literal, so quotes and backslashes inside the value
// are escaped and cannot end the literal in the scripts built here.
std::string jsString(std::string_view s) { return base::json::write(nlohmann::json(std::string(s))); }

// Writes each byte as two lower-case digits, so 16 bytes become 32 characters. The byte 0xa7 gives
// 10 from the shift and 7 from the mask, hence "a7".
std::string hexNonce() {
  auto bytes = base::crypto::randomBytes(16);
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Read as unsigned: a negative char would shift to a negative index into the digits.
  for (unsigned char c : bytes.value_or(std::string(16, '\0'))) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The bridge of the top frame: the channel's only user. The nonce stays in the closure, and the
// script does nothing on an origin outside the list.
std::string bridgeScript(const std::string& nonce, const std::vector<std::string>& origins) {
  // On the page's side a call gets the next number as its id ("1", "2" and so on) and its promise
  // waits in `pending` until settle names that id; status 0 resolves it, any other rejects it, and
  // an unknown id is ignored. Array.from is needed because a function's `arguments` would be
  // written to JSON as an object, while handleMessage takes only an array.
  return "(function(){\n"
         "const origins=" + base::json::write(nlohmann::json(origins)) + ";\n"
         "if(window.top!==window||!origins.includes(location.origin)||window.__velunorBridge)return;\n"
         "const nonce=" + jsString(nonce) + ";\n"
         "const channel=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." + kChannel + ";\n"
         "if(!channel)return;\n"
         "const post=(m)=>{m.nonce=nonce;channel.postMessage(JSON.stringify(m));};\n"
         "const pending=new Map();let seq=0;\n"
         "Object.defineProperty(window,'__velunorBridge',{value:Object.freeze({\n"
         " call(method,params){return new Promise((resolve,reject)=>{const id=String(++seq);"
         "pending.set(id,{resolve,reject});post({kind:'call',id,method,params:Array.from(params)});});},\n"
         " settle(id,status,result){const p=pending.get(id);if(!p)return;pending.delete(id);"
         "(status===0?p.resolve:p.reject)(result);}\n"
         "})});\n"
         // Links to another origin leave the window: the program decides where they go.
         "document.addEventListener('click',(e)=>{\n"
         " if(e.defaultPrevented||e.button!==0)return;\n"
         " const a=e.target&&e.target.closest?e.target.closest('a[href]'):null;if(!a)return;\n"
         " let u;try{u=new URL(a.href,location.href);}catch(_){return;}\n"
         " if(!['http:','https:','mailto:'].includes(u.protocol))return;\n"
         " if(u.protocol!=='mailto:'&&u.origin===location.origin)return;\n"
         " e.preventDefault();post({kind:'leave',url:u.href});\n"
         "},true);\n"
         "})();\n";
}

// Defines window[name] as a function that forwards its arguments and returns the bridge's promise.
// It does nothing where the bridge is absent, so it has to run after the bridge script.
std::string bindScript(const std::string& name) {
  std::string n = jsString(name);
  return "(function(){if(!window.__velunorBridge)return;const n=" + n +
         ";window[n]=function(){return window.__velunorBridge.call(n,arguments);};})();";
}

// Pairs a WebKit action with the dashed name that removedContextMenuAction judges.
struct StockName {
  WebKitContextMenuAction action;
  const char* name;
};

// WebKit's stock items by name; those matching the removed list are left out of every menu.
constexpr std::array kStockNames = {
    StockName{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "go-back"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "go-forward"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_STOP, "stop"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open-link"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "open-link-in-new-window"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "save-link-as"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy-link-location"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "open-frame-in-new-window"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "open-image-in-new-window"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "save-image-as"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy-image"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy-image-location"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "open-video-in-new-window"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "open-audio-in-new-window"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "save-video-as"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "save-audio-as"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "copy-video-link-location"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "copy-audio-link-location"},
    StockName{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect-element"},
};

const char* stockName(WebKitContextMenuAction a) {
  for (const auto& s : kStockNames)
    if (s.action == a) return s.name;
  // An action outside the table, such as that of a custom item, gets an empty name, which matches
  // no removal rule, so the item stays.
  return "";
}

// What one program item needs when it is chosen. It holds its own copies of the callback and the
// label, because the caller's item array need not live as long as the menu.
struct Selection {
  std::function<void(const char*)> selected;
  std::string label;
};

// The label, not the item's position, is what the program receives, so two items with the same
// label cannot be told apart there.
void onItemActivated(GSimpleAction*, GVariant*, gpointer data) {
  auto* s = static_cast<Selection*>(data);
  if (s->selected) s->selected(s->label.c_str());
}

}  // namespace

// Edits WebKit's menu in place: unwanted stock items go first, then stray separators, and the
// program's items are put on top last, so the clean-up never touches the program's own separators.
void fitContextMenu(WebKitContextMenu* menu, const ContextMenuItem* items, int count,
                    std::function<void(const char*)> selected) {
  // Runs from the end, since a removal shifts the later items down and a forward loop would skip
  // one.
  for (int i = static_cast<int>(webkit_context_menu_get_n_items(menu)) - 1; i >= 0; --i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (removedContextMenuAction(stockName(webkit_context_menu_item_get_stock_action(item))))
      webkit_context_menu_remove(menu, item);
  }
  // Separators left at either end or doubled by the removals go too.
  auto isSep = [&](int i) {
    return webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu, i));
  };
  // Also backwards, with the size read again each turn. From separator, A, separator, separator,
  // B, separator, the last goes as the tail, one of the middle pair goes as a double and the first
  // goes as the head, leaving A, separator, B.
  for (int i = static_cast<int>(webkit_context_menu_get_n_items(menu)) - 1; i >= 0; --i) {
    int n = static_cast<int>(webkit_context_menu_get_n_items(menu));
    if (isSep(i) && (i == 0 || i == n - 1 || isSep(i - 1)))
      webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, i));
  }
  if (count <= 0 || !items) return;
  // Counts the items inserted, not those read: an entry with neither separator nor label is
  // skipped and leaves no gap.
  int pos = 0;
  for (int i = 0; i < count; ++i) {
    const ContextMenuItem& it = items[i];
    WebKitContextMenuItem* made = nullptr;
    if (it.separator != 0) {
      made = webkit_context_menu_item_new_separator();
    } else if (it.label) {
      // The index keeps action names apart within one menu.
      std::string name = "velunor-item-" + std::to_string(i);
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      g_simple_action_set_enabled(action, it.enabled != 0);
      // The closure owns the Selection: the notifier deletes it when the signal connection goes
      // away with the action, whether or not the item was ever chosen.
      g_signal_connect_data(action, "activate", G_CALLBACK(onItemActivated), new Selection{selected, it.label},
                            [](gpointer d, GClosure*) { delete static_cast<Selection*>(d); },
                            static_cast<GConnectFlags>(0));
      made = webkit_context_menu_item_new_from_gaction(G_ACTION(action), it.label, nullptr);
      // The menu item holds its own reference to the action, so this one is given up here; keeping
      // it would leak the action and its Selection.
      g_object_unref(action);
    }
    if (!made) continue;
    webkit_context_menu_insert(menu, made, pos++);
  }
  if (webkit_context_menu_get_n_items(menu) > 0) webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), pos);
}

namespace {

// The memory limits, in MB, past which WebKit's processes release caches (at 40 %) and collect
// garbage (at 60 %); never killed.
constexpr unsigned kWebProcessMemoryLimitMB = 160;
// With the shares set below, caches are released from about 25.6 MB and garbage is collected from
// about 38.4 MB; for the web process's 160 MB the steps are 64 and 96 MB.
constexpr unsigned kNetworkProcessMemoryLimitMB = 64;

// The caller owns the result and must free it with webkit_memory_pressure_settings_free, as both
// users here do. The conservative share has to stay below the strict one.
WebKitMemoryPressureSettings* webPressureSettings(unsigned limitMB) {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, limitMB);
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.6);
  // Zero turns the kill step off, so going over the limit costs speed and not the page.
  webkit_memory_pressure_settings_set_kill_threshold(s, 0);
  // In seconds between two looks at the process's memory.
  webkit_memory_pressure_settings_set_poll_interval(s, 10);
  return s;
}

// The network process is shared by every context: its settings go before the first one.
void setNetworkPressureSettings() {
  // A function-local static runs its initialiser once per process, so a second window does not
  // repeat the setting after the network process may already be up.
  static const bool done = [] {
    WebKitMemoryPressureSettings* s = webPressureSettings(kNetworkProcessMemoryLimitMB);
    webkit_website_data_manager_set_memory_pressure_settings(s);
    webkit_memory_pressure_settings_free(s);
    return true;
  }();
  (void)done;
}

// Sets an environment variable the user did not set, for one scope, and takes it away after.
// Only libraries that read it once (at their first use, inside the scope) see it, and no child
// started later inherits it. Through platform/env: GLib's threads read the environment meanwhile.
class DefaultEnv {
 public:
  // The name is kept as a pointer for the destructor, so pass a literal or something that outlives
  // the object. A null value means "set nothing", which lets a caller make a variable optional
  // without a branch.
  DefaultEnv(const char* name, const char* value) : name_(name) {
    if (!value || lookupEnv(name)) return;
    set_ = setEnv(name, value);
  }
  ~DefaultEnv() {
    // Only a variable set by this object is removed; one that the user had set stays as it was.
    if (set_) unsetEnv(name_);
  }
  // A copy would remove the variable when it died, while the original still counted on it.
  DefaultEnv(const DefaultEnv&) = delete;
  DefaultEnv& operator=(const DefaultEnv&) = delete;

 private:
  const char* name_;
  bool set_ = false;
};

// Puts a folder first in the library path while `env` lives: WebKit's processes started then
// load their libraries from there first.
void putLibraryDirFirst(ScopedEnv& env, const std::string& dir) {
  if (dir.empty()) return;
  std::string old = getEnv("LD_LIBRARY_PATH");
  // With "/opt/a" and an old value of "/usr/x" the result is "/opt/a:/usr/x". An empty old value
  // adds no colon, because the loader reads an empty entry as the current directory.
  env.set("LD_LIBRARY_PATH", old.empty() ? dir : dir + ":" + old);
}

// The EGL vendor that offers the web process a display without a driver behind it
// (velunor-ai-egl.so beside the program), named in a vendor file below the window's data folder.
// Empty when either is missing: the web process then finds the system's vendors.
std::string webProcessEglVendor(const std::string& webviewDir) {
  // Without a data folder there is nowhere to put the vendor file.
  if (webviewDir.empty()) return {};
  const std::string library = platform::executableDir() + "/velunor-ai-egl.so";
  if (platform::executableDir().empty() || !platform::fileExists(library)) return {};
  // The layout is the one glvnd reads from its vendor files; the library is named by its full
  // path, so no search path is involved.
  nlohmann::json vendor = {{"file_format_version", "1.0.0"}, {"ICD", {{"library_path", library}}}};
  const std::string file = webviewDir + "/egl-vendor.json";
  // The folder must exist by now; WebEngine::create makes it before build() runs. A failed write
  // is only logged, since the page can still try the system's vendors.
  if (auto w = platform::writeFileAtomic(file, base::json::write(vendor), 0600); !w) {
    base::log::warn("the web process keeps the system's EGL vendors", {{"error", w.error().message()}});
    return {};
  }
  return file;
}

// What a web process finds in its environment: GDK without GLX (it draws nothing with GL either),
// glvnd with the vendor that loads no driver, and JavaScriptCore without its optimising compilers
// (the baseline JIT stays): their code and working memory grew the process by some 15 MB over a
// hundred chats, while the page's markdown renders as fast without them. WebKit starts a web
// process inside the first view call that needs one (a load or a script), so only those calls set
// it, and only while none runs.
class WebProcessEnv {
 public:
  // An empty vendor path becomes null, which DefaultEnv takes as nothing to set. All three
  // variables vanish again when the object dies, so it must live across the whole WebKit call.
  explicit WebProcessEnv(const std::string& eglVendor)
      : noGl_("GDK_GL", "disable"),
        vendor_("__EGL_VENDOR_LIBRARY_FILENAMES", eglVendor.empty() ? nullptr : eglVendor.c_str()),
        noDfg_("JSC_" JSC_OPTIONS_USE_DFG, "false") {}

 private:
  DefaultEnv noGl_;
  DefaultEnv vendor_;
  DefaultEnv noDfg_;
};

// Owns the GTK window, the web view in it and the WebKit objects behind them. The signal handlers
// are static functions that get `this` as their data pointer, so the object must not move after
// build().
class GtkWebEngine final : public WebEngine {
 public:
  explicit GtkWebEngine(WebEngineOptions opts) : o_(std::move(opts)), nonce_(hexNonce()) {}

  ~GtkWebEngine() override {
    // Needs the X window's id, so it comes before the window is destroyed. Destroying the window
    // also destroys the view inside it; the script manager and the context are released after
    // their user.
    setCaptureExcluded(false);
    if (window_) gtk_widget_destroy(window_);
    if (ucm_) g_object_unref(ucm_);
    if (ctx_) g_object_unref(ctx_);
  }

  // Makes everything in dependency order: data manager, context, script manager, view, window. The
  // two environment changes at the top last until this function returns, so they cover the
  // context's creation but not the later page loads.
  base::Result<> build() {
    // The page draws without the GPU (the policy below), so this process needs no EGL display;
    // WebKit makes one anyway, and Mesa's software driver with libLLVM costs some 45 MB here.
    // Without an EGL vendor WebKit takes its shared-memory path. The web process, started
    // after this scope, cannot run without an EGL display: it gets one from our own vendor
    // (`WebProcessEnv`). The network process, started inside it, draws nothing.
    DefaultEnv noEgl("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    // It never speaks either: it takes the speech stand-ins this process loaded. The web process,
    // where a page may speak, keeps the real voices.
    ScopedEnv speechless;
    putLibraryDirFirst(speechless, platform::loadedStandIns());
    setNetworkPressureSettings();
    // An empty data folder means an ephemeral session: nothing is written to disk, and no EGL
    // vendor file is made either.
    std::string data = o_.dataDir.empty() ? std::string() : o_.dataDir + "/webview";
    eglVendor_ = webProcessEglVendor(data);
    WebKitWebsiteDataManager* mgr =
        data.empty() ? webkit_website_data_manager_new_ephemeral()
                     : webkit_website_data_manager_new("base-data-directory", (data + "/data").c_str(),
                                                       "base-cache-directory", (data + "/cache").c_str(), nullptr);
    // One page from a loopback server, loaded once: no page or resource caches to speak of, and
    // the web process gives memory back early instead of at a share of the machine's memory.
    WebKitMemoryPressureSettings* pressure = webPressureSettings(kWebProcessMemoryLimitMB);
    ctx_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                           "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // The context took its own reference at construction, so the local one can go.
    g_object_unref(mgr);
    webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // WebKit emits this as it is about to launch a web process; here it serves only to learn that
    // moment for withWebProcessEnv.
    g_signal_connect(ctx_, "initialize-web-extensions", G_CALLBACK(onWebProcessLaunch), this);
    ucm_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm_, nullptr));
    if (!view_) return base::fail("the web view cannot be made");

    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(s, o_.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (!webkit_user_content_manager_register_script_message_handler(ucm_, kChannel))
      return base::fail("the page channel cannot be registered");
    g_signal_connect(ucm_, "script-message-received::velunor", G_CALLBACK(onMessage), this);
    // Goes in first: the scripts of bound names return at once if the bridge is not there yet.
    addScript(bridgeScript(nonce_, o_.bridgeOrigins));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessEnded), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    // Realizing creates the X window without showing it, so xid() has an id to give before the
    // first show().
    gtk_widget_realize(window_);
    // Shows only the view; the toplevel stays hidden until show().
    gtk_widget_show(GTK_WIDGET(view_));
    return {};
  }

  // With a process already running the environment is left alone, because nothing would inherit
  // it. Otherwise the variables are set around the call, and onWebProcessLaunch raises the flag
  // when WebKit launches the process.
  template <class F> void withWebProcessEnv(F&& call) {
    if (webProcessRunning_) return call();
    WebProcessEnv env(eglVendor_);
    call();
  }

  void navigate(const std::string& url) override {
    withWebProcessEnv([&] { webkit_web_view_load_uri(view_, url.c_str()); });
  }
  void setHtml(const std::string& html) override {
    withWebProcessEnv([&] { webkit_web_view_load_html(view_, html.c_str(), nullptr); });
  }
  void setTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

  void setSize(int width, int height, SizeHint hint) override {
    GtkWindow* w = GTK_WINDOW(window_);
    switch (hint) {
      case SizeHint::Min:
      case SizeHint::Max: {
        (hint == SizeHint::Min ? min_ : max_) = {width, height};
        GdkGeometry g{};
        int mask = 0;
        if (min_.first > 0) {
          g.min_width = min_.first;
          g.min_height = min_.second;
          mask |= GDK_HINT_MIN_SIZE;
        }
        if (max_.first > 0) {
          g.max_width = max_.first;
          g.max_height = max_.second;
          mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(mask));
        break;
      }
      case SizeHint::Fixed:
        gtk_window_set_resizable(w, FALSE);
        // A window that cannot be resized takes its size from what its content requests, so the
        // size is set as a request rather than by a resize.
        gtk_widget_set_size_request(window_, width, height);
        break;
      case SizeHint::Normal:
        gtk_window_set_resizable(w, TRUE);
        gtk_window_resize(w, width, height);
        break;
    }
  }

  // Takes effect from the next page load; the page already shown does not run it.
  void init(const std::string& script) override { addScript(script); }

  void eval(const std::string& script) override {
    withWebProcessEnv([&] {
      // The length -1 marks a null-terminated script. No callback is given, so the call returns at
      // once and a script's result or error is not reported.
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // The rebuilt list serves later loads, and the eval gives the function to the page already open;
  // either step alone would miss one of them. Binding a name again replaces its stored script, so
  // it is not injected twice.
  void bind(const std::string& name) override {
    std::string script = bindScript(name);
    bound_[name] = script;
    rebuildScripts();
    eval(script);
  }

  void unbind(const std::string& name) override {
    // An unknown name changes nothing. For a known one, the rebuild keeps the function out of
    // later pages and the eval deletes it from the current one.
    if (bound_.erase(name) == 0) return;
    rebuildScripts();
    std::string n = jsString(name);
    eval("(function(){const n=" + n + ";if(window.__velunorBridge)delete window[n];})();");
  }

  // The result is pasted into the script as source, so it must already be valid JSON, while the id
  // is quoted here. For id "7", status 0 and result [1] the page runs settle("7",0,[1]) and that
  // promise resolves.
  void settle(const std::string& id, int status, const std::string& resultJSON) override {
    eval("window.__velunorBridge&&window.__velunorBridge.settle(" + jsString(id) + "," + std::to_string(status) +
         "," + resultJSON + ");");
  }

  // The factor is limited first, so zoom() may return less or more than was asked: 1.5 is stored
  // as 1.2.
  void setZoom(double factor) override { webkit_web_view_set_zoom_level(view_, clampZoom(factor)); }
  double zoom() const override { return webkit_web_view_get_zoom_level(view_); }

  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(view_);
    // WebKit gives null before anything was loaded; callers then get an empty string, which
    // pageTrusted() passes to the program's test as it is.
    return u ? u : "";
  }

  unsigned long xid() const override {
    GdkWindow* g = gtk_widget_get_window(window_);
    // Zero stands for "no X window yet" and makes setCaptureExcluded do nothing.
    return g ? GDK_WINDOW_XID(g) : 0;
  }

  // A minimized window is restored first, then shown, presented and raised. The focus goes to the
  // view last, so that keys reach the page without a click.
  void show() override {
    GtkWindow* w = GTK_WINDOW(window_);
    if (minimized()) gtk_window_deiconify(w);
    gtk_widget_show(window_);
    gtk_window_present(w);
    if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_raise(g);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void hide() override { gtk_widget_hide(window_); }
  bool visible() const override { return gtk_widget_get_visible(window_); }

  bool minimized() const override {
    GdkWindow* g = gtk_widget_get_window(window_);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }

  void setIcon(const std::string& path) override {
    GError* err = nullptr;
    // A file that cannot be loaded leaves the icon as it was; the error is freed and not passed
    // on.
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), path.c_str(), &err)) g_clear_error(&err);
  }

  base::Result<WindowRect> rect() const override {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    if (w <= 0 || h <= 0) return base::fail("the window has no size");
    // Right and bottom are edges, not sizes: a window at 100,50 of 800x600 gives 100, 50, 900,
    // 650. setRect turns them back into a width and a height.
    return WindowRect{x, y, x + w, y + h};
  }

  void setRect(const WindowRect& r) override {
    gtk_window_move(GTK_WINDOW(window_), r.left, r.top);
    // GTK accepts no size below 1, so an empty or reversed rectangle becomes one pixel wide or
    // high.
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, r.width()), std::max(1, r.height()));
  }

  void move(int left, int top) override { gtk_window_move(GTK_WINDOW(window_), left, top); }

  void setKeepAbove(bool above) override {
    // Remembers what was asked for: the window manager treats the hint as a request, and its
    // answer is not read back.
    keepAbove_ = above;
    gtk_window_set_keep_above(GTK_WINDOW(window_), above);
    if (above)
      if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_raise(g);
  }
  bool keepAbove() const override { return keepAbove_; }

  void setOpacity(int alpha) override {
    alpha_ = std::clamp(alpha, 0, 255);
    // Turns 0 to 255 into GTK's 0 to 1, so 128 becomes about 0.5. opacity() returns the stored
    // integer and is free of rounding.
    gtk_widget_set_opacity(window_, alpha_ / 255.0);
  }
  int opacity() const override { return alpha_; }

  void setCaptureExcluded(bool excluded) override {
    if (unsigned long id = xid()) excludeFromCapture(id, excluded);
  }

 private:
  // Keeps a copy besides handing the script to WebKit, because rebuildScripts() drops them all and
  // has to put these back.
  void addScript(const std::string& source) {
    scripts_.push_back(source);
    addUserScript(source);
  }

  void addUserScript(const std::string& source) {
    // Runs in the top frame only, before the page's own scripts, and with no address lists, so on
    // every page; the bridge tests the origin itself.
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }

  // The scripts in their order: the bridge and the init scripts, then one per bound name.
  void rebuildScripts() {
    webkit_user_content_manager_remove_all_scripts(ucm_);
    // The bridge is the first entry, so it is in place before any bound name's script looks for
    // it.
    for (const auto& s : scripts_) addUserScript(s);
    for (const auto& [_, s] : bound_) addUserScript(s);
  }

  // Without a test from the program no page counts as its own. The address is that of the top
  // frame at the time of the call.
  bool pageTrusted() const { return o_.trustedOrigin && o_.trustedOrigin(uri()); }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    // The bridge posts one JSON string, so any other kind of value did not come from it and is
    // dropped.
    if (!jsc_value_is_string(v)) return;
    char* text = jsc_value_to_string(v);
    std::string raw = text ? text : "";
    // The text is a fresh allocation that the caller must free, hence the copy just before.
    g_free(text);
    e->handleMessage(raw);
  }

  // Checks in order: valid JSON object, the window's nonce, the page's origin, and only then the
  // kind. A call with method "save" and params [1,2] reaches the program as onCall("1", "save",
  // "[1,2]").
  void handleMessage(const std::string& raw) {
    // The false turns exceptions off: bad text gives a discarded value, which is not an object and
    // ends at the next line.
    nlohmann::json m = nlohmann::json::parse(raw, nullptr, false);
    if (!m.is_object()) return;
    auto text = [&](const char* key) {
      auto it = m.find(key);
      // A missing field and one that is not a string look the same: both read as empty.
      return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string nonce = text("nonce");
    if (nonce.empty() || !base::crypto::constantTimeEqual(nonce, nonce_)) {
      base::log::warn("page message without the window's nonce refused");
      return;
    }
    if (!pageTrusted()) {
      base::log::warn("page message refused: the page is not the program's own", {{"uri", uri()}});
      return;
    }
    std::string kind = text("kind");
    if (kind == "call") {
      std::string id = text("id"), method = text("method");
      auto params = m.find("params");
      if (id.empty() || method.empty() || params == m.end() || !params->is_array()) return;
      if (!bound_.contains(method)) {
        // Answering with an error rejects the page's promise; without an answer it would wait for
        // ever. This happens when a name was unbound while the page still held its function.
        settle(id, -1, jsString("function not bound: " + method));
        return;
      }
      if (o_.onCall) o_.onCall(id, method, base::json::write(*params));
    } else if (kind == "leave") {
      if (o_.onLeave) o_.onLeave(text("url"), true);
    }
  }

  // Returning TRUE tells WebKit that the decision was taken here, so each such path calls use or
  // ignore first. A load is asked about twice: before it starts, as LoadFrame::Any, and again when
  // the main frame's response arrives, as LoadFrame::Main, so the program can allow an address in
  // a subframe but not as the page itself.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      std::string uri = u ? u : "";
      // With no allowLoad callback every navigation is refused.
      if (!e->o_.allowLoad || !e->o_.allowLoad(uri, LoadFrame::Any)) {
        base::log::debug("navigation cancelled", {{"uri", uri}});
        if (e->o_.onCancelled) e->o_.onCancelled(uri, LoadFrame::Any);
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      webkit_policy_decision_use(d);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      // Other responses skip the address test here and are only checked for a type the view can
      // show.
      if (webkit_response_policy_decision_is_main_frame_main_resource(r)) {
        const char* u = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
        std::string uri = u ? u : "";
        if (!e->o_.allowLoad || !e->o_.allowLoad(uri, LoadFrame::Main)) {
          base::log::debug("main frame load cancelled", {{"uri", uri}});
          if (e->o_.onCancelled) e->o_.onCancelled(uri, LoadFrame::Main);
          webkit_policy_decision_ignore(d);
          return TRUE;
        }
      }
      // Anything the view cannot show is never downloaded.
      if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      webkit_policy_decision_use(d);
      return TRUE;
    }
    // New windows never open: the create signal hands them to the program.
    return FALSE;
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* a, gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    const char* u = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    // The address is passed on only while the program's own page is open, together with whether a
    // user's action caused it. The null below tells WebKit that there is no new view.
    if (u && *u && e->pageTrusted() && e->o_.onLeave) e->o_.onLeave(u, webkit_navigation_action_is_user_gesture(a));
    return nullptr;
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    // Other dialogs, such as alerts, are reported as handled and so show nothing.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return TRUE;
    std::string message = webkit_script_dialog_get_message(dialog);
    bool ok = false;
    if (e->o_.confirm) {
      ok = e->o_.confirm(message);
    } else {
      // The message goes in through "%s" because GTK treats that argument as a format, and a
      // percent sign in the page's text would be read as a directive.
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(e->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), "Confirm");
      // Runs a nested main loop, so timers and other events are still served before this returns.
      // Closing the box by any way but OK counts as no.
      ok = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
      gtk_widget_destroy(box);
      gtk_widget_grab_focus(GTK_WIDGET(e->view_));
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, ok);
    return TRUE;
  }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    int count = e->o_.menuItemCount ? e->o_.menuItemCount() : 0;
    // The items are asked for only when there are some. The array has to stay valid for the call
    // below only, as the labels are copied there.
    const ContextMenuItem* items = count > 0 && e->o_.menuItems ? e->o_.menuItems() : nullptr;
    fitContextMenu(menu, items, count, e->o_.menuSelected);
    // FALSE lets WebKit show the menu that was just edited; TRUE would suppress it.
    return FALSE;
  }

  // Clipboard access is granted without asking; every other request, such as one for location or a
  // camera, is denied.
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(req)) {
      webkit_permission_request_allow(req);
    } else {
      webkit_permission_request_deny(req);
    }
    return TRUE;
  }

  static void onWebProcessLaunch(WebKitWebContext*, gpointer self) { static_cast<GtkWebEngine*>(self)->webProcessRunning_ = true; }
  // The next call that needs the page starts another web process.
  static void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<GtkWebEngine*>(self)->webProcessRunning_ = false;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* e = static_cast<GtkWebEngine*>(self);
    if (e->o_.onCloseRequest) e->o_.onCloseRequest();
    // TRUE stops GTK from destroying the window, so window_ and view_ stay valid; closing is left
    // to the program.
    return TRUE;
  }

  WebEngineOptions o_;
  // Made once per object and matched against every page message; the page gets it only inside the
  // bridge script.
  const std::string nonce_;
  WebKitWebContext* ctx_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // Belongs to the window, which holds it as its child, so the destructor does not release it by
  // itself.
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Set in build(), before the first load can start a web process that needs it.
  std::string eglVendor_;
  bool webProcessRunning_ = false;  // set as WebKit launches one
  // The bridge and the init scripts in the order they were added; entries are never removed.
  std::vector<std::string> scripts_;
  // Name to binding script. It also decides which methods a page may call: handleMessage rejects a
  // name not found here.
  std::map<std::string, std::string> bound_;
  std::pair<int, int> min_{0, 0}, max_{0, 0};
  bool keepAbove_ = false;
  int alpha_ = 255;
};

}  // namespace

// The first answer holds for the process's whole life: a display that appears later is not
// noticed. Only X11 is allowed, since xid() reads the window as an X window, and that choice must
// be made before GTK starts.
bool openDisplay() {
  static const bool opened = [] {
    if (const char* d = std::getenv("DISPLAY"); !d || !*d) return false;
    gdk_set_allowed_backends("x11");
    // GDK would probe GLX at the display's opening, loading the same driver; nothing here
    // draws with GL.
    DefaultEnv noGl("GDK_GL", "disable");
    return static_cast<bool>(gtk_init_check(nullptr, nullptr));
  }();
  return opened;
}

// Keeps the factor from 0.9 to 1.2: 2.0 becomes 1.2, 0.5 becomes 0.9 and 1.0 stays.
double clampZoom(double factor) {
  if (factor > 1.2) factor = 1.2;
  if (factor < 0.9) factor = 0.9;
  return factor;
}

// Compares without dashes and case, and by substring: "go-back" becomes "goback", which contains
// "back", and is removed. "save-image-as" becomes "saveimageas", which contains neither "saveas"
// nor "savelinkas", and stays.
bool removedContextMenuAction(std::string_view actionName) {
  static constexpr std::array<std::string_view, 12> kRemoved = {
      "saveas", "print", "copylinktohighlight", "back", "forward", "reload", "share", "screenshot",
      "webcapture", "openlinkinnewwindow", "savelinkas", "copylinklocation"};
  std::string name;
  for (char c : actionName)
    if (c != '-') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // These two are compared whole, because as substrings they would also take longer names that
  // merely contain them.
  if (name == "stop" || name == "openlink") return true;  // navigation of the window itself
  return std::any_of(kRemoved.begin(), kRemoved.end(), [&](std::string_view r) { return name.find(r) != std::string::npos; });
}

base::Result<std::unique_ptr<WebEngine>> WebEngine::create(WebEngineOptions opts) {
  if (!openDisplay()) return base::fail("no display for the desktop window");
  if (!opts.dataDir.empty()) {
    // Made before build(), which writes the EGL vendor file into it, and readable by the owner
    // only.
    if (auto made = makeDirs(opts.dataDir + "/webview", 0700); !made) return std::unexpected(made.error());
  }
  auto e = std::make_unique<GtkWebEngine>(std::move(opts));
  // On failure the half-built engine is destroyed here, and its destructor releases only the
  // pointers that were set.
  if (auto b = e->build(); !b) return std::unexpected(b.error());
  return std::unique_ptr<WebEngine>(std::move(e));
}

}  // namespace velunor::platform
