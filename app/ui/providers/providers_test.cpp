/*
 * Checks how provider ids, model ids and the user's selections map to one another, and which
 * client serves a runner model. The rule tests are tables: a row changes a VelunorConfig through a
 * small function, or flips one switch, and compares a single call with the wanted value. The
 * runner client test also needs a stored server and scoped environment variables, because the
 * addresses come from there. Many rows expect "tarnik", the answer when no other provider applies.
 */
#include "app/ui/providers/providers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/store/live_config.hpp"
#include "app/ui/server.hpp"
#include "app/ui/server_test_support.hpp"
#include "platform/env.hpp"

namespace velunor::ui {
namespace {

using store::VelunorConfig;

// The preferred name is normalised before its switch is looked at: "OpenRouter " gives
// "openrouter" with the switch on and falls back to "tarnik" with it off. The puter row sets no
// token and still wins, which keeps key checks out of this choice. The velunorconnect row stays on
// "tarnik" even with its switch on, and the xai row shows that another provider's switch does not
// count.
TEST(Providers, ActiveProviderNeedsTheSwitchButNotTheKey) {
  struct Case {
    const char* preferred;
    std::function<void(VelunorConfig&)> set;
    const char* want;
  } cases[] = {
      {"OpenRouter ", [](VelunorConfig& c) { c.OpenRouterEnabled = true; }, "openrouter"},
      {"OpenRouter ", [](VelunorConfig&) {}, "tarnik"},
      {"puter", [](VelunorConfig& c) { c.PuterEnabled = true; }, "puter"},
      {"velunorconnect", [](VelunorConfig& c) { c.VelunorConnectEnabled = true; }, "tarnik"},
      {"airllm", [](VelunorConfig& c) { c.AirLLMEnabled = true; }, "airllm"},
      {"xai", [](VelunorConfig& c) { c.OpenAIEnabled = true; }, "tarnik"},
      {"", [](VelunorConfig&) {}, "tarnik"},
      {"somebody", [](VelunorConfig&) {}, "tarnik"},
  };
  for (const auto& c : cases) {
    VelunorConfig cfg;
    cfg.PreferredAIProvider = c.preferred;
    c.set(cfg);
    EXPECT_EQ(velunorActiveProvider(cfg), c.want) << c.preferred;
  }
}

// A phone that is paired, has its model running and reported its bridge.
VelunorConfig pairedPhone() {
  // The phone rows below start from this usable state and spoil one field, so a false result can
  // be put down to that field alone.
  VelunorConfig cfg;
  cfg.VelunorConnectEnabled = true;
  cfg.VelunorConnectStatus = "connected";
  cfg.VelunorConnectLocalLLMEnabled = true;
  cfg.VelunorConnectRuntimeReady = true;
  cfg.VelunorConnectDeviceAddress = "192.168.1.20:51234";
  return cfg;
}

// A switch or a key alone is not enough: openai with a key but no switch is off, and so is claude
// with a key of only blanks. The id is normalised (" Claude" works), but the phone status is
// compared exactly, so "Connected" fails where "connected" passes. An unknown id counts as
// enabled, so a true result does not prove that the provider exists.
TEST(Providers, ProviderEnabledByItsSwitchKeyAndPhoneState) {
  struct Case {
    const char* id;
    std::function<void(VelunorConfig&)> set;
    bool want;
  } cases[] = {
      {"airllm", [](VelunorConfig& c) { c.AirLLMEnabled = true; }, true},
      {"airllm", [](VelunorConfig&) {}, false},
      {"claude", [](VelunorConfig& c) { c.ClaudeEnabled = true, c.ClaudeAPIKey = "  \t"; }, false},
      {" Claude", [](VelunorConfig& c) { c.ClaudeEnabled = true, c.ClaudeAPIKey = "k"; }, true},
      {"openai", [](VelunorConfig& c) { c.OpenAIAPIKey = "k"; }, false},
      {"puter", [](VelunorConfig& c) { c.PuterEnabled = true, c.PuterAuthToken = "t"; }, true},
      {"tarnik", [](VelunorConfig&) {}, true},
      {"unlisted", [](VelunorConfig&) {}, true},
      {"velunorconnect", [](VelunorConfig& c) { c = pairedPhone(); }, true},
      {"velunorconnect", [](VelunorConfig& c) { c = pairedPhone(), c.VelunorConnectStatus = "pairing"; }, false},
      {"velunorconnect", [](VelunorConfig& c) { c = pairedPhone(), c.VelunorConnectStatus = "Connected"; }, false},
      {"velunorconnect", [](VelunorConfig& c) { c = pairedPhone(), c.VelunorConnectRuntimeReady = false; }, false},
      {"velunorconnect", [](VelunorConfig& c) { c = pairedPhone(), c.VelunorConnectDeviceAddress = ""; }, false},
  };
  for (const auto& c : cases) {
    VelunorConfig cfg;
    c.set(cfg);
    EXPECT_EQ(providerEnabled(c.id, cfg), c.want) << c.id;
  }
}

// A vendor prefix decides in any letter case, while a bare "claude-sonnet-4.6" stays with the
// runner. A slash by itself does not mean OpenRouter: "someone/gemma-tuned" goes there,
// "someone/unknown-model" does not. Rows that differ in one part mark such borders, so keep both
// halves of a pair when changing the rules.
TEST(Providers, ModelIdFormsNameTheirProvider) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"X-AI/Grok-4", "xai"},
      {"xai/grok-4", "xai"},
      {"anthropic/claude-sonnet-4.6", "claude"},
      {"claude-sonnet-4.6", "tarnik"},
      {"velunor/echo:latest", "tarnik"},
      {"qwen3:8b", "tarnik"},
      {"someone/gemma-tuned", "openrouter"},
      {"~anthropic/claude-opus", "openrouter"},
      {"mymodel:free", "openrouter"},
      {"velunor/llama-local", "openrouter"},
      {"velunor-connect/gemma-4-e2b", "velunorconnect"},
      {" Google/gemini-2.5-flash", "googleai"},
      {"huggingface/Qwen/Qwen3-8B", "huggingface"},
      {"openrouter/auto", "openrouter"},
      {"puter/openai/gpt-5.5", "puter"},
      {"airllm/qwen/Qwen3-32B", "airllm"},
      {"someone/unknown-model", "tarnik"},
  };
  for (const auto& c : cases) EXPECT_EQ(modelProviderName(c.id), c.want) << c.id;
}

