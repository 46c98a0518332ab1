/*
 * Runs the program's main-thread life and the actions reaching it from the tray, other instances,
 * URLs and signals. osRun registers the main loop and callbacks, makes the tray, picks a hidden or
 * visible start, does the first-run registration and then stays in the tray's loop or polls the
 * window. Slow sign-in checks run on spawned threads and post their outcome back to the main loop;
 * the destructor cancels and joins those threads. Two atomic flags, one for an update and one for
 * a stop signal, tell osRun to end, so other code sets a flag instead of exiting the process.
 */
#include "app/cmd/app/shell.hpp"


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include "app/auth/connect.hpp"
#include "app/cmd/app/webview.hpp"
#include "app/store/store.hpp"
#include "app/updater/updater.hpp"
#include "app/wintray/instance.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "net/http/client.hpp"
#include "net/http/url.hpp"
#include "platform/desktop/identity.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/xdg.hpp"

namespace velunor::app {

namespace {

using namespace std::chrono_literals;

// How long the deeper page of a fresh window waits for the window to exist.
constexpr auto kDeferredPathDelay = 900ms;
// The no-tray loop looks at the window at least this often.
constexpr auto kWindowPoll = 200ms;
// The sign-in check must not hold up a hand-over for long.
constexpr auto kSignInCheckBound = 5s;

// Serves as both the file name of the written entry and the id compared with and set as scheme
// handler, so the two must stay the same string.
const std::string kURLHandlerFile = std::string(kAppUserModelID) + ".desktop";

// Any failure gives false, not just a missing file, so the caller has to read err to tell them
// apart. On success err is left as it was.
bool exists(const std::string& path, int& err) {
  auto st = platform::linkStatus(path);
  if (st) return true;
  err = st.error();
  return false;
}

// The Exec value goes in verbatim, so callers must quote it first. Extra lines follow Terminal and
// therefore still belong to the [Desktop Entry] group; each is passed without its newline.
std::string desktopEntry(const std::string& exec, const std::vector<std::string>& extra) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Velunor AI\nExec=" + exec + "\nTerminal=false\n";
  for (const auto& line : extra) text += line + "\n";
  return text;
}

}  // namespace

// Only host and path decide; the scheme itself is not compared. Host "connect", or path "connect"
// or "/connect", gives Connect. An empty host with an empty path, or the path "/", gives Open.
// Host "settings" with an empty path is an error.
base::Result<URLAction> parseURLScheme(const std::string& url) {
  auto u = http::parseURL(url);
  if (!u) return std::unexpected(u.error().wrap("invalid URL"));
  std::string path = u->path;
  // Tested before the Open rule, so host "connect" with path "/" still means Connect.
  if (u->host == "connect") return URLAction::Connect;
  if ((base::startsWith(path, "/") ? path.substr(1) : path) == "connect") return URLAction::Connect;
  if ((u->host.empty() && path.empty()) || path == "/") return URLAction::Open;
  return base::fail("unsupported tarnik:// URL path: " + url);
}

