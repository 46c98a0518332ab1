#pragma once
// The hand-off of a chat request's hidden browser to the user: the pending record, its start and
// its wait, and the clock the wait measures its ten minutes by.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velunor::tools {
class HiddenBrowserSession;
}

namespace velunor::ui {

class HandoffTable;

inline constexpr std::chrono::seconds kHandoffLimit{600};

struct computerHandoff {
  // Guards `closed` and serialises all route work on the hand-off.
  std::mutex mu;
  std::shared_ptr<tools::HiddenBrowserSession> browser;  // the request closes it, not the hand-off
  bool closed = false;

  // The one-slot `done` queue: true continues, false cancels. Put only in the step that sets
  // `closed`, so it is put at most once and never waits.
  void put(bool value);

  std::mutex slotMu;
  std::condition_variable slotCv;
  std::optional<bool> slot;
  bool contextEnded = false;
};

// The clock of the wait; tests put a hand-driven one in its place.
class HandoffClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~HandoffClock() = default;
  virtual time_point now() = 0;
  // Blocks on cv (lk held, as condition_variable::wait) until woken or `until` has come; may
  // return early.
  virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, time_point until) = 0;
};

std::shared_ptr<HandoffClock> steadyHandoffClock();

// The hidden browser handed to the user: registered in the server's table under a fresh
// 48-hex-digit id, then waited for until "continue", "cancel", the end of ctx or ten minutes by
// `clock` (null: the steady clock).
base::Result<std::pair<std::string, std::shared_ptr<computerHandoff>>> startComputerHandoff(
    HandoffTable& table, std::shared_ptr<tools::HiddenBrowserSession> session);
base::Result<> waitComputerHandoff(HandoffTable& table, std::shared_ptr<HandoffClock> clock, const base::Context& ctx,
                                   const std::string& id, const std::shared_ptr<computerHandoff>& h);

}  // namespace velunor::ui
