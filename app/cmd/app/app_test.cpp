// The pieces of start-up that need no program run: the command line, the supervisor's task and
// its restarts, the link file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/cmd/app/cmdline.hpp"
#include "app/cmd/app/start.hpp"
#include "app/cmd/app/supervision.hpp"
#include "base/log.hpp"
#include "platform/fs.hpp"

namespace velunor::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, WordsActInOrderAndEndingWordsStopTheReading) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool dev;
    std::string url;
  } cases[] = {
      {{"app"}, Action::Start, false, ""},
      {{"serve"}, Action::Start, false, ""},  // the program's path alone is never examined
      {{"app", "--dev"}, Action::Start, true, ""},
      {{"app", "-dev", "version"}, Action::Version, true, ""},
      {{"app", "-v", "serve"}, Action::Version, false, ""},
      {{"app", "--dev", "serve", "--version"}, Action::Serve, true, ""},
      {{"app", "--version", "--dev"}, Action::Version, false, ""},
      {{"app", "Serve", "VERSION", "-V"}, Action::Start, false, ""},
      {{"app", "velunor://connect?a=1", "tarnik://open"}, Action::Start, false, "tarnik://open"},
      {{"app", "-j", "--hide", "hidden", "--fast-startup"}, Action::Start, false, ""},
      {{"app", "background", "--version"}, Action::Background, false, ""},
      {{"app", "--version", "background"}, Action::Version, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.dev, c.dev);
    EXPECT_EQ(cl.url, c.url);
  }
  auto quiet = ParseCommandLine({"app", "-j", "--fast-startup"});
  EXPECT_TRUE(quiet.hidden && quiet.fastStartup);
}

// A supervisor run that records its context and ends when that context ends.
struct FakeRuns {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<base::Context> contexts;
  std::atomic<int> ended{0};

  Supervision::RunFunc func() {
    return [this](const base::Context& ctx) {
      {
        std::lock_guard lk(mu);
        contexts.push_back(ctx);
      }
      cv.notify_all();
      ctx.wait();
      ++ended;
      return ctx.err().value_or(base::Context::canceledError());
    };
  }
  // Waits until `n` runs have begun.
  bool begun(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return contexts.size() >= n; });
  }
  base::Context at(size_t i) {
    std::lock_guard lk(mu);
    return contexts.at(i);
  }
};

TEST(Supervision, RestartEndsTheRunningOneBeforeStartingTheNextAndShutdownEndsAll) {
  FakeRuns runs;
  {
    Supervision s(runs.func());
    s.Start();
    ASSERT_TRUE(runs.begun(1));

    s.Restart();
    // The first run had ended before Restart returned; the second runs on a fresh context.
    EXPECT_EQ(runs.ended.load(), 1);
    EXPECT_TRUE(runs.at(0).done());
    ASSERT_TRUE(runs.begun(2));
    EXPECT_FALSE(runs.at(1).done());

    s.Restart();
    ASSERT_TRUE(runs.begun(3));
    EXPECT_EQ(runs.ended.load(), 2);

    s.Shutdown();
    EXPECT_EQ(runs.ended.load(), 3);
    EXPECT_TRUE(runs.at(2).done());
    s.Restart();  // after the shutdown: nothing
    s.Shutdown();
  }
  EXPECT_EQ(runs.ended.load(), 3);
}

TEST(Supervision, ARunThatFailedAtOnceIsLoggedThenAndConsumedByTheNextRestart) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  base::log::setSink([&](std::string_view line) {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
    cv.notify_all();
  });
  auto failures = [&] {
    size_t n = 0;
    for (const auto& l : lines) n += l.find("failed to start tarnik server") != std::string::npos;
    return n;
  };
  std::atomic<int> calls{0};
  Supervision s([&](const base::Context& ctx) {
    if (++calls == 1) return base::Error("runner cannot be started");
    ctx.wait();
    return base::Context::canceledError();
  });
  s.Start();
  {
    // Logged when it happens, before anything consumes the result.
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return failures() == 1; }));
    EXPECT_NE(lines.back().find("runner cannot be started"), std::string::npos) << lines.back();
  }
  s.Restart();  // would block for ever if the failed run's result were not waiting in the slot
  s.Shutdown();
  base::log::resetSink();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(failures(), 1u);  // a run ended by its context is no failure
}

TEST(Supervision, AnUpdateStopsTheRunnerAndAFailedOneStartsAFreshSupervisor) {
  FakeRuns runs;
  Supervision s(runs.func());
  s.Start();
  ASSERT_TRUE(runs.begun(1));
  s.Suspend();
  EXPECT_EQ(runs.ended.load(), 1);
  s.Restart();  // nothing runs while the update is tried
  s.Resume();
  ASSERT_TRUE(runs.begun(2));
  EXPECT_FALSE(runs.at(1).done());
  s.Restart();  // the fresh supervisor restarts as the first did
  ASSERT_TRUE(runs.begun(3));
  s.Shutdown();
  EXPECT_EQ(runs.ended.load(), 3);
  EXPECT_TRUE(runs.at(2).done());

  Supervision gone(runs.func());
  gone.Start();
  ASSERT_TRUE(runs.begun(4));
  gone.Suspend();
  gone.Shutdown();  // after a successful update: nothing left to stop
  gone.Resume();
  EXPECT_EQ(runs.ended.load(), 4);
}

TEST(UILink, IsReplacedAndReadableByTheUserAlone) {
  platform::TempDir dir;
  ASSERT_TRUE(platform::writeFileAtomic(dir.file(kUILinkFile), "old", 0644));
  auto path = writeUILink(dir.path(), 4321, "tok-1");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir.file(kUILinkFile));
  EXPECT_EQ(platform::readFile(*path).value_or(""), "http://127.0.0.1:4321/auth?token=tok-1\n");
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(writeUILink(dir.file("missing/folder"), 1, "t"));
}

}  // namespace
}  // namespace velunor::app
