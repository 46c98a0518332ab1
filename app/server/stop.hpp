#pragma once
// Stopping a runner: SIGINT to its process group, up to the grace period for it to end, then a
// kill of the group.

#include <chrono>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace velunor::platform {
class Process;
}

namespace velunor::server {

inline constexpr std::chrono::milliseconds kGracePeriod{5000};
inline constexpr std::chrono::milliseconds kPollInterval{10};

// A runner as stop sees it: a child of ours, or one an earlier run recorded in the pid file.
class RunnerProcess {
 public:
  virtual ~RunnerProcess() = default;
  virtual pid_t pid() const = 0;
  // SIGINT to the runner's process group.
  virtual base::Result<> interrupt() = 0;
  virtual base::Result<bool> terminated() = 0;
  // SIGKILL to the group.
  virtual base::Result<> kill() = 0;
};

// A child started by us: its state is read from what we reaped, never by probing the pid.
class ChildRunner final : public RunnerProcess {
 public:
  explicit ChildRunner(platform::Process& p) : p_(p) {}
  pid_t pid() const override;
  base::Result<> interrupt() override;
  base::Result<bool> terminated() override;
  base::Result<> kill() override;

 private:
  platform::Process& p_;
};

// A process known only by its pid.
class ForeignRunner final : public RunnerProcess {
 public:
  explicit ForeignRunner(pid_t pid) : pid_(pid) {}
  pid_t pid() const override { return pid_; }
  base::Result<> interrupt() override;
  base::Result<bool> terminated() override;
  base::Result<> kill() override;

 private:
  pid_t pid_;
};

// Whether the process with that pid has ended; a pid that no longer exists has.
base::Result<bool> terminated(pid_t pid);
// Asks the runner to end.
base::Result<> terminate(RunnerProcess& p);
// Graceful stop, then kill. A runner whose state cannot be read is killed as well, and the error
// returned. No process (null) is success.
base::Result<> stop(RunnerProcess* p, std::chrono::milliseconds grace = kGracePeriod);

}  // namespace velunor::server
