/*
 * Speaks a text into an audio file by running either espeak-ng or a Python helper for Kokoro, and
 * turns the result into MP3 when the output name asks for that. synthesizeVoiceTrack rejects a
 * blank text or path, derives the output and render paths once, and hands them to one engine. Both
 * engines write to the render path first, and the MP3 step reads that file, writes the output and
 * deletes the render. synthesizeVoiceTrackBeneath wraps the same flow in a staged folder, so its
 * commit has to come after the engine has finished.
 */
#include "app/tools/voice/voice_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/tools/args.hpp"
#include "app/tools/command.hpp"
#include "app/tools/command_output.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/staged_files.hpp"
#include "app/tools/voice/embedded_text.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {

namespace {

// The fixed answer for a failed Kokoro Python setup: synthesizeKokoroVoiceTrack returns this text
// in place of the detailed error from ensureKokoroPythonRequirements.
constexpr const char* kKokoroRequirementText =
    "kokoro voices need Python 3.9 to 3.12 plus the kokoro-onnx, soundfile, and onnxruntime packages";

// Starts from this process's own variables and appends the extras as NAME=value. The null test on
// the pointer itself covers a cleared environment, where environ may be null and the extras alone
// are returned.
std::vector<std::string> environWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Converts the render to MP3 and removes it; the render stays when the conversion fails.
base::Result<> convertToMP3(const base::Context& ctx, const VoicePaths& paths, std::string_view missing,
                            std::string_view context) {
  // Looked up after the render exists, so a missing ffmpeg still leaves the caller a playable WAV;
  // `missing` lets each engine word that error its own way.
  auto ffmpeg = findFFmpegPath();
  if (!ffmpeg) return base::fail(std::string(missing));
  // -y overwrites an earlier track of the same name; without it ffmpeg would ask or refuse.
  if (auto r = runFFmpeg(ctx, *ffmpeg, {"-y", "-i", paths.render, "-codec:a", "libmp3lame", "-q:a", "2", paths.output},
                         context);
      !r)
    return r;
  (void)platform::removeFile(paths.render);
  return {};
}

}  // namespace

// An empty string is a success here and means "pass no -v", which leaves espeak-ng on its default
// voice. A blank name returns before the voices are listed.
base::Result<std::string> systemVoiceFor(const std::string& voiceName, const speech::SpeechOptions& options) {
  std::string voice = base::trim(voiceName);
  if (voice.empty()) return std::string();
  speech::SpeechOutput out(options);
  auto installed = out.listInstalledVoices();
  // A failed listing is Unavailable, because espeak-ng itself is the trouble; a name that matches
  // nothing in a good listing is InvalidArgument, because the caller can correct it.
  if (!installed)
    return base::fail(fmt::format("cannot use the voice \"{}\": espeak-ng lists no voices", voice),
                      base::ErrorKind::Unavailable);
  if (auto v = speech::espeakVoiceArgument(*installed, voice)) return *v;
  // Another voice speaking instead would be a track in the wrong language.
  std::vector<std::string> names;
  for (const auto& v : *installed) {
    std::string name = v.Name;
    // Only for reading: the listing has underscores where the names have spaces, so
    // French_(France) under fr-fr is shown as "fr-fr (French (France))".
    std::replace(name.begin(), name.end(), '_', ' ');
    names.push_back(fmt::format("{} ({})", v.Lang, name));
  }
  return base::fail(fmt::format("espeak-ng has no voice \"{}\"; give a language code or name, or one of: {}", voice,
                                base::join(names, ", ")),
                    base::ErrorKind::InvalidArgument);
}

