// "voice_pitch_changer": one ffmpeg pass that moves a recording's pitch by up to an octave, keeping
// its length unless asked otherwise; a video's picture can be copied beside the new sound.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/media/media_tools.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Execute passes the preset already trimmed and lower-cased, and asks only when the pitch it read
// is 0. An empty or unknown word falls through to 0 semitones, so a misspelt preset leaves the
// pitch alone rather than failing.
double moodPitch(const std::string& preset) {
  if (preset == "bright" || preset == "helium") return 4;
  if (preset == "soft" || preset == "dreamy") return 2;
  if (preset == "dark" || preset == "deep") return -4;
  return 0;
}

// The last path element's extension, lower-cased.
std::string extensionOf(const std::string& path) { return base::toLowerAscii(pathExtension(path)); }

class voicePitchChangerTool : public Tool {
 public:
  explicit voicePitchChangerTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "voice_pitch_changer"; }
  std::string Description() const override {
    return fmt::format(
        "Change the pitch and mood of a voice recording in {} for singing mockups, character voices, emotional "
        "tuning, or stylized narration while optionally keeping the original duration.",
        scopeDescription(policy));
  }
  // Only the two paths are required. The defaults of true promised for the two booleans are not
  // enforced here: Execute applies them when the key is absent, so text and code have to change
  // together.
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "Source audio or video file path."},
            {"outputPath", "string", "Output path for the pitched result."},
            {"pitchSemitones", "number", "Pitch shift in semitones, from about -12 to +12."},
            {"preserveDuration", "boolean", "Keep the original duration by compensating tempo. Defaults to true."},
            {"volumeDb", "number", "Optional output gain in dB, such as 2 or -3."},
            {"moodPreset", "string", "Optional helper preset like bright, soft, dark, helium, deep, or dreamy."},
            {"audioOnlyFromVideo", "boolean",
             "When input is a video and output is audio, extract and pitch the voice track only. Defaults to true."},
        },
        {"inputPath", "outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail("ffmpeg is required for voice pitch changes", base::ErrorKind::NotFound);
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (inputRaw.empty() || outputRaw.empty()) {
      return base::fail("inputPath and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    auto files = ScopedFiles::open(policy);
    // O_PATH yields a descriptor without opening the contents, which is enough to show that the
    // file can be reached under the policy. A failure to open the policy's files is reported with
    // the same NotFound message.
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return base::fail("input file does not exist: " + *input, base::ErrorKind::NotFound);
    }
    // Made only after the input has been found, so a mistyped input path does not leave a new
    // directory behind.
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());

    // Tells a missing key from an explicit false; both booleans default to true, so reading them
    // directly would lose that difference.
    auto present = [&](const char* key) { return args.is_object() && args.contains(key); };
    double pitch = floatValue(argValue(args, "pitchSemitones"), 0);
    std::string preset = base::toLowerAscii(base::trimSpace(textArg(args, "moodPreset")));
    // A given shift beats the preset, but 0 counts as not given: pitchSemitones 0 with moodPreset
    // "dark" ends at -4, while 3 with "dark" stays at 3.
    if (pitch == 0) pitch = moodPitch(preset);
    // Out-of-range requests are pulled to the nearest octave instead of refused, so 20 becomes 12.
    pitch = std::clamp(pitch, -12.0, 12.0);
    bool preserve = !present("preserveDuration") || boolValue(argValue(args, "preserveDuration"));
    double volumeDb = floatValue(argValue(args, "volumeDb"), 0);
    bool audioOnly = !present("audioOnlyFromVideo") || boolValue(argValue(args, "audioOnlyFromVideo"));

    // The source is brought to 44100 Hz before the relabelling, so that any rate gets the asked shift.
    std::vector<std::string> filters = pitchShiftFilters(pitch, preserve);
    // A gain within a thousandth of a decibel of zero adds no filter; 2 adds "volume=2.00dB".
    // Being last in the list, it acts on the already shifted sound.
    if (std::abs(volumeDb) > 0.001) filters.push_back(fmt::format("volume={:.2f}dB", volumeDb));
    std::string chain = base::join(filters, ",");

    // ffmpeg reads and writes through a private folder; the result is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    std::vector<std::string> ffArgs;
    // The picture survives only when both names look like video and audioOnlyFromVideo was
    // explicitly false. Converting in.mp4 to out.mp4 without that argument takes the other branch,
    // where -vn drops the picture.
    if (isLikelyVideoExtension(extensionOf(*output)) && isLikelyVideoExtension(extensionOf(*input)) && !audioOnly) {
      // The filter touches only the sound, so the video stream can be copied without re-encoding,
      // while filtered audio has to be encoded again.
      ffArgs = {"-y", "-i", *in, "-filter:a", chain, "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", *out};
    } else {
      ffArgs = {"-y", "-i", *in, "-vn", "-af", chain, *out};
    }
    // Returning here skips commit, so a failed ffmpeg run is not moved to the output path.
    if (auto ran = runFFmpeg(ctx, *ffmpeg, ffArgs, "change voice pitch"); !ran) return base::fail(staged->reveal(ran.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());

    // Reports the values in effect, not the ones asked for: the pitch after preset and clamping,
    // and the preset in its normalised spelling.
    OJson result = {{"inputPath", *input}, {"moodPreset", preset},         {"ok", true},
                    {"outputPath", *output}, {"pitchSemitones", pitch}, {"preserveDuration", preserve}};
    return ToolResult{std::move(result), fmt::format("Created the pitched voice output at {}.", *output)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewVoicePitchChangerTool(const FileAccessPolicy& policy) {
  return std::make_shared<voicePitchChangerTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"voice_pitch_changer", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewVoicePitchChangerTool(s.Policy); }});
}

}  // namespace velunor::tools
