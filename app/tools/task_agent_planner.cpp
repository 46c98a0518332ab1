/*
 * Plans a larger task by testing one lower-cased text for keywords held in fixed tables. Execute
 * joins the goal and constraints into that text and passes it to three independent builders, for
 * phases, agents and tool names. The tables resolve several matches differently: the last matching
 * phase group wins, the first matching agent row wins, and tool groups add up. The tables are
 * static and never written after they are built; the tool itself keeps only a pointer to the
 * registry, which it reads when tool names are asked for.
 */
#include "app/tools/task_agent_planner.hpp"

#include <algorithm>

#include "app/tools/args.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Holds when t contains any of `anyOf`, or both words of one of `allOfPairs`.
struct Trigger {
  // The words are lower-case and are looked for as given, so the text has to be lower-cased first.
  // The views point at string literals, which live as long as the program.
  std::vector<std::string_view> anyOf;
  std::vector<std::pair<std::string_view, std::string_view>> allOfPairs = {};

  // Tests for substrings, not whole words: "form" holds for "format" and "api" for "zapier". Keep
  // this in mind when adding a short keyword. A pair holds in whichever order its two words
  // appear, and a trigger with no words at all gives false.
  bool holds(std::string_view t) const {
    for (auto w : anyOf)
      if (base::contains(t, w)) return true;
    for (const auto& [a, b] : allOfPairs)
      if (base::contains(t, a) && base::contains(t, b)) return true;
    return false;
  }
};

// Both views point at literals, so copying a list of phases copies no text.
struct Phase {
  std::string_view name;
  std::string_view purpose;
};

const std::vector<Phase>& defaultPhases() {
  // buildTaskAgentPhases writes to positions 1 to 3 by index, so a phase inserted or moved here
  // needs the same change there.
  static const std::vector<Phase> phases = {
      {"Scope", "Clarify the deliverable, assets, dependencies, and output format before work starts."},
      {"Build", "Create the first working version with the most relevant Velunor tools and plugins."},
      {"Validate", "Smoke test, review output quality, and catch missing files, broken flows, or weak design choices."},
      {"Repair failed steps",
       "If any step fails, returns empty output, creates missing files, or looks suspicious, diagnose the cause, "
       "repair it, retry the smallest safe step, and validate the corrected result before continuing."},
      {"Handover",
       "Return the result, key files, links, or next user actions only after the requested output exists and has "
       "been checked."},
  };
  return phases;
}

// Each group that matches rewrites the purposes of the Build, Validate and Repair phases (indexes
// 1 to 3); a later group overrides an earlier one.
struct PhaseGroup {
  std::string_view group;
  Trigger trigger;
  std::string_view build;
  std::string_view validate;
  std::string_view repair;
};

const std::vector<PhaseGroup>& phaseGroups() {
  // The order is the priority. "an app with a form" matches both web and forms and ends up with
  // the forms texts because that group stands last.
  static const std::vector<PhaseGroup> groups = {
      {"media",
       {{"video", "music", "poster", "image"}},
       "Create the main assets, place layers cleanly, and use stock or sample media only when they genuinely "
       "improve quality.",
       "Check layout, pacing, audio quality, export paths, and whether the result feels polished rather than "
       "auto-assembled.",
       "If rendering, asset download, timing, audio mix, or preview generation fails, repair the specific failing "
       "stage and rerun it before creating the final handoff."},
      {"web",
       {{"website", "app", "dashboard", "shopify"}},
       "Build the smallest strong working version first, with the right project structure, assets, and environment "
       "details.",
       "Run smoke checks, validate routes, forms, links, and file outputs, then patch any obvious regressions.",
       "If install, build, route, auth, form, or preview checks fail, diagnose the error, patch the smallest cause, "
       "rerun the check, and only continue once the app is usable."},
      {"automation",
       {{"automation", "workflow", "zapier"}},
       "Map the trigger, action, fallback, and safety path before wiring the workflow or handoff.",
       "Check each automation stage, saved context, and user-facing status so the flow is repeatable and not just a "
       "prompt shell.",
       "If a trigger, action, webhook, wait step, or saved output fails, repair and rerun that stage before "
       "presenting the automation as complete."},
      {"forms",
       {{"form", "paperwork"}, {{"pdf", "fill"}, {"docx", "fill"}}},
       "Inspect the form structure, collect or map the required field values, preserve the original, and create a "
       "filled copy plus preview.",
       "Verify the filled output path exists, preview image was created, warnings are surfaced, and format "
       "conversion notes are clear.",
       "If field mapping, conversion, preview, or file writing fails, call error_correction_agent, repair the "
       "mismatch, rerun form_manager, and validate the new filled output."},
  };
  return groups;
}

