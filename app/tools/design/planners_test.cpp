/*
 * Checks the two design planners through Execute: arguments go in as JSON, and the tests read back
 * the plan or the error message. The helpers plan and handoff unwrap a successful result; on
 * failure they record it and return a null value, and asset builds one entry of the assets list.
 * The image layout tests pin exact pixels, anchors and error texts. The handoff tests pin how
 * goal, platform and section names decide the sections, targets and hints. Two free functions,
 * layerPlacementGuidance and responsiveHintForSection, are also called directly.
 */
#include <gtest/gtest.h>

#include "app/tools/design/design_tools.hpp"

namespace velunor::tools {
namespace {

// Returns the whole result, so a test can check the summary or the error as well; plan and handoff
// keep just the JSON.
base::Result<ToolResult> run(const std::shared_ptr<Tool>& tool, const OJson& args) {
  return tool->Execute(base::Context::background(), args);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failure the
// test goes on with a null value, so callers that index into the placements check their size first
// where it matters.
OJson plan(const OJson& args) {
  auto res = run(NewImageLayerLayoutTool(), args);
  EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().message());
  return res ? res->result : OJson();
}

// Keys in extra are merged last and win over name and role, so a case can add aspectRatio or
// importance, or replace a basic field.
OJson asset(const std::string& name, const std::string& role = "", OJson extra = OJson::object()) {
  OJson a = {{"name", name}, {"role", role}};
  a.update(extra);
  return a;
}

TEST(ImageLayerLayout, SingleHeroOnFullHD) {
  auto res = run(NewImageLayerLayoutTool(),
                 {{"canvasWidth", 1920}, {"canvasHeight", 1080}, {"assets", {asset("hero", "subject")}}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->summary, "Created a cleaner image layer placement plan for the requested assets.");
  EXPECT_EQ(res->result["layoutPreset"], "hero-right");
  EXPECT_EQ(res->result["safeMargin"], 32);
  // The box is square and ends at the right margin: 1096 + 792 = 1888 = 1920 - 32. It is centred
  // vertically: (1080 - 792) / 2 = 144.
  EXPECT_EQ(res->result["placements"][0],
            (OJson{{"anchor", "center-right"},
                   {"height", 792},
                   {"name", "hero"},
                   {"role", "subject"},
                   {"safeNotes", "Place the hero subject near center-right and leave breathing room for supporting "
                                 "overlays."},
                   {"width", 792},
                   {"x", 1096},
                   {"y", 144},
                   {"zIndex", 100}}));
}

TEST(ImageLayerLayout, RightStackStepsDownByEachOwnHeight) {
  // Mixed roles and ratios so each stacked asset has its own height.
  OJson assets = {asset("hero", "subject"), asset("logo", "logo"), asset("card", "", {{"aspectRatio", 0.4}}),
                  asset("chip", "supporting", {{"aspectRatio", 2}})};
  const int64_t W = 1600, H = 2000, m = 40;
  // The spaces and capitals in the preset are deliberate input: the stack anchors below appear
  // only if the name is trimmed and lowercased before it is matched.
  OJson p = plan({{"canvasWidth", W}, {"canvasHeight", H}, {"safeMargin", m}, {"layoutPreset", " Stacked-Right "},
                  {"assets", assets}})["placements"];
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0]["anchor"], "center-left");
  // The hero takes slot 0 outside the stack, so c counts stacked assets from zero and c + 1 is the
  // index in the placements.
  for (int c = 0; c < 3; ++c) {
    const OJson& pl = p[c + 1];
    int64_t h = pl["height"], w = pl["width"];
    EXPECT_EQ(pl["anchor"], "right-stack");
    EXPECT_EQ(pl["x"], W - m - w);
    // The offset is the asset's own height plus a gap, times its place in the stack, not the sum
    // of the heights above it. The gap here is max(16, 40 / 2) = 20. For the card, c = 1 and h =
    // 1497 give 40 + 1517 = 1557, but the bottom limit is 2000 - 40 - 1497 = 463, so y is 463.
    EXPECT_EQ(pl["y"], std::min(H - m - h, m + (h + std::max<int64_t>(16, m / 2)) * c)) << c;
  }
  EXPECT_EQ(p[1]["y"], m);
  // The tall card is held at the bottom margin, so the cap is exercised too.
  EXPECT_EQ(p[2]["height"], 1497);
  EXPECT_EQ(p[2]["y"], H - m - 1497);
}

// Each row lists the expected anchor for every asset in input order. The rows run past the
// distinct slots to show what later assets get: collage starts over at its sixth asset, centered
// alternates two corners after the first, and banner-bottom repeats top-left.
TEST(ImageLayerLayout, AnchorsByPreset) {
  struct Case {
    std::string preset;
    std::vector<std::string> anchors;
  };
  const Case cases[] = {
      {"collage", {"top-left", "top-right", "center", "bottom-left", "bottom-right", "top-left"}},
      {"centered", {"center", "bottom-right", "top-left", "bottom-right", "top-left"}},
      {"split", {"center-left", "center-right", "bottom-center"}},
      {"banner-bottom", {"bottom-center", "top-left", "top-left"}},
      {"product-focus", {"center", "top-right", "bottom-left"}},
      {"presenter-stage", {"center-right", "top-left", "top-left"}},
      {"Diagonal", {"center-right", "bottom-left", "bottom-left"}},
  };
  for (const auto& c : cases) {
    OJson assets = OJson::array();
    for (size_t i = 0; i < c.anchors.size(); ++i) assets.push_back(asset("a" + std::to_string(i)));
    OJson res = plan({{"canvasWidth", 800}, {"canvasHeight", 600}, {"layoutPreset", c.preset}, {"assets", assets}});
    for (size_t i = 0; i < c.anchors.size(); ++i) {
      EXPECT_EQ(res["placements"][i]["anchor"], c.anchors[i]) << c.preset << " " << i;
      // Earlier assets lie on top: the first gets 100 and the sixth 95. The cast keeps the
      // subtraction signed, since a size_t operand would make the result unsigned.
      EXPECT_EQ(res["placements"][i]["zIndex"], 100 - int(i));
    }
    // This is the one preset in the table written with a capital, so it shows that the result
    // reports the normalized name and not the caller's spelling.
    if (c.preset == "Diagonal") {
      EXPECT_EQ(res["layoutPreset"], "diagonal");
    }
  }
}

TEST(ImageLayerLayout, SizingRulesAndClamps) {
  // Takes args by value and returns the first placement alone, which suits cases with a single
  // asset.
  auto first = [](OJson args) { return plan(args)["placements"][0]; };
  // 1000-wide canvas, margin 0: Wu = 1000. A first logo still takes the 0.54 share, with the logo note.
  OJson logo = first({{"canvasWidth", 1000}, {"canvasHeight", 4000}, {"safeMargin", -10},
                      {"assets", {asset("brand", "logo")}}});
  EXPECT_EQ(logo["width"], 540);
  EXPECT_EQ(logo["x"], 1000 - 540);
  EXPECT_EQ(logo["safeNotes"], "Keep the logo compact near center-right and away from the main subject's face or focal point.");
  // Importance 0 counts as 1, 15 as 10 (only 8..10 enlarge); ratio 0.05 counts as 0.2.
  OJson second = plan({{"canvasWidth", 1000},
                       {"canvasHeight", 20000},
                       {"safeMargin", 0},
                       {"assets",
                        {asset("a"), asset("b", "badge", {{"importance", 15}}), asset("c", "", {{"importance", 0}}),
                         asset("d", "supporting", {{"importance", 8}, {"aspectRatio", 0.05}})}}})["placements"];
  // Fractions are cut off, not rounded: 160 x 1.08 = 172.8 gives 172.
  EXPECT_EQ(second[1]["width"], 172);  // 160 x 1.08
  EXPECT_EQ(second[2]["width"], 480);
  EXPECT_EQ(second[3]["width"], 259);  // 240 x 1.08
  EXPECT_EQ(second[3]["height"], 1295);  // 259 / 0.2
  // A tiny canvas: the usable area is 1 x 1, the width stays 72 and the height falls to the cap 0.
  OJson tiny = plan({{"canvasWidth", 10}, {"canvasHeight", -5}, {"assets", {asset("x")}}});
  EXPECT_EQ(tiny["canvasWidth"], 64);
  EXPECT_EQ(tiny["canvasHeight"], 64);
  EXPECT_EQ(tiny["placements"][0]["width"], 72);
  EXPECT_EQ(tiny["placements"][0]["height"], 0);
  // The result is -40: x is still measured from the right margin and is not pulled back inside the
  // canvas when the asset is wider than the space left.
  EXPECT_EQ(tiny["placements"][0]["x"], 64 - 32 - 72);
  // Items that are not objects or have no name are skipped.
  OJson mixed = plan({{"canvasWidth", 500}, {"canvasHeight", 500}, {"assets", {"text", asset("  "), asset(" ok ")}}});
  ASSERT_EQ(mixed["placements"].size(), 1u);
  EXPECT_EQ(mixed["placements"][0]["name"], "ok");
  EXPECT_EQ(mixed["safeMargin"], 32);
}

// Each row has one thing wrong, so the message can be tied to it. A numeric string is not accepted
// as a width, and 0.5 counts as missing, while the negative height in the sizing test is accepted
// and raised to 64. In the last row no item is usable, which gives the same error as an absent
// list.
TEST(ImageLayerLayout, Failures) {
  struct Case {
    OJson args;
    std::string error;
  };
  const Case cases[] = {
      {{{"canvasWidth", "1080"}, {"canvasHeight", 1080}, {"assets", {asset("a")}}}, "canvasWidth is required"},
      {{{"canvasWidth", 0.5}, {"canvasHeight", 1080}, {"assets", {asset("a")}}}, "canvasWidth is required"},
      {{{"canvasWidth", 1080}, {"assets", {asset("a")}}}, "canvasHeight is required"},
      {{{"canvasWidth", 1080}, {"canvasHeight", 1080}}, "assets are required"},
      {{{"canvasWidth", 1080}, {"canvasHeight", 1080}, {"assets", OJson::array()}}, "assets are required"},
      {{{"canvasWidth", 1080}, {"canvasHeight", 1080}, {"assets", {{{"role", "logo"}}, 7}}}, "assets are required"},
  };
  for (const auto& c : cases) {
    auto res = run(NewImageLayerLayoutTool(), c.args);
    // ASSERT leaves the test here, so error() is read only from a result that failed.
    ASSERT_FALSE(res.has_value()) << c.args.dump();
    EXPECT_EQ(res.error().message(), c.error) << c.args.dump();
  }
}

// Role and anchor are both trimmed and lowercased, and the anchor goes into the sentence in that
// form. The role "product" gets the hero wording, and an empty role falls through to the general
// supporting-layer text.
TEST(ImageLayerLayout, GuidanceByRole) {
  EXPECT_EQ(layerPlacementGuidance(" TEXT ", " Top-Left "),
            "Reserve this area around top-left as a readable text-safe zone with enough negative space.");
  EXPECT_EQ(layerPlacementGuidance("badge", "top-right"),
            "Use this as a supporting badge near top-right without overpowering the hero visual.");
  EXPECT_EQ(layerPlacementGuidance("product", "center"),
            "Place the hero subject near center and leave breathing room for supporting overlays.");
  EXPECT_EQ(layerPlacementGuidance("background", "center"),
            "Treat this as a framing or scene-building element around center, not the foreground hero.");
  EXPECT_EQ(layerPlacementGuidance("", "bottom-left"),
            "Use this as a supporting layer around bottom-left so the composition stays balanced.");
}

OJson handoff(const OJson& args) {
  auto res = run(NewPSDDesignHandoffTool(), args);
  EXPECT_TRUE(res.has_value());
  return res ? res->result : OJson();
}

// Unlike the image layout planner, this one accepts an empty object, so each value checked here is
// a default. Components follow the order of the sections, with priority counted from 1, which
// makes the footer 5.
TEST(PSDHandoff, DefaultsWithoutArguments) {
  auto res = run(NewPSDDesignHandoffTool(), OJson::object());
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->summary,
            "Planned a cleaner PSD-to-web/app handoff so Velunor can rebuild the design with stronger section and "
            "layer structure.");
  const OJson& r = res->result;
  EXPECT_EQ(r["goal"], "landing page");
  EXPECT_EQ(r["platform"], "responsive");
  EXPECT_EQ(r["brandStyle"], "clean");
  EXPECT_EQ(r["templatePath"], "");
  EXPECT_EQ(r["sections"], (OJson{"hero", "supporting content", "feature row", "cta block", "footer"}));
  EXPECT_EQ(r["responsive"], true);
  EXPECT_EQ(r["buildTargets"], (OJson{"marketing landing page", "responsive section system"}));
  ASSERT_EQ(r["handoffHints"].size(), 4u);
  EXPECT_EQ(r["components"][0],
            (OJson{{"ctaZone", true},
                   {"imageZone", true},
                   {"layeringGuidance", "Background image or color wash, optional gradient overlay, headline group, "
                                        "supporting copy, then CTA."},
                   {"priority", 1},
                   {"responsiveHint", "Keep one dominant image and stack copy above CTA on small screens."},
                   {"section", "hero"},
                   {"textZone", true}}));
  EXPECT_EQ(r["components"][3]["ctaZone"], true);  // "cta block"
  EXPECT_EQ(r["components"][4]["priority"], 5);
}

