#pragma once
// Test support: a display (and accessibility bus) of the test's own with the tests' GTK target
// window on it, whose events are read back from its standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/desktop/testing/desktop_session.hpp"
#include "platform/process.hpp"

namespace velunor::tools::testing {

class TargetWindow {
 public:
  // Starts the window and waits until it is mapped and focused.
  // `args` ("--form") pick the window's layout.
  static std::unique_ptr<TargetWindow> start(const std::vector<std::string>& args = {}) {
    auto w = std::unique_ptr<TargetWindow>(new TargetWindow);
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/python3", std::string(VELUNOR_TESTDATA) + "/target_window.py"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.out = platform::Output::capture();
    o.err = platform::Output::inherit();
    auto state = w->state_;
    o.onOutput = [state](platform::Stream, std::string_view chunk) {
      std::lock_guard lk(state->mu);
      state->pending += chunk;
      size_t nl;
      while ((nl = state->pending.find('\n')) != std::string::npos) {
        auto line = state->pending.substr(0, nl);
        state->pending.erase(0, nl + 1);
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) state->events.push_back(j);
      }
      state->cv.notify_all();
    };
    auto p = platform::Process::start(std::move(o));
    if (!p) {
      ADD_FAILURE() << p.error().message();
      return nullptr;
    }
    w->proc_ = std::move(*p);
    auto ready = w->waitFor([](const nlohmann::json& e) { return e["event"] == "ready"; });
    if (!ready) {
      ADD_FAILURE() << "target window did not start";
      return nullptr;
    }
    w->ready_ = *ready;
    return w;
  }

  ~TargetWindow() {
    if (proc_.valid()) proc_.kill();
  }

  // {x, y, width, height} of the button and the text field in desktop coordinates.
  std::vector<int> button() const { return ready_["button"].get<std::vector<int>>(); }
  std::vector<int> entry() const { return ready_["entry"].get<std::vector<int>>(); }
  // The form's fields by label (--form).
  std::vector<int> field(const std::string& label) const { return ready_["fields"][label].get<std::vector<int>>(); }

  // The first event from `from` on that passes `pred`.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& pred, size_t from = 0,
                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(state_->mu);
    std::optional<nlohmann::json> found;
    state_->cv.wait_for(lk, limit, [&] {
      for (size_t i = from; i < state_->events.size(); ++i) {
        if (pred(state_->events[i])) {
          found = state_->events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until `n` events from `from` on pass `pred`; those seen by then.
  std::vector<nlohmann::json> waitForCount(const std::function<bool(const nlohmann::json&)>& pred, size_t n,
                                           size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(state_->mu);
    std::vector<nlohmann::json> seen;
    state_->cv.wait_for(lk, limit, [&] {
      seen.clear();
      for (size_t i = from; i < state_->events.size(); ++i)
        if (pred(state_->events[i])) seen.push_back(state_->events[i]);
      return seen.size() >= n;
    });
    return seen;
  }

  // The field's text once it equals `want` (or the last one seen when it never does).
  std::string waitForText(const std::string& want, size_t from = 0) {
    auto e = waitFor([&](const nlohmann::json& e) { return e["event"] == "text" && e["text"] == want; }, from);
    if (e) return want;
    std::lock_guard lk(state_->mu);
    std::string last;
    for (auto& ev : state_->events)
      if (ev["event"] == "text") last = ev["text"];
    return last;
  }

  size_t eventCount() const {
    std::lock_guard lk(state_->mu);
    return state_->events.size();
  }
  std::vector<nlohmann::json> events(size_t from = 0) const {
    std::lock_guard lk(state_->mu);
    return {state_->events.begin() + std::min(from, state_->events.size()), state_->events.end()};
  }

 private:
  TargetWindow() = default;
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::string pending;
    std::vector<nlohmann::json> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::Process proc_;
  nlohmann::json ready_;
};

// A display with an accessibility bus, shared by the suite, and a fresh target window per test.
class DesktopFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = platform::testing::DesktopSession::start(true);
    ASSERT_TRUE(s) << s.error().message();
    session_ = std::move(*s);
  }
  static void TearDownTestSuite() { session_.reset(); }
  void SetUp() override {
    window = TargetWindow::start();
    ASSERT_TRUE(window);
  }
  void TearDown() override { window.reset(); }

  static inline std::unique_ptr<platform::testing::DesktopSession> session_;
  std::unique_ptr<TargetWindow> window;
};

inline bool inside(const std::vector<int>& box, int64_t x, int64_t y) {
  return x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
}

}  // namespace velunor::tools::testing