// Ids match without regard to case or outer blanks in the stored values, and a default model
// counts like a selected one ("GPT-5.5" finds the OpenAI default). With OpenRouter on, its
// selection wins over Anthropic's for "claude-opus-4.7"; with it off, its lists are ignored.
// "anthropic/claude-x" is in no list and is placed by its prefix.
TEST(Providers, ConfiguredProviderFollowsTheSelectionsInTheirOrder) {
  VelunorConfig cfg;
  cfg.ClaudeSelectedModels = {"shared-model", "claude-opus-4.7"};
  cfg.XAISelectedModels = {"shared-model"};
  cfg.OpenAIDefaultModel = "gpt-5.5";
  cfg.GoogleAISelectedModels = {" trimmed-model "};
  cfg.OpenRouterImageModel = " some/image-model ";
  cfg.OpenRouterSelectedModels = {"claude-opus-4.7"};
  struct Case {
    const char* id;
    bool openRouterOn;
    const char* want;
  } cases[] = {
      {"", false, "tarnik"},
      {"  odcfnf-shusy::llama3  ", false, "tarnik"},
      {"SHARED-MODEL", false, "claude"},  // both Anthropic and xAI: Anthropic comes first
      {"claude-opus-4.7", false, "claude"},
      {"claude-opus-4.7", true, "openrouter"},
      {"some/image-model", true, "openrouter"},
      {"some/image-model", false, "tarnik"},
      {"GPT-5.5", false, "openai"},
      {"trimmed-model", false, "googleai"},
      {"anthropic/claude-x", false, "claude"},
  };
  for (const auto& c : cases) {
    // The rows share one configuration, so the switch has to be set again for each of them.
    cfg.OpenRouterEnabled = c.openRouterOn;
    EXPECT_EQ(configuredModelProviderName(c.id, cfg), c.want) << c.id << " openrouter " << c.openRouterOn;
  }
}

