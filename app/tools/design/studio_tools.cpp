// The four 3D studio tools: a studio session for an asset, a scene folder built from a template,
// the one-step image maker over it, and the template catalogue.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/scene_pages.hpp"
#include "app/tools/design/scene_templates.hpp"
#include "app/tools/editor_files.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;

namespace {

// The extension of the last path element with its dot, lower-cased ("" when it has none).
std::string lowerExtension(std::string_view path) {
  // Without a slash rfind gives npos, and adding one wraps it to 0, so the whole path is taken as
  // the last element.
  std::string_view last = path.substr(path.rfind('/') + 1);
  // Looking for the dot only in the last element keeps /w/v1.2/scan free of an extension, while
  // Shot.PNG gives ".png".
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : base::toLowerUnicode(last.substr(dot));
}

std::string manifestText(const OJson& v) { return base::json::write(v, {.escapeHtml = true, .indent = "  "}); }

// Writes one file of a folder: its folder first, then the file whole.
base::Result<> writeInto(const ScopedFiles& files, const std::string& root, const std::string& rel,
                         std::string_view data) {
  // rel may hold a subfolder, as "assets/.gitkeep" does, so the folder to create is taken from the
  // joined path and not from root.
  std::string path = root + "/" + rel;
  if (auto r = files.makeDirs(base::path::dir(path), 0755); !r) {
    return fail(r.error().wrap(fmt::format("create {} directory", rel)));
  }
  // The relative name goes into the error here, which lets the caller pass it on without wrapping
  // it again.
  if (auto r = files.replaceFile(path, data, 0644); !r) return fail(r.error().wrap("write " + rel));
  return {};
}

// Copies a source into a session, both reached beneath the workspace: a folder swapped for a link
// meanwhile is neither read nor written through.
base::Result<> copyBeneath(const ScopedFiles& files, const std::string& from, const std::string& to) {
  // Errors leave here without context; both callers add whether a source asset or a source image
  // was being copied.
  if (auto r = files.makeDirs(base::path::dir(to), 0755); !r) return r;
  return files.copyFile(from, to);
}

// Prepares a session folder in one pass: settle the name, resolve and create the folder, copy the
// source if one is given, write the manifest, then the page that is handed the manifest's path.
// The clock is passed in, so default names and timestamps can be fixed from outside.
class studioTool final : public Tool {
 public:
  studioTool(FileAccessPolicy policy, Clock now) : policy_(std::move(policy)), now_(std::move(now)) {}
  std::string Name() const override { return "velunor_3d_studio_prepare"; }
  std::string Description() const override {
    return fmt::format(
        "Prepare a built-in Velunor 3D Studio session in {} for Gaussian splat editing/viewing workflows. Supports "
        "PLY, SPLAT, SOG, images as 3D scene assets, session manifests, export planning, and background-browser "
        "handoff guidance.",
        scopeDescription(policy_));
  }
  // No list of required arguments is given: Execute has a default for each field, and a call
  // without arguments still makes a session.
  OJson Schema() const override {
    return objectSchema({
        {"sessionName", "string", "Optional short session name, for example product-splat-cleanup or poster-3d-scene."},
        {"sessionDir", "string", "Optional folder where the Velunor 3D Studio session should be prepared."},
        {"sourcePath", "string",
         "Optional source asset path. Best inputs are .ply, .splat, or .sog Gaussian splats. Normal images are "
         "prepared as 3D scene textures."},
        {"task", "string",
         "What the user wants done, such as clean background splats, crop a scan, create a product 3D card, make a "
         "cinematic viewer, or prepare web embed assets."},
        {"exportFormat", "string",
         "Preferred export format: ply, compressed-ply, splat, sog, png, web-viewer, or manifest."},
    });
  }

  // The steps stop at the first failure and nothing is rolled back. A source outside the
  // workspace, for instance, is refused when the session folder already exists, so a caller must
  // not read the folder's presence as success.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    // One reading of the clock serves both the default name and createdAt, so the two cannot
    // disagree by a second.
    base::Time now = now_();
    std::string name = slugifyEditorSessionName(textArg(args, "sessionName"));
    // This catches a missing name and also one that slugs to nothing. The stand-by name is built
    // from civil time, so 05:06:07 on 4 March 2026 gives velunor-3d-session-20260304-050607.
    if (name.empty()) {
      auto c = base::toCivil(now);
      name = fmt::format("velunor-3d-session-{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour,
                         c.minute, c.second);
    }
    std::string dirArg = base::trim(textArg(args, "sessionDir"));
    if (dirArg.empty()) dirArg = ".velunor/3d-studio/" + name;
    // The folder is resolved before anything is created, so a sessionDir outside the workspace is
    // refused without leaving traces. The default path is relative and passes through the same
    // check.
    auto dir = resolvePath(policy_, dirArg);
    if (!dir) return fail(dir.error().wrap("resolve sessionDir"));
    // The folder, the copy, the manifest and the page all go through this one handle, which keeps
    // the writes beneath the workspace even if a folder changes after its path was resolved.
    auto files = ScopedFiles::open(policy_);
    if (!files) return fail(files.error().wrap("create Velunor 3D Studio session"));
    if (auto r = files->makeDirs(*dir, 0755); !r) return fail(r.error().wrap("create Velunor 3D Studio session"));

