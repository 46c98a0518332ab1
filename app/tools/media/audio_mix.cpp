// "audio_mix", "audio_normalize" and "video_overlay_subtitles": one ffmpeg run each over files of
// the workspace. Their results carry no "ok"; every failure is an error.
#include <fmt/format.h>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/media/media_tools.hpp"
#include "app/tools/media/video_compose_command.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace {

// Mixes two or more tracks into one file. Execute checks the arguments, stages the files, builds
// the filter graph with audioMixGraph and moves the output into place once ffmpeg has succeeded.
class audioMixTool : public Tool {
 public:
  explicit audioMixTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "audio_mix"; }
  std::string Description() const override {
    return fmt::format(
        "Combine multiple audio tracks in {} into a single mixed file with optional per-track volume balancing.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPaths", "array", "Audio files to mix together in order.", "string"},
            {"outputPath", "string", "Mixed output file path, such as final_mix.wav or final_mix.mp3."},
            {"volumes", "array", "Optional per-track volumes such as [1, 0.35, 0.8].", "number"},
        },
        {"inputPaths", "outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    // Blank items are dropped before the count, so ["a.wav", " "] is one file and is refused. This
    // check comes before the ffmpeg lookup and is reported even where ffmpeg is not installed.
    std::vector<std::string> inputs = stringSliceValue(argValue(args, "inputPaths"));
    if (inputs.size() < 2) {
      return base::fail("inputPaths must include at least two audio files", base::ErrorKind::InvalidArgument);
    }
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail(ffmpeg.error());
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (outputRaw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());
    std::vector<std::string> resolved;
    for (const auto& raw : inputs) {
      auto in = resolvePath(policy, raw);
      if (!in) return base::fail(in.error());
      resolved.push_back(*in);
    }
    // The raw argument is kept beside the parsed list so that the result can tell a list that was
    // given from none, which is echoed as null.
    const OJson& volumesArg = argValue(args, "volumes");
    std::vector<double> volumes = floatSliceValue(volumesArg);

    // ffmpeg reads and writes through a private folder; the result is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    // -y lets ffmpeg write over an existing file without asking; a question would get no answer
    // here.
    std::vector<std::string> ffArgs = {"-y"};
    // The order of the -i arguments fixes the stream numbers: the first path becomes [0:a] in the
    // graph, the second [1:a].
    for (const auto& path : resolved) {
      auto in = staged->input(path);
      if (!in) return base::fail(in.error());
      ffArgs.insert(ffArgs.end(), {"-i", *in});
    }
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    // [mixout] is the label audioMixGraph gives its last filter, so the two must change together.
    ffArgs.insert(ffArgs.end(), {"-filter_complex", audioMixGraph(resolved.size(), volumes), "-map", "[mixout]"});
    // Lower-casing makes .MP3 count as .mp3. Other extensions get 16-bit PCM, so a container that
    // cannot hold it, such as .m4a, makes ffmpeg fail.
    if (base::toLowerAscii(pathExtension(*output)) == ".mp3") {
      ffArgs.insert(ffArgs.end(), {"-codec:a", "libmp3lame", "-q:a", "2"});
    } else {
      ffArgs.insert(ffArgs.end(), {"-codec:a", "pcm_s16le"});
    }
    ffArgs.push_back(*out);
    // ffmpeg saw the staged names, so its error goes through reveal before it is returned.
    if (auto ran = runFFmpeg(ctx, *ffmpeg, ffArgs, "mix audio"); !ran) return base::fail(staged->reveal(ran.error()));
    // The output reaches its place in the workspace through this call. Returning earlier, as after
    // a failed run, skips it.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());

    OJson result = {{"inputPaths", resolved},
                    {"outputPath", *output},
                    {"volumes", volumesArg.is_array() ? OJson(volumes) : OJson(nullptr)}};
    return ToolResult{std::move(result), fmt::format("Mixed {} audio tracks into {}.", resolved.size(), *output)};
  }

 private:
  FileAccessPolicy policy;
};

