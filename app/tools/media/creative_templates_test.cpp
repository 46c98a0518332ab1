/*
 * Pins the template catalogue and the two resolvers through their public functions. The first test
 * runs the catalogue tool with different filters, then checks the order of the listings and that
 * every listed video name leads to a layout with the same name and category. The second resolves a
 * template and feeds its category and name to the preset resolver, so each row covers both steps.
 * Expected names, counts and positions are written out, so adding or moving a template means
 * changing them here too.
 */
#include "app/tools/media/creative_templates.hpp"

#include <gtest/gtest.h>

namespace velunor::tools {
namespace {

// Keeps the order of the list, so comparing the result also checks the catalogue order.
std::vector<std::string> names(const OJson& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"]);
  return out;
}

TEST(CreativeTemplateCatalog, KindsAndListingOrder) {
  auto tool = NewCreativeTemplateCatalogTool();
  EXPECT_EQ(tool->Name(), "creative_template_catalog");
  // The tool class does not override Prompt(), so this checks that the inherited one returns the
  // description.
  EXPECT_EQ(tool->Prompt(), tool->Description());
  // The only argument is an optional filter, so the schema must not carry a list of required ones.
  EXPECT_FALSE(tool->Schema().contains("required"));

  // The rows cover no filter, a filter with blanks and capitals, an unknown kind and a kind that
  // is not text.
  struct Case {
    OJson args;
    bool posters, videos;
  } cases[] = {
      {OJson::object(), true, true}, {{{"kind", " Video "}}, false, true}, {{{"kind", "POSTER"}}, true, false},
      {{{"kind", "audio"}}, false, false}, {{{"kind", 3}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto res = tool->Execute(base::Context::background(), c.args);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->summary, "Loaded the built-in creative templates.");
    EXPECT_EQ(res->result["ok"], true);
    // The bools count as 0 or 1 beside the ok entry: no filter gives 3 entries, one kind gives 2
    // and "audio" gives 1.
    EXPECT_EQ(res->result.size(), 1u + c.posters + c.videos);
    EXPECT_EQ(res->result.contains("posterTemplates"), c.posters);
    EXPECT_EQ(res->result.contains("videoTemplates"), c.videos);
  }

  OJson videos = videoTemplateCatalog();
  EXPECT_EQ(names(videos), (std::vector<std::string>{"cinematic-hero", "promo-split", "social-reel",
                                                     "lower-third-news", "centered-title", "product-spotlight",
                                                     "lyric-visualizer", "travel-postcard", "tutorial-callout",
                                                     "event-recap"}));
  EXPECT_EQ(videos[6], (OJson{{"name", "lyric-visualizer"}, {"category", "music"}, {"bestFor", "songs, scrollers, lyric videos"}}));
  OJson posters = posterTemplateCatalog();
  // An assertion that stops the test, because the checks below index up to 19.
  ASSERT_EQ(posters.size(), 20u);
  EXPECT_EQ(posters[0]["name"], "event-spotlight");
  EXPECT_EQ(posters[9], (OJson{{"name", "qr-callout"}, {"category", "promo"},
                               {"bestFor", "scan-to-book, scan-to-buy, registration posters"}}));
  EXPECT_EQ(posters[19]["name"], "nightlife-neon");
  // Every video listing names a layout of its own.
  for (const auto& v : videos) {
    // The category is left empty so that the name must match by itself; a listing without its own
    // branch would come back as cinematic-hero.
    EXPECT_EQ(resolveVideoTemplate("", v["name"].get<std::string>()).Name, v["name"]);
    EXPECT_EQ(resolveVideoTemplate("", v["name"].get<std::string>()).Category, v["category"]);
  }
}

TEST(CreativeTemplates, TemplateAndPresetResolution) {
  struct Case {
    const char *category, *name, *preset;
    const char *wantTemplate, *wantPreset;
  } cases[] = {
      {"", "News", "", "lower-third-news", "news"},
      {"music", "unknown", "", "cinematic-hero", "cinematic"},
      {"music", "", "", "lyric-visualizer", "music"},
      {"cinematic", "", "", "cinematic-hero", "cinematic"},
      {"", "", "", "cinematic-hero", "cinematic"},
      {"", "promo-split", "", "promo-split", "punchy"},
      {"", "promo-split", "promo-split", "promo-split", "default"},
      {"", "", "social", "cinematic-hero", "punchy"},
      {"", "", " Default ", "cinematic-hero", "default"},
      {"", "centered-title", "", "centered-title", "cinematic"},
      {"", "event-recap", "", "event-recap", "cinematic"},
      {"", "product-spotlight", "", "product-spotlight", "punchy"},
      {" TRAVEL ", "", "", "travel-postcard", "travel"},
      {"tutorial", "", "tutorial-callout", "tutorial-callout", "tutorial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.category) + "|" + c.name + "|" + c.preset);
    videoTemplate t = resolveVideoTemplate(c.category, c.name);
    EXPECT_EQ(t.Name, c.wantTemplate);
    // Uses the category of the resolved template, not the one in the row. That is why music with
    // an unknown name expects cinematic pacing.
    EXPECT_EQ(resolveVideoTimelinePreset(t.Category, t.Name, c.preset).Name, c.wantPreset);
  }
  videoTimelinePreset d = resolveVideoTimelinePreset("cinematic", "cinematic-hero", "whatever");
  EXPECT_EQ(d.Name, "default");
  EXPECT_EQ(d.MinDurationSeconds, 6);
  EXPECT_EQ(d.DefaultDurationSeconds, 12);
  // Exact comparison of doubles works here because the table holds the same literal and nothing is
  // computed from it.
  EXPECT_EQ(d.FlashStartSeconds, 1.2);
  EXPECT_EQ(d.FlashDurationSeconds, 1.6);
  EXPECT_EQ(d.ScrollerPosition, "bottom");
  EXPECT_EQ(d.TitleScale, 1);
  // With category and name empty, the preset alone has to select the row.
  videoTimelinePreset m = resolveVideoTimelinePreset("", "", "music");
  EXPECT_EQ(m.ScrollerScale, 1.18);
  EXPECT_EQ(m.MinDurationSeconds, 10);
  videoTemplate ps = resolveVideoTemplate("", "product-spotlight");
  EXPECT_EQ(ps.LogoPosition, "W-w-42:H-h-42");
  EXPECT_EQ(ps.AccentColor, "#22c55e");
}

}  // namespace
}  // namespace velunor::tools
