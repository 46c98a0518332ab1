/*
 * Runs the desktop window around an embedded web view that shows the UI server's pages. Run builds
 * the view hidden, injects scripts, binds the functions the page can call, sizes it and then
 * navigates; the page's ready call or a timer reveals it. Dialogs and speech run on detached
 * threads, and dialog answers come back as scripts through webview::Dispatch. Timers and dialog
 * threads hold weak references and give up once the window is gone. mutex_ guards window_, and
 * openMu guards the pointer the menu callback uses.
 */
#include "app/cmd/app/window/desktop_window.hpp"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/cmd/app/links.hpp"
#include "app/cmd/app/error_boxes.hpp"
#include "app/dialog/dialog.hpp"
#include "app/speech/speech.hpp"
#include "app/store/store.hpp"
#include "app/webview/placement.hpp"
#include "app/webview/webview.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/mime.hpp"
#include "net/http/url.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::app {

namespace {

// Bytes: 10485760. A file of just this size still passes, and its base64 form takes 13981016
// characters in the answer.
constexpr int64_t kMaxSelectedFileSize = 10 * 1024 * 1024;

// Lower case and without the dot, as selectedFilesAnswer compares them. The count must match the
// list: a spare slot would be an empty string and admit files without an extension.
constexpr std::array<std::string_view, 41> kSelectableExtensions = {
    "pdf", "docx", "txt", "md", "csv", "json", "xml", "html", "htm", "js", "jsx", "ts", "tsx", "py",
    "java", "cpp", "c", "cc", "h", "cs", "php", "rb", "go", "rs", "swift", "kt", "scala", "sh",
    "bat", "yaml", "yml", "toml", "ini", "cfg", "conf", "log", "rtf", "png", "jpg", "jpeg", "webp"};

// JSON quoting makes the value one JavaScript string literal: a"b becomes "a\"b", so quotes and
// backslashes in a path or token cannot end the literal early.
std::string js(const std::string& s) { return base::json::write(nlohmann::json(s)); }

// The page's context-menu list: the engine reads the array in place on the main thread.
struct MenuList {
  std::shared_mutex mu;
  std::vector<platform::ContextMenuItem> items;
  // Each item points into a label's characters. A deque leaves its elements in place when it grows
  // at the end, whereas a vector would move short strings and leave the earlier pointers dangling.
  std::deque<std::string> labels;
};

MenuList& menuList() {
  static MenuList m;
  return m;
}

// The open window, for the engine's menu choice.
std::mutex openMu;
// Not owned. Run sets it and destroy clears it before the view goes, both under openMu.
webview::WebView* openView = nullptr;

void menuHandleSelection(const char* label) {
  std::lock_guard lk(openMu);
  if (openView && label) openView->Eval(contextMenuResultScript(label));
}

}  // namespace

struct DesktopWebview::Window {
  std::unique_ptr<webview::WebView> view;
  std::string automationMode = "background";
  bool revealed = false;
  uint64_t sizeTimer = 0;  // the pending size save's generation
  std::mutex timerMu;
  std::string url;

  platform::WebEngine* engine() { return view ? &view->engine() : nullptr; }
};

// Drops what follows the first hyphen: 1.4.0-rc1 gives "Velunor AI v1.4.0". With no hyphen find
// returns npos and the whole version stays.
std::string windowTitle(const std::string& version) {
  return "Velunor AI v" + version.substr(0, version.find('-'));
}

// Outside dev mode the first page is /auth, which gets the token and the page to go to next. Both
// are query-escaped, so an & or # in the path stays inside next. A blank path becomes /, but dev
// mode appends it as it is.
std::string windowURL(int port, const std::string& token, bool dev, const std::string& path) {
  if (dev) return "http://localhost:5173" + path;
  std::string p = base::isBlank(path) ? "/" : path;
  return fmt::format("http://127.0.0.1:{}/auth?token={}&next={}", port, http::queryEscape(token), http::queryEscape(p));
}

