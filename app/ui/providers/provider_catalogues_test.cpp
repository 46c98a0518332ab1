#include "app/ui/providers/provider_catalogues.hpp"

#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/providers/provider_lists.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "app/ui/tables.hpp"
#include "app/ui/test_support.hpp"

namespace velunor::ui {
namespace {

using responses::Model;
using testing::FakeProvider;
using testing::openAIList;
using testing::ProviderEnv;
using V = std::vector<std::string>;

const base::Context bg = base::Context::background();

V ids(const std::vector<Model>& ms) {
  V out;
  for (const auto& m : ms) out.push_back(m.Model);
  return out;
}

const Model* find(const std::vector<Model>& ms, std::string_view id) {
  for (const auto& m : ms)
    if (m.Model == id) return &m;
  return nullptr;
}

class Catalogues : public testing::LogTest {
 protected:
  FakeProvider fake;
  ProviderEnv penv{fake};
  store::VelunorConfig cfg;
};

TEST_F(Catalogues, OpenAIKeepsChatModelsAndSendsTheKeyAsBearer) {
  EXPECT_TRUE(fetchOpenAIModels(bg, cfg).Models.empty());
  EXPECT_TRUE(fake.seen().empty());  // no key, no request

  cfg.OpenAIAPIKey = " sk-test-openai ";
  fake.reply("GET /v1/models", 200,
             openAIList({"text-embedding-3-small", "tts-1", "o3-mini", " gpt-4o ", "", "gpt-4o-realtime-preview"}));
  auto got = fetchOpenAIModels(bg, cfg);
  ASSERT_FALSE(got.Error) << got.Error->message();
  EXPECT_EQ(ids(got.Models), (V{"openai/gpt-4o", "openai/o3-mini"}));
  const Model* o3 = find(got.Models, "openai/o3-mini");
  EXPECT_TRUE(o3->SupportsTools);
  EXPECT_FALSE(o3->Vision);
  EXPECT_EQ(o3->DisplayName, "openai/o3-mini");
  EXPECT_EQ(o3->Provider, "openai");
  EXPECT_TRUE(o3->Cloud);
  auto req = fake.seen("GET /v1/models").at(0);
  EXPECT_EQ(req.header.get("Authorization"), "Bearer sk-test-openai");
  EXPECT_EQ(req.header.get("Accept"), "application/json");
  EXPECT_EQ(req.header.get("User-Agent").rfind("tarnik/", 0), 0u);
}

TEST_F(Catalogues, RefusalsCarryTheProvidersMessageAndStatus) {
  cfg.HuggingFaceAPIKey = "hf-test";
  fake.reply("GET /v1/models", 429, R"({"error":"  slow down  "})");
  auto got = fetchHuggingFaceModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_EQ(got.Error->message(), "Hugging Face request failed: slow down");
  ASSERT_NE(got.Error->as<api::StatusError>(), nullptr);
  EXPECT_EQ(got.Error->as<api::StatusError>()->statusCode, 429);

  // A reply past the cap is cut and then fails to decode.
  fake.reply("GET /v1/models", 200, openAIList({std::string(5 * kMiB, 'x')}));
  got = fetchHuggingFaceModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_TRUE(got.Models.empty());

  fake.reply("GET /v1/models", 200, openAIList({"Qwen/Qwen2.5-VL-7B-Instruct", "zeta/plain"}));
  got = fetchHuggingFaceModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(ids(got.Models), (V{"huggingface/Qwen/Qwen2.5-VL-7B-Instruct", "huggingface/zeta/plain"}));
  EXPECT_TRUE(got.Models[0].Vision && got.Models[0].SupportsTools);
  EXPECT_EQ(got.Models[0].DisplayName, "Qwen/Qwen2.5-VL-7B-Instruct");
}

TEST_F(Catalogues, XAIPrefersModelsAndFallsBackToTheSecondEndpoint) {
  cfg.XAIAPIKey = "xai-test";
  fake.reply("GET /v1/models", 200,
             R"({"models":[{"id":"X-AI/Grok-4","name":"Grok 4","input_modalities":[" Image "],"supports_tools":true},)"
             R"({"id":"grok-3"}],"data":[{"id":"ignored"}]})");
  auto got = fetchXAIModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(ids(got.Models), (V{"X-AI/Grok-4", "x-ai/grok-3"}));
  EXPECT_TRUE(got.Models[0].Vision && got.Models[0].SupportsTools);
  EXPECT_EQ(got.Models[0].DisplayName, "Grok 4");
  EXPECT_EQ(got.Models[1].DisplayName, "x-ai/grok-3");

  fake.reply("GET /v1/models", 200, R"({"models":[],"data":[{"id":"grok-2","description":"older"}]})");
  got = fetchXAIModels(bg, cfg);
  EXPECT_EQ(ids(got.Models), (V{"x-ai/grok-2"}));
  EXPECT_EQ(got.Models[0].Description, "older");

  fake.reply("GET /v1/models", 404, R"({"error":"gone"})");
  fake.reply("GET /v1/language-models", 200, R"({"models":[{"id":"grok-lang"}]})");
  got = fetchXAIModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(ids(got.Models), (V{"x-ai/grok-lang"}));

  fake.reply("GET /v1/language-models", 500, "broken");
  got = fetchXAIModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_EQ(got.Error->message(), "xAI request failed: gone");
}

TEST_F(Catalogues, AnthropicPagesUntilAFailureAndKeepsWhatItGathered) {
  cfg.ClaudeAPIKey = "sk-ant-test";
  fake.route("GET /v1/models", [](http::ResponseWriter& w, const testing::SeenRequest& r) {
    std::string after = r.query("after_id");
    if (after.empty()) {
      (void)w.write(R"({"data":[{"id":"claude-b","display_name":" Claude B "}],"has_more":true,"last_id":"claude-b"})");
    } else if (after == "claude-b") {
      (void)w.write(R"({"data":[{"id":"claude-a"},{"id":"claude-a"}],"has_more":true,"last_id":"p 2"})");
    } else {
      w.writeHeader(500);
      (void)w.write("page three broke");
    }
  });
  auto got = fetchClaudeModels(bg, cfg);
  ASSERT_FALSE(got.Error) << got.Error->message();
  EXPECT_EQ(ids(got.Models), (V{"anthropic/claude-a", "anthropic/claude-a", "anthropic/claude-b"}));
  for (const auto& m : got.Models) EXPECT_TRUE(m.Vision && !m.SupportsTools);
  EXPECT_EQ(got.Models[2].DisplayName, "Claude B");
  EXPECT_EQ(got.Models[0].DisplayName, "anthropic/claude-a");

  auto pages = fake.seen("GET /v1/models");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].rawQuery, "limit=1000");
  EXPECT_EQ(pages[2].rawQuery, "limit=1000&after_id=p+2");
  EXPECT_EQ(pages[0].header.get("x-api-key"), "sk-ant-test");
  EXPECT_EQ(pages[0].header.get("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(pages[0].header.has("Authorization"));

  fake.reply("GET /v1/models", 401, R"({"type":"error","error":{"message":"bad key"}})");
  got = fetchClaudeModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_EQ(got.Error->message(), R"(Anthropic request failed: {"type":"error","error":{"message":"bad key"}})");
}

TEST_F(Catalogues, GoogleAIPagesWithTheKeyInAHeaderAndMergesTheBuiltInList) {
  cfg.GoogleAIAPIKey = "AIza-test-google";
  fake.route("GET /v1beta/models", [](http::ResponseWriter& w, const testing::SeenRequest& r) {
    if (!r.query("key").empty() || r.header.get("x-goog-api-key") != "AIza-test-google") {
      w.writeHeader(400);
      (void)w.write(R"({"error":{"message":"API key in the query is refused"}})");
      return;
    }
    const char* gen = R"("supportedGenerationMethods":["generateContent"])";
    if (r.query("pageToken").empty()) {
      (void)w.write(std::string(R"({"models":[{"name":"models/gemini-9-test","displayName":"Gemini Nine",)") + gen +
                    R"(},{"name":"models/gemini-embedding-001",)" + gen +
                    R"(},{"name":"models/gemini-2.5-flash","displayName":"API name",)" + gen +
                    R"(}],"nextPageToken":" t2 "})");
    } else {
      (void)w.write(std::string(R"({"models":[{"name":"models/x","baseModelId":"gemini-base",)") + gen + "}]}");
    }
  });
  auto got = fetchGoogleAIModels(bg, cfg);
  ASSERT_FALSE(got.Error) << got.Error->message();
  EXPECT_EQ(got.Models.size(), 16u + 2u);
  const Model* nine = find(got.Models, "google/gemini-9-test");
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->DisplayName, "Gemini Nine");
  EXPECT_EQ(nine->Description, "Google Gemini model available through Google AI Studio.");
  EXPECT_TRUE(nine->Vision && nine->SupportsTools);
  EXPECT_NE(find(got.Models, "google/gemini-base"), nullptr);
  EXPECT_EQ(find(got.Models, "google/gemini-embedding-001"), nullptr);
  EXPECT_EQ(find(got.Models, "google/gemini-2.5-flash")->DisplayName, "Gemini 2.5 Flash");  // the built-in wins
  for (size_t i = 1; i < got.Models.size(); i++) EXPECT_LT(got.Models[i - 1].Model, got.Models[i].Model);

  auto pages = fake.seen("GET /v1beta/models");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rawQuery, "pageSize=1000");
  EXPECT_EQ(pages[1].rawQuery, "pageSize=1000&pageToken=t2");
  EXPECT_FALSE(pages[0].header.has("Authorization"));

