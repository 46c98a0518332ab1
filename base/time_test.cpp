/*
 * Pins the exact text of durations, their parse errors and RFC 3339 times. The duration tests run
 * tables of pairs one way each, while the time test parses a text and formats it back.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

using std::chrono::nanoseconds;

TEST(Duration, FormatsAsGo) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {{0, "0s"},
               {1, "1ns"},
               {1500, "1.5\xc2\xb5s"},
               {1500000, "1.5ms"},
               {300000000000, "5m0s"},
               {3600000000000, "1h0m0s"},
               {62500000000, "1m2.5s"},
               {-1000000000, "-1s"},
               {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"}};
  for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

// Both UTF-8 spellings of the micro sign and a number without a whole part are accepted.
TEST(Duration, ParsesAsGo) {
  struct Case {
    const char* in;
    int64_t ns;
  } ok[] = {{"0", 0}, {"10m", 600000000000}, {"1.5h", 5400000000000}, {"-2s", -2000000000},
            {"1h2m3.5s", 3723500000000}, {"300ms", 300000000}, {"5us", 5000}, {"5\xc2\xb5s", 5000},
            {"5\xce\xbcs", 5000}, {".5s", 500000000}};
  for (const auto& c : ok) {
    auto r = parseDuration(c.in);
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(r->count(), c.ns) << c.in;
  }
  EXPECT_EQ(parseDuration("1").error().message(), "time: missing unit in duration \"1\"");
  EXPECT_EQ(parseDuration("1x").error().message(), "time: unknown unit \"x\" in duration \"1x\"");
  EXPECT_EQ(parseDuration("").error().message(), "time: invalid duration \"\"");
  // The number itself fits 64 bits; it fails when compared with the limit divided by the unit.
  EXPECT_FALSE(parseDuration("9999999999h").has_value());
}

TEST(Rfc3339, RoundTripsWithOffsetsAndFractions) {
  for (const char* s : {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05.5+02:00", "2024-01-02T03:04:05.123456789-07:30",
                        "0001-01-01T00:00:00Z"}) {
    // These texts are already in the formatter's shortest form; a fraction of ".50" would come
    // back as ".5" and fail.
    auto t = parseRFC3339(s);
    ASSERT_TRUE(t.has_value()) << s;
    EXPECT_EQ(formatRFC3339Nano(*t), s);
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(formatRFC3339Nano(Time()), "0001-01-01T00:00:00Z");
  auto a = *parseRFC3339("2024-01-02T03:00:00+02:00");
  auto b = *parseRFC3339("2024-01-02T02:00:00Z");
  // The first is 01:00 in UTC, so it is earlier although its written hour is later.
  EXPECT_LT(a, b);
  EXPECT_FALSE(parseRFC3339("2024-02-30T00:00:00Z").has_value());
  EXPECT_FALSE(parseRFC3339("2024-01-02 03:04:05Z").has_value());
}

}  // namespace
}  // namespace velunor::base
