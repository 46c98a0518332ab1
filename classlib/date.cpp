/*
 * Converts between 64-bit counts of 100-nanosecond ticks since 1601-01-01 UTC and calendar fields,
 * applies time zone and daylight rules, and formats the result. A date keeps its UTC tick count
 * beside the local fields, bias and daylight flag that belong to it; loadTime, setTime and parse
 * work these out in local variables and store them together only when nothing has failed. A bias
 * is in minutes and is added to local time to get UTC, so zones east of Greenwich have negative
 * ones. Each date copies the shared local zone when it is constructed, so that zone has to be set
 * beforehand. Formatting reads the stored fields and does not compute them again.
 */
#include <cstdio>

#include "calendar.h"
#include "platform.h"
#include "sorbel.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 600000000;
constexpr uint64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr int64_t kUnixEpochTicks = 116444736000000000;
// The first file time without calendar fields. Read as a signed number it would be negative, which
// is why addMinutes rejects negative sums.
constexpr uint64_t kNoFields = uint64_t{1} << 63;
constexpr int64_t kUnixEpochDays = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end. 1970-01-01 becomes year 1969, day 306.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 first
  // makes the division round down for negative years, which keeps yoe between 0 and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For that date era is 4 and doe
  // 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last days of a
  // leap year would spill over into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March start: January and February go back to the following calendar year.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// 0 for Sunday; 1970-01-01 was a Thursday.
int weekday(int year, int month, int day) {
  // The remainder is negative for dates before 1970, hence the added 7. 1969-12-27 is day -5,
  // which gives -1 and then 6, a Saturday.
  int64_t w = (daysFromCivil(year, month, day) + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// t plus a number of minutes, kept to the file times that have calendar fields.
bool addMinutes(uint64_t t, int64_t minutes, uint64_t& out) {
  int64_t r;
  // The sum is made in signed arithmetic with an overflow check, and a negative result, a time
  // before 1601, is refused. On failure out is left untouched.
  if (__builtin_add_overflow(static_cast<int64_t>(t), minutes * kTicksPerMinute, &r) || r < 0)
    return false;
  out = static_cast<uint64_t>(r);
  return true;
}

// Marked noreturn, so callers need no return statement after it. Every failure in this code throws
// with the id -1.
[[noreturn]] void invalid(const char* message) { throw WDateException(message, -1); }

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};

// Marks "the date's own zone" by its address.
const WTimeZone ownZone;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The civil arithmetic

bool sorbel::fileTimeToFields(uint64_t fileTime, WDate::Fields& out) {
  if (fileTime >= kNoFields) return false;
  const uint64_t ms = fileTime / 10000;
  const uint64_t seconds = ms / 1000;
  const auto days = static_cast<int64_t>(seconds / 86400);
  const auto inDay = static_cast<unsigned>(seconds % 86400);
  int64_t y;
  unsigned m, d;
  // civilFromDays counts from 1970 while days counts from 1601, so the 134774 days between the two
  // are taken off.
  civilFromDays(days - kUnixEpochDays, y, m, d);
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out.day = static_cast<uint16_t>(d);
  out.hour = static_cast<uint16_t>(inDay / 3600);
  out.minute = static_cast<uint16_t>(inDay / 60 % 60);
  out.second = static_cast<uint16_t>(inDay % 60);
  out.milliseconds = static_cast<uint16_t>(ms % 1000);
  return true;
}

bool sorbel::fieldsToFileTime(const WDate::Fields& f, uint64_t& out) {
  // The weekday is not checked, since it follows from the date. Year 30828 is refused here,
  // although fileTimeToFields can still produce its first months.
  if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > WDate::getMaxDaysOfMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 ||
      f.second > 59 || f.milliseconds > 999)
    return false;
  const auto days = static_cast<uint64_t>(daysFromCivil(f.year, f.month, f.day) + kUnixEpochDays);
  const uint64_t seconds = days * 86400 + f.hour * 3600u + f.minute * 60u + f.second;
  out = (seconds * 1000 + f.milliseconds) * 10000;
  return true;
}

WTimeZone& sorbel::localTimeZone() {
  // Built on first use, so dates constructed during static initialization find it ready. It starts
  // with zero biases and no daylight saving until it is assigned.
  static WTimeZone zone;
  return zone;
}