constexpr std::string_view kFirstAgent = "tool assistant";

// A row is taken or skipped as a whole, so agents that belong together have to be repeated in each
// row that needs them.
struct AgentRow {
  Trigger trigger;  // an empty trigger is the row for anything else
  std::vector<std::string_view> agents;
};

// The first row that holds adds its agents; no later row is tried.
const std::vector<AgentRow>& agentRows() {
  // Specific rows come before the catch-all, which has to stay last because nothing after it can
  // be reached. Order also settles overlaps: "a video game" takes the first row through "video"
  // and gets no gaming agent.
  static const std::vector<AgentRow> rows = {
      {{{"poster", "image", "video", "brand"}}, {"design agent", "download agent"}},
      {{{"website", "app", "code", "api"}}, {"app dev agent", "sandbox agent", "error repair agent"}},
      {{{"research", "report", "dataset", "stock"}}, {"deep research agent"}},
      {{{"form", "paperwork", "fillable"}}, {"document form manager", "error repair agent"}},
      {{{"game", "3d"}}, {"gaming agent", "3d editor agent"}},
      {{{"download", "asset", "music", "sound"}}, {"download agent"}},
      {{}, {"error repair agent"}},
  };
  return rows;
}

struct ToolGroup {
  std::string_view group;
  Trigger trigger;
  std::vector<std::string_view> names;
};

// These triggers are separate from those of the phase groups and narrower in places. "a dashboard"
// gets the web purposes but no web tools, and "fill a pdf" gets the forms purposes but no forms
// tools. A keyword meant for both has to be added to both tables. The names must equal what
// Tool::Name() returns, since they are compared exactly.
const std::vector<ToolGroup>& toolGroups() {
  static const std::vector<ToolGroup> groups = {
      {"poster", {{"poster"}}, {"plan_poster_layout", "poster_maker", "plan_image_layer_layout"}},
      {"web",
       {{"website", "app"}},
       {"scaffold_web_app", "manage_dev_web_stack", "test_web_app", "run_code_in_sandbox"}},
      {"media",
       {{"video", "music"}},
       {"prepare_video_asset_library", "freesound_search", "pexels_media_search", "compose_video_asset",
        "edit_audio_asset"}},
      {"automation",
       {{"automation"}},
       {"tool_assistant", "await_manager", "background_browser_open", "run_terminal_command"}},
      {"forms",
       {{"form", "paperwork", "fillable"}},
       {"form_manager", "pdf_extract_text", "text_extract_from_images", "error_correction_agent"}},
  };
  return groups;
}

