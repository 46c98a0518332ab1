// "edit_audio_asset": one ffmpeg pass that cuts, loops, shapes, re-pitches, retimes, normalises and
// fades one audio (or video) file into an audio file.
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

// Turns the arguments into one comma-joined ffmpeg filter chain and runs it over staged copies of
// the paths. The only state is the access policy, so separate calls share nothing else.
class audioEditTool : public Tool {
 public:
  explicit audioEditTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "edit_audio_asset"; }
  std::string Description() const override {
    return fmt::format(
        "Extract, clean up, and reshape music or audio in {} from almost any ffmpeg-readable format. Supports "
        "pulling an instrumental-style background track from songs, trimming, looping, fades, loudness "
        "normalization, EQ shaping, pitch/tempo moves, and export to common audio formats.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    // Only the two paths are required. The limits that Execute applies, such as 24 repeats or a
    // speed between 0.25 and 4, are not part of the schema; values beyond them are pulled into
    // range without an error.
    return objectSchema(
        {
            {"inputPath", "string", "Source audio or video path."},
            {"outputPath", "string", "Edited output path such as .wav, .mp3, .m4a, .flac, or .ogg."},
            {"extractBackgroundMusic", "boolean",
             "Reduce centered vocals and pull an instrumental-style backing track from a song before other edits."},
            {"startSeconds", "number", "Optional start point in seconds."},
            {"durationSeconds", "number", "Optional duration in seconds."},
            {"loopCount", "integer", "Optional repeat count. Use 1 for no repeat. Defaults to 1."},
            {"normalize", "boolean", "Normalize loudness after edits. Defaults to false."},
            {"targetLUFS", "number", "Target loudness when normalize is enabled. Defaults to -16 LUFS."},
            {"volumeDb", "number", "Optional gain in dB, such as 3 or -4."},
            {"speed", "number", "Optional playback speed multiplier such as 0.85, 1.0, or 1.2."},
            {"pitchSemitones", "number", "Optional pitch shift in semitones, from about -12 to +12."},
            {"preservePitchDuration", "boolean", "Keep the original timing when pitch-shifting. Defaults to true."},
            {"fadeInSeconds", "number", "Optional fade-in length in seconds."},
            {"fadeOutSeconds", "number", "Optional fade-out length in seconds. Best used with durationSeconds."},
            {"bassGainDb", "number", "Optional bass boost/cut in dB."},
            {"trebleGainDb", "number", "Optional treble boost/cut in dB."},
            {"highpassHz", "number", "Optional high-pass cutoff in Hz."},
            {"lowpassHz", "number", "Optional low-pass cutoff in Hz."},
        },
        {"inputPath", "outputPath"});
  }

  // Works in a fixed order: check the arguments, build the filters, stage the files, measure
  // loudness if asked, add the fades, run ffmpeg, then commit. The filters are applied in the
  // order they are pushed, so moving a push changes the sound.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Looked up first, so a machine without ffmpeg gets that error before any complaint about
    // arguments and before a folder is created.
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail(ffmpeg.error());

    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (inputRaw.empty() || outputRaw.empty()) {
      return base::fail("inputPath and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());

    auto number = [&](const char* key, double def) { return floatValue(argValue(args, key), def); };
    // Negative values become 0, and 0 means "not asked for" in the tests below, so a negative time
    // or cutoff simply switches its edit off.
    auto nonNegative = [&](const char* key) { return std::max(0.0, number(key, 0)); };
    bool extract = boolValue(argValue(args, "extractBackgroundMusic"));
    double start = nonNegative("startSeconds");
    double duration = nonNegative("durationSeconds");
    // 0 or a negative count becomes 1, which plays the input once, and 30 becomes 24.
    int64_t loopCount = std::clamp<int64_t>(intValue(argValue(args, "loopCount"), 1), 1, 24);
    bool normalize = boolValue(argValue(args, "normalize"));
    double targetLUFS = number("targetLUFS", -16);
    double volumeDb = number("volumeDb", 0);
    double speed = std::clamp(number("speed", 1), 0.25, 4.0);
    double pitch = number("pitchSemitones", 0);
    // This flag defaults to true, so a missing key has to be told apart from one that is given as
    // false.
    bool keepDuration = !args.contains("preservePitchDuration") || boolValue(argValue(args, "preservePitchDuration"));
    double fadeIn = nonNegative("fadeInSeconds");
    double fadeOut = nonNegative("fadeOutSeconds");
    double bass = number("bassGainDb", 0);
    double treble = number("trebleGainDb", 0);
    double highpass = nonNegative("highpassHz");
    double lowpass = nonNegative("lowpassHz");

    std::vector<std::string> filters;
    // The cut comes first, so that every later stage (the fades above all) runs on the output's
    // own time line.
    if (start > 0 || duration > 0) {
      // A start and a duration are joined by a colon, the separator between options of one ffmpeg
      // filter; either one alone goes without it.
      std::string trim = "atrim=";
      if (start > 0) trim += "start=" + formatFloat(start);
      if (duration > 0) trim += std::string(start > 0 ? ":" : "") + "duration=" + formatFloat(duration);
      filters.push_back(trim);
      // atrim keeps the original timestamps, so a cut from second 30 would still begin at 30.
      // Resetting them to zero is what lets a fade-in at st=0 fall on the first sound.
      if (start > 0) filters.push_back("asetpts=PTS-STARTPTS");
    }
    if (extract) {
      // Each channel has the other subtracted from it, so whatever is equal in both, as centred
      // vocals usually are, cancels out: 0.70*0.5 - 0.70*0.5 = 0. A sound of 0.5 in the left
      // channel alone comes out as 0.35 and -0.35, and the gain of 1.45 brings that back to about
      // 0.51.
      filters.insert(filters.end(), {"pan=stereo|c0=0.70*c0-0.70*c1|c1=0.70*c1-0.70*c0", "highpass=f=80",
                                     "lowpass=f=14000", "volume=1.45"});
    }
    if (highpass > 0) filters.push_back("highpass=f=" + formatFloat(highpass));
    if (lowpass > 0) filters.push_back("lowpass=f=" + formatFloat(lowpass));
    // Gains, pitch and speed changes within 0.001 of neutral count as none, so rounding noise adds
    // no filter and no entry in appliedEdits.
    bool bassApplied = std::abs(bass) > 0.001;
    bool trebleApplied = std::abs(treble) > 0.001;
    if (bassApplied) filters.push_back("bass=g=" + formatFloat(bass));
    if (trebleApplied) filters.push_back("treble=g=" + formatFloat(treble));
    bool pitchApplied = std::abs(pitch) > 0.001;
    // How much faster the output runs than the input: fades are given in the input's seconds.
    double speedUp = 1;
    if (pitchApplied) {
      for (auto& f : pitchShiftFilters(pitch, keepDuration)) filters.push_back(std::move(f));
      // Without kept timing, a pitch shift also changes the length, so its factor goes into
      // speedUp. With kept timing the length stays and speedUp is left alone.
      if (!keepDuration) speedUp *= pitchFactor(pitch);
    }
    bool tempoApplied = std::abs(speed - 1) > 0.001;
    if (tempoApplied) {
      for (auto& f : buildATempoFilterChain(speed)) filters.push_back(std::move(f));
      // Multiplied, not assigned, because a tempo change adds to the length change that the pitch
      // shift may already have made.
      speedUp *= speed;
    }
    bool volumeApplied = std::abs(volumeDb) > 0.001;
    if (volumeApplied) filters.push_back(fmt::format("volume={:.2f}dB", volumeDb));
    // ffmpeg reads and writes through a private folder; the result is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    std::vector<std::string> inputArgs;
    // -stream_loop counts the extra plays, hence the minus one: a loopCount of 3 passes 2. It is
    // an input option and must stand before -i. The repeats happen before the filters, so the trim
    // cuts the looped stream: a 10-second file played 3 times and cut to 25 seconds ends in the
    // third play.
    if (loopCount > 1) inputArgs.insert(inputArgs.end(), {"-stream_loop", std::to_string(loopCount - 1)});
    inputArgs.insert(inputArgs.end(), {"-i", *in});
    int outputRate = 0;
    if (normalize) {
      // The measuring pass gets the filters collected so far, so it hears the sound as the
      // loudness filter will receive it. The fades are added only afterwards, so their quiet edges
      // neither lower the measurement nor get levelled out.
      auto loudnorm = measuredLoudnorm(ctx, *ffmpeg, inputArgs, filters, targetLUFS, "measure loudness");
      // ffmpeg saw the staged names, so its errors pass through reveal before they reach the
      // caller.
      if (!loudnorm) return base::fail(staged->reveal(loudnorm.error()));
      filters.push_back(loudnorm->filter);
      outputRate = loudnorm->sampleRate;
    }
    // The stream already runs at its new speed here, so the length is divided: a 2-second fade at
    // double speed lasts 1 second.
    if (fadeIn > 0) filters.push_back("afade=t=in:st=0:d=" + formatFloat(fadeIn / speedUp));
    // The fade is placed by counting back from the end, which is known only when a duration was
    // given, and it must be shorter than that duration. With a duration of 10, a fade of 2 and
    // double speed, it starts at second 4 and lasts 1, ending with the 5-second output.
    if (fadeOut > 0 && duration > fadeOut) {
      filters.push_back(fmt::format("afade=t=out:st={}:d={}", formatFloat((duration - fadeOut) / speedUp),
                                    formatFloat(fadeOut / speedUp)));
    }

    std::vector<std::string> ffArgs = {"-y"};
    ffArgs.insert(ffArgs.end(), inputArgs.begin(), inputArgs.end());
    // Drops any video stream, so a video input yields an audio file.
    ffArgs.push_back("-vn");
    if (!filters.empty()) ffArgs.insert(ffArgs.end(), {"-af", base::join(filters, ",")});
    // The codec is chosen from the name the caller asked for, not from the staged path.
    for (auto& a : audioCodecArgsForOutput(*output)) ffArgs.push_back(std::move(a));
    // loudnorm can raise the sample rate to 192 kHz, so the rate reported by the measuring step is
    // set explicitly.
    if (outputRate > 0) ffArgs.insert(ffArgs.end(), {"-ar", std::to_string(outputRate)});
    ffArgs.push_back(*out);

    // The result is committed only after ffmpeg has succeeded, so a failed run never gets as far
    // as placing a file.
    if (auto ran = runFFmpeg(ctx, *ffmpeg, ffArgs, "edit audio asset"); !ran) return base::fail(staged->reveal(ran.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());

    OJson applied = OJson::array();
    if (extract) applied.push_back("background-music-extraction");
    if (duration > 0 || start > 0) applied.push_back("trim");
    if (loopCount != 1) applied.push_back("loop");
    if (normalize) applied.push_back("normalize");
    if (pitchApplied) applied.push_back("pitch");
    if (tempoApplied) applied.push_back("tempo");
    if (volumeApplied) applied.push_back("volume");
    if (fadeIn > 0 || fadeOut > 0) applied.push_back("fades");
    if (bassApplied || trebleApplied || highpass > 0 || lowpass > 0) applied.push_back("eq");

    // Reports the values after clamping, so a requested speed of 10 shows as 4. durationSeconds is
    // the requested cut, not a measured length, and stays 0 when none was given.
    OJson result = {
        {"appliedEdits", std::move(applied)},
        {"durationSeconds", duration},
        {"extractBackgroundMusic", extract},
        {"inputPath", *input},
        {"loopCount", loopCount},
        {"normalize", normalize},
        {"ok", true},
        {"outputPath", *output},
        {"pitchSemitones", pitch},
        {"speed", speed},
        {"startSeconds", start},
        {"targetLUFS", targetLUFS},
    };
    return ToolResult{std::move(result),
                      fmt::format("Edited the audio track successfully and saved it to {}.", *output)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

std::shared_ptr<Tool> NewAudioEditTool(const FileAccessPolicy& policy) {
  return std::make_shared<audioEditTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The tool is built from the policy supplied at creation time. The name here repeats the one
  // that Name() returns.
  catalogue.add({"edit_audio_asset", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewAudioEditTool(s.Policy); }});
}

}  // namespace velunor::tools
