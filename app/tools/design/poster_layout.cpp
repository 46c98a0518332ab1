// "plan_poster_layout": picks a poster template, layout, supporting-image mode, style family and
// PSD starter from plain substring rules, and lists the design zones and the layer stack.
// Substring matches inside longer words ("happy" holds "app") are part of the rules.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// The word lists are in lower case, so text must be lowercased before it gets here. The order
// within a list does not affect the answer; the order of the calls in the rule functions does.
bool hasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (base::contains(text, w)) return true;
  }
  return false;
}

// For values compared as a whole, such as format and category, where a stray space or capital
// would make the match fail.
std::string lowerTrim(std::string_view s) { return base::toLowerUnicode(base::trim(s)); }

// The layout matters just for 2 or 3 images. Since recommendPosterLayout answers "grid-card" from
// 3 images up, 3 give "strip", and 2 give "strip" with "editorial" and "minimal" otherwise.
std::string supportingImageMode(int64_t imageCount, const std::string& layout) {
  if (imageCount <= 1) return "minimal";
  if (imageCount >= 4) return "gallery";
  return layout == "grid-card" || layout == "editorial" ? "strip" : "minimal";
}

// Priority is a rank that zones may share, with 1 for the headline and 5 for the footer. Position
// is a std::string because the hero image's place is computed, while the other callers pass
// literals.
OJson zone(const char* id, const char* kind, bool required, int priority, const std::string& position,
           const char* purpose) {
  return OJson{{"id", id},     {"kind", kind},     {"required", required}, {"priority", priority},
               {"position", position}, {"purpose", purpose}};
}

// Holds no fields, so a plan depends on the arguments alone. Execute normalizes them, asks the
// rule functions below for template, layout, style and starter, then builds the zones and layers
// from the answers.
class posterLayoutPlannerTool : public Tool {
 public:
  std::string Name() const override { return "plan_poster_layout"; }
  std::string Description() const override {
    return "Plan a poster before rendering it so the LLM knows which parts of the design should hold the hero image, "
           "supporting images, title, subtitle, body copy, QR code, badge, CTA, and footer.";
  }
  // The names must stay equal to the keys that Execute reads; a field renamed in one place would
  // be treated as absent in the other.
  OJson Schema() const override {
    return objectSchema({
        {"title", "string", "Main poster headline or brief."},
        {"subtitle", "string", "Optional secondary line."},
        {"bodyText", "string", "Optional supporting copy."},
        {"footerText", "string", "Optional CTA/footer text."},
        {"templateCategory", "string",
         "Optional category such as event, campaign, business, social, promo, menu, or travel."},
        {"format", "string", "Poster aspect hint such as portrait, square, story, banner, or flyer."},
        {"imageCount", "integer", "How many source images the design is likely to use."},
        {"hasQR", "boolean", "Whether the poster needs a QR zone."},
        {"needsBadge", "boolean", "Whether the poster should include a badge, price pill, or urgency chip."},
        {"goal", "string",
         "What the poster is trying to do, such as fundraising, launch, tickets, menu, or property viewing."},
    });
  }

  // Has no error return: missing input falls through to the rule defaults. With no text, images or
  // QR code the plan is "editorial-minimal" with the "stacked-center" layout and three zones:
  // eyebrow, headline and cta.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string title = base::trim(textArg(args, "title"));
    std::string subtitle = base::trim(textArg(args, "subtitle"));
    std::string body = base::trim(textArg(args, "bodyText"));
    std::string footer = base::trim(textArg(args, "footerText"));
    std::string category = lowerTrim(textArg(args, "templateCategory"));
    std::string format = lowerTrim(textArg(args, "format"));
    std::string goal = lowerTrim(textArg(args, "goal"));
    // A missing count becomes 0 and a negative one is raised to 0, so the image rules below start
    // from zero.
    int64_t images = std::max<int64_t>(0, intValue(argValue(args, "imageCount"), 0));
    bool hasQR = boolValue(argValue(args, "hasQR"));
    bool needsBadge = boolValue(argValue(args, "needsBadge"));
    // Goal and category are included, so a category word can also trigger the text rules. The
    // space keeps neighbouring fields from forming a word across their border, such as "s" and
    // "ale" making "sale". Format is left out, which is why the layout rules test it separately.
    std::string text = base::toLowerUnicode(base::join({title, subtitle, body, footer, goal, category}, " "));

    std::string tmpl = recommendPosterTemplate(category, text, images, hasQR);
    // Must be known before the zones are built, because both the hero position and the
    // supporting-image mode depend on it.
    std::string layout = recommendPosterLayout(category, format, text, images, hasQR);
    std::string style = recommendPosterStyleFamily(category, text);

