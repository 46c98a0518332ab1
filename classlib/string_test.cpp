/*
 * Checks the string classes by their visible results: text, length, size of the buffer and, for
 * empty strings, the buffer's address. Most groups run a table or a chain of steps. The text is
 * compared through a helper that honours the counted length, and a second helper checks the
 * terminators after changes. Exact capacities are part of what is tested, so another growth policy
 * would fail here even with the right texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "sorbel.h"

namespace {

// Built with the length, so bytes behind an embedded zero take part in the comparison.
std::string str(const WString& s) { return std::string(s, s.length()); }

void expectInvariants(const WString& s) {
  // Has to stop the helper when it fails, because the lines below index the buffer on the strength
  // of it.
  ASSERT_GE(s.getBufLength(), s.length() + 1);
  EXPECT_EQ(s.getBuf()[s.length()], 0);
  EXPECT_EQ(s.getBuf()[s.getBufLength() - 1], 0);
}

TEST(WString, EmptyStringsShareOneTextAndHoldNoBlock) {
  WString a, b;
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.getBufLength(), 1u);
  // Equal addresses show that neither string allocated a block.
  EXPECT_EQ(a.getBuf(), b.getBuf());

  WString filled("abc");
  filled.resize(0);
  EXPECT_EQ(filled.length(), 0u);
  EXPECT_EQ(filled.getBufLength(), 1u);
  EXPECT_EQ(filled.getBuf(), a.getBuf());
  filled.clear().truncate(5);  // nothing to write into
  EXPECT_EQ(filled.length(), 0u);
  EXPECT_EQ(WString(0u).getBuf(), a.getBuf());
  EXPECT_EQ(WString("", 0).getBuf(), a.getBuf());
}

// One string goes through the whole table, so the order matters: each capacity follows from the
// step before. "x" still has 4 because assigning does not shrink, while resize(1) brings it down
// to 2.
TEST(WString, GrowsExactlyAndShrinksOnlyOnResize) {
  WString s;
  struct Step {
    const char* what;
    std::function<void(WString&)> apply;
    const char* text;
    uint32_t capacity;
  };
  const Step steps[] = {
      {"append ab", [](WString& s) { s.append("ab"); }, "ab", 3},
      {"append c", [](WString& s) { s += "c"; }, "abc", 4},
      {"assign shorter", [](WString& s) { s = "x"; }, "x", 4},
      {"append one byte", [](WString& s) { s.append('y'); }, "xy", 4},
      {"resize larger keeps text", [](WString& s) { s.resize(10); }, "xy", 11},
      {"resize below length cuts", [](WString& s) { s.resize(1); }, "x", 2},
      {"truncate is limited to the room", [](WString& s) { s.truncate(2); }, "x", 2},
      {"assign longer", [](WString& s) { s.assign("hello"); }, "hello", 6},
      {"fill", [](WString& s) { s.fill('z'); }, "zzzzz", 6},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply(s);
    EXPECT_EQ(str(s), step.text);
    EXPECT_EQ(s.getBufLength(), step.capacity);
    expectInvariants(s);
  }

  WString reserved(5u);
  EXPECT_EQ(reserved.length(), 0u);
  EXPECT_EQ(reserved.getBufLength(), 6u);
  // Filled through the buffer, then given its length; the length is limited to the room.
  std::memcpy(reserved.getBuf(), "abcdef", 6);
  reserved.truncate(reserved.getBufLength());
  // The room is 6, so a length of 6 is limited to 5 and the terminator replaces the "f".
  EXPECT_EQ(str(reserved), "abcde");
  expectInvariants(reserved);
}

TEST(WString, OwnTextAsSourceIsReadBeforeTheBufferMoves) {
  WString s("abc");
  // Needs 7 bytes where 4 are there, so the source block is reallocated during its own append.
  s.append(s);
  EXPECT_EQ(str(s), "abcabc");
  s += s;
  EXPECT_EQ(str(s), "abcabcabcabc");
  // The source starts at byte 9 of 12 and the block has to grow from 13 to 16 bytes, so the
  // pointer must follow it.
  s.append(static_cast<const char*>(s) + 9);
  EXPECT_EQ(str(s), "abcabcabcabcabc");
  s.assign(static_cast<const char*>(s) + 12, 3);
  EXPECT_EQ(str(s), "abc");
  // Bytes 1 and 2 move to 0 and 1. Source and target overlap, which memcpy would not allow.
  s.assign(static_cast<const char*>(s) + 1);
  EXPECT_EQ(str(s), "bc");
  s.substring(1, s);
  EXPECT_EQ(str(s), "c");
  s = s;
  EXPECT_EQ(str(s), "c");
}

TEST(WString, EmbeddedZerosAreContent) {
  WString z("a\0b", 3);
  EXPECT_EQ(z.length(), 3u);
  EXPECT_EQ(z.charAt(1), 0);
  EXPECT_FALSE(z.equals(WString("a")));
  // Comparing with plain C text ends at the first zero, so this is equal, while the WString
  // comparisons around it also look at the length.
  EXPECT_TRUE(z == "a");
  EXPECT_TRUE("a" == z);
  EXPECT_FALSE(z == WString("a"));
  EXPECT_TRUE(z == WString(z));

  const unsigned char raw[] = {0, 'x', 0};
  WString u(raw, 3);
  EXPECT_EQ(u.length(), 3u);
  u.append("\0y", 2);
  // The expected text needs its length of 5 too, or std::string would end at the leading zero.
  EXPECT_EQ(str(u), std::string("\0x\0\0y", 5));
  WString sum = z + u;
  EXPECT_EQ(sum.length(), 8u);
}

TEST(WString, CharAtIsASignedByteOrMinusOne) {
  WString s("a\xE9");
  EXPECT_EQ(s.charAt(0), 'a');
  // 0xE9 is 233, and 233 - 256 gives -23 as a signed byte.
  EXPECT_EQ(s.charAt(1), -23);
  EXPECT_EQ(s[1], -23);
  EXPECT_EQ(s.charAt(2), -1);
  EXPECT_EQ(s.charAt(-1), -1);
  EXPECT_EQ(WString().charAt(0), -1);
}

// The order is the opposite of what charAt suggests: 0xE9 sorts after "a" even though charAt
// returns it as a negative number.
TEST(WString, ComparesBytesUnsigned) {
  struct Case {
    const char *a, *b;
    int result;
  };
  const Case cases[] = {
      {"a", "b", -1}, {"b", "a", 1}, {"abc", "abc", 0}, {"ab", "abc", -1},
      {"abc", "ab", 1}, {"\xE9", "a", 1}, {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(WString(c.a).compare(c.b), c.result);
    EXPECT_EQ(WString(c.a).compare(WString(c.b)), c.result);
  }
  EXPECT_TRUE(WString("ab").equals("ab"));
  EXPECT_FALSE(WString("ab").equals("abc"));
}

TEST(WString, Searches) {
  WString s("abcabc");
  EXPECT_EQ(s.indexOf("bc"), 1);
  EXPECT_EQ(s.indexOf("cab"), 2);
  EXPECT_EQ(s.indexOf("abcabcd"), -1);
  EXPECT_EQ(s.indexOf("x"), -1);
  EXPECT_EQ(s.lastIndexOf('a'), 3);
  EXPECT_EQ(WString("abb").lastIndexOf('a'), 0);
  EXPECT_EQ(WString().lastIndexOf('a'), -1);
  // Only the bytes in use are searched.
  WString cut("abcd");
  // The terminator overwrites the "c", but the "d" is still in memory behind it. Only a search
  // bounded by the length misses it.
  cut.truncate(2);
  EXPECT_EQ(cut.indexOf("c"), -1);
  EXPECT_EQ(cut.lastIndexOf('d'), -1);

  EXPECT_TRUE(s.startsWith("abc"));
  EXPECT_TRUE(s.startsWith(""));
  EXPECT_FALSE(s.startsWith("abcabcd"));
  EXPECT_TRUE(s.startsWith('a'));
  EXPECT_TRUE(WString("\xE9").startsWith(-23));
  // The first byte of an empty string is its terminator.
  EXPECT_TRUE(WString().startsWith(0));
}

TEST(WString, Substrings) {
  struct Case {
    uint32_t start, end;
    const char* out;
  };
  const Case cases[] = {
      {0, 5, "hello"}, {1, 3, "el"}, {2, 2, ""}, {2, 1, ""}, {5, 5, ""}, {0, 6, ""}, {9, 9, ""},
  };
  WString s("hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // Starts with other text so that an empty result proves the output was really overwritten.
    WString out("previous");
    s.substring(c.start, c.end, out);
    EXPECT_EQ(str(out), c.out);
  }
  WString out;
  s.substring(3, out);
  EXPECT_EQ(str(out), "lo");
  s.substring(5, out);
  EXPECT_EQ(str(out), "");
}

TEST(WString, Split) {
  WString left, right;
  EXPECT_TRUE(WString("key = value").split("=", left, right, true));
  EXPECT_EQ(str(left), "key");
  EXPECT_EQ(str(right), "value");

  // Only the first separator counts; the second stays in the right part.
  EXPECT_TRUE(WString("a::b::c").split("::", left, right, false));
  EXPECT_EQ(str(left), "a");
  EXPECT_EQ(str(right), "b::c");

  left = "untouched";
  right = "untouched";
  EXPECT_FALSE(WString("no separator").split("=", left, right, true));
  EXPECT_EQ(str(left), "untouched");
  EXPECT_EQ(str(right), "untouched");

  WString line("name\t=\t value ");
  // The left output is the string being split. Storing "name" in it first would destroy the bytes
  // the right part is still to be cut from.
  EXPECT_TRUE(line.split("=", line, right, true));
  EXPECT_EQ(str(line), "name");
  EXPECT_EQ(str(right), "value");
}

// The table shows that c is trimmed along with the usual blanks in any mixture, that a newline
// goes only when asked for, and that zero bytes are removed at the end but not at the front.
TEST(WString, TrimsBothEnds) {
  struct Case {
    std::string in;
    char c;
    std::string out;
  };
  const Case cases[] = {
      {"x \tab\r x", 'x', "ab"},
      {"  a b  ", ' ', "a b"},
      {"\t\ta", ' ', "a"},
      {"\nab\n", ' ', "\nab\n"},
      {"\nab\n", '\n', "ab"},
      {std::string("ab \0\0", 5), ' ', "ab"},
      {std::string("\0ab", 3), ' ', std::string("\0ab", 3)},
      {" \t\r ", ' ', ""},
      {"", ' ', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    WString s(c.in.data(), static_cast<uint32_t>(c.in.size()));
    s.trim(c.c);
    EXPECT_EQ(str(s), c.out);
    expectInvariants(s);
  }
}

TEST(WString, ChangesInPlace) {
  WString s("Hello, World");
  EXPECT_EQ(str(s.replace('o', '0')), "Hell0, W0rld");
  EXPECT_EQ(str(s.toUpperCase()), "HELL0, W0RLD");
  EXPECT_EQ(str(s.toLowerCase()), "hell0, w0rld");
  // Bytes above 0x7F go to the case functions as unsigned values.
  WString high("A\xC9z");
  // What becomes of 0xC9 depends on the locale, so only the plain letter and the length are
  // checked.
  high.toLowerCase();
  EXPECT_EQ(high.charAt(0), 'a');
  EXPECT_EQ(high.length(), 3u);
  // None of these calls may write into the read-only text that empty strings share.
  WString().toUpperCase().replace('a', 'b').fill('x');
}

TEST(WString, Concatenates) {
  EXPECT_EQ(str(WString("ab") + WString("cd")), "abcd");
  EXPECT_EQ(str(WString("ab") + "cd"), "abcd");
  EXPECT_EQ(str("ab" + WString("cd")), "abcd");
  WString partial;
  partial.assign("hello world", 6, 11);
  EXPECT_EQ(str(partial), "world");
  partial.assign("short", 2, 50);
  EXPECT_EQ(str(partial), "ort");
  partial.assign("short", 9, 12);
  EXPECT_EQ(str(partial), "");
}

TEST(WFormattedString, FormatsIntoTheRoomItHas) {
  std::string long_text(2000, 'q');
  // Index 1023 is the last character that fits into the room of 1024, so finding the "e" there
  // shows that nothing was lost before the cut.
  long_text[1023] = 'e';
  WFormattedString made("%s", long_text.c_str());
  EXPECT_EQ(made.length(), 1024u);
  EXPECT_EQ(made.getBufLength(), 1025u);
  EXPECT_EQ(made.charAt(1023), 'e');
  expectInvariants(made);

  WFormattedString fresh;
  fresh.format("%d-%s", 42, "x");
  EXPECT_EQ(str(fresh), "42-x");
  EXPECT_EQ(fresh.getBufLength(), 1025u);

  // A cut output is terminated inside the room.
  WFormattedString small;
  small = "abc";
  EXPECT_EQ(small.getBufLength(), 4u);
  // The room comes from "abc": 4 bytes, three of them for digits.
  small.format("%d", 123456);
  EXPECT_EQ(str(small), "123");
  expectInvariants(small);
  EXPECT_EQ(std::strlen(small), 3u);

  WFormattedString reserved(5u);
  // The full output is 00000ABC, of which the first five characters fit.
  reserved.format("%.8X", 0xABCu);
  EXPECT_EQ(str(reserved), "00000");

  WFormattedString copy(made);
  EXPECT_EQ(copy.length(), 1024u);
  EXPECT_EQ(copy.getBufLength(), 1025u);
}

TEST(WNumberString, FormatsOneNumberAndKeepsItsKind) {
  WNumberString n(42, "%05d");
  EXPECT_EQ(str(n), "00042");
  EXPECT_EQ(n.getNumberType(), WNumberString::INTEGER);
  // The plain numbers 1 and 3 are checked so that reordering the enumerators gets noticed.
  EXPECT_EQ(n.getNumberType(), 1);
  EXPECT_EQ(n.getBufLength(), 129u);

  // Too large for a signed 32-bit value, but it fits the 32-bit unsigned long of Windows.
  WNumberString u(4000000000ul, "%lu");
  EXPECT_EQ(str(u), "4000000000");
  EXPECT_EQ(u.getNumberType(), 3);

  WNumberString copy(u);
  EXPECT_EQ(copy.getNumberType(), 3);
  copy = n;
  EXPECT_EQ(str(copy), "00042");
  EXPECT_EQ(copy.getNumberType(), 1);
}

}  // namespace