  cfg.GoogleAIAPIKey = "AIza-other";  // refused by the fake
  got = fetchGoogleAIModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_EQ(got.Error->message(), R"(Google AI request failed: {"error":{"message":"API key in the query is refused"}})");
  EXPECT_EQ(ids(got.Models), ids(defaultGoogleAIResponseModels()));
}

TEST_F(Catalogues, PuterFallsBackToItsCataloguePageAndThenTheBuiltInList) {
  cfg.PuterAuthToken = "puter-test";
  fake.reply("GET /puterai/openai/v1/models", 404, "not here");
  fake.route("GET /ai/models/", [](http::ResponseWriter& w, const testing::SeenRequest&) {
    (void)w.write(R"(<div class="model-list-item" data-id="openai/gpt-5.5" data-name="GPT &amp; more" data-description="Chat">)"
                  R"(<div class="model-list-item" data-id="flux/pro" data-name="Flux" data-description="">)"
                  R"(<div class="model-list-item" data-id="x/clip" data-name="Clip" data-description="makes video">)");
  });
  auto got = fetchPuterModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(ids(got.Models), (V{"puter/openai/gpt-5.5"}));
  EXPECT_EQ(got.Models[0].DisplayName, "GPT & more");
  EXPECT_EQ(fake.seen("GET /ai/models/").at(0).header.get("Accept"), "text/html");
  EXPECT_FALSE(fake.seen("GET /ai/models/").at(0).header.has("Authorization"));

  // The API lists models: its entries merge into the page's, its bare ids as names.
  fake.reply("GET /puterai/openai/v1/models", 200, openAIList({"openai/gpt-5.5", "qwen/qwen3"}));
  got = fetchPuterModels(bg, cfg);
  EXPECT_EQ(ids(got.Models), (V{"puter/openai/gpt-5.5", "puter/qwen/qwen3"}));
  EXPECT_EQ(got.Models[0].DisplayName, "openai/gpt-5.5");
  EXPECT_EQ(got.Models[0].Description, "Chat");

  fake.reply("GET /ai/models/", 503, "down");
  fake.reply("GET /puterai/openai/v1/models", 200, openAIList({}));
  got = fetchPuterModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(ids(got.Models), ids(defaultPuterModels()));

  fake.reply("GET /puterai/openai/v1/models", 500, R"({"message":"puter broke"})");
  got = fetchPuterModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_EQ(got.Error->message(), "Puter request failed: puter broke");
}

