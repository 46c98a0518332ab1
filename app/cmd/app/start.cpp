#include "app/cmd/app/start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/cmd/app/cmdline.hpp"
#include "app/cmd/app/supervision.hpp"
#include "app/logrotate/logrotate.hpp"
#include "app/server/server.hpp"
#include "app/store/store.hpp"
#include "app/tools/registry.hpp"
#include "app/ui/server.hpp"
#include "app/ui/version.hpp"
#include "app/updater/updater.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "envconfig/envconfig.hpp"
#include "net/http/server.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::app {

namespace {

constexpr int kFailed = 1;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

bool debugFlag() {
  std::string v = envconfig::Var("TARNIK_DEBUG");
  return base::equalFoldAscii(v, "true") || v == "1";
}

// Rotates and opens app.log; every record then goes to standard error (when there is one) and
// to the file.
bool openLog(const std::string& path) {
  logrotate::Rotate(path);
  if (auto made = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !made) {
    base::log::error(fmt::format("failed to create server log dir {}", made.error().message()));
    return false;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    base::log::error(fmt::format("failed to create server log {}", base::errnoError("open", path, errno).message()));
    return false;
  }
  bool toStderr = ::fcntl(STDERR_FILENO, F_GETFD) != -1;
  base::log::setSink([fd, toStderr](std::string_view line) {
    if (toStderr) writeAll(STDERR_FILENO, line);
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

std::string loopbackAddress(int port) { return fmt::format("http://127.0.0.1:{}/", port); }

}  // namespace

base::Result<std::string> writeUILink(const std::string& dataDir, int port, const std::string& token) {
  std::string path = base::path::join(dataDir, kUILinkFile);
  std::string link = fmt::format("http://127.0.0.1:{}/auth?token={}\n", port, token);
  if (auto w = platform::writeFileAtomic(path, link, 0600); !w) return std::unexpected(w.error());
  return path;
}

int Main(int argc, char** argv) {
  // Stop signals are taken by the main thread alone; every thread started later inherits the mask,
  // and child processes start with an empty one.
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  envconfig::ConfigureVelunorEnvironment(platform::executablePath());
  bool debug = debugFlag();
  if (debug) base::log::setLevel(base::log::Level::Debug);

  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (cl.action == CommandLine::Action::Version) {
    fmt::print("{}\n", ui::kVersion);
    return 0;
  }
  if (cl.action == CommandLine::Action::Serve) {
    std::fputs("serve command not supported here; use the Velunor model runner\n", stderr);
    return kFailed;
  }

  const std::string dataDir = envconfig::VelunorDataDir();
  if (!openLog(base::path::join(dataDir, "app.log"))) return kFailed;
  base::log::info("starting Velunor AI", {{"app", appDir()}, {"version", ui::kVersion}, {"OS", updater::UserAgentOS()}});
  // What a run killed in the middle of replacing a file left behind.
  if (int removed = platform::removeStaleTempFiles(dataDir); removed > 0) {
    base::log::info("removed stale temporary files", {{"count", removed}});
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
  if (auto e = server::ConfigureDesktopEndpoint(st); !e) {
    base::log::error("Velunor AI could not allocate its local engine endpoint.", {{"error", e.error()}});
    return kFailed;
  }
  if (cl.dev) platform::setEnv("TARNIK_CORS", "1");

  server::Server supervisor = server::New(&st, cl.dev);
  Supervision supervision([&supervisor](const base::Context& ctx) { return supervisor.Run(ctx); });

  updater::Updater upd(&st);
  ui::Server ui;
  base::log::info("initialized tools registry", {{"tool_count", ui.ToolRegistry->List().size()}});
  supervision.Start();
  ui.Restart = [&supervision] { supervision.Restart(); };
  ui.Token = *token;
  ui.Store = &st;
  ui.Dev = cl.dev;
  ui.Updater = &upd;
  ui.UpdateAvailableFunc = [] {};  // the tray's update notice; there is no tray yet

  auto web = std::make_unique<http::Server>(ui.Handler());
  base::log::info("starting ui server", {{"port", port}});
  base::log::debug("starting ui server on port", {{"port", port}});
  if (auto served = web->serve(std::move(*listener)); !served) {
    base::log::warn("desktop server", {{"error", served.error()}});
  }

  int status = 0;
  // Until the desktop window exists, the user opens the sign-in link from this file.
  if (auto link = writeUILink(dataDir, port, *token); !link) {
    base::log::error("failed to write the UI link", {{"error", link.error()}});
    status = kFailed;
  } else {
    fmt::print("Velunor AI is serving on {}\nOpen the sign-in link in {}\n", loopbackAddress(port), *link);
    std::fflush(stdout);

    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    base::log::info("received SIGINT or SIGTERM signal, shutting down");
  }

  base::log::info("shutting down desktop server");
  auto [closing, cancel] = base::Context::background().withTimeout(std::chrono::seconds(1));
  if (auto e = web->shutdown(closing); !e) base::log::warn("error shutting down desktop server", {{"error", e.error()}});
  cancel();
  web.reset();  // waits for the last handlers, which may be restarting the runner
  base::log::debug("background desktop server done");

  base::log::info("shutting down tarnik server");
  supervision.Shutdown();
  return status;
}

}  // namespace velunor::app