// Brings one file to a target loudness in two ffmpeg runs: measuredLoudnorm analyses the input and
// returns a filter, which the second run applies.
class audioNormalizeTool : public Tool {
 public:
  explicit audioNormalizeTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "audio_normalize"; }
  std::string Description() const override {
    return fmt::format(
        "Normalize an audio file in {} to a more consistent loudness level for videos, podcasts, or voice tracks.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "Audio file to normalize."},
            {"outputPath", "string", "Normalized output file path."},
            {"targetLUFS", "number", "Optional target loudness in LUFS. Defaults to -16."},
        },
        {"inputPath", "outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail(ffmpeg.error());
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    // Both paths are checked and resolved before the output folder is made, so a refused path
    // leaves no new folder behind.
    if (inputRaw.empty() || outputRaw.empty()) {
      return base::fail("inputPath and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());
    // Without a target, -16 is used. A number given as text, such as "-14", is read as that
    // number.
    double target = floatValue(argValue(args, "targetLUFS"), -16);
    // ffmpeg reads and writes through a private folder; the result is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    // Both runs read the same staged input, so the measured values belong to the sound being
    // rendered. If measuring fails, the second run does not start.
    auto loudnorm = measuredLoudnorm(ctx, *ffmpeg, {"-i", *in}, {}, target, "measure loudness");
    if (!loudnorm) return base::fail(staged->reveal(loudnorm.error()));
    std::vector<std::string> ffArgs = {"-y", "-i", *in, "-af", loudnorm->filter};
    // loudnorm can deliver 192 kHz, so the input's rate is asked for again. A rate of 0 or less
    // adds no -ar and leaves the choice to ffmpeg.
    if (loudnorm->sampleRate > 0) ffArgs.insert(ffArgs.end(), {"-ar", std::to_string(loudnorm->sampleRate)});
    // No codec is named, so ffmpeg picks one from the output's extension.
    ffArgs.push_back(*out);
    if (auto ran = runFFmpeg(ctx, *ffmpeg, ffArgs, "normalize audio"); !ran) return base::fail(staged->reveal(ran.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    OJson result = {{"inputPath", *input}, {"outputPath", *output}, {"targetLUFS", target}};
    return ToolResult{std::move(result), fmt::format("Normalized audio to {} LUFS.", formatFloat(target))};
  }

 private:
  FileAccessPolicy policy;
};

// Draws the cues of an SRT file into the picture with the subtitles filter. The filter takes its
// file inside a quoted string, which is why Execute may swap the subtitle path for a plainly named
// copy.
class videoOverlaySubtitlesTool : public Tool {
 public:
  explicit videoOverlaySubtitlesTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "video_overlay_subtitles"; }
  std::string Description() const override {
    return fmt::format(
        "Burn subtitle text from an SRT file onto a video in {} for accessibility and social-ready exports.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputVideoPath", "string", "Video file to subtitle."},
            {"subtitlesPath", "string", "SRT subtitle file path."},
            {"outputPath", "string", "Output subtitled video path."},
        },
        {"inputVideoPath", "subtitlesPath", "outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail(ffmpeg.error());
    std::string videoRaw = base::trim(textArg(args, "inputVideoPath"));
    std::string subsRaw = base::trim(textArg(args, "subtitlesPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (videoRaw.empty() || subsRaw.empty() || outputRaw.empty()) {
      return base::fail("inputVideoPath, subtitlesPath, and outputPath are required", base::ErrorKind::InvalidArgument);
    }
    auto video = resolvePath(policy, videoRaw);
    if (!video) return base::fail(video.error());
    auto subs = resolvePath(policy, subsRaw);
    if (!subs) return base::fail(subs.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());

    // Inside the filter's quotes a quote always ends the run and a backslash separates: such a
    // name is read through a copy of ours.
    // ffmpeg reads and writes through a private folder; the result is moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*video);
    if (!in) return base::fail(in.error());
    auto subsIn = staged->input(*subs);
    if (!subsIn) return base::fail(subsIn.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());
    // Holds the copy until Execute returns. ffmpeg opens the file during its run, so the list has
    // to outlive runFFmpeg, and the copy is then removed on failure as well as on success.
    TempFileList temps;
    std::string filterPath = *subsIn;
    // For it's.srt the quote would end the filter's string after "it". The filter then reads
    // velunor-subtitles-*.srt from the temp folder, with * replaced by a unique part.
    if (subsIn->find_first_of("'\\") != std::string::npos) {
      auto copy = copySubtitlesForFilter(*subs);
      if (!copy) return base::fail(copy.error());
      temps.add(*copy);
      filterPath = *copy;
    }
    // Burning in text means encoding the picture again, but the sound is untouched and is copied
    // as it is.
    std::vector<std::string> ffArgs = {"-y", "-i", *in, "-vf", "subtitles='" + escapeFFmpegSubtitlePath(filterPath) + "'",
                                       "-c:a", "copy", *out};
    if (auto ran = runFFmpeg(ctx, *ffmpeg, ffArgs, "overlay subtitles"); !ran) return base::fail(staged->reveal(ran.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    // The result names the subtitle file the caller asked for, not the staged name or the copy.
    OJson result = {{"inputVideoPath", *video}, {"outputPath", *output}, {"subtitlesPath", *subs}};
    return ToolResult{std::move(result), "Burned subtitles onto the video successfully."};
  }

 private:
  // Returns the path of a new temp file with the same content. The caller owns it and must remove
  // it. Each failure is wrapped with "copy subtitles", which tells it from an error of the ffmpeg
  // run.
  base::Result<std::string> copySubtitlesForFilter(const std::string& subs) const {
    auto files = ScopedFiles::open(policy);
    if (!files) return base::fail(files.error().wrap("copy subtitles"));
    // O_CLOEXEC keeps the descriptor from being inherited by a child process such as ffmpeg.
    auto fd = files->openFile(subs, O_RDONLY | O_CLOEXEC);
    if (!fd) return base::fail(fd.error().wrap("copy subtitles"));
    auto text = platform::readAll(fd->get(), subs);
    if (!text) return base::fail(text.error().wrap("copy subtitles"));
    std::string ext = pathExtension(subs);
    // The extension is the one part of the old name that is carried over. A quote or backslash in
    // it would bring back the very problem the copy avoids, so it is dropped then.
    if (ext.find_first_of("'\\") != std::string::npos) ext.clear();
    auto copy = platform::createExclusiveFile(platform::tempDir(), "velunor-subtitles-*" + ext, *text);
    if (!copy) return base::fail(copy.error().wrap("copy subtitles"));
    return copy;
  }

  FileAccessPolicy policy;
};

}  // namespace

// Builds the -filter_complex text. Three inputs with volumes {1, 0.35, 0.8} give
// [1:a]volume=0.35[a1];[2:a]volume=0.8[a2];[0:a][a1][a2]amix=... The mix must come last in parts,
// after the filters whose labels it uses. Callers pass at least two inputs. It stands outside the
// unnamed namespace so that tests can call it.
std::string audioMixGraph(size_t inputs, const std::vector<double>& volumes) {
  std::vector<std::string> parts;
  std::string mixInputs;
  for (size_t j = 0; j < inputs; ++j) {
    std::string label = fmt::format("[{}:a]", j);
    // Tracks beyond the end of the list, and volumes of 1, 0 or less, go into the mix unfiltered
    // under their input label. Volumes beyond the last input are ignored.
    if (j < volumes.size() && volumes[j] > 0 && volumes[j] != 1) {
      std::string out = fmt::format("[a{}]", j);
      parts.push_back(fmt::format("{}volume={}{}", label, formatFloat(volumes[j]), out));
      mixInputs += out;
    } else {
      mixInputs += label;
    }
  }
  // normalize=0 stops amix from scaling the inputs down, so the volumes hold as given, and
  // duration=longest keeps the mix going until the last track ends.
  parts.push_back(fmt::format("{}amix=inputs={}:duration=longest:normalize=0[mixout]", mixInputs, inputs));
  return base::join(parts, ";");
}

// Each factory hands the tool its own copy of the policy, so the caller's may be a temporary.
std::shared_ptr<Tool> NewAudioMixTool(const FileAccessPolicy& policy) { return std::make_shared<audioMixTool>(policy); }
std::shared_ptr<Tool> NewAudioNormalizeTool(const FileAccessPolicy& policy) {
  return std::make_shared<audioNormalizeTool>(policy);
}
std::shared_ptr<Tool> NewVideoOverlaySubtitlesTool(const FileAccessPolicy& policy) {
  return std::make_shared<videoOverlaySubtitlesTool>(policy);
}

// The names here repeat what each tool's Name returns, so the two have to be kept the same.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"audio_mix", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewAudioMixTool(s.Policy); }});
  catalogue.add(
      {"audio_normalize", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewAudioNormalizeTool(s.Policy); }});
  catalogue.add({"video_overlay_subtitles", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewVideoOverlaySubtitlesTool(s.Policy); }});
}

}  // namespace velunor::tools
