/*
 * Shows a number the way a workbook cell does under a number format code. formatNumber cuts the
 * code into sections, picks one by the sign of the value, splits it into tokens and hands them to
 * formatDate or formatPlainNumber. Digits come from Decimal, a decimal text form with a point
 * position, so the final rounding works on decimal digits and not on the binary value. A helper
 * that can't handle a code returns nullopt, and the number is then shown by generalNumber. The
 * functions keep no state between calls.
 */
#include "internal/document/numfmt.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace velunor::document {

namespace {

// A non-negative decimal: digits d1 d2 … with the point after the first `point` of them (point may
// be negative or past the digits).
struct Decimal {
  std::string digits;  // no leading zeros, except the single digit of zero
  // 12.5 is "125" with point 2, 1200 is "12" with point 4 and 0.05 is "5" with point -1.
  int point = 1;
};

Decimal fromChars(std::string_view sci) {
  // "d.ddde±XX"
  Decimal d;
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits.push_back(c);
  }
  int exp = 0;
  // from_chars takes a "-" but not a "+", so the plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // Scientific form has one digit before the point: 1.25e+02 has exponent 2 and point 3.
  d.point = exp + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits == "0") d.point = 1;
  return d;
}

Decimal shortestDecimal(double v) {
  std::array<char, 64> buf{};
  // Without a precision to_chars writes the fewest digits that read back as the same double. The
  // sign is dropped here and added by the callers.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific);
  return fromChars(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

// Rounded to 15 significant digits, as a workbook shows numbers.
Decimal significant15(double v) {
  std::array<char, 64> buf{};
  // One digit before the point and 14 after it. 0.1 + 0.2 becomes 3.00000000000000e-01 and so
  // plain 0.3.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific, 14);
  return fromChars(std::string_view(buf.data(), static_cast<size_t>(r.ptr - buf.data())));
}

std::string plain(const Decimal& d) {
  std::string out;
  if (d.point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-d.point), '0') + d.digits;
  } else if (static_cast<size_t>(d.point) >= d.digits.size()) {
    out = d.digits + std::string(static_cast<size_t>(d.point) - d.digits.size(), '0');
  } else {
    out = d.digits.substr(0, static_cast<size_t>(d.point)) + "." + d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

// The integer and fraction digits of `d` rounded half up to `decimals` places.
std::pair<std::string, std::string> fixed(Decimal d, int decimals) {
  // Digits up to the cut, with zeros supplied where the decimal has none.
  int keep = d.point + decimals;  // digits kept from the first one
  std::string digits = d.digits;
  int point = d.point;
  // The first dropped place is a zero in front of the digits, so the result is zero: 0.004 to one
  // place has point -2 and keep -1.
  if (keep < 0) {
    digits = "0";
    point = 1;
  } else if (static_cast<size_t>(keep) < digits.size()) {
    // Only the first dropped digit decides. With keep 0 no digit stays, yet 0.05 to one place
    // still rounds up to 0.1 through the inserted "1".
    bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        // Every kept digit was a 9, so the number grows by one place: 9.96 to one place goes from
        // "99" to "100" with point 2, which is 10.0.
        digits.insert(digits.begin(), '1');
        ++point;
      }
    }
    // Nothing was kept and nothing rounded up, as for 0.04 to one place.
    if (digits.empty()) {
      digits = "0";
      point = 1;
    }
  }
  // Spread into integer and fraction.
  std::string whole, frac;
  // point may be zero or negative, which leaves whole empty, and may pass the end of the digits,
  // where zeros fill in.
  for (int i = 0; i < point; ++i) whole.push_back(i >= 0 && static_cast<size_t>(i) < digits.size() ? digits[static_cast<size_t>(i)] : '0');
  // A negative index stands for a zero between the point and the first digit: 0.05 to two places
  // runs from -1 to 0 and gives "05".
  for (int i = point; i < point + decimals; ++i) {
    frac.push_back(i >= 0 && static_cast<size_t>(i) < digits.size() ? digits[static_cast<size_t>(i)] : '0');
  }
  size_t nz = whole.find_first_not_of('0');
  // A value below one has an empty whole part; the caller adds the zeros its format demands, so
  // "#" can show none.
  whole = nz == std::string::npos ? "" : whole.substr(nz);
  return {whole, frac};
}

