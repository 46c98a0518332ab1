/*
 * Pins down the word-list guesses with ids that sit close to the edges of the rules. Each table
 * row gives an input and the expected answer, and the id is printed when a row fails. Chat filters
 * and ability tests are checked separately, since a model can pass one and fail the other.
 * Changing a word list can flip rows that look unrelated, because words match anywhere in an id.
 */
#include "app/ui/providers/provider_abilities.hpp"

#include <gtest/gtest.h>

namespace velunor::ui {
namespace {

// The three answers are independent: "openai/o4-moderation" is no chat model yet still matches the
// tools list through "/o", while "openai/codex-mini" chats but matches neither ability list.
TEST(ProviderAbilities, OpenAIChatModelsAndTheirAbilities) {
  struct Case {
    const char* id;
    bool chat, vision, tools;
  } cases[] = {
      {"openai/o3-mini", true, false, true},
      {"openai/o4-moderation", false, false, true},
      {"openai/gpt-4o-audio-preview", false, true, true},
      {"openai/gpt-4o-mini", true, true, true},
      {" OpenAI/GPT-5 ", true, true, true},
      {"openai/text-embedding-3-large", false, false, false},
      {"openai/codex-mini", true, false, false},
      {"openai/dall-e-3", false, false, false},
      {"gpt-4o", false, true, true},  // without the prefix it is no chat model
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLikelyOpenAIChatModel(c.id), c.chat) << c.id;
    EXPECT_EQ(openAIModelSupportsVision(c.id), c.vision) << c.id;
    EXPECT_EQ(openAIModelSupportsTools(c.id), c.tools) << c.id;
  }
}

TEST(ProviderAbilities, GoogleChatFilter) {
  // Capitals and outer blanks are deliberate: every row that expects true also proves that method
  // names are trimmed and compared without case.
  const std::vector<std::string> generate = {" GENERATECONTENT "};
  // Most rows that expect false break a single rule: a word in the description, a missing method,
  // a word in the id, a base id that overrides the name, an empty id, or an id without "gemini".
  struct Case {
    const char* name;
    const char* base;
    const char* display;
    const char* description;
    std::vector<std::string> methods;
    bool want;
  } cases[] = {
      {"models/gemini-2.5-flash", "", "Gemini 2.5 Flash", "Fast", generate, true},
      {"models/gemini-2.5-flash", "", "Gemini", "Talk live with it", generate, false},
      {"models/gemini-2.5-flash", "", "Gemini", "Makes music", generate, false},
      {"models/gemini-2.5-flash", "", "Gemini", "", {"countTokens"}, false},
      {"models/gemini-embedding-001", "", "", "", generate, false},
      {"models/other", "gemini-pro", "", "", generate, true},
      {"models/gemini-pro", "palm-2", "", "", generate, false},
      {"models/", "", "", "", generate, false},
      {"models/gemma-3-27b", "", "", "", generate, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(googleAIModelIsLikelyChatCapable(c.name, c.base, c.display, c.description, c.methods), c.want)
        << c.name << " " << c.description;
  EXPECT_TRUE(googleAIModelSupportsVision("GEMINI-x"));
  EXPECT_TRUE(googleAIModelSupportsTools(" gemini "));
  // "gemma" comes close to "gemini" but does not contain it, so other Google models get no
  // abilities.
  EXPECT_FALSE(googleAIModelSupportsTools("gemma"));
}

// Holding the function in each row lets one loop cover several providers. The two Grok ids show
// the lists differ by purpose: "grok" is enough for tools, but vision needs "grok-vision".
TEST(ProviderAbilities, WordListsOfTheOtherProviders) {
  struct Case {
    bool (*test)(std::string_view);
    const char* id;
    bool want;
  } cases[] = {
      {huggingFaceModelSupportsVision, "Qwen/Qwen2.5-VL-7B", true},
      {huggingFaceModelSupportsVision, "zai-org/GLM-4.5V", true},
      {huggingFaceModelSupportsVision, "Qwen/Qwen3-8B", false},
      {huggingFaceModelSupportsTools, "openai/gpt-oss-120b", true},
      {huggingFaceModelSupportsTools, "google/gemma-3", false},
      {puterModelSupportsVision, "x-ai/grok-vision-beta", true},
      {puterModelSupportsVision, "x-ai/grok-4", false},
      {puterModelSupportsTools, "x-ai/grok-4", true},
      {puterModelSupportsTools, "flux-pro", false},
      {airLLMModelSupportsVision, "meta-llama/Llama-3.1-70B-Instruct", false},
      {airLLMModelSupportsVision, "my-vlarge-model", true},  // "vl" anywhere
      {airLLMModelSupportsTools, "meta-llama/Llama-3.1-70B-Instruct", true},
      {airLLMModelSupportsTools, "phi-4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.id), c.want) << c.id;
}

// The id "google/veo-3" contains none of the excluded words, so only its description, matched
// without regard to case, can refuse it. The blank id is refused whatever the description says.
TEST(ProviderAbilities, PuterChatFilterLooksAtIdAndDescription) {
  struct Case {
    const char* id;
    const char* description;
    bool want;
  } cases[] = {
      {"openai/gpt-5.5", "Chat model", true},
      {"google/veo-3", "Makes a VIDEO from text", false},
      {"black-forest-labs/FLUX.1", "", false},
      {"openai/gpt-image-1", "", false},
      {" ", "chat", false},
  };
  for (const auto& c : cases) EXPECT_EQ(puterModelIsLikelyChatCapable(c.id, c.description), c.want) << c.id;
}

}  // namespace
}  // namespace velunor::ui
