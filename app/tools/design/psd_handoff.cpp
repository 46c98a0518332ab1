// "plan_psd_design_handoff": a rebuild plan for a layered design, made from fixed word rules over
// the goal, the platform and the sections. It opens no file; a template path is only echoed.
#include <string>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Brings free text into the form that the word rules compare against, so " Dashboard " matches
// "dashboard".
std::string lowerTrim(std::string_view s) { return base::toLowerUnicode(base::trim(s)); }

// Matches substrings, not whole words: "store" is also found in "bookstore".
bool hasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (base::contains(text, w)) return true;
  }
  return false;
}

// Expects text already in lower case. The goal or the platform alone is enough: "landing page" on
// "ios" is a mobile target, and so is "booking app" on "web".
bool mobileTarget(std::string_view goal, std::string_view platform) {
  return base::contains(goal, "mobile") || hasAny(platform, {"ios", "android"}) || base::contains(goal, "app");
}

// The order of the tests decides mixed goals: "admin app" gets the dashboard sections, and "shop
// app" gets the mobile ones before the shop rule is reached. A goal that matches nothing, such as
// "landing page", gets the last set.
std::vector<std::string> defaultSections(std::string_view goal, std::string_view platform) {
  if (hasAny(goal, {"dashboard", "admin"})) {
    return {"header", "sidebar", "overview cards", "charts", "data table", "actions panel"};
  }
  if (mobileTarget(goal, platform)) return {"top bar", "hero card", "primary actions", "content modules", "bottom navigation"};
  if (hasAny(goal, {"shop", "ecommerce", "store"})) {
    return {"hero banner", "category tiles", "product grid", "offer strip", "trust row", "footer"};
  }
  return {"hero", "supporting content", "feature row", "cta block", "footer"};
}

// Has no fields, so the plan depends on the arguments alone and equal arguments give equal plans.
class psdDesignHandoffTool : public Tool {
 public:
  std::string Name() const override { return "plan_psd_design_handoff"; }
  std::string Description() const override {
    return "Plan how a PSD, layered mockup, or design template should translate into a cleaner website or app UI so "
           "the LLM knows the likely sections, components, image slots, copy zones, CTA blocks, and responsive "
           "structure before editing or rebuilding it.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"goal", "string",
         "What the design should become, such as landing page, dashboard, mobile app, or ecommerce page."},
        {"platform", "string", "Optional platform hint such as web, ios, android, desktop, or responsive."},
        {"templatePath", "string", "Optional PSD template path or starter design path for reference."},
        {"sections", "array",
         "Optional known sections already visible in the design, such as hero, features, pricing, cards, gallery, "
         "footer, or sidebar.",
         "string"},
        {"brandStyle", "string",
         "Optional visual direction such as premium, minimal, editorial, retail, fintech, wellness, or cinematic."},
        {"needsResponsive", "boolean", "Whether the handoff should explicitly include responsive/mobile guidance."},
    });
  }

  // Normalises the texts, settles the list of sections, describes each one as a component and then
  // adds advice for the whole goal. No argument is required, and no path through here returns an
  // error.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string goal = lowerTrim(textArg(args, "goal"));
    // Tested after trimming, so a blank goal is handled like a missing one. The platform and brand
    // style below work the same way.
    if (goal.empty()) goal = "landing page";
    std::string platform = lowerTrim(textArg(args, "platform"));
    if (platform.empty()) platform = "responsive";
    // Trimmed but not put in lower case, because letter case can matter in a file path.
    std::string templatePath = base::trim(textArg(args, "templatePath"));
    std::string brandStyle = lowerTrim(textArg(args, "brandStyle"));
    if (brandStyle.empty()) brandStyle = "clean";
    bool needsResponsive = boolValue(argValue(args, "needsResponsive"));

    std::vector<std::string> sections;
    const OJson& given = argValue(args, "sections");
    // A value that is not an array is ignored and leads to the default sections.
    if (given.is_array()) {
      for (const auto& s : given) {
        // Entries that are blank or not text are dropped. The rest keep their order and any
        // duplicates, and the order matters because it sets the priority.
        if (s.is_string() && !base::isBlank(s.get<std::string>())) sections.push_back(lowerTrim(s.get<std::string>()));
      }
    }
    // Also applies when a list was given but nothing in it was usable, such as [" ", 3].
    if (sections.empty()) sections = defaultSections(goal, platform);

    OJson components = OJson::array();
    for (size_t i = 0; i < sections.size(); ++i) {
      const std::string& s = sections[i];
      // The flags are substring tests, so "cta block" is a CTA zone with text but no image. Only
      // textZone compares whole names: "gallery" has no text, while "photo gallery" does.
      // Priorities count from 1, so the first section is 1.
      components.push_back(OJson{
          {"ctaZone", hasAny(s, {"hero", "actions", "cta"})},
          {"imageZone", hasAny(s, {"hero", "card", "banner", "gallery", "product"})},
          {"layeringGuidance", layeringGuidanceForSection(s)},
          {"priority", i + 1},
          {"responsiveHint", responsiveHintForSection(s, platform)},
          {"section", s},
          {"textZone", !(s == "gallery" || s == "product grid")},
      });
    }
    // The responsive member is true if asked for, or if the platform is exactly "responsive" or
    // "web". As a missing platform becomes "responsive", it is false only for another platform
    // without the flag, such as "ios".
    OJson result = {
        {"brandStyle", brandStyle},
        {"buildTargets", buildTargetsForDesignGoal(goal, platform)},
        {"components", components},
        {"goal", goal},
        {"handoffHints",
         {"Keep major imagery in defined hero or gallery zones instead of scattering decorative images across every "
          "section.",
          "Turn repeated visual cards from the PSD into reusable components for web or app builds.",
          "Translate text layers into clear heading, subheading, body, badge, and CTA roles before rebuilding the UI.",
          "Use plan_image_layer_layout before editing layered mockups when multiple logos, subjects, or badges must "
          "land in controlled positions."}},
        {"ok", true},
        {"platform", platform},
        {"responsive", needsResponsive || platform == "responsive" || platform == "web"},
        {"sections", sections},
        {"templatePath", templatePath},
    };
    return ToolResult{std::move(result),
                      "Planned a cleaner PSD-to-web/app handoff so Velunor can rebuild the design with stronger section "
                      "and layer structure."};
  }
};

}  // namespace

