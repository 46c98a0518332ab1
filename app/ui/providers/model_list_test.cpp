// The model list route against a runner and a provider of ours on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/store/live_config.hpp"
#include "app/ui/providers/providers.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "base/json.hpp"

namespace velunor::ui {
namespace {

using OJson = nlohmann::ordered_json;

// Entries probe one rule each: "embed" has only bert families, one in capitals; "mixed" has one
// other family; "bare" reports none; "llama3" lacks the prefix; ":latest" is empty once its tag is
// cut. Without a key four of the eight are listed.
constexpr const char* kTags = R"({"models":[
  {"name":"velunor/echo:latest","model":"velunor/echo:latest","modified_at":"2024-05-01T10:00:00Z","size":1,
   "digest":"d-echo","details":{"families":["llama"]}},
  {"name":"velunor/embed:latest","digest":"d","details":{"families":["bert","nomic-BERT"]}},
  {"name":"velunor/mixed","digest":"d","details":{"families":["bert","llama"]}},
  {"name":"velunor/bare","digest":"d"},
  {"name":"llama3:latest","digest":"d"},
  {"name":"velunor/echo:cloud","digest":"d"},
  {"name":":latest","digest":"d"},
  {"name":"Velunor/Vision-Pro:latest","digest":"d"}]})";

// Runs the route against a fake that plays the runner and, where a test sets one up, the provider
// as well.
class ModelList : public testing::ProviderRouteTest {
 protected:
  void SetUp() override {
    ProviderRouteTest::SetUp();
    // Points the runner address at the fake, so the tag list set below is what the route receives.
    // A test can set the same path again to change the answer.
    penv.env.set("TARNIK_HOST", fake.origin());
    fake.reply("GET /api/tags", 200, kTags);
  }
  // Changes a copy of the stored settings and writes it back, so successive calls in one test add
  // up. It takes a plain function pointer, so the lambdas passed in cannot capture anything.
  void configure(void (*change)(store::VelunorConfig&)) {
    auto cfg = store->VelunorConfig().Config;
    change(cfg);
    ASSERT_TRUE(store->SetVelunorConfig(cfg));
  }
  // Returns the model ids in reply order. The status check is an EXPECT because a fatal assertion
  // cannot be used in a function that returns a value.
  std::vector<std::string> ids(std::string_view target) {
    auto w = get(target);
    EXPECT_EQ(w.code, 200) << w.body;
    std::vector<std::string> out;
    auto j = base::json::parseOrdered(w.body);
    if (j)
      for (const auto& m : (*j)["models"]) out.push_back(m["model"].get<std::string>());
    return out;
  }
};

TEST_F(ModelList, ListsTheProductsRunnerModelsInTheRunnersOrder) {
  EXPECT_EQ(ids("/api/v1/models"),
            (std::vector<std::string>{"velunor/echo", "velunor/mixed", "velunor/bare", "Velunor/Vision-Pro"}));
  // The query decodes to " ECHO ", which covers both trimming and case folding. Comparing the
  // whole body also fixes the key order, the closing newline and the absence of "cloud" and
  // "vision" when they are false.
  auto w = get("/api/v1/models?q=%20ECHO%20");
  EXPECT_EQ(w.body,
            R"({"models":[{"model":"velunor/echo","digest":"d-echo","modified_at":"2024-05-01T10:00:00Z",)"
            R"("provider":"tarnik","supportsTools":true}]})"
            "\n");

  // Hosted models only with a key for them.
  configure([](store::VelunorConfig& c) { c.TarnikAPIKey = "tk"; });
  auto j = *base::json::parseOrdered(get("/api/v1/models?q=cloud").body);
  // Fatal on purpose: the next checks read element 0, which an empty list does not have.
  ASSERT_EQ(j["models"].size(), 1u);
  EXPECT_EQ(j["models"][0]["model"], "velunor/echo:cloud");
  EXPECT_EQ(j["models"][0]["cloud"], true);
}