// ---------------------------------------------------------------------------------------------
// WTimeZone

WTimeZone::WTimeZone()
    : bias(0), standardBias(0), daylightBias(0), daylightZone(false) {}

// Without daylight dates daylightZone stays false, so calcBias returns this bias for every date.
WTimeZone::WTimeZone(const char* name, int32_t bias) : WTimeZone() {
  standardName.assign(name);
  this->bias = bias;
}

WTimeZone::WTimeZone(const char* standardName, const char* daylightName, int32_t bias,
                     const Date& standardDate, int32_t standardBias, const Date& daylightDate,
                     int32_t daylightBias)
    : bias(bias),
      standardName(standardName),
      daylightName(daylightName),
      standardDate(standardDate),
      standardBias(standardBias),
      daylightDate(daylightDate),
      daylightBias(daylightBias),
      daylightZone(standardDate.month != 0) {}

WTimeZone::WTimeZone(const WTimeZone& other) = default;

WTimeZone& WTimeZone::operator=(const WTimeZone& other) = default;

WTimeZone::~WTimeZone() = default;

// Finds the day of the month for a rule such as "second Sunday in March". Year 30828 is allowed
// because times converted from UTC can fall in it. An unusable weekday or week gives 0, which is
// no day at all.
int WTimeZone::getCurrentTimeZoneDay(int year, int month, int dayOfWeek, int week) {
  // The years that file times reach.
  if (year < 1601 || year > 30828 || month < 1 || month > 12) invalid("Invalid date/time");
  if (dayOfWeek < 0 || dayOfWeek > 6) return 0;
  const int length = WDate::getMaxDaysOfMonth(year, month);
  if (week == 5) {
    const int last = weekday(year, month, length);
    // Week 5 means the last occurrence, found by stepping back from the end of the month. March
    // 2024 ends on a Sunday, so the last Sunday is 31 - 0 = 31.
    return length - (last - dayOfWeek + 7) % 7;
  }
  if (week < 1 || week > 4) return 0;
  // The week-th occurrence of the weekday, as the system's rules mean it.
  const int first = 1 + (dayOfWeek - weekday(year, month, 1) + 7) % 7;
  // The first of March 2024 is a Friday (5), so the first Sunday is 1 + (0 - 5 + 7) % 7 = 3 and
  // the second is 10.
  return first + (week - 1) * 7;
}

// Returns the minutes to add to local time to reach UTC for the given moment, and reports in
// daylight whether daylight saving applies. With a bias of -60 and a daylightBias of -60 the
// result is -120 in summer.
int WTimeZone::calcBias(int year, int month, int day, int hour, int minute,
                        bool& daylight) const {
  daylight = false;
  if (!daylightZone) return bias + standardBias;

  // Both lambdas assume that month is already the month of the change, so the branches below call
  // them only there; the other months are settled by comparing month numbers.
  auto started = [&] {
    int start = getCurrentTimeZoneDay(year, daylightDate.month, daylightDate.dayOfWeek,
                                      daylightDate.week);
    return day > start ||
           (day == start && (hour > daylightDate.hour ||
                             (hour == daylightDate.hour && minute >= daylightDate.minute)));
  };
  auto notEnded = [&] {
    int end = getCurrentTimeZoneDay(year, standardDate.month, standardDate.dayOfWeek,
                                    standardDate.week);
    return day < end ||
           (day == end && (hour < standardDate.hour ||
                           (hour == standardDate.hour && minute < standardDate.minute)));
  };
  const int starts = daylightDate.month, ends = standardDate.month;
  // Start and end fall within one calendar year. With March to October, July lies after the start
  // month and is daylight time, while December matches no branch and stays standard time.
  if (starts <= ends) {
    if (month >= starts && month < ends)
      daylight = month > starts || started();
    else if (month == ends)
      daylight = notEnded();
  } else {
    // Daylight saving across the turn of the year: from its start to the end of December and
    // from January until its end.
    if (month > starts || month < ends)
      daylight = true;
    else if (month == starts)
      daylight = started();
    else if (month == ends)
      daylight = notEnded();
  }
  return daylight ? bias + daylightBias : bias + standardBias;
}

// ---------------------------------------------------------------------------------------------
// WDate

