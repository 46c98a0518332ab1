// "edit_image_asset" and "edit_photoshop_asset": one editor under two names. The tool checks and
// resolves the paths, prepares the output folder and hands a complete payload to the image-edit
// script, whose JSON line is the result.
#include <fmt/format.h>

#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// One row serves twice: editSchema() shows the name and description to the model, and
// imageEditPayload() uses the name and default. The default also stands as text in some
// descriptions, so changing 42 for fontSize means changing both.
struct intKey {
  const char* name;
  int64_t def;
  const char* description;
};

// The integer arguments, with the default the payload carries when one is missing.
const std::vector<intKey>& intKeys() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference. A row added here reaches the schema and the payload together; the script still has
  // to read the new key.
  static const std::vector<intKey> keys = {
      {"resizeWidth", 0, "Target width for resize."},
      {"resizeHeight", 0, "Target height for resize."},
      {"textX", 32, "Text x position for add_text_overlay. Defaults to 32."},
      {"textY", 32, "Text y position for add_text_overlay. Defaults to 32."},
      {"fontSize", 42, "Font size for add_text_overlay. Defaults to 42."},
      {"textStrokeWidth", 0, "Optional text outline width. Defaults to 0."},
      {"canvasWidth", 0, "Canvas width for create_canvas."},
      {"canvasHeight", 0, "Canvas height for create_canvas."},
      {"overlayX", 0, "Overlay x position."},
      {"overlayY", 0, "Overlay y position."},
      {"overlayWidth", 0, "Optional overlay width before compositing; 0 keeps the overlay's own width."},
      {"overlayHeight", 0, "Optional overlay height before compositing; 0 keeps the overlay's own height."},
      {"placementMargin", 24, "Optional margin in pixels for the placement presets. Defaults to 24."},
      {"subjectOffsetX", 0, "Optional horizontal offset of the cut-out subject for replace_background."},
      {"subjectOffsetY", 0, "Optional vertical offset of the cut-out subject for replace_background."},
      {"tolerance", 28, "Optional 0-255 color tolerance for remove_background. Defaults to 28."},
      {"feather", 2, "Optional 0-64 feather radius for softer background-removal edges. Defaults to 2."},
      {"shapeX", 0, "Shape left position for draw_shape."},
      {"shapeY", 0, "Shape top position for draw_shape."},
      {"shapeWidth", 0, "Shape width for draw_shape."},
      {"shapeHeight", 0, "Shape height for draw_shape."},
      {"shapeRadius", 18, "Corner radius for rounded_rectangle. Defaults to 18."},
      {"strokeWidth", 0, "Optional shape outline width."},
  };
  return keys;
}

// The fractional counterpart of intKey, read through floatValue. The two readers differ on text:
// "0.5" for overlayOpacity becomes 0.5, while "40" for an integer argument falls back to its
// default.
struct floatKey {
  const char* name;
  double def;
  const char* description;
};

const std::vector<floatKey>& floatKeys() {
  static const std::vector<floatKey> keys = {
      {"overlayOpacity", 1, "Optional overlay opacity from 0 to 1. Defaults to 1."},
      {"subjectScale", 1, "Optional scale of the cut-out subject for replace_background. Defaults to 1."},
      {"backgroundBlur", 0, "Optional blur radius for the replacement background."},
  };
  return keys;
}

// The text arguments that pass to the script as the model gave them.
const std::vector<std::pair<const char*, const char*>>& textKeys() {
  // No default column here: an argument that is missing or is not text reaches the script as an
  // empty string. A default named in a description, such as #0b1220 for canvasColor, is therefore
  // applied by the script and not by this table.
  static const std::vector<std::pair<const char*, const char*>> keys = {
      {"overlayText", "Text to draw for add_text_overlay."},
      {"textColor", "Optional text color hex such as #ffffff."},
      {"textStrokeColor", "Optional text outline color hex."},
      {"backgroundHex", "Optional solid background color to remove; the image corners are sampled when blank."},
      {"canvasColor", "Optional canvas background color for create_canvas. Defaults to #0b1220."},
      {"placementPreset", "Optional automatic placement preset such as top-left, top-right, bottom-left, "
                          "bottom-right, center, center-left, center-right, top-center, bottom-center, hero-left, "
                          "hero-right, banner-top, or banner-bottom."},
      {"placementAnchor", "Optional anchor override for placement; wins over placementPreset."},
      {"backgroundFitMode", "Optional fit mode for replace_background: cover, contain, or stretch. Defaults to cover."},
      {"shape", "Shape for draw_shape: rectangle, rounded_rectangle, ellipse, or line. Defaults to rectangle."},
      {"fillColor", "Optional shape fill color."},
      {"strokeColor", "Optional shape outline color."},
  };
  return keys;
}