// Injected at each page load, so it first returns unless this is the top frame on a listed origin;
// the token constant comes after that check and stays inside the function. fetch and
// XMLHttpRequest are wrapped to add the token header to same-origin requests, with relative
// addresses resolved against the page. As send() is not told the address, open() notes it in a
// WeakMap, which does not keep finished requests alive. Ctrl/Cmd+N pushes /c/new and sends a
// popstate by hand, since pushState fires none.
std::string pageBridgeScript(const std::string& token, const std::vector<std::string>& origins) {
  return "(function(){\n"
         "const origins=" + base::json::write(nlohmann::json(origins)) + ";\n"
         "if(window.top!==window||!origins.includes(location.origin))return;\n"
         "const VELUNOR_DESKTOP_TOKEN=" + js(token) + ";\n"
         "const VELUNOR_DESKTOP_TOKEN_HEADER=\"X-Velunor-Desktop-Token\";\n"
         "const sameOrigin=(target)=>{\n"
         " let raw=typeof target==='string'?target:(target&&target.url)||location.href;\n"
         " if(target instanceof URL)raw=target.href;\n"
         " try{return new URL(raw,location.href).origin===location.origin;}catch(_){return true;}\n"
         "};\n"
         "if(window.fetch){const original=window.fetch.bind(window);\n"
         " window.fetch=function(input,init){\n"
         "  if(!sameOrigin(input))return original(input,init);\n"
         "  const headers=new Headers((init&&init.headers)||(input&&input.headers)||undefined);\n"
         "  headers.set(VELUNOR_DESKTOP_TOKEN_HEADER,VELUNOR_DESKTOP_TOKEN);\n"
         "  return original(input,Object.assign({},init||{},{headers}));\n"
         " };}\n"
         "if(window.XMLHttpRequest){const open=XMLHttpRequest.prototype.open,send=XMLHttpRequest.prototype.send;\n"
         " const targets=new WeakMap();\n"
         " XMLHttpRequest.prototype.open=function(method,url){targets.set(this,url);return open.apply(this,arguments);};\n"
         " XMLHttpRequest.prototype.send=function(){\n"
         "  if(sameOrigin(String(targets.get(this))))try{this.setRequestHeader(VELUNOR_DESKTOP_TOKEN_HEADER,VELUNOR_DESKTOP_TOKEN);}catch(_){}\n"
         "  return send.apply(this,arguments);};}\n"
         "document.addEventListener('keydown',(e)=>{if((e.ctrlKey||e.metaKey)&&(e.key==='r'||e.key==='R'))e.preventDefault();},true);\n"
         "window.addEventListener('popstate',(e)=>{e.preventDefault();history.pushState({},'',location.pathname);});\n"
         "window.addEventListener('load',()=>{history.pushState({},'',location.pathname);history.replaceState({},'',location.pathname);});\n"
         "const media=window.matchMedia('(prefers-color-scheme: dark)');\n"
         "const scrollbars=()=>{const old=document.getElementById('scrollbar-style');if(old)old.remove();\n"
         " const dark=media.matches;const track=dark?'#1a1a1a':'#f0f0f0',thumb=dark?'#404040':'#c0c0c0',hover=dark?'#505050':'#a0a0a0';\n"
         " const s=document.createElement('style');s.id='scrollbar-style';\n"
         " s.textContent=`::-webkit-scrollbar{width:6px!important;height:6px!important}`+\n"
         "  `::-webkit-scrollbar-track,::-webkit-scrollbar-corner{background:${track}!important}`+\n"
         "  `::-webkit-scrollbar-thumb{background:${thumb}!important;border-radius:6px!important}`+\n"
         "  `::-webkit-scrollbar-thumb:hover{background:${hover}!important}`+\n"
         "  `::-webkit-scrollbar-button{background:transparent!important;border:none!important;margin:0!important;padding:0!important;width:0!important;height:0!important}`;\n"
         " (document.head||document.documentElement).appendChild(s);};\n"
         "window.addEventListener('load',scrollbars);media.addEventListener('change',scrollbars);\n"
         "document.addEventListener('keydown',(e)=>{if((e.ctrlKey||e.metaKey)&&(e.key==='n'||e.key==='N')){e.preventDefault();\n"
         " history.pushState({},'','/c/new');window.dispatchEvent(new PopStateEvent('popstate'));}});\n"
         "window.TARNIK_WEBSEARCH=true;\n"
         "})();\n";
}

