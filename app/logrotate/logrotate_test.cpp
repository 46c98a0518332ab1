#include "app/logrotate/logrotate.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/fs.hpp"

namespace velunor::logrotate {
namespace {

// Each file holds its own original name, so moves can be followed.
struct Case {
  const char* name;
  std::set<std::string> before;
  std::map<std::string, std::string> after;  // file -> original name it holds
};

TEST(Rotate, MovesCopiesUpAndKeepsGaps) {
  const Case cases[] = {
      {"no live file", {"app-1.log", "app-2.log"}, {{"app-1.log", "app-1.log"}, {"app-2.log", "app-2.log"}}},
      {"only live", {"app.log"}, {{"app-1.log", "app.log"}}},
      {"full set",
       {"app.log", "app-1.log", "app-2.log", "app-3.log", "app-4.log", "app-5.log"},
       {{"app-1.log", "app.log"},
        {"app-2.log", "app-1.log"},
        {"app-3.log", "app-2.log"},
        {"app-4.log", "app-3.log"},
        {"app-5.log", "app-4.log"}}},
      // Each step stands alone: 3 moves to 4 (4 is free), 2 is missing so nothing lands on 3.
      {"gap", {"app.log", "app-1.log", "app-3.log"},
       {{"app-1.log", "app.log"}, {"app-2.log", "app-1.log"}, {"app-4.log", "app-3.log"}}},
      {"five without four", {"app.log", "app-5.log"}, {{"app-1.log", "app.log"}, {"app-5.log", "app-5.log"}}},
  };
  for (const auto& c : cases) {
    platform::TempDir dir;
    for (const auto& f : c.before) ASSERT_TRUE(platform::writeFileAtomic(dir.file(f), f).has_value());
    Rotate(dir.file("app.log"));
    std::map<std::string, std::string> got;
    for (const char* f : {"app.log", "app-1.log", "app-2.log", "app-3.log", "app-4.log", "app-5.log", "app-6.log"}) {
      if (auto data = platform::readFile(dir.file(f))) got[f] = *data;
    }
    EXPECT_EQ(got, c.after) << c.name;
  }
}

}  // namespace
}  // namespace velunor::logrotate