// Sections and build targets follow separate rules, so one goal can hit the first and miss the
// second: "Admin Console" gets the header sections but the landing targets. With "admin tools" on
// android, the goal still picks the sections while the platform picks the targets.
TEST(PSDHandoff, GoalAndPlatformRules) {
  struct Case {
    OJson args;
    std::string firstSection;
    OJson targets;
    bool responsive;
  };
  const OJson landing = {"marketing landing page", "responsive section system"};
  const OJson mobile = {"mobile app screen set", "responsive companion web view"};
  const Case cases[] = {
      {{{"goal", "Admin Console"}}, "header", landing, true},
      {{{"goal", "Sales dashboard"}}, "header", {"responsive dashboard", "desktop admin view"}, true},
      {{{"goal", "web app"}}, "top bar", mobile, true},
      {{{"goal", "landing page"}, {"platform", "iOS"}}, "top bar", mobile, false},
      {{{"goal", "admin tools"}, {"platform", "android"}}, "header", mobile, false},
      {{{"goal", "online shop"}}, "hero banner", {"storefront landing page", "product collection page"}, true},
      {{{"platform", "desktop"}}, "hero", landing, false},
      {{{"platform", "responsive web"}}, "hero", landing, false},
      {{{"platform", "web"}}, "hero", landing, true},
      {{{"platform", "desktop"}, {"needsResponsive", true}}, "hero", landing, true},
      {{{"platform", "desktop"}, {"needsResponsive", "true"}}, "hero", landing, false},
  };
  for (const auto& c : cases) {
    OJson r = handoff(c.args);
    EXPECT_EQ(r["sections"][0], c.firstSection) << c.args.dump();
    EXPECT_EQ(r["buildTargets"], c.targets) << c.args.dump();
    EXPECT_EQ(r["responsive"], c.responsive) << c.args.dump();
  }
}