// Listens in the capture phase, ahead of handlers on the page's elements, and calls the functions
// bindPageFunctions binds. The = key counts as zoom in because + shares it on many keyboards and
// needs Shift there.
std::string zoomKeyScript() {
  return "window.addEventListener('keydown',(e)=>{if(!(e.ctrlKey||e.metaKey))return;\n"
         " const call=(name)=>{e.preventDefault();if(typeof window[name]==='function')window[name]();};\n"
         " if(e.key==='+'||e.key==='=')call('zoomIn');else if(e.key==='-')call('zoomOut');else if(e.key==='0')call('zoomReset');\n"
         "},true);\n";
}

void setContextMenuItems(const nlohmann::json& items) {
  MenuList& m = menuList();
  std::unique_lock lk(m.mu);
  m.items.clear();
  m.labels.clear();
  if (!items.is_array()) return;
  for (const auto& it : items) {
    if (!it.is_object()) continue;
    auto label = it.find("label");
    bool separator = it.contains("separator") && !it["separator"].is_null();
    if (!separator && (label == it.end() || !label->is_string())) continue;  // nothing to show
    // The label goes in first because the item stores a pointer to its characters; a separator
    // without a label gets an empty string.
    m.labels.push_back(label != it.end() && label->is_string() ? label->get<std::string>() : "");
    bool enabled = it.contains("enabled") && !it["enabled"].is_null();
    m.items.push_back({m.labels.back().c_str(), enabled ? 1 : 0, separator ? 1 : 0});
  }
}

int menu_get_item_count() {
  MenuList& m = menuList();
  std::shared_lock lk(m.mu);
  return static_cast<int>(m.items.size());
}

// The lock ends with the call but the pointer does not: it holds until the next
// setContextMenuItems rebuilds the array. An empty list gives null, whatever data() would return.
const platform::ContextMenuItem* menu_get_items() {
  MenuList& m = menuList();
  std::shared_lock lk(m.mu);
  return m.items.empty() ? nullptr : m.items.data();
}

std::string contextMenuResultScript(const char* label) {
  return "window.handleContextMenuResult(" + js(label) + ")";
}

nlohmann::json selectedFilesAnswer(const std::vector<std::string>& paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& path : paths) {
    std::string name = base::path::base(path);
    auto dot = name.rfind('.');
    // Report.PDF gives "pdf" and is accepted, archive.tar.gz gives "gz" and is not; a name without
    // a dot gives an empty extension, which is not in the list.
    std::string ext = dot == std::string::npos ? "" : base::toLowerAscii(name.substr(dot + 1));
    if (std::find(kSelectableExtensions.begin(), kSelectableExtensions.end(), ext) == kSelectableExtensions.end()) {
      base::log::warn("file extension not allowed, skipping", {{"filename", name}, {"extension", ext}});
      continue;
    }
    auto st = platform::fileStatus(path);
    if (!st) {
      base::log::error("failed to get file info", {{"error", base::errnoError("stat", path, st.error())}, {"filename", path}});
      continue;
    }
    if (st->size > kMaxSelectedFileSize) {
      base::log::warn("file too large, skipping", {{"filename", name}, {"size", st->size}});
      continue;
    }
    auto data = platform::readFile(path);
    if (!data) {
      base::log::error("failed to read file", {{"error", data.error()}, {"filename", path}});
      continue;
    }
    // The type is judged from the first 512 bytes of content, not from the extension; substr
    // shortens itself for smaller files.
    std::string type = http::detectContentType(std::string_view(*data).substr(0, 512));
    out.push_back({{"filename", name},
                   {"path", path},
                   {"dataURL", fmt::format("data:{};base64,{}", type, base::base64::encode(*data))}});
  }
  if (out.empty()) return nullptr;
  return out;
}

// The constructing thread is taken to be the main one, and destroy compares against it, so
// construct this on the main thread.
DesktopWebview::DesktopWebview(DesktopWindowOptions o) : o_(std::move(o)), mainThread_(std::this_thread::get_id()) {}

DesktopWebview::~DesktopWebview() {
  std::shared_ptr<Window> w;
  {
    std::lock_guard lk(mutex_);
    w.swap(window_);
  }
  if (w) destroy(std::move(w));
}

