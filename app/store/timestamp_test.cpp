/*
 * Checks the stored time text in both directions, the chat list's reading and the sort keys. Tests
 * whose result depends on the local zone use the CentralEurope fixture, which sets TZ for the C
 * library; the others need no zone, because the offset in the text settles the instant. Most
 * expected values are built from kMay1 plus seconds into that day.
 */
#include "app/store/timestamp.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/env.hpp"

namespace velunor::store {
namespace {

constexpr int64_t kMay1 = 1714521600;  // 2024-05-01T00:00:00Z

// Central European time without needing the zone database.
class CentralEurope : public ::testing::Test {
 protected:
  // In a POSIX TZ rule the sign is reversed, so "CET-1" means one hour ahead of UTC. Summer time
  // runs from the last Sunday of March to the last Sunday of October. tzset makes the C library
  // take up the new value.
  CentralEurope() : tz_("TZ", "CET-1CEST,M3.5.0,M10.5.0/3") { tzset(); }
  // tz_ is destroyed only after this body, too late for the tzset here, so the variable is removed
  // first; otherwise the C library would keep this zone for later tests.
  ~CentralEurope() override {
    tz_.set("TZ", std::nullopt);
    tzset();
  }
  platform::ScopedEnv tz_;
};

TEST_F(CentralEurope, WritesDateTimeOffsetAndZoneName) {
  // 37230 seconds are 10:20:30 UTC, which an offset of 7200 shows as 12:20:30. The January case
  // lies 120 days before May 1, when the local offset is 3600 and the name is CET.
  struct Case {
    base::Time t;
    const char* want;
  } cases[] = {
      {base::Time::fromUnix(kMay1 + 37230, 123456789, 7200), "2024-05-01 12:20:30.123456789 +0200 CEST"},
      {base::Time::fromUnix(kMay1 + 37230, 500000000, 7200), "2024-05-01 12:20:30.5 +0200 CEST"},
      {base::Time::fromUnix(kMay1 + 37230, 0, 0), "2024-05-01 10:20:30 +0000 UTC"},
      {base::Time::fromUnix(kMay1 + 37230, 0, 9 * 3600), "2024-05-01 19:20:30 +0900 +0900"},
      {base::Time::fromUnix(kMay1 + 37230, 0, -(5 * 3600 + 1800)), "2024-05-01 04:50:30 -0530 -0530"},
      {base::Time::fromUnix(kMay1 - 120 * 86400, 0, 3600), "2024-01-02 01:00:00 +0100 CET"},
      {base::Time{}, "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimestamp(c.t), c.want);
}

TEST_F(CentralEurope, WrittenTimesReadBackAsTheSameInstant) {
  auto now = base::Time::now();
  for (std::string text : {formatTimestamp(now), formatTimestamp(now) + " m=+0.012345678"}) {
    auto t = parseTimestamp(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, now) << text;
    // Checked apart from the instant, since times with different offsets can compare equal.
    EXPECT_EQ(t->offset, now.offset) << text;
  }
}

TEST(Timestamp, ReadsEveryStoredForm) {
  // 37200 is 10:20:00, for the forms without seconds. February 29 lies 62 days before May 1: one
  // day to March 1, then 31 and 30.
  struct Case {
    const char* text;
    int64_t sec;
    int32_t nsec;
    int32_t offset;
  } cases[] = {
      {"2024-05-01 12:20:30.5 +0200 CEST", kMay1 + 37230, 500000000, 7200},
      {"2024-05-01 12:20:30.5 +0200 CEST m=+3.000000001", kMay1 + 37230, 500000000, 7200},
      {"2024-05-01 05:20:30 -0500 EST", kMay1 + 37230, 0, -18000},
      {"2024-05-01 12:20:30+02:00", kMay1 + 37230, 0, 7200},
      {"2024-05-01T12:20:30.25+02:00", kMay1 + 37230, 250000000, 7200},
      {"2024-05-01 10:20:30.123456789", kMay1 + 37230, 123456789, 0},
      {"2024-05-01T10:20:30Z", kMay1 + 37230, 0, 0},
      {"2024-05-01 10:20:30", kMay1 + 37230, 0, 0},
      {"2024-05-01 10:20", kMay1 + 37200, 0, 0},
      {"2024-05-01T10:20Z", kMay1 + 37200, 0, 0},
      {"2024-05-01", kMay1, 0, 0},
      {"2024-02-29", kMay1 - 62 * 86400, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = parseTimestamp(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->sec, c.sec) << c.text;
    EXPECT_EQ(t->nsec, c.nsec) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
  }
}

TEST(Timestamp, RefusesOtherText) {
  // Several of these are near misses: "+0200" without a zone word fits neither the written form
  // nor the colon form, and only one "Z" is removed from "ZZ".
  for (const char* text : {"", "yesterday", "2024-13-01", "2023-02-29", "2024-05-01 24:00:00",
                           "2024-05-01 10:20:30 +0200", "2024-05-01T10:20:30ZZ", "2024-05-01 10:20:30 CEST",
                           "01/05/2024", "2024-05-01 10:20:30+0200"}) {
    auto t = parseTimestamp(text);
    EXPECT_FALSE(t) << text;
    if (!t) {
      EXPECT_EQ(t.error().kind(), base::ErrorKind::Parse);
    }
  }
}

TEST(Timestamp, ChatListReadingTrimsAndAcceptsTheWrittenForm) {
  EXPECT_FALSE(parseChatListTimestamp(""));
  EXPECT_FALSE(parseChatListTimestamp("  \t"));
  EXPECT_FALSE(parseChatListTimestamp("later"));
  auto t = parseChatListTimestamp(" 2024-05-01T10:20:30Z ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sec, kMay1 + 37230);
  auto w = parseChatListTimestamp("2024-05-01 12:20:30 +0200 CEST");
  ASSERT_TRUE(w);
  // The offsets are 7200 and 0, yet the two are equal because they name the same instant.
  EXPECT_EQ(*w, *t);
}

TEST(Timestamp, InstantKeysOrderByInstantNotByText) {
  // By text the first is later; by instant it is an hour earlier.
  auto berlin = instantKey("2024-05-01 12:00:00 +0200 CEST");
  auto london = instantKey("2024-05-01 11:00:00 +0000 UTC");
  auto tokyo = instantKey("2024-05-01 19:59:59.999999999 +0900 JST");
  // In UTC these are 10:00:00, 11:00:00 and 10:59:59.999999999, so the last pair also shows that
  // nanoseconds count in the order.
  ASSERT_TRUE(berlin && london && tokyo);
  EXPECT_LT(*berlin, *london);
  EXPECT_LT(*tokyo, *london);
  EXPECT_LT(*berlin, *tokyo);
  EXPECT_EQ(*instantKey("2024-05-01 10:00:00"), *instantKey("2024-05-01 12:00:00 +0200 CEST"));
  // The first text falls an hour before year 0 in UTC, so its seconds are far below zero; the key
  // must still sort first.
  EXPECT_LT(*instantKey("0000-01-01 00:00:00+01:00"), *instantKey("0001-01-01 00:00:00 +0000 UTC"));
  EXPECT_FALSE(instantKey("garbage"));
}

}  // namespace
}  // namespace velunor::store
