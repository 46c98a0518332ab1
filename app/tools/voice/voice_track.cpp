// "synthesize_voice_track": a text spoken into an audio file in the workspace by the voice engine.
#include <fmt/format.h>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/voice/voice_engine.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
// character. For "né" the bytes are 6E C3 A9; A9 & C0 is 80 and is skipped, so the result is 2.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Failures of this tool travel as an ordinary ToolResult with "ok" false, not as a base::Result
// error, so the caller gets both the details and a readable summary.
ToolResult failed(OJson result, std::string summary) { return {std::move(result), std::move(summary)}; }

class voiceTrackTool : public Tool {
 public:
  explicit voiceTrackTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "synthesize_voice_track"; }
  std::string Description() const override {
    return fmt::format(
        "Generate a narration or dialogue voice track in {} using Kokoro voices by default, with system speech only as "
        "an explicit fallback. Best for movie narration, trailers, explainers, dialogue placeholders, and voice-over "
        "drafts.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"text", "string", "The narration or dialogue text to speak."},
            {"outputPath", "string",
             "Destination audio path. WAV is safest; MP3 is supported when ffmpeg is available."},
            {"voiceName", "string",
             "Optional system voice: an espeak-ng voice name, language code or language name (fr, French, pl), or a "
             "Kokoro voice like af_sarah, af_bella, am_adam, or bf_emma when using the Kokoro engine."},
            {"voiceEngine", "string",
             "Optional voice engine: kokoro, system, or auto. Auto defaults to Kokoro unless system is explicitly "
             "requested."},
            {"rate", "integer", "Optional speech rate from -10 to 10. Defaults to 0."},
        },
        {"text", "outputPath"});
  }

  // Checks the text and the path first, so a call lacking either touches no file. Then it settles
  // the output path, creates the folder, synthesizes, and builds the result from the path that the
  // engine returns.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string text = base::trim(textArg(args, "text"));
    std::string outputPath = base::trim(textArg(args, "outputPath"));
    std::string voiceName = base::trim(textArg(args, "voiceName"));
    std::string voiceEngine = base::trim(textArg(args, "voiceEngine"));
    int64_t rate = intValue(argValue(args, "rate"), 0);
    if (text.empty()) return failed({{"ok", false}, {"error", "text is required"}}, "Voice synthesis needs text to speak.");
    if (outputPath.empty())
      return failed({{"ok", false}, {"error", "outputPath is required"}}, "Voice synthesis needs an output file path.");
    // The extension is added before the path is resolved, so the policy judges the name that is
    // really asked for. "intro" becomes "intro.wav", while "intro.mp3" stays as it is.
    if (pathExtension(outputPath).empty()) outputPath += ".wav";
    auto resolved = resolvePath(policy, outputPath);
    if (!resolved)
      return failed({{"ok", false}, {"error", resolved.error().message()}, {"outputPath", outputPath}},
                    "The requested voice output path is not allowed.");
    // From here on the resolved path is used, also in the error results; the failures above report
    // the path as it was requested.
    if (auto made = createOutputDir(policy, *resolved); !made)
      return failed({{"ok", false}, {"error", made.error().message()}, {"outputPath", *resolved}},
                    "Velunor could not prepare the voice output folder.");
    // The normalized name serves the result and the system voice lookup below. The synthesis call
    // takes voiceEngine as the caller gave it.
    std::string engine = normalizeVoiceEngine(voiceEngine, voiceName);
    // The clamp works on 64 bits and comes before the cast, so a huge value cannot change its
    // meaning when narrowed to int: 5000000000 becomes 1000.
    int speechRate = static_cast<int>(std::clamp<int64_t>(rate, -1000, 1000));
    auto written = synthesizeVoiceTrackBeneath(ctx, policy, *resolved, text, voiceName, speechRate, voiceEngine);
    if (!written)
      return failed({{"ok", false},
                     {"error", written.error().message()},
                     {"outputPath", *resolved},
                     {"voiceName", voiceName},
                     {"voiceEngine", engine}},
                    "Velunor could not generate the requested voice track.");
    // The format is read from the written path: ".WAV" gives "wav". An empty extension is kept out
    // of substr(1), which throws std::out_of_range on an empty string.
    std::string ext = pathExtension(*written);
    OJson result = {{"ok", true},
                    {"outputPath", *written},
                    {"voiceName", voiceName},
                    {"voiceEngine", engine},
                    {"rate", rate},
                    {"textLength", codePoints(text)},
                    {"format", base::toLowerAscii(ext.empty() ? ext : ext.substr(1))}};
    // The voice espeak-ng spoke with, as it names it ("French" → "fr-fr").
    if (engine == "system")
      if (auto used = systemVoiceFor(voiceName, speech::defaultSpeechOptions()); used && !used->empty())
        result["systemVoice"] = *used;
    return ToolResult{std::move(result), fmt::format("Created the voice track at {}.", *written)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// The tool keeps its own copy of the policy, so the caller's object need not outlive it.
std::shared_ptr<Tool> NewVoiceTrackTool(const FileAccessPolicy& policy) {
  return std::make_shared<voiceTrackTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The entry holds a function, not a tool; the tool is built when that function is called, with
  // the policy from the supplies it is given.
  catalogue.add({"synthesize_voice_track", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewVoiceTrackTool(s.Policy); }});
}

}  // namespace velunor::tools
