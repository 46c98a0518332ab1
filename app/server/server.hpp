#pragma once
// The runner supervisor: picks the runner's port, builds its process, and keeps it running.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/process.hpp"

namespace velunor::store {
class Store;
struct Settings;
}  // namespace velunor::store

namespace velunor::server {

inline constexpr std::chrono::seconds kRestartDelay{1};

// A runner process bound to a context: when the context ends, the runner is stopped (SIGINT to
// its group, the grace period, then a kill) while Wait is waiting for it.
class RunnerCommand {
 public:
  RunnerCommand(base::Context ctx, platform::ProcessOptions opts);
  RunnerCommand(const RunnerCommand&) = delete;
  RunnerCommand& operator=(const RunnerCommand&) = delete;
  ~RunnerCommand();

  const platform::ProcessOptions& options() const { return opts_; }
  base::Result<> Start();
  pid_t pid() const;
  // The runner's exit status; once the context has ended, the stop's error or the context's.
  base::Result<platform::ExitStatus> Wait();

 private:
  base::Context ctx_;
  platform::ProcessOptions opts_;
  std::optional<platform::Process> proc_;
  std::function<void()> endHook_;
  std::thread hook_;
  std::optional<base::Error> stopErr_;
};

// The open runner log; closed when destroyed.
class RunnerLog {
 public:
  RunnerLog() = default;
  explicit RunnerLog(int fd) : fd_(fd) {}
  RunnerLog(RunnerLog&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RunnerLog& operator=(RunnerLog&& o) noexcept;
  RunnerLog(const RunnerLog&) = delete;
  RunnerLog& operator=(const RunnerLog&) = delete;
  ~RunnerLog() { close(); }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

class Server {
 public:
  store::Store* store = nullptr;  // shared, not owned
  std::string bin;                // the runner program
  bool dev = false;

  // One runner process bound to ctx, not yet started.
  base::Result<std::unique_ptr<RunnerCommand>> cmd(const base::Context& ctx);
  // The same from settings already read.
  std::unique_ptr<RunnerCommand> buildCommand(const base::Context& ctx, const store::Settings& settings,
                                              bool cloudDisabled);
  // Keeps a runner running until ctx ends, restarting it one second after every exit; returns the
  // context's error, or earlier when the log cannot be opened or a runner cannot be built or started.
  base::Error Run(const base::Context& ctx);

 private:
  RunnerLog log_;
};

// Resolves the runner program beside this one.
Server New(store::Store* store, bool dev);

// Chooses the runner's port from the settings and publishes its address (VELUNOR_HOST, TARNIK_HOST).
base::Result<> ConfigureDesktopEndpoint(store::Store& store);

// The runner log, rotated and opened for appending.
base::Result<RunnerLog> openRotatingLog();
// Stops a runner that the pid file names, when it is this installation's runner; the pid file is
// removed whatever happens once it has been read.
base::Result<> cleanup();
// Whether the process runs this installation's runner program (the one beside us).
bool canStopManagedServer(pid_t pid);
bool canStopManagedServer(pid_t pid, const std::string& programDir);

}  // namespace velunor::server
