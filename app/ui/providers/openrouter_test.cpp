#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store/live_config.hpp"
#include "app/store/store.hpp"
#include "app/ui/providers/openrouter_catalogue.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/server.hpp"
#include "app/ui/test_support.hpp"
#include "base/json.hpp"
#include "net/http/recorder.hpp"

namespace velunor::ui {
namespace {

using testing::FakeProvider;
using testing::ProviderEnv;
using V = std::vector<std::string>;

const base::Context bg = base::Context::background();

openRouterRemoteModel chat(std::string id, int64_t context = 0, std::vector<std::string> outputs = {"text"}) {
  openRouterRemoteModel m;
  m.ID = std::move(id);
  m.ContextLength = context;
  m.Architecture.OutputModalities = std::move(outputs);
  return m;
}

TEST(OpenRouterCatalogue, ExposureFilterAndRanks) {
  auto deprecated = chat("openai/gpt-5.5");
  deprecated.Description = "Deprecated soon";
  auto deprecatedImages = chat("vendor/painter", 0, {"image"});
  deprecatedImages.Description = "deprecated";
  auto audio = chat("openai/gpt-5.4-audio");
  struct Case {
    const char* name;
    openRouterRemoteModel m;
    bool shown;
    int rank;
  } cases[] = {
      {"listed, short context", chat("openai/gpt-5.5", 8192), false, 292},
      {"listed, no context given", chat("openai/gpt-5.5", 0), true, 292},
      {"listed, any case", chat(" OpenAI/GPT-5.5 ", 200000), true, 292},
      {"listed but deprecated", deprecated, false, 292},
      {"image generator", deprecatedImages, true, 140},
      {"video generator", chat("vendor/movie", 1000, {"video"}), true, 135},
      {"no outputs listed", chat("google/gemma-4-31b-it", 0, {}), true, 260},
      {"free twin of a paid id", chat("google/gemma-4-31b-it:free"), true, 302},
      {"unlisted chat model", chat("vendor/chat", 100000), false, 0},
      {"audio id", audio, false, 0},
      {"not chat", chat("openai/gpt-5.5", 0, {"embeddings"}), false, 292},
      {"no id", chat("  "), false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openRouterModelShouldExpose(c.m), c.shown) << c.name;
    EXPECT_EQ(openRouterRecommendedRank(c.m), c.rank) << c.name;
  }
  EXPECT_FALSE(openRouterModelIsChatCapable(chat("x", 0, {"image"})));
}

TEST(OpenRouterCatalogue, FreePricesAndRunnerNameAbilities) {
  for (const char* p : {"", " 0 ", "0.0", "0.0000"}) EXPECT_TRUE(openRouterPriceLooksFree(p)) << p;
  for (const char* p : {"0.00000", "0e0", "0.00001"}) EXPECT_FALSE(openRouterPriceLooksFree(p)) << p;
  auto paid = chat("vendor/a");
  paid.Pricing.Prompt = "0.00001";
  EXPECT_FALSE(openRouterModelIsFree(paid));
  paid.ID = "vendor/a:FREE";
  EXPECT_TRUE(openRouterModelIsFree(paid));
  EXPECT_TRUE(openRouterModelIsFree(chat("vendor/b")));  // every price empty

  struct Case {
    const char* name;
    bool vision, tools;
  } cases[] = {{"QWEN2.5-VL:7b", true, true}, {"llama3.2-vision", true, true}, {"phi4", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(tarnikModelHasVision(c.name), c.vision) << c.name;
    EXPECT_EQ(tarnikModelSupportsTools(c.name), c.tools) << c.name;
  }
}

class OpenRouter : public testing::ProviderRouteTest {
 protected:
  void saveConfig() { ASSERT_TRUE(store->SetVelunorConfig(cfg).has_value()); }
  // A catalogue: two listed chat models equal up to context length, a listed free model, an image
  // and a video generator, and models the filter drops.
  void serveCatalogue() {
    fake.reply("GET /api/v1/models", 200, R"({"data":[
      {"id":"openai/gpt-5.4","name":"B Model","context_length":100000,"supported_parameters":["tools"]},
      {"id":"openai/gpt-5.5","name":"A Model","context_length":200000,"supported_parameters":["tools"]},
      {"id":"anthropic/claude-opus-4.7","name":"c model","context_length":200000,"supported_parameters":[" TOOLS "]},
      {"id":"anthropic/claude-sonnet-4.6","name":"B model","context_length":200000,"supported_parameters":["tools"]},
      {"id":"openrouter/free","name":"Free Router","pricing":{"prompt":"0","completion":"0"}},
      {"id":"vendor/painter","name":"Painter","architecture":{"output_modalities":["image"]}},
      {"id":"Google/Veo-3.1","name":"","description":"from chat","architecture":{"output_modalities":["video"]}},
      {"id":"vendor/unlisted","name":"Unlisted","context_length":100000}
    ]})");
  }