const WTimeZone& WDate::TIME_ZONE_DEFAULT = ownZone;
// For the start of 1970 this prints "Thu Jan 01 00:00:00 1970".
const char* const WDate::TIME_FORMAT_ASCII = "%D %M %d %H:%i:%s %Y";

WDate::WDate() {
  // initialize has to run before loadTime, setTime or parse, because they convert with the
  // timeZone it sets.
  initialize();
  loadTime();
}

WDate::WDate(uint64_t seconds) {
  initialize();
  setTime(seconds);
}

WDate::WDate(int year, int month, int day, int hour, int minute, int second,
             const WTimeZone& zone) {
  initialize();
  parse(year, month, day, hour, minute, second, zone);
}

WDate::WDate(const WDate& other) = default;

WDate& WDate::operator=(const WDate& other) = default;

WDate::~WDate() = default;

void WDate::initialize() {
  time = 0;
  fields = Fields{};
  bias = 0;
  daylight = false;
  text.resize(32);
  // The date takes its own copy, so a later change to the shared zone affects new dates only.
  timeZone = sorbel::localTimeZone();
}

const WTimeZone& WDate::getTimeZone(const WTimeZone& zone) const {
  // TIME_ZONE_DEFAULT is recognised by its address, not its contents. A copy of it would be used
  // as an ordinary zone with zero bias.
  return &zone == &TIME_ZONE_DEFAULT ? timeZone : zone;
}

// Only the zone changes; the stored fields and bias stay as they are until the next loadTime,
// setTime or parse.
void WDate::setDefaultTimeZone(const WTimeZone& zone) { timeZone = getTimeZone(zone); }

// Works in two passes, because the daylight rules need a local date and that date depends on the
// bias. At 12:00 UTC on 1 July, with -60 and a further -60 for daylight saving, the first pass
// gives 13:00, calcBias then returns -120, and the second pass gives 14:00.
bool WDate::fromSystemTime(uint64_t utc, const WTimeZone& zone, Fields& local, int32_t& bias,
                           bool& daylight) {
  uint64_t standard, shifted;
  Fields f;
  if (!addMinutes(utc, -int64_t{zone.getBias()}, standard) ||
      !sorbel::fileTimeToFields(standard, f))
    return false;
  const int inEffect = zone.calcBias(f.year, f.month, f.day, f.hour, f.minute, daylight);
  // Shifted from utc again, not from standard, because inEffect is the full bias and already
  // contains the zone's own.
  if (!addMinutes(utc, -int64_t{inEffect}, shifted) || !sorbel::fileTimeToFields(shifted, local))
    return false;
  bias = inEffect;
  return true;
}

// The reverse of fromSystemTime needs a single pass, since the fields are already local. 14:00
// with a bias of -120 becomes 12:00 UTC.
bool WDate::toSystemTime(const Fields& local, const WTimeZone& zone, uint64_t& utc,
                         int32_t& bias, bool& daylight) {
  uint64_t localTime;
  if (!sorbel::fieldsToFileTime(local, localTime)) return false;
  const int inEffect =
      zone.calcBias(local.year, local.month, local.day, local.hour, local.minute, daylight);
  if (!addMinutes(localTime, inEffect, utc)) return false;
  bias = inEffect;
  return true;
}

void WDate::loadTime() {
  Fields f;
  int32_t b;
  bool d;
  const uint64_t now = sorbel::systemFileTime();
  // The results go to locals first, so when this throws the date still holds its previous,
  // consistent value.
  if (!fromSystemTime(now, timeZone, f, b, d)) invalid("Invalid time value");
  time = now;
  fields = f;
  bias = b;
  daylight = d;
}

void WDate::setTime(uint64_t seconds) {
  // Unsigned arithmetic: a time before 1970 given as its wrapped-around value still lands on
  // its file time. Only a product beyond 64 bits is refused.
  const uint64_t since1601 = seconds + kUnixEpochSeconds;
  // Checked by division, because the multiplication below would wrap silently.
  if (since1601 > UINT64_MAX / kTicksPerSecond) invalid("Invalid time value");
  const uint64_t t = since1601 * kTicksPerSecond;
  Fields f;
  int32_t b;
  bool d;
  if (!fromSystemTime(t, timeZone, f, b, d)) invalid("Invalid time value");
  time = t;
  fields = f;
  bias = b;
  daylight = d;
}

