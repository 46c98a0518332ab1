#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velunor::platform {
namespace {

TEST(Env, SetUnsetAndScopedRestore) {
  const std::string name = "VELUNOR_ENV_TEST_A";
  ASSERT_TRUE(setEnv(name, "one"));
  EXPECT_EQ(lookupEnv(name), "one");
  EXPECT_STREQ(std::getenv(name.c_str()), "one");
  ASSERT_TRUE(setEnv(name, ""));
  EXPECT_EQ(lookupEnv(name), "");
  {
    ScopedEnv scoped(name, "two");
    scoped.set("VELUNOR_ENV_TEST_B", "three");
    EXPECT_EQ(getEnv(name), "two");
    EXPECT_STREQ(std::getenv("VELUNOR_ENV_TEST_B"), "three");
  }
  EXPECT_EQ(lookupEnv(name), "");
  EXPECT_EQ(lookupEnv("VELUNOR_ENV_TEST_B"), std::nullopt);
  ASSERT_TRUE(unsetEnv(name));
  EXPECT_EQ(lookupEnv(name), std::nullopt);
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  int seen = 0;
  for (const auto& [k, v] : environment()) seen += k == name;
  EXPECT_EQ(seen, 0);
  // A new value keeps the variable's place.
  auto before = environment();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(setEnv(before.front().first, before.front().second + "x"));
  auto after = environment();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front().first, before.front().first);
  EXPECT_EQ(after.front().second, before.front().second + "x");
  ASSERT_TRUE(setEnv(before.front().first, before.front().second));
  EXPECT_FALSE(setEnv("A=B", "x"));
  EXPECT_FALSE(setEnv("", "x"));
}

// Libraries read the environment with libc's getenv from threads of their own, taking none of our
// locks (GLib's worker thread looks up LANGUAGE as the program opens its window): our writes must
// never free or shift what such a reader walks.
TEST(Env, WritesLeaveLibcReadersOnOtherThreadsUnharmed) {
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!done) {
        // A name that is never set walks the whole array.
        EXPECT_EQ(std::getenv("VELUNOR_ENV_TEST_NEVER_SET"), nullptr);
        if (const char* path = std::getenv("PATH")) EXPECT_NE(path[0], '\0');
        ++reads;
      }
    });
  for (int round = 0; round < 2000; ++round) {
    // New names grow the array, unsetting shrinks it; a scope does both.
    const std::string name = "VELUNOR_ENV_TEST_" + std::to_string(round % 40);
    setEnv(name, std::string(64, 'x'));
    if (round % 3 == 0) unsetEnv(name);
    ScopedEnv scoped("VELUNOR_ENV_TEST_SCOPED", "1");
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  for (int i = 0; i < 40; ++i) unsetEnv("VELUNOR_ENV_TEST_" + std::to_string(i));
}

}  // namespace
}  // namespace velunor::platform
