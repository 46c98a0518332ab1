/*
 * Converts between instants, calendar fields and RFC 3339 text, and between nanosecond counts and
 * duration text such as "1m2.5s". An instant is Unix seconds plus nanoseconds; its offset is added
 * on the way to calendar fields and subtracted on the way back, so it changes what is shown and
 * not the instant. The RFC 3339 formatter goes through toCivil, and the parser ends in fromCivil.
 * Both parsers report bad input as a Parse error that quotes the text. The duration formatter
 * fills its buffer from the end, so it works from the smallest unit up.
 */
#include "base/time.hpp"

#include <ctime>
#include <limits>

#include "base/text.hpp"

namespace velunor::base {

// Years are counted from March, so the leap day comes last and one formula fits the month lengths;
// January and February belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy
// 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil, on the same March-based year. Day 0 gives era 4, doe 135080, yoe 369,
// doy 306 and mp 10, which is 1 January; the last line then moves the year from 1969 to 1970.
static void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

// Rounds toward negative infinity where plain division rounds toward zero: floorDiv(-1, 86400) is
// -1, not 0. Times before 1970 need this to leave a remainder that is not negative.
static int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

CivilTime toCivil(const Time& t) {
  int64_t s = t.sec + t.offset;
  // Second -1 at offset 0 becomes day -1 with 86399 seconds left, which reads as 23:59:59 on 31
  // December 1969.
  int64_t days = floorDiv(s, 86400);
  int64_t rem = s - days * 86400;
  CivilTime c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nsec = t.nsec;
  return c;
}

// Does not check the fields: an hour of 24 runs on into the next day. parseRFC3339 checks its
// ranges before it calls this.
Time fromCivil(const CivilTime& c, int32_t offset) {
  int64_t days = daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
  int64_t s = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second - offset;
  return Time::fromUnix(s, c.nsec, offset);
}

int32_t localOffsetAt(int64_t unixSec) {
  time_t tt = static_cast<time_t>(unixSec);
  struct tm tmv;
  // A failed conversion counts as offset 0, in line with the "UTC" that localZoneAbbrev falls back
  // to.
  if (!localtime_r(&tt, &tmv)) return 0;
  return static_cast<int32_t>(tmv.tm_gmtoff);
}

std::string localZoneAbbrev(int64_t unixSec) {
  time_t tt = static_cast<time_t>(unixSec);
  struct tm tmv;
  if (!localtime_r(&tt, &tmv) || !tmv.tm_zone) return "UTC";
  return tmv.tm_zone;
}

// Brings nsec into 0..999999999 by moving whole seconds into sec, also for negative input: sec 5
// with nsec -1 becomes 4 and 999999999. The add method relies on this carry.
Time Time::fromUnix(int64_t sec, int32_t nsec, int32_t offset) {
  Time t;
  t.sec = sec + floorDiv(nsec, 1000000000);
  t.nsec = static_cast<int32_t>(nsec - floorDiv(nsec, 1000000000) * 1000000000);
  t.offset = offset;
  return t;
}

Time Time::fromSystem(std::chrono::system_clock::time_point tp, bool local) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  int64_t sec = floorDiv(ns, 1000000000);
  auto t = fromUnix(sec, static_cast<int32_t>(ns - sec * 1000000000), 0);
  if (local) t.offset = localOffsetAt(t.sec);
  return t;
}

std::chrono::system_clock::time_point Time::toSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(unixNano())));
}

Time Time::now() { return fromSystem(std::chrono::system_clock::now(), true); }
Time Time::nowUtc() { return fromSystem(std::chrono::system_clock::now(), false); }
Time Time::local() const { return fromUnix(sec, nsec, localOffsetAt(sec)); }

Time Time::add(std::chrono::nanoseconds d) const {
  int64_t n = d.count();
  // Splitting d first keeps the nanosecond sum below two billion, which fits int32_t. Adding 0.7 s
  // to 0.6 s passes 1300000000 to fromUnix, which carries one second.
  int64_t s = floorDiv(n, 1000000000);
  return fromUnix(sec + s, static_cast<int32_t>(nsec + (n - s * 1000000000)), offset);
}

std::chrono::nanoseconds Time::sub(const Time& o) const {
  return std::chrono::nanoseconds((sec - o.sec) * 1000000000 + (nsec - o.nsec));
}

static void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

