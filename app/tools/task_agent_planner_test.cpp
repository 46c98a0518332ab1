/*
 * Tests the planner both through the tool, with JSON arguments, and through its builder functions,
 * with text that is already lower-case. The cases concentrate on inputs that match several tables
 * at once, since phases, agents and tool names each settle overlaps by their own rule. Expected
 * purposes are spelled out here as separate copies, so rewording one in the planner's tables also
 * means changing it here.
 */
#include "app/tools/task_agent_planner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/planning_test_util.hpp"
#include "base/json.hpp"

namespace velunor::tools {
namespace {

using testing::call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::registerNamed;
using testing::texts;
using ::testing::UnorderedElementsAre;

const char* const kDefaultBuild = "Create the first working version with the most relevant Velunor tools and plugins.";
const char* const kMediaBuild =
    "Create the main assets, place layers cleanly, and use stock or sample media only when they genuinely improve "
    "quality.";
const char* const kWebValidate =
    "Run smoke checks, validate routes, forms, links, and file outputs, then patch any obvious regressions.";
const char* const kFormsRepair =
    "If field mapping, conversion, preview, or file writing fails, call error_correction_agent, repair the mismatch, "
    "rerun form_manager, and validate the new filled output.";
const char* const kAutomationBuild =
    "Map the trigger, action, fallback, and safety path before wiring the workflow or handoff.";

// Leaves the texts in phase order, so index 1 is Build, 2 is Validate and 3 is Repair.
std::vector<std::string> purposes(const OJson& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases) out.push_back(p["purpose"].get<std::string>());
  return out;
}

TEST(TaskAgentPlanner, NoArguments) {
  Registry r;
  auto tool = NewTaskAgentPlannerTool(&r);
  auto res = call(*tool);
  const OJson& v = res.result;
  // With no arguments the searched text is a single space, which matches no keyword, so the
  // catch-all row supplies the second agent.
  EXPECT_THAT(texts(v["agents"]), ElementsAre("tool assistant", "error repair agent"));
  EXPECT_FALSE(v.contains("suggestedTools"));
  EXPECT_EQ(res.summary, "Mapped the task into phases and suggested the best Velunor helper agents.");
  ASSERT_EQ(v["phases"].size(), 5u);
  std::vector<std::string> phaseNames;
  for (const auto& p : v["phases"]) phaseNames.push_back(p["name"].get<std::string>());
  EXPECT_THAT(phaseNames, ElementsAre("Scope", "Build", "Validate", "Repair failed steps", "Handover"));
  EXPECT_EQ(v["phases"][1]["purpose"], kDefaultBuild);
  std::string text = base::json::write(v);
  // rfind with position 0 finds the text only at the very start, so a result of 0 means the output
  // begins with it. This pins the order of the keys as well as their values.
  EXPECT_EQ(text.rfind(R"({"agents":["tool assistant","error repair agent"],"constraints":"","goal":"","ok":true,)"
                       R"("phases":[{"name":"Scope","purpose":"Clarify the deliverable, assets, dependencies, and )"
                       R"(output format before work starts."},)",
                       0),
            0u)
      << text;
}

TEST(TaskAgentPlanner, KeywordsFromGoalAndConstraints) {
  Registry r;
  auto tool = NewTaskAgentPlannerTool(&r);
  // Each case runs without includeTools, so it covers the phases and agents alone.
  struct Case {
    std::string goal, constraints;
    std::string build;  // purpose of Build
    std::vector<std::string> agents;
  };
  // Several cases match by substring: "format" brings in the forms group and the document form row
  // through "form". The capitals in "Poster", "PDF" and "3D" also check that the tool lower-cases
  // its text before searching.
  const Case cases[] = {
      {"", "make it a Poster", kMediaBuild, {"tool assistant", "design agent", "download agent"}},
      // Both media and web hold: the web purposes win (applied later), the agent row 1 wins.
      {"build a video app",
       "",
       "Build the smallest strong working version first, with the right project structure, assets, and environment "
       "details.",
       {"tool assistant", "design agent", "download agent"}},
      // The forms pair; the agent list has no test for "pdf" or "fill".
      {"Fill in this PDF",
       "",
       "Inspect the form structure, collect or map the required field values, preserve the "
       "original, and create a filled copy plus preview.",
       {"tool assistant", "error repair agent"}},
      {"fix the format",
       "",
       "Inspect the form structure, collect or map the required field values, preserve the "
       "original, and create a filled copy plus preview.",
       {"tool assistant", "document form manager", "error repair agent"}},
      // "zapier" holds "api", so agent row 2 holds too.
      {"a zapier flow",
       "no cloud",
       kAutomationBuild,
       {"tool assistant", "app dev agent", "sandbox agent", "error repair agent"}},
      {"write some code",
       "",
       kDefaultBuild,
       {"tool assistant", "app dev agent", "sandbox agent", "error repair agent"}},
      {"stock report", "", kDefaultBuild, {"tool assistant", "deep research agent"}},
      {"a 3D game", "", kDefaultBuild, {"tool assistant", "gaming agent", "3d editor agent"}},
      {"", "use Freesound plus Pexels sound", kDefaultBuild, {"tool assistant", "download agent"}},
  };
  for (const auto& c : cases) {
    // Names the failing case, as all of them share the same assertions.
    SCOPED_TRACE(c.goal + " | " + c.constraints);
    auto res = call(*tool, {{"goal", c.goal}, {"constraints", c.constraints}});
    EXPECT_EQ(res.result["phases"][1]["purpose"], c.build);
    EXPECT_THAT(texts(res.result["agents"]), ElementsAreArray(c.agents));
    // The constraints come back with their capitals, although matching uses a lower-cased copy.
    EXPECT_EQ(res.result["constraints"], c.constraints);
    // Constraints alone can choose phases and agents but do not change the summary.
    if (c.goal.empty()) {
      EXPECT_EQ(res.summary, "Mapped the task into phases and suggested the best Velunor helper agents.");
    }
  }
}