TEST_F(Catalogues, AirLLMMergesTheBuiltInListAndFallsBackWhenDown) {
  cfg.AirLLMBaseURL = fake.origin() + "/v1//";
  fake.reply("GET /v1/models", 200, openAIList({"qwen/Qwen3-32B", "mini-vl"}));
  auto got = fetchAirLLMModels(bg, cfg);
  ASSERT_FALSE(got.Error);
  EXPECT_EQ(got.Models.size(), 7u);
  const Model* q = find(got.Models, "airllm/qwen/Qwen3-32B");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Description, "High-quality local model with a strong quality-to-VRAM balance for AirLLM.");
  EXPECT_TRUE(q->Vision && q->SupportsTools);  // the built-in adds vision, the name adds tools
  EXPECT_EQ(find(got.Models, "airllm/mini-vl")->Description,
            "High-VRAM-efficient local model available through the AirLLM bridge.");
  EXPECT_EQ(fake.seen("GET /v1/models").size(), 1u);

  cfg.AirLLMBaseURL = "http://127.0.0.1:" + std::to_string(ProviderEnv::closedPort());
  got = fetchAirLLMModels(bg, cfg);
  ASSERT_TRUE(got.Error);
  EXPECT_NE(got.Error->message().find("connection refused"), std::string::npos) << got.Error->message();
  EXPECT_EQ(ids(got.Models), ids(defaultAirLLMModels));
}

