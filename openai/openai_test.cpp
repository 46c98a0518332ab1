/*
 * Checks argument repair, its helpers and the conversion in both directions. Repair cases go
 * through parseCompletionToolArguments and are compared as compact text, which makes key order
 * part of the check. Helper tests call the single steps directly, to show what each one refuses by
 * itself. The conversion test builds runner calls, sends them out, reads others back and finishes
 * with a trip through JSON.
 */
#include "openai/openai.hpp"

#include <gtest/gtest.h>

#include "api/marshal.hpp"

namespace velunor::openai {
namespace {

// Arguments as compact JSON text in their decoded key order, or "error".
std::string parsed(std::string_view raw) {
  auto r = parseCompletionToolArguments(raw);
  return r ? r->String() : "error";
}

TEST(ArgumentRepair, Cases) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  // "repeated key" keeps the first position of "b" but its last value. "array of objects" fails as
  // a whole, and extraction then takes the first object. In "unbalanced quote" the appended brace
  // lands inside the open string, so the text stays invalid.
  const Case cases[] = {
      {"strict", R"({"b":1,"a":"x"})", R"({"b":1,"a":"x"})"},
      {"empty", "", "{}"},
      {"blank", " \n\t ", "{}"},
      {"trailing comma", R"({"a":1,})", R"({"a":1})"},
      {"trailing comma in list", R"({"a":[1,2,]})", R"({"a":[1,2]})"},
      {"comma and blank in list", R"({"a":[1, ]})", R"({"a":[1]})"},
      {"typographic quotes", "{\u201cpath\u201d: \u201c/tmp\u201d}", R"({"path":"/tmp"})"},
      {"missing closing brace", R"({"a":{"b":1})", R"({"a":{"b":1}})"},
      {"missing closing braces", R"({"a":{"b":{"c":1)", R"({"a":{"b":{"c":1}}})"},
      {"json fence", "```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"bare fence", "```\n{\"a\":1}\n```", R"({"a":1})"},
      {"quoted object", R"("{\"a\":\"x\",\"n\":2}")", R"({"a":"x","n":2})"},
      {"quoted with escapes", R"("{\"s\":\"\u00e9\\n\x41\101\"}")", "{\"s\":\"\u00e9\\nAA\"}"},
      {"back-quoted", "`{\"a\":\r\n1}`", R"({"a":1})"},
      {"fenced quoted", "```\n\"{\\\"a\\\":1}\"```", R"({"a":1})"},
      // The fenced text is not trimmed before unquoting, so a line break before the fence spoils it.
      {"fenced quoted, line break", "```\n\"{\\\"a\\\":1}\"\n```", "error"},
      {"prose around", "Sure! Here you go: {\"q\":\"a}b{\"} hope that helps", R"({"q":"a}b{"})"},
      {"escaped quote in string", R"(call {"q":"say \"}\" now"} done)", R"({"q":"say \"}\" now"})"},
      {"nested object in prose", R"(x {"a":{"b":2},"c":3} y)", R"({"a":{"b":2},"c":3})"},
      {"repeated key", R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"array of objects", R"([{"a":1},{"b":2}])", R"({"a":1})"},
      {"bare number", "42", "error"},
      {"array without object", "[1,2]", "error"},
      {"string", R"("hello")", "error"},
      {"unbalanced quote", R"({"a":"x)", "error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.raw), c.want) << c.name;
  }
}

TEST(ArgumentRepair, Helpers) {
  EXPECT_EQ(extractJSONObject("no braces"), "");
  // Two braces open and one closes, so the outer object never ends and the tail stays.
  EXPECT_EQ(extractJSONObject("a {\"x\":{\"y\":1} tail"), "{\"x\":{\"y\":1} tail");
  // The two backslashes form one escaped pair, so the quote after them ends the string and the
  // brace counts.
  EXPECT_EQ(extractJSONObject(R"({"a":"\\"} rest)"), R"({"a":"\\"})");
  // Decoding alone does not look for an object inside other text; only
  // parseCompletionToolArguments adds that step.
  EXPECT_FALSE(decodeToolArguments("{\"a\":1} extra"));
  EXPECT_EQ(parseCompletionToolArguments("nope").error().message(), "invalid tool call arguments");

  struct Literal {
    std::string in;
    const char* out;  // null: a syntax error
  };
  const Literal literals[] = {
      {R"("a\tb")", "a\tb"},
      {R"("\u263a\U0001F600")", "\u263a\U0001F600"},
      {"`raw \\n\r`", "raw \\n"},
      {"'x'", "x"},
      {R"('\'')", "'"},
      {"'xy'", nullptr},
      {"''", nullptr},
      {R"("a"b")", nullptr},
      {"\"line\nbreak\"", nullptr},
      {R"("\'")", nullptr},
      {R"("\400")", nullptr},
      {R"("\uD800")", nullptr},
      {"`a`b`", nullptr},
      {"plain", nullptr},
  };
  for (const auto& l : literals) {
    auto r = unquoteLiteral(l.in);
    if (l.out) {
      ASSERT_TRUE(r) << l.in;
      EXPECT_EQ(*r, l.out) << l.in;
    } else {
      EXPECT_FALSE(r) << l.in;
    }
  }
}

TEST(ToolCallConversion, BothWays) {
  api::ToolCall a;
  a.id = "call_1";
  a.function.index = 3;
  a.function.name = "read_file";
  a.function.arguments.Set("path", "b.txt");
  a.function.arguments.Set("limit", 10);
  // Setting "path" again replaces "b.txt" but keeps its place ahead of "limit", as the text
  // expected below shows.
  a.function.arguments.Set("path", "a.txt");
  api::ToolCall none;
  none.id = "call_2";
  none.function.name = "now";

  auto out = ToToolCalls({a, none});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(api::marshal(out[0]),
            R"({"id":"call_1","index":3,"type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\",\"limit\":10}"}})");
  // Arguments that were never set still give valid JSON text, not an empty string.
  EXPECT_EQ(out[1].function.arguments, "{}");

  // The first call needs its trailing comma dropped; the second is beyond repair. Indexes 5 and 7
  // are there to show that they are not carried over.
  std::vector<ToolCall> in = {
      {"c1", 5, "function", {"search", "{\"q\":\"x\",}"}},
      {"c2", 7, "other", {"broken", "not json at all"}},
  };
  auto back = FromCompletionToolCall(in).value();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, "c1");
  EXPECT_EQ(back[0].function.name, "search");
  EXPECT_EQ(back[0].function.arguments.String(), R"({"q":"x"})");
  EXPECT_EQ(back[1].function.name, "broken");
  // A failed repair must leave an empty object, not absent arguments.
  EXPECT_TRUE(back[1].function.arguments.present());
  EXPECT_EQ(back[1].function.arguments.String(), "{}");
  for (const auto& c : back) EXPECT_EQ(c.function.index, 0);

  // The arguments text is escaped once more inside the outer JSON and must come back unchanged.
  auto decoded = api::unmarshal<ToolCall>(api::marshal(out[0])).value();
  EXPECT_EQ(decoded.function.arguments, out[0].function.arguments);
  EXPECT_EQ(decoded.index, 3);
  // Values of the wrong type are refused, not converted: a number as the id, and an object where
  // arguments text belongs.
  EXPECT_FALSE(api::unmarshal<ToolCall>(R"({"id":5})"));
  EXPECT_FALSE(api::unmarshal<ToolCall>(R"({"function":{"arguments":{"a":1}}})"));
}

}  // namespace
}  // namespace velunor::openai
