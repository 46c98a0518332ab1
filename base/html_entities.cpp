/*
 * Replaces character references in one pass, copying plain text in runs and handing each "&" to a
 * decoder that reports how many bytes it used. Names are found by binary search in a sorted table,
 * first whole and then by shorter prefixes for the old forms without ";". Numbers are clamped and
 * mapped to a valid character, while unknown names are copied unchanged.
 */
#include "base/html_entities.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"

namespace velunor::base {

namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

// The lookup is a binary search, so entries must stay in ascending byte order of their names; one
// out of place could be missed.
constexpr Entity kEntities[] = {
#include "base/html_entities_table.inc"
};

// Legacy names without ";" are at most this long.
constexpr size_t kLongestEntityWithoutSemicolon = 6;

// Indexed by the code minus 0x80: "&#128;" takes entry 0, the euro sign U+20AC.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const Entity* lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != std::end(kEntities) && it->name == name ? it : nullptr;
}

// Plain range checks cover ASCII only and do not depend on the locale, unlike std::isalnum.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at s[0] == '&' into out; returns the bytes consumed.
size_t decodeOne(std::string_view s, std::string& out) {
  if (s.size() <= 1) {
    out += '&';
    return 1;
  }
  size_t i = 1;
  if (s[i] == '#') {
    ++i;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    uint32_t x = 0;
    size_t digits = 0;
    while (i < s.size()) {
      char c = s[i++];
      int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d >= 0) {
        // Clamping just above the last code point keeps long numbers from overflowing 32 bits.
        // "&#99999999999;" stays at 0x110000 and becomes U+FFFD below.
        x = std::min<uint32_t>(x * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
        ++digits;
        continue;
      }
      // A semicolon belongs to the reference and is consumed; another character is handed back for
      // the caller to process.
      if (c != ';') --i;
      break;
    }
    if (digits == 0) {  // "&#" or "&#x" without digits is no reference
      out += '&';
      return 1;
    }
    char32_t r = x;
    if (x >= 0x80 && x <= 0x9F) {
      r = kWindows1252[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      r = 0xFFFD;
    }
    appendRune(out, r);
    return i;
  }
  while (i < s.size()) {
    char c = s[i++];
    if (isAlnum(c)) continue;
    if (c != ';') --i;
    break;
  }
  // Includes the ";" when there was one, since the table keeps both spellings as separate names.
  std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (const Entity* e = lookup(name)) {
      out += e->text;
      return i;
    }
    // A legacy name without ";" may stand at the start of a longer run of letters.
    size_t maxLen = std::min(name.size() - 1, kLongestEntityWithoutSemicolon);
    // Longest prefix first. For "&notit;" the name is "notit;"; "notit" and "noti" are not found,
    // "not" is, so 4 bytes are consumed and "it;" remains as text.
    for (size_t j = maxLen; j > 1; --j) {
      if (const Entity* e = lookup(name.substr(0, j))) {
        out += e->text;
        return j + 1;
      }
    }
  }
  // At least the "&" is consumed, so the caller's loop moves forward even when no name follows.
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

std::string decodeHTMLEntities(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, amp));
  out.reserve(s.size());
  for (size_t i = amp; i < s.size();) {
    if (s[i] == '&') {
      i += decodeOne(s.substr(i), out);
    } else {
      size_t next = s.find('&', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

}  // namespace velunor::base