  store::VelunorConfig cfg;
};

TEST_F(OpenRouter, ChatCatalogueIsFilteredAndOrdered) {
  serveCatalogue();
  auto got = fetchOpenRouterModels(bg, cfg);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  V order;
  for (const auto& s : *got) order.push_back(s.ID);
  // Recommended, chat and tools first; larger context first; then the name ignoring case.
  EXPECT_EQ(order, (V{"openai/gpt-5.5", "anthropic/claude-sonnet-4.6", "anthropic/claude-opus-4.7", "openai/gpt-5.4",
                      "openrouter/free", "Google/Veo-3.1", "vendor/painter"}));
  EXPECT_TRUE((*got)[4].Free);
  EXPECT_EQ((*got)[5].Name, "Google/Veo-3.1");

  auto req = fake.seen("GET /api/v1/models").at(0);
  EXPECT_FALSE(req.header.has("Authorization"));  // no key stored, no credentials
  EXPECT_EQ(req.header.get("Content-Type"), "application/json");
  EXPECT_EQ(req.header.get("HTTP-Referer"), "https://velunor.ai");
  EXPECT_EQ(req.header.get("X-Title"), "Velunor AI");
  EXPECT_EQ(req.header.get("X-OpenRouter-Title"), "Velunor AI");

  fake.reply("GET /api/v1/models", 401, R"({"error":{"code":401,"message":"No auth"}})");
  auto refused = fetchOpenRouterModels(bg, cfg);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), R"({"error":{"code":401,"message":"No auth"}})");
}

TEST_F(OpenRouter, VideoCatalogueMergesTheChatCatalogue) {
  serveCatalogue();
  fake.reply("GET /api/v1/videos/models", 200, R"({"data":[
      {"id":"google/veo-3.1","name":"Veo","supported_durations":[4,8],"supported_resolutions":["720p"]},
      {"id":"vendor/clip","name":"a clip"}],
    "models":[{"id":"ignored/when-data-has-entries"}]})");
  auto got = fetchOpenRouterVideoModels(bg, cfg);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, "google/veo-3.1");  // recommended first
  EXPECT_TRUE((*got)[0].Recommended);
  EXPECT_EQ((*got)[0].Description, "from chat");  // the chat entry, in other letter case, filled it
  EXPECT_EQ(base::json::write((*got)[0].toJson()),
            R"({"id":"google/veo-3.1","name":"Veo","description":"from chat","supportedResolutions":["720p"],)"
            R"("supportedDurations":[4,8],"recommended":true})");
  EXPECT_EQ((*got)[1].ID, "vendor/clip");

  fake.reply("GET /api/v1/videos/models", 200, R"({"data":[],"models":[{"id":"vendor/other"}]})");
  got = fetchOpenRouterVideoModels(bg, cfg);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 2u);  // vendor/other and the chat catalogue's Veo

  // The video endpoint refusing is survived while the chat catalogue offers a video model...
  fake.reply("GET /api/v1/videos/models", 500, R"({"error":"video down"})");
  got = fetchOpenRouterVideoModels(bg, cfg);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 1u);
  // ...and is the answer once nothing is left.
  fake.reply("GET /api/v1/models", 500, "chat down");
  got = fetchOpenRouterVideoModels(bg, cfg);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "video down");
}

