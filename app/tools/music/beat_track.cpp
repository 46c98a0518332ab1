// "generate_beat_track": a music bed rendered by the built-in synthesiser into a WAV file, converted
// by ffmpeg when another audio format is asked for.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/staged_files.hpp"
#include "base/path.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/music/beat_synth.hpp"
#include "app/tools/music/music_tools.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// Formats the synthesiser cannot write itself: rendered as WAV beside the output, then converted.
bool convertedExtension(const std::string& ext) {
  // Expects the extension in lower case with its dot, as Execute passes it. Any other extension,
  // such as ".opus", returns false, and the output then gets plain WAV bytes under its own name.
  for (const char* e : {".mp3", ".aac", ".m4a", ".ogg", ".flac"}) {
    if (ext == e) return true;
  }
  return false;
}

// Execute settles the path and the words, renders the whole WAV in memory, then takes one of two
// routes: write it straight into the workspace, or convert it in a private folder and commit the
// export. Apart from the policy the tool holds no state, so calls do not affect each other.
class beatTrackTool : public Tool {
 public:
  explicit beatTrackTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "generate_beat_track"; }
  std::string Description() const override {
    return fmt::format(
        "Generate a richer built-in music bed and save it in {}. Supports WAV directly and MP3 when ffmpeg is "
        "available, with layered drums, bass, pads, and melody phrases for faster background music creation.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    // Only outputPath is required. The defaults and ranges of the others are applied in Execute
    // and are not part of the schema, so a change there may need new wording here.
    return objectSchema(
        {
            {"outputPath", "string", "Where to save the beat track, such as beat.mp3 or beat.wav."},
            {"bpm", "integer", "Tempo in beats per minute."},
            {"bars", "integer", "Number of 4/4 bars to generate."},
            {"style", "string", "Beat feel such as trap, house, hiphop, or cinematic."},
            {"groove", "string", "Groove feel such as straight, swing, shuffle, or halftime."},
            {"variation", "string", "Pattern density such as sparse, balanced, or busy."},
            {"arrangement", "string", "Arrangement mode such as intro, full, or drop."},
            {"basslineStyle", "string", "Bass movement such as pulse, root, or walk."},
            {"texture", "string", "Top texture such as clean, bright, dark, or airy."},
            {"melodyStyle", "string", "Lead feel such as auto, pluck, arp, pad, piano, bell, or none."},
            {"energy", "string", "Overall energy such as low, medium, or high."},
            {"chordMood", "string", "Harmony colour such as warm, dark, uplifting, tense, or neutral."},
        },
        {"outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto output = resolvePath(policy, textArg(args, "outputPath"));
    if (!output) return base::fail(output.error());
    // Trims the word and uses the default when nothing is left. Unknown words pass through
    // unchanged, since the resolver has its own fallbacks.
    auto text = [&](const char* key, const char* def) {
      std::string v = base::trim(textArg(args, key));
      return v.empty() ? std::string(def) : v;
    };
    // The limits also bound memory, because the beat is built whole. At 50 BPM a beat is 52920
    // samples, so 128 bars come to about 27 million samples, or 54 MB of WAV.
    int64_t bpm = std::clamp<int64_t>(intValue(argValue(args, "bpm"), 108), 50, 180);
    int64_t bars = std::clamp<int64_t>(intValue(argValue(args, "bars"), 8), 1, 128);
    // Unlike the other words, style is only tested for blankness and keeps its outer spaces, in
    // the result and in what the synthesiser receives. The pad layer depends on this: " cinematic
    // " does not switch it on, "cinematic" does.
    std::string style = textArg(args, "style");
    if (base::isBlank(style)) style = "hiphop";
    std::string groove = text("groove", "straight");
    std::string variation = text("variation", "balanced");
    beatWavOptions opts{text("arrangement", "full"), text("basslineStyle", "pulse"), text("texture", "clean"),
                        text("melodyStyle", "auto"),  text("energy", "medium"),       text("chordMood", "neutral")};
    // Done before rendering, so an output folder that cannot be made fails early.
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());

    std::string ext = pathExtension(*output);
    std::string lowerExt = base::toLowerAscii(ext);
    bool convert = convertedExtension(lowerExt);
    // Cuts by the length of the original extension, so "song.MP3" becomes "song.wav". Without
    // conversion this is the output path itself, whatever its extension.
    std::string wavPath = convert ? output->substr(0, output->size() - ext.size()) + ".wav" : *output;

    std::string wav = buildBeatWavAdvanced(bpm, bars, style, groove, variation, opts);
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("write beat track"));
    // ffmpeg is looked up only when a conversion needs it. Otherwise this holds an empty success,
    // so a failed result here means that ffmpeg is missing.
    auto ffmpeg = convert ? findFFmpegPath() : base::Result<std::string>(std::string());
    if (!convert || !ffmpeg) {
      if (auto written = files->replaceFile(wavPath, wav, 0644); !written) {
        return base::fail(written.error().wrap("write beat track"));
      }
    }
    // Still a failure, because the requested format was not made, but the message tells the caller
    // where the WAV is. Dropping the dot turns ".ogg" into "OGG".
    if (convert && !ffmpeg) {
      return base::fail(fmt::format("ffmpeg is required to export {}. A WAV beat was saved at {}",
                                    base::toUpperAscii(lowerExt.substr(1)), wavPath));
    }
    if (convert) {
      // The WAV and ffmpeg's export stay in a private folder; the export is moved in beneath the
      // workspace after.
      std::string name = lowerExt.substr(1);
      auto staged = StagedFiles::open(policy);
      if (!staged) return base::fail(staged.error().wrap("write beat track"));
      auto source = staged->scratch(base::path::base(wavPath));
      if (!source) return base::fail(source.error().wrap("write beat track"));
      if (auto written = platform::writeFileAtomic(*source, wav); !written) {
        return base::fail(written.error().wrap("write beat track"));
      }
      wav = std::string();
      auto out = staged->output(*output);
      if (!out) return base::fail(out.error());
      // ffmpeg applies options to the file that follows them, so the codec arguments must stand
      // between the input and the output.
      std::vector<std::string> ffArgs = {"-y", "-i", *source};
      for (auto& a : audioCodecArgsForOutput(*output)) ffArgs.push_back(std::move(a));
      ffArgs.push_back(*out);
      FFmpegRun run = runFFmpegProcess(ctx, *ffmpeg, ffArgs, FFmpegEnvironment::Inherited);
      // ffmpeg worked on private paths and may print them, so its output goes through reveal
      // before it reaches the caller. Returning here also skips the commit, so a failed export is
      // not moved to the output.
      if (!run.ok) {
        return base::fail(fmt::format("convert beat to {}: {} ({})", name, run.reason,
                                      staged->reveal(truncateCommandOutput(run.output))));
      }
      if (auto placed = staged->commit(); !placed) return base::fail(placed.error().wrap("convert beat to " + name));
    }

    // Reports the values used, not those asked for: a bpm of 200 comes back as 180, and omitted
    // words appear as their defaults.
    OJson result = {
        {"arrangement", opts.arrangement}, {"bars", bars},
        {"basslineStyle", opts.basslineStyle}, {"bpm", bpm},
        {"chordMood", opts.chordMood},     {"energy", opts.energy},
        {"groove", groove},                {"melodyStyle", opts.melodyStyle},
        {"outputPath", *output},           {"style", style},
        {"texture", opts.texture},         {"variation", variation},
    };
    return ToolResult{std::move(result), fmt::format("Generated a {} beat at {} BPM.", style, bpm)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewBeatTrackTool(const FileAccessPolicy& policy) { return std::make_shared<beatTrackTool>(policy); }

// The tool name and "outputPath" are repeated here as plain strings, so renaming either in the
// class means changing it here too.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add(
      {"generate_beat_track", ToolGroup::Workspace, ToolCategory::Creative, [](const ToolSupplies& s) { return NewBeatTrackTool(s.Policy); }, "",
       {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"outputPath"}}}});
}

}  // namespace velunor::tools
