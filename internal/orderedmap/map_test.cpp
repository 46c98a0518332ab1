/*
 * Exercises Map with generic JSON values: absent against empty maps, key order under updates,
 * early exit from iteration, and decoding and writing JSON. Most checks compare the written text,
 * since it shows order, number form and escaping at once.
 */
#include "internal/orderedmap/map.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velunor::orderedmap {
namespace {

using Json = nlohmann::json;

std::vector<std::string> keys(const AnyMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m.All()) out.push_back(k);
  return out;
}

TEST(Map, AbsentMapReadsEmptyAndWritesNull) {
  AnyMap m;
  EXPECT_FALSE(m.present());
  EXPECT_EQ(m.Len(), 0u);
  auto [v, ok] = m.Get("x");
  EXPECT_FALSE(ok);
  // A missing key yields a default-constructed value, which for Json is null.
  EXPECT_TRUE(v.is_null());
  EXPECT_FALSE(m.ToMap().has_value());
  EXPECT_EQ(m.MarshalJSON(), "null");
  EXPECT_EQ(AnyMap::New().MarshalJSON(), "{}");
  ASSERT_TRUE(AnyMap::New().ToMap().has_value());
}

TEST(Map, UpdateKeepsPositionAndNewKeysAppend) {
  AnyMap m;
  m.Set("b", 1);
  m.Set("a", "x");
  m.Set("b", 2);
  // The nested value is a plain Json object, so it sorts its own keys and is written with "y"
  // before "z".
  m.Set("c", Json::object({{"z", 1}, {"y", true}}));
  EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(m.Get("b").first, 2);
  EXPECT_EQ(m.MarshalJSON(), R"({"b":2,"a":"x","c":{"y":true,"z":1}})");
  auto plain = m.ToMap();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 3u);
  EXPECT_EQ(plain->at("a"), "x");
}

TEST(Map, IterationStopsEarly) {
  AnyMap m;
  for (const char* k : {"one", "two", "three"}) m.Set(k, k);
  std::vector<std::string> seen;
  m.All([&](const std::string& k, const Json&) {
    seen.push_back(k);
    // The callback returns false on "two" after recording it, so "two" is seen and "three" is not.
    return k != "two";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  seen.clear();
  AnyMap().All([&](const std::string& k, const Json&) {
    seen.push_back(k);
    return true;
  });
  EXPECT_TRUE(seen.empty());
}

TEST(Map, DecodesInDocumentOrderAsGenericValues) {
  AnyMap m;
  // The repeated "z" keeps its first place but takes the value 3. The value of "big" is above the
  // int64 range, so it arrives as unsigned before becoming a double.
  ASSERT_TRUE(m.UnmarshalJSON(R"({"z":1,"a":{"y":2,"b":[1,2.5,"s"]},"z":3,"n":null,"big":12345678901234567890})"));
  EXPECT_EQ(keys(m), (std::vector<std::string>{"z", "a", "n", "big"}));
  EXPECT_TRUE(m.Get("z").first.is_number_float());
  EXPECT_TRUE(m.Get("a").first["b"][0].is_number_float());
  // Integral doubles write back without a fraction; nested objects with sorted keys.
  EXPECT_EQ(m.MarshalJSON(), R"({"z":3,"a":{"b":[1,2.5,"s"],"y":2},"n":null,"big":12345678901234567000})");
}

TEST(Map, RejectsNonObjectsAndKeepsItsPairs) {
  AnyMap m;
  m.Set("keep", 1);
  // The last two inputs fail in the parser; the others are valid JSON but not objects. Neither
  // failure may touch the stored pair.
  for (const char* bad : {"[1]", "null", "\"s\"", "3", "{", ""}) {
    EXPECT_FALSE(m.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(m.MarshalJSON(), R"({"keep":1})") << bad;
  }
  auto err = m.UnmarshalJSON("[1]");
  EXPECT_EQ(err.error().message(), "json: cannot unmarshal array into value of type map");
}

TEST(Map, UnmarshalReplacesThePairs) {
  AnyMap m;
  m.Set("old", 1);
  ASSERT_TRUE(m.UnmarshalJSON("{}"));
  EXPECT_TRUE(m.present());
  EXPECT_EQ(m.Len(), 0u);
  EXPECT_EQ(m.MarshalJSON(), "{}");
}

TEST(Map, KeysAreEscapedByTheWriter) {
  AnyMap m;
  // The writer escapes angle brackets and ampersands in both keys and values.
  m.Set("<k>", "a&b");
  EXPECT_EQ(m.MarshalJSON(), R"({"\u003ck\u003e":"a\u0026b"})");
}

}  // namespace
}  // namespace velunor::orderedmap