    std::string task = base::trim(textArg(args, "task"));
    if (task.empty()) task = "Prepare a 3D editing/viewing session.";
    // Unknown or missing formats become web-viewer here, so the manifest, the page and the result
    // all carry the same normalised name.
    std::string format = normalize3DExportFormat(textArg(args, "exportFormat"));

    // Without a source these two values stand: kind is reported as "empty", and the blank copy
    // path makes the page leave out its asset element.
    std::string kind = "empty", copy;
    std::string source = base::trim(textArg(args, "sourcePath"));
    if (!source.empty()) {
      auto resolved = resolvePath(policy_, source);
      if (!resolved) return fail(resolved.error().wrap("resolve sourcePath"));
      // The kind is judged from the path alone, before the file is read. A file with an unknown
      // extension is classed as "asset" and is still copied.
      kind = classify3DAsset(*resolved);
      // The copy has a fixed base name and keeps only the lower-cased extension, so Scan.PLY
      // becomes source.ply. When a session's own copy is passed in again, source and target are
      // the same path, and copyFile has to leave the file whole.
      copy = *dir + "/source" + lowerExtension(*resolved);
      if (auto r = copyBeneath(*files, *resolved, copy); !r) return fail(r.error().wrap("copy source asset"));
    }

    std::string manifestPath = *dir + "/velunor-3d-session.json";
    // The keys stand in alphabetical order and the ordered JSON type writes them that way, so a
    // new key belongs at its sorted place. sourcePath names the copy in the session, not the file
    // the user pointed to.
    OJson manifest = {
        {"createdAt", base::formatRFC3339(now)},
        {"exportFormat", format},
        {"sessionDir", *dir},
        {"sessionName", name},
        {"sourceKind", kind},
        {"sourcePath", copy},
        {"task", task},
        {"workflow",
         {"Open editorUrl with background_browser_open.",
          "If sourceKind is gaussian-splat, use the editor checklist to crop, select, clean, transform, and export the "
          "splat.",
          "If sourceKind is image, call velunor_3d_scene_builder to create a polished 3D presentation scene using the "
          "image as a texture.",
          "Use background browser screenshot/capture tools to verify the scene is visible before handing it back.",
          "Save or export the final asset and return the output path to the user."}},
    };
    // The manifest is written before the page, so in a new folder a failure here leaves no page
    // that refers to a missing manifest.
    if (auto r = files->replaceFile(manifestPath, manifestText(manifest), 0644); !r) {
      return fail(r.error().wrap("write session manifest"));
    }
    std::string page = *dir + "/index.html";
    if (auto r = files->replaceFile(page, buildVelunor3DStudioHTML(name, task, kind, copy, manifestPath, format), 0644);
        !r) {
      return fail(r.error().wrap("write Velunor 3D Studio page"));
    }

    std::string next;
    // Only images and splats have a step of their own; mesh models, other assets and empty
    // sessions share the last branch.
    if (kind == "image-texture") {
      next = "Call velunor_3d_scene_builder to make a 3D presentation scene from the image, then screenshot/capture it.";
    } else if (kind == "gaussian-splat") {
      next = "Open editorUrl, inspect the splat, crop/remove unwanted regions, adjust transform/camera, then export "
             "using the requested format.";
    } else {
      next = "Open editorUrl to review the session and decide whether to build a 3D presentation scene or use a "
             "dedicated asset converter.";
    }
    OJson result = {{"editor", "velunor-3d-studio"}, {"editorUrl", fileURL(page)}, {"exportFormat", format},
                    {"manifestPath", manifestPath},  {"nextBestTool", next},      {"sessionDir", *dir},
                    {"sourceKind", kind}};
    // The summary is built from dir, kind and next and not from result, which may already have
    // been moved from at this point.
    return ToolResult{std::move(result),
                      fmt::format("Prepared Velunor 3D Studio session at {}. Open editorUrl with "
                                  "background_browser_open. Source kind: {}. Next step: {}.",
                                  *dir, kind, next)};
  }

