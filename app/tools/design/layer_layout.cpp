// "plan_image_layer_layout": where each asset of a layered image goes on a canvas, by preset and
// by the asset's place in the list. It only computes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Applied to presets, roles and anchors before they are compared, so " Logo " counts as "logo".
std::string lowerTrim(std::string_view s) { return base::toLowerUnicode(base::trim(s)); }

// Products and quotients are cut toward zero; a value past the integer range saturates and one
// that is not a number counts as 0, so a silly ratio cannot make the arithmetic undefined.
int64_t cut(double v) {
  // Checked first because a comparison with NaN is false, so it would slip past both range checks
  // into the cast.
  if (std::isnan(v)) return 0;
  // The bound is just under 2^63, about 9.223e18, past which the cast is undefined. Returning a
  // quarter of the maximum leaves headroom for the additions that follow. Ordinary values only
  // lose their fraction: 656.64 gives 656.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max() / 4;
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min() / 4;
  return static_cast<int64_t>(std::trunc(v));
}

// Holds an entry after cleaning: Name is not empty, Role is trimmed and lowered, Importance lies
// within 1 to 10 and AspectRatio, width over height, is at least 0.2. The sizing code relies on
// these bounds and does not check again.
struct plannedAsset {
  std::string Name;
  std::string Role;
  int64_t Importance = 5;
  double AspectRatio = 1;
};

// k is the asset's place among the accepted ones. Each preset gives one anchor to the first, one
// to the second and one to the rest; a preset that matches no line gets the hero-right anchors at
// the end.
std::string anchorFor(const std::string& preset, size_t k) {
  static const char* const collage[] = {"top-left", "top-right", "center", "bottom-left", "bottom-right"};
  auto pick = [k](const char* first, const char* second, const char* rest) {
    return std::string(k == 0 ? first : k == 1 ? second : rest);
  };
  if (preset == "split") return pick("center-left", "center-right", "bottom-center");
  // The table entry is looked up for each k, even where pick ignores it, so the modulo is needed
  // to stay inside the array. Past the second asset it gives center, bottom-left and bottom-right,
  // then starts over with top-left for the sixth.
  if (preset == "collage") return pick("top-left", "top-right", collage[k % 5]);
  if (preset == "centered") return pick("center", "bottom-right", k % 2 == 0 ? "top-left" : "bottom-right");
  if (preset == "hero-left") return pick("center-left", "bottom-right", "bottom-right");
  if (preset == "banner-top") return pick("top-center", "bottom-right", "bottom-right");
  if (preset == "banner-bottom") return pick("bottom-center", "top-left", "top-left");
  if (preset == "product-focus") return pick("center", "top-right", "bottom-left");
  // "right-stack" is not one of the fixed positions: Execute places these assets one below another
  // with a running count.
  if (preset == "stacked-right") return pick("center-left", "right-stack", "right-stack");
  if (preset == "presenter-stage") return pick("center-right", "top-left", "top-left");
  return pick("center-right", "bottom-left", "bottom-left");
}

class imageLayerLayoutTool : public Tool {
 public:
  std::string Name() const override { return "plan_image_layer_layout"; }
  std::string Description() const override {
    return "Plan cleaner image layer placement before editing so the LLM knows where to place subjects, logos, "
           "overlays, text-safe zones, and supporting assets instead of stacking everything randomly.";
  }
  OJson Schema() const override {
    OJson item = objectSchema(
        {
            {"name", "string", "Asset label for the placement plan."},
            {"role", "string", "Role such as subject, product, logo, background, text, badge, or supporting."},
            {"importance", "integer", "Relative priority from 1-10. Higher values get stronger placement."},
            {"aspectRatio", "number", "Optional width/height ratio for better sizing estimates."},
        },
        {"name"});
    OJson schema = objectSchema(
        {
            {"canvasWidth", "integer", "Canvas width in pixels."},
            {"canvasHeight", "integer", "Canvas height in pixels."},
            {"layoutPreset", "string",
             "Optional preset such as hero-left, hero-right, centered, split, stacked-right, banner-top, "
             "banner-bottom, product-focus, presenter-stage, or collage."},
            {"safeMargin", "integer", "Optional outer safe margin in pixels. Defaults to 32."},
            {"assets", "array", "Ordered asset list to place. The first important visual should usually come first."},
        },
        {"canvasWidth", "canvasHeight", "assets"});
    // The "assets" row can only say that it is an array. The shape of its entries is attached
    // here, so the model learns which fields an asset may have.
    schema["properties"]["assets"]["items"] = std::move(item);
    return schema;
  }

