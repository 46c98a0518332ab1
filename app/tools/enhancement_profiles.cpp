/*
 * Serves a fixed list of descriptive profiles through a callable tool. One static catalogue feeds
 * every answer: profileJSON turns an entry into JSON, catalogueJSON does so for the whole list,
 * and Execute chooses between the full list, one profile and a not-found answer. The argument text
 * is trimmed and lower-cased first, then compared with the names in catalogue order until one
 * matches. A lookup changes no state, and the tool object holds none.
 */
#include "app/tools/enhancement_profiles.hpp"

#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "base/text.hpp"

namespace velunor::tools {

// Built on the first call and kept until the program ends, so callers may hold on to the returned
// reference. The entries are string views over literals, which live as long; a view of a temporary
// string put here would dangle. Order matters, since a partial name finds the earliest entry that
// holds it.
const std::vector<enhancementProfile>& enhancementProfiles() {
  static const std::vector<enhancementProfile> catalogue = {
      {"Causal Inference Engine",
       "Helps reason about probable cause-and-effect chains for complex user tasks and outcomes.",
       {"cause-effect analysis", "counterfactual checks", "dependency tracing"}},
      {"Advanced Reasoning Module",
       "Handles deeper multi-step reasoning, decomposition, and logic scaffolding for harder tasks.",
       {"task decomposition", "multi-step reasoning", "constraint tracking"}},
      {"Ethical Decision Matrix",
       "Supports safer decision framing when tasks involve policy, fairness, privacy, or trust tradeoffs.",
       {"ethical checks", "risk framing", "safety tradeoff analysis"}},
      {"Continuous Self-Learning Framework",
       "Encourages task reflection, improvement loops, and reusable learning signals from prior runs.",
       {"task reflection", "memory cues", "improvement loops"}},
      {"Multimodal Data Fusion Tool",
       "Improves interpretation across text, OCR, screenshots, files, and structured data sources.",
       {"cross-modal interpretation", "evidence fusion", "signal aggregation"}},
      {"Emotion Context Analyzer",
       "Improves response framing based on urgency, frustration signals, and communication tone.",
       {"tone sensing", "urgency escalation", "empathetic response tuning"}},
      {"Creative Ideation Assistant",
       "Supports concept generation and option exploration for campaigns, product ideas, and content.",
       {"idea expansion", "creative branching", "concept refinement"}},
      {"Contextual Adaptation Engine",
       "Adjusts tone, detail, and action depth based on urgency and user context.",
       {"urgency sensing", "adaptive detail", "response style tuning"}},
      {"Knowledge Synthesis Processor",
       "Connects information from multiple tools and files into a single working plan.",
       {"cross-source synthesis", "summary building", "decision framing"}},
      {"Metacognitive Reflection System",
       "Helps Velunor sanity-check its own plan before taking the next action.",
       {"self-checks", "error recovery", "assumption review"}},
      {"RAG Pipeline Tool",
       "Supports retrieval-augmented workflows and contextual recall for long-running tasks.",
       {"retrieval support", "context recall", "knowledge grounding"}},
      {"Intelligence Profiler",
       "Helps tailor execution style, tool usage depth, and output format for different users and tasks.",
       {"execution profiling", "response shaping", "strategy adaptation"}},
      {"AI Orchestration Framework",
       "Organizes tool usage so complex jobs can be staged more reliably.",
       {"tool orchestration", "workflow staging", "task routing"}},
      {"Predictive Analytics Engine",
       "Improves anticipation of downstream effects and follow-up steps.",
       {"next-step prediction", "risk hints", "outcome forecasting"}},
  };
  return catalogue;
}

namespace {

// Key order is part of the output: name, description, then capabilities, as the tests compare the
// written text.
OJson profileJSON(const enhancementProfile& p) {
  OJson caps = OJson::array();
  for (auto c : p.Capabilities) caps.push_back(std::string(c));
  return OJson{{"name", std::string(p.Name)}, {"description", std::string(p.Description)}, {"capabilities", caps}};
}

OJson catalogueJSON() {
  OJson all = OJson::array();
  for (const auto& p : enhancementProfiles()) all.push_back(profileJSON(p));
  return all;
}

class enhancementProfilesTool : public Tool {
 public:
  std::string Name() const override { return "inspect_enhancement_profiles"; }
  std::string Description() const override {
    return "Inspect Velunor enhancement profiles inspired by the AI tool integration pack. Use this to see the extra "
           "reasoning, memory, orchestration, and synthesis capability packs available in the app.";
  }
  OJson Schema() const override {
    return objectSchema({{"profileName", "string",
                          "Optional profile name to inspect, such as Advanced Reasoning Module or Continuous "
                          "Self-Learning Framework."}});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // An absent, blank or non-text profileName ends up as an empty query and gets the whole list
    // below, not a miss.
    std::string q = base::trim(base::toLowerUnicode(textArg(args, "profileName")));
    const auto& catalogue = enhancementProfiles();
    if (q.empty()) {
      return ToolResult{OJson{{"count", catalogue.size()}, {"ok", true}, {"profiles", catalogueJSON()}},
                        fmt::format("Velunor has {} enhancement profiles available.", catalogue.size())};
    }
    for (const auto& p : catalogue) {
      // The query is lower case already, so the name is lowered too before the substring test. The
      // first entry to match wins, even if a later one would match in full: "tool" is in the names
      // of entries 5 and 11 and gives the Multimodal Data Fusion Tool. No present name contains
      // another, so a full name still finds its own entry; a new name should keep that true.
      if (base::equalFold(p.Name, q) || base::contains(base::toLowerUnicode(p.Name), q)) {
        return ToolResult{OJson{{"ok", true}, {"profile", profileJSON(p)}},
                          fmt::format("Loaded the {} enhancement profile.", p.Name)};
      }
    }
    // A miss is a normal result with ok false, not a failed Result, and carries the whole
    // catalogue so that the caller can pick a name without a second call. The requested field
    // holds the trimmed, lower-case query rather than the text as sent.
    return ToolResult{
        OJson{{"error", "profile not found"}, {"ok", false}, {"profiles", catalogueJSON()}, {"requested", q}},
        "That enhancement profile was not found, so Velunor returned the available profile list "
        "instead."};
  }
};

}  // namespace

std::shared_ptr<Tool> NewEnhancementProfilesTool() { return std::make_shared<enhancementProfilesTool>(); }

}  // namespace velunor::tools
