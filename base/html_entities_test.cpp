/*
 * Compares decoded text with expected UTF-8 bytes for named, legacy, decimal and hexadecimal
 * references, including the ones that must be replaced or left alone.
 */
#include "base/html_entities.hpp"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

TEST(HTMLEntities, DecodesTheWholeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tom &amp; Jerry &lt;3&gt;", "Tom & Jerry <3>"},
      {"caf&eacute; &Eacute;t&eacute;", "caf\xC3\xA9 \xC3\x89t\xC3\xA9"},
      {"&amp &lt &copy 2026", "& < \xC2\xA9 2026"},        // legacy forms without ";"
      {"&ampx &notit; &notin;", "&x \xC2\xACit; \xE2\x88\x89"},  // longest legacy prefix, full names first
      {"&NotEqualTilde; &nGt;", "\xE2\x89\x82\xCC\xB8 \xE2\x89\xAB\xE2\x83\x92"},  // two code points
      {"&#233;&#xE9;&#XE9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&#128; &#x9F;", "\xE2\x82\xAC \xC5\xB8"},          // Windows-1252 fix-ups
      {"&#0; &#xD800; &#x110000; &#99999999999;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"&#; &#x; &# &#1 & &unknown; &;", "&#; &#x; &# \x01 & &unknown; &;"},
      {"no references", "no references"},
      {"trailing &", "trailing &"},
  };
  // The input is printed on a mismatch, because the cases share this one assertion. The oversized
  // decimal case also shows that clamping gives U+FFFD instead of a wrapped number.
  for (auto [in, want] : cases) EXPECT_EQ(decodeHTMLEntities(in), want) << in;
}

}  // namespace
}  // namespace velunor::base