TEST_F(Catalogues, NoKeyReachesAnErrorOrTheLog) {
  // Each provider with a key of its own, against refusals and against an address nobody serves.
  cfg.OpenAIAPIKey = "secret-openai-1";
  cfg.HuggingFaceAPIKey = "secret-hf-2";
  cfg.XAIAPIKey = "secret-xai-3";
  cfg.ClaudeAPIKey = "secret-claude-4";
  cfg.GoogleAIAPIKey = "secret-google-5";
  cfg.PuterAuthToken = "secret-puter-6";
  fake.reply("GET /puterai/openai/v1/models", 401, R"({"error":"bad token"})");
  std::vector<std::string> texts;
  auto all = [&] {
    for (auto* f : {fetchOpenAIModels, fetchHuggingFaceModels, fetchXAIModels, fetchClaudeModels, fetchGoogleAIModels,
                    fetchPuterModels}) {
      auto got = f(bg, cfg);
      ASSERT_TRUE(got.Error);
      texts.push_back(got.Error->message());
    }
  };
  all();
  std::string dead = "http://127.0.0.1:" + std::to_string(ProviderEnv::closedPort());
  for (const auto* a : {&kOpenAIAddress, &kGoogleAIAddress, &kAnthropicAddress, &kXAIAddress, &kHuggingFaceAddress,
                        &kPuterAddress})
    penv.env.set(a->variable, dead);
  all();
  for (auto& l : logLines()) texts.push_back(l);
  for (const auto& t : texts) EXPECT_EQ(t.find("secret-"), std::string::npos) << t;
}

TEST(ProviderRequests, ModelIdsAndMerges) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {{" huggingface/Qwen/Qwen3-8B ", "Qwen/Qwen3-8B"}, {" gpt-4o ", "gpt-4o"}, {"a/", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalizeProviderModelID(c.id), c.want) << c.id;

  Model a;
  a.Model = "Vendor/A";
  a.DisplayName = "first";
  a.Description = "kept";
  Model a2;
  a2.Model = "vendor/a";
  a2.DisplayName = "second";
  a2.Description = "  ";
  a2.Vision = true;
  a2.Provider = "other";
  Model b;
  b.Model = "B";
  Model blank;
  blank.Model = "  ";
  auto merged = mergeRemoteModels({a, blank}, {{b, a2}});
  ASSERT_EQ(ids(merged), (V{"B", "Vendor/A"}));
  EXPECT_EQ(merged[1].DisplayName, "second");
  EXPECT_EQ(merged[1].Description, "kept");
  EXPECT_TRUE(merged[1].Vision);
  EXPECT_EQ(merged[1].Provider, "other");  // the kept entry had none
}

}  // namespace
}  // namespace velunor::ui
