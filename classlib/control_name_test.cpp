/*
 * Checks nameId against a table of names, including trailing text, a missing number sign, an empty
 * string and null.
 */
#include <gtest/gtest.h>

#include "control_name.h"

TEST(ControlNameId, OnlyANumberSignAndDigitsCount) {
  struct Case {
    const char* name;
    unsigned long id;
  } cases[] = {{"#42", 42}, {"#42px", 42}, {"#1001", 1001}, {"42", 0},
               {"#", 0},    {"#x", 0},     {"", 0},         {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(sorbel::nameId(c.name), c.id) << (c.name ? c.name : "null");
}