TEST(PSDHandoff, GivenSectionsAndTheirZones) {
  // Blank and non-string sections are dropped before numbering, so the fourth entry becomes
  // component 2. Section names are lowercased, while the template path is trimmed but keeps its
  // capitals.
  OJson r = handoff({{"sections", {" Hero ", "", 7, "Product Grid"}}, {"templatePath", "  Starters/Barber Shop.psd "}});
  EXPECT_EQ(r["sections"], (OJson{"hero", "product grid"}));
  EXPECT_EQ(r["templatePath"], "Starters/Barber Shop.psd");
  const OJson& grid = r["components"][1];
  EXPECT_EQ(grid["priority"], 2);
  EXPECT_EQ(grid["textZone"], false);
  EXPECT_EQ(grid["imageZone"], true);
  EXPECT_EQ(grid["ctaZone"], false);
  EXPECT_EQ(grid["layeringGuidance"], "Card surface first, then image/media, then title/meta, then action chips.");

  // The section name is tried before the platform: the table and the sidebar keep their own hints
  // on android, and gallery, which has none, gets the touch-target hint.
  OJson table = handoff({{"sections", {"data table", "gallery", "sidebar menu"}}, {"platform", "android"}});
  EXPECT_EQ(table["components"][0]["responsiveHint"], "Use stacked cards or horizontal scroll on smaller screens.");
  EXPECT_EQ(table["components"][0]["layeringGuidance"], "Base surface first, content block second, CTA or accent details last.");
  EXPECT_EQ(table["components"][1]["textZone"], false);
  EXPECT_EQ(table["components"][1]["responsiveHint"], "Prefer vertical stacking with full-width touch targets.");
  EXPECT_EQ(table["components"][2]["responsiveHint"], "Collapse into a drawer or top tabs on smaller screens.");
  EXPECT_EQ(table["components"][2]["layeringGuidance"],
            "Navigation shell first, then section labels, then badges or status markers.");
  EXPECT_EQ(responsiveHintForSection("footer", "web"), "Stack columns into one clear content flow on smaller screens.");
}

}  // namespace
}  // namespace velunor::tools