// Six properties are written out because they are paths, a list or the operation, which Execute
// treats specially. The tables add 23 integers, 3 numbers and 11 strings, 43 in all, and the tests
// hold that total.
OJson editSchema() {
  std::vector<Property> props = {
      {"inputPath", "string", "Source PSD, PSB, PNG, JPG, or other image path."},
      {"outputPath", "string",
       "Destination file path, or output folder for export_layers and social_media_export (an image file path "
       "there gets the one size its name speaks of: story, facebook, x, linkedin, else the Instagram square)."},
      {"operation", "string",
       "Operation: create_canvas, export_layers, export_composite, convert_format, remove_background, "
       "replace_background, portrait_retouch, eye_enhance, social_media_export, add_image_overlay, layer_images, "
       "splice_images, resize, add_text_overlay, or draw_shape."},
      {"overlayImagePath", "string", "Optional secondary image for add_image_overlay or layer_images."},
      {"replacementBackgroundPath", "string", "Optional new background image for replace_background."},
      {"overlayImagePaths", "array", "Optional ordered list of image paths to layer on top of the source image.",
       "string"},
  };
  // Reading the same tables as the payload builder keeps the advertised arguments and the ones
  // sent to the script from drifting apart.
  for (const auto& k : intKeys()) props.push_back({k.name, "integer", k.description});
  for (const auto& k : floatKeys()) props.push_back({k.name, "number", k.description});
  for (const auto& [name, description] : textKeys()) props.push_back({name, "string", description});
  return objectSchema(props, {"inputPath", "outputPath", "operation"});
}

// Success with an empty string means "not given", and the later steps rely on that. A path that is
// given but cannot be resolved is an error, so a mistyped overlay stops the edit instead of being
// dropped silently.
base::Result<std::string> resolveOptional(const FileAccessPolicy& policy, const OJson& args, std::string_view key) {
  std::string raw = textArg(args, key);
  if (base::isBlank(raw)) return std::string();
  return resolvePath(policy, raw);
}

