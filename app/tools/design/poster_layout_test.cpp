/*
 * Checks the poster planning tool through its public factory: a set of arguments goes into
 * planPoster, and the recommendations and zones in the returned JSON are compared with expected
 * values. zoneIds and zoneOf read the zone list, one for the order of the zones and the other for
 * the content of a single zone. The first test pins the plan for empty arguments, and the later
 * ones change template, zones and format by argument. No state is shared, since a new tool is made
 * for every call.
 */
#include <gtest/gtest.h>

#include "app/tools/design/design_tools.hpp"

namespace velunor::tools {
namespace {

// A failed call is recorded with EXPECT and not ASSERT, because this helper returns a value and
// ASSERT works only in void functions. The caller then carries on with an empty ToolResult.
ToolResult planPoster(const OJson& args) {
  auto res = NewPosterLayoutPlannerTool()->Execute(base::Context::background(), args);
  EXPECT_TRUE(res.has_value());
  return res ? *res : ToolResult{};
}

// Keeps the order of the plan, so comparing this list checks the sequence of the zones as well as
// which ones are present.
std::vector<std::string> zoneIds(const OJson& result) {
  std::vector<std::string> ids;
  for (const auto& z : result["zones"]) ids.push_back(z["id"]);
  return ids;
}

// The pointer leads into the JSON passed in, so that object must outlive it; a temporary result
// would leave it dangling. An id that is not found gives nullptr.
const OJson* zoneOf(const OJson& result, const std::string& id) {
  for (const auto& z : result["zones"]) {
    if (z["id"] == id) return &z;
  }
  return nullptr;
}

// Pins the baseline: with nothing given, the plan still has an eyebrow, a headline and a call to
// action, which are the 3 zones counted in the summary.
TEST(PosterLayoutPlanner, NoArguments) {
  ToolResult r = planPoster(OJson::object());
  EXPECT_EQ(r.summary, "Planned a editorial-minimal poster layout with default styling and 3 design zone(s).");
  EXPECT_EQ(r.result["recommendedTemplate"], "editorial-minimal");
  EXPECT_EQ(r.result["recommendedLayout"], "stacked-center");
  EXPECT_EQ(r.result["recommendedSupportingImageMode"], "minimal");
  EXPECT_EQ(r.result["styleFamily"], "default");
  EXPECT_EQ(r.result["format"], "portrait");
  EXPECT_EQ(r.result["recommendedPSDStarter"], "");
  EXPECT_EQ(zoneIds(r.result), (std::vector<std::string>{"eyebrow", "headline", "cta"}));
  EXPECT_EQ(r.result["layerStack"].size(), 7u);
  EXPECT_EQ(r.result["promptHints"].size(), 6u);
  // Compares the whole zone object, so an added, renamed or dropped member fails here too.
  EXPECT_EQ(r.result["zones"][2], (OJson{{"id", "cta"},
                                         {"kind", "call-to-action"},
                                         {"required", true},
                                         {"priority", 2},
                                         {"position", "bottom-left"},
                                         {"purpose", "Primary action area such as Donate, Book, Register, Shop, or "
                                                     "Learn More."}}));
}

TEST(PosterLayoutPlanner, RecommendationsByCase) {
  // The five strings are the expected template, layout, image mode, style family and starter file,
  // in that order. An empty psd means that no starter is recommended.
  struct Case {
    OJson args;
    std::string tmpl, layout, mode, style, psd;
  };
  // The imageCount rows mark the boundaries: 2 keeps "minimal" unless the luxury title is given, 3
  // gives "strip" and 5.7 gives "gallery". A count of -4 or the text "3" plans the same as no
  // images.
  const Case cases[] = {
      {{{"title", "Scan to register"}, {"hasQR", true}}, "qr-callout", "cta-panel", "minimal", "default", ""},
      {{{"title", "Scan to register"}, {"hasQR", true}, {"imageCount", 1}}, "qr-callout", "hero-left", "minimal",
       "default", ""},
      // Substrings inside longer words count: happy holds "app", adjust "dj", chair "hair".
      {{{"title", "Happy hour"}}, "tech-launch-grid", "stacked-center", "minimal", "default", ""},
      {{{"goal", "adjust the lights"}}, "festival-billboard", "stacked-center", "minimal", "festival", ""},
      {{{"title", "Chair sale"}}, "sale-burst", "stacked-center", "minimal", "retail", "psd-templates/Barber Shop.psd"},
      {{{"imageCount", 3}}, "event-spotlight", "grid-card", "strip", "default", ""},
      {{{"imageCount", 2}, {"title", "Luxury watches"}}, "luxury-launch", "editorial", "strip", "premium", ""},
      {{{"imageCount", 2}}, "event-spotlight", "hero-left", "minimal", "default", ""},
      {{{"imageCount", 5.7}}, "event-spotlight", "grid-card", "gallery", "default", ""},
      {{{"imageCount", -4}}, "editorial-minimal", "stacked-center", "minimal", "default", ""},
      {{{"imageCount", "3"}}, "editorial-minimal", "stacked-center", "minimal", "default", ""},
      {{{"templateCategory", " Business "}, {"imageCount", 1}}, "event-spotlight", "split-vertical", "minimal", "tech",
       ""},
      {{{"templateCategory", "campaign"}}, "fundraiser-drive", "stacked-center", "minimal", "default",
       "psd-templates/Social Media Marketing.psd"},
      {{{"templateCategory", "travel"}, {"imageCount", 1}}, "travel-flyer", "hero-right", "minimal", "default", ""},
      {{{"title", "Chef's table"}, {"format", "square"}}, "restaurant-social", "stacked-center", "minimal", "default",
       "psd-templates/restaurant social media.psd"},
      // The format is not part of the search text: no banner starter for a banner format.
      {{{"title", "Summer festival"}, {"format", "banner"}}, "festival-billboard", "top-banner", "minimal", "festival", ""},
      {{{"title", "New website"}}, "editorial-minimal", "stacked-center", "minimal", "default",
       "psd-templates/Social Media Web Banner.psd"},
      {{{"title", "Open house"}, {"bodyText", "Modern property viewing"}}, "real-estate-listing", "split-vertical",
       "minimal", "default", "psd-templates/Modern Real Estate.psd"},
      {{{"title", "Movie night"}, {"format", "STORY"}}, "movie-one-sheet", "hero-bottom", "minimal", "cinematic", ""},
  };
  // Uses EXPECT with the dumped arguments, so a single run reports each failing row and names the
  // input behind it.
  for (const auto& c : cases) {
    OJson r = planPoster(c.args).result;
    EXPECT_EQ(r["recommendedTemplate"], c.tmpl) << c.args.dump();
    EXPECT_EQ(r["recommendedLayout"], c.layout) << c.args.dump();
    EXPECT_EQ(r["recommendedSupportingImageMode"], c.mode) << c.args.dump();
    EXPECT_EQ(r["styleFamily"], c.style) << c.args.dump();
    EXPECT_EQ(r["recommendedPSDStarter"], c.psd) << c.args.dump();
  }
}

TEST(PosterLayoutPlanner, ZonesFollowTheArguments) {
  // The hero-image zone appears because imageCount is 1, and it takes the "left-panel" position
  // that goes with the hero-left layout of the same arguments in the table above.
  OJson qr = planPoster({{"title", "Scan to register"}, {"hasQR", true}, {"imageCount", 1}}).result;
  EXPECT_EQ(zoneIds(qr), (std::vector<std::string>{"eyebrow", "headline", "hero-image", "cta", "qr"}));
  EXPECT_EQ((*zoneOf(qr, "hero-image"))["position"], "left-panel");

  // Sets every optional part at once to pin the full zone order. The subtitle " s " still counts,
  // as it is not blank, and three images give both a hero zone and a supporting zone.
  OJson full = planPoster({{"title", "T"}, {"subtitle", " s "}, {"bodyText", "b"}, {"footerText", "f"},
                           {"imageCount", 3}, {"hasQR", true}, {"needsBadge", true}})
                   .result;
  EXPECT_EQ(zoneIds(full), (std::vector<std::string>{"eyebrow", "headline", "subtitle", "body-copy", "hero-image",
                                                     "supporting-images", "badge", "cta", "qr", "footer"}));
  EXPECT_EQ(full["layerStack"], (OJson{"background wash or image", "decorative gradient/shapes", "hero image block",
                                       "supporting image strip", "glass/card container", "text hierarchy",
                                       "badge and CTA", "QR/footer details"}));

  // Blank texts and a badge flag given as text add no zones.
  OJson bare = planPoster({{"subtitle", "   "}, {"needsBadge", "true"}, {"hasQR", 1}}).result;
  // The number 1 for hasQR is not read as true either, so no qr zone appears.
  EXPECT_EQ(zoneIds(bare), (std::vector<std::string>{"eyebrow", "headline", "cta"}));

  // Each row has one image, so the hero zone exists and only its position varies with the title,
  // category or format.
  struct HeroCase {
    OJson args;
    std::string position;
  };
  const HeroCase heroes[] = {
      {{{"imageCount", 1}, {"title", "Concert"}}, "right-panel"},
      {{{"imageCount", 1}, {"format", "story"}}, "lower-half"},
      {{{"imageCount", 1}, {"templateCategory", "business"}}, "right-column"},
      {{{"imageCount", 1}, {"title", "web banner"}}, "left-panel"},
  };
  for (const auto& h : heroes) {
    OJson r = planPoster(h.args).result;
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(zoneOf(r, "hero-image"), nullptr);
    EXPECT_EQ((*zoneOf(r, "hero-image"))["position"], h.position) << h.args.dump();
  }
}

TEST(PosterLayoutPlanner, FormatNames) {
  // Surrounding blanks and letter case are ignored, as " STORY " gives "story". An unknown name
  // such as "poster", or an empty one, falls back to "portrait".
  for (auto [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"flyer", "flyer"}, {" STORY ", "story"}, {"banner", "banner"}, {"square", "square"},
           {"portrait", "portrait"}, {"poster", "portrait"}, {"", "portrait"}}) {
    EXPECT_EQ(defaultPosterFormat(given), want) << given;
  }
  // The same normalising has to reach the plan itself, not just the helper function.
  EXPECT_EQ(planPoster({{"format", "Flyer"}}).result["format"], "flyer");
}

}  // namespace
}  // namespace velunor::tools
