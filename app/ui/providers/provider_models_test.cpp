/*
 * Drives the two model routes with HTTP requests and compares status and exact reply text, with
 * fake servers in place of the local runner and OpenAI. Each test fills cfg, stores it with save()
 * and then calls a route, so a later change to cfg counts only after another save(). Replacing a
 * fake's reply in the middle of a test turns a working provider into a refusing one.
 */
#include "app/ui/providers/provider_models.hpp"

#include <gtest/gtest.h>

#include "app/store/live_config.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"

namespace velunor::ui {
namespace {

using testing::openAIList;

// Within this unnamed namespace the fixture's name hides the result alias ProviderModels from the
// header.
class ProviderModels : public testing::ProviderRouteTest {
 protected:
  void SetUp() override {
    ProviderRouteTest::SetUp();
    penv.env.set("TARNIK_HOST", runner.origin());
    runner.route("POST /api/show", [](http::ResponseWriter& w, const testing::SeenRequest& r) {
      // The fake knows one model, found by searching the raw request body; the 404 for other names
      // is what gives "velunor/missing" its empty capability list.
      if (r.body.find("velunor/tools") == std::string::npos) {
        w.writeHeader(404);
        (void)w.write(R"({"error":"model not found"})");
        return;
      }
      (void)w.write(R"({"capabilities":["completion","tools"]})");
    });
    // The embedding model is there to be left out: the catalogue expected below holds just the
    // other two.
    fake.reply("GET /v1/models", 200, openAIList({"gpt-4o", "o3-mini", "text-embedding-3-small"}));
  }
  // A failed ASSERT leaves only this helper, so the test records the failure but runs on.
  void save() { ASSERT_TRUE(store->SetVelunorConfig(cfg).has_value()); }
  // Joins status and body so that one comparison covers both. Error replies are expected to be
  // JSON too.
  std::string capabilities(std::string_view body) {
    auto w = send("POST", "/api/v1/model/capabilities", std::string(body));
    EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json") << body;
    return std::to_string(w.code) + " " + w.body;
  }

  testing::FakeProvider runner;
  store::VelunorConfig cfg;
};

TEST_F(ProviderModels, ProviderModelsRoute) {
  cfg.OpenAIAPIKey = "k";
  cfg.OpenAISelectedModels = {"openai/o3-mini"};
  save();
  EXPECT_EQ(get("/api/v1/provider-models?provider=tarnik").body, "{\"models\":null}\n");
  // The name arrives as " OPENAI " and still matches, and the first of two provider parameters
  // counts. Both chat models come back though only o3-mini is selected, which shows that this
  // route does not cut the list to the selection.
  auto w = get("/api/v1/provider-models?provider=%20OPENAI%20&provider=claude");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body,
            R"({"models":[{"model":"openai/gpt-4o","cloud":true,"provider":"openai","displayName":"openai/gpt-4o",)"
            R"("vision":true,"supportsTools":true},{"model":"openai/o3-mini","cloud":true,"provider":"openai",)"
            R"("displayName":"openai/o3-mini","supportsTools":true}]})"
            "\n");

  w = get("/api/v1/provider-models");
  EXPECT_EQ(w.code, 400);
  EXPECT_EQ(w.body, "provider is required\n");
  EXPECT_NE(w.resultHeader().get("Content-Type"), "application/json");

  fake.reply("GET /v1/models", 401, R"({"error":"bad key"})");
  w = get("/api/v1/provider-models?provider=openai");
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body, "{\"error\":\"failed to fetch openai models: OpenAI request failed: bad key\"}\n");

  // AirLLM's built-in list comes with its error: the route reports the error, in words.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::ProviderEnv::closedPort());
  cfg.AirLLMBaseURL = closed;
  save();
  w = get("/api/v1/provider-models?provider=airllm");
  EXPECT_EQ(w.code, 500);
  EXPECT_EQ(w.body, "{\"error\":\"AirLLM cannot be reached at " + closed + "; check the address or try again.\"}\n");
}

TEST_F(ProviderModels, CapabilitiesRoute) {
  cfg.OfflineBrainBaseModel = "qwen2.5-vl:7b";
  cfg.OpenAIAPIKey = "k";
  // The last id is missing from the fake catalogue, so the filter supplies a placeholder without
  // abilities and the route answers "completion" alone.
  cfg.OpenAISelectedModels = {"openai/gpt-4o", "openai/o3-mini", "openai/picked-but-gone"};
  cfg.VelunorConnectEnabled = true;
  cfg.VelunorConnectStatus = "connected";
  cfg.VelunorConnectLocalLLMEnabled = true;
  cfg.VelunorConnectRuntimeReady = true;
  cfg.VelunorConnectDeviceAddress = "192.168.7.7:50000";  // never dialled here
  cfg.VelunorConnectSelectedMobileModel = "gemma-4-e4b";
  save();
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"model":"Velunor/Offline-Brain:LOCAL"})", R"(200 {"capabilities":["completion","tools","vision"]})"},
      {R"({"model":" velunor/tools "})", R"(200 {"capabilities":["completion","tools"]})"},
      {R"({"model":"velunor/missing"})", R"(200 {"capabilities":[]})"},
      {R"({"model":"OPENAI/GPT-4O"})", R"(200 {"capabilities":["completion","vision","tools"]})"},
      {R"({"model":"openai/o3-mini"})", R"(200 {"capabilities":["completion","tools"]})"},
      {R"({"model":"openai/picked-but-gone"})", R"(200 {"capabilities":["completion"]})"},
      {R"({"model":"velunor-connect/gemma-4-e4b"})", R"(200 {"capabilities":["completion","vision"]})"},
      {R"({"model":"odcfnf-shusy::llama3"})",
       R"(500 {"error":"enable the optional local Tarnik provider before using this model"})"},
      {R"({"model":"  "})", R"(500 {"error":"model is required"})"},
      {R"([1])", R"(500 {"error":"invalid request body: cannot read request: expected object, got array"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(capabilities(c.body), std::string(c.want) + "\n") << c.body;

  // The same model had vision and tools a moment ago; with the catalogue refused it drops to
  // "completion", still with status 200.
  fake.reply("GET /v1/models", 401, R"({"error":"wrong key"})");
  EXPECT_EQ(capabilities(R"({"model":"openai/gpt-4o"})"), "200 {\"capabilities\":[\"completion\"]}\n");
}

}  // namespace
}  // namespace velunor::ui