// The order matters: argument and path checks come first, then the output folder, the Python
// packages, the staging, the script run and last the commit. A failure before the commit returns
// without the edited image being moved into the workspace, though an output folder made earlier
// stays.
base::Result<ToolResult> executeImageAssetEdit(const base::Context& ctx, const FileAccessPolicy& policy,
                                               const OJson& args) {
  std::string inputRaw = textArg(args, "inputPath");
  std::string outputRaw = textArg(args, "outputPath");
  // Trimmed here because the comparisons below need the bare word: " export_layers " must still
  // choose folder output.
  std::string operation = base::trim(textArg(args, "operation"));
  if (base::isBlank(inputRaw)) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
  if (base::isBlank(outputRaw)) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
  if (operation.empty()) return base::fail("operation is required", base::ErrorKind::InvalidArgument);

  auto input = resolvePath(policy, inputRaw);
  if (!input) return base::fail(input.error());
  auto output = resolvePath(policy, outputRaw);
  if (!output) return base::fail(output.error());

  // Taken from the resolved path and lowered, so "scene.PSB" is recognised just as "scene.psb" is.
  std::string ext = base::toLowerAscii(pathExtension(*output));
  // The social exports go to a folder unless the path names one image file ("out/insta.jpg").
  static const std::set<std::string> imageExtensions = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff", ".gif"};
  // With social_media_export, "social" is a folder that receives the set of sizes, while
  // "out/insta.jpg" is a single file. With export_layers the path is a folder whatever its
  // extension. This one flag later picks how the folder is made and how the output is staged, so
  // the two cannot disagree.
  bool folderOutput = operation == "export_layers" || (operation == "social_media_export" && !imageExtensions.contains(ext));
  // Refused before anything is created, so a request for "new/scene.psd" does not leave an empty
  // "new" behind. Folder outputs are exempt because a folder's name may end in anything.
  if (!folderOutput && (ext == ".psd" || ext == ".psb")) {
    return base::fail("PSD and PSB files are read, not written: choose an outputPath ending in .png, .jpg, .webp, "
                      ".tif, .bmp or .gif",
                      base::ErrorKind::InvalidArgument);
  }

  auto files = ScopedFiles::open(policy);
  if (!files) return base::fail(files.error());
  // For folder output the path itself is created; for file output createOutputDir gets the file's
  // path. This happens before the script runs, so an export_layers call that the script then
  // rejects leaves an empty folder.
  if (folderOutput) {
    if (auto made = files->makeDirs(*output); !made) return base::fail(made.error().wrap("create output folder"));
  } else if (auto made = createOutputDir(policy, *output); !made) {
    return base::fail(made.error());
  }

  // Each pair gives the package name and the module it is imported as, which differ for both
  // libraries. The returned interpreter is the one the script is run with below.
  auto python = ensurePythonRequirements(ctx, {{"psd-tools", "psd_tools"}, {"pillow", "PIL"}});
  if (!python) return base::fail(python.error());

  auto overlay = resolveOptional(policy, args, "overlayImagePath");
  if (!overlay) return base::fail(overlay.error());
  auto replacement = resolveOptional(policy, args, "replacementBackgroundPath");
  if (!replacement) return base::fail(replacement.error());
  std::vector<std::string> overlays;
  // Blank entries are skipped, so {"c.png", "  "} yields one overlay. The order of the rest is
  // kept because it is the stacking order: a later image covers an earlier one.
  for (const auto& raw : stringSliceValue(argValue(args, "overlayImagePaths"))) {
    if (base::isBlank(raw)) continue;
    auto resolved = resolvePath(policy, raw);
    if (!resolved) return base::fail(resolved.error());
    if (!resolved->empty()) overlays.push_back(*resolved);
  }

  // The script reads and writes through a private folder; what it makes is moved in beneath the
  // workspace after.
  auto staged = StagedFiles::open(policy);
  if (!staged) return base::fail(staged.error());
  // Replaces the path in place with its staged name. An empty path stays empty, so an optional
  // image that was not given is still seen as absent by the script.
  auto stagedInput = [&](std::string& path) -> base::Result<> {
    if (path.empty()) return {};
    auto name = staged->input(path);
    if (!name) return base::fail(name.error());
    path = *name;
    return {};
  };
  std::string inputName = *input;
  // The pointers reach into the two Results, so overlay and replacement themselves now hold staged
  // names. inputName is a copy, which leaves the resolved input path untouched.
  for (std::string* p : {&inputName, &*overlay, &*replacement}) {
    if (auto ok = stagedInput(*p); !ok) return base::fail(ok.error());
  }
  for (auto& p : overlays) {
    if (auto ok = stagedInput(p); !ok) return base::fail(ok.error());
  }
  // The kind of staging must match folderOutput: a folder may receive several files whose names
  // the script chooses, a file output only the one named.
  auto outputName = folderOutput ? staged->outputFolder(*output) : staged->output(*output);
  if (!outputName) return base::fail(outputName.error());

  // Built only after staging, so that the path arguments carry staged names and not the workspace
  // paths.
  OJson payload = imageEditPayload(args, inputName, *outputName, *overlay, *replacement, overlays);
  // The payload builder copies the operation as the model wrote it; this puts the trimmed form in
  // its place, so " export_layers " reaches the script as "export_layers".
  payload["operation"] = operation;
  auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_photoshop_tool.py", imageEditScript(),
                                  payload, 240);
  // The script knows only the staged names, so its error text is translated back to the caller's
  // paths. Returning here skips the commit, and no output file appears in the workspace.
  if (!result) return base::fail(staged->reveal(result.error()));
  if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("save edited image"));
  // The same translation for a successful result: fields such as outputPath and written must name
  // the places the files were moved to.
  staged->reveal(*result);
  std::string summary = "Edited the image asset successfully.";
  // The script's own message becomes the summary when it is non-blank text; otherwise the general
  // sentence stands. It is copied out before the result is moved into the return value.
  if (auto m = result->find("message"); m != result->end() && m->is_string() && !base::isBlank(m->get<std::string>())) {
    summary = m->get<std::string>();
  }
  return ToolResult{std::move(*result), std::move(summary)};
}