// Drops only repeats that stand next to each other and keeps the order: a, a, b, a becomes a, b,
// a. Sorting first would remove them all but lose the order the callers build.
std::vector<std::string> mergeAdjacent(std::vector<std::string> v) {
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

class taskAgentPlannerTool : public Tool {
 public:
  // The pointer is kept without ownership. With null, a request for tool names is still answered,
  // with an empty list.
  explicit taskAgentPlannerTool(const Registry* registry) : registry(registry) {}

  std::string Name() const override { return "task_agent_planner"; }
  std::string Description() const override {
    return "Break a larger Velunor task into phases, recommend which built-in helper agents and tools should be "
           "used, and return a stronger execution plan for complex work.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"goal", "string",
         "The larger task to plan, such as build a website, create a marketing campaign, audit a codebase, make a "
         "video, or automate a workflow."},
        {"constraints", "string",
         "Optional constraints such as deadline, no cloud tools, use Shopify, keep local only, or use Freesound plus "
         "Pexels."},
        {"includeTools", "boolean", "Set true to include suggested Velunor tool names for each phase."},
    });
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string goal = base::trim(textArg(args, "goal"));
    std::string constraints = base::trim(textArg(args, "constraints"));
    const OJson& rawInclude = argValue(args, "includeTools");
    // Only a JSON boolean true switches this on; the string "true" counts as false.
    bool includeTools = rawInclude.is_boolean() && rawInclude.get<bool>();
    // The space keeps a keyword from forming across the end of the goal and the start of the
    // constraints. A pair may still be split between them, such as "fill" in one and "docx" in the
    // other. The result below returns both texts with their own letter case.
    std::string t = base::toLowerUnicode(goal + " " + constraints);

    OJson result = {
        {"agents", buildSuggestedAgentList(t)}, {"constraints", constraints}, {"goal", goal}, {"ok", true},
        {"phases", buildTaskAgentPhases(t)},
    };
    if (includeTools) {
      std::vector<std::string> names;
      // The registry is listed on each call, so tools registered after this one was created are
      // considered too.
      if (registry) names = buildTaskAgentTools(t, registry->List());
      // Starting from an array makes a request with no match come out as [] instead of null. The
      // key itself is present only when tool names were asked for.
      OJson suggested = OJson::array();
      for (auto& n : names) suggested.push_back(std::move(n));
      result["suggestedTools"] = std::move(suggested);
    }
    // Only the goal decides the wording; constraints given alone still lead to the general
    // sentence.
    std::string summary =
        goal.empty() ? "Mapped the task into phases and suggested the best Velunor helper agents."
                     : "Planned the larger task " + base::quote(goal) + " into phases, helper agents, and next steps.";
    return ToolResult{std::move(result), std::move(summary)};
  }

 private:
  const Registry* registry;
};

}  // namespace

std::shared_ptr<Tool> NewTaskAgentPlannerTool(const Registry* registry) {
  return std::make_shared<taskAgentPlannerTool>(registry);
}

OJson buildTaskAgentPhases(std::string_view t) {
  // A copy, since the purposes are overwritten below and the shared defaults must stay intact for
  // the next call.
  std::vector<Phase> phases = defaultPhases();
  // There is no break on purpose of the priority rule: each later match overwrites all three
  // texts, so the purposes never mix two groups.
  for (const auto& g : phaseGroups()) {
    if (!g.trigger.holds(t)) continue;
    phases[1].purpose = g.build;
    phases[2].purpose = g.validate;
    phases[3].purpose = g.repair;
  }
  OJson out = OJson::array();
  for (const auto& p : phases) out.push_back({{"name", std::string(p.name)}, {"purpose", std::string(p.purpose)}});
  return out;
}

std::vector<std::string> buildSuggestedAgentList(std::string_view t) {
  std::vector<std::string> agents = {std::string(kFirstAgent)};
  for (const auto& row : agentRows()) {
    // An empty anyOf marks the catch-all, which has to be let through here because holds() is
    // false for it. A row given only word pairs would therefore also be taken for anything.
    if (!row.trigger.anyOf.empty() && !row.trigger.holds(t)) continue;
    agents.insert(agents.end(), row.agents.begin(), row.agents.end());
    // Stops at the first accepted row, so "build a video app" gets the design row and not the app
    // one.
    break;
  }
  return mergeAdjacent(std::move(agents));
}

std::vector<std::string> buildTaskAgentTools(std::string_view t, const std::vector<std::shared_ptr<Tool>>& tools) {
  // Pointers into the static table, which stay valid because it never changes after it is built.
  std::vector<const ToolGroup*> matching;
  for (const auto& g : toolGroups())
    if (g.trigger.holds(t)) matching.push_back(&g);
  std::vector<std::string> out;
  // Tools form the outer loop so that the output follows their given order and not the order of
  // the groups. Null entries are skipped.
  for (const auto& tool : tools) {
    if (!tool) continue;
    std::string name = tool->Name();
    for (const ToolGroup* g : matching) {
      // A name listed by two matching groups would be pushed twice in a row, which is the kind of
      // repeat mergeAdjacent removes.
      if (std::find(g->names.begin(), g->names.end(), name) != g->names.end()) out.push_back(name);
    }
  }
  return mergeAdjacent(std::move(out));
}

}  // namespace velunor::tools
