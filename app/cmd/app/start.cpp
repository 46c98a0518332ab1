#include "app/cmd/app/start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/cmd/app/cmdline.hpp"
#include "app/cmd/app/error_boxes.hpp"
#include "app/cmd/app/shell.hpp"
#include "app/cmd/app/supervision.hpp"
#include "app/cmd/app/web_bridge.hpp"
#include "app/cmd/app/webview.hpp"
#include "app/cmd/app/window_module.hpp"
#include "app/logrotate/logrotate.hpp"
#include "app/server/server.hpp"
#include "app/speech/speech.hpp"
#include "app/store/store.hpp"
#include "app/tools/devhost/started_here.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/routes/route_table.hpp"
#include "app/ui/server.hpp"
#include "app/ui/tables.hpp"
#include "app/ui/version.hpp"
#include "app/updater/updater.hpp"
#include "app/wintray/instance.hpp"
#include "app/wintray/tray.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/server.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/socket.hpp"
#include "platform/terminal.hpp"
#include "platform/xdg.hpp"

namespace velunor::app {

namespace {

constexpr int kFailed = 1;

// One allocator arena per request that runs at once (the handler pool runs one per processor),
// not one per thread ever started: requests do not queue on a shared arena's lock, and the heap
// stays flat over bursts.
int allocatorArenas() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 4, 16); }

void writeAll(int fd, std::string_view data) { (void)platform::writeAll(fd, data); }

bool debugFlag() {
  std::string v = envconfig::Var("TARNIK_DEBUG");
  return base::equalFoldAscii(v, "true") || v == "1";
}

// Whether records go to standard error as well as to the log: not when it is closed, the null
// device (a start from the desktop) or the log file itself, where a second write per record would
// be lost or doubled.
bool stderrTakesRecords(int logFd) {
  if (!platform::isOpenFd(platform::kStderrFd)) return false;
  auto err = platform::descriptorInfo(platform::kStderrFd, "standard error");
  if (!err) return true;
  auto null = platform::fileInfo("/dev/null");
  auto log = platform::descriptorInfo(logFd, "app.log");
  return !(null && err->sameFile(*null)) && !(log && err->sameFile(*log));
}

// Rotates and opens app.log; every record then goes to standard error (when it takes them) and
// to the file, one write each, from the logging threads at once: requests do not queue on it.
bool openLog(const std::string& path) {
  logrotate::Rotate(path);
  if (auto made = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !made) {
    base::log::error(fmt::format("failed to create server log dir {}", made.error().message()));
    return false;
  }
  auto file = platform::openForAppend(path, 0644);
  if (!file) {
    base::log::error(fmt::format("failed to create server log {}", base::errnoError("open", path, file.error()).message()));
    return false;
  }
  int fd = file->release();  // the sink's for the rest of the program
  bool toStderr = stderrTakesRecords(fd);
  base::log::setConcurrentSink([fd, toStderr](std::string_view line) {
    if (toStderr) writeAll(platform::kStderrFd, line);
    writeAll(fd, line);
  });
  return true;
}

bool hasRunner(const std::string& dir) { return !dir.empty() && platform::fileExists(base::path::join(dir, "velunor")); }

// The folder of the installed program, for the start-up record.
std::string appDir() {
  std::string dir = base::path::join({platform::localAppDataDir(), "Programs", "Velunor AI"});
  std::string exeDir = platform::executableDir();
  if (exeDir.empty()) {
    base::log::warn("error discovering executable directory", {{"error", "the executable's path is unknown"}});
  } else {
    dir = exeDir;
  }
  if (hasRunner(dir)) return dir;
  auto cwd = base::path::currentDir();
  if (!cwd) {
    base::log::warn("missing velunor and failed to get pwd", {{"error", cwd.error()}});
    return dir;
  }
  dir = *cwd;
  for (const char* dev : {"dist/linux", "dist/linux-amd64"}) {
    std::string candidate = base::path::join(*cwd, dev);
    if (hasRunner(candidate)) {
      base::log::info("detected developer mode");
      return candidate;
    }
  }
  return dir;
}