// Lowers its inputs itself, so callers other than Execute may pass mixed case. The section is
// tested before the platform: "sidebar" on "ios" gets the drawer hint, not the one about touch
// targets.
std::string responsiveHintForSection(std::string_view sectionIn, std::string_view platformIn) {
  std::string section = base::toLowerUnicode(sectionIn), platform = base::toLowerUnicode(platformIn);
  if (base::contains(section, "sidebar")) return "Collapse into a drawer or top tabs on smaller screens.";
  if (hasAny(section, {"table", "charts"})) return "Use stacked cards or horizontal scroll on smaller screens.";
  if (hasAny(section, {"hero", "banner"})) return "Keep one dominant image and stack copy above CTA on small screens.";
  // Reached only when no section rule matched, so the platform refines just the plain sections.
  if (hasAny(platform, {"ios", "android", "mobile"})) return "Prefer vertical stacking with full-width touch targets.";
  return "Stack columns into one clear content flow on smaller screens.";
}

// The first match wins, so "hero card" gets the hero guidance although it also contains "card".
// Names without a rule, such as "footer", get the general order at the end.
std::string layeringGuidanceForSection(std::string_view sectionIn) {
  std::string section = base::toLowerUnicode(sectionIn);
  if (hasAny(section, {"hero", "banner"})) {
    return "Background image or color wash, optional gradient overlay, headline group, supporting copy, then CTA.";
  }
  if (hasAny(section, {"card", "grid", "gallery"})) {
    return "Card surface first, then image/media, then title/meta, then action chips.";
  }
  if (hasAny(section, {"sidebar", "navigation"})) {
    return "Navigation shell first, then section labels, then badges or status markers.";
  }
  return "Base surface first, content block second, CTA or accent details last.";
}

// "dashboard" is tested first, so "dashboard app" gets the dashboard targets and not the mobile
// ones. Matching ignores case, as in the two functions above.
std::vector<std::string> buildTargetsForDesignGoal(std::string_view goalIn, std::string_view platformIn) {
  std::string goal = base::toLowerUnicode(goalIn), platform = base::toLowerUnicode(platformIn);
  if (base::contains(goal, "dashboard")) return {"responsive dashboard", "desktop admin view"};
  if (mobileTarget(goal, platform)) return {"mobile app screen set", "responsive companion web view"};
  if (hasAny(goal, {"store", "shop", "ecommerce"})) return {"storefront landing page", "product collection page"};
  return {"marketing landing page", "responsive section system"};
}

// Takes no policy, unlike the tools that touch files, because the plan is made from the arguments
// alone.
std::shared_ptr<Tool> NewPSDDesignHandoffTool() { return std::make_shared<psdDesignHandoffTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"plan_psd_design_handoff", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies&) { return NewPSDDesignHandoffTool(); }});
}

}  // namespace velunor::tools
