/*
 * Checks the shared patterns, the media alias table and the replaceable clock through their public
 * accessors. The pattern tests use PartialMatch, so a hit anywhere in the text counts. The clock
 * test changes a global and puts it back itself.
 */
#include "app/tools/tables.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace velunor::tools {
namespace {

TEST(Patterns, ImportantLine) {
  // Parts of words count, in either case: "invalidated cache" matches through "invalid", and "0
  // errors" through "error" although it reports none.
  for (const char* line : {"ERROR: build broke", "Permission denied", "ModuleNotFoundError: No module named x",
                           "0 errors", "request timed out", "invalidated cache"}) {
    EXPECT_TRUE(re2::RE2::PartialMatch(line, importantLinePattern())) << line;
  }
  for (const char* line : {"done", "all good", ""}) {
    EXPECT_FALSE(re2::RE2::PartialMatch(line, importantLinePattern())) << line;
  }
}

TEST(Patterns, ImageSourcesCaptureGroupOne) {
  struct Case {
    // Held by reference because an RE2 object cannot be copied.
    const re2::RE2& pattern;
    const char* text;
    const char* want;
  } cases[] = {
      {imageTagSourcePattern(), R"(<p><IMG class="a" src="/a/b.png" alt="x"></p>)", "/a/b.png"},
      {imageTagSourcePattern(), R"(<img src=pic.jpg width=3>)", "pic.jpg"},
      {imageTagSourcePattern(), R"(<img src=pic.jpg>)", "pic.jpg"},
      {imageTagSourcePattern(), R"(<img alt='x' src='q.gif'>)", "q.gif"},
      {cssURLPattern(), R"(background: URL("img/bg.png") no-repeat)", R"("img/bg.png")"},
      {markdownImagePattern(), R"(see ![a cat](https://x/cat.png) here)", "https://x/cat.png"},
  };
  for (const auto& c : cases) {
    // Receives group 1; the url(...) case expects its quotes to be kept.
    std::string got;
    EXPECT_TRUE(re2::RE2::PartialMatch(c.text, c.pattern, &got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(MediaAliases, LookupByKindAndModel) {
  const auto& table = googleMediaModelAliases();
  size_t entries = 0;
  for (const auto& [kind, models] : table) entries += models.size();
  // 6 image, 7 video and 2 music entries; a new alias has to raise this total.
  EXPECT_EQ(entries, 15u);
  EXPECT_EQ(table.at("video").at("google/veo-3.1"), "google/veo-3.1-generate-preview");
  EXPECT_EQ(table.at("image").at("google/gemini-3-pro-image-preview"), "google/gemini-3-pro-image");
  EXPECT_EQ(table.at("music").at("google/lyria-3-pro-preview"), "google/lyria-3-pro-preview");
  EXPECT_FALSE(table.at("video").contains("google/gemini-3-pro-image"));
}

TEST(Clock, NowFuncCanBeReplaced) {
  auto saved = nowFunc;
  nowFunc = [] { return base::Time::fromUnix(1700000000); };
  EXPECT_EQ(nowFunc().sec, 1700000000);
  // Without this, later tests in the same process would see the frozen time.
  nowFunc = saved;
  EXPECT_GT(nowFunc().sec, 1700000000);
}

}  // namespace
}  // namespace velunor::tools