    // Applies to every layout without a branch below, not just "hero-left": a "grid-card" poster
    // also puts its hero image in the left panel.
    std::string heroPosition = "left-panel";
    if (layout == "hero-right") {
      heroPosition = "right-panel";
    } else if (layout == "hero-bottom") {
      heroPosition = "lower-half";
    } else if (layout == "split-vertical") {
      heroPosition = "right-column";
    }
    // Zones are listed in the order they are added, not by priority: the badge with rank 2 comes
    // after the supporting images with rank 4. Eyebrow, headline and cta are added whatever the
    // input; the others depend on it.
    OJson zones = OJson::array();
    zones.push_back(zone("eyebrow", "text", true, 1, "top-left", "Small overline for category, campaign type, or event label."));
    zones.push_back(zone("headline", "text", true, 1, "top-left", "Main headline and strongest hook."));
    if (!subtitle.empty()) {
      zones.push_back(zone("subtitle", "text", true, 2, "below-headline", "Secondary supporting line with context or promise."));
    }
    if (!body.empty()) {
      zones.push_back(zone("body-copy", "text", true, 3, "mid-left", "Support copy, offer details, or event explanation."));
    }
    if (images >= 1) {
      zones.push_back(zone("hero-image", "image", true, 1, heroPosition,
                           "Primary visual anchor or product/person/location image."));
    }
    // The first image is taken by the hero zone, so this one needs a second. It is marked as not
    // required.
    if (images >= 2) {
      zones.push_back(zone("supporting-images", "image-gallery", false, 4, "lower-strip",
                           "Secondary visuals, thumbnails, or proof-of-variety images."));
    }
    if (needsBadge) {
      zones.push_back(zone("badge", "chip", false, 2, "top-right", "Urgency, offer, ticket price, or highlight chip."));
    }
    zones.push_back(zone("cta", "call-to-action", true, 2, "bottom-left",
                         "Primary action area such as Donate, Book, Register, Shop, or Learn More."));
    if (hasQR) {
      zones.push_back(zone("qr", "qr", true, 2, "bottom-right",
                           "Scan area for registration, booking, payment, or website access."));
    }
    if (!footer.empty()) {
      zones.push_back(zone("footer", "text", false, 5, "bottom-edge", "Closing line, URL, socials, or supporting CTA copy."));
    }

    OJson layers = {"background wash or image", "decorative gradient/shapes", "hero image block"};
    // Has to be added before the loop so that the strip sits between the hero block and the card
    // container. The other layers are the same for each poster.
    if (images >= 2) layers.push_back("supporting image strip");
    for (const char* l : {"glass/card container", "text hierarchy", "badge and CTA", "QR/footer details"}) {
      layers.push_back(l);
    }
    // Read before zones is moved into the result; afterwards the summary could no longer rely on
    // its size.
    size_t zoneCount = zones.size();
    OJson result = {
        {"ok", true},
        {"recommendedTemplate", tmpl},
        {"recommendedLayout", layout},
        {"recommendedSupportingImageMode", supportingImageMode(images, layout)},
        {"recommendedPSDStarter", recommendPosterPSDStarter(text)},
        {"styleFamily", style},
        {"format", defaultPosterFormat(format)},
        {"zones", std::move(zones)},
        {"layerStack", std::move(layers)},
        {"promptHints",
         {"Keep the headline and CTA in separate visual zones so they do not compete.",
          "Use the hero image as the anchor and let supporting images stay smaller than the main visual.",
          "Do not turn every source image into a large panel. Extra images should stay in a disciplined strip, stack, "
          "or card row.",
          "Only use a badge when the poster truly needs urgency, price, or status emphasis.",
          "If a QR code is present, keep clean breathing room around it and avoid placing body text beneath it.",
          "If a PSD starter fits the brief, begin from that layered template instead of forcing a blank poster "
          "layout."}},
    };
    return ToolResult{sortedKeys(result),
                      fmt::format("Planned a {} poster layout with {} styling and {} design zone(s).", tmpl, style,
                                  zoneCount)};
  }
};

}  // namespace

// Accepts whole names only, so " Story " gives "story", but "square poster" gives "portrait". This
// affects the reported format; the layout rules receive the caller's lowercased value instead.
std::string defaultPosterFormat(std::string_view format) {
  std::string f = lowerTrim(format);
  for (const char* known : {"flyer", "story", "banner", "square", "portrait"}) {
    if (f == known) return f;
  }
  return "portrait";
}

