// The audio-to-MIDI step: a recording's melody as a one-track guide MIDI file. ffmpeg brings the
// input to 22,050 Hz mono; a script of ours tracks the pitch and writes the file with mido.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/music/embedded_text.hpp"
#include "app/tools/music/music_tools.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/private_temp.hpp"

namespace velunor::tools {

namespace {

// Runs one conversion per Execute call and keeps nothing between calls but the policy. Missing
// input, missing Python support and ffmpeg trouble come back as a result with "ok" false and a
// summary; path, folder, staging and script failures come back as errors.
class audioToMIDITool : public Tool {
 public:
  // Inside the parentheses `policy` is the parameter, which hides the member of the same name.
  explicit audioToMIDITool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  // Reached only through the song-variation tool, never registered.
  std::string Name() const override { return ""; }
  std::string Description() const override { return ""; }
  OJson Schema() const override { return OJson::object(); }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    auto input = resolvePath(policy, textArg(args, "inputPath"));
    if (!input) return base::fail(input.error());
    auto output = resolvePath(policy, textArg(args, "outputPath"));
    if (!output) return base::fail(output.error());
    auto files = ScopedFiles::open(policy);
    // O_PATH only locates the file and needs no read permission on it, so this tests presence, not
    // readability.
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return ToolResult{{{"error", "input file does not exist: " + *input}, {"ok", false}},
                        "The source audio file could not be found."};
    }
    if (auto made = createOutputDir(policy, *output, "create midi output directory"); !made) {
      return base::fail(made.error());
    }
    // Refusals made from here on also carry the resolved output path.
    auto refuse = [&](std::string error, std::string summary) {
      return ToolResult{{{"error", std::move(error)}, {"ok", false}, {"outputPath", *output}}, std::move(summary)};
    };
    auto python = ensurePythonRequirements(ctx, {{"mido", "mido"}});
    if (!python) {
      return refuse(python.error().message(),
                    "Audio-to-MIDI conversion needs Python and the MIDI support package on this machine.");
    }

    // ffmpeg and the script read and write through a private folder; the guide is moved in beneath
    // the workspace when the script is done.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto out = staged->output(*output);
    if (!out) return base::fail(out.error());

    // Declared outside the ffmpeg branch so that the prepared WAV lasts until the script has read
    // it, and goes on every return after that.
    TempFileList temps;
    // Without ffmpeg the script reads the staged input itself.
    std::string analysis = *in;
    if (auto ffmpeg = findFFmpegPath()) {
      // In our private folder: nobody else can plant a file or link under the name.
      auto dir = platform::privateTempDir();
      if (!dir) return base::fail(dir.error().wrap("prepare audio for MIDI conversion"));
      analysis = base::path::join(*dir, fmt::format("velunor-audio-midi-{}.wav", timeNowUnixNano()));
      // Listed before ffmpeg starts, so that a partly written file is removed as well.
      temps.add(analysis);
      FFmpegRun run = runFFmpegProcess(
          ctx, *ffmpeg, {"-y", "-i", *in, "-vn", "-ac", "1", "-ar", "22050", "-sample_fmt", "s16", analysis},
          FFmpegEnvironment::Inherited);
      if (!run.ok) {
        // ffmpeg's output can name the staged input, so the text goes through reveal before the
        // caller sees it.
        return refuse(staged->reveal(fmt::format("prepare audio for MIDI conversion: {} ({})", run.reason,
                                                 truncateCommandOutput(run.output))),
                      "Velunor could not prepare the source audio for MIDI conversion.");
      }
    } else if (base::toLowerAscii(pathExtension(*input)) != ".wav") {
      // Reached only without ffmpeg. A ".wav" input, in any letter case, skips this and goes to
      // the script at its own rate and channel count.
      return refuse("ffmpeg is required to convert non-WAV audio into MIDI on this machine",
                    "Non-WAV audio-to-MIDI conversion needs ffmpeg on this machine.");
    }

    // A missing or non-numeric tempo gives 120; numbers are held within 40 to 240, so 500 becomes
    // 240.
    int64_t tempo = std::clamp<int64_t>(intValue(argValue(args, "tempo"), 120), 40, 240);
    std::string instrument = base::trim(textArg(args, "instrument"));
    if (instrument.empty()) instrument = "piano";
    std::string trackName = base::trim(textArg(args, "trackName"));
    if (trackName.empty()) {
      std::string name = base::path::base(*output);
      // The output's name without its last extension: "/w/guide.v2.mid" gives "guide.v2".
      trackName = name.substr(0, name.size() - pathExtension(name).size());
    }
    // The script gets the staged output path, not the real one; the file reaches its place only
    // through the commit below.
    OJson payload = {
        {"inputPath", analysis},
        {"outputPath", *out},
        {"tempo", tempo},
        {"instrument", instrument},
        {"trackName", trackName},
        {"minNoteDurationMs", std::clamp<int64_t>(intValue(argValue(args, "minNoteDurationMs"), 120), 40, 2000)},
        {"silenceThreshold", std::clamp(floatValue(argValue(args, "silenceThreshold"), 0.018), 0.001, 0.25)},
    };
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_audio_to_midi_tool.py",
                                    audioToMIDIScript(), payload, 300);
    if (!result) return base::fail(staged->reveal(result.error()));
    // Comes after the script's success, so a failed run returns without committing anything.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    (*result)["analysisPath"] = analysis;
    // analysisPath is set before this call so that, when it holds the staged input, it is revealed
    // too. The fields below are written afterwards and replace whatever the script reported under
    // those names.
    staged->reveal(*result);
    (*result)["sourcePath"] = *input;
    (*result)["tempo"] = tempo;
    (*result)["instrument"] = instrument;
    // contains() comes first because operator[] on a non-const object would insert a null
    // "message" into the result. The conditional yields a copy, which the const reference keeps
    // alive.
    const OJson& message = result->contains("message") ? (*result)["message"] : OJson();
    // The type is tested first, as get<std::string> throws on a value that is not a string.
    std::string summary = message.is_string() && !base::isBlank(message.get<std::string>())
                              ? message.get<std::string>()
                              : "Converted the audio into a guide MIDI file successfully.";
    return ToolResult{sortedKeys(*result), std::move(summary)};
  }

 private:
  // The tool's own copy; it governs path resolution, file scope and staging, and gives the script
  // its working folder.
  FileAccessPolicy policy;
};

}  // namespace

// The program text is assembled on the first call and kept for the life of the process, so the
// reference stays valid.
const std::string& audioToMIDIScript() {
  static const std::string script = helperProgram(embedded::music::audio_to_midi_py());
  return script;
}

std::shared_ptr<Tool> NewAudioToMIDITool(const FileAccessPolicy& policy) {
  return std::make_shared<audioToMIDITool>(policy);
}

}  // namespace velunor::tools