bool DesktopWebview::Run(const std::string& path) {
  std::lock_guard lk(mutex_);
  std::string page = o_.dev ? path : (base::isBlank(path) ? std::string("/") : path);
  if (window_) {
    base::log::info("desktop window navigated", {{"path", page}});
    window_->view->Eval("history.pushState({}, '', " + js(page) + ");");
    webview::showWindow(window_->engine(), icon_);
    return true;
  }
  webview::WindowOptions wo;
  wo.debug = o_.debug;
  wo.dataDir = o_.dataDir;
  wo.origins = {o_.port, o_.dev};
  wo.openExternal = [](const std::string& uri) {
    if (auto e = openExternalURL(uri); !e) base::log::warn("failed to open external url", {{"target", uri}, {"error", e.error()}});
  };
  wo.menuItemCount = menu_get_item_count;
  wo.menuItems = menu_get_items;
  wo.menuSelected = menuHandleSelection;
  // The title bar's close ends the window, with a tray too.
  wo.onCloseRequest = [this] { platform::MainLoop::main().post([this] { Terminate(); }); };
  auto made = webview::NewWindow(std::move(wo));
  if (!made) {
    base::log::error("failed to initialize desktop webview", {{"error", made.error()}});
    showDesktopStartupError(made.error(), o_.logPath);
    return false;
  }
  auto w = std::make_shared<Window>();
  w->view = std::move(*made);
  // For the log alone: unlike the address passed to Navigate it carries no token.
  w->url = o_.dev ? "http://localhost:5173" + page : fmt::format("http://127.0.0.1:{}{}", o_.port, page);
  webview::hideWindow(w->engine());
  w->view->SetTitle(windowTitle(o_.version));
  w->view->Init(pageBridgeScript(o_.token, webview::UIOrigins{o_.port, o_.dev}.list()));
  w->view->Init(zoomKeyScript());
  bindPageFunctions(w);

  int width = 0, height = 0;
  if (o_.store) {
    if (auto size = o_.store->WindowSize()) {
      width = static_cast<int>(size->Width);
      height = static_cast<int>(size->Height);
    } else {
      base::log::error("failed to get window size", {{"error", size.error()}});
    }
  }
  // Covers a missing store, a failed read and a stored zero. Both sides are replaced together:
  // 1024x0 opens as 800x600, not 1024x600.
  if (width < 1 || height < 1) {
    width = 800;
    height = 600;
  }
  w->view->SetSize(width, height, webview::Hint::Normal);
  w->view->SetSize(320, 420, webview::Hint::Min);

  // Published after binding and sizing; a failed start returned earlier and left it empty, so
  // IsRunning stays false then.
  window_ = w;
  {
    std::lock_guard ol(openMu);
    openView = w->view.get();
  }
  w->view->Navigate(windowURL(o_.port, o_.token, o_.dev, page));
  base::log::info("desktop window opened", {{"path", page}});

  std::weak_ptr<Window> weak = w;
  // The safety net for a page that never calls ready. It does nothing when the window has been
  // closed, has given way to another or is already revealed.
  platform::MainLoop::main().after(o_.revealTimeout, [this, weak] {
    auto w = weak.lock();
    if (!w) return;
    {
      std::lock_guard lk(mutex_);
      if (window_ != w) return;
    }
    if (w->revealed) return;
    base::log::warn("desktop renderer did not signal ready promptly; revealing window", {{"url", w->url}});
    w->revealed = true;
    base::log::info("revealing Velunor desktop window", {{"reason", "startup-safety-timeout"}});
    webview::showWindow(w->engine(), icon_);
  });
  return true;
}

