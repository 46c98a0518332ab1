/*
 * Pins the points where the display changes form: unit limits, the one-decimal rule below ten and
 * the hour limits.
 */
#include "format/format.hpp"

#include <gtest/gtest.h>

namespace velunor::format {
namespace {

TEST(HumanBytes, Units) {
  for (auto [n, want] : std::vector<std::pair<int64_t, std::string>>{
           {0, "0 B"}, {999, "999 B"}, {1000, "1 KB"}, {1500, "1.5 KB"}, {9999, "10.0 KB"},
           {10500, "10 KB"}, {1234567890, "1.2 GB"}, {2000000000000, "2 TB"}, {5'500'000, "5.5 MB"}}) {
    EXPECT_EQ(HumanBytes(n), want) << n;
  }
}

TEST(FormatDuration, Boundaries) {
  using namespace std::chrono;
  auto s = [](double secs) { return duration_cast<nanoseconds>(duration<double>(secs)); };
  // 59.6 s rounds up to a full minute; 3599.6 s rounds to an hour but is still under one, so it
  // keeps the seconds form "1h0m0s".
  for (auto [d, want] : std::vector<std::pair<nanoseconds, std::string>>{
           {s(0), "0s"}, {s(59), "59s"}, {s(65), "1m5s"}, {s(59.6), "1m0s"}, {s(3599.6), "1h0m0s"},
           {s(3600), "1h0m"}, {hours(99) + minutes(59), "99h59m"}, {hours(100), "99h+"}}) {
    EXPECT_EQ(formatDuration(d), want) << d.count();
  }
}

}  // namespace
}  // namespace velunor::format