namespace {

base::Result<std::string> synthesizeSystemVoiceTrack(const base::Context& ctx, const VoicePaths& paths,
                                                     const std::string& text, const std::string& voiceName, int rate,
                                                     const speech::SpeechOptions& options) {
  // The same clamped value goes into the speed and into VELUNOR_VOICE_RATE, so a rate of 40 gives
  // "-s 350" and a variable of 10.
  int clamped = std::clamp(rate, -10, 10);
  if (std::string dir = base::path::dir(paths.render); !dir.empty()) {
    if (auto made = platform::makeDirs(dir, 0755); !made)
      return std::unexpected(made.error().wrap("synthesize voice track"));
  }
  std::vector<std::string> argv = {options.espeak, "-w", paths.render, "-s",
                                    std::to_string(espeakWordsPerMinute(clamped))};
  // Resolved before the process is started, so an unknown voice ends the call with nothing spoken.
  auto voice = systemVoiceFor(voiceName, options);
  if (!voice) return std::unexpected(voice.error());
  if (!voice->empty()) argv.insert(argv.end(), {"-v", *voice});
  // The text travels over standard input, so its length is not bound by the argument limit and a
  // text starting with a dash is not read as an option.
  argv.push_back("--stdin");
  platform::ProcessOptions o;
  o.argv = std::move(argv);
  // The variable carries the name as the caller gave it, while -v carries the resolved one:
  // "French" stays "French" here and becomes "fr-fr" there.
  o.env = environWith({{"VELUNOR_VOICE_NAME", voiceName},
                       {"VELUNOR_VOICE_OUTPUT", paths.render},
                       {"VELUNOR_VOICE_RATE", std::to_string(clamped)}});
  o.in = platform::Input::bytes(text);
  o.out = platform::Output::capture();
  // Error output joins the captured output, so the failure message below can quote what espeak-ng
  // complained about.
  o.err = platform::Output::sameAsStdout();
  o.captureLimit = 1 << 20;
  o.endGroupAtExit = kCommandLeftoverGrace;
  auto r = platform::run(ctx, std::move(o));
  // Two separate failures: the run itself returned an error, or the program ran and ended with an
  // unsuccessful status, which is reported with its output.
  if (!r) return std::unexpected(r.error().wrap("synthesize voice track"));
  if (!r->status.success())
    return base::fail(
        fmt::format("synthesize voice track: {} ({})", r->status.text(), truncateCommandOutput(r->out)));
  // For every extension but ".mp3" voiceTrackPaths makes render and output the same path, so the
  // file is already in place.
  if (paths.extension != ".mp3") return paths.render;
  if (auto c = convertToMP3(ctx, paths, "ffmpeg is required to convert voice tracks to mp3", "convert voice track to mp3");
      !c)
    return std::unexpected(c.error());
  return paths.output;
}

// Takes no rate, and the payload has none: the rate given to synthesizeVoiceTrack affects
// espeak-ng alone.
base::Result<std::string> synthesizeKokoroVoiceTrack(const base::Context& ctx, const VoicePaths& paths,
                                                     const std::string& text, const std::string& voiceName,
                                                     const speech::SpeechOptions& options) {
  // Each pair is the package name and the module name it imports under, which differ for
  // kokoro-onnx and kokoro_onnx.
  auto python = ensureKokoroPythonRequirements(
      ctx, {{"kokoro-onnx", "kokoro_onnx"}, {"soundfile", "soundfile"}, {"onnxruntime", "onnxruntime"}}, options);
  if (!python) return base::fail(kKokoroRequirementText);
  speech::SpeechOutput engine(options);
  // Asked for only once Python is ready, so a machine without the packages does not fetch the
  // model first. The pair holds the model path, then the voices path.
  auto assets = engine.ensureKokoroAssets();
  if (!assets) return std::unexpected(assets.error());

  OJson payload = {{"outputPath", paths.render},
                   {"text", text},
                   {"voiceName", normalizeKokoroVoiceName(voiceName)},
                   {"modelPath", assets->first},
                   {"voicesPath", assets->second}};
  // The cache folder is the helper's own: its scripts never land in whatever folder we run from.
  auto result = runPythonJSONTool(ctx, *python, options.cacheDir, "velunor_kokoro_voice_tool.py", kokoroVoiceScript(),
                                  payload, 300);
  if (!result) return std::unexpected(result.error().wrap("synthesize Kokoro voice track"));
  bool mp3 = paths.extension == ".mp3";
  if (mp3) {
    if (auto c = convertToMP3(ctx, paths, "ffmpeg is required to convert Kokoro voice tracks to mp3",
                              "convert Kokoro voice track to mp3");
        !c)
      return std::unexpected(c.error());
  }
  std::string written = base::trim(stringValue(result->value("outputPath", OJson())));
  // After an MP3 conversion the helper's answer names a render that has been deleted, so the
  // output path is returned instead. Without a conversion, a blank answer falls back to the render
  // path that was requested.
  if (written.empty() || mp3) return mp3 ? paths.output : paths.render;
  return written;
}

}  // namespace

// Works on the string alone and does not touch the disk.
VoicePaths voiceTrackPaths(const std::string& outputPath) {
  VoicePaths p;
  p.output = outputPath;
  size_t slash = p.output.find_last_of("/\\");
  size_t dot = p.output.rfind('.');
  // The last dot counts only when it stands after the last separator: in "/w.d/a" the dot is at 2
  // and the slash at 4, so the name has no extension and becomes "/w.d/a.wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    p.output += ".wav";
    p.extension = ".wav";
  } else {
    p.extension = base::toLowerAscii(p.output.substr(dot));
  }
  p.render = p.output;
  if (p.extension == ".mp3") {
    // The render needs a name other than the output, since ffmpeg reads one while writing the
    // other and the render is then deleted. The extension was lower-cased but this test is exact,
    // so "a.MP3" takes the second branch and renders to "a.MP3.wav".
    if (base::endsWith(p.output, ".mp3")) p.render = p.output.substr(0, p.output.size() - 4) + ".wav";
    else p.render = p.output + ".wav";
  }
  return p;
}

