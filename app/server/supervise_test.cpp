/*
 * Tests the pid file cleanup, the identity check and the Run loop, with shell scripts and copies
 * of sleep in place of the real runner. The fixture gives each test its own data and program
 * folders, a store with default settings, and a captured log. Tests of the loop run it on a second
 * thread, wait for a file to show how far it has got, then cancel and read the returned error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/server/paths.hpp"
#include "app/server/server.hpp"
#include "app/server/test_support.hpp"
#include "app/store/store.hpp"
#include "base/log.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Supervise : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests write the pid file or the log before Run has had a chance to create this folder.
    fs::create_directories(data_.file("Velunor AI"));
    setPathsForTesting(Paths::forDataDir(data_.file("Velunor AI"), program_.path()));
    env_.set("LOCALAPPDATA", data_.path());
    base::log::setSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      logs_ += line;
    });
    store_ = std::make_unique<store::Store>(store::StoreOptions{.AppDataDir = data_.path()});
    ASSERT_TRUE(store_->SetSettings({}).has_value());
  }
  void TearDown() override { base::log::resetSink(); }

  std::string logs() {
    // Run logs from another thread, so readers get a copy taken under the lock.
    std::lock_guard lk(mu_);
    return logs_;
  }
  bool logged(std::string_view text) { return logs().find(text) != std::string::npos; }

  // A program of the given name in the program folder.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = program_.file(name);
    EXPECT_TRUE(platform::writeFileAtomic(path, "#!/bin/sh\n" + body, 0755).has_value());
    return path;
  }

  // Borrows the fixture's store, which must outlive the returned Server.
  Server server(const std::string& bin) {
    Server s;
    s.store = store_.get();
    s.bin = bin;
    return s;
  }

  platform::TempDir data_, program_;
  platform::ScopedEnv env_;
  std::unique_ptr<store::Store> store_;
  std::mutex mu_;
  std::string logs_;
};

TEST_F(Supervise, CleanupOfThePidFile) {
  // This installation's runner: a program named "velunor" in the program folder.
  fs::copy_file("/bin/sleep", program_.file("velunor"));
  // The same program under another name and outside the program folder, so only its location sets
  // it apart.
  fs::copy_file("/bin/sleep", data_.file("other"));
  auto startSleeper = [](const std::string& program) {
    platform::ProcessOptions o;
    o.argv = {program, "30"};
    return platform::Process::start(std::move(o)).value();
  };
  auto ended = startSleeper("/bin/true");
  pid_t endedPid = ended.pid();
  // Reaped here, so that its pid no longer belongs to a process when the row uses it.
  ended.wait(base::Context::background()).value();

  struct Case {
    const char* name;
    std::optional<std::string> program;  // started, and its pid written to the pid file
    std::optional<std::string> content;  // or this content
    bool ok;
    bool stopped;
    const char* logged;
  } cases[] = {
      {"no pid file", std::nullopt, std::nullopt, true, false, ""},
      {"not a number", std::nullopt, "12ab", false, false, ""},
      {"another program", data_.file("other"), std::nullopt, true, false,
       "ignoring stale server PID that does not identify this Velunor installation"},
      {"ended", std::nullopt, std::to_string(endedPid) + "\n", true, false, ""},
      {"our runner", program_.file("velunor"), std::nullopt, true, true, "detected previous tarnik process, cleaning up"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(mu_);
      // Messages of the row before would otherwise satisfy this one.
      logs_.clear();
    }
    std::optional<platform::Process> running;
    if (c.program) {
      running = startSleeper(*c.program);
      ASSERT_TRUE(platform::writeFileAtomic(paths().pidFile, std::to_string(running->pid())).has_value());
    } else if (c.content) {
      ASSERT_TRUE(platform::writeFileAtomic(paths().pidFile, *c.content).has_value());
    }
    auto r = cleanup();
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // Holds for each row, including the one whose content does not parse, because the file is
    // removed on every return after it has been read.
    EXPECT_FALSE(platform::fileExists(paths().pidFile)) << c.name;
    // An empty string means the log is not looked at, not that it is empty: the "ended" row does
    // log that the pid was ignored.
    if (*c.logged) {
      EXPECT_TRUE(logged(c.logged)) << c.name << ": " << logs();
    }
    if (running) {
      EXPECT_EQ(running->exited(), c.stopped) << c.name;
      if (c.stopped) {
        // SIGINT as the cause shows that the graceful step was enough and no kill was needed.
        EXPECT_EQ(running->wait(base::Context::background()).value(), platform::ExitStatus::signaled(SIGINT));
      }
    }
  }
}

TEST_F(Supervise, CanStopManagedServer) {
  fs::copy_file("/bin/sleep", program_.file("velunor"));
  platform::ProcessOptions o;
  o.argv = {program_.file("velunor"), "30"};
  auto p = platform::Process::start(std::move(o)).value();
  EXPECT_TRUE(canStopManagedServer(p.pid(), program_.path()));
  // A trailing slash makes no difference, because the folder and the name are joined as paths and
  // not as plain text.
  EXPECT_TRUE(canStopManagedServer(p.pid(), program_.path() + "/"));
  EXPECT_FALSE(canStopManagedServer(p.pid(), data_.path()));
  EXPECT_FALSE(canStopManagedServer(p.pid(), ""));
  EXPECT_FALSE(canStopManagedServer(0, program_.path()));
  EXPECT_FALSE(canStopManagedServer(-1, program_.path()));
  // The test program is alive and readable but is not the runner, so being a live process is not
  // enough.
  EXPECT_FALSE(canStopManagedServer(::getpid(), program_.path()));
}

TEST_F(Supervise, CancelDuringThePauseStartsNothing) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  // Starting this would end Run with an error instead of the context's.
  Server s = server(program_.file("missing"));
  auto run = std::async(std::launch::async, [&, ctx = ctx] { return s.Run(ctx); });
  // Run opens the log before its first pause, so once the file exists the cancel falls ahead of
  // the first start.
  ASSERT_TRUE(waitUntil([&] { return platform::fileExists(paths().serverLog); }));
  cancel();
  base::Error err = run.get();
  EXPECT_TRUE(err.is(base::ErrorKind::Cancelled)) << err.message();
  // The pid is written only after a successful start, so no file means nothing was started.
  EXPECT_FALSE(platform::fileExists(paths().pidFile));
}

TEST_F(Supervise, RunEndsOnItsOwnFailures) {
  {
    Server s = server(program_.file("missing"));
    // This context never ends, so Run can return only through a failure of its own.
    base::Error err = s.Run(base::Context::background());
    EXPECT_FALSE(err.is(base::ErrorKind::Cancelled)) << err.message();
    EXPECT_NE(err.message().find("missing"), std::string::npos) << err.message();
  }
  {
    // The log's folder cannot be created below a file.
    ASSERT_TRUE(platform::writeFileAtomic(data_.file("file"), "x").has_value());
    setPathsForTesting(Paths::forDataDir(data_.file("file/Velunor AI"), program_.path()));
    Server s = server(script("velunor", "exit 0\n"));
    base::Error err = s.Run(base::Context::background());
    EXPECT_TRUE(err.message().starts_with("create log directory: ")) << err.message();
  }
  {
    // A database that cannot be opened.
    store::Store broken({.AppDataDir = data_.path(), .DBPath = data_.file("file/db.sqlite")});
    // Undoes the unusable folder of the block above. Otherwise the log would fail first and the
    // settings would never be read.
    setPathsForTesting(Paths::forDataDir(data_.file("Velunor AI"), program_.path()));
    Server s = server(script("velunor", "exit 0\n"));
    s.store = &broken;
    base::Error err = s.Run(base::Context::background());
    EXPECT_NE(err.message().find("load settings"), std::string::npos) << err.message();
  }
}

// An exit with 0 and one with 3 both lead to a new start, but only the second leaves a line in the
// log.
TEST_F(Supervise, RestartsAfterEveryExitAndLogsOnlyFailures) {
  struct Case {
    int code;
    bool logged;
  } cases[] = {{0, false}, {3, true}};
  for (const auto& c : cases) {
    {
      std::lock_guard lk(mu_);
      logs_.clear();
    }
    // A file for each exit code, so that the starts of one case are not counted in the other.
    std::string starts = data_.file("starts-" + std::to_string(c.code));
    Server s = server(script("velunor", "echo \"$1\" >> '" + starts + "'\nexit " + std::to_string(c.code) + "\n"));
    auto [ctx, cancel] = base::Context::background().withCancel();
    auto run = std::async(std::launch::async, [&, ctx = ctx] { return s.Run(ctx); });
    // Each start appends its first argument, so two lines mean one restart. The pause before a
    // third start leaves time to see exactly two.
    EXPECT_TRUE(waitUntil([&] { return platform::readFile(starts).value_or("") == "serve\nserve\n"; }));
    cancel();
    EXPECT_TRUE(run.get().is(base::ErrorKind::Cancelled));
    // The first exit was handled before the second start, so its line, if there is one, is already
    // in the log.
    EXPECT_EQ(logged("msg=\"Velunor engine exited\" err=\"exit status 3\""), c.logged) << c.code << ": " << logs();
  }
}

TEST_F(Supervise, EveryRunRotatesTheLog) {
  ASSERT_TRUE(platform::writeFileAtomic(paths().serverLog, "previous run\n").has_value());
  Server s = server(script("velunor", "echo output of this run\nsleep 30\n"));
  auto [ctx, cancel] = base::Context::background().withCancel();
  auto run = std::async(std::launch::async, [&, ctx = ctx] { return s.Run(ctx); });
  // Comparing the whole content also shows that the earlier run's text is no longer in this file.
  ASSERT_TRUE(waitUntil([&] { return platform::readFile(paths().serverLog).value_or("") == "output of this run\n"; }));
  EXPECT_EQ(platform::readFile(data_.file("Velunor AI/server-1.log")).value_or(""), "previous run\n");
  cancel();
  EXPECT_TRUE(run.get().is(base::ErrorKind::Cancelled));
  // The script is cut short by the cancel, which does not count as a failed runner.
  EXPECT_FALSE(logged("Velunor engine exited")) << logs();
}

}  // namespace
}  // namespace velunor::server
