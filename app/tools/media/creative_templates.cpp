// "creative_template_catalog" and the layout records behind the video composer.
#include "app/tools/media/creative_templates.hpp"

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The members are bare pointers to string literals, which lets both tables be constexpr.
// listingJSON builds the JSON a caller sees from them.
struct listing {
  const char* name;
  const char* category;
  const char* bestFor;
};

// Row order is the order callers get. A video row needs two partners: a record with the same name
// and category in templateRow, and a branch in resolveVideoTemplate. Without the branch its name
// would resolve to cinematic-hero.
constexpr listing kVideoListing[] = {
    {"cinematic-hero", "cinematic", "trailers, hero intros, cinematic promos"},
    {"promo-split", "promo", "offers, launches, product promos"},
    {"social-reel", "social", "vertical clips, announcements, hooks"},
    {"lower-third-news", "news", "news-style explainers and updates"},
    {"centered-title", "cinematic", "clean intros and mood reels"},
    {"product-spotlight", "promo", "product showcase videos"},
    {"lyric-visualizer", "music", "songs, scrollers, lyric videos"},
    {"travel-postcard", "travel", "route videos and destination recaps"},
    {"tutorial-callout", "tutorial", "guides, walkthroughs, demos"},
    {"event-recap", "event", "events, highlights, recap cuts"},
};

// Poster rows are served as a listing only; the resolvers below work on video names and never look
// here. Some categories, such as promo and social, occur in both tables, so a category alone does
// not tell a poster from a video.
constexpr listing kPosterListing[] = {
    {"event-spotlight", "event", "live events, conferences, launches"},
    {"sale-burst", "promo", "discounts, flash offers, seasonal adverts"},
    {"concert-night", "event", "music nights, DJs, artist flyers"},
    {"menu-board", "menu", "food menus, cafe boards, specials"},
    {"luxury-launch", "business", "premium brands, fashion, exclusive drops"},
    {"corporate-clean", "business", "corporate notices, workshops, B2B promos"},
    {"fundraiser-drive", "campaign", "charities, community drives, donation asks"},
    {"travel-flyer", "travel", "destination highlights, trips, excursions"},
    {"social-square", "social", "Instagram posts, square promos, creator ads"},
    {"qr-callout", "promo", "scan-to-book, scan-to-buy, registration posters"},
    {"festival-billboard", "event", "festival lineups, outdoor event posters"},
    {"real-estate-listing", "business", "property listings, estate promos, open houses"},
    {"movie-one-sheet", "campaign", "film posters, dramatic teasers, launches"},
    {"fitness-energy", "social", "gym promos, class schedules, coaching ads"},
    {"tech-launch-grid", "business", "product launches, app promos, startup announcements"},
    {"editorial-minimal", "social", "clean editorial announcements and modern quote posters"},
    {"charity-impact", "campaign", "urgent appeals, donation pushes, community outreach"},
    {"retail-window", "promo", "retail launches, shop windows, fashion promos"},
    {"editorial-feature", "social", "story-led layouts, features, polished culture posters"},
    {"nightlife-neon", "event", "nightlife events, club nights, neon music promos"},
};

// Taking the array by reference lets N be deduced, so the 10 video rows and the 20 poster rows
// share this code without a length being passed.
template <size_t N>
OJson listingJSON(const listing (&rows)[N]) {
  OJson out = OJson::array();
  for (const auto& r : rows) out.push_back({{"name", r.name}, {"category", r.category}, {"bestFor", r.bestFor}});
  return out;
}

// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid. The public resolver returns a copy, so a caller may change its template without
// touching the table.
const videoTemplate& templateRow(std::string_view name) {
  // Values are matched to the members of videoTemplate by position, so a swap of two neighbouring
  // strings or numbers still compiles. In cinematic-hero, 42 and 28 size the title and subtitle,
  // and the closing 28 and 34 size the scroller and flash text. In the logo position, W-w-36:36
  // keeps the logo 36 pixels from the right and top edges, and h-120 puts a subtitle at y = 600 on
  // a 720-pixel frame.
  static const videoTemplate rows[] = {
      {"cinematic-hero", "cinematic", "", "", "#8b5cf6", "W-w-36:36", "(w-text_w)/2", "48", "(w-text_w)/2", "h-120",
       42, 28, "bottom", "white", 28, 34},
      {"promo-split", "promo", "", "", "#f59e0b", "W-w-36:36", "48", "54", "48", "h-130", 44, 28, "bottom", "#fbbf24",
       28, 34},
      {"social-reel", "social", "", "", "#38bdf8", "W-w-28:28", "(w-text_w)/2", "90", "(w-text_w)/2", "h-190", 48,
       30, "middle", "#ffffff", 30, 38},
      {"lower-third-news", "news", "", "", "#2563eb", "36:36", "54", "48", "54", "h-96", 34, 24, "bottom", "#ffffff",
       24, 30},
      {"centered-title", "cinematic", "", "", "#8b5cf6", "W-w-40:40", "(w-text_w)/2", "(h*0.18)", "(w-text_w)/2",
       "(h*0.72)", 50, 28, "bottom", "#e2e8f0", 26, 36},
      {"product-spotlight", "promo", "", "", "#22c55e", "W-w-42:H-h-42", "58", "72", "58", "h-150", 42, 26, "bottom",
       "#dcfce7", 24, 34},
      {"lyric-visualizer", "music", "", "", "#ec4899", "W-w-30:30", "(w-text_w)/2", "56", "(w-text_w)/2", "h-164", 38,
       24, "middle", "#fbcfe8", 34, 32},
      {"travel-postcard", "travel", "", "", "#14b8a6", "W-w-36:H-h-36", "54", "54", "54", "h-110", 40, 24, "top",
       "#ccfbf1", 22, 32},
      {"tutorial-callout", "tutorial", "", "", "#f97316", "W-w-34:34", "54", "54", "54", "h-136", 36, 24, "bottom",
       "#ffedd5", 22, 30},
      {"event-recap", "event", "", "", "#eab308", "W-w-36:36", "(w-text_w)/2", "60", "(w-text_w)/2", "h-130", 44, 26,
       "bottom", "#fef08a", 24, 34},
  };
  // The comparison is exact and case-sensitive; resolveVideoTemplate has already normalised the
  // input and passes literals.
  for (const auto& r : rows) {
    if (r.Name == name) return r;
  }
  // Falling back to the first row ties its position to its meaning: cinematic-hero has to stay on
  // top to agree with the resolver's own default.
  return rows[0];
}

const videoTimelinePreset& presetRow(std::string_view name) {
  // After the name come the minimum and default durations, the flash start and length, the
  // scroller position and three text scales. In each row the flash ends before the minimum
  // duration: punchy starts it at 0.8 and shows it for 1.1, so it is over at 1.9 of at least 5
  // seconds.
  static const videoTimelinePreset rows[] = {
      {"default", 6, 12, 1.2, 1.6, "bottom", 1, 1, 1},
      {"punchy", 5, 8, 0.8, 1.1, "middle", 1.08, 1, 1.08},
      {"tutorial", 8, 14, 1.6, 2.2, "bottom", 0.96, 1.02, 0.94},
      {"news", 6, 10, 0.9, 1.3, "bottom", 0.95, 0.94, 0.9},
      {"travel", 8, 12, 1.4, 1.8, "top", 1.02, 1, 0.94},
      {"music", 10, 16, 2.0, 2.6, "middle", 0.92, 1.05, 1.18},
      {"cinematic", 8, 12, 1.8, 1.9, "bottom", 1.12, 1, 0.94},
  };
  for (const auto& r : rows) {
    if (r.Name == name) return r;
  }
  return rows[0];
}

// Lets callers be careless about case and surrounding blanks: " Video " becomes "video". Text made
// only of blanks becomes empty, which the resolvers take as not given.
std::string key(std::string_view s) { return base::toLowerAscii(base::trimSpace(s)); }

// Matches whole words only, not substrings. Because k is a std::string, == compares characters;
// two const char* operands would compare addresses.
bool oneOf(const std::string& k, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (k == w) return true;
  }
  return false;
}

