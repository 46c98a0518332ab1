// The instance channel between two starts of the program, both ends in this process, with a loop
// of the test's own standing for the main thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/wintray/callbacks.hpp"
#include "app/wintray/instance.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::wintray {
namespace {

using namespace std::chrono_literals;

// Records each call with the thread it came on.
class FakeApp : public AppCallbacks {
 public:
  void DoUpdate() override { note("DoUpdate"); }
  void Quit() override { note("Quit"); }
  void UIRun(const std::string& path) override { note("UIRun " + path); }
  bool UIRunning() override { return running; }
  void UIShow() override { note("UIShow"); }
  void UITerminate() override { note("UITerminate"); }

  // Calls arrive on the loop's thread while the test waits on another, hence the lock. Both lists
  // grow together, so the same index in each belongs to one call.
  void note(std::string call) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(call));
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  // Returns a copy taken under the lock. After ten seconds it returns whatever has arrived, so a
  // missing call shows as a failed comparison instead of a hang.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return calls.size() >= n; });
    return calls;
  }

  std::atomic<bool> running{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
};

class URLApp : public FakeApp, public URLSchemeHandler {
 public:
  void HandleURLScheme(const std::string& url) override { note("URL " + url); }
};

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(runtime.path().c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", runtime.path());
    setInstanceDataDir(data.path());
  }
  void TearDown() override {
    setApp(nullptr);
    // The flag is set before the wakeup, since a loop woken earlier could find it still false and
    // sleep again. The thread is joinable only if serve got as far as starting it.
    stop = true;
    loop.wakeup();
    if (loopThread.joinable()) loopThread.join();
    StopListening();
    setMainLoop(nullptr);
  }
  void serve(AppCallbacks* app) {
    // The application and loop are in place before listening starts, so an early request finds
    // both. A failed assertion leaves only this helper, with no loop thread started.
    setApp(app);
    setMainLoop(&loop);
    ASSERT_TRUE(ListenForInstances(loop));
    loopThread = std::thread([this] { loop.runUntil([this] { return stop.load(); }); });
  }

  platform::TempDir runtime, data;
  platform::ScopedEnv env;
  platform::MainLoop loop;
  std::atomic<bool> stop{false};
  std::thread loopThread;
};

TEST_F(Channel, WithoutARunningInstanceNothingIsFoundOrSent) {
  EXPECT_FALSE(CheckAndFocusExistingInstance(true));
  EXPECT_FALSE(CheckAndFocusExistingInstance(false));
  EXPECT_FALSE(CheckAndSendToExistingInstance("velunor://connect"));
}

TEST_F(Channel, FocusAndURLRequestsReachTheApplicationOnItsLoop) {
  URLApp app;
  serve(&app);

  // Adds no call, which is why five requests give four entries below.
  EXPECT_TRUE(CheckAndFocusExistingInstance(false));  // found, asked for nothing
  EXPECT_TRUE(CheckAndFocusExistingInstance(true));   // window closed: opened on "/"
  // The expected "UIRun /" requires the previous request to have read this flag before it changes
  // here.
  app.running = true;
  EXPECT_TRUE(CheckAndFocusExistingInstance(true));  // window open: brought up
  EXPECT_TRUE(CheckAndSendToExistingInstance("velunor://connect"));
  SendUIRequestMessage("/settings");

  EXPECT_EQ(app.waitFor(4), (std::vector<std::string>{"UIRun /", "UIShow", "URL velunor://connect", "UIRun /settings"}));
  std::lock_guard lk(app.mu);
  // Every call must have come on the loop's thread, not on the one that made the request.
  for (auto id : app.threads) EXPECT_EQ(id, loopThread.get_id());
}

TEST_F(Channel, AnApplicationWithoutAURLHandlerStillAnswersAndIgnoresTheURL) {
  FakeApp app;
  serve(&app);
  EXPECT_TRUE(CheckAndSendToExistingInstance("velunor://connect"));
  // Serves as a marker: the URL was sent first, so had it been recorded it would stand ahead of
  // this "UIRun /".
  EXPECT_TRUE(CheckAndFocusExistingInstance(true));
  EXPECT_EQ(app.waitFor(1), std::vector<std::string>{"UIRun /"});
}

}  // namespace
}  // namespace velunor::wintray
