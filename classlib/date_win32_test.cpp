// The portable calendar arithmetic against the system's own conversions.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "calendar.h"
#include "sorbel.h"

namespace {

// File times count units of 100 nanoseconds: 86400 seconds times 10000000.
constexpr uint64_t kTicksPerDay = 864000000000;

FILETIME toFileTime(uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
// The high half is widened before the shift, because a DWORD has only 32 bits and cannot be
// shifted by 32.
uint64_t fromFileTime(const FILETIME& f) {
  return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// A plain byte copy, which needs WDate::Fields to have the size and field order of SYSTEMTIME,
// with the weekday between month and day. Reordering Fields would break this and the memcmp in
// expectSameFields.
SYSTEMTIME toSystemTime(const WDate::Fields& f) {
  SYSTEMTIME st;
  std::memcpy(&st, &f, sizeof st);
  return st;
}

// Converts one file time with both implementations and then takes the fields back again. An ASSERT
// here leaves only this helper, so the caller goes on with its remaining samples.
void expectSameFields(uint64_t t) {
  SCOPED_TRACE(t);
  WDate::Fields ours{};
  SYSTEMTIME theirs{};
  const FILETIME ft = toFileTime(t);
  const bool system = FileTimeToSystemTime(&ft, &theirs);
  ASSERT_EQ(sorbel::fileTimeToFields(t, ours), system);
  // Both sides refused the value, so there are no fields to compare.
  if (!system) return;
  EXPECT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0)
      << ours.year << "-" << ours.month << "-" << ours.day << " (" << ours.dayOfWeek << ") vs "
      << theirs.wYear << "-" << theirs.wMonth << "-" << theirs.wDay << " (" << theirs.wDayOfWeek
      << ")";

  // And back: the system's file time of the same fields.
  uint64_t back = 0;
  FILETIME systemBack{};
  const SYSTEMTIME st = toSystemTime(ours);
  const bool accepted = sorbel::fieldsToFileTime(ours, back);
  // Values near the upper limit fall in the year 30828: they have fields, but fieldsToFileTime
  // does not take that year back.
  if (ours.year <= 30827) {
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &systemBack));
    EXPECT_EQ(back, fromFileTime(systemBack));
    EXPECT_EQ(back, t / 10000 * 10000);  // the fields hold milliseconds
  } else {
    EXPECT_FALSE(accepted);
  }
}

TEST(WDateSystem, FileTimesToFieldsAndBack) {
  std::vector<uint64_t> samples;
  // Day boundaries (days since 1601) near 1601, 1900, 2000, 2038 and 30827, a millisecond
  // either side; then random moments of all times and of 1900 to 2100.
  for (uint64_t day : {0, 1, 365, 109207, 145731, 159629, 10674941, 10674942, 10675199}) {
    // 10000 units make one millisecond, the smallest step the fields can show; the single unit
    // checks that a finer remainder is dropped.
    for (int64_t offset : {int64_t{0}, int64_t{10000}, -int64_t{10000}, int64_t{1}}) {
      const int64_t t = static_cast<int64_t>(day * kTicksPerDay) + offset;
      // Day 0 less one millisecond is negative, and the cast would turn it into a huge unsigned
      // value.
      if (t >= 0) samples.push_back(static_cast<uint64_t>(t));
    }
  }
  samples.push_back((uint64_t{1} << 63) - 1);
  // A fixed seed repeats the same samples on each run, so a failure can be reproduced.
  std::mt19937_64 random(20260305);
  std::uniform_int_distribution<uint64_t> any(0, (uint64_t{1} << 63) - 1);
  // The whole range spans over 29000 years, so of 2000 uniform picks only about 14 would fall
  // between 1900 and 2100; this second distribution covers those years densely.
  std::uniform_int_distribution<uint64_t> modern(109207 * kTicksPerDay, 182256 * kTicksPerDay);
  for (int i = 0; i < 2000; ++i) {
    samples.push_back(any(random));
    samples.push_back(modern(random));
  }
  for (uint64_t t : samples) expectSameFields(t);
}

TEST(WDateSystem, BothRefuseTheSameValues) {
  // With the top bit set a file time is refused by the system, and the portable code has to draw
  // the line at the same place.
  for (uint64_t t : {uint64_t{1} << 63, ~uint64_t{0}, (uint64_t{1} << 63) + 12345}) {
    SCOPED_TRACE(t);
    WDate::Fields ours{};
    SYSTEMTIME theirs{};
    const FILETIME ft = toFileTime(t);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &theirs));
    EXPECT_FALSE(sorbel::fileTimeToFields(t, ours));
  }

  struct Case {
    WDate::Fields fields;
    bool systemRefuses;  // Wine itself is lenient where Windows is not
  };
  const Case cases[] = {
      {{1600, 12, 0, 31, 23, 59, 59, 999}, true}, {{2000, 0, 0, 1, 0, 0, 0, 0}, true},
      {{2000, 13, 0, 1, 0, 0, 0, 0}, true},       {{2000, 1, 0, 0, 0, 0, 0, 0}, true},
      {{2000, 1, 0, 32, 0, 0, 0, 0}, true},       {{2000, 4, 0, 31, 0, 0, 0, 0}, true},
      {{2000, 1, 0, 1, 24, 0, 0, 0}, true},       {{2000, 1, 0, 1, 0, 60, 0, 0}, true},
      {{2000, 1, 0, 1, 0, 0, 60, 0}, true},       {{2000, 1, 0, 1, 0, 0, 0, 1000}, true},
      {{0, 1, 0, 1, 0, 0, 0, 0}, true},           {{65535, 1, 0, 1, 0, 0, 0, 0}, true},
      // Windows refuses these; Wine turns 29 February into 1 March and takes years past 30827.
      {{2001, 2, 0, 29, 0, 0, 0, 0}, false},      {{30828, 1, 0, 1, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields.year) + "-" + std::to_string(c.fields.month) + "-" +
                 std::to_string(c.fields.day));
    uint64_t ours = 0;
    EXPECT_FALSE(sorbel::fieldsToFileTime(c.fields, ours));
    // The portable code must refuse every row, but the system is asked only where its answer is
    // the same on Windows and Wine.
    if (c.systemRefuses) {
      FILETIME ft{};
      const SYSTEMTIME st = toSystemTime(c.fields);
      EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    }
  }
}

TEST(WDateSystem, ClockIsTheSystemClock) {
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  WDate now;
  GetSystemTimeAsFileTime(&after);
  // The distance from 1601 to 1970 in file-time units. Taking it off and dividing by 10000000
  // brings the system's readings to the whole seconds that getTime returns, so the bounds may be
  // equal to it.
  const int64_t unix = static_cast<int64_t>(116444736000000000);
  EXPECT_GE(now.getTime(), (static_cast<int64_t>(fromFileTime(before)) - unix) / 10000000);
  EXPECT_LE(now.getTime(), (static_cast<int64_t>(fromFileTime(after)) - unix) / 10000000);
}

}  // namespace
