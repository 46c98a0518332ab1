/*
 * Pins the exact bytes the JSON writer produces and the values and error texts the reader gives
 * back. Expected results are either literals or computed at run time: the direct text normaliser
 * is held to parsing followed by writing, and the ordered reader to nlohmann's own parser.
 * Failures are expected as error values, so a refused text is checked by its message or kind.
 * Several tests loop over a table and stream the input into the assertion, which identifies the
 * failing row.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace velunor::base::json {
namespace {

// Both objects get b before a, so the differing outputs come from the container alone: insertion
// order for OJson, sorted keys for Json.
TEST(JsonWrite, KeysKeepContainerOrder) {
  OJson o;
  o["b"] = 1;
  o["a"] = 2;
  EXPECT_EQ(write(o), R"({"b":1,"a":2})");
  Json j;
  j["b"] = 1;
  j["a"] = 2;
  EXPECT_EQ(write(j), R"({"a":2,"b":1})");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  } cases[] = {
      {"<a & b>", true, R"("\u003ca \u0026 b\u003e")"},
      {"<a & b>", false, R"("<a & b>")"},
      {"line\nnext\ttab\"q\\", true, R"("line\nnext\ttab\"q\\")"},
      {std::string("\x01", 1), true, R"("\u0001")"},
      {"bad\xff\xfe", true, R"("bad\ufffd\ufffd")"},
      {"\xe2\x80\xa8", true, R"("\u2028")"},
      {"caf\xc3\xa9", true, "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(writeString(c.in, c.html), c.want) << c.in;
}

TEST(JsonWrite, NumbersAsGoWritesThem) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1.0, "1"}, {1.5, "1.5"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
               {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {0.000001, "0.000001"}, {-2.25, "-2.25"}, {0, "0"},
               {12345678901234567890.0, "12345678901234567000"}, {-0.0, "-0"}, {123.456, "123.456"},
               {0.00012, "0.00012"}, {1.5e300, "1.5e+300"}};
  for (const auto& c : cases) EXPECT_EQ(writeDouble(c.in), c.want) << c.in;
  // JSON has no NaN, so the writer substitutes null instead of failing.
  EXPECT_EQ(write(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

// Written straight from the text, a JSON value comes out as writing its parsed value gives it.
TEST(JsonWrite, NormalizedTextIsWhatWritingTheParsedValueGives) {
  const char* cases[] = {
      R"({"a" : 1.0, "b": [ 1e2, 12345678901234567890, -1.5E-7, -0 ], "c": {}})", "[1e400]",
      R"( [1, "x<y&z", "\u00e9\ud83d\ude80\u2028", {"k": [[], {}, null]}, true, false] )",
      R"({"a": 1, "b": {"a": 2, "a": 3}, "a": "again"})",  // repeated keys: the later value, the first place
      "\"bad \xff byte\"",
      "123456789012345678901234567890",
      R"({"deep":[[[[["x"]]]]]})",
      "not json", "", "   ", "[1,", R"({"a":1} trailing)",
  };
  for (const char* text : cases) {
    auto parsed = parseOrdered(text);
    // The existing content must survive even when the text turns out not to be JSON, because the
    // function appends to the caller's buffer.
    std::string out = "prefix:";
    appendNormalized(out, text);
    EXPECT_EQ(out, "prefix:" + (parsed ? write(*parsed) : std::string("null"))) << text;
  }
  // One level past the deepest nesting that parse accepts, 1000.
  std::string deep = std::string(1001, '[') + std::string(1001, ']');
  std::string out;
  appendNormalized(out, deep);
  EXPECT_EQ(out, "null");
  EXPECT_TRUE(valid(R"({"a":[1]})"));
  EXPECT_TRUE(valid("\"\xff\""));
  for (const auto& bad : {std::string("{"), std::string(" "), deep}) EXPECT_FALSE(valid(bad)) << bad;
}

// Exponents here have at least two digits and start at a million (1e+06), unlike writeDouble,
// which gives 1e-7.
TEST(ValueText, AsGoPrintsDecodedJSON) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "<nil>"},
      {"true", "true"},
      {"\"plain <text>\"", "plain <text>"},
      {"3", "3"},
      {"-2.5", "-2.5"},
      {"100000", "100000"},
      {"1000000", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e100", "1e+100"},
      {"-0.0", "-0"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {"[1, \"a b\", null, [true]]", "[1 a b <nil> [true]]"},
      {R"({"z": {"y": [1, {"b": 2, "a": 1}]}, "a": ""})", "map[a: z:map[y:[1 map[a:1 b:2]]]]"},
  };
  for (const auto& c : cases) {
    auto ordered = parseOrdered(c.json);
    ASSERT_TRUE(ordered) << c.json;
    // The ordered value still holds z before a, so valueText has to sort at every level itself;
    // the Json value below is already sorted.
    EXPECT_EQ(valueText(*ordered), c.want) << c.json;
    EXPECT_EQ(valueText(*parse(c.json)), c.want) << c.json;
  }
}

TEST(JsonWrite, IndentedMatchesTheFileForm) {
  OJson o;
  o["name"] = "x";
  o["list"] = OJson::array({1, 2});
  o["empty"] = OJson::object();
  // An empty object stays as {} on one line even when indenting.
  EXPECT_EQ(writeIndented(o), "{\n  \"name\": \"x\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {}\n}\n");
}

TEST(JsonRead, InvalidUtf8IsReplacedAndErrorsAreValues) {
  auto v = parse("{\"a\":\"x\xff\"}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"].get<std::string>(), "x\xef\xbf\xbd");
  EXPECT_FALSE(parse("{").has_value());
  EXPECT_FALSE(parse("").has_value());
  EXPECT_EQ(parse("").error().message(), "unexpected end of JSON input");
}

TEST(JsonRead, NestingDeeperThanTheLimitIsRefusedNotACrash) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  ASSERT_TRUE(parse(nested(1000, '[', ']')).has_value());
  // The last text never closes its brackets, yet must report the depth error, not an unexpected
  // end.
  for (const std::string& text : {nested(1001, '[', ']'), nested(200000, '[', ']'),
                                  std::string(200000, '[')}) {
    auto v = parseOrdered(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "invalid JSON: exceeded max depth");
  }
  // Brackets inside strings are text, not nesting.
  std::string inString = "[\"" + std::string(20000, '[') + "\\\"\"]";
  // The string holds 20000 brackets and one escaped quote, hence 20001 characters. Taking that
  // escaped quote for the end of the string would misread what follows.
  auto v = parse(inString);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ((*v)[0].get<std::string>().size(), 20001u);
}

// The ordered reader builds what the library's own parser builds, repeated keys included (the
// first place, the later value), and fails with its texts.
TEST(JsonRead, OrderedReadingIsTheLibrarysParse) {
  // The tail must be a member, since every generated one ends in a comma: wide(2, "\"k1\":3")
  // gives {"k0":[0],"k1":[1],"k1":3}.
  auto wide = [](int n, std::string_view tail) {
    std::string s = "{";
    for (int k = 0; k < n; ++k) s += "\"k" + std::to_string(k) + "\":[" + std::to_string(k) + "],";
    return s.append(tail).append("}");
  };
  // Repeated keys are tried in small and large objects, and in two sibling objects sharing key
  // names, where keys remembered from the first must not affect the second.
  const std::string cases[] = {
      R"({"b":1,"a":{"y":[1,{"z":null}],"x":2.5},"c":"t"})", R"({"a":1,"a":2})",
      wide(3, R"("k1":"again")"), wide(40, R"("k1":"again","k39":{"n":1},"k0":[])"), wide(200, R"("end":true)"),
      "[" + wide(30, R"("k2":3)") + "," + wide(30, R"("k29":4)") + "]", "[1,2,[3]]", "\"x\"", "7",
      R"({"a":1,})", R"({"a":1} x)", "[1,", R"({"a" 1})", "nul",
  };
  for (const auto& text : cases) {
    auto got = parseOrdered(text);
    std::optional<OJson> want;
    std::string wantError;
    try {
      want = OJson::parse(text);
    } catch (const nlohmann::json::exception& e) {
      wantError = e.what();
      // Drops the library's bracketed exception id, up to and including the first "] ", and puts
      // the reader's own prefix in its place.
      wantError = "invalid JSON: " + wantError.substr(wantError.find("] ") + 2);
    }
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) {
      // Comparing written bytes also checks member order.
      EXPECT_EQ(write(*got), write(*want)) << text;
    } else {
      EXPECT_EQ(got.error().message(), wantError) << text;
    }
  }
}

// The same text is read before and after the cancel, so the second failure can only come from the
// context.
TEST(JsonRead, OrderedReadingStopsWhenItsContextEnds) {
  std::string big = "[";
  for (int k = 0; k < 100000; ++k) big += "{\"k\":1},";
  big += "0]";
  auto [ctx, cancel] = Context::background().withCancel();
  ASSERT_TRUE(parseOrdered(big, ctx).has_value());
  cancel();
  auto v = parseOrdered(big, ctx);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().kind(), ErrorKind::Cancelled);
}

TEST(JsonRead, FindFallsBackToCaseInsensitiveKeys) {
  auto v = *parse(R"({"Model":"a","model2":"b"})");
  ASSERT_NE(find(v, "model"), nullptr);
  // The fallback ignores case but still compares whole keys, so model2 is no match.
  EXPECT_EQ(*find(v, "model"), "a");
  EXPECT_EQ(find(v, "missing"), nullptr);
}

TEST(JsonRead, RecordMembers) {
  auto v = *parseOrdered(R"({"Title":"t","url":null,"n":3})");
  std::string title, url = "kept";
  EXPECT_TRUE(readString(v, "Page", "title", title).has_value());
  EXPECT_EQ(title, "t");
  EXPECT_TRUE(readString(v, "Page", "url", url).has_value());
  EXPECT_EQ(url, "kept");
  auto bad = readString(v, "Page", "n", title);
  ASSERT_FALSE(bad.has_value());
  // The message names the key as requested, and the record name serves only as a label in it.
  EXPECT_EQ(bad.error().message(), "cannot read \"n\" of Page: expected string, got number");
  // A default-constructed OJson is null, which passes as a record with no members.
  EXPECT_TRUE(checkRecord(OJson(), "Page").has_value());
  EXPECT_EQ(checkRecord(OJson::array(), "Page").error().message(), "cannot read Page: expected object, got array");
}

}  // namespace
}  // namespace velunor::base::json
