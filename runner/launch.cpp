/*
 * Starts the runner as a child process and learns its address from its standard error. The output
 * callback appends to a shared log and wakes waiters; start scans that log for the listening line,
 * and waitForLog later waits on it under the same mutex.
 */
#include "runner/launch.hpp"

#include "base/text.hpp"
#include "platform/env.hpp"

namespace velunor::runner {

base::Result<std::unique_ptr<RunnerProcess>> RunnerProcess::start(const std::string& bin, std::vector<std::string> env,
                                                                  std::chrono::milliseconds timeout) {
  std::vector<std::string> full;
  bool hostGiven = false;
  for (const auto& e : env) hostGiven = hostGiven || base::startsWith(e, "VELUNOR_HOST=");
  for (const auto& [k, v] : platform::environment()) full.push_back(k + "=" + v);
  // Only the caller's entries count as giving a host, so the default is added even when our own
  // environment holds one.
  if (!hostGiven) full.push_back("VELUNOR_HOST=127.0.0.1:0");
  for (auto& e : env) full.push_back(std::move(e));

  auto rp = std::unique_ptr<RunnerProcess>(new RunnerProcess());
  platform::ProcessOptions opts;
  opts.argv = {bin, "serve"};
  opts.env = std::move(full);
  opts.out = platform::Output::null();
  opts.err = platform::Output::capture();
  // Holds the log by shared pointer, not the RunnerProcess, so the callback does not depend on
  // that object's lifetime.
  opts.onOutput = [log = rp->log_](platform::Stream, std::string_view chunk) {
    std::lock_guard lk(log->mu);
    log->text.append(chunk);
    log->cv.notify_all();
  };
  auto proc = platform::Process::start(std::move(opts));
  if (!proc) return std::unexpected(proc.error().wrap("start runner"));
  rp->proc_ = std::move(*proc);

  constexpr std::string_view kListening = "Listening on ";
  // Held through the loop except while wait_for sleeps, which is when the callback can append.
  std::unique_lock lk(rp->log_->mu);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string& t = rp->log_->text;
    if (size_t at = t.find(kListening); at != std::string::npos) {
      size_t begin = at + kListening.size();
      size_t end = t.find_first_of(" \n", begin);
      if (end != std::string::npos) {
        rp->address_ = t.substr(begin, end - begin);
        return rp;
      }
    }
    // Checked after the scan, so a runner that logged its address and then ended still counts as
    // started.
    if (rp->proc_.exited()) return base::fail("runner ended before it listened: " + t);
    if (std::chrono::steady_clock::now() > deadline) return base::fail("runner did not listen in time: " + t);
    // Woken by output; the short period notices an exit that writes nothing.
    rp->log_->cv.wait_for(lk, std::chrono::milliseconds(50));
  }
}

std::string RunnerProcess::log() const {
  std::lock_guard lk(log_->mu);
  return log_->text;
}

bool RunnerProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(log_->mu);
  return log_->cv.wait_for(lk, timeout, [&] { return base::contains(log_->text, text); });
}

}  // namespace velunor::runner
