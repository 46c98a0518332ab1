/*
 * Checks the base model lookup against a fake runner and the context text against plain
 * configurations. The runner serves a canned model list over HTTP, so the real client and its
 * error handling take part. Both tests start from compiled() and change single fields, which shows
 * what each field adds to the result.
 */
#include "app/ui/chat/offline_brain_chat.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "app/store/live_config.hpp"
#include "app/ui/chat/context_budget.hpp"
#include "app/ui/routes/provider_fakes_test.hpp"
#include "base/context.hpp"
#include "base/text.hpp"

namespace velunor::ui {
namespace {

// The smallest configuration these tests use as a compiled Offline Brain; the optional context
// lines stay absent.
store::VelunorConfig compiled() {
  store::VelunorConfig c;
  c.OfflineBrainEnabled = true;
  c.OfflineBrainModelEnabled = true;
  c.OfflineBrainCompiledAt = "2026-01-01T00:00:00Z";
  c.OfflineBrainBaseModel = "llama3";
  return c;
}

TEST(OfflineBrain, BaseModelFromTheRunnersList) {
  testing::FakeProvider runner;
  runner.reply("GET /api/tags", 200,
               R"({"models":[{"name":"qwen2:7b","model":"qwen2:7b"},{"name":"llama3:latest","model":"llama3:latest"},)"
               R"({"name":"Mistral:Q4","model":"Mistral:Q4"}]})");
  auto url = envconfig::URL{"http", runner.origin().substr(7), "", ""};
  api::Client client{url, nullptr};
  auto ctx = base::Context::background();
  auto cfg = compiled();
  EXPECT_EQ(velunorOfflineBrainModel(ctx, client, cfg).value(), "llama3");
  cfg.OfflineBrainBaseModel = " mistral:q4 ";
  // The recorded name differs in case and has spaces around it; the answer uses the runner's
  // spelling.
  EXPECT_EQ(velunorOfflineBrainModel(ctx, client, cfg).value(), "Mistral:Q4");
  cfg.OfflineBrainBaseModel = "qwen2:14b";
  // "qwen2:7b" is installed, but the tag is part of the name, so another size of the same model
  // does not match.
  EXPECT_EQ(velunorOfflineBrainModel(ctx, client, cfg).error().message(),
            "Offline Brain base model \"qwen2:14b\" is not installed locally");
  cfg.OfflineBrainBaseModel = "   ";
  EXPECT_EQ(velunorOfflineBrainModel(ctx, client, cfg).error().message(),
            "Offline Brain has not selected a base Velunor model yet");
  // Switched off, the recorded base model still resolves.
  cfg = compiled();
  cfg.OfflineBrainEnabled = false;
  EXPECT_EQ(velunorOfflineBrainModel(ctx, client, cfg).value(), "llama3");
  EXPECT_EQ(velunorOfflineBrainContext(cfg), "");

  // The same route now fails, and the runner's own message must reach the caller.
  runner.reply("GET /api/tags", 500, R"({"error":"runner broke"})");
  auto failed = velunorOfflineBrainModel(ctx, client, compiled());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("runner broke"), std::string::npos);
}

TEST(OfflineBrain, Context) {
  auto cfg = compiled();
  // With no version, counts, profile or notes, just the four fixed lines remain.
  EXPECT_EQ(base::split(velunorOfflineBrainContext(cfg), "\n").size(), 4u);
  cfg.OfflineBrainVersion = "v3";
  cfg.OfflineBrainKnowledgeWords = 0;
  cfg.OfflineBrainSourceCount = 1;
  cfg.LearningProfile = "   ";  // counts: the test is on the profile as stored
  cfg.OfflineBrainBuildNotes = "   ";
  auto text = velunorOfflineBrainContext(cfg);
  EXPECT_NE(text.find("\nOffline Brain bundle version: v3.\n"), std::string::npos);
  EXPECT_NE(text.find("\nCompiled memory depth: 0 knowledge words across 1 imported sources.\n"), std::string::npos);
  EXPECT_TRUE(base::endsWith(text, "\nCompiled user learning profile:\n   "));
  EXPECT_EQ(text.find("Compiled Offline Brain notes"), std::string::npos);

  cfg.OfflineBrainSourceCount = 0;
  EXPECT_EQ(velunorOfflineBrainContext(cfg).find("memory depth"), std::string::npos);
  cfg.LearningProfile = std::string(20000, 'p');
  cfg.OfflineBrainBuildNotes = std::string(20000, 'n');
  // Both texts exceed their own budgets and are cut first, then the joined text is held to 1,400
  // tokens. The cut falls in the middle, so the end of the notes survives.
  auto cut = velunorOfflineBrainContext(cfg);
  EXPECT_LE(estimateVelunorTokens({cut}), 1400 + 20);
  EXPECT_NE(cut.find(kTrimMarker), std::string::npos);
  EXPECT_TRUE(base::endsWith(cut, std::string(100, 'n')));
}

}  // namespace
}  // namespace velunor::ui