 private:
  // Decides which paths resolve and also supplies the scope text in the description.
  FileAccessPolicy policy_;
  Clock now_;
};

// Turns a title, and optionally an image, into a scene folder. Execute resolves the paths, copies
// the image, lets the template rules choose a base, fills the gaps from that template and then
// writes page, manifest and readme. It is left open for derivation because the image maker runs
// this same Execute with adjusted arguments.
class sceneBuilderTool : public Tool {
 public:
  explicit sceneBuilderTool(FileAccessPolicy policy) : policy_(std::move(policy)) {}
  std::string Name() const override { return "velunor_3d_scene_builder"; }
  std::string Description() const override {
    return fmt::format(
        "Build a polished local Velunor 3D presentation scene from an image or design brief in {}. Use this as the "
        "default for normal requests like make this image 3D, make a 3D poster, 3D product mockup, 3D cover, or "
        "cinematic 3D card. It does not call remote image generators.",
        scopeDescription(policy_));
  }
  OJson Schema() const override {
    // The list at the end makes title the one required argument; Execute checks it again, because
    // a caller may send it blank or as a number.
    return objectSchema(
        {
            {"outputDir", "string",
             "Folder where the 3D scene should be created. Optional; defaults to .velunor/3d-scenes/<title>."},
            {"title", "string", "Scene title."},
            {"sourceImagePath", "string",
             "Optional image to use as the main 3D card, poster, cover, or product texture."},
            {"style", "string",
             "Visual style such as cinematic tech, retail product, charity campaign, music cover, game promo, luxury, "
             "neon, or clean studio."},
            {"layout", "string",
             "Scene layout: hero-card, gallery, product-plinth, poster-wall, video-cover, interior-room, "
             "garden-stage, skyline-window, museum-tour, showroom-walkthrough, or auto."},
            {"template", "string",
             "Optional built-in 3D template id such as luxury-lounge, poster-gallery, museum-tour, showroom-orbit, "
             "sculpture-atrium, boutique-runway, penthouse-skydeck, or innovation-lab."},
            {"caption", "string", "Optional caption or CTA to show in the scene."},
        },
        {"title"});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string title = base::trim(textArg(args, "title"));
    // This check comes before the path work, so a call without a usable title creates nothing. A
    // title that is not a string reads as blank and ends here too.
    if (title.empty()) return fail("title is required");
    std::string dirArg = base::trim(textArg(args, "outputDir"));
    // The folder follows from the title, so "Launch <Night> & Co" goes to launch-night-co and
    // building the same title again writes into the same folder.
    if (dirArg.empty()) dirArg = ".velunor/3d-scenes/" + default3DSceneFolderName(title);
    auto dir = resolvePath(policy_, dirArg);
    if (!dir) return fail(dir.error().wrap("resolve outputDir"));
    auto files = ScopedFiles::open(policy_);
    if (!files) return fail(files.error().wrap("create scene directory"));
    // Creating the assets folder creates the scene folder above it as well, so one call covers
    // both.
    if (auto r = files->makeDirs(*dir + "/assets", 0755); !r) return fail(r.error().wrap("create scene directory"));

    // Stays empty when no image is given; the page and the manifest receive the empty path as the
    // sign for that.
    std::string image;
    std::string source = base::trim(textArg(args, "sourceImagePath"));
    if (!source.empty()) {
      auto resolved = resolvePath(policy_, source);
      if (!resolved) return fail(resolved.error().wrap("resolve sourceImagePath"));
      // The name is fixed as main plus the lower-cased extension, so Shot.PNG becomes
      // assets/main.png and characters in the user's file name never reach the page's address.
      image = *dir + "/assets/main" + lowerExtension(*resolved);
      if (auto r = copyBeneath(*files, *resolved, image); !r) return fail(r.error().wrap("copy source image"));
    }

    std::string styleArg = base::trim(textArg(args, "style"));
    // The choice must see the user's own style, caption and layout, before the defaults below are
    // filled in, because those defaults come from the template being chosen.
    auto tpl = select3DSceneTemplate(base::trim(textArg(args, "template")), title, styleArg, textArg(args, "caption"),
                                     textArg(args, "layout"));
    // The user's style wins and the template's only fills a gap: a bare title that ends at
    // museum-tour gets "immersive museum".
    std::string style = styleArg.empty() ? tpl.Style : styleArg;
    // A blank layout takes the template's before normalising. A name that is not known, such as
    // "plinth", becomes hero-card and does not fall back to the template.
    std::string layout = normalize3DLayout(defaultString(textArg(args, "layout"), tpl.Layout));
    std::string caption = base::trim(textArg(args, "caption"));
    if (caption.empty()) caption = tpl.Description;

    std::string entry = *dir + "/index.html";
    // The whole chosen template goes into scene.json, so the scene can be understood later without
    // consulting the catalogue. As in the session manifest, the keys are in alphabetical order.
    OJson manifest = {
        {"caption", caption},
        {"entry", entry},
        {"layout", layout},
        {"smokeTests",
         {"Open index.html with the background browser.", "Confirm the 3D card/plinth renders and animates.",
          "Confirm the source image, if provided, appears on the main panel.",
          "Take a screenshot or export browser capture before final handoff."}},
        {"sourceImagePath", image},
        {"style", style},
        {"template", templateJSON(tpl)},
        {"title", title},
    };
    // The title goes into the Markdown as typed; escaping for HTML happens only in the page.
    std::string readme = fmt::format(
        "# {}\n\nBuilt with Velunor 3D Studio.\n\n## Scene\n\n- Style: {}\n- Layout: {}\n- Entry: index.html\n\n"
        "## Smoke Test\n\nOpen index.html in the background browser or a normal browser, confirm the scene renders, "
        "then capture a screenshot or export from the preview panel.\n",
        title, style, layout);
    // The files are written in the order listed, and the first failure stops the loop with the
    // earlier ones left in place. The contents are all built beforehand, so only writing can fail
    // from here on.
    struct File {
      const char* name;
      std::string data;
    } out[] = {
        {"assets/.gitkeep", ""},
        {"index.html", buildVelunor3DSceneHTML(title, style, layout, caption, image, tpl)},
        {"scene.json", manifestText(manifest) + "\n"},
        {"README.md", readme},
    };
    for (const auto& f : out) {
      // writeInto has already named the file and the failed step, so the error is passed on as it
      // is.
      if (auto r = writeInto(*files, *dir, f.name, f.data); !r) return fail(r.error());
    }
    OJson result = {{"editorUrl", fileURL(entry)}, {"entry", entry},         {"layout", layout},
                    {"outputDir", *dir},           {"style", style},         {"template", templateJSON(tpl)}};
    // The image maker searches for the opening words of this summary and replaces them, so the two
    // texts have to change together.
    return ToolResult{std::move(result),
                      fmt::format("Created Velunor 3D scene {} at {} using the {} template. Open editorUrl with "
                                  "background_browser_open and capture a screenshot to smoke test it.",
                                  base::quote(title), *dir, tpl.Name)};
  }

