/*
 * Ends a runner through the RunnerProcess interface, so the same stop serves a child of ours and a
 * process known only by pid. It interrupts, polls until the process is gone or the time is up, and
 * then kills.
 */
#include "app/server/stop.hpp"

#include <thread>

#include "base/log.hpp"
#include "platform/process.hpp"

namespace velunor::server {

pid_t ChildRunner::pid() const { return p_.pid(); }

base::Result<> ChildRunner::interrupt() {
  p_.interrupt();
  return {};
}

base::Result<bool> ChildRunner::terminated() { return p_.exited(); }

base::Result<> ChildRunner::kill() {
  p_.kill();
  return {};
}

base::Result<> ForeignRunner::interrupt() { return platform::interruptProcess(pid_); }
base::Result<bool> ForeignRunner::terminated() { return server::terminated(pid_); }
base::Result<> ForeignRunner::kill() { return platform::killProcess(pid_); }

base::Result<bool> terminated(pid_t pid) {
  auto gone = platform::terminated(pid);
  if (!gone) return base::fail(gone.error().rewrap("failed to open process: " + gone.error().message()));
  return *gone;
}

base::Result<> terminate(RunnerProcess& p) { return p.interrupt(); }

base::Result<> stop(RunnerProcess* p, std::chrono::milliseconds grace) {
  if (!p) return {};
  // When the interrupt cannot be sent there is nothing to wait for, so the kill follows at once.
  if (auto t = terminate(*p); !t) {
    base::log::warn("graceful terminate failed, killing", {{"err", t.error()}});
    return p->kill();
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // Tested before the state, so a grace of zero kills without a check. With 5000 ms and a 10 ms
    // pause, there are at most about 500 checks.
    if (std::chrono::steady_clock::now() >= deadline) {
      base::log::warn("timeout waiting for graceful shutdown; killing", {{"pid", p->pid()}});
      return p->kill();
    }
    auto gone = p->terminated();
    if (!gone) {
      base::log::error("error checking if tarnik process is terminated", {{"err", gone.error()}});
      // A runner we cannot see may still hold the port; it must not outlive the stop.
      (void)p->kill();
      return base::fail(gone.error());
    }
    if (*gone) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace velunor::server