TEST_F(OpenRouter, ConfiguredModelsAsModelListEntries) {
  EXPECT_TRUE(configuredOpenRouterModels(bg, cfg)->empty());  // switched off: no request
  cfg.OpenRouterEnabled = true;
  cfg.OpenRouterAPIKey = "sk-or-test";
  cfg.OpenRouterSelectedModels = {"vendor/painter", "OPENAI/GPT-5.5"};
  EXPECT_TRUE(fake.seen().empty());

  serveCatalogue();
  fake.reply("GET /api/v1/videos/models", 200, R"({"data":[{"id":"google/veo-3.1","description":"Veo video"}]})");
  auto got = configuredOpenRouterModels(bg, cfg);
  ASSERT_TRUE(got.has_value());
  V order;
  for (const auto& m : *got) order.push_back(m.Model);
  EXPECT_EQ(order, (V{"anthropic/claude-opus-4.7", "anthropic/claude-sonnet-4.6", "google/veo-3.1", "openai/gpt-5.4",
                      "openai/gpt-5.5", "openrouter/free", "vendor/painter"}));
  auto entry = [&](std::string_view id) {
    for (const auto& m : *got)
      if (m.Model == id) return m;
    return responses::Model{};
  };
  EXPECT_EQ(entry("vendor/painter").Description, "(Image model) (Selected for chat)");
  EXPECT_EQ(entry("openai/gpt-5.5").Description, "(Selected for chat)");
  EXPECT_EQ(entry("google/veo-3.1").Description, "Veo video (Video model)");  // the video entry wins
  EXPECT_EQ(entry("google/veo-3.1").DisplayName, "google/veo-3.1");
  EXPECT_TRUE(entry("openai/gpt-5.5").SupportsTools);
  EXPECT_EQ(fake.seen("GET /api/v1/models").back().header.get("Authorization"), "Bearer sk-or-test");

  // Both catalogues unreachable: the selected ids alone, one per id ignoring case, the later spelling.
  penv.env.set("VELUNOR_OPENROUTER_URL", "http://127.0.0.1:" + std::to_string(ProviderEnv::closedPort()));
  cfg.OpenRouterSelectedModels = {"openai/gpt-5.4", "OpenAI/GPT-5.4", " "};
  got = configuredOpenRouterModels(bg, cfg);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Model, "OpenAI/GPT-5.4");
  EXPECT_EQ((*got)[0].DisplayName, "OpenAI/GPT-5.4");
  EXPECT_EQ((*got)[0].Description, "(Selected for chat)");

  cfg.OpenRouterSelectedModels.clear();
  got = configuredOpenRouterModels(bg, cfg);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("connection refused"), std::string::npos);
}

TEST_F(OpenRouter, CatalogueRoutes) {
  serveCatalogue();
  auto w = get("/api/v1/openrouter/models");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json");
  auto j = base::json::parseOrdered(w.body);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["models"].size(), 7u);
  EXPECT_EQ(base::json::write((*j)["models"][0]),
            R"({"id":"openai/gpt-5.5","name":"A Model","contextLength":200000,"vision":false,"chatCapable":true,)"
            R"("imageOutput":false,"videoOutput":false,"free":true,"supportsTools":true,"recommended":true})");

  fake.reply("GET /api/v1/models", 200, R"({"data":[]})");
  EXPECT_EQ(get("/api/v1/openrouter/models").body, "{\"models\":[]}\n");

  fake.reply("GET /api/v1/videos/models", 502, R"({"message":"video gateway"})");
  w = get("/api/v1/openrouter/video-models");
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body, "{\"error\":\"video gateway\"}\n");
}

TEST_F(OpenRouter, AccountRoute) {
  cfg.OpenRouterDefaultModel = "openai/gpt-5.5";
  cfg.OpenRouterAccountURL = "https://openrouter.ai/settings/credits";
  saveConfig();
  auto w = get("/api/v1/openrouter/account");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, R"({"enabled":false,"apiKeySaved":false,"loggedIn":false,"configured":false,)"
                    R"("defaultModel":"openai/gpt-5.5","selectedModels":["openai/gpt-5.5"],)"
                    R"("dashboardUrl":"https://openrouter.ai/settings/credits"})"
                    "\n");
  EXPECT_TRUE(fake.seen().empty());  // no key, no request

  cfg.OpenRouterAPIKey = "sk-or-account-secret";
  saveConfig();
  fake.reply("GET /api/v1/key", 200, R"({"data":{"label":"k","limit":null,"limit_remaining":7.5,"usage":2.5}})");
  auto j = base::json::parseOrdered(get("/api/v1/openrouter/account").body);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["enabled"], false);
  EXPECT_EQ((*j)["apiKeySaved"], true);
  EXPECT_EQ((*j)["loggedIn"], true);
  EXPECT_EQ((*j)["configured"], false);
  EXPECT_FALSE(j->contains("totalCredits"));
  EXPECT_EQ((*j)["remaining"], 7.5);
  EXPECT_EQ((*j)["totalUsage"], 2.5);
  EXPECT_FALSE(j->contains("error"));
  EXPECT_EQ(fake.seen("GET /api/v1/key").at(0).header.get("Authorization"), "Bearer sk-or-account-secret");

  fake.reply("GET /api/v1/key", 401, R"({"error":{"message":"User not found"}})");
  j = base::json::parseOrdered(get("/api/v1/openrouter/account").body);
  EXPECT_EQ((*j)["error"], R"({"error":{"message":"User not found"}})");
  EXPECT_FALSE(j->contains("remaining"));

  for (const auto& l : logLines()) EXPECT_EQ(l.find("sk-or-account-secret"), std::string::npos) << l;
}

}  // namespace
}  // namespace velunor::ui
