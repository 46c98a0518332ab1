#pragma once
// The runner supervisor's task as start-up owns it: an outer context whose end is the shutdown, an
// inner one per run that a restart replaces, and the one-slot channel each run ends on.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::app {

class Supervision {
 public:
  // One run of the supervisor: keeps the runner going until the context ends.
  using RunFunc = std::function<base::Error(const base::Context&)>;

  explicit Supervision(RunFunc run);
  ~Supervision();  // shuts down when that has not been done
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;

  // Starts the first run.
  void Start();
  // Stops the current run, waits for its end, starts a new one; returns without waiting for it.
  void Restart();
  // Ends the outer context and waits for the run to end; restarts do nothing until Resume.
  void Suspend();
  // After Suspend: a fresh outer context and a new first run.
  void Resume();
  // Ends the outer context and waits for the run to end; for good.
  void Shutdown();

 private:
  void launch(bool first);
  // Cancels the outer context and waits for the run it ended.
  void stopAll();
  void put(base::Error err);
  base::Error take();
  // After take(): the run's thread has delivered its result and only has to end.
  void joinTask();

  RunFunc run_;
  base::Context outer_ = base::Context::background();
  std::function<void()> cancelOuter_;

  std::mutex mu_;  // guards the cells below
  std::function<void()> cancelInner_;
  std::thread task_;  // the current run
  bool started_ = false;
  bool shutDown_ = false;
  bool suspended_ = false;

  // One restart at a time, and none during the shutdown: each waits for the end of the run the
  // one before it started.
  std::mutex restartMu_;

  std::mutex slotMu_;
  std::condition_variable slotCv_;
  std::optional<base::Error> slot_;
};

}  // namespace velunor::app
