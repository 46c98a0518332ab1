// "poster_maker": resolves the poster's paths, prepares its folder and hands the renderer script a
// payload of 22 members; the renderer's JSON line is the result.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// These arguments are copied to the payload trimmed and under the same name. The 14 keys here, the
// 6 members set directly and the 2 structured ones make the 22 members, so a key added here
// changes what the renderer receives.
const char* const kTextKeys[] = {"templateCategory", "templateName", "designStyle", "title",     "eyebrowText",
                                 "subtitle",         "bodyText",     "supportingImageMode", "qrText", "badgeText",
                                 "ctaText",          "accentColor",  "textColor",   "footerText"};

// No "." after the last separator.
bool hasNoExtension(std::string_view path) {
  // Looks only at the part after the last separator, so a dot in a folder name does not count:
  // "posters.v2/summer" has no extension. Both slash styles are accepted as separators.
  size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  return last.find('.') == std::string_view::npos;
}

// Holds nothing but the access policy, so one instance can serve many calls; the paths and staged
// files of a run live inside Execute.
class posterMakerTool : public Tool {
 public:
  explicit posterMakerTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "poster_maker"; }
  std::string Description() const override {
    return fmt::format(
        "Create a poster image in {} with text, images, brand blocks, optional QR codes, and built-in template "
        "categories for events, adverts, menus, promos, and campaign artwork.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    // Only outputPath is required. The names listed must match the ones Execute reads, because an
    // argument is looked up by its exact key.
    OJson schema = objectSchema(
        {
            {"outputPath", "string", "Output poster image path such as poster.png."},
            {"width", "integer", "Poster width in pixels. Defaults to 1080."},
            {"height", "integer", "Poster height in pixels. Defaults to 1350."},
            {"backgroundColor", "string", "Background color such as #0b1020."},
            {"backgroundImagePath", "string", "Optional background image path."},
            {"templateCategory", "string",
             "Optional poster template category such as event, business, promo, social, menu, campaign, or travel. "
             "Leave blank to let Velunor auto-pick the strongest fit."},
            {"templateName", "string",
             "Optional built-in poster template such as event-spotlight, sale-burst, concert-night, menu-board, "
             "luxury-launch, corporate-clean, fundraiser-drive, travel-flyer, social-square, qr-callout, "
             "festival-billboard, real-estate-listing, barber-studio, restaurant-social, marketing-social, "
             "web-banner-clean, movie-one-sheet, fitness-energy, tech-launch-grid, or editorial-minimal. Leave blank "
             "to let Velunor choose automatically from the content."},
            {"designStyle", "string",
             "Optional design style override such as uplifting, festival, cinematic, premium, tech, minimal, retail, "
             "editorial, bold, charity, or luxury."},
            {"title", "string", "Main headline text."},
            {"eyebrowText", "string",
             "Optional small overline text above the title, such as Charity Appeal, New Collection, or Live This "
             "Friday."},
            {"subtitle", "string", "Optional subtitle text."},
            {"bodyText", "string", "Optional supporting text."},
            {"imagePaths", "array", "Optional supporting image paths to place on the poster.", "string"},
            {"supportingImageMode", "string",
             "Optional supporting image mode such as hero, gallery, stacked, strip, or minimal."},
            {"qrText", "string", "Optional URL or text for a QR code."},
            {"badgeText", "string", "Optional badge text like Free Entry, Limited Time, New, or 20% Off."},
            {"ctaText", "string",
             "Optional explicit CTA button text such as Donate Today, Book Tickets, Scan to Join, or Shop Now."},
            {"accentColor", "string", "Accent color such as #4fd1c5."},
            {"textColor", "string", "Text color such as #ffffff."},
            {"footerText", "string", "Optional footer or call-to-action text."},
            {"layoutPlan", "object",
             "Optional structured layout plan returned by plan_poster_layout so Velunor can follow named poster "
             "zones rather than guessing."},
            {"extraLayers", "array",
             "Optional decorative or content layers such as blur cards, stat chips, quote blocks, logo marks, or "
             "image callouts.",
             "object"},
        },
        {"outputPath"});
    return schema;
  }

  // Paths are resolved against the policy first, then Python is made ready, the inputs are staged,
  // the script runs and the poster is put in place. A refused path therefore ends the call before
  // any Python work begins.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (outputRaw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto resolved = resolvePath(policy, outputRaw);
    if (!resolved) return base::fail(resolved.error());
    std::string output = *resolved;
    // The suffix is added to the resolved path, before the folder is made and the output staged,
    // so "posters/summer" is "posters/summer.png" in every later step.
    if (hasNoExtension(output)) output += ".png";
    if (auto made = createOutputDir(policy, output); !made) return base::fail(made.error());

    std::vector<std::string> images;
    for (const auto& raw : stringSliceValue(argValue(args, "imagePaths"))) {
      // Blank entries are skipped rather than refused, so a list such as ["hero.png", " "] yields
      // one image.
      if (base::isBlank(raw)) continue;
      auto image = resolvePath(policy, raw);
      if (!image) return base::fail(image.error());
      images.push_back(*image);
    }
    std::string background = base::trim(textArg(args, "backgroundImagePath"));
    // A blank background means none was asked for, and the empty string goes to the renderer
    // unchanged. Resolving it would treat it as a path.
    if (!background.empty()) {
      auto image = resolvePath(policy, background);
      if (!image) return base::fail(image.error());
      background = *image;
    }
    // Each pair gives the name to install and the name to import, which differ for both packages:
    // pillow is imported as PIL.
    auto python = ensurePythonRequirements(ctx, {{"pillow", "PIL"}, {"qrcode[pil]", "qrcode"}});
    if (!python) return base::fail(python.error());
    // The renderer reads and draws through a private folder; the poster is moved in beneath the
    // workspace after.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    // From here on images holds the staged names instead of the workspace paths, and those are
    // what the payload passes on.
    if (auto names = staged->inputs(images)) images = std::move(*names);
    else return base::fail(names.error());
    if (!background.empty()) {
      auto name = staged->input(background);
      if (!name) return base::fail(name.error());
      background = *name;
    }
    // The renderer writes to drawn, while output keeps the final destination for the summary.
    auto drawn = staged->output(output);
    if (!drawn) return base::fail(drawn.error());

    // A missing size or one of the wrong type takes the default: the text "2000" as height gives
    // 1350.
    OJson payload = {
        {"outputPath", *drawn},
        {"width", intValue(argValue(args, "width"), 1080)},
        {"height", intValue(argValue(args, "height"), 1350)},
        {"backgroundColor", base::trim(textArg(args, "backgroundColor"))},
        {"backgroundImagePath", background},
        {"imagePaths", images},
    };
    for (const char* key : kTextKeys) payload[key] = base::trim(textArg(args, key));
    const OJson& plan = argValue(args, "layoutPlan");
    // Anything other than an object is sent as null, so the renderer gets either a usable plan or
    // none. The layers below follow the same rule for arrays.
    payload["layoutPlan"] = plan.is_object() ? plan : OJson();
    const OJson& layers = argValue(args, "extraLayers");
    payload["extraLayers"] = layers.is_array() ? layers : OJson();

    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_poster_maker_tool.py",
                                    posterMakerScript(), payload, 240);
    // The script knows only the staged paths, so its error text passes through reveal before it
    // reaches the caller.
    if (!result) return base::fail(staged->reveal(result.error()));
    // Runs only after the script has succeeded, so a failed render leaves no poster at the
    // destination.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save poster"));
    // Must come before the message is read below, since the summary is copied from it and should
    // show the real path.
    staged->reveal(*result);
    std::string summary = fmt::format("Created the poster artwork at {}.", output);
    // The renderer's own message is preferred; a missing, blank or non-text one leaves the summary
    // built above.
    if (auto m = result->find("message"); m != result->end() && m->is_string() && !base::isBlank(m->get<std::string>())) {
      summary = m->get<std::string>();
    }
    // The summary is a separate string by now, so moving the result out cannot affect it.
    return ToolResult{std::move(*result), std::move(summary)};
  }

 private:
  // Stored by value, so the tool does not depend on how long the caller's policy object lives.
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewPosterMakerTool(const FileAccessPolicy& policy) {
  return std::make_shared<posterMakerTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The tool is built from the policy in the supplies each time the entry is invoked, not when it
  // is registered.
  catalogue.add({"poster_maker", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewPosterMakerTool(s.Policy); }});
}

}  // namespace velunor::tools