std::string grouped(const std::string& whole) {
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  return out;
}

enum class Kind { Literal, Digit, Point, Comma, Percent, Exponent, Text, Date, AmPm, Elapsed, General };

struct Token {
  Kind kind;
  std::string text;  // literal text; the digit placeholder; date letters (lower case); exponent sign
  int count = 0;     // exponent: its digit placeholders are the next tokens
};

bool isDateLetter(char c) { return c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's'; }

// Returns nullopt for an unclosed quote or bracket and for "\", "_" or "*" with nothing after it.
// Words such as AM/PM need their own test, since otherwise the "a" would be a literal and the "m"
// a date letter.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  auto literal = [&](std::string t) {
    if (!out.empty() && out.back().kind == Kind::Literal) {
      out.back().text += t;
    } else {
      out.push_back({Kind::Literal, std::move(t)});
    }
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      size_t end = s.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      literal(std::string(s.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      size_t n = base::decodeRune(s, i + 1).second;
      literal(std::string(s.substr(i + 1, n)));
      i += 1 + n;
    } else if (c == '_') {
      if (i + 1 >= s.size()) return std::nullopt;
      // "_x" asks for a gap as wide as x; in plain text it becomes one blank.
      literal(" ");
      i += 1 + base::decodeRune(s, i + 1).second;
    } else if (c == '*') {
      if (i + 1 >= s.size()) return std::nullopt;
      // "*x" fills the cell with x; text has no cell width, so both characters are dropped.
      i += 1 + base::decodeRune(s, i + 1).second;
    } else if (c == '[') {
      size_t end = s.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      std::string inner = base::toLowerAscii(s.substr(i + 1, end - i - 1));
      // A run of one letter in brackets, as in [h] or [mm], is total time and not time of day.
      if (!inner.empty() && (inner.find_first_not_of('h') == std::string::npos || inner.find_first_not_of('m') == std::string::npos ||
                             inner.find_first_not_of('s') == std::string::npos)) {
        out.push_back({Kind::Elapsed, inner});
      } else if (!inner.empty() && inner[0] == '$') {
        // A currency and locale tag: the symbol is shown.
        std::string_view raw = s.substr(i + 2, end - i - 2);
        // "[$€-407]" leaves "€"; without a "-" the whole rest is taken.
        literal(std::string(raw.substr(0, raw.find('-'))));
      }
      i = end + 1;
    } else if (base::startsWith(base::toLowerAscii(s.substr(i, 5)), "am/pm")) {
      out.push_back({Kind::AmPm, std::string(s.substr(i, 5))});
      i += 5;
    } else if (base::startsWith(base::toLowerAscii(s.substr(i, 3)), "a/p")) {
      out.push_back({Kind::AmPm, std::string(s.substr(i, 3))});
      i += 3;
    } else if (base::toLowerAscii(s.substr(i, 7)) == "general") {
      out.push_back({Kind::General, ""});
      i += 7;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      out.push_back({Kind::Exponent, std::string(1, s[i + 1])});
      i += 2;
    } else if (isDateLetter(lc)) {
      size_t j = i;
      while (j < s.size() && std::tolower(static_cast<unsigned char>(s[j])) == lc) ++j;
      // The run's length picks the form later: for March "m" is 3, "mm" is 03 and "mmm" is Mar.
      out.push_back({Kind::Date, std::string(j - i, lc)});
      i = j;
    } else if (c == '0' || c == '#' || c == '?') {
      out.push_back({Kind::Digit, std::string(1, c)});
      ++i;
    } else if (c == '.') {
      out.push_back({Kind::Point, "."});
      ++i;
    } else if (c == ',') {
      out.push_back({Kind::Comma, ","});
      ++i;
    } else if (c == '%') {
      out.push_back({Kind::Percent, "%"});
      ++i;
    } else if (c == '@') {
      out.push_back({Kind::Text, "@"});
      ++i;
    } else {
      // Characters such as "/", ":" and "-" end up here; formatNumber looks for the "/" to spot
      // fractions.
      size_t n = base::decodeRune(s, i).second;
      literal(std::string(s.substr(i, n)));
      i += n;
    }
  }
  return out;
}

