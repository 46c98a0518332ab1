/*
 * Checks the form of both UUID versions, and the order and embedded time of version 7 against
 * clock readings taken before and after a burst.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velunor::base::uuid {
namespace {

TEST(Uuid, VersionVariantAndForm) {
  for (auto make : {v4, v7}) {
    auto id = make();
    ASSERT_TRUE(id);
    EXPECT_TRUE(isCanonical(*id)) << *id;
    EXPECT_TRUE((*id)[19] == '8' || (*id)[19] == '9' || (*id)[19] == 'a' || (*id)[19] == 'b') << *id;
  }
  EXPECT_EQ((*v4())[14], '4');
  EXPECT_EQ((*v7())[14], '7');
  EXPECT_FALSE(isCanonical("0190F7A2-0000-7000-8000-000000000000"));
  // Still 36 characters long, so it is the missing dash at index 8 that fails.
  EXPECT_FALSE(isCanonical("0190f7a20000-7000-8000-000000000000-"));
}

TEST(Uuid, V7CarriesTheTimeAndSortsInCreationOrder) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> ids;
  // More ids than the 4096 counter values of one millisecond, so a fast run also passes through
  // the counter's carry.
  for (int i = 0; i < 5000; ++i) ids.push_back(*v7());
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << i;
  // The first 12 hex digits, with the dash skipped, are the 48-bit millisecond count.
  std::string hexMs = ids.front().substr(0, 8) + ids.front().substr(9, 4);
  long long ms = std::stoll(hexMs, nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after + 2);  // a burst may run a little ahead of the clock
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace velunor::base::uuid
