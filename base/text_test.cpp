#include "base/text.hpp"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

TEST(Quote, EscapesLikeGo) {
  EXPECT_EQ(quote("a\"b"), R"("a\"b")");
  EXPECT_EQ(quote("C:\\dir"), R"("C:\\dir")");
  EXPECT_EQ(quote("\n\t\x01"), R"("\n\t\x01")");
  EXPECT_EQ(quote("\xff"), R"("\xff")");
  EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(Utf8, CutsOnCharacterBoundaries) {
  std::string s = "ab\xc3\xa9" "cd";  // a b é c d
  EXPECT_EQ(utf8Prefix(s, 3), "ab");
  EXPECT_EQ(utf8Prefix(s, 4), "ab\xc3\xa9");
  EXPECT_EQ(utf8Prefix(s, 100), s);
  EXPECT_EQ(toValidUtf8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(trimSpace("\xc2\xa0 x \n"), "x");
}

// Characters are counted as decoding finds them (a byte that is none counts one), wherever an
// ASCII run begins or ends against the eight-byte steps.
TEST(Utf8, CountsCharactersAcrossAsciiRuns) {
  struct Case {
    std::string text;
    size_t chars;
  } cases[] = {
      {"", 0},
      {"abcdefg", 7},
      {"abcdefgh", 8},
      {"abcdefghijklmnopq", 17},
      {"abcdefg\xc3\xa9", 8},                       // é across the first step
      {"\xe2\x82\xac" "abcdefghij" "\xf0\x9f\x98\x80z", 13},  // € … 😀 z
      {"abcdefgh\xffijklmnop\x80", 18},             // invalid bytes, each one
      {"abcdefgh\xe2\x82", 10},                     // a cut-off character: two invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(runeCount(c.text), c.chars) << quote(c.text);
}

TEST(Fields, SplitsAtRunsOfUnicodeSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(fields("  a\t\tb\xe3\x80\x80" "c \n"), (V{"a", "b", "c"}));  // U+3000 separates
  EXPECT_EQ(fields(" \xc2\xa0 "), V{});
  EXPECT_EQ(fields("\xe3\x80\x90x"), V{"\xe3\x80\x90x"});  // a marker is no space
}

TEST(Fold, ComparesWithoutCase) {
  EXPECT_TRUE(equalFold(".TARNIK", ".tarnik"));
  EXPECT_TRUE(equalFold("\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(equalFold("a", "b"));
  // Capital I with dot lowers to a plain i, never to the dotless one.
  EXPECT_EQ(toLowerUnicode("\xc4\xb0STANBUL"), "istanbul");
  EXPECT_FALSE(equalFold("\xc4\xb0", "\xc4\xb1"));
}

}  // namespace
}  // namespace velunor::base