  // Cleans the input, then sizes and places each asset from its rank, role, importance and ratio.
  // Apart from the stack counter, an asset's place does not depend on the others, so assets
  // sharing an anchor can overlap.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    int64_t widthRead = intValue(argValue(args, "canvasWidth"), 0);
    int64_t heightRead = intValue(argValue(args, "canvasHeight"), 0);
    // A missing or unreadable width reads as 0, so 0 itself is reported as missing. Other values
    // below 64, negative ones included, are raised to 64 further down.
    if (widthRead == 0) return base::fail("canvasWidth is required", base::ErrorKind::InvalidArgument);
    if (heightRead == 0) return base::fail("canvasHeight is required", base::ErrorKind::InvalidArgument);
    const OJson& assets = argValue(args, "assets");
    if (!assets.is_array() || assets.empty()) return base::fail("assets are required", base::ErrorKind::InvalidArgument);
    // Sizes past a few billion pixels mean nothing; the bound keeps the sums inside the integers.
    constexpr int64_t kBound = int64_t(1) << 40;
    int64_t W = std::clamp<int64_t>(widthRead, 64, kBound);
    int64_t H = std::clamp<int64_t>(heightRead, 64, kBound);
    std::string preset = lowerTrim(textArg(args, "layoutPreset"));
    if (preset.empty()) preset = "hero-right";
    int64_t m = std::clamp<int64_t>(intValue(argValue(args, "safeMargin"), 32), 0, kBound);

    std::vector<plannedAsset> accepted;
    // Entries that are not objects or have no name are skipped without an error. Ranks are counted
    // after that, so if the first entry is dropped, the second becomes the lead asset.
    for (const auto& item : assets) {
      if (!item.is_object()) continue;
      std::string name = base::trim(textArg(item, "name"));
      if (name.empty()) continue;
      plannedAsset a;
      a.Name = name;
      a.Role = lowerTrim(textArg(item, "role"));
      a.Importance = std::clamp<int64_t>(intValue(argValue(item, "importance"), 5), 1, 10);
      // The floor keeps the division by the ratio below away from zero and negative numbers.
      a.AspectRatio = std::max(0.2, floatValue(argValue(item, "aspectRatio"), 1));
      if (std::isnan(a.AspectRatio)) a.AspectRatio = 0.2;
      accepted.push_back(std::move(a));
    }
    // A second check is needed because a non-empty list may hold nothing usable.
    if (accepted.empty()) return base::fail("assets are required", base::ErrorKind::InvalidArgument);