 protected:
  // Protected so that the derived image maker can name the same scope in its description.
  FileAccessPolicy policy_;
};

// The scene builder under another name, with two differences: a blank style gets a fixed default,
// and the summary speaks of an image scene. Paths, templates and files are handled by the base
// class.
class imageMakerTool final : public sceneBuilderTool {
 public:
  using sceneBuilderTool::sceneBuilderTool;
  std::string Name() const override { return "velunor_3d_image_maker"; }
  std::string Description() const override {
    return fmt::format(
        "Safest one-step tool for user requests like 'make this image 3D' or 'create a 3D image'. Builds a local "
        "Velunor 3D presentation scene in {} without using cloud image generation or splat-only editing unless a "
        "real splat file is supplied.",
        scopeDescription(policy_));
  }
  // A shorter list than the builder's, without layout and template. Execute hands on the arguments
  // whole, so the base still honours those two if a caller sends them.
  OJson Schema() const override {
    return objectSchema(
        {
            {"title", "string", "Short title for the 3D image scene."},
            {"sourceImagePath", "string", "Optional image path to turn into a 3D-style scene."},
            {"outputDir", "string", "Optional output folder. Defaults to .velunor/3d-scenes/<title>."},
            {"style", "string", "Visual style. Defaults to cinematic tech."},
            {"caption", "string", "Optional caption or CTA."},
        },
        {"title"});
  }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // The arguments are const and may not be an object, so the style is set on a copy. Anything
    // other than an object becomes an empty one, which the base then refuses for its missing
    // title.
    OJson a = args.is_object() ? args : OJson::object();
    // Filled in before the base runs, this default counts as the user's style there: it takes part
    // in choosing the template and displaces the template's own style.
    if (base::isBlank(textArg(a, "style"))) a["style"] = "cinematic 3D studio";
    // The qualified name is needed: a plain Execute call would be dispatched back to this method
    // and recurse without end.
    auto r = sceneBuilderTool::Execute(ctx, a);
    if (!r) return r;
    const std::string from = "Created Velunor 3D scene";
    // find returns the first match, which is the summary's fixed opening, so a title that contains
    // the same words is left alone.
    if (auto at = r->summary.find(from); at != std::string::npos) {
      r->summary.replace(at, from.size(), "Created Velunor 3D image scene");
    }
    return r;
  }
};

