#pragma once
// Text helpers shared by every package: Go-style quoting, trimming, UTF-8 safe cuts, case folds.
#include <string>
#include <string_view>
#include <vector>

namespace velunor::base {

// A double-quoted literal with backslash escapes, as Go's %q / strconv.Quote writes it.
std::string quote(std::string_view s);

// Unicode white space at both ends removed.
std::string_view trimSpace(std::string_view s);
// Unicode White_Space, the characters trimSpace removes.
bool isUnicodeSpace(char32_t r);
std::string trim(std::string_view s);
bool isBlank(std::string_view s);
// The pieces of s between runs of Unicode white space; none for a blank text.
std::vector<std::string_view> fields(std::string_view s);

std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);
// Unicode simple case folding for the Latin, Greek and Cyrillic ranges; ASCII elsewhere.
std::string toLowerUnicode(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Length of the longest prefix of s of at most `limit` bytes that ends on a character boundary.
size_t utf8CutPoint(std::string_view s, size_t limit);
std::string_view utf8Prefix(std::string_view s, size_t limit);
bool validUtf8(std::string_view s);
// Invalid bytes replaced by U+FFFD (one per maximal invalid subsequence, as Go does per byte).
std::string toValidUtf8(std::string_view s);
// Decodes one character at s[i]; returns the code point (0xFFFD for an invalid byte) and its length.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i);
void appendRune(std::string& out, char32_t r);
size_t runeCount(std::string_view s);

}  // namespace velunor::base
