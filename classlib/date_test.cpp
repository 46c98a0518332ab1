/*
 * Pins down WDate and WTimeZone with fixed calendar facts and precomputed second counts. A bias is
 * the number of minutes to add to local time to reach UTC, so zones ahead of UTC have negative
 * ones. Parsing turns local fields and a zone into UTC seconds, while setTime takes UTC seconds
 * and yields local fields; both throw WDateException on input outside their range and keep the
 * earlier value. A date copies the library zone when it is made, so the fixture sets that zone
 * before a test body runs and a test that wants another one must set it before making its date.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "calendar.h"
#include "sorbel.h"

namespace {

// Passes the length along, so a comparison covers the whole WString and would not stop early at a
// zero byte inside it.
std::string str(const WString& s) { return std::string(s, s.length()); }

// Last Sunday of March 02:00 to last Sunday of October 03:00.
const WTimeZone kEurope("W. Europe Standard Time", "W. Europe Daylight Time", -60,
                        WTimeZone::Date(10, 0, 5, 3, 0), 0, WTimeZone::Date(3, 0, 5, 2, 0),
                        -60);
// First Sunday of October 02:00 to first Sunday of April 03:00.
const WTimeZone kSydney("AUS Eastern Standard Time", "AUS Eastern Daylight Time", -600,
                        WTimeZone::Date(4, 0, 1, 3, 0), 0, WTimeZone::Date(10, 0, 1, 2, 0),
                        -60);
const WTimeZone kUtc("UTC", 0);

// Every test starts from a known library zone and leaves the default one behind.
class Dates : public ::testing::Test {
protected:
  void SetUp() override { sorbel::localTimeZone() = kUtc; }
  void TearDown() override { sorbel::localTimeZone() = WTimeZone(); }
};

using WDateFormat = Dates;

TEST_F(WDateFormat, EveryLetterOfOneMoment) {
  sorbel::localTimeZone() = WTimeZone("Central European Time", -60);
  WDate d(2026, 3, 5, 9, 7, 3, WDate::TIME_ZONE_DEFAULT);  // a Thursday
  struct Case {
    const char *code, *out;
  };
  // The fifth of March is day 31 + 28 + 5 = 64 of the year, counted from 1, while weekdays count
  // from Sunday as 0. Printed offsets turn the bias round: -60 minutes become +0100 and 3600
  // seconds. An unknown letter vanishes together with its percent sign, and so does a percent sign
  // at the very end.
  const Case cases[] = {
      {"%d", "05"}, {"%j", "5"}, {"%D", "Thu"}, {"%l", "Thursday"}, {"%w", "4"},
      {"%z", "64"}, {"%W", "10"}, {"%F", "March"}, {"%M", "Mar"}, {"%m", "03"},
      {"%n", "3"}, {"%t", "31"}, {"%L", "0"}, {"%Y", "2026"}, {"%y", "26"},
      {"%a", "am"}, {"%A", "AM"}, {"%g", "9"}, {"%G", "9"}, {"%h", "09"},
      {"%H", "09"}, {"%i", "07"}, {"%s", "03"}, {"%O", "+0100"}, {"%P", "+01:00"},
      {"%Z", "3600"}, {"%I", "0"}, {"%e", "Central European Time"}, {"%%", "%"},
      {"<%q>", "<>"}, {"end%", "end"}, {"", ""},
      {"%d.%m.%Y %H:%i:%s", "05.03.2026 09:07:03"},
      {"%j.%n.%y", "5.3.26"},
      {WDate::TIME_FORMAT_ASCII, "Thu Mar 05 09:07:03 2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(str(d.format(c.code)), c.out);
  }
  EXPECT_EQ(str(d.toString()), "05.03.2026 / 09:07:03");
  // 1772701623 is 09:07:03 UTC on that day; a zone one hour ahead shows the same clock reading
  // 3600 seconds earlier.
  EXPECT_EQ(d.getTime(), 1772701623 - 3600);
}

TEST_F(WDateFormat, TwelveHourClock) {
  struct Case {
    int hour;
    const char* out;
  };
  // The letter g prints the hour without padding and h pads it to two digits: hour 13 gives 1 and
  // 01, hour 23 gives 11 for both.
  const Case cases[] = {{12, "12am 12AM"}, {13, "1pm 01PM"}, {0, "0am 00AM"}, {23, "11pm 11PM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    WDate d(2026, 3, 5, c.hour, 30, 0, WDate::TIME_ZONE_DEFAULT);
    EXPECT_EQ(str(d.format("%g%a %h%A")), c.out);
  }
}

TEST_F(WDateFormat, OffsetSignIsTheBiasOwn) {
  struct Case {
    int bias;
    const char *o, *p, *z;
  };
  // The sign has to come from the whole bias and not from the hour part: a bias of 30 has zero
  // hours and would otherwise lose its minus. -765 splits into 12 hours and 45 minutes, or 765 *
  // 60 = 45900 seconds.
  const Case cases[] = {
      {-330, "+0530", "+05:30", "19800"}, {330, "-0530", "-05:30", "-19800"},
      {0, "+0000", "+00:00", "0"},        {30, "-0030", "-00:30", "-1800"},
      {-30, "+0030", "+00:30", "1800"},   {-765, "+1245", "+12:45", "45900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bias);
    WDate d(2026, 3, 5, 12, 0, 0, WTimeZone("zone", c.bias));
    EXPECT_EQ(d.getUTCMinutes(), c.bias);
    EXPECT_EQ(str(d.format("%O %P %Z")), std::string(c.o) + " " + c.p + " " + c.z);
  }
}

TEST(WDateCalendar, LeapYearsMonthsAndDaysOfTheYear) {
  // A century year is a leap year only when 400 divides it: 1600 and 2000 are, 1900 and 2100 are
  // not.
  for (int y : {1600, 2000, 2024, 1996}) EXPECT_TRUE(WDate::isLeapYear(y)) << y;
  for (int y : {1900, 2100, 2023, 2026}) EXPECT_FALSE(WDate::isLeapYear(y)) << y;
  struct Case {
    int year, month, days;
  };
  // A month outside 1 to 12 has 0 days and raises no exception, so a check of a day against this
  // limit refuses every day from 1 up.
  const Case months[] = {{1900, 2, 28}, {2000, 2, 29}, {2023, 4, 30}, {2023, 9, 30},
                         {2023, 12, 31}, {2023, 7, 31}, {2023, 0, 0}, {2023, 13, 0}};
  for (const auto& c : months)
    EXPECT_EQ(WDate::getMaxDaysOfMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  EXPECT_EQ(WDate::getDayOfYear(2024, 12, 31), 366);
  EXPECT_EQ(WDate::getDayOfYear(2023, 12, 31), 365);
  // 31 + 28 + 1 = 60, as the count starts at 1 for the first of January.
  EXPECT_EQ(WDate::getDayOfYear(2023, 3, 1), 60);
  EXPECT_EQ(WDate::getDayOfYear(2023, 1, 1), 1);
  // Month 13 gives 0, a number that no real date has.
  EXPECT_EQ(WDate::getDayOfYear(2023, 13, 1), 0);
}

TEST(WDateCalendar, IsoWeeksAroundTheTurnOfTheYear) {
  struct Case {
    int year, month, day, week;
  };
  // An ISO week runs from Monday and belongs to the year that holds its Thursday. 1 January 2021
  // is a Friday, so it still lies in week 53 of 2020; 30 December 2024 is a Monday whose Thursday
  // is 2 January 2025, so it already lies in week 1.
  const Case cases[] = {
      {2021, 1, 1, 53},   {2021, 1, 3, 53},  {2021, 1, 4, 1},   {2020, 12, 31, 53},
      {2024, 12, 30, 1},  {2024, 12, 31, 1}, {2025, 1, 1, 1},   {2025, 12, 29, 1},
      {2026, 1, 1, 1},    {2022, 1, 1, 52},  {2022, 1, 2, 52},  {2022, 1, 3, 1},
      {2023, 1, 1, 52},   {2023, 1, 2, 1},   {2015, 12, 31, 53}, {2016, 1, 3, 53},
      {2016, 1, 4, 1},    {2026, 3, 5, 10},  {2026, 12, 31, 53}, {2027, 1, 3, 53},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WDate::getWeekOfYear(c.year, c.month, c.day), c.week)
        << c.year << "-" << c.month << "-" << c.day;
}

using WDateEaster = Dates;

TEST_F(WDateEaster, SundayAtLocalMidnight) {
  struct Case {
    int year, month, day;
  };
  // 1981: the 26 April rule; 1954: the 25 April rule.
  const Case cases[] = {{2025, 4, 20}, {2026, 4, 5}, {1981, 4, 19}, {1954, 4, 18},
                        {2000, 4, 23}, {2019, 4, 21}, {2008, 3, 23}, {2285, 3, 22}};
  // getEasterDate finds midnight in the library zone, and the dates made from its result read it
  // back in the same zone. The years fall on both sides of the change to daylight time: 23 March
  // 2008 comes before the last Sunday of March, 5 April 2026 after it.
  sorbel::localTimeZone() = kEurope;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    // Easter of 1954 lies before 1970, so its count is negative and travels as a wrapped-around
    // unsigned value, which the constructor accepts.
    WDate easter(static_cast<uint64_t>(WDate::getEasterDate(c.year)));
    EXPECT_EQ(easter.getMonth(), c.month);
    EXPECT_EQ(easter.getDay(), c.day);
    EXPECT_EQ(easter.getWeekday(), 0);
    EXPECT_EQ(easter.getHour(), 0);
    EXPECT_EQ(easter.getMinute(), 0);
  }
  sorbel::localTimeZone() = kUtc;
  // With no offset the result is plain UTC midnight of 5 April 2026.
  EXPECT_EQ(WDate::getEasterDate(2026), 1775347200);
}

TEST(WTimeZone, DayOfARule) {
  struct Case {
    int year, month, dayOfWeek, week, day;
  };
  // Week 5 stands for the last such weekday, whether the month has four or five of them: October
  // 2026 has Sundays on 4, 11, 18 and 25, so weeks 4 and 5 both give 25. A week outside 1 to 5 or
  // a weekday above 6 gives 0 without an exception.
  const Case cases[] = {
      // March 2026 begins on a Sunday and has five of them.
      {2026, 3, 0, 1, 1}, {2026, 3, 0, 2, 8}, {2026, 3, 0, 3, 15}, {2026, 3, 0, 4, 22},
      {2026, 3, 0, 5, 29},
      // October 2026 begins on a Thursday and has four.
      {2026, 10, 0, 1, 4}, {2026, 10, 0, 4, 25}, {2026, 10, 0, 5, 25},
      // May 2026: the last Sunday is the 31st.
      {2026, 5, 0, 5, 31}, {2024, 2, 4, 5, 29},
      // Other weekdays: the n-th of that weekday, as the system's rules count.
      {2026, 3, 6, 1, 7}, {2026, 3, 1, 1, 2}, {2026, 10, 4, 1, 1}, {2026, 10, 3, 2, 14},
      // No such week.
      {2026, 3, 0, 0, 0}, {2026, 3, 0, 6, 0}, {2026, 3, 7, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WTimeZone::getCurrentTimeZoneDay(c.year, c.month, c.dayOfWeek, c.week), c.day)
        << c.year << "-" << c.month << " weekday " << c.dayOfWeek << " week " << c.week;

  // A bad month or a year before 1601 throws, unlike a bad week or weekday, which gives 0.
  for (auto [year, month] : {std::pair{2026, 13}, {2026, 0}, {1600, 3}}) {
    // Caught by hand so that the message and id can be compared; ADD_FAILURE is reached only when
    // nothing was thrown.
    try {
      WTimeZone::getCurrentTimeZoneDay(year, month, 0, 1);
      ADD_FAILURE() << year << "-" << month;
    } catch (const WDateException& e) {
      EXPECT_EQ(str(e.getMessage()), "Invalid date/time");
      EXPECT_EQ(e.getId(), -1);
    }
  }
}

TEST(WTimeZone, BiasOnBothSidesOfEachTransition) {
  struct Case {
    const WTimeZone* zone;
    int month, day, hour, minute;
    bool daylight;
  };
  // The times are local wall-clock readings, and a transition minute already belongs to the new
  // side. Sydney's daylight period spans the turn of the year, so its start in October is later
  // than its end in April, and a plain test for lying between start and end would get January and
  // December wrong.
  const Case cases[] = {
      // 2026: daylight saving from 29 March 02:00 to 25 October 03:00.
      {&kEurope, 1, 15, 12, 0, false},  {&kEurope, 3, 28, 12, 0, false},
      {&kEurope, 3, 29, 1, 59, false},  {&kEurope, 3, 29, 2, 0, true},
      {&kEurope, 3, 30, 0, 0, true},    {&kEurope, 7, 1, 12, 0, true},
      {&kEurope, 10, 25, 2, 59, true},  {&kEurope, 10, 25, 3, 0, false},
      {&kEurope, 10, 26, 1, 0, false},  {&kEurope, 12, 31, 23, 59, false},
      // Southern: from 4 October 02:00 to the year's end, and from its start to 5 April 03:00.
      {&kSydney, 1, 15, 12, 0, true},   {&kSydney, 4, 5, 2, 59, true},
      {&kSydney, 4, 5, 3, 0, false},    {&kSydney, 7, 1, 12, 0, false},
      {&kSydney, 10, 4, 1, 59, false},  {&kSydney, 10, 4, 2, 0, true},
      {&kSydney, 12, 31, 23, 59, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str(c.zone->getName()) + " " + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    // Starts as the opposite of the expected answer, so the check fails if calcBias leaves its
    // output argument unwritten.
    bool daylight = !c.daylight;
    int bias = c.zone->calcBias(2026, c.month, c.day, c.hour, c.minute, daylight);
    EXPECT_EQ(daylight, c.daylight);
    // Daylight time adds its own -60 to the zone's bias: -120 in Europe, -660 in Sydney.
    EXPECT_EQ(bias, c.zone->getBias() + (c.daylight ? -60 : 0));
  }

  // Set to true first, as a zone without transition dates must still write false here.
  bool daylight = true;
  EXPECT_EQ(kUtc.calcBias(2026, 7, 1, 0, 0, daylight), 0);
  EXPECT_FALSE(daylight);
  EXPECT_FALSE(kUtc.isDaylightZone());
  EXPECT_TRUE(kEurope.isDaylightZone());
  EXPECT_EQ(WTimeZone().getName().length(), 0u);
}

using WDateParse = Dates;

TEST_F(WDateParse, LocalFieldsInAZoneGiveTheirUtcTime) {
  // The zone argument governs only how these fields are read; the date keeps the library zone, UTC
  // here, as its own.
  WDate summer(2026, 7, 1, 12, 0, 0, kEurope);
  EXPECT_TRUE(summer.isDaylight());
  EXPECT_EQ(summer.getUTCMinutes(), -120);
  EXPECT_EQ(summer.getWeekday(), 3);
  EXPECT_EQ(summer.getTime(), 1782907200 - 2 * 3600);  // 2026-07-01 12:00 UTC, less two hours
  // Its own zone stays the library's, whose daylight name (empty) the letter e gives.
  EXPECT_EQ(str(summer.format("%O %I <%e>")), "+0200 1 <>");
  // Replaces the date's own zone without moving its fields: the hour stays 12, and only the name
  // that goes with the daylight flag changes.
  summer.setDefaultTimeZone(kEurope);
  EXPECT_EQ(summer.getHour(), 12);
  EXPECT_EQ(str(summer.format("%e")), "W. Europe Daylight Time");

  // The date's own zone, and a zone of equal content passed as itself.
  WDate own(2026, 7, 1, 12, 0, 0, WDate::TIME_ZONE_DEFAULT);
  // From here on TIME_ZONE_DEFAULT means this date's own zone, no longer the UTC it was made with,
  // so the next parse gives -120.
  own.setDefaultTimeZone(kEurope);
  own.parse(2026, 7, 1, 12, 0, 0, WDate::TIME_ZONE_DEFAULT);
  EXPECT_EQ(own.getUTCMinutes(), -120);
  // A zone passed explicitly wins over the date's own, giving 0 and not -120.
  own.parse(2026, 7, 1, 12, 0, 0, WTimeZone("UTC", 0));
  EXPECT_EQ(own.getUTCMinutes(), 0);
  own.setDefaultTimeZone(WDate::TIME_ZONE_DEFAULT);  // keeps the zone it has
  // The last parse was in UTC and found no daylight time, so the standard name of the kept zone is
  // given.
  EXPECT_EQ(str(own.format("%e")), "W. Europe Standard Time");
}

TEST_F(WDateParse, RefusesWhatIsNoDateAndKeepsThePreviousValues) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  // The last two rows guard against narrowing to 16 bits before the range check: 67137 - 65536 =
  // 1601 and 65537 - 65536 = 1 would both pass as valid fields. The years 1600 and 30828 lie just
  // outside the range that parse takes, 1601 to 30827.
  const Case refused[] = {
      {2026, 2, 31, 0, 0, 0},  {2026, 2, 29, 0, 0, 0},  {2024, 2, 30, 0, 0, 0},
      {2026, 4, 31, 0, 0, 0},  {2026, 1, 0, 0, 0, 0},   {2026, 0, 1, 0, 0, 0},
      {2026, 13, 1, 0, 0, 0},  {2026, 1, 1, 24, 0, 0},  {2026, 1, 1, 0, 60, 0},
      {2026, 1, 1, 0, 0, 60},  {1600, 12, 31, 0, 0, 0}, {30828, 1, 1, 0, 0, 0},
      {2026, 1, 1, -1, 0, 0},  {67137, 1, 1, 0, 0, 0},  {2026, 65537, 1, 0, 0, 0},
  };
  // Made once, outside the loop, so its value has to survive every refusal in turn.
  WDate d(2026, 3, 5, 9, 7, 3, WDate::TIME_ZONE_DEFAULT);
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second));
    try {
      d.parse(c.year, c.month, c.day, c.hour, c.minute, c.second, WDate::TIME_ZONE_DEFAULT);
      ADD_FAILURE() << "parsed";
    } catch (const WDateException& e) {
      EXPECT_EQ(str(e.getMessage()), "Invalid date/time");
      EXPECT_EQ(e.getId(), -1);
    }
    EXPECT_EQ(d.getTime(), 1772701623);
    EXPECT_EQ(str(d.toString()), "05.03.2026 / 09:07:03");
  }
  EXPECT_THROW(WDate(2026, 2, 31, 0, 0, 0, kUtc), WDateException);

  WDate leap(2024, 2, 29, 0, 0, 0, kUtc);
  EXPECT_EQ(leap.getWeekday(), 4);
  // The earliest date that can be parsed lies 134774 days before 1970, and 134774 * 86400 =
  // 11644473600.
  EXPECT_EQ(WDate(1601, 1, 1, 0, 0, 0, kUtc).getTime(), -11644473600);
  EXPECT_EQ(str(WDate(30827, 12, 31, 23, 59, 59, kUtc).toString()), "31.12.30827 / 23:59:59");
  // A local time whose UTC time would fall before 1601 has none.
  EXPECT_THROW(WDate(1601, 1, 1, 0, 30, 0, WTimeZone("east", -60)), WDateException);
}

using WDateSeconds = Dates;

TEST_F(WDateSeconds, SetTimeAndItsLimits) {
  WDate epoch(0u);
  EXPECT_EQ(str(epoch.toString()), "01.01.1970 / 00:00:00");
  EXPECT_EQ(epoch.getWeekday(), 4);
  EXPECT_EQ(epoch.getTime(), 0);

  WDate d(1772701623u);
  EXPECT_EQ(str(d.toString()), "05.03.2026 / 09:07:03");
  EXPECT_EQ(d.getTime(), 1772701623);

  // Before 1970, as the wrapped-around unsigned value.
  d.setTime(static_cast<uint64_t>(-86400));
  EXPECT_EQ(str(d.toString()), "31.12.1969 / 00:00:00");
  EXPECT_EQ(d.getTime(), -86400);

  // The last second below 2^63 file-time units has fields; beyond, none; and a product beyond
  // 64 bits does not wrap around into a valid time.
  d.setTime(910692730085u);
  // setTime reaches into the year 30828, although parse refuses that year.
  EXPECT_EQ(d.getYear(), 30828);
  // Ticks are (seconds + 11644473600) * 10000000. The first value gives 9223372036860000000, just
  // above 2^63. The second gives a product above 2^64, which would wrap round to a moment shortly
  // before 1970 and look valid, so the limit has to be tested before multiplying.
  for (uint64_t seconds : {uint64_t{910692730086}, uint64_t{1844674407370},
                           uint64_t{1844674407370} * 10, ~uint64_t{0} - 11644473600u}) {
    SCOPED_TRACE(seconds);
    try {
      d.setTime(seconds);
      ADD_FAILURE() << "set";
    } catch (const WDateException& e) {
      EXPECT_EQ(str(e.getMessage()), "Invalid time value");
      EXPECT_EQ(e.getId(), -1);
    }
    EXPECT_EQ(d.getTime(), 910692730085);
  }
  EXPECT_THROW(WDate(uint64_t{910692730086}), WDateException);
}

TEST_F(WDateSeconds, ZonesAreCopiedWhenADateIsMade) {
  sorbel::localTimeZone() = kEurope;
  // Takes its copy of the European zone here; the later change of the library zone does not reach
  // it.
  WDate winter(1772701623u);  // 09:07:03 UTC
  EXPECT_EQ(winter.getHour(), 10);
  EXPECT_FALSE(winter.isDaylight());
  WDate summer(1782907200u);  // 2026-07-01 12:00 UTC
  EXPECT_EQ(summer.getHour(), 14);
  EXPECT_TRUE(summer.isDaylight());
  EXPECT_EQ(str(summer.format("%e %I %O")), "W. Europe Daylight Time 1 +0200");

  sorbel::localTimeZone() = kUtc;
  winter.setTime(1782907200u);
  EXPECT_EQ(winter.getHour(), 14);  // still the zone it was made with

  WDate copy(summer);
  // Made while the library zone is UTC, so the hour 14 and the European name below can only have
  // come with the assignment.
  WDate assigned;
  assigned = summer;
  for (const WDate* same : {&copy, &assigned}) {
    EXPECT_EQ(same->getTime(), summer.getTime());
    EXPECT_EQ(same->getHour(), 14);
    EXPECT_EQ(same->getUTCMinutes(), -120);
    EXPECT_TRUE(same->isDaylight());
    EXPECT_EQ(str(same->format("%e")), "W. Europe Daylight Time");
  }
}

TEST_F(WDateSeconds, LoadTimeReadsTheClock) {
  // Both readings are whole seconds, so the date between them may equal either one.
  const auto before = static_cast<int64_t>(std::time(nullptr));
  WDate now;
  const auto after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(now.getTime(), before);
  EXPECT_LE(now.getTime(), after);
}

}  // namespace
