#include "app/tools/browser/devtools.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace velunor::tools::devtools {
namespace {

TEST(RepairLoneSurrogates, ReplacesOnlyUnpairedHalves) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"v":"a\ud83d"})", R"({"v":"a\ufffd"})"},                 // cut after the high half
      {R"({"v":"\ude00b"})", R"({"v":"\ufffdb"})"},                 // a low half alone
      {R"({"v":"\ud83d\u00e9"})", R"({"v":"\ufffd\u00e9"})"},       // high half before a plain escape
      {R"({"v":"\ud83d\ude00"})", R"({"v":"\ud83d\ude00"})"},       // a pair stays
      {R"({"v":"\\ud83d"})", R"({"v":"\\ud83d"})"},                 // an escaped backslash, no escape
      {R"({"v":"\ud83d\ud83d\ude00"})", R"({"v":"\ufffd\ud83d\ude00"})"},
      {R"({"v":"\u12"})", R"({"v":"\u12"})"},                       // too short: left to the parser
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(repairLoneSurrogates(c.in), c.want) << c.in;

  auto parsed = base::json::parseOrdered(repairLoneSurrogates(R"({"v":"x\ud83d"})"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)["v"], "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velunor::tools::devtools
