/*
 * Checks the profile lookup through its public factory, comparing both the JSON and the summary
 * line of each answer. The three tests follow the three ways out of Execute: the full list, a
 * match and a miss. The sizes 14 and 3 are written out, so a change to the catalogue's size has to
 * be made here too.
 */
#include "app/tools/enhancement_profiles.hpp"

#include <gtest/gtest.h>

#include "app/tools/planning_test_util.hpp"
#include "base/json.hpp"

namespace velunor::tools {
namespace {

using testing::call;

TEST(EnhancementProfiles, ListsTheCatalogue) {
  auto tool = NewEnhancementProfilesTool();
  // No argument, a blank one and a number must all count as no query, so each gives the full list
  // with ok true.
  for (const OJson& args : {OJson::object(), OJson{{"profileName", "   "}}, OJson{{"profileName", 11}}}) {
    SCOPED_TRACE(base::json::write(args));
    auto res = call(*tool, args);
    EXPECT_EQ(res.result["ok"], true);
    EXPECT_EQ(res.result["count"], 14);
    ASSERT_EQ(res.result["profiles"].size(), 14u);
    EXPECT_EQ(res.summary, "Velunor has 14 enhancement profiles available.");
  }
  auto text = base::json::write(call(*tool).result);
  // With position 0, rfind can match only at the very start, so this is a prefix test. It fixes
  // the key order and the first entry.
  EXPECT_EQ(text.rfind(R"({"count":14,"ok":true,"profiles":[{"name":"Causal Inference Engine","description":)"
                       R"("Helps reason about probable cause-and-effect chains for complex user tasks and outcomes.",)"
                       R"("capabilities":["cause-effect analysis","counterfactual checks","dependency tracing"]},)",
                       0),
            0u)
      << text;
  // The closing brackets in the pattern end the entry, the array and the whole object, so this
  // profile must be the last one.
  EXPECT_NE(text.find(R"({"name":"Predictive Analytics Engine","description":"Improves anticipation of downstream )"
                      R"(effects and follow-up steps.","capabilities":["next-step prediction","risk hints",)"
                      R"("outcome forecasting"]}]})"),
            std::string::npos);
}

TEST(EnhancementProfiles, LooksUpByNameOrPart) {
  auto tool = NewEnhancementProfilesTool();
  // Padding, mixed case and partial names are covered; the first query becomes "rag pipeline tool"
  // before it is compared.
  const std::pair<const char*, const char*> cases[] = {
      {"  rAg PIPELINE tool \t", "RAG Pipeline Tool"},
      {"engine", "Causal Inference Engine"},  // also in entries 8 and 14: the first wins
      {"reasoning", "Advanced Reasoning Module"},
      {"SELF-learning", "Continuous Self-Learning Framework"},
      {"ai orchestration framework", "AI Orchestration Framework"},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    auto res = call(*tool, {{"profileName", query}});
    EXPECT_EQ(res.result["ok"], true);
    EXPECT_EQ(res.result["profile"]["name"], want);
    EXPECT_EQ(res.result["profile"]["capabilities"].size(), 3u);
    EXPECT_EQ(res.summary, std::string("Loaded the ") + want + " enhancement profile.");
  }
}

TEST(EnhancementProfiles, UnknownNameListsEverything) {
  auto res = call(*NewEnhancementProfilesTool(), {{"profileName", "  Quantum Booster "}});
  EXPECT_EQ(res.result["ok"], false);
  EXPECT_EQ(res.result["error"], "profile not found");
  EXPECT_EQ(res.result["requested"], "quantum booster");
  EXPECT_EQ(res.result["profiles"].size(), 14u);
  // Only the full listing has a count, so a miss must not look like one.
  EXPECT_FALSE(res.result.contains("count"));
  EXPECT_EQ(res.summary,
            "That enhancement profile was not found, so Velunor returned the available profile list instead.");
  std::string text = base::json::write(res.result);
  EXPECT_EQ(text.rfind(R"({"error":"profile not found","ok":false,"profiles":[)", 0), 0u);
  EXPECT_NE(text.find(R"(],"requested":"quantum booster"})"), std::string::npos);
}

}  // namespace
}  // namespace velunor::tools
