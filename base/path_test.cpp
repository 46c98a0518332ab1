/*
 * Checks the path helpers on fixed inputs, including the cases rel refuses.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

namespace velunor::base::path {
namespace {

TEST(Path, CleanJoinRel) {
  EXPECT_EQ(clean(""), ".");
  EXPECT_EQ(clean("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(clean("/../x"), "/x");
  EXPECT_EQ(clean("a/../../b"), "../b");
  EXPECT_EQ(join("/w", "/b"), "/w/b");
  EXPECT_EQ(join("", ""), "");
  EXPECT_EQ(*rel("/w", "/w"), ".");
  // Elements are compared whole: "w" and "w2" differ although one starts the other, so the result
  // climbs first.
  EXPECT_EQ(*rel("/w", "/w2/b"), "../w2/b");
  EXPECT_EQ(*rel("/w/a", "/w/b/c"), "../b/c");
  EXPECT_EQ(*rel("/", "/x"), "x");
}

TEST(Path, RelRefusesWhatItCannotKnow) {
  EXPECT_FALSE(rel("/a", "b").has_value());
  EXPECT_FALSE(rel("../a", "b").has_value());
  EXPECT_EQ(*rel("a/b", "a/c"), "../c");
  EXPECT_EQ(dir("x"), ".");
  EXPECT_EQ(base("/a/b/"), "b");
}

}  // namespace
}  // namespace velunor::base::path
