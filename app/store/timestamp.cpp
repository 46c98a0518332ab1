/*
 * Turns instants into the database's time text and back, and into fixed-width keys that sort by
 * instant. Reading moves a Scanner over the text through the scan helpers; readWritten and
 * readForm each start a new one, so a failed form leaves nothing behind for the next. A form
 * counts only if it uses up the whole text, and finish then checks the calendar ranges before
 * converting. instantKey and parseChatListTimestamp build on parseTimestamp, so neither accepts a
 * form that it refuses.
 */
#include "app/store/timestamp.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velunor::store {

namespace {

// Pads to two digits, so 7 gives "07". A value of 100 or more loses its hundreds, and a negative
// one would give characters that are not digits.
void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A cursor over borrowed text, which must outlive it. A failed lit or digits leaves i where it
// was, but the scan functions built on them may stop halfway.
struct Scanner {
  std::string_view s;
  size_t i = 0;

  bool atEnd() const { return i == s.size(); }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool isDigit(size_t at) const { return at < s.size() && s[at] >= '0' && s[at] <= '9'; }
  // Exactly n digits.
  bool digits(size_t n, int& out) {
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!isDigit(i + k)) return false;
      v = v * 10 + (s[i + k] - '0');
    }
    // The position and out change only once all n digits have matched.
    i += n;
    out = v;
    return true;
  }
};

bool validCivil(const base::CivilTime& c) {
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes mdays below.
  if (c.month < 1 || c.month > 12 || c.day < 1) return false;
  bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  int dim = mdays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
  // Only upper limits are needed for the clock, as the scanner yields no negative numbers. 24:00
  // and a 60th second are refused.
  return c.day <= dim && c.hour <= 23 && c.minute <= 59 && c.second <= 59;
}

bool scanDate(Scanner& sc, base::CivilTime& c) {
  int y, m, d;
  if (!sc.digits(4, y) || !sc.lit('-') || !sc.digits(2, m) || !sc.lit('-') || !sc.digits(2, d)) return false;
  c.year = y;
  c.month = m;
  c.day = d;
  return true;
}

// Hours of one or two digits, minutes, and (when withSeconds) seconds with an optional fraction.
bool scanClock(Scanner& sc, base::CivilTime& c, bool withSeconds) {
  int h = 0;
  if (!sc.isDigit(sc.i)) return false;
  // "9:05" reads as hour 9. The results of digits can be ignored here because isDigit has already
  // looked at the same characters.
  if (sc.isDigit(sc.i + 1)) {
    sc.digits(2, h);
  } else {
    sc.digits(1, h);
  }
  int mi;
  if (!sc.lit(':') || !sc.digits(2, mi)) return false;
  c.hour = h;
  c.minute = mi;
  c.second = 0;
  c.nsec = 0;
  if (!withSeconds) return true;
  int se;
  if (!sc.lit(':') || !sc.digits(2, se)) return false;
  c.second = se;
  // The mark is taken only with a digit after it; in "30." the dot stays unread and the form fails
  // later.
  if (sc.i < sc.s.size() && (sc.s[sc.i] == '.' || sc.s[sc.i] == ',') && sc.isDigit(sc.i + 1)) {
    ++sc.i;
    int32_t ns = 0;
    int n = 0;
    while (sc.isDigit(sc.i)) {
      // Digits past the ninth are read but dropped, which truncates the fraction and keeps ns
      // within 32 bits.
      if (n < 9) {
        ns = ns * 10 + (sc.s[sc.i] - '0');
        ++n;
      }
      ++sc.i;
    }
    // Scales a short fraction to nanoseconds: ".5" gives 5 after one digit, and eight more rounds
    // make it 500000000.
    for (; n < 9; ++n) ns *= 10;
    c.nsec = ns;
  }
  return true;
}

// ±hh:mm (colon) or ±hhmm.
bool scanOffset(Scanner& sc, bool colon, int32_t& off) {
  if (sc.i >= sc.s.size() || (sc.s[sc.i] != '+' && sc.s[sc.i] != '-')) return false;
  int sign = sc.s[sc.i] == '-' ? -1 : 1;
  ++sc.i;
  int h, m;
  if (!sc.digits(2, h)) return false;
  if (colon && !sc.lit(':')) return false;
  if (!sc.digits(2, m) || h > 23 || m > 59) return false;
  // The sign covers hours and minutes together: "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
  off = sign * (h * 3600 + m * 60);
  return true;
}

std::optional<base::Time> finish(const base::CivilTime& c, int32_t off) {
  if (!validCivil(c)) return std::nullopt;
  return base::fromCivil(c, off);
}

