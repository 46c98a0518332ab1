// The main loop and the single-instance channel, with a loop of the test's own on a thread that
// stands for the main thread.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/instance.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::platform {
namespace {

using namespace std::chrono_literals;

// Runs a loop on its own thread until destroyed.
class LoopThread {
 public:
  LoopThread() : thread_([this] { loop.runUntil([this] { return stop_.load(); }); }) {}
  ~LoopThread() {
    stop_ = true;
    loop.wakeup();
    thread_.join();
  }
  MainLoop loop;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MainLoop, PostedWorkRunsInOrderOnTheLoopThreadAndLastWorkAfterIt) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;
  std::thread::id loopThread;
  auto note = [&](std::string what) {
    std::lock_guard lk(mu);
    ran.push_back(std::move(what));
    cv.notify_all();
  };
  {
    MainLoop loop;
    // Everything is queued before the loop runs, so the order is the loop's alone.
    loop.postLast([&] { note("last"); });
    loop.post([&] { note("a"); });
    loop.after(20ms, [&] { note("timer"); });
    loop.post([&] { note("b"); });
    std::atomic<bool> stop{false};
    std::thread t([&] {
      loopThread = std::this_thread::get_id();
      loop.runUntil([&] { return stop.load(); });
    });
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return ran.size() == 4; }));
    }
    stop = true;
    loop.wakeup();
    t.join();
  }
  // The timer may fire before or after the posted work, depending on when the loop thread starts;
  // the posted work keeps its order and the last work follows it.
  std::vector<std::string> posted;
  for (const auto& r : ran) {
    if (r != "timer") posted.push_back(r);
  }
  EXPECT_EQ(posted, (std::vector<std::string>{"a", "b", "last"}));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "timer"), 1);
  EXPECT_NE(loopThread, std::this_thread::get_id());
}

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(runtime.path().c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", runtime.path());
    auto a = instanceAddress("/data/one");
    ASSERT_TRUE(a) << a.error().message();
    addr = *a;
  }

  // A handler that records what reached it, on which thread.
  InstanceServer::Handler recorder(uint8_t answer = 1) {
    return [this, answer](uint8_t kind, std::string payload) {
      std::lock_guard lk(mu);
      got.emplace_back(kind, std::move(payload));
      return answer;
    };
  }

  // Connects and writes raw bytes; returns the answer byte, or -1 when the peer closed without one.
  int raw(std::string_view bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, addr.socketPath.data(), addr.socketPath.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    unsigned char answer = 0;
    ssize_t n = ::recv(fd, &answer, 1, 0);
    ::close(fd);
    return n == 1 ? answer : -1;
  }

  TempDir runtime;
  ScopedEnv env;
  InstanceAddress addr;
  std::mutex mu;
  std::vector<std::pair<uint8_t, std::string>> got;
};

TEST_F(Instance, AddressesComeFromTheDataFolderInsideThePrivateRuntimeFolder) {
  auto other = instanceAddress("/data/two");
  ASSERT_TRUE(other);
  EXPECT_NE(other->socketPath, addr.socketPath);
  EXPECT_EQ(addr.socketPath.rfind(runtime.path() + "/velunor-ai-", 0), 0u) << addr.socketPath;

  // A runtime folder that others can enter is not used.
  ::chmod(runtime.path().c_str(), 0755);
  TempDir tmp;
  ScopedEnv t("TMPDIR", tmp.path());
  auto fallback = instanceAddress("/data/one");
  ASSERT_TRUE(fallback) << fallback.error().message();
  const std::string dir = tmp.path() + "/velunor-ai-" + std::to_string(::getuid());
  EXPECT_EQ(fallback->socketPath.rfind(dir + "/", 0), 0u) << fallback->socketPath;
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback folder someone else could have made is refused.
  ::chmod(dir.c_str(), 0777);
  EXPECT_FALSE(instanceAddress("/data/one"));
}

TEST_F(Instance, OneHolderAnswersMessagesOnItsLoopAndLetsGoWhenDestroyed) {
  EXPECT_FALSE(instanceRunning(addr));
  EXPECT_FALSE(sendInstanceMessage(addr, 2, "velunor://connect", 2s));

  std::thread::id handledOn;
  auto loopThread = std::make_unique<LoopThread>();
  auto server = InstanceServer::claim(addr, loopThread->loop,
                                      [&](uint8_t kind, std::string payload) {
                                        handledOn = std::this_thread::get_id();
                                        std::lock_guard lk(mu);
                                        got.emplace_back(kind, std::move(payload));
                                        return uint8_t{7};
                                      },
                                      0ms);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_TRUE(instanceRunning(addr));
  auto second = InstanceServer::claim(addr, loopThread->loop, recorder(), 0ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(base::ErrorKind::AlreadyExists));

  std::string big(100000, 'x');
  EXPECT_EQ(sendInstanceMessage(addr, 2, "velunor://connect", 5s).value_or(0), 7);
  EXPECT_EQ(sendInstanceMessage(addr, 1, "", 5s).value_or(0), 7);
  EXPECT_EQ(sendInstanceMessage(addr, 2, big, 5s).value_or(0), 7);
  EXPECT_NE(handledOn, std::this_thread::get_id());
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<uint8_t, std::string>{2, "velunor://connect"}));
    EXPECT_EQ(got[1], (std::pair<uint8_t, std::string>{1, ""}));
    EXPECT_EQ(got[2].second, big);
  }

  server->reset();
  loopThread.reset();
  EXPECT_FALSE(instanceRunning(addr));
  EXPECT_FALSE(fileExists(addr.socketPath));
}

TEST_F(Instance, RefusesOversizedAndForeignMessagesWithoutCallingTheHandler) {
  LoopThread lt;
  auto server = InstanceServer::claim(addr, lt.loop, recorder(), 0ms);
  ASSERT_TRUE(server) << server.error().message();

  // Length 2^30 + 1 in the head: answered 0 before any payload is read.
  EXPECT_EQ(raw(std::string("VI\x02\x00\x01\x00\x00\x40", 8)), 0);
  EXPECT_EQ(raw("GET / HTTP/1.1\r\n\r\n"), -1);
  EXPECT_EQ(raw(std::string("VI\x02\x00\x05\x00\x00\x00" "ab", 10)), -1);  // ends before its payload
  // The channel still works afterwards.
  EXPECT_EQ(sendInstanceMessage(addr, 1, "", 5s).value_or(0), 1);
  std::lock_guard lk(mu);
  EXPECT_EQ(got.size(), 1u);
  server->reset();
}

TEST_F(Instance, AStaleSocketOfAnEndedHolderIsReplaced) {
  // What a killed holder leaves behind: a bound socket file nobody listens on, and a free lock.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, addr.socketPath.data(), addr.socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  ASSERT_TRUE(writeFileAtomic(addr.lockPath, "", 0600));
  EXPECT_FALSE(instanceRunning(addr));
  EXPECT_FALSE(sendInstanceMessage(addr, 1, "", 2s));  // refused at once: nobody holds the lock

  LoopThread lt;
  auto server = InstanceServer::claim(addr, lt.loop, recorder(), 0ms);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(sendInstanceMessage(addr, 1, "", 5s).value_or(0), 1);
  server->reset();
}

}  // namespace
}  // namespace velunor::platform
