/*
 * Checks the JSON and text forms of tool calls, schema types and tool definitions. Most cases
 * decode a text, encode the value again and compare it with an exact string, so key order, omitted
 * keys and escaping are all covered. The rest build values in code or feed input that must be
 * refused and look at the error message.
 */
#include "api/tools.hpp"

#include <gtest/gtest.h>

#include "api/marshal.hpp"

namespace velunor::api {
namespace {

// Builds a property with just a type and a description; its other fields keep their defaults and
// drop out of the JSON.
ToolProperty prop(PropertyType type, std::string description = "") {
  ToolProperty p;
  p.type = std::move(type);
  p.description = std::move(description);
  return p;
}

TEST(ToolCallFunctionArguments, KeepInsertionOrderAcrossUpdates) {
  ToolCallFunctionArguments args;
  args.Set("b", 1);
  args.Set("a", "x");
  // Setting "b" again replaces its value but leaves it ahead of "a".
  args.Set("b", 2);
  EXPECT_EQ(args.String(), R"({"b":2,"a":"x"})");
  EXPECT_EQ(args.Len(), 2u);
  std::vector<std::string> order;
  for (const auto& [k, v] : args.All()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
  auto plain = args.ToMap();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->at("b"), 2);
}

TEST(ToolCallFunctionArguments, AbsentWritesEmptyObject) {
  ToolCallFunctionArguments none;
  EXPECT_EQ(none.String(), "{}");
  EXPECT_EQ(none.MarshalJSON(), "{}");
  // ToMap tells an absent map from an empty one, which the text "{}" does not.
  EXPECT_FALSE(none.ToMap().has_value());
  EXPECT_EQ(marshal(ToolCallFunction{0, "noop", {}}), R"({"index":0,"name":"noop","arguments":{}})");
}

TEST(ToolCallFunctionArguments, RepeatedKeyKeepsFirstPositionAndLastValue) {
  ToolCallFunctionArguments args;
  // "a" occurs twice: it keeps its place before "b" and takes the later value, leaving two
  // entries.
  ASSERT_TRUE(args.UnmarshalJSON(R"({"a":1,"b":{"z":1,"y":[1,2]},"a":"last"})"));
  EXPECT_EQ(args.Len(), 2u);
  EXPECT_EQ(args.Get("a").first, "last");
  // Nested objects keep their keys' order too (a row's columns are in the order the model wrote
  // them); numbers as shortest doubles.
  EXPECT_EQ(args.String(), R"({"a":"last","b":{"z":1,"y":[1,2]}})");
  // The same rule holds inside nested objects: the second "Montant" overwrites 12.50 with 3 in
  // second place. The call also replaces everything decoded before it.
  ASSERT_TRUE(args.UnmarshalJSON(R"({"rows":[{"Nom":"Zoé","Montant":12.50,"Date":"2026-12-18","Montant":3}]})"));
  EXPECT_EQ(args.String(), R"({"rows":[{"Nom":"Zoé","Montant":3,"Date":"2026-12-18"}]})");
}

TEST(ToolCallFunctionArguments, NonObjectsFail) {
  // Arguments given as null, as an array, or as a string that itself contains JSON are all
  // refused; no text is unpacked into an object.
  for (const char* in : {R"({"index":0,"name":"f","arguments":null})", R"({"name":"f","arguments":[1]})",
                         R"({"name":"f","arguments":"{}"})"}) {
    auto f = unmarshal<ToolCallFunction>(in);
    ASSERT_FALSE(f.has_value()) << in;
    EXPECT_TRUE(f.error().message().starts_with("json: cannot unmarshal ")) << f.error().message();
  }
}

TEST(ToolCall, DecodesAndEncodesInFieldOrder) {
  // The input has its keys out of field order, one in another case and one unknown. "INDEX" still
  // fills index, "extra" is ignored, and the output follows the field order.
  auto c = unmarshal<ToolCall>(R"({"function":{"arguments":{"q":"x","n":3},"name":"search","INDEX":2},"id":"c1","extra":1})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->function.index, 2);
  EXPECT_EQ(marshal(*c), R"({"id":"c1","function":{"index":2,"name":"search","arguments":{"q":"x","n":3}}})");
  EXPECT_EQ(marshal(ToolCall{}), R"({"function":{"index":0,"name":"","arguments":{}}})");

  // A fraction is not cut down to an int. The message names the innermost field, index, without
  // the path to it.
  auto bad = unmarshal<ToolCall>(R"({"function":{"index":1.5}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "json: cannot unmarshal number 1.5 into field index of type int");
}

TEST(PropertyType, OneNameIsAStringSeveralAnArray) {
  struct Case {
    const char* in;
    std::vector<std::string> names;
    const char* out;
    const char* text;
    const char* ts;
  } cases[] = {
      {R"("string")", {"string"}, R"("string")", "string", "string"},
      {R"(["string","null"])", {"string", "null"}, R"(["string","null"])", "[string null]", "string | null"},
      {R"(["integer","number"])", {"integer", "number"}, R"(["integer","number"])", "[integer number]",
       "number | number"},
      {R"(["object"])", {"object"}, R"("object")", "object", "Record<string, any>"},
      {R"([])", {}, R"([])", "", "any"},
  };
  // Each row is decoded once and checked in four forms. The ["object"] row is the one whose output
  // differs from its input, since a single name is written as a plain string.
  for (const auto& c : cases) {
    auto t = unmarshal<PropertyType>(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->names, c.names) << c.in;
    EXPECT_EQ(marshal(*t), c.out) << c.in;
    EXPECT_EQ(t->String(), c.text) << c.in;
    EXPECT_EQ(prop(*t).ToTypeScriptType(), c.ts) << c.in;
  }
  // The last input fails on its second element alone: one wrong element refuses the whole list.
  for (const char* bad : {"5", "true", R"({"a":1})", R"(["a",1])"}) {
    EXPECT_FALSE(unmarshal<PropertyType>(bad).has_value()) << bad;
  }
  EXPECT_EQ(unmarshal<PropertyType>("5").error().message(), "json: cannot unmarshal number into value of type []string");
}

TEST(ToolProperty, TypeScriptRendering) {
  struct Case {
    ToolProperty p;
    const char* want;
  } cases[] = {
      {prop({"string"}), "string"},
      {prop({"number"}), "number"},
      {prop({"integer"}), "number"},
      {prop({"boolean"}), "boolean"},
      {prop({"null"}), "null"},
      {prop({"array"}), "any[]"},
      {prop({"object"}), "Record<string, any>"},
      {prop({"date"}), "any"},
      {prop({}), "any"},
      {prop({"string", "array", "bogus"}), "string | any[] | any"},
  };
  // The last row shows that an unknown name adds "any" to the union and does not replace the names
  // beside it.
  for (const auto& c : cases) EXPECT_EQ(c.p.ToTypeScriptType(), c.want) << c.p.type.String();

  ToolProperty any;
  any.type = {"object"};  // AnyOf wins over Type
  any.anyOf = {prop({"string"}), prop({"integer", "null"})};
  EXPECT_EQ(any.ToTypeScriptType(), "string | number | null");
}

TEST(ToolFunctionParameters, PropertiesNullWhenAbsentAndOrderedAtEveryDepth) {
  EXPECT_EQ(ToolFunctionParameters{"object"}.String(), R"({"type":"object","properties":null})");
  ToolFunctionParameters p{"object"};
  p.properties = ToolPropertiesMap();  // present reference, absent map
  EXPECT_EQ(p.String(), R"({"type":"object","properties":null})");
  // New() makes the map present, which turns null into {}.
  p.properties = ToolPropertiesMap::New();
  EXPECT_EQ(p.String(), R"({"type":"object","properties":{}})");

  // Written just as the encoder writes it, so input and output can be compared whole: fields in
  // output order, nothing empty, and the keys of "$defs" already sorted, because Json sorts them.
  // The properties "z" before "y" and "b" before "a" would show any sorting of the ordered maps.
  const std::string nested =
      R"({"type":"object","$defs":{"a":1,"b":2},"required":["z"],"properties":{"z":{"type":"object","properties":)"
      R"({"b":{"type":"string"},"a":{"anyOf":[{"type":"string"},{"type":"null"}]}},"required":["b"]},)"
      R"("y":{"type":"array","items":{"type":"string"},"enum":[1,"two",null]}}})";
  auto decoded = unmarshal<ToolFunctionParameters>(nested);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->String(), nested);
  auto [z, ok] = decoded->properties->Get("z");
  ASSERT_TRUE(ok);
  std::vector<std::string> order;
  z.properties->All([&](const std::string& k, const ToolProperty&) {
    order.push_back(k);
    return true;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

TEST(ToolProperty, SchemasNestedToTheReadersLimitDecodeAndDeeperOnesFail) {
  // Each schema level is two JSON levels: the property and its "properties" map.
  auto nested = [](int levels) {
    // nested(1) is {"type":"object","properties":{"a":{}}}: each level opens two objects around
    // the innermost {}.
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"type":"object","properties":{"a":)";
    s += "{}";
    for (int i = 0; i < levels; ++i) s += "}}";
    return s;
  };
  // 499 levels make 2 * 499 + 1 = 999 nested objects, and 5000 levels make 10001.
  auto deepest = unmarshal<ToolProperty>(nested(499));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
  EXPECT_EQ(marshal(*deepest), nested(499));
  auto tooDeep = unmarshal<ToolProperty>(nested(5000));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().message(), "invalid JSON: exceeded max depth");
}

TEST(Tools, StringIsTheJsonText) {
  Tool t{"function", nullptr, {"lookup", "Find <things>", {"object"}}};
  // The optional has to be set before -> may be used on it; the Set that follows then makes the
  // absent map present.
  t.function.parameters.properties = ToolPropertiesMap();
  t.function.parameters.properties->Set("q", prop({"string"}, "query"));
  const char* want =
      R"({"type":"function","function":{"name":"lookup","description":"Find \u003cthings\u003e","parameters":)"
      R"({"type":"object","properties":{"q":{"type":"string","description":"query"}}}}})";
  EXPECT_EQ(t.String(), want);
  EXPECT_EQ(Tools{t}.String(), std::string("[") + want + "]");
  EXPECT_EQ(t.function.String(), marshal(t.function));
  EXPECT_EQ(Tools{}.String(), "[]");
}

}  // namespace
}  // namespace velunor::api
