/*
 * Tests the logger through its public calls, with sinks that capture or count lines in place of
 * real output. The fixture stores each line in a vector and restores the default sink and level
 * afterwards, since both are process-wide. The last test goes without the fixture: it drives a
 * concurrent sink from several threads and counts overlaps.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velunor::base::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    // The sink holds this, so it must go before the fixture and its vector are destroyed.
    resetSink();
    setLevel(Level::Info);
  }
  std::vector<std::string> lines;
};

TEST_F(LogTest, OneLinePerEventWithSourceBaseNameAndQuotedValues) {
  // The default source_location argument takes the line of the call, so warn must stay directly
  // below.
  int line = __LINE__ + 1;
  warn("port taken", {{"port", 11435}, {"path", "/a b"}, {"empty", ""}, {"multi", "x\ny"}, {"ok", true},
                      {"err", Error("open x: no such file")}});
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  ASSERT_TRUE(l.starts_with("time=")) << l;
  ASSERT_TRUE(l.ends_with("\n")) << l;
  // The time changes from run to run, so the comparison starts after the first space.
  std::string rest = l.substr(l.find(' ') + 1);
  EXPECT_EQ(rest, "level=WARN source=log_test.cpp:" + std::to_string(line) +
                      " msg=\"port taken\" port=11435 path=\"/a b\" empty=\"\" multi=\"x\\ny\" ok=true"
                      " err=\"open x: no such file\"\n");
}

TEST_F(LogTest, DebugLinesOnlyAtDebugLevel) {
  debug("hidden");
  info("shown");
  setLevel(Level::Debug);
  debug("now shown");
  setLevel(Level::Error);
  warn("hidden too");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=INFO source=log_test.cpp:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("level=DEBUG source=log_test.cpp:"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("msg=\"now shown\""), std::string::npos) << lines[1];
}

TEST_F(LogTest, LongMessagesKeysAndValuesKeepTheirStartAndLength) {
  const std::string huge(16u << 20, 'v');
  info(huge, {{std::string(5000, 'k'), "short"}, {"big", huge}, {"edge", std::string(kValueLimit, 'e')}});
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  // Four pieces keep 4096 bytes each, 16384 in all; the suffixes and the rest must fit below
  // 20480.
  EXPECT_LT(l.size(), 5 * kValueLimit);
  const std::string cutV = std::string(kValueLimit, 'v') + "\u2026(16777216 bytes)";
  EXPECT_NE(l.find(" msg=\"" + cutV + "\" "), std::string::npos) << l.substr(0, 200);
  EXPECT_NE(l.find(" \"" + std::string(kValueLimit, 'k') + "\u2026(5000 bytes)\"=short "), std::string::npos);
  EXPECT_NE(l.find(" big=\"" + cutV + "\" "), std::string::npos);
  // At the limit a value is written whole.
  EXPECT_TRUE(l.ends_with(" edge=" + std::string(kValueLimit, 'e') + "\n"));

  // The cut never splits a character: "é" is two bytes and would straddle the limit.
  std::string accents = std::string(kValueLimit - 1, 'a') + "\u00e9\u00e9";
  // 4095 + 4 bytes make 4099, hence kValueLimit + 3. Offset 4096 is the second byte of the first
  // accent, so the cut moves back to 4095.
  EXPECT_EQ(formatValue(accents),
            "\"" + std::string(kValueLimit - 1, 'a') + "\u2026(" + std::to_string(kValueLimit + 3) + " bytes)\"");
}

// Lines short enough for one whole write may reach a concurrent sink together; a longer one
// comes alone, so no other line lands between its pieces. Every line arrives once.
TEST(ConcurrentLog, LongLinesComeAloneAndNoLineIsLost) {
  std::atomic<int> inside{0}, shortLines{0}, longLines{0}, mixed{0};
  setConcurrentSink([&](std::string_view line) {
    int others = inside++;
    bool isLong = line.size() > kWholeLine;
    if (isLong && others != 0) ++mixed;
    for (int i = 0; i < 50; ++i) std::this_thread::yield();  // stay inside a while
    // Checked again after the yields, to catch a line that entered later than this one.
    if (isLong && inside.load() != 1) ++mixed;
    (isLong ? longLines : shortLines)++;
    --inside;
  });
  constexpr int kThreads = 8, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread sends 10 long lines out of 100, at positions shifted by t: 80 long and 720
        // short in total.
        if (i % 10 == t % 10) info("long", {{"text", std::string(kValueLimit, 'x')}, {"more", std::string(kValueLimit, 'y')}});
        else info("short", {{"i", i}});
      }
    });
  for (auto& th : threads) th.join();
  // Only after the joins: the sink refers to counters on this stack frame.
  resetSink();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(longLines.load(), kThreads * kEach / 10);
  EXPECT_EQ(shortLines.load(), kThreads * kEach - kThreads * kEach / 10);
}

}  // namespace
}  // namespace velunor::base::log
