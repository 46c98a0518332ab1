#pragma once
// Cancellation context: a tree of cancel signals with optional deadlines, like Go's context.
// Every blocking operation takes one. Cancelling a parent cancels its children; a deadline
// fires by itself (one shared timer thread), so waiting code only ever watches `done`.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace velunor::base {

namespace detail {
struct ContextState;
}

class Context;

// Keeps an onDone callback registered; unregisters when destroyed.
class ContextCallback {
 public:
  ContextCallback() = default;
  ContextCallback(ContextCallback&&) noexcept;
  ContextCallback& operator=(ContextCallback&&) noexcept;
  ContextCallback(const ContextCallback&) = delete;
  ContextCallback& operator=(const ContextCallback&) = delete;
  ~ContextCallback();
  void reset();

 private:
  friend class Context;
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled.
  static Context background();

  // A child cancelled by `cancel` (on the returned canceller) or with its parent.
  std::pair<Context, std::function<void()>> withCancel() const;
  std::pair<Context, std::function<void()>> withTimeout(Clock::duration d) const;
  std::pair<Context, std::function<void()>> withDeadline(Clock::time_point t) const;

  bool done() const;
  // Cancelled (kind Cancelled, "context canceled") or timed out (kind DeadlineExceeded,
  // "context deadline exceeded"); empty while not done.
  std::optional<Error> err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;

  // Blocks until done or until `d` has passed; true when done.
  bool waitFor(Clock::duration d) const;
  void wait() const;

  // Runs `fn` once when the context becomes done (at once, on this thread, when it already is).
  // The callback must be quick and must not block: it runs on the cancelling thread.
  [[nodiscard]] ContextCallback onDone(std::function<void()> fn) const;

  static const Error& canceledError();
  static const Error& deadlineError();

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  ContextCallback linkToParent(std::weak_ptr<detail::ContextState> child) const;
  std::shared_ptr<detail::ContextState> s_;
};

}  // namespace velunor::base