void DesktopWebview::bindPageFunctions(const std::shared_ptr<Window>& shared) {
  // The view's callbacks capture this raw pointer because Window owns the view that stores them: a
  // shared_ptr would make the two hold each other. Work that may run after the callback returns
  // takes the weak one.
  Window* w = shared.get();
  webview::WebView& v = *w->view;
  std::weak_ptr<Window> weak = shared;
  auto reveal = [this, w](const char* reason) {
    if (w->revealed) return;
    w->revealed = true;
    base::log::info("revealing Velunor desktop window", {{"reason", reason}});
    webview::showWindow(w->engine(), icon_);
  };
  // Evaluated in this window when it is still the open one.
  auto evalLater = [weak](std::string script) {
    // Dispatch moves the script from the dialog's thread to the main one. If the window was closed
    // while the dialog was open, the lock fails and the answer is dropped.
    webview::Dispatch([weak, script = std::move(script)] {
      if (auto w = weak.lock(); w && w->view) w->view->Eval(script);
    });
  };

  (void)v.Bind("zoomIn", [w] { w->view->SetZoom(w->view->GetZoom() + 0.1); });
  (void)v.Bind("zoomOut", [w] { w->view->SetZoom(w->view->GetZoom() - 0.1); });
  (void)v.Bind("zoomReset", [w] { w->view->SetZoom(1.0); });
  (void)v.Bind("ready", [reveal] { reveal("renderer-ready"); });
  (void)v.Bind("close", [this, w] {
    // With a tray the window is just hidden and IsRunning stays true. Without one quit is posted,
    // so that this callback returns before the shutdown begins.
    if (o_.hasTray && o_.hasTray()) {
      webview::hideWindow(w->engine());
    } else if (o_.quit) {
      platform::MainLoop::main().post(o_.quit);
    }
  });
  // Builds the callback for one folder chooser; the detached thread keeps the dialog from holding
  // up the main loop. title and callback are kept as bare pointers, so pass string literals.
  auto folder = [evalLater](const char* title, const char* callback) {
    return [evalLater, title, callback] {
      std::thread([evalLater, title, callback] {
        auto chosen = dialog::Directory().Title(title).ShowHidden(true).Browse();
        std::string answer = "null";
        if (!chosen) {
          base::log::debug("Directory selection cancelled or failed", {{"error", chosen.error()}});
        } else {
          base::log::debug("Directory selected", {{"path", *chosen}});
          answer = js(*chosen);
        }
        // A choice of /home/u gives window.X && window.X("/home/u") with the callback's name for
        // X, and a cancelled dialog passes null. The && makes it a no-op on a page that has not
        // set the callback.
        evalLater(fmt::format("window.{0} && window.{0}({1})", callback, answer));
      }).detach();
    };
  };
  (void)v.Bind("selectModelsDirectory", folder("Select Model Directory", "__selectModelsDirectoryCallback"));
  (void)v.Bind("selectFiles", [evalLater] {
    std::thread([evalLater] {
      std::vector<std::string> exts(kSelectableExtensions.begin(), kSelectableExtensions.end());
      auto chosen = dialog::File().Title("Select Files").Filter("Supported Files", exts).LoadMultiple();
      nlohmann::json answer = nullptr;
      if (!chosen) {
        base::log::debug("Multiple file selection cancelled or failed", {{"error", chosen.error()}});
      } else {
        answer = selectedFilesAnswer(*chosen);
      }
      evalLater("window.__selectFilesCallback && window.__selectFilesCallback(" + base::json::write(answer) + ")");
    }).detach();
  });
  (void)v.Bind("drag", [] {});
  (void)v.Bind("doubleClick", [] {});
  (void)v.Bind("selectWorkingDirectory", folder("Select Working Directory", "__selectWorkingDirectoryCallback"));
  (void)v.Bind("captureDesktopScreenshot", []() -> nlohmann::json {
    auto shot = webview::captureDesktopScreenshot();
    if (!shot) {
      base::log::error("failed to capture desktop screenshot", {{"error", shot.error()}});
      return nullptr;
    }
    return nlohmann::json(*shot);
  });
  (void)v.Bind("getDesktopMetrics", [] { return webview::getDesktopMetrics(); });
  (void)v.Bind("setAutomationWindowMode", [w, weak](std::string mode) {
    if (!w->view->Window()) return false;
    std::string target = base::equalFoldAscii(base::trim(mode), "full") ? "full" : "background";
    // The change is made later on the main loop, so the page's true means accepted, not done.
    webview::Dispatch([weak, target] {
      auto sw = weak.lock();
      if (!sw || !sw->view) return;
      // Recorded when the change succeeded, since the resize handler saves no sizes while the mode
      // is "full".
      if (webview::setAutomationWindowMode(sw->engine(), target)) sw->automationMode = target;
    });
    return true;
  });
  (void)v.Bind("showTaskNotification", [this](std::string title, std::string text) {
    if (!o_.hasTray || !o_.hasTray() || !o_.notify) return false;
    return o_.notify(title, text);
  });
  (void)v.Bind("openExternalURL", [](std::string url) {
    if (auto e = openExternalURL(url); !e) {
      base::log::warn("failed to open external url", {{"target", url}, {"error", e.error()}});
      return false;
    }
    return true;
  });
  (void)v.Bind("openFolderPath", [](std::string path) {
    if (auto e = openFolderPath(path); !e) {
      base::log::warn("failed to open folder path", {{"target", path}, {"error", e.error()}});
      return false;
    }
    return true;
  });
  // Speech runs on a task of its own: listing and first-use preparation may take a while.
  auto speech = o_.speech;
  (void)v.Bind("listInstalledVoices", [speech](webview::Reply reply) {
    std::thread([speech, reply] {
      auto voices = speech ? speech->listInstalledVoices() : std::nullopt;
      reply.value(voices ? nlohmann::json(*voices) : nlohmann::json(nullptr));
    }).detach();
  });
  (void)v.Bind("speakText", [speech](webview::Reply reply, std::string text, std::string voice, std::string engine) {
    std::thread([speech, reply, text, voice, engine] {
      reply.value(speech && speech->speakText(text, voice, engine));
    }).detach();
  });
  (void)v.Bind("stopSpeech", [speech] { return speech && speech->stopSpeech(); });
  (void)v.Bind("openPreviewWindow", [this](previewWindowPayload payload) {
    ui::LocalAccessConfig access = o_.localAccess ? o_.localAccess() : ui::LocalAccessConfig{};
    if (auto e = openPreviewWindow(payload, access); !e) {
      base::log::warn("failed to open preview window", {{"payload", base::json::write(nlohmann::json(payload))}, {"error", e.error()}});
      return false;
    }
    return true;
  });
  (void)v.Bind("listInstalledPreviewApps", [] { return nlohmann::json(listInstalledPreviewApps()); });
  (void)v.Bind("setContextMenuItems", [](nlohmann::json items) { setContextMenuItems(items); });
  (void)v.Bind("resize", [this, w, weak](int width, int height) {
    if (w->automationMode == "full" || !o_.store) return;
    uint64_t gen;
    {
      std::lock_guard lk(w->timerMu);
      // Each resize outdates the save before it. With events at 0 and 60 ms the generations are 1
      // and 2: the timer at 100 ms finds 2 and gives up, the one at 160 ms saves.
      gen = ++w->sizeTimer;
    }
    store::Store* st = o_.store;
    platform::MainLoop::main().after(std::chrono::milliseconds(100), [weak, gen, st, width, height] {
      auto sw = weak.lock();
      if (!sw) return;
      {
        std::lock_guard lk(sw->timerMu);
        if (sw->sizeTimer != gen) return;  // a later size replaced this one
      }
      if (auto e = st->SetWindowSize(width, height); !e) base::log::error("failed to set window size", {{"error", e.error()}});
    });
  });
}

