// "create_image_morph_video" (two stills cross-faded by ffmpeg) and "image_to_gif" (an animated GIF
// made by a Pillow script).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/media/embedded_text.hpp"
#include "app/tools/media/media_tools.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/python.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Brings any still to 1280x720 without distortion: shrink or enlarge it to fit, then centre it on
// a padded frame. A 1000x1000 image becomes 720x720 with 280 pixels of padding on each side. Both
// inputs go through this because xfade needs frames of equal size and pixel format.
constexpr const char* kFitFrame =
    "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,format=yuv420p";

class imageMorphVideoTool : public Tool {
 public:
  // Inside the parentheses policy means the parameter, outside them the member. The tool keeps its
  // own copy, so it does not depend on the lifetime of the caller's policy.
  explicit imageMorphVideoTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "create_image_morph_video"; }
  std::string Description() const override {
    return fmt::format(
        "Create an auto-morph style video in {} between two images for use in the image editor, video editor, "
        "posters, promos, and cinematic transitions. Builds a smooth preview movie with ffmpeg from two source "
        "images.",
        scopeDescription(policy));
  }
  // The holds are optional but do not default to zero: morphTimingFromArgs gives each 0.4 seconds
  // when it is left out.
  OJson Schema() const override {
    return objectSchema(
        {
            {"fromImagePath", "string", "Starting image path."},
            {"toImagePath", "string", "Ending image path."},
            {"outputPath", "string", "Output video path, typically .mp4."},
            {"durationSeconds", "number", "Total morph duration in seconds. Defaults to 4."},
            {"fps", "integer", "Frames per second. Defaults to 24."},
            {"holdStartSeconds", "number", "Optional hold before the morph begins."},
            {"holdEndSeconds", "number", "Optional hold after the morph finishes."},
        },
        {"fromImagePath", "toImagePath", "outputPath"});
  }

  // Problems with paths, folders or staging fail the call itself. A missing ffmpeg or a failed
  // render instead returns a normal result with ok set to false and an error text.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto from = resolvePath(policy, textArg(args, "fromImagePath"));
    if (!from) return base::fail(from.error().wrap("resolve fromImagePath"));
    auto to = resolvePath(policy, textArg(args, "toImagePath"));
    if (!to) return base::fail(to.error().wrap("resolve toImagePath"));
    auto output = resolvePath(policy, textArg(args, "outputPath"));
    if (!output) return base::fail(output.error().wrap("resolve outputPath"));
    // Looked up before the output folder is made, so a machine without ffmpeg gets its answer with
    // nothing created.
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) {
      return ToolResult{{{"error", ffmpeg.error().message()}, {"ok", false}},
                        "Velunor needs ffmpeg available to create a morph video."};
    }
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());

    morphTiming t = morphTimingFromArgs(args);
    // ffmpeg reads and writes through a private folder; the video is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto fromIn = staged->input(*from);
    if (!fromIn) return base::fail(fromIn.error());
    auto toIn = staged->input(*to);
    if (!toIn) return base::fail(toIn.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    // ffmpeg is given the staged names, while the result reports the resolved workspace paths.
    std::vector<std::string> ffArgs = imageMorphArgs(*fromIn, *toIn, *out, t);
    FFmpegRun run = runFFmpegProcess(ctx, *ffmpeg, ffArgs, FFmpegEnvironment::Inherited);
    // The commit has to wait for a successful run; after a failure the staged video is never moved
    // to the output path.
    if (run.ok) {
      if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    }
    if (!run.ok) {
      // ffmpeg's messages can mention the staged files, so the whole text passes through reveal
      // before it is returned.
      return ToolResult{{{"error", staged->reveal(fmt::format("ffmpeg morph failed: {} ({})", run.reason,
                                                              truncateCommandOutput(run.output)))},
                         {"ok", false},
                         {"outputPath", *output}},
                        "Velunor could not render the image morph video."};
    }
    // Reported as ffmpeg is told it, to the millisecond: 0.4 + 4 + 0.4 is not quite 4.8 in binary.
    OJson result = {{"durationSeconds", std::round(t.total() * 1000) / 1000}, {"fps", t.fps},           {"fromImagePath", *from},
                    {"ok", true},                   {"outputPath", *output}, {"toImagePath", *to}};
    return ToolResult{std::move(result), fmt::format("Created an Velunor image morph video at {}.", *output)};
  }

 private:
  FileAccessPolicy policy;
};