// Answers from the built-in list alone, so unlike the other tools here it takes neither a policy
// nor a clock and touches no files.
class templateCatalogTool final : public Tool {
 public:
  std::string Name() const override { return "velunor_3d_template_catalog"; }
  std::string Description() const override {
    return "List Velunor built-in 3D scene templates, including immersive museum tours, gallery walkthroughs, premium "
           "showrooms, luxury rooms, gardens, buildings, and retail sets, so the LLM can pick a stronger base scene "
           "before editing.";
  }
  OJson Schema() const override {
    return objectSchema({{"category", "string",
                          "Optional category filter such as garden, room, building, gallery, showroom, or retail."}});
  }
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string filter = base::toLowerUnicode(base::trim(textArg(args, "category")));
    auto all = velunor3DSceneTemplates();
    OJson kept = OJson::array();
    for (const auto& t : all) {
      // This is a substring match, so "room" also takes in "showroom". An empty filter is found at
      // position 0 of each category and therefore keeps the whole list.
      if (base::toLowerUnicode(t.Category).find(filter) != std::string::npos) kept.push_back(templateJSON(t));
    }
    // A filter that matches nothing lists the whole catalogue, so the caller has something to
    // choose from; "volcano" returns all 28 while the result still reports "volcano" as the
    // category.
    if (kept.empty()) {
      for (const auto& t : all) kept.push_back(templateJSON(t));
    }
    // The count is taken now because kept is moved into the result before the summary is
    // formatted.
    size_t n = kept.size();
    OJson result = {{"category", filter}, {"ok", true}, {"templates", std::move(kept)}};
    return ToolResult{std::move(result), fmt::format("Listed {} Velunor 3D templates.", n)};
  }
};

}  // namespace

// Never returns an empty name, since that would place a scene directly in the shared 3d-scenes
// folder. The digest is taken over the trimmed title, so "  !!!  " and "!!!" lead to the same
// folder.
std::string default3DSceneFolderName(std::string_view title) {
  std::string slug = slugifyEditorSessionName(title);
  // A title without ASCII letters or digits slugs to nothing; its digest keeps such scenes apart.
  if (slug.empty()) slug = "scene-" + base::crypto::sha256Hex(base::trim(title)).substr(0, 12);
  return slug;
}

// Each tool owns a copy of the policy, so the caller's object need not outlive it.
std::shared_ptr<Tool> NewVelunor3DStudioTool(const FileAccessPolicy& policy, Clock now) {
  return std::make_shared<studioTool>(policy, std::move(now));
}
std::shared_ptr<Tool> NewVelunor3DSceneBuilderTool(const FileAccessPolicy& policy) {
  return std::make_shared<sceneBuilderTool>(policy);
}
std::shared_ptr<Tool> NewVelunor3DImageMakerTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageMakerTool>(policy);
}
std::shared_ptr<Tool> NewVelunor3DTemplateCatalogTool() { return std::make_shared<templateCatalogTool>(); }

// The entries hold factories, so a tool is built only when supplies are at hand. Each name here
// must equal what the tool's Name returns; otherwise a tool found under one name would report
// another.
VELUNOR_TOOL_ENTRIES(catalogue) {
  // The studio is the one entry that also needs the clock from the supplies, for its default names
  // and timestamps.
  catalogue.add({"velunor_3d_studio_prepare", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewVelunor3DStudioTool(s.Policy, s.Now); }});
  catalogue.add({"velunor_3d_scene_builder", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewVelunor3DSceneBuilderTool(s.Policy); }});
  // The image maker alone is listed as Creative, although it shares its Execute with the General
  // scene builder.
  catalogue.add({"velunor_3d_image_maker", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewVelunor3DImageMakerTool(s.Policy); }});
  catalogue.add({"velunor_3d_template_catalog", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies&) { return NewVelunor3DTemplateCatalogTool(); }});
}

}  // namespace velunor::tools