int espeakWordsPerMinute(int rate) {
  int r = std::clamp(rate, -10, 10);
  // Ten steps double or halve the speed. Rate 3 gives 175 × 1.231 = 215.4, so 215; rate -10 gives
  // 87.5, which lround takes away from zero to 88.
  return static_cast<int>(std::lround(175.0 * std::exp2(r / 10.0)));
}

std::string normalizeVoiceEngine(const std::string& voiceEngine, const std::string&) {
  return speech::normalizeVoiceEngine(voiceEngine);
}

base::Result<std::string> synthesizeVoiceTrack(const base::Context& ctx, const std::string& outputPath,
                                               const std::string& text, const std::string& voiceName, int rate,
                                               const std::string& voiceEngine) {
  return synthesizeVoiceTrack(ctx, outputPath, text, voiceName, rate, voiceEngine, speech::defaultSpeechOptions());
}

base::Result<std::string> synthesizeVoiceTrack(const base::Context& ctx, const std::string& outputPath,
                                               const std::string& rawText, const std::string& voiceName, int rate,
                                               const std::string& voiceEngine, const speech::SpeechOptions& options) {
  std::string text = base::trim(rawText);
  // Text is checked before the path, so a call with both blank reports the text.
  if (text.empty()) return base::fail("text is required", base::ErrorKind::InvalidArgument);
  std::string output = base::trim(outputPath);
  if (output.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
  VoicePaths paths = voiceTrackPaths(output);
  if (normalizeVoiceEngine(voiceEngine, voiceName) == "kokoro")
    return synthesizeKokoroVoiceTrack(ctx, paths, text, voiceName, options);
  return synthesizeSystemVoiceTrack(ctx, paths, text, voiceName, rate, options);
}

base::Result<std::string> synthesizeVoiceTrackBeneath(const base::Context& ctx, const FileAccessPolicy& policy,
                                                      const std::string& outputPath, const std::string& text,
                                                      const std::string& voiceName, int rate,
                                                      const std::string& voiceEngine) {
  auto staged = StagedFiles::open(policy);
  if (!staged) return base::fail(staged.error());
  // The whole folder: the engine names its render, and Kokoro may answer with its own name.
  auto folder = staged->outputFolder(base::path::dir(outputPath));
  if (!folder) return base::fail(folder.error());
  // Only the folder is replaced; the base name is kept, so the extension rules give the same file
  // name as they would in the real folder.
  auto written = synthesizeVoiceTrack(ctx, base::path::join(*folder, base::path::base(outputPath)), text, voiceName,
                                      rate, voiceEngine);
  // Committed before the synthesis result is looked at, so a WAV left by a failed conversion is
  // still moved out of the staged folder. If both fail, the synthesis error is the one returned.
  auto placed = staged->commit();
  if (!written) return base::fail(staged->reveal(written.error()));
  if (!placed) return base::fail(placed.error());
  return staged->reveal(*written);
}

base::Result<PythonCommand> ensureKokoroPythonRequirements(const base::Context& ctx,
                                                           const std::vector<PythonRequirement>& requirements) {
  return ensureKokoroPythonRequirements(ctx, requirements, speech::defaultSpeechOptions());
}

base::Result<PythonCommand> ensureKokoroPythonRequirements(const base::Context& ctx,
                                                           const std::vector<PythonRequirement>& requirements,
                                                           const speech::SpeechOptions& options) {
  speech::SpeechOutput engine(options);
  PythonCommand python;
  if (auto found = engine.findQualifiedPython()) {
    python = *found;
  } else {
    // Not bound to the request: a setup cut short would only be repeated by the next call.
    auto managed = engine.ensureManagedPythonForVoice();
    if (!managed)
      return std::unexpected(
          managed.error().wrap("python 3.9 to 3.12 is required for Kokoro voices and managed runtime setup failed"));
    python = {*managed};
  }
  for (const auto& r : requirements) {
    // An entry with either name blank is skipped, not refused. The first import that cannot be
    // provided ends the loop with its error.
    if (base::isBlank(r.package) || base::isBlank(r.importName)) continue;
    if (auto ok = ensurePythonImport(ctx, python, r.package, r.importName, options.pins); !ok)
      return std::unexpected(ok.error());
  }
  return python;
}

const std::string& kokoroVoiceScript() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::string s = helperProgram(embedded::voice::kokoro_voice_py());
  return s;
}

}  // namespace velunor::tools