// Both registered names are instances of this class and share schema and execution; only the name
// and the description text differ. Execute changes no member, so nothing carries over from one
// call to the next.
class imageEditTool : public Tool {
 public:
  // Inside the parentheses "policy" is the parameter, which hides the member of the same name, so
  // the move takes from the caller's copy.
  imageEditTool(FileAccessPolicy policy, std::string name, std::string description)
      : policy(std::move(policy)), name_(std::move(name)), description_(std::move(description)) {}

  std::string Name() const override { return name_; }
  // The stored description is a format string with one {} for the scope text. It is not a
  // compile-time literal, hence fmt::runtime, and a stray brace in a description would only show
  // as an exception when this is called.
  std::string Description() const override { return fmt::format(fmt::runtime(description_), scopeDescription(policy)); }
  OJson Schema() const override { return editSchema(); }
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    return executeImageAssetEdit(ctx, policy, args);
  }

 private:
  FileAccessPolicy policy;
  std::string name_;
  std::string description_;
};

}  // namespace

// Fills in each key whether or not the model gave it, so the script receives a complete object.
// The path arguments are taken as they come: resolving and staging them is the caller's job, which
// lets the payload test run without files.
OJson imageEditPayload(const OJson& args, const std::string& input, const std::string& output,
                       const std::string& overlay, const std::string& replacement,
                       const std::vector<std::string>& overlays) {
  OJson payload = {
      {"inputPath", input},
      {"outputPath", output},
      {"operation", textArg(args, "operation")},
      {"overlayImagePath", overlay},
      {"replacementBackgroundPath", replacement},
      {"overlayImagePaths", overlays},
  };
  // Fractions are cut, so 12.9 becomes 12. A value that cannot be read as an integer, such as the
  // text "40", gives the row's default.
  for (const auto& k : intKeys()) payload[k.name] = intValue(argValue(args, k.name), k.def);
  for (const auto& k : floatKeys()) payload[k.name] = floatValue(argValue(args, k.name), k.def);
  for (const auto& [name, description] : textKeys()) payload[name] = textArg(args, name);
  return payload;
}

std::shared_ptr<Tool> NewImageAssetTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageEditTool>(
      policy, "edit_image_asset",
      "Edit, convert, and composite image assets in {}. Supports PNG, JPG, WEBP, GIF, BMP, TIFF, PSD, and PSB "
      "workflows for format conversion, text overlays, image layering, resizing, background removal, background "
      "replacement, and flattened exports.");
}

std::shared_ptr<Tool> NewPhotoshopEditTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageEditTool>(
      policy, "edit_photoshop_asset",
      "Use psd-tools and Pillow to edit PSDs or images in {}. Supports exporting PSD composites, converting formats, "
      "removing or replacing backgrounds, portrait retouching, eye enhancement, social-media exports, resizing, text "
      "overlays, image layering, and exporting visible layers.");
}

// The name in each entry repeats the one its factory passes to the tool, and both must be changed
// together. Both entries point MovesWorkingDir at outputPath, the argument that says where the
// edit is written.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"edit_image_asset", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewImageAssetTool(s.Policy); }, "",
                 {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"outputPath"}}}});
  catalogue.add({"edit_photoshop_asset", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewPhotoshopEditTool(s.Policy); }, "",
                 {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"outputPath"}}}});
}

}  // namespace velunor::tools
