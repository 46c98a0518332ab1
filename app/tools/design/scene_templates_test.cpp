// The template catalogue and its selection, naming and colour rules.
#include <gtest/gtest.h>

#include <set>

#include "app/tools/design/scene_pages.hpp"
#include "app/tools/design/scene_templates.hpp"

namespace velunor::tools {
namespace {

// Pins what other code may count on in the catalogue: 28 entries, unique ids, a category out of a
// closed set, three BestFor entries and a layout that normalisation knows. A template that is
// added or moved must meet these and may shift the count and the positions checked below.
TEST(SceneTemplates, CatalogueShape) {
  auto all = velunor3DSceneTemplates();
  ASSERT_EQ(all.size(), 28u);
  std::set<std::string> ids;
  const std::set<std::string> categories = {"gallery", "room", "showroom", "building", "retail", "garden", "event"};
  for (const auto& t : all) {
    SCOPED_TRACE(t.ID);
    // insert reports false in its second member for a repeated id, so a duplicate fails under the
    // trace of the later entry.
    EXPECT_TRUE(ids.insert(t.ID).second);
    EXPECT_TRUE(categories.count(t.Category));
    EXPECT_EQ(t.BestFor.size(), 3u);
    // An unknown layout would come back as hero-card, so getting the same name back shows that the
    // page code will receive the layout the template asks for.
    EXPECT_EQ(normalize3DLayout(t.Layout), t.Layout);
  }
  EXPECT_EQ(all.front().ID, "museum-tour");
  EXPECT_EQ(all.back().ID, "wellness-sanctuary");
  EXPECT_EQ(all[19].BestFor.front(), "STEM projects");

  // The keys are compared as a list, not a set, so a reordered member fails as well as a missing
  // one.
  OJson j = templateJSON(all[1]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "category", "bestFor", "layout", "style", "mood", "camera",
                                            "theme", "environment", "description"}));
}

// The rows fix precedence as well as matches. A known id wins over the title in any letter case,
// so MUSEUM-CUBE beats "Night concert". A concert is tried before a museum when the title names
// both, and text that matches nothing ends at museum-tour.
TEST(SceneTemplates, Selection) {
  struct Case {
    const char *id, *title, *style, *caption, *layout, *want;
  } cases[] = {
      {"MUSEUM-CUBE", "Night concert", "", "", "", "museum-cube"},
      {"luxury lounge", "Quarterly results", "", "", "", "museum-tour"},  // no id; the argument is no keyword text
      {"", "Showroom launch", "", "", "", "luxury-lounge"},
      {"", "Product hero", "", "", "hero-card", "auto-showcase"},
      {"", "Quarterly results", "", "", "", "museum-tour"},
      {"", "Night concert in the museum", "", "", "", "festival-mainstage"},
      {"", "Spring", "", "", "garden-stage", "rooftop-garden"},
      {"", "Downtown", "", "Skyline views", "", "tower-penthouse"},
      {"", "Weekend", "SHOP front", "", "", "retail-window"},
      {"", "Espresso", "", "", "", "museum-tour"},
      {"", "Espresso", "coffee", "", "", "cafe-corner"},
      {"", "Bridal", "", "", "", "wedding-garden"},
      {"", "Streetwear drop", "", "", "", "warehouse-runway"},
      {"", "Book launch", "", "", "", "heritage-library"},
      {"", "Neon", "", "", "", "showroom-orbit"},
      {"", "Wall", "", "", "", "poster-gallery"},
      {"", "Launch", "", "", "video-cover", "museum-tour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.title + "|" + c.style + "|" + c.caption + "|" + c.layout);
    EXPECT_EQ(select3DSceneTemplate(c.id, c.title, c.style, c.caption, c.layout).ID, c.want);
  }
}

TEST(SceneTemplates, LayoutsFormatsKindsAndDefaults) {
  struct {
    const char *in, *want;
  } layouts[] = {{"", "hero-card"}, {"auto", "hero-card"}, {" Museum-TOUR ", "museum-tour"},
                 {"poster-wall", "poster-wall"}, {"plinth", "hero-card"}};
  for (const auto& c : layouts) EXPECT_EQ(normalize3DLayout(c.in), c.want) << c.in;
  // This is how the scene builder combines the two: without the fallback step a blank layout would
  // normalise to hero-card and the template's own layout would be lost.
  EXPECT_EQ(normalize3DLayout(defaultString("  ", "gallery")), "gallery");
  EXPECT_EQ(defaultString(" x ", "y"), "x");
  EXPECT_EQ(defaultString("", " y "), " y ");

  struct {
    const char *in, *want;
  } formats[] = {{"PLY ", "ply"}, {"compressed-ply", "compressed-ply"}, {"gltf", "web-viewer"}, {"", "web-viewer"},
                 {" Manifest", "manifest"}};
  for (const auto& c : formats) EXPECT_EQ(normalize3DExportFormat(c.in), c.want) << c.in;

  // A dot in a folder name must not count as an extension, so both /w/v1.2/scan and its backslash
  // counterpart stay plain assets.
  struct {
    const char *in, *want;
  } kinds[] = {{"scan.SPLAT", "gaussian-splat"}, {"/w/model.GLTF", "mesh-model"}, {"/w/v1.2/scan", "asset"},
               {"C:\\x.y\\scan", "asset"},       {"a.jpeg", "image-texture"},    {"a.sog", "gaussian-splat"},
               {"notes.txt", "asset"},           {"", "asset"},                  {"x.fbx", "mesh-model"}};
  for (const auto& c : kinds) EXPECT_EQ(classify3DAsset(c.in), c.want) << c.in;
}

TEST(SceneTemplates, ColourRows) {
  // An unknown id yields a blank template, so a mistyped row shows up as a colour mismatch and not
  // as a crash.
  auto byId = [](const std::string& id) {
    for (const auto& t : velunor3DSceneTemplates()) {
      if (t.ID == id) return t;
    }
    return velunor3DSceneTemplate{};
  };
  // Rows with an empty style show the colours a template gives by itself; the others show a style
  // taking part, as when "pastel" moves wedding-garden from green to pink.
  struct Case {
    const char *id, *style, *accent, *bgB;
  } cases[] = {
      {"tower-penthouse", "luxury penthouse", "#f3c977", "#2a1d14"},  // row 1 before the theme's "ember"
      {"wedding-garden", "romantic garden", "#65f0b3", "#0b2b24"},    // "garden" before "rose"
      {"wedding-garden", "pastel", "#ffb7d2", "#341120"},
      {"museum-cube", "", "#b6d7ff", "#1a2232"},
      {"night-market", "", "#4fe8ff", "#1b1031"},
      {"penthouse-skydeck", "", "#7dc3ff", "#22192b"},
      {"creator-studio", "clean", "#36d6ff", "#0b1120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.style);
    auto tokens = threeDThemeTokens(c.style, byId(c.id));
    EXPECT_EQ(tokens.accent, c.accent);
    EXPECT_EQ(tokens.bgB, c.bgB);
  }
  // The table compares only accent and bgB, so the two remaining tokens are checked here.
  auto row5 = threeDThemeTokens("", byId("showroom-orbit"));
  EXPECT_EQ(row5.accentSoft, "#ff58ea");
  EXPECT_EQ(row5.bgA, "#040816");
}

}  // namespace
}  // namespace velunor::tools