static std::string formatImpl(const Time& t, bool frac) {
  CivilTime c = toCivil(t);
  std::string out;
  out.reserve(36);
  // The sign goes out before the padding, so year -44 becomes -0044.
  if (c.year < 0) {
    out.push_back('-');
    c.year = -c.year;
  }
  std::string y = std::to_string(c.year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  out.append(y).push_back('-');
  append2(out, c.month);
  out.push_back('-');
  append2(out, c.day);
  out.push_back('T');
  append2(out, c.hour);
  out.push_back(':');
  append2(out, c.minute);
  out.push_back(':');
  append2(out, c.second);
  // Padding to nine digits keeps the leading zeros that to_string loses: 50000000 ns becomes
  // 050000000 and, once trimmed, .05.
  if (frac && c.nsec) {
    std::string f = std::to_string(c.nsec);
    while (f.size() < 9) f.insert(f.begin(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out.push_back('.');
    out.append(f);
  }
  if (t.offset == 0) {
    out.push_back('Z');
  } else {
    int off = t.offset;
    out.push_back(off < 0 ? '-' : '+');
    // append2 needs a value that is not negative. An offset of -27000 writes the minus, then 27000
    // / 3600 = 07 and 450 % 60 = 30; odd seconds in an offset are not shown.
    if (off < 0) off = -off;
    append2(out, off / 3600);
    out.push_back(':');
    append2(out, off / 60 % 60);
  }
  return out;
}

std::string formatRFC3339Nano(const Time& t) { return formatImpl(t, true); }
std::string formatRFC3339(const Time& t) { return formatImpl(t, false); }

Result<Time> parseRFC3339(std::string_view s) {
  auto bad = [&] { return fail("parsing time " + quote(s) + " as RFC 3339", ErrorKind::Parse); };
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int year, month, day, hour, minute, second;
  // The size test has to come before the direct indexing. Twenty is the 19 fixed characters plus
  // at least a "Z".
  if (!num(0, 4, year) || s.size() < 20 || s[4] != '-' || !num(5, 2, month) || s[7] != '-' || !num(8, 2, day) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, hour) || s[13] != ':' || !num(14, 2, minute) || s[16] != ':' ||
      !num(17, 2, second))
    return bad();
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes mdays. February has 29 days there, and the leap test
  // below refuses the 29th in a year such as 1900. Second 60 is refused too.
  if (month < 1 || month > 12 || day < 1 || day > mdays[month - 1] || hour > 23 || minute > 59 || second > 59)
    return bad();
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return bad();
  size_t pos = 19;
  int32_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, without rounding. Shorter fractions are
      // scaled up below: ".5" gives 5, then 500000000.
      if (digits < 9) {
        nsec = nsec * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (pos == start) return bad();
    for (; digits < 9; ++digits) nsec *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !num(pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  return fromCivil(CivilTime{year, month, day, hour, minute, second, nsec}, offset);
}

// ---- durations ----

static size_t fmtFrac(char* buf, size_t w, uint64_t& v, int prec) {
  // Takes prec digits off v from the right, writing none until the first that is not zero, and
  // leaves the whole part in v. With v 1500 and prec 3 it writes ".5" and leaves 1; an all-zero
  // fraction gets no point either.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

static size_t fmtInt(char* buf, size_t w, uint64_t v) {
  // The loop would write nothing for zero, and "1h0m0s" needs those digits.
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  char buf[40];
  size_t w = sizeof buf;
  int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  bool neg = n < 0;
  // Negating the unsigned copy gives the magnitude even for the lowest int64_t, whose positive
  // value does not fit the signed type.
  if (neg) u = -u;
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // The two UTF-8 bytes of the micro sign go in last byte first, because the buffer is filled
      // backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    // After fmtFrac u holds whole seconds. For 62.5 s that is 62: 62 % 60 writes 2, and the
    // remaining 1 becomes the minutes. Larger units appear only when they are not zero.
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view orig) {
  auto invalid = [&] { return fail("time: invalid duration " + quote(orig), ErrorKind::Parse); };
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" also pass without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // One more than the largest int64_t: the magnitude of the lowest value, which only a negative
  // duration may reach.
  constexpr uint64_t kMax = 1ULL << 63;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t v = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The flag stays set once raised, because v may wrap on later digits and look small again.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) overflow = true;
      ++i;
    }
    if (overflow) return invalid();
    bool pre = i != 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool fracOverflow = false;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        // Once f is full, further digits are skipped and scale stays put, so f / scale remains the
        // fraction with its tail cut off.
        if (!fracOverflow) {
          if (f > (kMax - 1) / 10) {
            fracOverflow = true;
          } else {
            f = f * 10 + static_cast<uint64_t>(s[j] - '0');
            scale *= 10;
          }
        }
        ++j;
      }
      post = j != 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, which is how "1h2m" splits. Units may repeat
    // and come in any order, since each part is added to d.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    if (k == 0) return fail("time: missing unit in duration " + quote(orig), ErrorKind::Parse);
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return fail("time: unknown unit " + quote(u) + " in duration " + quote(orig), ErrorKind::Parse);
    // Dividing the limit avoids a wrap in the product; for hours the largest v is 2562047.
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  // 2^63 does not fit int64_t, so that one magnitude is negated as 2^63 - 1 and then lowered by 1.
  if (neg) return std::chrono::nanoseconds(-static_cast<int64_t>(d == kMax ? kMax - 1 : d) - (d == kMax ? 1 : 0));
  if (d > kMax - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

}  // namespace velunor::base
