/*
 * Pins down how the argument readers treat good, odd and wrongly typed JSON. Two tests walk tables
 * of value and expected result, and the others check lists, text and booleans directly. Most of
 * the weight lies on the fallbacks, since a wrong type must give a default and not an exception.
 */
#include "app/tools/args.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velunor::tools {
namespace {

// The default 9 is no input's own value, so a result of 9 shows that the fallback was taken.
TEST(Args, FloatValue) {
  struct Case {
    OJson value;
    double want;
  } cases[] = {
      {3, 3}, {-4, -4}, {2.75, 2.75}, {" 2.5 \n", 2.5}, {"+1e3", 1000}, {"-0.5", -0.5},
      {"abc", 9}, {"2.5x", 9}, {"", 9}, {"+-1", 9}, {"1e400", 9}, {true, 9}, {nullptr, 9},
      {OJson::array({1}), 9}, {OJson::object(), 9},
  };
  for (const auto& c : cases) EXPECT_EQ(floatValue(c.value, 9), c.want) << c.value;
}

// 2.7 and -2.7 together tell cutting toward zero from rounding down, which would give -3.
TEST(Args, TruncatedInt) {
  struct Case {
    OJson value;
    std::optional<int64_t> want;
  } cases[] = {
      {2.7, 2}, {-2.7, -2}, {0.5, 0}, {1000, 1000}, {-5, -5}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
      {UINT64_MAX, INT64_MAX}, {"3", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(truncatedInt(c.value), c.want) << c.value;
}

TEST(Args, StringListsKeepNonBlankTextsInOrder) {
  // The nested ["x"] must be dropped, not flattened into the result.
  OJson decoded = OJson::parse(R"(["a", " ", 3, "b c", null, ["x"]])");
  EXPECT_EQ(stringArgs(decoded), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(stringSliceValue(decoded), (std::vector<std::string>{"a", "b c"}));
  for (const OJson& other : {OJson("a"), OJson::array(), OJson(), OJson::object()}) {
    EXPECT_TRUE(stringArgs(other).empty()) << other;
    EXPECT_TRUE(stringSliceValue(other).empty()) << other;
  }
}

TEST(Args, TextReaders) {
  // The spaces around x separate the readers that trim from those that return the text untouched.
  OJson args = {{"s", "  x "}, {"n", 3}, {"blank", "  "}};
  EXPECT_EQ(textArg(args, "s"), "  x ");
  EXPECT_EQ(textArg(args, "n"), "");
  EXPECT_EQ(textArg(args, "missing"), "");
  EXPECT_EQ(textArg(OJson::array(), "s"), "");
  EXPECT_EQ(stringArgDefault(args["s"], "d"), "x");
  EXPECT_EQ(stringArgDefault(args["blank"], "d"), "d");
  EXPECT_EQ(stringArgDefault(args["n"], "d"), "d");
  EXPECT_TRUE(argValue(args, "missing").is_null());
  EXPECT_EQ(stringValue(args["s"]), "  x ");
  EXPECT_EQ(stringValue(args["n"]), "");
}

TEST(Args, BoolValueTakesOnlyBooleans) {
  EXPECT_TRUE(boolValue(true));
  // The number 1 and a list holding true guard against truthiness creeping in.
  for (const OJson& v : {OJson(false), OJson("true"), OJson(1), OJson(), OJson::array({true})}) {
    EXPECT_FALSE(boolValue(v)) << v;
  }
}

}  // namespace
}  // namespace velunor::tools
