/*
 * Keeps one run going at a time on a thread of its own and lets callers start, restart, pause or
 * end it. A run's thread leaves its result in a one-slot channel as its last act; whoever stops
 * the run cancels its context, empties the slot and joins the thread, in that order, before
 * another is launched. restartMu_ serialises those sequences, while mu_ is held just for the flags
 * and handles.
 */
#include "app/cmd/app/supervision.hpp"

#include "base/log.hpp"

namespace velunor::app {

Supervision::Supervision(RunFunc run) : run_(std::move(run)) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  outer_ = ctx;
  cancelOuter_ = cancel;
}

void Supervision::stopAll() {
  cancelOuter_();
  (void)take();
  joinTask();
}

Supervision::~Supervision() { Shutdown(); }

void Supervision::launch(bool first) {
  std::lock_guard lk(mu_);
  auto [ctx, cancel] = outer_.withCancel();
  cancelInner_ = cancel;
  // The former thread must have been joined by now: assigning over a joinable std::thread ends the
  // program.
  task_ = std::thread([this, ctx = ctx, first] {
    if (first) base::log::info("starting tarnik server");
    base::Error err = run_(ctx);
    // Said now: the result itself waits unread until a restart or the shutdown.
    if (!ctx.done()) base::log::error("failed to start tarnik server", {{"error", err}});
    put(std::move(err));
  });
}

void Supervision::joinTask() {
  std::thread ended;
  {
    std::lock_guard lk(mu_);
    ended = std::move(task_);
  }
  if (ended.joinable()) ended.join();
}

void Supervision::Start() {
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
  }
  launch(true);
}

void Supervision::Restart() {
  std::lock_guard serial(restartMu_);
  std::function<void()> cancel;
  {
    std::lock_guard lk(mu_);
    if (!started_ || shutDown_ || suspended_) return;
    cancel = cancelInner_;
  }
  cancel();
  (void)take();
  joinTask();
  launch(false);
}

void Supervision::Suspend() {
  std::lock_guard serial(restartMu_);
  {
    std::lock_guard lk(mu_);
    if (!started_ || shutDown_ || suspended_) return;
    suspended_ = true;
  }
  stopAll();
}

void Supervision::Resume() {
  std::lock_guard serial(restartMu_);
  {
    std::lock_guard lk(mu_);
    if (!suspended_ || shutDown_) return;
    suspended_ = false;
    // stopAll cancelled the earlier outer context for good, so later runs need a new parent.
    auto [ctx, cancel] = base::Context::background().withCancel();
    outer_ = ctx;
    cancelOuter_ = cancel;
  }
  launch(true);
}

void Supervision::Shutdown() {
  std::lock_guard serial(restartMu_);  // a restart under way finishes first
  {
    std::lock_guard lk(mu_);
    if (shutDown_) return;
    shutDown_ = true;
    // Without a run nobody will fill the slot, and take() in stopAll would wait for ever.
    if (!started_ || suspended_) return;
  }
  stopAll();
}

void Supervision::put(base::Error err) {
  std::unique_lock lk(slotMu_);
  slotCv_.wait(lk, [&] { return !slot_.has_value(); });
  slot_ = std::move(err);
  slotCv_.notify_all();
}

base::Error Supervision::take() {
  std::unique_lock lk(slotMu_);
  slotCv_.wait(lk, [&] { return slot_.has_value(); });
  base::Error err = std::move(*slot_);
  slot_.reset();
  slotCv_.notify_all();
  return err;
}

}  // namespace velunor::app