// Takes its own reference so the window lasts until the posted ending has run. The view is ended
// on the main thread: at once when already there, otherwise by way of the loop.
void DesktopWebview::destroy(std::shared_ptr<Window> w) {
  auto end = [w] {
    {
      std::lock_guard ol(openMu);
      // Cleared before the view is destroyed, so a late menu choice finds null. The comparison
      // spares a newer window that registered while this ending was still queued.
      if (openView == w->view.get()) openView = nullptr;
    }
    if (w->view) w->view->Destroy();
    w->view.reset();
  };
  if (std::this_thread::get_id() == mainThread_) {
    end();
  } else {
    platform::MainLoop::main().post(end);
  }
}

// window_ is emptied first, so IsRunning is false at once even if the ending is still queued, and
// a second call finds nothing to destroy. The loop is woken in either case.
void DesktopWebview::Terminate() {
  std::shared_ptr<Window> w;
  {
    std::lock_guard lk(mutex_);
    w.swap(window_);
  }
  if (w) destroy(std::move(w));
  platform::MainLoop::main().wakeup();
}

bool DesktopWebview::IsRunning() {
  std::lock_guard lk(mutex_);
  return window_ != nullptr;
}

void DesktopWebview::Show() {
  std::lock_guard lk(mutex_);
  if (window_) webview::showWindow(window_->engine(), icon_);
}

void DesktopWebview::SetIcon(const std::string& path) {
  std::lock_guard lk(mutex_);
  // Kept even with no window open: Run and Show pass it to showWindow later.
  icon_ = path;
  if (window_ && window_->engine()) window_->engine()->setIcon(path);
}

void DesktopWebview::Center() {
  std::lock_guard lk(mutex_);
  if (window_) webview::centerWindow(window_->engine());
}

}  // namespace velunor::app
