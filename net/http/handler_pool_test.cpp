#include "net/http/handler_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "net/http/raw_peer_test.hpp"

namespace velunor::http::detail {
namespace {

using namespace std::chrono_literals;
using testing::Event;

constexpr auto kNever = std::chrono::hours(1);  // no stall is ever noticed

TEST(HandlerPool, RunsAsManyAtOnceAsAllowed) {
  HandlerPool pool({.running = 2, .stall = kNever});
  Event twoRunning, release, allDone;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> now{0}, most{0}, done{0};
  constexpr int kTasks = 10;
  for (int i = 0; i < kTasks; ++i) {
    pool.run([&, i] {
      int n = ++now;
      if (n == 2) twoRunning.fire();
      int seen = most.load();
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
      {
        std::lock_guard lk(mu);
        order.push_back(i);
      }
      release.wait(30s);
      --now;
      if (++done == kTasks) allDone.fire();
    });
  }
  // Two run, waiting for the release; the other eight wait their turn.
  EXPECT_EQ(pool.queued(), size_t{kTasks - 2});
  ASSERT_TRUE(twoRunning.wait(30s));
  release.fire();
  ASSERT_TRUE(allDone.wait(30s));
  EXPECT_EQ(most.load(), 2);
  // The two threads took the queue between them, with no thread more.
  EXPECT_LE(pool.threads(), size_t{2});
  EXPECT_EQ(order.size(), size_t{kTasks});
}

TEST(HandlerPool, QueuedTasksRunInTheOrderTheyCame) {
  HandlerPool pool({.running = 1, .stall = kNever});
  Event release, allDone;
  std::vector<int> order;  // one task at a time writes it
  pool.run([&] { release.wait(30s); });
  for (int i = 0; i < 10; ++i)
    pool.run([&, i] {
      order.push_back(i);
      if (i == 9) allDone.fire();
    });
  release.fire();
  ASSERT_TRUE(allDone.wait(30s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(HandlerPool, ATaskThatSaysItWaitsGivesItsPlaceUp) {
  HandlerPool pool({.running = 1, .stall = kNever});
  Event release, streamEnded, quickRan;
  pool.run([&] {
    HandlerPool::waiting();  // a streamed reply, from here on at its client's pace
    HandlerPool::waiting();  // said twice, given up once
    release.wait(30s);
    streamEnded.fire();
  });
  pool.run([&] { quickRan.fire(); });
  EXPECT_TRUE(quickRan.wait(30s));
  EXPECT_FALSE(streamEnded.fired());
  release.fire();
  EXPECT_TRUE(streamEnded.wait(30s));
  // Its place was given back once only: one task again runs at a time.
  Event holding, hold, second;
  pool.run([&] {
    holding.fire();
    hold.wait(30s);
  });
  ASSERT_TRUE(holding.wait(30s));
  pool.run([&] { second.fire(); });
  EXPECT_EQ(pool.queued(), size_t{1});
  hold.fire();
  EXPECT_TRUE(second.wait(30s));
}

TEST(HandlerPool, AStalledQueueGetsAThreadMore) {
  // Tasks that wait without saying so (on a peer, a child, a timer) hold every place.
  HandlerPool pool({.running = 2, .stall = 1ms});
  Event release;
  std::atomic<int> ended{0};
  for (int i = 0; i < 2; ++i)
    pool.run([&] {
      release.wait(30s);
      ++ended;
    });
  std::vector<std::unique_ptr<Event>> quick;
  for (int i = 0; i < 5; ++i) {
    quick.push_back(std::make_unique<Event>());
    pool.run([e = quick.back().get()] { e->fire(); });
  }
  for (auto& e : quick) EXPECT_TRUE(e->wait(30s));
  EXPECT_EQ(ended.load(), 0);
  release.fire();
}

TEST(HandlerPool, StoppingRightAfterTheWatchStartedAThreadJoinsIt) {
  // The watch's new thread may finish its task and the owner stop the pool before the watch has
  // recorded the thread; stopping then must still find and join it.
  for (int round = 0; round < 1000; ++round) {
    HandlerPool pool({.running = 1, .stall = 0ms});
    Event release, quick;
    pool.run([&] { release.wait(30s); });
    pool.run([&] { quick.fire(); });
    ASSERT_TRUE(quick.wait(30s));
    release.fire();
  }
}

}  // namespace
}  // namespace velunor::http::detail
