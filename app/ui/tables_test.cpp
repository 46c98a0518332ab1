/*
 * Checks the error text drawn from remote replies, then the shared patterns, catalogues and the
 * CORS switch against fixed expectations. The catalogue checks pin sizes and end entries, so
 * adding or moving a model means changing the numbers here as well. Each test stands alone and
 * loops over small case tables, printing the failing input where the result alone would not
 * identify it.
 */
#include "app/ui/tables.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "app/ui/error_message.hpp"
#include "base/json.hpp"
#include "platform/env.hpp"

namespace velunor::ui {
namespace {

// The cases fix the order of choice: a non-blank "error" string, then a "message" string, then the
// whole body, and last a sentence with the status. Whatever is chosen is trimmed. A value of the
// wrong type, such as the number 7 or a nested object, is passed over, so the raw JSON is shown
// instead.
TEST(RemoteErrorText, PrefersTheReplysOwnMessage) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {400, R"({"error": "  bad key  "})", "bad key"},
      {400, R"({"error": "", "message": " quota used "})", "quota used"},
      {400, R"({"error": "   ", "message": 7})", R"({"error": "   ", "message": 7})"},
      {500, R"( {"error": {"message": "nested"}} )", R"({"error": {"message": "nested"}})"},
      {404, "  Not here\n", "Not here"},
      {502, "", "Velunor request failed with status 502"},
      {503, " \n\t", "Velunor request failed with status 503"},
      {400, R"(["error", "x"])", R"(["error", "x"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(velunorErrorMessage(c.status, c.body).message(), c.text) << c.body;
}

// Runs each pattern through the RE2 call it is meant for: a search, a replacement of all matches,
// and a search with captures.
TEST(UiTables, PatternsMatchWhatTheirReadersExpect) {
  struct Case {
    const char* prompt;
    bool image;
  } prompts[] = {
      {"Please create a logo for my bakery", true},
      {"a poster, can you DESIGN one?", true},
      {"render the thumbnail", true},
      {"create images of cats", false},    // "images" is not the word "image"
      {"show me a picture", false},        // no verb of making
      {"create a\nlogo", false},           // both words on one line
      {"recreate the artwork", false},
  };
  for (const auto& p : prompts)
    EXPECT_EQ(re2::RE2::PartialMatch(p.prompt, imageRequestPattern), p.image) << p.prompt;

  // The first pass leaves "\none\n\ntwo <b>bold</b>\nthree\n". The second turns each remaining tag
  // into a blank, which is why two blanks precede "bold" and one follows it.
  std::string html = "<P class=x>one</P><p>two <b>bold</b><br/>three</p>";
  re2::RE2::GlobalReplace(&html, blockTagPattern, "\n");
  re2::RE2::GlobalReplace(&html, anyTagPattern, " ");
  EXPECT_EQ(html, "\none\n\ntwo  bold \nthree\n");

  std::string id, name, description;
  // An unrelated attribute and a line break stand before data-id, and the description is empty;
  // the pattern has to accept all three.
  std::string page = "<div class=\"model-list-item\" data-x=\"1\"\n data-id=\"openai/gpt-5.5\" data-name=\"GPT-5.5\" "
                     "data-description=\"\">";
  ASSERT_TRUE(re2::RE2::PartialMatch(page, puterModelListItemPattern, &id, &name, &description));
  EXPECT_EQ(id, "openai/gpt-5.5");
  EXPECT_EQ(name, "GPT-5.5");
  EXPECT_EQ(description, "");
}

TEST(UiTables, CataloguesAndWordLists) {
  EXPECT_EQ(blockedSignupEmailDomains.size(), 14u);
  EXPECT_TRUE(blockedSignupEmailDomains.contains("example.com"));
  EXPECT_FALSE(blockedSignupEmailDomains.contains("Example.com"));

  // The size reveals a repeated id, which the map would silently drop, and the last id's rank
  // shows that every step before it was counted.
  ASSERT_EQ(openRouterRecommendedPaidRanks.size(), 22u);
  EXPECT_EQ(openRouterRecommendedPaidRanks.at("anthropic/claude-fable-5"), 302);
  EXPECT_EQ(openRouterRecommendedPaidRanks.at("google/gemma-4-31b-it"), 260);
  ASSERT_EQ(openRouterRecommendedFreeRanks.size(), 16u);
  EXPECT_EQ(openRouterRecommendedFreeRanks.at("openrouter/free"), 320);
  EXPECT_EQ(openRouterRecommendedFreeRanks.at("google/gemma-4-31b-it:free"), 302);
  EXPECT_EQ(openRouterRecommendedFreeRanks.at("qwen/qwen3-coder:free"), 290);
  ASSERT_EQ(openRouterRecommendedVideoRanks.size(), 7u);
  EXPECT_EQ(openRouterRecommendedVideoRanks.at("google/veo-3.1-lite"), 270);

  ASSERT_EQ(defaultGoogleAIModels.size(), 9u);
  ASSERT_EQ(defaultAirLLMModels.size(), 6u);
  EXPECT_EQ(defaultGoogleAIModels.front().Model, "google/gemini-3.5-flash");
  EXPECT_EQ(defaultAirLLMModels.back().Model, "airllm/mistralai/Mistral-Large-Instruct-2407");
  EXPECT_EQ(base::json::write(defaultGoogleAIModels.front().toJson()),
            R"({"model":"google/gemini-3.5-flash","cloud":true,"provider":"googleai","displayName":"Gemini 3.5 Flash",)"
            R"("description":"Fast frontier Gemini model for chat, coding, and long-horizon agent workflows.",)"
            R"("vision":true,"supportsTools":true})");
  // A false flag is left out of the JSON altogether instead of being written as false.
  EXPECT_EQ(base::json::write(defaultAirLLMModels.front().toJson()).find("supportsTools"), std::string::npos);

  EXPECT_EQ(learningImportStopWords.size(), 30u);
  EXPECT_TRUE(learningImportStopWords.contains("through"));
}

// Unset, empty, zero and false spellings mean off, while other text such as "yes" means on.
// Surrounding blanks and quotes are ignored, so a quoted 0 is still off.
TEST(UiTables, CorsSwitchReadsTheEnvironmentEachTime) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  } cases[] = {{nullptr, false}, {"", false},     {"0", false},    {"false", false}, {"F", false},
               {"1", true},      {"true", true},  {"yes", true},   {" 'True' ", true}, {"\"0\"", false}};
  // The variable is set anew for every case. A reader that kept its first answer would pass the
  // five leading off cases and fail at "1".
  for (const auto& c : cases) {
    platform::ScopedEnv env("TARNIK_CORS", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(corsEnabled(), c.on) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace velunor::ui
