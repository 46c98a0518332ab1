#include "base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velunor::base {

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  bool isDone = false;
  std::optional<Error> error;
  std::optional<Context::Clock::time_point> deadline;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  ContextCallback parentLink;  // our registration on the parent

  void cancel(const Error& e) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      if (isDone) return;
      isDone = true;
      error = e;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }
};

namespace {

// One thread that fires deadlines, started on first use.
class Timer {
 public:
  static Timer& get() {
    static Timer* t = new Timer();  // never destroyed: contexts may outlive static destruction
    return *t;
  }
  void add(Context::Clock::time_point when, std::weak_ptr<ContextState> s) {
    {
      std::lock_guard lk(mu_);
      queue_.emplace(when, std::move(s));
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = queue_.begin();
      if (Context::Clock::now() < it->first) {
        cv_.wait_until(lk, it->first);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      if (s) {
        lk.unlock();
        s->cancel(Context::deadlineError());
        lk.lock();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<ContextState>> queue_;
  std::thread thread_;
};

}  // namespace
}  // namespace detail

using detail::ContextState;

ContextCallback::ContextCallback(ContextCallback&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
ContextCallback& ContextCallback::operator=(ContextCallback&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}
ContextCallback::~ContextCallback() { reset(); }
void ContextCallback::reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::lock_guard lk(s->mu);
    s->callbacks.erase(id_);
  }
  id_ = 0;
  state_.reset();
}

const Error& Context::canceledError() {
  static const Error e = Error::sentinel("context.canceled", "context canceled", ErrorKind::Cancelled);
  return e;
}
const Error& Context::deadlineError() {
  static const Error e =
      Error::sentinel("context.deadline", "context deadline exceeded", ErrorKind::DeadlineExceeded);
  return e;
}

Context Context::background() {
  static const std::shared_ptr<ContextState> bg = std::make_shared<ContextState>();
  return Context(bg);
}

ContextCallback Context::linkToParent(std::weak_ptr<detail::ContextState> child) const {
  if (s_ == background().s_) return {};
  std::weak_ptr<ContextState> parent = s_;
  return onDone([child = std::move(child), parent] {
    auto c = child.lock();
    auto p = parent.lock();
    if (!c) return;
    std::optional<Error> e;
    if (p) {
      std::lock_guard lk(p->mu);
      e = p->error;
    }
    c->cancel(e ? *e : canceledError());
  });
}

std::pair<Context, std::function<void()>> Context::withDeadline(Clock::time_point t) const {
  auto child = std::make_shared<ContextState>();
  auto parentDeadline = deadline();
  child->deadline = parentDeadline && *parentDeadline < t ? *parentDeadline : t;
  Context c(child);
  std::weak_ptr<ContextState> weak = child;
  child->parentLink = linkToParent(weak);
  if (Clock::now() >= t) {
    child->cancel(deadlineError());
  } else if (!parentDeadline || t < *parentDeadline) {
    detail::Timer::get().add(t, weak);
  }
  return {c, [weak] {
            if (auto s = weak.lock()) s->cancel(canceledError());
          }};
}

std::pair<Context, std::function<void()>> Context::withTimeout(Clock::duration d) const {
  return withDeadline(Clock::now() + d);
}

std::pair<Context, std::function<void()>> Context::withCancel() const {
  auto child = std::make_shared<ContextState>();
  child->deadline = deadline();
  Context c(child);
  std::weak_ptr<ContextState> weak = child;
  child->parentLink = linkToParent(weak);
  return {c, [weak] {
            if (auto s = weak.lock()) s->cancel(canceledError());
          }};
}

bool Context::done() const {
  std::lock_guard lk(s_->mu);
  return s_->isDone;
}

std::optional<Error> Context::err() const {
  std::lock_guard lk(s_->mu);
  return s_->error;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lk(s_->mu);
  return s_->deadline;
}

bool Context::waitFor(Clock::duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->isDone; });
}

void Context::wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->isDone; });
}

ContextCallback Context::onDone(std::function<void()> fn) const {
  ContextCallback reg;
  {
    std::lock_guard lk(s_->mu);
    if (!s_->isDone) {
      reg.state_ = s_;
      reg.id_ = s_->nextId++;
      s_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  fn();
  return reg;
}

}  // namespace velunor::base