// Cuts at ";" outside quotes, brackets and escapes. The last part is added even when empty, so the
// result has at least one element, which formatNumber relies on. The views point into code.
std::vector<std::string_view> sections(std::string_view code) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (bracket) {
      if (c == ']') bracket = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

// ---- dates ----

struct Civil {
  int64_t y;
  int m, d;
};

// Counts from 1 March of year 0, which puts the leap day at the end of a year, in eras of 400
// years or 146097 days. Day 0 becomes 719468, which is era 4, year 369 of the era and day 306 of
// that year; month 10 counted from March is January, so the result is 1970-01-01.
Civil civilFromDays(int64_t z) {  // days since 1970-01-01
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days, so this gives 0 for March up to 11 for February.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  return {y + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::optional<std::string> formatDate(double value, const std::vector<Token>& tokens, bool date1904) {
  if (value < 0 || value > 2958465.99999) return std::nullopt;  // past 9999-12-31 a workbook shows none
  // Fractional seconds shown: "ss.0" rounds to tenths, and so on.
  int subDigits = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::Date && tokens[i].text[0] == 's' && tokens[i + 1].kind == Kind::Point) {
      for (size_t j = i + 2; j < tokens.size() && tokens[j].kind == Kind::Digit && tokens[j].text == "0"; ++j) ++subDigits;
    }
  }
  double scale = std::pow(10.0, subDigits);
  // Rounding once, in the smallest unit shown, before anything is split lets a carry run through:
  // 23:59:59.7 without decimals becomes 0:00:00 of the next day and never shows 60 seconds.
  double units = std::round(value * 86400.0 * scale);  // in 1/scale seconds
  int64_t totalSub = static_cast<int64_t>(units);
  int64_t perDay = static_cast<int64_t>(86400 * scale);
  int64_t days = totalSub / perDay;
  int64_t inDay = totalSub % perDay;
  int64_t secs = inDay / static_cast<int64_t>(scale);
  int64_t frac = inDay % static_cast<int64_t>(scale);
  int hour = static_cast<int>(secs / 3600), minute = static_cast<int>(secs / 60 % 60), second = static_cast<int>(secs % 60);

  Civil c{};
  int weekday = 0;
  if (date1904) {
    int64_t epoch = days - 24107;  // 1904-01-01 is day -24107 of 1970
    c = civilFromDays(epoch);
    // Day 0 of 1970 was a Thursday, index 4; adding 7 keeps the remainder positive for earlier
    // days.
    weekday = static_cast<int>(((epoch % 7) + 7 + 4) % 7);
  } else if (days == 60) {
    c = {1900, 2, 29};  // the day the 1900 system counts though it never was
    weekday = 3;
  } else {
    // Serials after the counted 29 February sit one day further on: 59 is 1900-02-28 and 61 is
    // 1900-03-01.
    int64_t epoch = days - (days < 60 ? 25568 : 25569);
    c = civilFromDays(epoch);
    weekday = static_cast<int>(((epoch % 7) + 7 + 4) % 7);
  }

  bool twelve = false;
  // One AM/PM mark anywhere puts every "h" of the section on the 12-hour clock.
  for (const auto& t : tokens) twelve |= t.kind == Kind::AmPm;
  // An "m" is minutes after an hour or before a second, else the month.
  std::vector<bool> minutes(tokens.size(), false);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::Date || tokens[i].text[0] != 'm' || tokens[i].text.size() > 2) continue;
    // The nearest date token on the left decides first, literals aside: "h:mm" is minutes. In
    // "mm:ss" there is none, so the search to the right finds the "s".
    for (size_t j = i; j-- > 0;) {
      if (tokens[j].kind == Kind::Date || tokens[j].kind == Kind::Elapsed) {
        minutes[i] = tokens[j].text[0] == 'h';
        break;
      }
    }
    for (size_t j = i + 1; j < tokens.size() && !minutes[i]; ++j) {
      if (tokens[j].kind == Kind::Date || tokens[j].kind == Kind::Elapsed) {
        minutes[i] = tokens[j].text[0] == 's';
        break;
      }
    }
  }

  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    size_t n = t.text.size();
    switch (t.kind) {
      case Kind::Literal:
        out += t.text;
        break;
      case Kind::Date:
        switch (t.text[0]) {
          case 'y':
            out += n <= 2 ? fmt::format("{:02}", c.y % 100) : fmt::format("{:04}", c.y);
            break;
          case 'm':
            if (minutes[i]) {
              out += n == 1 ? fmt::format("{}", minute) : fmt::format("{:02}", minute);
            } else if (n == 1) {
              out += fmt::format("{}", c.m);
            } else if (n == 2) {
              out += fmt::format("{:02}", c.m);
            } else if (n == 3) {
              out += std::string(kMonths[c.m - 1]).substr(0, 3);
            } else if (n == 5) {
              out += kMonths[c.m - 1][0];
            } else {
              out += kMonths[c.m - 1];
            }
            break;
          case 'd':
            if (n == 1) {
              out += fmt::format("{}", c.d);
            } else if (n == 2) {
              out += fmt::format("{:02}", c.d);
            } else if (n == 3) {
              out += std::string(kDays[weekday]).substr(0, 3);
            } else {
              out += kDays[weekday];
            }
            break;
          case 'h': {
            int h = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
            out += n == 1 ? fmt::format("{}", h) : fmt::format("{:02}", h);
            break;
          }
          case 's':
            out += n == 1 ? fmt::format("{}", second) : fmt::format("{:02}", second);
            if (subDigits && i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Point) {
              // Leading zeros matter here: five hundredths are ".05". The point and its zeros are
              // then stepped over, as they are written already.
              out += "." + fmt::format("{:0{}}", frac, subDigits);
              i += 1 + static_cast<size_t>(subDigits);
            }
            break;
        }
        break;
      case Kind::Elapsed: {
        // Whole days count in: 1.5 under [h] gives 36.
        int64_t total = totalSub / static_cast<int64_t>(scale);
        int64_t v = t.text[0] == 'h' ? total / 3600 : t.text[0] == 'm' ? total / 60 : total;
        out += fmt::format("{:0{}}", v, n);
        break;
      }
      case Kind::AmPm: {
        bool pm = hour >= 12;
        if (n == 5) {
          std::string word = pm ? "PM" : "AM";
          out += std::islower(static_cast<unsigned char>(t.text[0])) ? base::toLowerAscii(word) : word;
        } else {
          out += pm ? t.text[2] : t.text[0];
        }
        break;
      }
      case Kind::Point:
        out += ".";
        break;
      case Kind::Comma:
        out += ",";
        break;
      case Kind::Percent:
        out += "%";
        break;
      case Kind::Digit:
        out += t.text == "0" ? "0" : "";
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// ---- numbers ----

std::optional<std::string> formatPlainNumber(double value, const std::vector<Token>& tokens, bool withSign) {
  // Works in three steps: count what the section asks for, build the number text, then write the
  // tokens with that text in place of everything from firstDigit to lastDigit.
  int intDigits = 0, intZeros = 0, decDigits = 0, decZeros = 0, percents = 0, scaling = 0, expZeros = 0;
  bool grouping = false, point = false, exponent = false, expPlus = false, hashInt = false;
  size_t firstDigit = tokens.size(), lastDigit = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case Kind::Digit:
        if (exponent) {
          ++expZeros;
        } else if (point) {
          ++decDigits;
          // "0" and "?" demand a digit; "#" shows one only when it matters.
          decZeros += t.text != "#";
        } else {
          ++intDigits;
          intZeros += t.text != "#";
          hashInt |= t.text == "#";
        }
        firstDigit = std::min(firstDigit, i);
        lastDigit = i;
        break;
      case Kind::Point:
        if (exponent) return std::nullopt;
        point = true;
        firstDigit = std::min(firstDigit, i);
        lastDigit = std::max(lastDigit, i);
        break;
      case Kind::Comma: {
        bool nextIsDigit = i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Digit;
        // Between digits a comma asks for thousands groups, as in "#,##0"; at their end it scales,
        // so 2500000 under "0,," is 2.5 and shows 3.
        if (!point && !exponent && intDigits > 0 && nextIsDigit) {
          grouping = true;
        } else if (intDigits > 0 && !nextIsDigit) {
          ++scaling;  // a comma after the digits divides by a thousand
        } else {
          continue;
        }
        lastDigit = std::max(lastDigit, i);
        break;
      }
      case Kind::Percent:
        ++percents;
        break;
      case Kind::Exponent:
        exponent = true;
        expPlus = t.text == "+";
        break;
      case Kind::Literal:
      case Kind::Text:
        break;
      default:
        return std::nullopt;
    }
  }
  if (firstDigit == tokens.size()) {
    // Only literals: the section shows them alone.
    std::string out;
    for (const auto& t : tokens) out += t.kind == Kind::Literal ? t.text : t.kind == Kind::Percent ? "%" : "";
    return out;
  }

  // 0.125 under "0%" becomes 12.5 and shows 13%.
  double v = std::fabs(value) * std::pow(100.0, percents) / std::pow(1000.0, scaling);
  std::string number;
  if (exponent) {
    int exp = 0;
    if (v != 0) exp = static_cast<int>(std::floor(std::log10(v)));
    // A "#" among several integer places asks for exponents in steps: "##0.0E+0" has step 3, so
    // 12345 gets exponent 3 and shows 12.3E+3.
    int step = hashInt && intDigits > 1 ? intDigits : 1;
    int lead = step > 1 ? 1 : std::max(intDigits, 1);
    // floor keeps negative exponents right: 0.5 has -1, which goes down to -3 and gives 500.0E-3.
    // Without steps, two integer zeros lower the exponent by one.
    exp = step > 1 ? static_cast<int>(std::floor(static_cast<double>(exp) / step)) * step : exp - (lead - 1);
    double mant = v == 0 ? 0 : v / std::pow(10.0, exp);
    auto [whole, frac] = fixed(significant15(mant), decDigits);
    // 9.996 under "0.00E+00" rounds to 10.00, one digit too many, so it is divided again with
    // exponent 1 and gives 1.00E+01.
    if (v != 0 && static_cast<int>(whole.size()) > std::max(lead, step)) {  // rounding carried over
      exp += step;
      std::tie(whole, frac) = fixed(significant15(v / std::pow(10.0, exp)), decDigits);
    }
    if (static_cast<int>(whole.size()) < intZeros) whole.insert(0, static_cast<size_t>(intZeros) - whole.size(), '0');
    while (static_cast<int>(frac.size()) > decZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    // The point stays even when no decimals are left.
    number = whole + (point ? "." + frac : "");
    std::string e = fmt::format("{:0{}}", std::abs(exp), std::max(expZeros, 1));
    number += "E" + std::string(exp < 0 ? "-" : expPlus ? "+" : "") + e;
  } else {
    auto [whole, frac] = fixed(significant15(v), decDigits);
    while (static_cast<int>(frac.size()) > decZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    if (static_cast<int>(whole.size()) < intZeros) whole.insert(0, static_cast<size_t>(intZeros) - whole.size(), '0');
    // Done after the padding, so added zeros are grouped too: 5 under "0,000" is 0,005.
    if (grouping) whole = grouped(whole);
    number = whole + (point ? "." + frac : "");
  }
  // A value rounded away loses its minus: -0.004 under "0.00" is 0.00.
  bool zero = number.find_first_of("123456789") == std::string::npos;

  std::string out;
  if (withSign && value < 0 && !zero) out.push_back('-');
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (i == firstDigit) out += number;
    if (i >= firstDigit && i <= lastDigit) continue;
    if (t.kind == Kind::Literal) out += t.text;
    if (t.kind == Kind::Percent) out += "%";
    if (t.kind == Kind::Text) out += generalNumber(value);
  }
  return out;
}

}  // namespace