// Stops a server: a second for its requests to end, then a few more for handlers that have not
// yet seen their cancelled context (one busy computing). True when every handler has returned; a
// server whose handlers have not is left alive, as they still use it.
bool stopServer(std::unique_ptr<http::Server>& server, const char* warning) {
  auto shutdownWithin = [&](std::chrono::milliseconds d) {
    auto [ctx, cancel] = base::Context::background().withTimeout(d);
    auto done = server->shutdown(ctx);
    cancel();
    if (!done) base::log::warn(warning, {{"error", done.error()}});
    return done.has_value();
  };
  if (!shutdownWithin(std::chrono::seconds(1)) && !shutdownWithin(std::chrono::seconds(3))) {
    (void)server.release();
    return false;
  }
  server.reset();
  return true;
}

// A stop signal, whatever start-up has reached: recorded at once, and handed to the shell once it
// exists (at once when it came earlier). Every signal is handed on; closing twice does no harm.
class StopRequest {
 public:
  void signal() {
    std::lock_guard lk(mu_);
    if (!requested_.exchange(true)) base::log::info("received SIGINT or SIGTERM signal, shutting down");
    if (shell_) shell_->onStopSignal();
  }
  bool requested() const { return requested_; }
  // Null before the shell goes away.
  void attach(appCallbacks* shell) {
    std::lock_guard lk(mu_);
    shell_ = shell;
    if (shell_ && requested_) shell_->onStopSignal();
  }

 private:
  std::mutex mu_;
  std::atomic<bool> requested_{false};
  appCallbacks* shell_ = nullptr;
};

std::string loopbackAddress(int port) { return fmt::format("http://127.0.0.1:{}/", port); }

// The tray, where the desktop has a status-notifier host to show it; none without the window's
// module (no display).
appCallbacks::TrayFactory newTray(platform::MainLoop& loop, const WindowModule* gui) {
  if (!gui) return nullptr;
  return [&loop, gui](wintray::AppCallbacks& app) -> base::Result<std::unique_ptr<wintray::TrayCallbacks>> {
    if (!gui->statusNotifierHostRegistered(std::chrono::milliseconds(500)))
      return base::fail("no status notifier host on the session bus");
    return wintray::NewTray(app, loop, [gui](platform::TrayBackend::Events events) {
      return gui->newTray("velunor-ai", std::move(events));
    });
  };
}

// The window's module, when there is a display to open.
const WindowModule* desktopModule() {
  if (platform::getEnv("DISPLAY").empty()) return nullptr;
  const WindowModule* gui = windowModule();
  return gui && gui->openDisplay() ? gui : nullptr;
}

// Development mode serves the web application from its own development server.
bool devServerRunning() {
  for (const char* host : {"127.0.0.1", "localhost"})
    if (platform::canConnectTCP(host, 5173, std::chrono::seconds(2))) return true;
  return false;
}

// Starts the program again, hidden, and waits for that run.
int runInBackground() {
  std::string exe = platform::executablePath();
  if (exe.empty()) {
    base::log::error("failed to get executable path", {{"error", "the executable's path is unknown"}});
    return kFailed;
  }
  platform::ProcessOptions opts;
  opts.argv = {exe, "hidden"};
  opts.out = platform::Output::inherit();
  opts.err = platform::Output::inherit();
  // Away from the terminal's signals, as a background program is, and going on should we be killed.
  opts.group = platform::ProcessGroup::NewSession;
  opts.endWithUs = false;
  auto proc = platform::Process::start(std::move(opts));
  if (!proc) {
    base::log::error("failed to run Velunor AI", {{"exe", exe}, {"error", proc.error()}});
    return kFailed;
  }
  auto st = proc->wait(base::Context::background());
  if (!st || !st->success()) {
    base::log::error("failed to run Velunor AI", {{"exe", exe}, {"error", st ? st->text() : st.error().message()}});
    return kFailed;
  }
  return 0;
}

}  // namespace

base::Result<std::string> writeUILink(const std::string& dataDir, int port, const std::string& token) {
  std::string path = base::path::join(dataDir, kUILinkFile);
  std::string link = fmt::format("http://127.0.0.1:{}/auth?token={}\n", port, token);
  if (auto w = platform::writeFileAtomic(path, link, 0600); !w) return std::unexpected(w.error());
  return path;
}