// The written form: date, space, time, space, ±hhmm, space, zone abbreviation.
std::optional<base::Time> readWritten(std::string_view s) {
  Scanner sc{s};
  base::CivilTime c{};
  int32_t off = 0;
  if (!scanDate(sc, c) || !sc.lit(' ') || !scanClock(sc, c, true) || !sc.lit(' ') || !scanOffset(sc, false, off) ||
      !sc.lit(' '))
    return std::nullopt;
  // The abbreviation decides nothing (the offset does); any word without white space is taken.
  size_t start = sc.i;
  while (sc.i < s.size() && s[sc.i] != ' ' && s[sc.i] != '\t') ++sc.i;
  if (sc.i == start || !sc.atEnd()) return std::nullopt;
  return finish(c, off);
}

enum class Tail { Offset, Utc, Minutes, DateOnly };

std::optional<base::Time> readForm(std::string_view s, char sep, Tail tail) {
  Scanner sc{s};
  base::CivilTime c{};
  if (!scanDate(sc, c)) return std::nullopt;
  int32_t off = 0;
  if (tail != Tail::DateOnly) {
    if (!sc.lit(sep) || !scanClock(sc, c, tail != Tail::Minutes)) return std::nullopt;
    if (tail == Tail::Offset && !scanOffset(sc, true, off)) return std::nullopt;
  }
  if (!sc.atEnd()) return std::nullopt;
  return finish(c, off);
}

}  // namespace

std::string formatTimestamp(const base::Time& t) {
  base::CivilTime c = base::toCivil(t);
  std::string out;
  out.reserve(48);
  out.append(fmt::format("{:04d}-", c.year));
  append2(out, c.month);
  out.push_back('-');
  append2(out, c.day);
  out.push_back(' ');
  append2(out, c.hour);
  out.push_back(':');
  append2(out, c.minute);
  out.push_back(':');
  append2(out, c.second);
  if (c.nsec) {
    std::string f = fmt::format("{:09d}", c.nsec);
    while (f.back() == '0') f.pop_back();
    out.push_back('.');
    out.append(f);
  }
  int off = t.offset;
  std::string num;
  num.push_back(off < 0 ? '-' : '+');
  // Made positive before it is split, so that -19800 gives 5 and 30 after the sign already
  // written.
  if (off < 0) off = -off;
  append2(num, off / 3600);
  append2(num, off / 60 % 60);
  out.push_back(' ');
  out.append(num);
  out.push_back(' ');
  // The local zone is tried first, so a local zone at offset zero keeps its own abbreviation
  // instead of "UTC".
  if (t.offset == base::localOffsetAt(t.sec)) {
    out.append(base::localZoneAbbrev(t.sec));
  } else if (t.offset == 0) {
    out.append("UTC");
  } else {
    out.append(num);
  }
  return out;
}

base::Result<base::Time> parseTimestamp(std::string_view text) {
  std::string_view head = text;
  // Only the written form is read from the shortened, trimmed head; the forms below get the text
  // untrimmed.
  if (size_t m = head.find("m="); m != std::string_view::npos) head = head.substr(0, m);
  if (auto t = readWritten(base::trimSpace(head))) return *t;

  std::string_view s = text;
  if (base::endsWith(s, "Z")) s.remove_suffix(1);
  static constexpr struct {
    char sep;
    Tail tail;
  } forms[] = {{' ', Tail::Offset}, {'T', Tail::Offset},   {' ', Tail::Utc},     {'T', Tail::Utc},
               {' ', Tail::Minutes}, {'T', Tail::Minutes}, {' ', Tail::DateOnly}};
  // Each form must match the whole text, so a shorter one cannot accept the start of a longer one.
  // DateOnly ignores its separator.
  for (const auto& f : forms) {
    if (auto t = readForm(s, f.sep, f.tail)) return *t;
  }
  return base::fail("cannot read " + base::quote(text) + " as a time", base::ErrorKind::Parse);
}

std::optional<base::Time> parseChatListTimestamp(std::string_view text) {
  auto s = base::trimSpace(text);
  if (s.empty()) return std::nullopt;
  auto t = parseTimestamp(s);
  if (!t) return std::nullopt;
  return *t;
}

bool instantKey(std::string_view text, std::string& out) {
  auto t = parseTimestamp(text);
  // Returns before out is touched, so a reused buffer still holds its earlier content after a
  // failure.
  if (!t) return false;
  // Seconds shifted to stay positive over every readable year (13 digits), then nanoseconds (9).
  out.resize(22);
  uint64_t sec = static_cast<uint64_t>(t->sec + 1000000000000LL);
  uint32_t ns = static_cast<uint32_t>(t->nsec);
  // Digits are filled from the right, which leaves leading zeros in short values; without them
  // byte order would not follow number order. 1970-01-01 in UTC gives "1000000000000" and nine
  // zeros.
  for (int i = 21; i >= 13; --i, ns /= 10) out[i] = static_cast<char>('0' + ns % 10);
  for (int i = 12; i >= 0; --i, sec /= 10) out[i] = static_cast<char>('0' + sec % 10);
  return true;
}

std::optional<std::string> instantKey(std::string_view text) {
  std::string out;
  if (!instantKey(text, out)) return std::nullopt;
  return out;
}

}  // namespace velunor::store