int64_t WDate::getTime() const {
  // Signed, so dates before 1970 come out negative: 1601-01-01 UTC gives -11644473600. The
  // division drops fractions of a second toward zero.
  return (static_cast<int64_t>(time) - kUnixEpochTicks) / static_cast<int64_t>(kTicksPerSecond);
}

void WDate::parse(int year, int month, int day, int hour, int minute, int second,
                  const WTimeZone& zone) {
  // The range check must come before the casts to 16 bits: a month of 65537 would otherwise turn
  // into 1 and pass as January.
  auto fits = [](int v) { return v >= 0 && v <= 0xffff; };
  if (!fits(year) || !fits(month) || !fits(day) || !fits(hour) || !fits(minute) || !fits(second))
    invalid("Invalid date/time");
  const Fields given{static_cast<uint16_t>(year),   static_cast<uint16_t>(month), 0,
                     static_cast<uint16_t>(day),    static_cast<uint16_t>(hour),
                     static_cast<uint16_t>(minute), static_cast<uint16_t>(second), 0};
  uint64_t localTime, utc;
  Fields f;
  int32_t b;
  bool d;
  // Back from the file time, the fields gain their weekday.
  if (!sorbel::fieldsToFileTime(given, localTime) || !sorbel::fileTimeToFields(localTime, f) ||
      !toSystemTime(f, getTimeZone(zone), utc, b, d))
    invalid("Invalid date/time");
  time = utc;
  fields = f;
  bias = b;
  daylight = d;
}

// The result lives in the date's own text buffer, which toString shares, so the next call of
// either on this date overwrites it.
const WString& WDate::format(const char* code) const {
  format(code, text);
  return text;
}

const WString& WDate::toString() const {
  char line[64];
  int n = std::snprintf(line, sizeof line, "%.2u.%.2u.%u / %.2u:%.2u:%.2u", fields.day,
                        fields.month, fields.year, fields.hour, fields.minute, fields.second);
  text.assign(line, static_cast<uint32_t>(n));
  return text;
}

// Builds the text in result and assigns it only at the end, so code may point into out. An unknown
// letter after % is dropped together with the %.
void WDate::format(const char* code, WString& out) const {
  WString result;
  char number[32];
  auto put = [&](const char* fmt, auto... values) {
    int n = std::snprintf(number, sizeof number, fmt, values...);
    result.append(number, static_cast<uint32_t>(n));
  };
  const unsigned hour = fields.hour;
  const unsigned hour12 = hour <= 12 ? hour : hour - 12;
  for (const char* p = code; *p != 0; ++p) {
    if (*p != '%') {
      result.append(*p);
      continue;
    }
    switch (*++p) {
      case 'd': put("%.2u", unsigned{fields.day}); break;
      case 'j': put("%u", unsigned{fields.day}); break;
      case 'D': result.append(kDayNames[fields.dayOfWeek % 7], 3); break;
      case 'l': result.append(kDayNames[fields.dayOfWeek % 7]); break;
      case 'w': put("%u", unsigned{fields.dayOfWeek}); break;
      // Counts from 1, so 1 January prints 1.
      case 'z': put("%d", getDayOfYear(fields.year, fields.month, fields.day)); break;
      case 'W': put("%d", getWeekOfYear(fields.year, fields.month, fields.day)); break;
      // Month 1 maps to index 0. The remainder keeps the index within the table even for the month
      // 0 of a date whose fields are still cleared.
      case 'F': result.append(kMonthNames[(fields.month + 11) % 12]); break;
      case 'M': result.append(kMonthNames[(fields.month + 11) % 12], 3); break;
      case 'm': put("%.2u", unsigned{fields.month}); break;
      case 'n': put("%u", unsigned{fields.month}); break;
      case 't': put("%d", getMaxDaysOfMonth(fields.year, fields.month)); break;
      case 'L': result.append(isLeapYear(fields.year) ? "1" : "0"); break;
      case 'Y': put("%u", unsigned{fields.year}); break;
      case 'y': put("%.2u", fields.year % 100u); break;
      case 'a': result.append(hour <= 12 ? "am" : "pm"); break;
      case 'A': result.append(hour <= 12 ? "AM" : "PM"); break;
      case 'g': put("%u", hour12); break;
      case 'G': put("%u", hour); break;
      case 'h': put("%.2u", hour12); break;
      case 'H': put("%.2u", hour); break;
      case 'i': put("%.2u", unsigned{fields.minute}); break;
      case 's': put("%.2u", unsigned{fields.second}); break;
      case 'O':
      case 'P': {
        // The sign is the bias's own: local time behind UTC by under an hour is still "-".
        const int64_t minutes = bias < 0 ? -int64_t{bias} : int64_t{bias};
        // The printed offset runs opposite to the bias: -330 gives "+05:30" for P and "+0530" for
        // O. A bias of 0 prints with a plus.
        put(*p == 'O' ? "%s%.2llu%.2llu" : "%s%.2llu:%.2llu", bias > 0 ? "-" : "+",
            static_cast<unsigned long long>(minutes / 60),
            static_cast<unsigned long long>(minutes % 60));
        break;
      }
      // The offset from UTC in seconds, positive to the east: a bias of -60 gives 3600. It is
      // widened first so that the product cannot overflow.
      case 'Z': put("%lld", static_cast<long long>(bias) * -60); break;
      case 'I': result.append(daylight ? "1" : "0"); break;
      case 'e': result.append(daylight ? timeZone.getDaylightName() : timeZone.getName()); break;
      case '%': result.append('%'); break;
      // Steps back so that the loop's own increment lands on the terminator again instead of
      // running past it.
      case 0: --p; break;  // a lone % at the end
      default: break;
    }
  }
  out.assign(result);
}