TEST(BuildTaskAgentPhases, LaterGroupsOverrideEarlierOnesAndScopeStays) {
  // Matches web through "app" and forms through "form"; forms comes later in the table, so its
  // texts remain.
  auto phases = buildTaskAgentPhases("an app with a form");
  auto p = purposes(phases);
  // Scope and Handover, at indexes 0 and 4, keep their default purposes whichever groups match.
  EXPECT_EQ(p[0], "Clarify the deliverable, assets, dependencies, and output format before work starts.");
  EXPECT_EQ(p[3], kFormsRepair);
  EXPECT_EQ(p[4],
            "Return the result, key files, links, or next user actions only after the requested output exists "
            "and has been checked.");
  auto web = purposes(buildTaskAgentPhases("a dashboard"));
  EXPECT_EQ(web[2], kWebValidate);
  // Only the pair holds the forms group for "pdf": "pdf" alone leaves the defaults.
  EXPECT_EQ(purposes(buildTaskAgentPhases("read a pdf"))[1], kDefaultBuild);
  // The pair is stored as "docx", "fill", so this also shows that the order of the words does not
  // matter.
  EXPECT_EQ(purposes(buildTaskAgentPhases("fill a docx"))[3], kFormsRepair);
}

TEST(TaskAgentPlanner, SuggestedTools) {
  Registry r;
  // The first three belong to the automation group. The other two are registered but must not be
  // suggested, and background_browser_open is in the group but not registered, so it must not
  // appear either.
  registerNamed(r, {"tool_assistant", "await_manager", "run_terminal_command", "read_file", "poster_maker"});
  auto tool = NewTaskAgentPlannerTool(&r);
  // The planner sits in the registry it lists, yet never suggests itself because no group names
  // it.
  r.Register(tool);

  auto automation = call(*tool, {{"goal", "Automation of my inbox"}, {"includeTools", true}});
  // The order is left open here, as it comes from the registry's own listing; the builder test
  // below checks ordering.
  EXPECT_THAT(texts(automation.result["suggestedTools"]),
              UnorderedElementsAre("tool_assistant", "await_manager", "run_terminal_command"));

  auto none = call(*tool, {{"goal", "zzz"}, {"includeTools", true}});
  // An empty list means that tools were asked for and none fitted, which differs from the missing
  // key when nobody asked.
  ASSERT_TRUE(none.result.contains("suggestedTools"));
  EXPECT_EQ(base::json::write(none.result["suggestedTools"]), "[]");

  // The argument is the string "true", not a boolean, so it is treated as not set.
  auto textual = call(*tool, {{"goal", "automation"}, {"includeTools", "true"}});
  EXPECT_FALSE(textual.result.contains("suggestedTools"));

  // Without a registry there are no tools to compare, but the key is still written.
  auto unregistered = call(*NewTaskAgentPlannerTool(nullptr), {{"goal", "automation"}, {"includeTools", true}});
  EXPECT_EQ(base::json::write(unregistered.result["suggestedTools"]), "[]");
}

TEST(BuildTaskAgentTools, KeepsTheOrderGiven) {
  std::vector<std::shared_ptr<Tool>> given;
  for (const char* n : {"poster_maker", "read_file", "scaffold_web_app", "plan_poster_layout", "form_manager",
                        "compose_video_asset", "task_agent_planner"})
    given.push_back(std::make_shared<testing::NamedTool>(n));
  // Poster and web both match. scaffold_web_app stands between the two poster tools because the
  // given order is kept; grouping by table would put it last.
  EXPECT_THAT(buildTaskAgentTools("a poster website", given),
              ElementsAre("poster_maker", "scaffold_web_app", "plan_poster_layout"));
  // The media group precedes forms in the table, yet form_manager comes first because it was given
  // first.
  EXPECT_THAT(buildTaskAgentTools("fillable music", given), ElementsAre("form_manager", "compose_video_asset"));
  EXPECT_TRUE(buildTaskAgentTools("nothing", given).empty());
}

TEST(TaskAgentPlanner, SummaryQuotesTheGoal) {
  // Outer spaces and the newline are trimmed. The number 5 is not text, so the constraints come
  // back empty.
  auto res = call(*NewTaskAgentPlannerTool(nullptr), {{"goal", "  say \"hi\"\\now \n"}, {"constraints", 5}});
  EXPECT_EQ(res.result["goal"], "say \"hi\"\\now");
  EXPECT_EQ(res.result["constraints"], "");
  // The summary escapes the inner quotes and the backslash, while the goal in the result holds
  // them as they were given.
  EXPECT_EQ(res.summary, R"(Planned the larger task "say \"hi\"\\now" into phases, helper agents, and next steps.)");
}

}  // namespace
}  // namespace velunor::tools
