// "compose_video_asset": one visual source (a video, a still or a slideshow) with a logo, titles,
// a scroller, a flash pop-out and mixed sound, rendered by one ffmpeg run.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/media/media_tools.hpp"
#include "app/tools/media/video_compose_command.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace {

bool hasText(const std::string& s) { return !base::isBlank(s); }

// Holds no state but the policy: Execute keeps what it decides in a local videoComposeSpec, so
// nothing carries over between calls. validateVideoComposeInputs judges that spec, and
// buildVideoComposeArgs turns a copy of it into the ffmpeg arguments.
class videoComposeTool : public Tool {
 public:
  explicit videoComposeTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "compose_video_asset"; }
  std::string Description() const override {
    return fmt::format(
        "Create or enhance a video asset in {} using ffmpeg. Supports video or image sources, layout templates, logo "
        "overlays, captions, scrollers, flash popouts, music, and voice-over audio.",
        scopeDescription(policy));
  }
  // Only outputPath is required by the schema. That a visual source must be present is a rule
  // across three fields, so Execute checks it. The defaults quoted for scroller speed and font
  // size repeat the fallbacks in Execute and have to change with them.
  OJson Schema() const override {
    return objectSchema(
        {
            {"outputPath", "string", "Output video path, usually .mp4."},
            {"inputVideoPath", "string", "Optional source video path."},
            {"backgroundImage", "string", "Optional image used as a still background."},
            {"imagePaths", "array", "Optional ordered image list for a slideshow video.", "string"},
            {"audioPath", "string", "Optional background music path."},
            {"voiceoverPath", "string", "Optional voice-over audio path."},
            {"logoPath", "string", "Optional logo image to overlay."},
            {"templateCategory", "string",
             "Optional video template category such as cinematic, social, promo, tutorial, news, travel, or music."},
            {"templateName", "string",
             "Optional built-in layout template such as cinematic-hero, promo-split, social-reel, lower-third-news, "
             "centered-title, product-spotlight, lyric-visualizer, travel-postcard, tutorial-callout, or event-recap."},
            {"timelinePreset", "string",
             "Optional pacing preset such as cinematic, punchy, tutorial, social, news, travel, or music to shape "
             "timing and overlay defaults."},
            {"titleText", "string", "Optional headline text burned into the video."},
            {"subtitleText", "string", "Optional subheading text burned into the video."},
            {"scrollerText", "string",
             "Optional scrolling ticker text burned into the video, useful for credits, headlines, lyrics, or "
             "lower-third crawls."},
            {"scrollerPosition", "string", "Scroller position: bottom, top, or middle. Defaults to bottom."},
            {"scrollerSpeed", "integer", "Optional scroller speed in pixels per second. Defaults to 140."},
            {"scrollerFontSize", "integer", "Optional scroller font size. Defaults to 28."},
            {"scrollerColor", "string", "Optional ffmpeg font color like white, yellow, or #00d4ff."},
            {"flashText", "string",
             "Optional short popout text that flashes onto the video for callouts, prices, names, or hooks."},
            {"flashImagePath", "string", "Optional image to flash onto the video as a popout card or badge."},
            {"flashStartSeconds", "number", "When the flash overlay should appear. Defaults to 1.2 seconds."},
            {"flashDurationSeconds", "number", "How long the flash overlay stays visible. Defaults to 1.6 seconds."},
            {"flashPosition", "string",
             "Flash overlay position: center, top, bottom, left, or right. Defaults to center."},
            {"durationSeconds", "integer", "Duration for still-image or slideshow output."},
            {"width", "integer", "Output width."},
            {"height", "integer", "Output height."},
        },
        {"outputPath"});
  }

  // Settles values first, then paths, then files, and runs ffmpeg last, so that a bad argument is
  // refused before any source is staged. A failure comes back as a ToolResult with ok false, not
  // as an error of the Result type.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto failed = [](OJson fields, std::string summary) {
      fields["ok"] = false;
      return ToolResult{sortedKeys(fields), std::move(summary)};
    };

    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) {
      return failed({{"error", "ffmpeg is required for video composition"}},
                    "Video composition needs ffmpeg on this machine.");
    }
    auto output = resolvePath(policy, textArg(args, "outputPath"));
    if (!output) return failed({{"error", output.error().message()}}, "The requested video output path is not allowed.");
    if (auto made = createOutputDir(policy, *output); !made) {
      return failed({{"error", made.error().message()}, {"outputPath", *output}},
                    "Velunor could not prepare the video output folder.");
    }
    // Dereferences output, so it can be used only after outputPath has resolved; the failures
    // before that point call failed directly. Extra fields in more are kept, except that error and
    // outputPath are overwritten.
    auto refuse = [&](std::string error, std::string summary, OJson more = OJson::object()) {
      more["error"] = std::move(error);
      more["outputPath"] = *output;
      return failed(std::move(more), std::move(summary));
    };

    videoComposeSpec spec;
    spec.outputPath = *output;
    std::string inputVideo = textArg(args, "inputVideoPath");
    std::string background = textArg(args, "backgroundImage");
    std::vector<std::string> imageArgs = stringSliceValue(argValue(args, "imagePaths"));
    std::string music = textArg(args, "audioPath");
    std::string voiceover = textArg(args, "voiceoverPath");
    std::string logo = textArg(args, "logoPath");
    std::string flashImage = textArg(args, "flashImagePath");
    std::string category = base::trim(textArg(args, "templateCategory"));
    std::string name = base::trim(textArg(args, "templateName"));
    std::string presetArg = base::trim(textArg(args, "timelinePreset"));
    spec.title = textArg(args, "titleText");
    spec.subtitle = textArg(args, "subtitleText");
    spec.scrollerText = textArg(args, "scrollerText");
    spec.flashText = textArg(args, "flashText");
    // Lower-cased here because buildVideoComposeArgs compares the scroller position as it stands;
    // a word it does not know ends up at the bottom.
    spec.scrollerPosition = base::toLowerAscii(base::trimSpace(textArg(args, "scrollerPosition")));
    spec.flashPosition = base::toLowerAscii(base::trimSpace(textArg(args, "flashPosition")));
    spec.scrollerColor = base::trim(textArg(args, "scrollerColor"));
    int64_t scrollerSpeed = intValue(argValue(args, "scrollerSpeed"), 140);
    int64_t scrollerFontSize = intValue(argValue(args, "scrollerFontSize"), 28);
    int64_t duration = intValue(argValue(args, "durationSeconds"), 0);
    // Small sizes are raised rather than refused, so a width of 100 becomes 320. Odd sizes are not
    // adjusted: 1281 stays 1281 and validateVideoComposeInputs turns it down.
    spec.width = std::max<int64_t>(320, intValue(argValue(args, "width"), 1280));
    spec.height = std::max<int64_t>(240, intValue(argValue(args, "height"), 720));
    // Minus one stands for not given, since 0 is a real start time; any negative value is
    // therefore replaced by the preset's.
    double flashStart = floatValue(argValue(args, "flashStartSeconds"), -1);
    double flashDuration = floatValue(argValue(args, "flashDurationSeconds"), -1);

    spec.scrollerSpeed = std::clamp<int64_t>(scrollerSpeed, 20, 600);
    scrollerFontSize = std::clamp<int64_t>(scrollerFontSize, 14, 96);
    if (spec.scrollerColor.empty()) spec.scrollerColor = "white";
    if (spec.scrollerPosition.empty()) spec.scrollerPosition = "bottom";
    if (spec.flashPosition.empty()) spec.flashPosition = "center";

    // The template is settled first because the timeline preset is chosen from the template's own
    // category and name, together with the caller's preset, rather than from the raw arguments.
    spec.layout = resolveVideoTemplate(category, name);
    videoTimelinePreset preset = resolveVideoTimelinePreset(spec.layout.Category, spec.layout.Name, presetArg);
    const videoTemplate& t = spec.layout;

    // Zero means no duration was asked for and takes the preset's default. Anything else is raised
    // to the larger of 2 and the preset's minimum: with a minimum of 8, a request of 5 gives 8 and
    // one of 20 stays 20.
    spec.duration = duration != 0 ? std::max<int64_t>({duration, 2, preset.MinDurationSeconds})
                                  : preset.DefaultDurationSeconds;
    spec.flashStart = flashStart >= 0 ? flashStart : preset.FlashStartSeconds;
    // A given length is held between 0.2 and 12 seconds, so 0 becomes 0.2 and 30 becomes 12; the
    // preset's own length is taken unclamped.
    spec.flashDuration = flashDuration >= 0 ? std::clamp(flashDuration, 0.2, 12.0) : preset.FlashDurationSeconds;
    if (!hasText(spec.title)) spec.title = t.TitleText;
    if (!hasText(spec.subtitle)) spec.subtitle = t.SubtitleText;
    // A position still at its default is open to replacement, by the preset first. If that moves
    // it off bottom, the template's test below fails, so the preset outranks the template.
    if (spec.scrollerPosition == "bottom" && !preset.ScrollerPosition.empty()) {
      spec.scrollerPosition = preset.ScrollerPosition;
    }
    if (spec.scrollerPosition == "bottom" && !t.ScrollerPosition.empty()) spec.scrollerPosition = t.ScrollerPosition;
    if (scrollerFontSize == 28 && t.ScrollerFontSize > 0) scrollerFontSize = t.ScrollerFontSize;
    if (spec.scrollerColor == "white" && !t.ScrollerColor.empty()) spec.scrollerColor = t.ScrollerColor;
    // A scale of exactly 1 returns the size untouched, without the floor. Otherwise the product is
    // cut to a whole number and held to the floor: 0.9 of 42 is 37.8 and gives 37, while 0.5 of 30
    // gives 15, raised to 18 where that is the floor.
    auto scaled = [](double scale, int64_t size, int64_t floor) {
      return scale == 1 ? size : std::max<int64_t>(floor, int64_t(scale * double(size)));
    };
    spec.titleFontSize = scaled(preset.TitleScale, t.TitleFontSize, 18);
    spec.subtitleFontSize = scaled(preset.SubtitleScale, t.SubtitleFontSize, 16);
    spec.scrollerFontSize = scaled(preset.ScrollerScale, scrollerFontSize, 14);

    // Kept in the caller's order, which becomes the order of the slides.
    for (const auto& raw : imageArgs) {
      auto image = resolvePath(policy, raw);
      if (!image) return refuse(image.error().message(), "One of the image paths is outside the allowed workspace.");
      spec.images.push_back(*image);
    }
    if (base::isBlank(inputVideo) && base::isBlank(background) && spec.images.empty()) {
      return refuse("provide inputVideoPath, backgroundImage, or imagePaths",
                    "Video composition needs a source video or image.");
    }
    // Ties an argument to the spec field it fills and to the words for its refusals. raw is a
    // reference and resolved a pointer into spec, so a row is usable only while Execute's locals
    // live.
    struct named {
      const std::string& raw;
      std::string* resolved;
      const char* label;
      const char* refusal;
    };
    named sources[] = {
        {inputVideo, &spec.sourceVideo, "input video", "The source video path is outside the allowed workspace."},
        {background, &spec.backgroundImage, "background image",
         "The background image path is outside the allowed workspace."},
        {music, &spec.music, "audio", "The music path is outside the allowed workspace."},
        {voiceover, &spec.voiceover, "voice-over", "The voice-over path is outside the allowed workspace."},
        {logo, &spec.logo, "logo", "The logo path is outside the allowed workspace."},
        {flashImage, &spec.flashImage, "flash image", "The flash image path is outside the allowed workspace."},
    };
    // Every source is put through the policy before the existence checks start. A blank argument
    // leaves its field empty, and later code reads the empty field as not in use.
    for (auto& s : sources) {
      if (base::isBlank(s.raw)) continue;
      auto resolved = resolvePath(policy, s.raw);
      if (!resolved) return refuse(resolved.error().message(), s.refusal);
      *s.resolved = *resolved;
    }

    auto files = ScopedFiles::open(policy);
    // O_PATH gives a handle without read access to the contents, so success shows that the path
    // can be reached, not that it can be read. If files itself could not be opened, every path
    // counts as missing.
    auto exists = [&](const std::string& path) { return files && files->openFile(path, O_PATH | O_CLOEXEC).has_value(); };
    for (auto& s : sources) {
      if (s.resolved->empty() || exists(*s.resolved)) continue;
      return refuse(fmt::format("{} file does not exist: {}", s.label, *s.resolved),
                    "Video composition is missing one of the source files.", {{"missingPath", *s.resolved}});
    }
    for (const auto& image : spec.images) {
      if (exists(image)) continue;
      return refuse(fmt::format("slideshow image file does not exist: {}", image),
                    "Video composition is missing one of the slideshow images.", {{"missingPath", image}});
    }

    // Runs after the template has filled in its texts, so a title taken from the template counts
    // as decoration when a lone image is judged.
    if (auto refusal = validateVideoComposeInputs(spec)) {
      OJson fields = refusal->result;
      fields["outputPath"] = *output;
      return failed(std::move(fields), refusal->summary);
    }
    // ffmpeg would read anything after the colour as more drawtext options.
    if (!validScrollerColor(spec.scrollerColor)) {
      return refuse("scrollerColor must be a colour name or a hex colour such as #00d4ff",
                    "Use a colour name or a hex colour such as #00d4ff for the scroller.");
    }

    // ffmpeg reads and writes through a private folder; the video is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return refuse(staged.error().message(), "Velunor could not prepare its private working folder.");
    // From here run receives the staged names that ffmpeg opens, while spec keeps the workspace
    // paths, which are the ones the result reports.
    videoComposeSpec run = spec;
    for (std::string* p : {&run.sourceVideo, &run.backgroundImage, &run.music, &run.voiceover, &run.logo, &run.flashImage}) {
      if (p->empty()) continue;
      auto name = staged->input(*p);
      if (!name) return refuse(name.error().message(), "Velunor could not open one of the source files.");
      *p = *name;
    }
    auto slides = staged->inputs(run.images);
    if (!slides) return refuse(slides.error().message(), "Velunor could not open one of the slideshow images.");
    run.images = std::move(*slides);
    auto out = staged->output(*output);
    if (!out) return refuse(out.error().message(), "Velunor could not prepare the video output folder.");
    run.outputPath = *out;

    // The lengths that decide where the file ends; an unknown one leaves that to ffmpeg.
    auto seconds = [&](const std::string& path) {
      return path.empty() ? 0.0 : probeDurationSeconds(ctx, *ffmpeg, path).value_or(0.0);
    };
    // Both copies get the lengths because run drives the filter graph and spec drives the fade
    // told in the summary; setting one alone would let them disagree. The sound lasts as long as
    // its longer part: 30 s of music with a 12 s voice-over gives 30.
    spec.sourceVideoSeconds = run.sourceVideoSeconds = seconds(run.sourceVideo);
    spec.soundSeconds = run.soundSeconds = std::max(seconds(run.music), seconds(run.voiceover));

    // Lives until Execute returns, past the ffmpeg run, which reads the overlay texts from the
    // files listed here.
    TempFileList temps;
    auto ffArgs = buildVideoComposeArgs(run, platform::tempDir(), temps);
    if (!ffArgs) {
      return refuse("write overlay text: " + ffArgs.error().message, "Velunor could not prepare the video text overlays.");
    }
    FFmpegRun ran = runFFmpegProcess(ctx, *ffmpeg, *ffArgs, FFmpegEnvironment::NoFontConfig);
    if (!ran.ok) {
      return refuse("compose video: " + ran.reason, "FFmpeg could not finish composing the video asset.",
                    {{"details", staged->reveal(truncateCommandOutput(ran.output))}});
    }
    // Reached only once ffmpeg has succeeded, so a failed run puts nothing at the requested path.
    if (auto placed = staged->commit(); !placed) {
      return refuse(placed.error().message(), "Velunor could not save the composed video.");
    }

    // The length reported is the file's own; the planned one only when ffprobe cannot tell.
    OJson fileSeconds = spec.duration;
    // Reads the workspace path, so it has to follow the commit. Rounding keeps two decimals:
    // 12.0417 is reported as 12.04.
    if (auto probed = probeDurationSeconds(ctx, *ffmpeg, *output)) fileSeconds = std::round(*probed * 100) / 100;
    const double fade = soundFadeSeconds(spec);
    std::string summary = "Composed the video asset successfully.";
    if (fade > 0)
      summary = fmt::format("Composed the video asset; the sound ({:.1f} s) fades out over the last {:.1f} s and ends "
                            "with the picture ({:.1f} s).",
                            spec.soundSeconds, fade, pictureSeconds(spec));
    // Texts are reported as decided, so a title the template supplied appears here as titleText.
    OJson result = {
        {"ok", true},
        {"outputPath", *output},
        {"width", spec.width},
        {"height", spec.height},
        {"duration", fileSeconds},
        {"soundFadedOut", fade > 0},
        {"hasLogo", !spec.logo.empty()},
        {"hasAudio", !spec.music.empty()},
        {"hasVoiceover", !spec.voiceover.empty()},
        {"sourceVideo", spec.sourceVideo},
        {"sourceImages", spec.images},
        {"background", spec.backgroundImage},
        {"templateName", t.Name},
        {"templateCategory", t.Category},
        {"titleText", spec.title},
        {"subtitleText", spec.subtitle},
        {"scrollerText", spec.scrollerText},
        {"flashText", spec.flashText},
        {"flashImage", spec.flashImage},
        {"timelinePreset", preset.Name},
    };
    return ToolResult{sortedKeys(result), summary};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// Judges the decided values alone and opens no files, so templates must be applied and paths