bool WDate::isLeapYear(int year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int WDate::getMaxDaysOfMonth(int year, int month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    default: return month >= 1 && month <= 12 ? 31 : 0;
  }
}

// Adds the lengths of the earlier months to day: 1 March of a leap year is 1 + 31 + 29 = 61. A
// month outside 1 to 12 gives 0; the day itself is not checked.
int WDate::getDayOfYear(int year, int month, int day) {
  if (month < 1 || month > 12) return 0;
  for (int m = 1; m < month; ++m) day += getMaxDaysOfMonth(year, m);
  return day;
}

// ISO 8601 week number: weeks start on Monday, and week 1 is the one that holds the year's first
// Thursday.
int WDate::getWeekOfYear(int year, int month, int day) {
  const int n = getDayOfYear(year, month, day);
  const int w = weekday(year, 1, 1);
  // Shifts the count by the weekday of 1 January. When that is a Friday or Saturday the offset
  // turns negative, because those first days still belong to the old year's last week.
  const int d = w < 5 ? w : w - 7;
  // 1 January 2021 was a Friday: 1 - 2 is at most 1, so the answer is that of 31 December 2020,
  // week 53. The recursion stops there, as a 31 December never meets this condition.
  if (n + d <= 1) return getWeekOfYear(year - 1, 12, 31);
  const int week = (n + d + 5) / 7;
  // Only years that start on a Thursday, or leap years that start on a Wednesday, have 53 weeks.
  // In other years the last days belong to week 1 of the next: 30 December 2024 gives 371 / 7 = 53
  // and so returns 1.
  if (week == 53 && !(w == 4 || (w == 3 && isLeapYear(year)))) return 1;
  return week;
}

// Gauss's method for the Gregorian calendar: d locates the spring full moon and e the Sunday after
// it. For 2024, M is 24 and N is 5, so d is 4 and e is 5, which gives 31 March.
int64_t WDate::getEasterDate(int year) {
  const int a = year % 19, b = year % 4, c = year % 7;
  const int k = year / 100, p = (13 + 8 * k) / 25, q = year / 400;
  const int M = (15 + k - p - q) % 30, N = (4 + k - q) % 7;
  const int d = (19 * a + M) % 30, e = (2 * b + 4 * c + 6 * d + N) % 7;
  int month = 3, day = 22 + d + e;
  if (d + e > 9) {
    month = 4;
    day = d + e - 9;
    // The two exceptions of the method move a date that is too late back by a week. In 1981 d is
    // 29 and e is 6, which gives 26 April and is corrected to the 19th.
    if (day == 26) day = 19;
    if (day == 25 && d == 28 && a > 10) day = 18;
  }
  // The result is midnight at the start of that day in the local zone, as seconds since 1970. A
  // year outside the range parse accepts throws.
  return WDate(year, month, day, 0, 0, 0, TIME_ZONE_DEFAULT).getTime();
}
