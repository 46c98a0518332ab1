/*
 * Tests stopping at two levels. A fake runner counts the calls stop makes and fails on request,
 * which covers each way out without real processes. Shell children then show the same behaviour
 * with real signals, and a finished child shows how a pid that no longer exists is treated.
 */
#include "app/server/stop.hpp"
#include "app/server/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/log.hpp"
#include "platform/process.hpp"

namespace velunor::server {
namespace {

using namespace std::chrono_literals;

// Records what stop asks of it; ends after a given number of checks.
class FakeRunner final : public RunnerProcess {
 public:
  bool interruptFails = false;
  bool checkFails = false;
  // The number of checks that still find it running: with 3, checks one to three say no and the
  // fourth says yes; with 0 the first says yes.
  int checksUntilGone = 0;  // -1: never ends
  int interrupts = 0, checks = 0, kills = 0;

  // Reaches nothing but the timeout's log line, since no signal is sent by the fake.
  pid_t pid() const override { return 4242; }
  base::Result<> interrupt() override {
    ++interrupts;
    if (interruptFails) return base::fail("operation not permitted");
    return {};
  }
  base::Result<bool> terminated() override {
    ++checks;
    if (checkFails) return base::fail("failed to open process: permission denied");
    return checksUntilGone >= 0 && checks > checksUntilGone;
  }
  base::Result<> kill() override {
    ++kills;
    return {};
  }
};

// Each row fixes three things: whether stop succeeds, how often it kills, and what it logs. An
// unreadable state is the one row that both kills and returns an error.
TEST(Stop, GracefulThenKill) {
  struct Case {
    const char* name;
    FakeRunner runner;
    bool ok;
    int kills;
    const char* logged;  // expected log message, or "" for none
  };
  auto make = [](bool interruptFails, bool checkFails, int gone) {
    FakeRunner r;
    r.interruptFails = interruptFails;
    r.checkFails = checkFails;
    r.checksUntilGone = gone;
    return r;
  };
  Case cases[] = {
      {"ends at once", make(false, false, 0), true, 0, ""},
      {"ends after a few checks", make(false, false, 3), true, 0, ""},
      {"terminate refused", make(true, false, 0), true, 1, "graceful terminate failed, killing"},
      {"never ends", make(false, false, -1), true, 1, "timeout waiting for graceful shutdown; killing"},
      {"state unreadable", make(false, true, 0), false, 1, "error checking if tarnik process is terminated"},
  };
  for (auto& c : cases) {
    std::string logs;
    base::log::setSink([&](std::string_view line) { logs += line; });
    // Long enough for the four checks of the second row at 10 ms apart, and short enough for the
    // row that never ends.
    auto r = stop(&c.runner, 100ms);
    base::log::resetSink();
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.runner.kills, c.kills) << c.name;
    EXPECT_EQ(c.runner.interrupts, 1) << c.name;
    if (*c.logged) {
      EXPECT_NE(logs.find(c.logged), std::string::npos) << c.name << ": " << logs;
    } else {
      // A graceful stop is silent, so even one stray line fails the row.
      EXPECT_EQ(logs, "") << c.name;
    }
  }
  // The first check comes right after the interrupt.
  FakeRunner quick = make(false, false, 0);
  ASSERT_TRUE(stop(&quick, 100ms).has_value());
  EXPECT_EQ(quick.checks, 1);
  EXPECT_TRUE(stop(nullptr).has_value());
}

platform::Process startShell(const std::string& script, std::atomic<bool>* printed = nullptr) {
  platform::ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script};
  if (printed) {
    o.out = platform::Output::capture();
    // Called when output arrives, possibly after this function has returned, so the flag must
    // outlive the process.
    o.onOutput = [printed](platform::Stream, std::string_view) { *printed = true; };
  }
  return platform::Process::start(std::move(o)).value();
}

TEST(Stop, RealChildren) {
  // A child that ends on SIGINT is not killed; one that ignores it is, with its group.
  auto polite = startShell("exec sleep 30");
  ChildRunner politeRunner(polite);
  ASSERT_TRUE(stop(&politeRunner, 5s).has_value());
  // The script uses exec, so sleep itself is the child and its death by SIGINT is the status seen
  // here.
  EXPECT_EQ(polite.wait(base::Context::background()).value(), platform::ExitStatus::signaled(SIGINT));

  std::atomic<bool> trapped = false;
  auto stubborn = startShell("trap '' INT; echo ready; sleep 30 & wait", &trapped);
  // The shell must have set its trap before the interrupt arrives.
  ASSERT_TRUE(waitUntil([&] { return trapped.load(); }));
  ChildRunner stubbornRunner(stubborn);
  // The background sleep inherits the ignored interrupt, so nothing in the group ends within 300
  // ms and stop has to kill it.
  ASSERT_TRUE(stop(&stubbornRunner, 300ms).has_value());
  EXPECT_EQ(stubborn.wait(base::Context::background()).value(), platform::ExitStatus::signaled(SIGKILL));
}

TEST(Terminated, PidThatNoLongerExistsIsGone) {
  auto p = startShell("exit 0");
  pid_t pid = p.pid();
  // Until it is waited for, an ended child keeps its pid as a zombie. Reaping it first makes the
  // pid really vanish.
  p.wait(base::Context::background()).value();
  auto gone = terminated(pid);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(*gone);
  ForeignRunner foreign(pid);
  EXPECT_TRUE(stop(&foreign).has_value());
}

}  // namespace
}  // namespace velunor::server