TEST(Providers, InferenceClientForTheSeparateRunner) {
  platform::ScopedEnv env;
  env.set("TARNIK_HOST", "http://127.0.0.1:11435");
  env.set("VELUNOR_EXTERNAL_TARNIK_HOST", "127.0.0.1:23456");
  testing::StoredServer own;
  Server& s = own.server;
  VelunorConfig cfg;

  // The id has an empty model name as well, yet the switch error comes back, so the switch is
  // tested before the name.
  auto off = inferenceClientForModel(s, "odcfnf-shusy::   ", cfg);
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().message(), "enable the optional local Tarnik provider before using this model");

  cfg.ShowTarnikLocalModels = true;
  auto empty = inferenceClientForModel(s, "odcfnf-shusy::   ", cfg);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "external Tarnik model name is empty");

  auto ext = inferenceClientForModel(s, " odcfnf-shusy:: llama3:8b ", cfg);
  ASSERT_TRUE(ext.has_value()) << ext.error().message();
  EXPECT_EQ(ext->Name, "llama3:8b");
  EXPECT_EQ(ext->Client.base_.String(), "http://127.0.0.1:23456");
  EXPECT_NE(ext->Client.http_, nullptr);

  // An id without the prefix keeps its full name and goes to TARNIK_HOST, whatever the external
  // host is.
  auto builtIn = inferenceClientForModel(s, "velunor/echo", cfg);
  ASSERT_TRUE(builtIn.has_value());
  EXPECT_EQ(builtIn->Name, "velunor/echo");
  EXPECT_EQ(builtIn->Client.base_.String(), "http://127.0.0.1:11435");

  // The variable changes after the server was built and the next call already sees it, so the
  // external address must be read on each call and not stored once.
  env.set("VELUNOR_EXTERNAL_TARNIK_HOST", "http://127.0.0.1:11435");
  auto same = inferenceClientForModel(s, "odcfnf-shusy::llama3", cfg);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message(), "the external Tarnik provider cannot use the Velunor engine endpoint");
}

// The display name differs from the id on purpose; a placeholder made by the filter shows the bare
// id instead.
responses::Model entry(const char* id) {
  responses::Model m;
  m.Model = id;
  m.DisplayName = std::string("name of ") + id;
  return m;
}

std::vector<std::string> ids(const std::vector<responses::Model>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.Model);
  return out;
}

TEST(Providers, SelectionFilterKeepsOrderAndAddsPlaceholders) {
  std::vector<responses::Model> catalogue = {entry("A"), entry("B"), entry("")};
  using V = std::vector<std::string>;
  // An empty selection means no filtering: even the entry with a blank id stays.
  EXPECT_EQ(ids(filterProviderModelsBySelection("openai", catalogue, {}, "A")), (V{"A", "B", ""}));
  // The default "A" is added although it was not selected, "b" finds "B", " missing " becomes a
  // trimmed placeholder, and the blank selection is dropped instead of matching the blank
  // catalogue entry.
  EXPECT_EQ(ids(filterProviderModelsBySelection("openai", catalogue, {"b", " missing ", " "}, "A")),
            (V{"A", "B", "missing"}));
  EXPECT_EQ(ids(filterProviderModelsBySelection("openai", catalogue, {"b", "missing"}, "MISSING")),
            (V{"B", "missing"}));
  // A repeated selection is not merged, and a default that the catalogue lacks gets no
  // placeholder.
  EXPECT_EQ(ids(filterProviderModelsBySelection("openai", catalogue, {"b", "b"}, "unknown")), (V{"B", "B"}));

  auto got = filterProviderModelsBySelection("openai", catalogue, {"missing"}, "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].DisplayName, "missing");
  EXPECT_EQ(got[0].Provider, "openai");
  EXPECT_TRUE(got[0].Cloud);
  EXPECT_EQ(got[0].Description, "(Selected for chat)");
}

TEST(Providers, SelectedModelsOnlyForRemoteProviders) {
  VelunorConfig cfg;
  cfg.XAISelectedModels = {"grok-4"};
  cfg.XAIDefaultModel = "grok-4";
  auto [sel, def] = selectedModelsForProvider(" XAI ", cfg);
  EXPECT_EQ(sel, std::vector<std::string>{"grok-4"});
  EXPECT_EQ(def, "grok-4");
  // The configuration still holds the xAI selection here, so the empty pair shows that nothing
  // leaks over from another provider.
  auto [none, noDefault] = selectedModelsForProvider("velunorconnect", cfg);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noDefault.empty());
}

}  // namespace
}  // namespace velunor::ui
