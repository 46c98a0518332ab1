#pragma once
// Handler threads. As many tasks run at once as there are processors; more wait in a queue, and
// a thread that finishes takes the next without sleeping, so a busy server neither wakes a thread
// per request nor runs more threads than it has processors. A task that will spend its time
// waiting (a streamed reply, a body read from the client) says so and gives its place up, so open
// streams never hold up a short request; a queue that does not move for a few milliseconds (tasks
// that wait without saying so) gets a thread more. A finished thread waits a while for the next
// task before it ends; threads that end hand the allocator's free memory back to the system.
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
  struct Options {
    size_t running = 0;                        // tasks running at once; 0: one per processor
    std::chrono::milliseconds keep{10'000};    // an idle thread waits this long, then ends
    std::chrono::milliseconds stall{5};        // a queue this old gets a thread beyond `running`
  };

  explicit HandlerPool(Options o);
  ~HandlerPool() { stop(); }

  // Runs fn on an idle thread or a new one, or queues it while `running` tasks run. Throws
  // std::system_error when a thread is needed and none can start.
  void run(std::function<void()> fn);

  // Called on a task's thread before it waits for something other than the processors: the task
  // no longer counts against `running` (once per task; elsewhere a no-op).
  static void waiting();

  // Ends the idle threads and waits for all; callers make sure no task is running or coming.
  void stop();

  // Figures for tests.
  size_t threads() const;
  size_t queued() const;

 private:
  struct Task {
    std::function<void()> fn;
    std::chrono::steady_clock::time_point since;
  };
  struct Worker {
    std::thread thread;  // empty for a moment while it starts
    HandlerPool* pool = nullptr;
    std::condition_variable cv;
    std::function<void()> next;  // handed over while it is idle
    std::atomic<bool> handed{false};
    bool spinning = false;
    // Its task counts against `running` (read without the lock by the task's own thread).
    std::atomic<bool> counted{false};
    std::chrono::steady_clock::time_point since;  // when its task started
  };
  using WorkerIt = std::list<Worker>::iterator;

  void loop(WorkerIt self);
  // Gives fn to the most recently idle thread, or starts one; under mu_, released while a thread
  // starts. Returns the thread to wake once mu_ is released. A thread start may throw, leaving fn.
  Worker* dispatch(std::unique_lock<std::mutex>& lk, std::function<void()>& fn);
  static void wake(Worker* w);
  // Queued tasks for free places (and, with `force`, the oldest beyond them); under mu_.
  void drain(std::unique_lock<std::mutex>& lk, bool force);
  void release(Worker& w);
  void watch();
  void takeEnded(std::vector<std::thread>& out);

  const Options opts_;
  mutable std::mutex mu_;
  std::list<Worker> workers_;
  std::vector<Worker*> idle_;  // most recently idle last
  std::list<WorkerIt> ended_;  // threads that ended on their own, to be joined outside the lock
  std::vector<WorkerIt> free_;  // records of joined threads, for the next thread started
  bool spinner_ = false;       // a thread watches for a task instead of sleeping
  std::deque<Task> tasks_;
  size_t running_ = 0;  // tasks counting against opts_.running
  bool stopping_ = false;
  size_t starting_ = 0;  // threads being started outside the lock, not yet in their records
  std::condition_variable startedCv_;
  std::chrono::steady_clock::time_point lastTask_;  // when the last task came
  std::chrono::steady_clock::time_point lastTrim_;  // when an ending thread last trimmed the allocator
  // The queue's watch: a thread that sleeps while nothing is queued.
  std::thread watcher_;
  std::condition_variable watchCv_;
  bool watchArmed_ = false;  // it sleeps with a deadline and needs no wake-up for a new task
};

}  // namespace velunor::http::detail