class creativeTemplateCatalogTool : public Tool {
 public:
  std::string Name() const override { return "creative_template_catalog"; }
  std::string Description() const override {
    return "List Velunor poster and video templates so models can choose proven layouts before generating posters, "
           "reels, promos, explainers, or recap videos.";
  }
  OJson Schema() const override { return objectSchema({{"kind", "string", "Optional filter: poster or video."}}); }

  // The context is unused, since the answer comes entirely from the constant tables.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // A kind that is not text, such as the number 3, reads as empty and therefore selects both
    // lists.
    std::string kind = key(textArg(args, "kind"));
    OJson result = {{"ok", true}};
    // The two tests are independent, so an empty kind adds both lists. An unknown kind such as
    // "audio" adds neither and the result holds just ok.
    if (kind.empty() || kind == "poster") result["posterTemplates"] = posterTemplateCatalog();
    if (kind.empty() || kind == "video") result["videoTemplates"] = videoTemplateCatalog();
    return ToolResult{std::move(result), "Loaded the built-in creative templates."};
  }
};

}  // namespace

OJson videoTemplateCatalog() { return listingJSON(kVideoListing); }
OJson posterTemplateCatalog() { return listingJSON(kPosterListing); }

videoTemplate resolveVideoTemplate(std::string_view category, std::string_view name) {
  std::string k = key(name);
  // The category counts only when the name is blank. Category "music" with the name "unknown"
  // therefore gives cinematic-hero, not lyric-visualizer.
  if (k.empty()) k = key(category);
  // k may hold a name or a category, so each pair lists both spellings and a name of "News" also
  // finds the news layout.
  if (oneOf(k, {"news", "lower-third-news"})) return templateRow("lower-third-news");
  if (oneOf(k, {"event", "event-recap"})) return templateRow("event-recap");
  if (oneOf(k, {"music", "lyric-visualizer"})) return templateRow("lyric-visualizer");
  if (oneOf(k, {"promo", "promo-split"})) return templateRow("promo-split");
  if (oneOf(k, {"social", "social-reel"})) return templateRow("social-reel");
  if (oneOf(k, {"travel", "travel-postcard"})) return templateRow("travel-postcard");
  if (oneOf(k, {"tutorial", "tutorial-callout"})) return templateRow("tutorial-callout");
  // This layout and product-spotlight answer to their names only, because their categories,
  // cinematic and promo, already lead to cinematic-hero and promo-split.
  if (k == "centered-title") return templateRow("centered-title");
  if (k == "product-spotlight") return templateRow("product-spotlight");
  return templateRow("cinematic-hero");
}

videoTimelinePreset resolveVideoTimelinePreset(std::string_view category, std::string_view name,
                                               std::string_view preset) {
  // The first non-blank value decides alone. An unknown preset such as "whatever" gives default
  // even when the category would have matched.
  std::string k = key(preset);
  if (k.empty()) k = key(category);
  if (k.empty()) k = key(name);
  if (oneOf(k, {"news", "lower-third-news"})) return presetRow("news");
  // Events have no pacing row of their own and share the cinematic one.
  if (oneOf(k, {"event", "event-recap", "cinematic", "cinematic-hero"})) return presetRow("cinematic");
  if (oneOf(k, {"music", "lyric-visualizer"})) return presetRow("music");
  // The category decides for product-spotlight: its promo category gives punchy, while its name
  // alone would reach default.
  if (oneOf(k, {"promo", "punchy", "social", "social-reel"})) return presetRow("punchy");
  if (oneOf(k, {"travel", "travel-postcard"})) return presetRow("travel");
  if (oneOf(k, {"tutorial", "tutorial-callout"})) return presetRow("tutorial");
  return presetRow("default");
}

std::shared_ptr<Tool> NewCreativeTemplateCatalogTool() { return std::make_shared<creativeTemplateCatalogTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The name given here repeats what Name() returns; change both together. The supplies are
  // ignored because the tool needs no file access.
  catalogue.add({"creative_template_catalog", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies&) { return NewCreativeTemplateCatalogTool(); }});
}

}  // namespace velunor::tools