// The first matching rule wins, so moving a line changes results. Category "campaign" gives
// "fundraiser-drive", but the word "campaign" in the text alone reaches the later rule for
// "marketing-social". In the same way "restaurant menu" stops at "restaurant-social" before the
// menu rule. Text and category must already be lowercase.
std::string recommendPosterTemplate(std::string_view category, std::string_view text, int64_t imageCount, bool hasQR) {
  // Needs both the QR code and one of the words. As matches are substrings, "facebook" with a QR
  // code also ends here through "book".
  if (hasQR && hasAny(text, {"register", "scan", "book"})) return "qr-callout";
  if (hasAny(text, {"donate", "charity", "appeal"}) || category == "campaign") return "fundraiser-drive";
  if (hasAny(text, {"sale", "discount", "offer"}) || category == "promo") return "sale-burst";
  if (hasAny(text, {"festival", "concert", "dj"})) return "festival-billboard";
  if (hasAny(text, {"property", "estate", "apartment"})) return "real-estate-listing";
  if (hasAny(text, {"barber", "salon", "haircut"})) return "barber-studio";
  if (hasAny(text, {"restaurant", "food", "chef"})) return "restaurant-social";
  if (hasAny(text, {"marketing", "campaign", "agency"})) return "marketing-social";
  if (hasAny(text, {"banner", "web banner", "hero banner"})) return "web-banner-clean";
  if (hasAny(text, {"movie", "screening", "trailer"})) return "movie-one-sheet";
  if (hasAny(text, {"menu", "restaurant"}) || category == "menu") return "menu-board";
  if (hasAny(text, {"travel", "holiday"}) || category == "travel") return "travel-flyer";
  if (hasAny(text, {"luxury", "exclusive"})) return "luxury-launch";
  if (hasAny(text, {"tech", "app", "software"})) return "tech-launch-grid";
  // Reached when no word or category matched, so images choose the template just for briefs that
  // no rule recognizes.
  if (imageCount >= 1) return "event-spotlight";
  return "editorial-minimal";
}

// Image count is tested first, then format, then words. A festival poster with 2 images gives
// "hero-right" in portrait, "hero-bottom" as a story, and "grid-card" as soon as there is a third
// image. The format must come in trimmed and lowercased.
std::string recommendPosterLayout(std::string_view category, std::string_view format, std::string_view text,
                                  int64_t imageCount, bool hasQR) {
  if (imageCount >= 3) return "grid-card";
  // Comes before the format tests, so a story with a QR code and no images is still a "cta-panel".
  if (hasQR && imageCount == 0) return "cta-panel";
  if (format == "story") return "hero-bottom";
  if (format == "square") return "stacked-center";
  if (hasAny(text, {"luxury", "editorial"})) return "editorial";
  if (hasAny(text, {"property", "menu"}) || category == "business") return "split-vertical";
  if (base::contains(text, "banner") || format == "banner") return "top-banner";
  if (imageCount >= 1 && hasAny(text, {"festival", "concert", "travel"})) return "hero-right";
  if (imageCount >= 1) return "hero-left";
  return "stacked-center";
}

// Runs separately from the template rules, so the two can follow different words of one brief.
// Order decides here too: "barber studio" gives "premium", but "barber shop" gives "retail"
// because "shop" is tested before "barber". Category counts only when it is "business".
std::string recommendPosterStyleFamily(std::string_view category, std::string_view text) {
  if (hasAny(text, {"donate", "charity", "community"})) return "uplifting";
  if (hasAny(text, {"festival", "concert", "dj"})) return "festival";
  if (hasAny(text, {"movie", "screening", "trailer"})) return "cinematic";
  if (hasAny(text, {"luxury", "premium"})) return "premium";
  if (hasAny(text, {"tech", "software"}) || category == "business") return "tech";
  if (hasAny(text, {"sale", "offer", "shop"})) return "retail";
  if (hasAny(text, {"barber", "salon"})) return "premium";
  if (hasAny(text, {"restaurant", "food"})) return "retail";
  if (hasAny(text, {"editorial", "magazine"})) return "minimal";
  return "default";
}

// Looks at the text alone and has its own word lists: "hair" here is wider than "haircut" in the
// template rules, so "hair show" gets the barber starter without the barber template. An empty
// string means that no starter fits. Spaces and capitals are part of the returned paths.
std::string recommendPosterPSDStarter(std::string_view text) {
  if (hasAny(text, {"barber", "salon", "hair"})) return "psd-templates/Barber Shop.psd";
  if (hasAny(text, {"restaurant", "food", "chef"})) return "psd-templates/restaurant social media.psd";
  if (hasAny(text, {"estate", "property", "real estate"})) return "psd-templates/Modern Real Estate.psd";
  if (hasAny(text, {"marketing", "agency", "campaign"})) return "psd-templates/Social Media Marketing.psd";
  if (hasAny(text, {"banner", "website", "web"})) return "psd-templates/Social Media Web Banner.psd";
  return "";
}

// The class is local to this file, so other code gets the tool through this function, as a pointer
// to the base type.
std::shared_ptr<Tool> NewPosterLayoutPlannerTool() { return std::make_shared<posterLayoutPlannerTool>(); }

// The name repeats what Name() returns, and the two must stay equal. The supplies are ignored
// because the planner works from its arguments alone.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"plan_poster_layout", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies&) { return NewPosterLayoutPlannerTool(); }});
}

}  // namespace velunor::tools
