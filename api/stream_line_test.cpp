#include "api/stream_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace velunor::api {
namespace {

// Whatever a line holds, the value (or the error) is the general parser's, down to the number types.
TEST(StreamLine, ReadsEveryLineAsTheGeneralParser) {
  const std::string longText(70000, 'x');
  std::vector<std::string> lines = {
      R"({"model":"velunor/echo","created_at":"2024-05-01T10:00:00Z","message":{"role":"assistant","content":"hi "},"done":false})",
      R"({"message":{"content":")" + longText + R"("},"done":true,"total_duration":123456789,"eval_count":0})",
      R"({"a":"q\"b\\s\/l\b\f\n\r\t","u":"\u00e9\u2028\uD83D\uDE00\u0000","U":"\u00E9"})",
      "{\"raw\":\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"}",
      R"({"n":[0,-0,-12,18446744073709551615,123456789012345678,1234567890123456789,1.5,2e3,-3E-2]})",
      R"({"n":[0,-0,-12,123456789012345678]})",
      R"({"nested":{"a":[{"b":[[],{}]},null,true,false]}})",
      " \t{\"spaced\" : [ 1 , 2 ] }\r\n ",
      R"({"dup":1,"dup":2})",
      R"({"lone":"\uD800"})", R"({"lone":"\uDC00 x"})", R"({"pair":"\uD800\u0041"})",
      R"({"bad":"\x"})", R"({"bad":"\u12G4"})", "{\"ctl\":\"a\x01b\"}", "{\"tab\":\"a\tb\"}",
      "{\"invalid\":\"\xFF\xFE\"}", "{\"cut\":\"\xE2\x82\"}", "{\"outside\":1\xC3\xA9}", "\xEF\xBB\xBF{}",
      R"({"n":01})", R"({"n":-})", R"({"n":1.})", R"({"a":1,})", R"({"a":1} x)", R"({"a" 1})", "[1,2", "",
      "   ", "null", "true", "\"text\"", "42", "-7", "[]", "{}", "hello", "tru", R"({"deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
      R"({"error":"model crashed","signin_url":"https://example.org/"})"};
  // Objects wide enough to be indexed while read, one of them repeating an early key late.
  std::string wide = "{";
  for (int k = 0; k < 40; ++k) wide += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  lines.push_back(wide + "\"last\":{\"k1\":1}}");
  lines.push_back(wide + "\"k3\":\"again\"}");
  // Each character a string reader stops at, at every offset of its longest steps, in a string long
  // enough for them.
  // Invalid UTF-8 among them: cut, overlong, a surrogate, past U+10FFFF, a lone continuation byte.
  for (std::string special : {"\\\"", "\\\\", "\\n", "\\u00e9", "\x01", "\n", "\xC3\xA9", "\x7f", "\xF0\x9F\x98\x80",
                              "\xE2\x80\xA8", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    for (size_t k = 0; k < 140; ++k)
      lines.push_back(R"({"content":")" + std::string(k, 'a') + special + std::string(300 - k, 'b') + special + R"("})");
  for (const auto& line : lines) {
    auto got = parseStreamLine(line);
    auto want = base::json::parseOrdered(line);
    ASSERT_EQ(got.has_value(), want.has_value()) << line.substr(0, 80);
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message()) << line.substr(0, 80);
      continue;
    }
    EXPECT_EQ(*got, *want) << line.substr(0, 80);
    EXPECT_EQ(base::json::write(*got), base::json::write(*want)) << line.substr(0, 80);
    // Same types all the way down: an unsigned and a signed zero compare equal but are not.
    std::vector<std::string> gotTypes, wantTypes;
    auto types = [](const nlohmann::ordered_json& v, std::vector<std::string>& out, auto& self) -> void {
      out.push_back(std::to_string(static_cast<int>(v.type())));
      if (v.is_structured())
        for (const auto& e : v) self(e, out, self);
    };
    types(*got, gotTypes, types);
    types(*want, wantTypes, types);
    EXPECT_EQ(gotTypes, wantTypes) << line.substr(0, 80);
  }
}

}  // namespace
}  // namespace velunor::api