// The codes that workbooks use by number without storing their text. An id without one gives "",
// which formatNumber shows as General.
std::string_view builtinNumberFormat(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
  }
}

// Writes every digit needed to read the same double back and never an exponent: 1e21 is a 1 with
// 21 zeros.
std::string plainNumber(double value) {
  if (!std::isfinite(value)) return "0";
  std::string s = plain(shortestDecimal(value));
  return (value < 0 && s != "0" ? "-" : "") + s;
}

// Like plainNumber but rounded to 15 significant digits, so 0.1 + 0.2 is 0.3 here and
// 0.30000000000000004 there.
std::string generalNumber(double value) {
  if (!std::isfinite(value)) return "0";
  std::string s = plain(significant15(value));
  return (value < 0 && s != "0" ? "-" : "") + s;
}

std::string formatNumber(double value, std::string_view code, bool date1904) {
  if (!std::isfinite(value)) return generalNumber(value);
  auto parts = sections(code);
  // Sections are for positive, negative and zero, in this order; with fewer of them the first
  // serves for what has none.
  size_t pick = 0;
  if (value < 0 && parts.size() >= 2) {
    pick = 1;
  } else if (value == 0 && parts.size() >= 3) {
    pick = 2;
  }
  bool withSign = pick == 0;  // the negative section shows the number without its sign
  std::string_view section = parts[pick];
  // An empty section hides the value: "0;;" shows nothing for -5 and for 0.
  if (base::isBlank(section) && parts.size() > 1) return "";
  auto tokens = tokenize(section);
  if (!tokens || tokens->empty()) return generalNumber(value);
  bool isDate = false, general = false, digits = false;
  for (const auto& t : *tokens) {
    isDate |= t.kind == Kind::Date || t.kind == Kind::AmPm || t.kind == Kind::Elapsed;
    general |= t.kind == Kind::General;
    digits |= t.kind == Kind::Digit;
  }
  // Fractions ("# ?/?") are beyond this reader: General shows the number instead.
  for (size_t i = 0; i < tokens->size(); ++i) {
    if ((*tokens)[i].kind == Kind::Literal && base::contains((*tokens)[i].text, "/") && digits && !isDate) {
      return generalNumber(value);
    }
  }
  if (general) {
    std::string out;
    for (const auto& t : *tokens) {
      if (t.kind == Kind::Literal) out += t.text;
      // -5 under "General;(General)" is (5).
      if (t.kind == Kind::General) out += withSign ? generalNumber(value) : generalNumber(std::fabs(value));
    }
    return out;
  }
  if (isDate) {
    // Negative values and those past the last date give nullopt.
    if (auto s = formatDate(value, *tokens, date1904)) return *s;
    return generalNumber(value);
  }
  bool textOnly = true;
  for (const auto& t : *tokens) textOnly &= t.kind == Kind::Text || t.kind == Kind::Literal;
  // With "@" the number appears alone as General; literals without "@" go on to formatPlainNumber,
  // which shows them.
  if (textOnly && section.find('@') != std::string_view::npos) return generalNumber(value);
  if (auto s = formatPlainNumber(value, *tokens, withSign)) return *s;
  return generalNumber(value);
}

}  // namespace velunor::document
