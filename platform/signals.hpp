#pragma once
// SIGINT and SIGTERM as events: blocked in every thread, read by one thread of ours.
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace velunor::platform {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit the mask
// (child processes start with an empty one). Call before any thread of ours starts; a thread that
// a library started earlier hands a signal it receives back to the process.
void blockStopSignals();

// Calls `onSignal` with the signal number, on a thread of its own, for every SIGINT or SIGTERM
// that reaches the process. The signals must be blocked in every thread.
class StopSignalWatch {
 public:
  static base::Result<std::unique_ptr<StopSignalWatch>> start(std::function<void(int)> onSignal);
  ~StopSignalWatch();  // stops and joins the thread
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  struct State;

 private:
  explicit StopSignalWatch(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace velunor::platform