TEST_F(ModelList, AddsTheCompiledOfflineBrainAndThePairedPhone) {
  // Both switches and the base model are set but no compile time, which is enough to keep the
  // brain out of the list.
  configure([](store::VelunorConfig& c) {
    c.OfflineBrainEnabled = c.OfflineBrainModelEnabled = true;
    c.OfflineBrainBaseModel = "velunor/vision";
  });
  EXPECT_EQ(ids("/api/v1/models?q=offline").size(), 0u) << "never compiled";

  configure([](store::VelunorConfig& c) {
    c.OfflineBrainCompiledAt = "2024-05-01T10:00:00Z";
    c.VelunorConnectEnabled = c.VelunorConnectLocalLLMEnabled = c.VelunorConnectRuntimeReady = true;
    c.VelunorConnectStatus = "connected";
    c.VelunorConnectDeviceBridgeURL = "http://10.1.2.3:11439";
  });
  // The space in this query matches the display name, not the ID. "vision" is true in the reply
  // because the base model's name contains that word.
  auto w = get("/api/v1/models?q=OFFLINE%20Brain");
  EXPECT_EQ(w.body,
            R"({"models":[{"model":"velunor/offline-brain:local","provider":"tarnik",)"
            R"("displayName":"Velunor Offline Brain","description":"Compiled local brain built from your learning )"
            R"(profile, uploaded learning files, and saved workflow signals.","vision":true,"supportsTools":true}]})"
            "\n");
  EXPECT_EQ(ids("/api/v1/models?q=offline-brain:"), (std::vector<std::string>{"velunor/offline-brain:local"}));
  // The phone's ID has no "connect mobile" in it, so this hit has to come from its display name or
  // description.
  EXPECT_EQ(ids("/api/v1/models?q=connect%20mobile"), (std::vector<std::string>{"velunor-connect/gemma-4-e2b"}));
  auto all = ids("/api/v1/models");
  // Four runner models, the brain and the phone make six; the two indexes below fix that the
  // additions follow the runner's models in this order.
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4], "velunor/offline-brain:local");
  EXPECT_EQ(all[5], "velunor-connect/gemma-4-e2b");
}

TEST_F(ModelList, AnotherActiveProviderListsOnlyItsSelection) {
  configure([](store::VelunorConfig& c) { c.PreferredAIProvider = "openai"; });
  EXPECT_EQ(ids("/api/v1/models").size(), 4u) << "a provider that is off leaves the runner active";

  // The provider offers three models and the selection names two, so "gpt-4o-mini" must stay out,
  // also for the "GPT" search that its name would match.
  fake.reply("GET /v1/models", 200, testing::openAIList({"gpt-4o", "gpt-4o-mini", "o3"}));
  configure([](store::VelunorConfig& c) {
    c.OpenAIEnabled = true;
    c.OpenAIAPIKey = "sk";
    c.PreferredAIProvider = "openai";
    c.OpenAISelectedModels = {"gpt-4o", "o3"};
  });
  EXPECT_EQ(ids("/api/v1/models"), (std::vector<std::string>{"gpt-4o", "o3"}));
  EXPECT_EQ(ids("/api/v1/models?q=GPT"), (std::vector<std::string>{"gpt-4o"}));
  EXPECT_EQ(get("/api/v1/models?q=nothing").body, "{\"models\":[]}\n");

  // Replaces the earlier answer on the same path. The provider's 401 reaches the client as a 500
  // whose message names the provider.
  fake.reply("GET /v1/models", 401, R"({"error":{"message":"bad key"}})");
  auto w = get("/api/v1/models");
  EXPECT_EQ(w.code, 500);
  EXPECT_TRUE(base::startsWith(w.body, "{\"error\":\"failed to fetch openai models: ")) << w.body;
}

TEST_F(ModelList, ARunnerFailureIsTheRoutesError) {
  fake.reply("GET /api/tags", 500, R"({"error":"disk on fire"})");
  auto w = get("/api/v1/models");
  EXPECT_EQ(w.code, 500);
  EXPECT_TRUE(base::startsWith(w.body, "{\"error\":\"failed to fetch models: ")) << w.body;
  EXPECT_TRUE(base::contains(w.body, "disk on fire")) << w.body;
}

TEST(OfflineBrainCompiled, NeedsBothSwitchesATimeAndABaseModel) {
  // Starts from settings that count as compiled; each case below spoils one condition on a fresh
  // copy, so a failure points to a single cause.
  store::VelunorConfig c;
  c.OfflineBrainEnabled = c.OfflineBrainModelEnabled = true;
  c.OfflineBrainCompiledAt = "2024-05-01";
  c.OfflineBrainBaseModel = "velunor/echo";
  EXPECT_TRUE(velunorOfflineBrainCompiled(c));
  // The unary plus turns each lambda into a function pointer, giving the list one common element
  // type. The " " and "\t" cases show that blank text counts as missing.
  for (auto change : {+[](store::VelunorConfig& x) { x.OfflineBrainEnabled = false; },
                      +[](store::VelunorConfig& x) { x.OfflineBrainModelEnabled = false; },
                      +[](store::VelunorConfig& x) { x.OfflineBrainCompiledAt = " "; },
                      +[](store::VelunorConfig& x) { x.OfflineBrainBaseModel = "\t"; }}) {
    store::VelunorConfig d = c;
    change(d);
    EXPECT_FALSE(velunorOfflineBrainCompiled(d));
  }
}

}  // namespace
}  // namespace velunor::ui