// The GIF helper (scripts/image_to_gif.py) as it runs.
const std::string& gifScript() {
  // Built on the first call and kept for the life of the program, so later runs reuse the text and
  // the returned reference stays valid.
  static const std::string text = helperProgram(embedded::media::image_to_gif_py());
  return text;
}

class imageToGIFTool : public Tool {
 public:
  explicit imageToGIFTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "image_to_gif"; }
  std::string Description() const override {
    return fmt::format(
        "Turn one or more images in {} into an animated GIF for social posts, previews, stickers, looping mockups, "
        "or quick motion assets.",
        scopeDescription(policy));
  }
  // Only the output is required, because the images may come from either inputPath or imagePaths.
  // Execute checks that at least one was given.
  OJson Schema() const override {
    return objectSchema(
        {
            {"outputPath", "string", "Output GIF path such as promo.gif."},
            {"inputPath", "string", "Optional single source image path."},
            {"imagePaths", "array", "Optional ordered list of image paths to animate.", "string"},
            {"frameDurationMs", "integer", "Frame duration in milliseconds. Defaults to 420."},
            {"loopCount", "integer", "Loop count. Use 0 for infinite looping. Defaults to 0."},
            {"width", "integer", "Optional resize width."},
            {"height", "integer", "Optional resize height."},
            {"backgroundColor", "string", "Optional background fill such as #ffffff for transparent images."},
            {"singleImageHoldS", "number",
             "Optional seconds to hold a single image by duplicating frames. Defaults to 2.5."},
        },
        {"outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Checked before any path is resolved, so a blank output gets its own message.
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (outputRaw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto resolved = resolvePath(policy, outputRaw);
    if (!resolved) return base::fail(resolved.error());
    std::string output = *resolved;
    // Only a name without an extension is completed: promo becomes promo.gif, and an extension
    // already given is kept. From here on output, not the resolved path, is the name to use, so
    // that the folder, the staged file and the final message agree.
    if (pathExtension(output).empty()) output += ".gif";
    if (auto made = createOutputDir(policy, output); !made) return base::fail(made.error());

    std::vector<std::string> raws;
    // The single image becomes the first frame and the list follows in its own order. Duplicates
    // are kept: inputPath a.png with imagePaths b.png, a.png gives the frames a, b, a.
    if (std::string single = textArg(args, "inputPath"); !base::isBlank(single)) raws.push_back(single);
    for (auto& p : stringSliceValue(argValue(args, "imagePaths"))) raws.push_back(std::move(p));
    std::vector<std::string> images;
    for (const auto& raw : raws) {
      auto image = resolvePath(policy, raw);
      // One path that does not resolve ends the call; no frame is skipped silently.
      if (!image) return base::fail(image.error());
      images.push_back(*image);
    }
    if (images.empty()) return base::fail("inputPath or imagePaths is required", base::ErrorKind::InvalidArgument);
    auto files = ScopedFiles::open(policy);
    for (const auto& image : images) {
      // O_PATH obtains a handle without opening the contents for reading, which is enough to see
      // that the path exists, and O_CLOEXEC keeps it out of child processes. files is tested first
      // because it must not be dereferenced when opening the scope failed. Doing this before
      // Python is prepared lets the error name the image.
      if (!files || !files->openFile(image, O_PATH | O_CLOEXEC)) {
        return base::fail("image file does not exist: " + image, base::ErrorKind::NotFound);
      }
    }
    // The pair holds the package to install and the module to import, which differ for Pillow.
    auto python = ensurePythonRequirements(ctx, {{"pillow", "PIL"}});
    if (!python) return base::fail(python.error());

    // The helper reads and draws through a private folder; the GIF is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto names = staged->inputs(images);
    if (!names) return base::fail(names.error());
    auto drawn = staged->output(output);
    if (!drawn) return base::fail(drawn.error());
    // The payload carries the staged names, so the helper never receives the workspace paths of
    // the images or the GIF.
    OJson payload = gifPayload(*drawn, *names, args);
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_image_to_gif_tool.py", gifScript(),
                                    payload, 240);
    // The helper works with staged names, so its error passes through reveal before the caller
    // sees it.
    if (!result) return base::fail(staged->reveal(result.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    // Changes the helper's result in place, after the commit and before it is moved into the
    // return value.
    staged->reveal(*result);
    return ToolResult{std::move(*result), fmt::format("Created the animated GIF at {}.", output)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

morphTiming morphTimingFromArgs(const OJson& args) {
  morphTiming t;
  t.duration = std::clamp(floatValue(argValue(args, "durationSeconds"), 4), 1.0, 30.0);
  // The type is spelled out because clamp needs all three arguments to have one type, and the
  // limits are plain int literals.
  t.fps = std::clamp<int64_t>(intValue(argValue(args, "fps"), 24), 10, 60);
  // Negative holds become zero; unlike the duration, the holds have no upper limit here.
  t.holdStart = std::max(0.0, floatValue(argValue(args, "holdStartSeconds"), 0.4));
  t.holdEnd = std::max(0.0, floatValue(argValue(args, "holdEndSeconds"), 0.4));
  return t;
}

std::vector<std::string> imageMorphArgs(const std::string& from, const std::string& to, const std::string& output,
                                        const morphTiming& t) {
  // Formatted once and reused for -t on both inputs and for the first trim, so all three agree to
  // the millisecond.
  std::string total = fmt::format("{:.3f}", t.total());
  // xfade's output lasts its offset plus the second input, so that input is cut to what follows the
  // offset: the file then lasts the total.
  std::string graph = fmt::format(
      "[0:v]{0},trim=duration={1},setpts=PTS-STARTPTS[v0];[1:v]{0},trim=duration={2:.3f},setpts=PTS-STARTPTS[v1];"
      "[v0][v1]xfade=transition=fade:duration={3:.3f}:offset={4:.3f},format=yuv420p[v]",
      kFitFrame, total, t.duration + t.holdEnd, t.duration, t.holdStart);
  // A still that does not decode would be retried without end under -loop: fail at once instead.
  return {"-y", "-xerror", "-loop", "1",     "-t", total,    "-i", from,   "-loop", "1",       "-t",      total,  "-i",
          to,   "-filter_complex", graph, "-map", "[v]", "-r", std::to_string(t.fps), "-c:v", "libx264", "-pix_fmt",
          "yuv420p", output};
}

// Turns loose arguments into the complete set the helper receives, with each default filled in. A
// frame duration of 10 is raised to 40 and a negative loop count becomes 0, which means endless
// looping. Width and height are passed as given, with 0 standing for not supplied.
OJson gifPayload(const std::string& output, const std::vector<std::string>& images, const OJson& args) {
  return {
      {"outputPath", output},
      {"imagePaths", images},
      {"frameDurationMs", std::clamp<int64_t>(intValue(argValue(args, "frameDurationMs"), 420), 40, 5000)},
      {"loopCount", std::max<int64_t>(0, intValue(argValue(args, "loopCount"), 0))},
      {"width", intValue(argValue(args, "width"), 0)},
      {"height", intValue(argValue(args, "height"), 0)},
      {"backgroundColor", base::trim(textArg(args, "backgroundColor"))},
      {"singleImageHoldS", std::clamp(floatValue(argValue(args, "singleImageHoldS"), 2.5), 0.2, 20.0)},
  };
}

std::shared_ptr<Tool> NewImageMorphVideoTool(const FileAccessPolicy& policy) {
  return std::make_shared<imageMorphVideoTool>(policy);
}
std::shared_ptr<Tool> NewImageToGIFTool(const FileAccessPolicy& policy) { return std::make_shared<imageToGIFTool>(policy); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The tool names here repeat what each Name() returns. Each lambda passes on the supplied
  // policy, which the new tool copies and uses for all its path checks.
  catalogue.add({"create_image_morph_video", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewImageMorphVideoTool(s.Policy); }});
  catalogue.add({"image_to_gif", ToolGroup::Workspace, ToolCategory::Creative, [](const ToolSupplies& s) { return NewImageToGIFTool(s.Policy); }});
}

}  // namespace velunor::tools
