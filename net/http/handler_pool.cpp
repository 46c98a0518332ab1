#include "net/http/handler_pool.hpp"

#include "platform/memory.hpp"

namespace velunor::http::detail {

namespace {

constexpr auto kSpin = std::chrono::microseconds(50);  // how long a finished handler thread watches for more
constexpr auto kBusy = std::chrono::milliseconds(1);   // it watches only when the last task came this recently
constexpr auto kTrimGap = std::chrono::seconds(1);     // the allocator is trimmed at most this often

}  // namespace

void HandlerPool::run(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lk(mu_);
    lastTask_ = std::chrono::steady_clock::now();
    if (idle_ > 0) {
      --idle_;  // that thread is this task's, whichever of the waiting ones takes it
      tasks_.push_back(std::move(fn));
      queued_.store(tasks_.size(), std::memory_order_release);
      // A thread still spinning after its last task takes this one without being woken.
      bool spinnerTakes = spinning_ && !spinnerClaimed_;
      if (spinnerTakes) spinnerClaimed_ = true;
      lk.unlock();  // the woken thread does not wait for the lock we would still hold
      if (!spinnerTakes) cv_.notify_one();
      return;
    }
    takeEnded(ended);
  }
  for (auto& t : ended) t.join();
  std::list<Worker>::iterator it;
  {
    std::lock_guard lk(mu_);
    workers_.emplace_front();
    it = workers_.begin();
  }
  try {
    std::thread t([this, it, fn = std::move(fn)]() mutable { loop(it, std::move(fn)); });
    std::lock_guard lk(mu_);
    it->thread = std::move(t);
  } catch (...) {
    std::lock_guard lk(mu_);
    workers_.erase(it);
    throw;
  }
}

void HandlerPool::stop() {
  std::vector<std::thread> all;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    for (auto& w : workers_) all.push_back(std::move(w.thread));
    workers_.clear();
    ended_.clear();
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
}

void HandlerPool::loop(std::list<Worker>::iterator self, std::function<void()> fn) {
  for (;;) {
    fn();
    fn = nullptr;
    std::unique_lock lk(mu_);
    ++idle_;
    auto now = std::chrono::steady_clock::now();
    if (!spinning_ && !stopping_ && now - lastTask_ < kBusy) {
      // On a busy server one finished thread at a time watches briefly for the next task before
      // it sleeps: the next request then starts without a wake-up, the costliest step of a
      // hand-over. A quiet server's threads sleep at once, leaving the processors to others.
      spinning_ = true;
      spinnerClaimed_ = false;
      lk.unlock();
      auto until = now + kSpin;
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lk.lock();
      spinning_ = false;
    }
    cv_.wait_for(lk, keep_, [&] { return !tasks_.empty() || stopping_; });
    if (tasks_.empty()) {
      --idle_;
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
    fn = std::move(tasks_.front());
    tasks_.pop_front();
    queued_.store(tasks_.size(), std::memory_order_release);
  }
}

void HandlerPool::takeEnded(std::vector<std::thread>& out) {
  for (auto it = ended_.begin(); it != ended_.end();) {
    if (!(*it)->thread.joinable()) {  // still being started: next time
      ++it;
      continue;
    }
    out.push_back(std::move((*it)->thread));
    workers_.erase(*it);
    it = ended_.erase(it);
  }
}

}  // namespace velunor::http::detail
