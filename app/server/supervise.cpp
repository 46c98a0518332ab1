/*
 * Keeps a runner alive for as long as a context lasts. Run opens a fresh log, lets cleanup stop a
 * runner left by an earlier run, and then loops: pause, build, start, record the pid, wait. The
 * pid file links one run to the next, and cleanup acts on it only when the process's program image
 * is the one in our own program folder.
 */
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "app/logrotate/logrotate.hpp"
#include "app/server/paths.hpp"
#include "app/server/server.hpp"
#include "app/server/stop.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velunor::server {

namespace fs = std::filesystem;

RunnerLog& RunnerLog::operator=(RunnerLog&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    // Leaves the source without a descriptor, so that only one object closes it.
    o.fd_ = -1;
  }
  return *this;
}

void RunnerLog::close() {
  if (fd_ >= 0) (void)platform::closeChecked(fd_);
  // Makes a second close do nothing. Run closes the log itself, and the destructor closes it again
  // later.
  fd_ = -1;
}

base::Result<RunnerLog> openRotatingLog() {
  const std::string path = paths().serverLog;
  if (auto made = platform::makeDirs(base::path::dir(path), platform::kPrivateDirMode); !made) {
    return base::fail(made.error().wrap("create log directory"));
  }
  // Rotation comes before opening, because a descriptor opened earlier would follow the renamed
  // file.
  logrotate::Rotate(path);
  auto fd = platform::openForAppend(path, 0644);
  if (!fd) return base::fail(base::errnoError("open", path, fd.error()).wrap("open log file"));
  // Gives up the descriptor's ownership to the RunnerLog, which closes it from here on.
  return RunnerLog(fd->release());
}

bool canStopManagedServer(pid_t pid, const std::string& programDir) {
  if (pid <= 0 || programDir.empty()) return false;
  std::error_code ec;
  std::string image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec || image.empty()) return false;
  // A runner whose program was replaced since it started is still ours.
  constexpr std::string_view kDeleted = " (deleted)";
  if (base::endsWith(image, kDeleted)) image.resize(image.size() - kDeleted.size());
  // For "/opt/velunor/velunor (deleted)" the suffix is cut above, and the rest matches program
  // folder "/opt/velunor".
  return base::path::clean(image) == base::path::join(programDir, "velunor");
}

bool canStopManagedServer(pid_t pid) { return canStopManagedServer(pid, paths().programDir); }

base::Result<> cleanup() {
  const std::string pidFile = paths().pidFile;
  auto text = platform::readFile(pidFile);
  if (!text) {
    if (text.error().is(base::ErrorKind::NotFound)) return {};
    return base::fail(text.error());
  }
  struct RemoveOnReturn {
    const std::string& path;
    ~RemoveOnReturn() { (void)platform::unlinkPath(path); }
  } remove{pidFile};

  std::string digits = base::trim(*text);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole text must be a number: "12ab" parses as 12 but stops at the "a" and is refused,
  // while "12\n" was trimmed and passes.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return base::fail(base::Error("parse pid file: invalid number " + base::quote(digits), base::ErrorKind::Parse));
  }
  if (!canStopManagedServer(pid)) {
    base::log::info("ignoring stale server PID that does not identify this Velunor installation");
    return {};
  }
  auto gone = terminated(pid);
  if (!gone) {
    // An unreadable state does not end the cleanup: the process has passed the identity check, so
    // it goes on to stop.
    base::log::debug("cleanup: error checking if terminated", {{"pid", pid}, {"err", gone.error()}});
  } else if (*gone) {
    return {};
  }
  base::log::info("detected previous tarnik process, cleaning up", {{"pid", pid}});
  ForeignRunner runner(pid);
  return stop(&runner);
}

base::Error Server::Run(const base::Context& ctx) {
  auto log = openRotatingLog();
  if (!log) return log.error();
  log_ = std::move(*log);
  struct CloseOnReturn {
    RunnerLog& log;
    ~CloseOnReturn() { log.close(); }
  } close{log_};

  // A leftover runner that cannot be dealt with is only a warning, and the new runner is still
  // tried.
  if (auto c = cleanup(); !c) base::log::warn("failed to clean up the previous Velunor engine", {{"err", c.error()}});

  while (!ctx.done()) {
    // The pause comes before the first start too, and it ends early with true when the context
    // ends.
    if (ctx.waitFor(kRestartDelay)) break;
    auto command = cmd(ctx);
    if (!command) return command.error();
    if (auto started = (*command)->Start(); !started) return started.error();

    const std::string pidFile = paths().pidFile;
    if (auto w = platform::writeFileAtomic(pidFile, std::to_string((*command)->pid()), 0644); !w) {
      // Supervision goes on without the file, but the next run's cleanup will then not know of
      // this runner.
      base::log::warn("failed to write pid file", {{"file", pidFile}, {"err", w.error()}});
    }

    auto status = (*command)->Wait();
    // A runner stopped because the context ended is no failure of its own.
    if (ctx.done()) break;
    if (!status) {
      base::log::error("Velunor engine exited", {{"err", status.error()}});
    } else if (!status->success()) {
      base::log::error("Velunor engine exited", {{"err", status->text()}});
    }
  }
  return ctx.err().value_or(base::Context::canceledError());
}

}  // namespace velunor::server