// Blocks the calling thread on the request, which is why handleConnectURLScheme calls it from a
// task. False covers both "not signed in" and "could not find out"; the caller treats them alike
// and goes to the browser.
bool checkUserLoggedIn(const base::Context& ctx, int uiPort, const std::string& token) {
  if (uiPort == 0) {
    base::log::debug("UI server not ready yet, skipping auth check");
    return false;
  }
  http::ClientOptions opts;
  opts.timeout = kSignInCheckBound;
  opts.connectTimeout = kSignInCheckBound;
  http::ClientRequest req{.method = "POST", .url = fmt::format("http://127.0.0.1:{}/api/me", uiPort)};
  req.header.set("Content-Type", "application/json");
  // The UI server passes the route to the runner only with the desktop token.
  req.header.set("X-Velunor-Desktop-Token", token);
  auto resp = http::Client(opts).send(ctx, req);
  if (!resp) {
    base::log::debug("failed to call local auth endpoint", {{"error", resp.error()}});
    return false;
  }
  if (resp->statusCode != 200) {
    base::log::debug("auth endpoint returned non-OK status", {{"status", resp->statusCode}});
    return false;
  }
  auto body = base::json::parse(resp->body);
  // The object test must come before the lookups below, because a valid JSON reply can also be an
  // array or a plain value.
  if (!body || !body->is_object()) {
    base::log::debug("failed to parse user response",
                     {{"error", body ? std::string("not a JSON object") : body.error().message()}});
    return false;
  }
  // A missing key and a value of another type both become an empty string, so a numeric id counts
  // as absent instead of throwing.
  auto text = [&](const char* key) {
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string id = text("id"), name = text("name");
  if (!id.empty() && !name.empty()) {
    base::log::debug("user is logged in", {{"user_id", id}, {"user_name", name}});
    return true;
  }
  base::log::debug("user response missing required fields", {{"id", id}, {"name", name}});
  return false;
}

void openInBrowser(const std::string& url) {
  base::log::info("executing browser command", {{"cmd", "xdg-open"}, {"args", url}});
  platform::ProcessOptions opts;
  opts.argv = {"xdg-open", url};
  // Only a failure to start the process is noticed here; how xdg-open itself ends is not looked
  // at.
  if (auto pid = platform::startDetached(std::move(opts)); !pid) {
    base::log::error("failed to open URL in browser",
                     {{"url", url}, {"cmd", "xdg-open"}, {"args", url}, {"error", pid.error()}});
  }
}

base::Result<std::string> loginEntryText(const std::string& exePath, const std::string& linkPath) {
  // Going through env puts the entry's own path into the new process's environment. The variable
  // assignment is passed as one argument together with its value, so a path with spaces stays in
  // one piece once quoted.
  auto exec = platform::desktopExecLine({"env", std::string(kStartupLinkVariable) + "=" + linkPath, exePath});
  if (!exec) return std::unexpected(exec.error());
  return desktopEntry(*exec, {"X-GNOME-Autostart-enabled=true"});
}

base::Result<std::string> urlHandlerEntryText(const std::string& exePath, const std::vector<std::string>& schemes) {
  // Only the program path is quoted. The %u added later is a field code that the desktop replaces
  // with the URL, and the desktop entry format does not allow field codes inside quotes.
  auto exec = platform::desktopExecQuote(exePath);
  if (!exec) return std::unexpected(exec.error());
  std::string mime = "MimeType=";
  // Each type carries its own closing semicolon: schemes a and b give
  // "MimeType=x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return desktopEntry(*exec + " %u", {"NoDisplay=true", mime, std::string("StartupWMClass=") + kAppUserModelID});
}

bool launchedFromStartupFolder(const std::string& linkPath) {
  // The login entries live in the autostart folder.
  return base::contains(linkPath, "autostart");
}

bool checkAndHandleExistingInstance(const std::string& url) {
  if (url.empty()) return false;
  return wintray::CheckAndSendToExistingInstance(url);
}

bool handleExistingInstance(bool startHidden) {
  // The flag is inverted: the other instance is asked to come forward only when this start is not
  // hidden. An instance found by a hidden start still ends this one.
  if (!wintray::CheckAndFocusExistingInstance(!startHidden)) return false;
  base::log::info("existing instance found, exiting");
  return true;
}

appCallbacks::appCallbacks(ProcessValues values, Webview& webview, platform::MainLoop& loop, TrayFactory newTray)
    : v_(std::move(values)), webview_(webview), loop_(loop), newTray_(std::move(newTray)) {
  // One context is shared by all spawned tasks, so a single cancel in the destructor reaches each
  // of them.
  auto [ctx, cancel] = base::Context::background().withCancel();
  tasksCtx_ = ctx;
  cancelTasks_ = cancel;
}

// Tasks hold a pointer to this object, so they must be joined before its members go away.
// Cancelling first lets a pending request give up early. The list is swapped out under the lock
// and joined outside it, so a task that needs the lock cannot block the join.
appCallbacks::~appCallbacks() {
  cancelTasks_();
  std::vector<std::thread> tasks;
  {
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
  wintray::setApp(nullptr);
}

// Finished threads stay in the list until the destructor joins them; nothing removes them earlier.
void appCallbacks::spawn(std::function<void(const base::Context&)> task) {
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back([task = std::move(task), ctx = tasksCtx_] { task(ctx); });
}

// The lock covers reading the pointer, not its later use. The result stays valid because osRun
// sets the tray once and nothing resets it before destruction.
wintray::TrayCallbacks* appCallbacks::tray() const {
  std::lock_guard lk(trayMu_);
  return t_.get();
}

void appCallbacks::UIRun(const std::string& path) {
  // Only a deeper page in a window not yet running takes the two-step way below: "/settings" first
  // opens "/", then is sent as a request 900 ms later.
  if (webview_.IsRunning() || base::isBlank(path) || path == "/") {
    webview_.Run(path);
    return;
  }
  webview_.Run("/");
  // Once the window exists it moves on to the page asked for.
  loop_.after(kDeferredPathDelay, [path] { wintray::SendUIRequestMessage(path); });
}

void appCallbacks::UIShow() {
  if (webview_.IsRunning()) {
    webview_.Show();
  } else {
    webview_.Run("/");
  }
}

void appCallbacks::UITerminate() { webview_.Terminate(); }

bool appCallbacks::UIRunning() { return webview_.IsRunning(); }

void appCallbacks::Quit() {
  if (auto* t = tray()) t->Quit();
  webview_.Terminate();
}

// The runner is stopped before the upgrade is tried. Success leaves it stopped and quits; failure
// starts it again and reports the reason in the log and, with a tray, as a notice.
void appCallbacks::DoUpdate() {
  base::log::info("Waiting for server to shutdown");
  // Both callbacks are empty until osRun stores them, hence the tests before calling.
  if (shutdown_) shutdown_();
  // The updater's request to exit only sets the flag, and its exit code is ignored; osRun then
  // returns the normal way, so destructors still run.
  auto done = updater::DoUpgrade(true, [this](int) { exitRequested_ = true; });
  if (done) {
    Quit();
    return;
  }
  std::string why = fmt::format("upgrade attempt failed: {}", done.error().message());
  base::log::warn(why);
  if (resume_) resume_();
  if (auto* t = tray()) {
    if (auto shown = t->DisplayTaskNotification("Update failed", why); !shown)
      base::log::debug("failed to show the update failure", {{"error", shown.error()}});
  }
}

void appCallbacks::HandleURLScheme(const std::string& url) { handleURLSchemeRequest(url); }

void appCallbacks::handleURLSchemeRequest(const std::string& url) {
  auto action = parseURLScheme(url);
  if (!action) {
    base::log::error("failed to parse URL scheme request", {{"url", url}, {"error", action.error()}});
    return;
  }
  if (*action == URLAction::Connect) {
    handleConnectURLScheme();
  } else if (webview_.IsRunning()) {
    webview_.Show();
  }
}

void appCallbacks::handleConnectURLScheme() {
  // The check asks the runner through the UI server, which may take a while: it runs on a task
  // of its own, and its result comes back to the main loop.
  spawn([this](const base::Context& ctx) {
    bool signedIn = checkUserLoggedIn(ctx, v_.uiPort, v_.token);
    // Stays empty when signed in, which the posted step reads as "open the window". Otherwise it
    // holds the built link or, if building failed, the plain connect page.
    std::string browse;
    if (!signedIn) {
      auto link = appauth::BuildConnectURL(v_.connectSiteURL);
      if (link) {
        browse = *link;
      } else {
        base::log::error("failed to build connect URL", {{"error", link.error()}});
        browse = v_.connectSiteURL + "/connect";
      }
    }
    // A cancelled request also looks like "not signed in". Leaving here keeps shutdown from
    // opening a browser and from posting work that refers to this object.
    if (ctx.done()) return;
    // The window is touched only from the main loop, so the task hands over a copy of its result
    // and ends.
    loop_.post([this, browse] {
      if (browse.empty()) {
        base::log::info("user is already logged in, opening app instead");
        openUI("/");
      } else {
        openInBrowser(browse);
      }
    });
  });
}

void appCallbacks::openUI(const std::string& path) { webview_.Run(base::isBlank(path) ? "/" : path); }

base::Result<> appCallbacks::UpdateAvailable(const std::string& version) {
  // Having no tray counts as success; an error means the tray itself failed to show the notice.
  if (auto* t = tray()) return t->UpdateAvailable(version);
  base::log::debug("tray not yet initialized, skipping update notification");
  return {};
}

bool appCallbacks::showTaskNotification(const std::string& title, const std::string& text) {
  auto* t = tray();
  if (!t) return false;
  auto shown = t->DisplayTaskNotification(title, text);
  if (!shown) base::log::warn("failed to show task notification", {{"error", shown.error()}});
  return shown.has_value();
}

void appCallbacks::onStopSignal() {
  // Set before the tray and the window are looked at: osRun looks at it after making each.
  stopRequested_ = true;
  base::log::debug("shutting down due to signal");
  if (auto* t = tray()) t->Quit();
  webview_.Terminate();
}

void appCallbacks::startHiddenTasks() {
  // Leaves the pending update alone on a fast start or when settings forbid automatic updates;
  // otherwise it tries the upgrade right away.
  if (!updater::IsUpdatePending()) return;
  if (v_.fastStartup) {
    base::log::info("deferring pending update for fast startup");
    return;
  }
  // Only settings that were read and say no stop the upgrade. Without a store, or when reading
  // fails, it goes ahead.
  if (v_.store) {
    auto settings = v_.store->Settings();
    if (!settings) {
      base::log::warn("failed to load settings for upgrade check", {{"error", settings.error()}});
    } else if (!settings->AutoUpdateEnabled) {
      base::log::info("auto-update disabled, skipping automatic upgrade at startup");
      (void)UpdateAvailable("");
      return;
    }
  }
  auto done = updater::DoUpgradeAtStartup([this](int) { exitRequested_ = true; });
  if (!done) {
    base::log::info("unable to perform upgrade at startup", {{"error", done.error()}});
    (void)UpdateAvailable("");
  }
}

// Writes the entry only when none exists, so one the user has edited is kept as it is.
base::Result<> appCallbacks::createLoginShortcut() {
  const std::string& link = v_.startupLinkPath;
  int err = 0;
  if (exists(link, err)) {
    base::log::debug("Startup link already exists", {{"shortcut", link}});
    return {};
  }
  // Only ENOENT proves the entry is absent. With EACCES, for example, one may be there, so nothing
  // is written and the call still reports success after a warning.
  if (err != ENOENT) {
    base::log::warn("unexpected error looking up Startup shortcut", {{"error", base::errnoError("stat", link, err)}});
    return {};
  }
  auto text = loginEntryText(v_.exePath, link);
  if (!text) return std::unexpected(text.error().wrap("unable to write startup link " + link));
  if (auto made = platform::makeDirs(base::path::dir(link), 0700); !made)
    return std::unexpected(made.error().rewrap(fmt::format("unable to open startup link {} : {}", link, made.error().message())));
  if (auto w = platform::writeFileAtomic(link, *text, 0644); !w)
    return std::unexpected(w.error().rewrap(fmt::format("unable to open startup link {} : {}", link, w.error().message())));
  base::log::info("Created Startup shortcut", {{"shortcut", link}});
  return {};
}

base::Result<> appCallbacks::registerURLHandler() {
  std::string dir = platform::applicationsDir();
  if (dir.empty()) return base::fail("no applications folder: neither XDG_DATA_HOME nor HOME is set");
  std::vector<std::string> schemes = {"velunor"};
  // The upstream runner's scheme stays with a program that already handles it.
  bool tarnikTaken = false;
  // The program's own entry does not count as another handler, so registering again keeps the
  // scheme. A list holding just this entry's id leaves it free; one more id, such as
  // "other.desktop", marks it taken.
  for (const auto& id : platform::mimeHandlers("x-scheme-handler/tarnik"))
    if (id != kURLHandlerFile) tarnikTaken = true;
  if (!tarnikTaken) schemes.push_back("tarnik");

  // Built after the scheme list is settled, because the entry's MimeType line and the defaults set
  // below must name the same schemes.
  auto text = urlHandlerEntryText(v_.exePath, schemes);
  if (!text) return std::unexpected(text.error());
  std::string path = base::path::join(dir, kURLHandlerFile);
  if (auto made = platform::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  if (auto w = platform::writeFileAtomic(path, *text, 0644); !w) return std::unexpected(w.error());
  std::vector<std::string> mimeTypes;
  for (const auto& s : schemes) mimeTypes.push_back("x-scheme-handler/" + s);
  // Comes after the write so that the default points to an entry that exists. If this step fails,
  // the entry stays on disk.
  if (auto d = platform::setDefaultHandler(mimeTypes, kURLHandlerFile); !d) return std::unexpected(d.error());
  base::log::info("registered URL handler", {{"entry", path}, {"schemes", base::join(schemes, ",")}});
  return {};
}

void appCallbacks::osRun(std::function<void()> shutdown, std::function<void()> resume, bool hadCompletedFirstRun,
                         bool startHidden) {
  platform::setProgramIdentity(kAppUserModelID);

  // Callbacks, loop and application pointer are all in place before the tray is made, since a tray
  // action may need any of them at once.
  shutdown_ = std::move(shutdown);
  resume_ = std::move(resume);
  wintray::setMainLoop(&loop_);
  wintray::setApp(this);
  // An empty factory is turned into an ordinary failure, so both cases share the no-tray path
  // below.
  auto made = newTray_ ? newTray_(*this) : base::Result<std::unique_ptr<wintray::TrayCallbacks>>(
                                               base::fail("no tray on this desktop"));
  if (made) {
    std::lock_guard lk(trayMu_);
    t_ = std::move(*made);
  } else {
    base::log::warn("failed to initialize system tray, continuing without tray", {{"error", made.error()}});
    startHidden = false;
  }
  wintray::TrayCallbacks* t = tray();

  if (t && updater::IsUpdatePending()) {
    base::log::debug("update pending on startup, showing tray notification");
    (void)UpdateAvailable("");
  }

  if (!startHidden && launchedFromStartupFolder(v_.launchedFrom)) startHidden = true;

  // A stop seen here skips both the window and the hidden start's upgrade attempt.
  if (stopRequested_) {
    base::log::debug("stop requested during start-up, not opening the window");
  } else if (startHidden) {
    startHiddenTasks();
  } else if (webview_.Run("/")) {
    if (t) {
      if (std::string icon = t->GetIconHandle(); !icon.empty()) webview_.SetIcon(icon);
    }
    webview_.Center();
  }
  // A stop that came before the tray or the window existed found nothing to close.
  if (stopRequested_) {
    if (t) t->Quit();
    webview_.Terminate();
  }

  // Runs after the window is up, and failures are only logged, so a desktop that refuses
  // registration still gets a working program.
  if (!hadCompletedFirstRun) {
    if (auto r = registerURLHandler(); !r) base::log::warn("unable to register URL handler", {{"error", r.error()}});
    // The login entry makes later starts hidden, which is of use only where a tray can bring the
    // window up.
    if (t) {
      if (auto r = createLoginShortcut(); !r) base::log::warn("unable to create login shortcut", {{"error", r.error()}});
    }
  }

  // Returns before either loop is entered; the application pointer is then cleared by the
  // destructor.
  if (exitRequested_) return;  // an update is being installed
  if (t) {
    t->TrayRun();
  } else {
    while (webview_.IsRunning() && !exitRequested_ && !stopRequested_) loop_.iterate(kWindowPoll);
  }
  wintray::setApp(nullptr);
}

}  // namespace velunor::app
