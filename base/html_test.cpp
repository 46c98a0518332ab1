/*
 * Checks the small decoder by table, above all that what it does not recognise comes back
 * unchanged.
 */
#include "base/html.hpp"

#include <gtest/gtest.h>

namespace velunor::base {
namespace {

TEST(HTML, UnescapesCharacterReferences) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Tom &amp; Jerry &lt;3&gt;", "Tom & Jerry <3>"},
      {"&quot;q&quot; &#39;a&#x27;", "\"q\" 'a'"},
      {"caf&#233; &#xE9;t&eacute;", "caf\xC3\xA9 \xC3\xA9t&eacute;"},  // unknown names stay
      {"a & b &amp c", "a & b &amp c"},
      {"&#0; &#xD800; &#x110000; &#;", "&#0; &#xD800; &#x110000; &#;"},
      {"&hellip;&nbsp;", "\xE2\x80\xA6\xC2\xA0"},
  };
  // Invalid numbers such as "&#0;" must stay as written here; the decoder with the full table
  // turns them into U+FFFD instead.
  for (const auto& c : cases) EXPECT_EQ(unescapeHTML(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velunor::base
