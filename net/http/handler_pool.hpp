#pragma once
// Handler threads: a finished one waits a while for the next request before it ends, so a busy
// server does not start a thread per request; there is no cap, so a long stream never holds up
// another request. Every request gets a thread of its own, never a place in a queue. Threads that
// end hand the allocator's free memory back to the system.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace velunor::http::detail {

class HandlerPool {
 public:
  explicit HandlerPool(std::chrono::milliseconds keep) : keep_(keep) {}
  ~HandlerPool() { stop(); }

  // Runs fn on an idle thread, or on a new one. Throws std::system_error when none can start.
  void run(std::function<void()> fn);

  // Ends the idle threads and waits for all; callers make sure no task is running or coming.
  void stop();

 private:
  struct Worker {
    std::thread thread;  // empty for a moment while it starts
  };

  void loop(std::list<Worker>::iterator self, std::function<void()> fn);
  // Threads that ended on their own, to be joined outside the lock.
  void takeEnded(std::vector<std::thread>& out);

  const std::chrono::milliseconds keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Worker> workers_;
  std::list<std::list<Worker>::iterator> ended_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;  // waiting threads not yet promised a task
  bool stopping_ = false;
  bool spinning_ = false;        // a thread watches `queued_` instead of sleeping
  bool spinnerClaimed_ = false;  // and a task was left to it, without a wake-up
  std::atomic<size_t> queued_{0};  // tasks_.size(), for the spinning thread
  std::chrono::steady_clock::time_point lastTask_;  // when the last task came
  std::chrono::steady_clock::time_point lastTrim_;  // when an ending thread last trimmed the allocator
};

}  // namespace velunor::http::detail