    // The area inside the margins. With a 64-pixel canvas and a margin of 32 nothing is left, so
    // at least 1 is kept.
    int64_t Wu = std::max<int64_t>(1, W - 2 * m);
    int64_t Hu = std::max<int64_t>(1, H - 2 * m);
    OJson placements = OJson::array();
    int64_t stacked = 0;
    for (size_t k = 0; k < accepted.size(); ++k) {
      const plannedAsset& a = accepted[k];
      // Rank is tested before role, so a logo that leads the list still gets 0.54. On a 1280-wide
      // canvas with margin 32, Wu is 1216: the lead asset starts at 656 pixels, a later logo at
      // 194 and a later supporting asset at 291.
      double share = 0.48;
      if (k == 0) {
        share = 0.54;
      } else if (a.Role == "logo" || a.Role == "badge") {
        share = 0.16;
      } else if (a.Role == "supporting") {
        share = 0.24;
      }
      int64_t base = cut(share * double(Wu));
      // An importance of 8 or more adds 8 percent: 656 becomes 708.
      if (a.Importance >= 8) base = cut(double(base) * 1.08);
      // The floor of 72 is applied after the cap of 82 percent, so it wins where the two conflict.
      int64_t w = std::max<int64_t>(72, std::min(base, cut(0.82 * double(Wu))));
      int64_t h = std::max<int64_t>(72, cut(double(w) / a.AspectRatio));
      int64_t cap = cut(0.78 * double(Hu));
      // When the height is the limit, the width is worked out again from the ratio to keep the
      // shape. On 1280x720 with margin 32, Hu is 656 and the cap 511, so a square lead asset
      // shrinks from 656 to 511 each way.
      if (h > cap) {
        h = cap;
        w = std::max<int64_t>(72, cut(a.AspectRatio * double(cap)));
      }

      std::string anchor = anchorFor(preset, k);
      int64_t x = 0, y = 0;
      int64_t centreX = m + (Wu - w) / 2, centreY = m + (Hu - h) / 2;
      // The left and top edges that put the asset's far side exactly on the margin. For the
      // 511-pixel square, right is 1280 - 32 - 511 = 737.
      int64_t right = W - m - w, bottom = H - m - h;
      if (anchor == "top-left") {
        x = m, y = m;
      } else if (anchor == "top-center") {
        x = centreX, y = m;
      } else if (anchor == "top-right") {
        x = right, y = m;
      } else if (anchor == "center-left") {
        x = m, y = centreY;
      } else if (anchor == "center") {
        x = centreX, y = centreY;
      } else if (anchor == "center-right") {
        x = right, y = centreY;
      } else if (anchor == "bottom-left") {
        x = m, y = bottom;
      } else if (anchor == "bottom-center") {
        x = centreX, y = bottom;
      } else if (anchor == "bottom-right") {
        x = right, y = bottom;
      } else {  // right-stack
        x = right;
        // The step is the asset's own height plus a gap of half the margin, at least 16. Square
        // supporting assets of 291 pixels on 1280x720 go to y = 32 and 339. The third would go to
        // 646 and is held at the bottom limit of 397, where it overlaps the second.
        y = std::min(bottom, m + (h + std::max<int64_t>(16, m / 2)) * stacked);
        ++stacked;
      }
      // zIndex falls from 100, so earlier assets lie above later ones; from the hundredth on it
      // stays at 1.
      placements.push_back(OJson{{"anchor", anchor},
                                 {"height", h},
                                 {"name", a.Name},
                                 {"role", a.Role},
                                 {"safeNotes", layerPlacementGuidance(a.Role, anchor)},
                                 {"width", w},
                                 {"x", x},
                                 {"y", y},
                                 {"zIndex", std::max<int64_t>(1, 100 - int64_t(k))}});
    }
    // Reports the canvas and margin after clamping, which are the values the coordinates were
    // computed from.
    OJson result = {{"canvasHeight", H}, {"canvasWidth", W},         {"layoutPreset", preset},
                    {"ok", true},        {"placements", placements}, {"safeMargin", m}};
    return ToolResult{std::move(result), "Created a cleaner image layer placement plan for the requested assets."};
  }
};

}  // namespace

// Normalises its arguments again because it can be called from outside this file with raw text.
// The lowered anchor is also what appears in the sentence. An empty role, "supporting" and unknown
// roles share the last sentence.
std::string layerPlacementGuidance(std::string_view roleIn, std::string_view anchorIn) {
  std::string role = lowerTrim(roleIn), anchor = lowerTrim(anchorIn);
  if (role == "logo") {
    return fmt::format("Keep the logo compact near {} and away from the main subject's face or focal point.", anchor);
  }
  if (role == "text") {
    return fmt::format("Reserve this area around {} as a readable text-safe zone with enough negative space.", anchor);
  }
  if (role == "badge") {
    return fmt::format("Use this as a supporting badge near {} without overpowering the hero visual.", anchor);
  }
  if (role == "product" || role == "subject") {
    return fmt::format("Place the hero subject near {} and leave breathing room for supporting overlays.", anchor);
  }
  if (role == "background") {
    return fmt::format("Treat this as a framing or scene-building element around {}, not the foreground hero.", anchor);
  }
  return fmt::format("Use this as a supporting layer around {} so the composition stays balanced.", anchor);
}

std::shared_ptr<Tool> NewImageLayerLayoutTool() { return std::make_shared<imageLayerLayoutTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The supplies are ignored because the plan touches no files and so needs no access policy.
  catalogue.add({"plan_image_layer_layout", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies&) { return NewImageLayerLayoutTool(); }});
}

}  // namespace velunor::tools
