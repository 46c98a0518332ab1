/*
 * Decodes and encodes UTF-8 and builds text helpers on top. decodeRune is the centre: the loops
 * that use it move on by the length it returns, which is at least 1, so they also get through
 * malformed input. trimSpace, utf8Prefix and fields return views into the caller's text, which
 * must outlive them. No state is kept between calls.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velunor::base {

// i must be below s.size(), as the first byte is read unchecked. The multi-byte branches test the
// lead byte, the bytes left and the continuation bytes before combining them: C3 A9 gives (3 << 6)
// | 0x29 = 0xE9 with length 2.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size() - i;
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && cont(i + 1)) return {char32_t(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && cont(i + 1) && cont(i + 2)) {
    char32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // Refuses overlong forms and surrogates, which fall through to the invalid result: E0 80 80
    // would give 0.
    if (r >= 0x800 && !(r >= 0xD800 && r <= 0xDFFF)) return {r, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    // F4 can lead past the last code point: F4 90 80 80 would give 0x110000.
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {0xFFFD, 1};
}

// The reverse of decodeRune: 0xE9 becomes C3 A9. Surrogates and values above 0x10FFFF are not
// refused, so the caller must pass a valid code point.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

static bool isInvalidAt(std::string_view s, size_t i, size_t& len) {
  auto [r, n] = decodeRune(s, i);
  len = n;
  return r == 0xFFFD && n == 1 && !(s.substr(i, 3) == "\xEF\xBF\xBD");
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    if (isInvalidAt(s, i, n)) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    if (isInvalidAt(s, i, n)) {
      // One replacement per bad byte: a text ending in the cut-off pair E2 82 gets two.
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    // Runs of ASCII, most of any text a model reads, are counted eight bytes at a time.
    for (uint64_t word; i + 8 <= s.size(); i += 8, count += 8) {
      // memcpy reads the eight bytes at whatever alignment. A high bit means a non-ASCII byte is
      // among them, and one character is then taken singly before words are tried again.
      // "abcdefgh" followed by "é" counts 8 + 1 = 9.
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
    }
    if (i == s.size()) break;
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decodeRune(s, i).second;
  }
  return count;
}

size_t utf8CutPoint(std::string_view s, size_t limit) {
  if (limit >= s.size()) return s.size();
  // With "aé" and a limit of 2, s[2] is a continuation byte, so the cut moves to 1. A text of
  // continuation bytes alone brings it down to 0.
  size_t cut = limit;
  // Back off over continuation bytes to the start of the character that straddles the limit.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string_view utf8Prefix(std::string_view s, size_t limit) { return s.substr(0, utf8CutPoint(s, limit)); }

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [r, n] = decodeRune(s, start);
    if (!isUnicodeSpace(r)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    auto [r, n] = decodeRune(s, k);
    // A decoded length that stops short of end means malformed bytes at the tail; they are kept
    // and trimming stops.
    if (k + n != end || !isUnicodeSpace(r)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string trim(std::string_view s) { return std::string(trimSpace(s)); }
bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means no piece is open; one still open at the end of the text is added after the loop.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (isUnicodeSpace(r)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  // Bytes above 0x7F lie outside the range, so UTF-8 sequences pass unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Maps by ranges. Some blocks keep capitals a fixed distance from small letters (0xC9 + 32 = 0xE9,
// 0x401 + 80 = 0x451), others alternate the two, and the range decides whether the capital is even
// or odd: 0x100 goes to 0x101, but 0x139 to 0x13A. A code point outside the ranges comes back
// unchanged.
static char32_t lowerRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r < 0x80) return r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r == 0x130) return 'i';  // capital I with dot; its neighbour pairs would give the dotless i
  if ((r >= 0x100 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) return (r % 2 == 0) ? r + 1 : r;
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r % 2 == 1) ? r + 1 : r;
  if (r == 0x178) return 0xFF;
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  return r;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    if (r == 0xFFFD && n == 1) {
      // Bad bytes are copied as they are, so equalFold can still tell apart texts that differ in
      // them.
      out.push_back(s[i]);
    } else {
      appendRune(out, lowerRune(r));
    }
    i += n;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (equalFoldAscii(a, b)) return true;
  // Two ASCII texts fold no further: this is the common miss of a key lookup, spared two copies.
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) return false;
  // Byte lengths may differ and still match: U+0130 takes two bytes and lowers to "i".
  return toLowerUnicode(a) == toLowerUnicode(b);
}

bool startsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool endsWith(std::string_view s, std::string_view p) { return s.ends_with(p); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Separators at the ends or side by side give empty pieces: "a,,b" gives "a", "" and "b". An empty
// text gives one empty piece, but none when sep is empty too, since that splits into characters.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t n = decodeRune(s, i).second;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at start again and again without moving on.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start)).append(to);
    // Continues after the match in s, so text put in by to is not searched again.
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// Decides what quote writes as it stands. Besides control characters it refuses invisible or
// direction-changing ones, such as U+200B and U+202E, so they show up as escapes.
static bool isPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r > 0x10FFFF) return false;
  return true;
}

std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decodeRune(s, i);
    // A byte that is not valid UTF-8 stays visible: 0xFF becomes \xff.
    if (r == 0xFFFD && n == 1 && s.substr(i, 3) != "\xEF\xBF\xBD") {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out.append("\\x").push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      i += 1;
      continue;
    }
    // Advances before the switch, whose continue statements go straight to the next character.
    i += n;
    switch (r) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
      default: break;
    }
    if (isPrintRune(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      out.append("\\x").push_back(hex[r >> 4]);
      out.push_back(hex[r & 15]);
    } else if (r < 0x10000) {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(r >> shift) & 15]);
    } else {
      out.append("\\U");
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(hex[(r >> shift) & 15]);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velunor::base