int Main(int argc, char** argv) {
  platform::limitAllocatorArenas(allocatorArenas());
  platform::fixAllocatorThresholds();
  envconfig::ConfigureVelunorEnvironment(platform::executablePath());
  bool debug = debugFlag();
  if (debug) base::log::setLevel(base::log::Level::Debug);
  // The login entry's marker belongs to this run alone, not to what it starts.
  std::string launchedFrom = platform::getEnv(kStartupLinkVariable);
  platform::unsetEnv(kStartupLinkVariable);
  platform::unsetEnv("TARNIK_STARTUP_LINK");

  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (cl.action) {
    case CommandLine::Action::Version:
      fmt::print("{}\n", ui::kVersion);
      return 0;
    case CommandLine::Action::Serve:
      std::fputs("serve command not supported here; use the Velunor model runner\n", stderr);
      return kFailed;
    case CommandLine::Action::Background:
      fmt::print("starting in background\n");
      std::fflush(stdout);
      return runInBackground();
    case CommandLine::Action::Start:
      break;
  }

  // Stop signals are read by the signal-watch thread alone; every thread started later inherits
  // the mask, and child processes start with an empty one.
  platform::blockStopSignals();

  const std::string dataDir = envconfig::VelunorDataDir();
  if (!openLog(base::path::join(dataDir, "app.log"))) return kFailed;
  // Watched from here on: a signal that came since the mask was set is still pending and read now.
  StopRequest stop;
  auto watch = platform::StopSignalWatch::start([&stop](int) { stop.signal(); });
  if (!watch) base::log::error("failed to watch for stop signals", {{"error", watch.error()}});
  base::log::info("starting Velunor AI", {{"app", appDir()}, {"version", ui::kVersion}, {"OS", updater::UserAgentOS()}});
  // What a run killed in the middle of replacing a file left behind.
  if (int removed = platform::removeStaleTempFiles(dataDir); removed > 0) {
    base::log::info("removed stale temporary files", {{"count", removed}});
  }

  wintray::setInstanceDataDir(dataDir);
  if (!cl.url.empty()) {
    base::log::debug("checking for existing instance", {{"url", cl.url}});
    if (checkAndHandleExistingInstance(cl.url)) return 0;
  }

  bool startHidden = cl.hidden;
  if (platform::fileExists(updater::paths().marker)) {
    base::log::debug("first start after upgrade");
    if (auto e = updater::DoPostUpgradeCleanup(); !e)
      base::log::error("failed to cleanup prior version", {{"error", e.error()}});
    startHidden = true;
  }

  platform::MainLoop& loop = platform::MainLoop::main();
  if (handleExistingInstance(startHidden)) return 0;
  if (auto claimed = wintray::ListenForInstances(loop); !claimed) {
    // Another start may have won the race since the check.
    if (claimed.error().is(base::ErrorKind::AlreadyExists) && handleExistingInstance(startHidden)) return 0;
    base::log::warn("running without the single-instance channel", {{"error", claimed.error()}});
  }

  auto listener = http::Listener::listen(cl.dev ? "127.0.0.1:3001" : "127.0.0.1:0");
  if (!listener) {
    base::log::error("failed to find available port", {{"error", listener.error()}});
    return kFailed;
  }
  const int port = listener->port();
  auto token = base::uuid::v4();
  if (!token) {
    base::log::error("failed to make the desktop token", {{"error", token.error()}});
    return kFailed;
  }

  store::StoreOptions storeOptions;
  if (cl.dev) {
    std::string dbPath = envconfig::Var("TARNIK_APP_DB_PATH");
    if (!dbPath.empty()) {
      base::log::debug("using development app database", {{"path", dbPath}});
      storeOptions.DBPath = dbPath;
    }
  }
  store::Store st(storeOptions);
  // A database that cannot be read is the usual cause of what follows: name the file and the remedy.
  if (auto read = st.Settings(); !read) {
    const std::string message = fmt::format(
        "Velunor AI could not read its database {}. Move that file aside (rename it) and start Velunor AI again; "
        "it makes a new one.",
        st.DBPath());
    base::log::error(message, {{"error", read.error()}});
    showDesktopFatalError(message, &read.error(), base::path::join(dataDir, "app.log"));
    return kFailed;
  }
  if (auto e = server::ConfigureDesktopEndpoint(st); !e) {
    base::log::error("Velunor AI could not allocate its local engine endpoint.", {{"error", e.error()}});
    showDesktopFatalError("Velunor AI could not allocate its local engine endpoint.", &e.error(),
                          base::path::join(dataDir, "app.log"));
    return kFailed;
  }
  if (cl.dev) {
    platform::setEnv("TARNIK_CORS", "1");
    if (!devServerRunning()) {
      base::log::error("Vite dev server not running on port 5173");
      std::fputs("Error: Vite dev server is not running on port 5173\n"
                 "Please run 'npm run dev' in the ui/app directory to start the UI in development mode\n",
                 stderr);
      return kFailed;
    }
  }

  ui::Server ui(st);
  // The window needs a display; without one the sign-in link file stands for it.
  appCallbacks* shellRef = nullptr;
  std::unique_ptr<Webview> window;
  const WindowModule* gui = desktopModule();
  if (gui) {
    DesktopWindowOptions wo;
    wo.port = port;
    wo.token = *token;
    wo.store = &st;
    wo.dev = cl.dev;
    wo.debug = debug;
    wo.version = std::string(ui::kVersion);
    wo.dataDir = dataDir;
    wo.logPath = base::path::join(dataDir, "app.log");
    wo.hasTray = [&shellRef] { return shellRef && shellRef->tray() != nullptr; };
    wo.notify = [&shellRef](const std::string& title, const std::string& text) {
      return shellRef && shellRef->showTaskNotification(title, text);
    };
    wo.quit = [&shellRef] {
      if (shellRef) shellRef->Quit();
    };
    wo.localAccess = [&ui] { return ui.localAccessConfig(); };
    wo.speech = std::make_shared<speech::SpeechOutput>(speech::defaultSpeechOptions());
    window = gui->newWindow(std::move(wo));
  } else {
    window = std::make_unique<HeadlessWebview>(loop, dataDir, port, *token);
  }
  Webview& webview = *window;
  ProcessValues values;
  values.appDir = appDir();
  values.exePath = platform::executablePath();
  values.startupLinkPath = base::path::join(platform::autostartDir(), kStartupLinkFile);
  values.launchedFrom = launchedFrom;
  values.fastStartup = cl.fastStartup;
  values.uiPort = port;
  values.token = *token;
  values.store = &st;
  values.connectSiteURL = ui::registrySiteBaseURL;
  appCallbacks shell(values, webview, loop, newTray(loop, gui));
  shellRef = &shell;
  stop.attach(&shell);
  struct Detach {
    StopRequest& stop;
    ~Detach() { stop.attach(nullptr); }
  } detach{stop};

  server::Server supervisor = server::New(&st, cl.dev);
  Supervision supervision([&supervisor](const base::Context& ctx) { return supervisor.Run(ctx); });

  updater::Updater upd(&st);
  // A stop that has come already needs no runner; one that comes later stops it in the shutdown.
  if (!stop.requested()) supervision.Start();
  ui.Restart = [&supervision] { supervision.Restart(); };
  ui.Token = *token;
  ui.Dev = cl.dev;
  ui.Updater = &upd;
  ui.UpdateAvailableFunc = [&shell] { (void)shell.UpdateAvailable(""); };

  auto bridge = startWebBridge(ui, st);
  auto web = std::make_unique<http::Server>(ui::routeHandler(ui));
  base::log::info("starting ui server", {{"port", port}});
  base::log::debug("starting ui server on port", {{"port", port}});
  if (auto served = web->serve(std::move(*listener)); !served) {
    base::log::warn("desktop server", {{"error", served.error()}});
  }
  fmt::print("Velunor AI is serving on {}\n", loopbackAddress(port));
  std::fflush(stdout);

  if (updater::IsUpdatePending())
    base::log::debug("update pending on startup, deferring tray notification until tray initialization");

  auto completed = st.HasCompletedFirstRun();
  if (!completed) base::log::error("failed to load has completed first run", {{"error", completed.error()}});
  bool hadCompletedFirstRun = completed.value_or(false);
  if (!hadCompletedFirstRun) {
    if (auto e = st.SetHasCompletedFirstRun(true); !e)
      base::log::error("failed to set has completed first run", {{"error", e.error()}});
  }

  if (cl.url.empty()) base::log::debug("no URL scheme request to handle");
  shell.osRun([&supervision] { supervision.Suspend(); }, [&supervision] { supervision.Resume(); },
              hadCompletedFirstRun, startHidden);
  wintray::StopListening();

  base::log::info("shutting down desktop server");
  bool handlersLeft = !stopServer(web, "error shutting down desktop server");
  base::log::debug("background desktop server done");
  if (bridge) handlersLeft |= !stopServer(bridge, "error shutting down Velunor Raraviv Erezuri");

  base::log::info("shutting down tarnik server");
  supervision.Shutdown();
  tools::stopDevHostServersStartedHere();
  if (handlersLeft) {
    // Their threads still use what this function holds: the program ends without unwinding it.
    base::log::warn("ending with request handlers still running");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace velunor::app
