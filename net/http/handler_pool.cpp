#include "net/http/handler_pool.hpp"

#include <algorithm>

#include "platform/memory.hpp"

namespace velunor::http::detail {

namespace {

constexpr auto kSpin = std::chrono::microseconds(50);  // how long a finished handler thread watches for more
constexpr auto kBusy = std::chrono::milliseconds(1);   // it watches only when the last task came this recently
constexpr auto kTrimGap = std::chrono::seconds(1);     // the allocator is trimmed at most this often

thread_local void* tWorker = nullptr;  // the pool thread's own Worker

size_t processors() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

HandlerPool::HandlerPool(Options o) : opts_{o.running ? o.running : processors(), o.keep, o.stall} {}

void HandlerPool::run(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lk(mu_);
    auto now = std::chrono::steady_clock::now();
    lastTask_ = now;
    takeEnded(ended);
    if (running_ < opts_.running && tasks_.empty()) {
      ++running_;
      Worker* w = nullptr;
      try {
        w = dispatch(lk, fn);
      } catch (...) {
        --running_;
        throw;
      }
      lk.unlock();
      wake(w);
    } else {
      // Behind the others: a finishing thread takes it, or the watch when the queue stalls.
      tasks_.push_back({std::move(fn), now});
      if (!watchArmed_ && !stopping_) {
        if (!watcher_.joinable()) {
          try {
            watcher_ = std::thread([this] { watch(); });
          } catch (const std::system_error&) {
            // Without the watch a stall lasts until a task ends or says it waits.
          }
        }
        watchCv_.notify_one();
      }
    }
  }
  for (auto& t : ended) t.join();
}

HandlerPool::Worker* HandlerPool::dispatch(std::unique_lock<std::mutex>& lk, std::function<void()>& fn) {
  auto now = std::chrono::steady_clock::now();
  if (!idle_.empty()) {
    // The most recently idle thread: its stack and its allocator arena are the warmest.
    Worker* w = idle_.back();
    idle_.pop_back();
    w->next = std::move(fn);
    w->since = now;
    w->counted.store(true, std::memory_order_relaxed);
    w->handed.store(true, std::memory_order_release);
    // A spinning thread sees it without a wake-up.
    return w->spinning ? nullptr : w;
  }
  WorkerIt it;
  if (!free_.empty()) {
    it = free_.back();
    free_.pop_back();
  } else {
    workers_.emplace_front();
    it = workers_.begin();
  }
  it->pool = this;
  it->next = std::move(fn);
  it->since = now;
  it->counted.store(true, std::memory_order_relaxed);
  it->handed.store(true, std::memory_order_relaxed);
  // No lock is held while a thread starts; stop() waits for the start to be recorded, since the
  // new thread may finish its task (and the pool's owner then stop it) before then.
  ++starting_;
  lk.unlock();
  std::thread t;
  try {
    t = std::thread([this, it] { loop(it); });
  } catch (...) {
    lk.lock();
    if (--starting_ == 0) startedCv_.notify_all();
    fn = std::move(it->next);
    it->counted.store(false, std::memory_order_relaxed);
    it->handed.store(false, std::memory_order_relaxed);
    free_.push_back(it);
    throw;
  }
  lk.lock();
  it->thread = std::move(t);
  if (--starting_ == 0) startedCv_.notify_all();
  return nullptr;
}

void HandlerPool::wake(Worker* w) {
  // Outside the lock, so the woken thread does not wait for it. A record is never freed while
  // the pool runs (an ended thread's is reused), so a late wake-up only wakes its next thread
  // for nothing.
  if (w) w->cv.notify_one();
}

void HandlerPool::drain(std::unique_lock<std::mutex>& lk, bool force) {
  std::vector<Worker*> woken;
  while (!tasks_.empty() && !stopping_ && (running_ < opts_.running || force)) {
    force = false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    try {
      if (Worker* w = dispatch(lk, task.fn)) woken.push_back(w);
    } catch (const std::system_error&) {
      // No thread could start: the task waits for one that ends.
      --running_;
      tasks_.push_front(std::move(task));
      break;
    }
  }
  if (woken.empty()) return;
  lk.unlock();
  for (Worker* w : woken) wake(w);
  lk.lock();
}

void HandlerPool::release(Worker& w) {
  if (!w.counted.exchange(false, std::memory_order_relaxed)) return;
  --running_;
}

void HandlerPool::waiting() {
  auto* w = static_cast<Worker*>(tWorker);
  if (!w || !w->counted.load(std::memory_order_relaxed)) return;
  HandlerPool& p = *w->pool;
  std::unique_lock lk(p.mu_);
  p.release(*w);
  p.drain(lk, false);
}

void HandlerPool::loop(WorkerIt self) {
  Worker& me = *self;
  tWorker = &me;
  std::function<void()> fn = std::move(me.next);
  me.handed.store(false, std::memory_order_relaxed);
  for (;;) {
    fn();
    fn = nullptr;
    std::unique_lock lk(mu_);
    release(me);
    if (!tasks_.empty() && running_ < opts_.running && !stopping_) {
      // The next queued task, without going to sleep: a busy server's hand-over costs no wake-up.
      fn = std::move(tasks_.front().fn);
      tasks_.pop_front();
      ++running_;
      me.since = std::chrono::steady_clock::now();
      me.counted.store(true, std::memory_order_relaxed);
      continue;
    }
    idle_.push_back(&me);
    auto now = std::chrono::steady_clock::now();
    if (!spinner_ && !stopping_ && now - lastTask_ < kBusy) {
      // On a busy server one finished thread at a time watches briefly for the next task before
      // it sleeps: the next request then starts without a wake-up, the costliest step of a
      // hand-over. A quiet server's threads sleep at once, leaving the processors to others.
      spinner_ = true;
      me.spinning = true;
      lk.unlock();
      auto until = now + kSpin;
      while (!me.handed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lk.lock();
      me.spinning = false;
      spinner_ = false;
    }
    me.cv.wait_for(lk, opts_.keep, [&] { return me.handed.load(std::memory_order_relaxed) || stopping_; });
    if (me.handed.load(std::memory_order_relaxed)) {
      fn = std::move(me.next);
      me.handed.store(false, std::memory_order_relaxed);
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
    if (stopping_) return;
    ended_.push_back(self);
    // A thread ends after a quiet spell: what the burst before it took goes back to the system.
    auto ending = std::chrono::steady_clock::now();
    bool trim = ending - lastTrim_ >= kTrimGap;
    if (trim) lastTrim_ = ending;
    lk.unlock();
    if (trim) platform::releaseFreeMemory();
    return;
  }
}

void HandlerPool::watch() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (tasks_.empty()) {
      watchArmed_ = false;
      watchCv_.wait(lk);
      continue;
    }
    auto due = tasks_.front().since + opts_.stall;
    if (std::chrono::steady_clock::now() < due) {
      watchArmed_ = true;
      watchCv_.wait_until(lk, due);
      continue;
    }
    // The queue has not moved: the task running longest is taken to be waiting (on a peer, a
    // child, a timer) and gives its place up, as a stream does when it says so.
    Worker* oldest = nullptr;
    for (auto& w : workers_)
      if (w.counted.load(std::memory_order_relaxed) && (!oldest || w.since < oldest->since)) oldest = &w;
    if (oldest) release(*oldest);
    drain(lk, oldest == nullptr);
    if (!tasks_.empty() && tasks_.front().since + opts_.stall <= std::chrono::steady_clock::now() &&
        running_ >= opts_.running && !oldest) {
      // Nothing could start; try again after a while rather than spinning.
      watchArmed_ = true;
      watchCv_.wait_for(lk, opts_.stall);
    }
  }
}

void HandlerPool::stop() {
  std::vector<std::thread> all;
  {
    std::unique_lock lk(mu_);
    stopping_ = true;
    startedCv_.wait(lk, [&] { return starting_ == 0; });
    for (auto& w : workers_) {
      w.cv.notify_all();
      all.push_back(std::move(w.thread));
    }
    watchCv_.notify_all();
    if (watcher_.joinable()) all.push_back(std::move(watcher_));
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
  std::lock_guard lk(mu_);
  // Every thread has returned: their records can go.
  idle_.clear();
  ended_.clear();
  free_.clear();
  workers_.clear();
  tasks_.clear();
}

size_t HandlerPool::threads() const {
  std::lock_guard lk(mu_);
  return workers_.size() - ended_.size() - free_.size();
}

size_t HandlerPool::queued() const {
  std::lock_guard lk(mu_);
  return tasks_.size();
}

void HandlerPool::takeEnded(std::vector<std::thread>& out) {
  for (auto it = ended_.begin(); it != ended_.end();) {
    if (!(*it)->thread.joinable()) {  // still being started: next time
      ++it;
      continue;
    }
    out.push_back(std::move((*it)->thread));
    free_.push_back(*it);
    it = ended_.erase(it);
  }
}

}  // namespace velunor::http::detail