// resolved first. The checks run in order and only the first failure is returned.
std::optional<ToolResult> validateVideoComposeInputs(const videoComposeSpec& spec) {
  auto refusal = [](OJson fields, const char* summary) { return ToolResult{std::move(fields), summary}; };
  bool video = !base::isBlank(spec.sourceVideo);
  // Counts kinds of source, not files: a background with three slides makes 2, and so does a video
  // with a background.
  int sources = int(video) + int(!base::isBlank(spec.backgroundImage)) + int(!spec.images.empty());
  if (sources == 0) {
    return refusal({{"error", "provide at least one visual source"}}, "Video composition needs a source video or image.");
  }
  if (sources > 1 && video) {
    return refusal({{"error", "inputVideoPath cannot be combined with backgroundImage or imagePaths"}},
                   "Use either a source video or still-image sources, not both together.");
  }
  // Execute already raises a requested duration to at least 2, so from there only a preset's
  // default can fail this.
  if (spec.duration < 2) {
    return refusal({{"error", "durationSeconds must be at least 2"}}, "The requested video duration is too short.");
  }
  // yuv420p stores colour at half the width and half the height, so each side has to divide by
  // two; 1281 by 720 is refused.
  if (spec.width % 2 != 0 || spec.height % 2 != 0) {
    return refusal({{"error", "width and height must be even numbers for stable H.264 output"},
                    {"width", spec.width},
                    {"height", spec.height}},
                   "Video width and height should be even numbers for cleaner exports.");
  }
  bool decorated = hasText(spec.title) || hasText(spec.subtitle) || hasText(spec.scrollerText) ||
                   hasText(spec.flashText) || !spec.logo.empty() || !spec.flashImage.empty() || !spec.music.empty() ||
                   !spec.voiceover.empty();
  // sources == 1 rules out a background beside the image, so this concerns one imagePaths entry
  // with nothing drawn over it and no sound.
  if (spec.images.size() == 1 && sources == 1 && !decorated) {
    return refusal({{"error", "single-image composition has no overlays or audio to animate"}},
                   "This would just export a static still. Add text, overlays, audio, or more images so the video "
                   "feels intentional.");
  }
  return std::nullopt;
}

std::shared_ptr<Tool> NewVideoComposeTool(const FileAccessPolicy& policy) {
  return std::make_shared<videoComposeTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // Name() returns the same string, so a rename has to reach both. The lambda captures nothing and
  // takes the policy from the supplies when the tool is built.
  catalogue.add(
      {"compose_video_asset", ToolGroup::Workspace, ToolCategory::Creative, [](const ToolSupplies& s) { return NewVideoComposeTool(s.Policy); }, "",
       {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"outputPath"}}}});
}

}  // namespace velunor::tools
