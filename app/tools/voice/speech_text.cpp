// "pdf_to_audio" (a PDF read aloud by the Kokoro voice) and "audio_to_text" (speech transcribed by
// Whisper on a 16 kHz mono copy of the input made by ffmpeg).
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/mediakit/ffmpeg.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/python.hpp"
#include "app/tools/voice/embedded_text.hpp"
#include "app/tools/voice/voice_engine.hpp"
#include "app/tools/voice/voice_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "app/tools/scoped_pdf.hpp"
#include "platform/file_info.hpp"
#include "platform/file_io.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {

namespace {

// The Whisper script as it runs.
const std::string& transcribeScript() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ makes the first use of a local static safe between threads.
  static const std::string text = helperProgram(embedded::voice::transcribe_py());
  return text;
}


// Gathers the text of a PDF, tidies it with cleanNarrationText, shortens it with cutUTF8 and has
// the voice engine speak it in one call. Faults are returned as error Results, and a success
// carries no ok key, unlike the movie project tool.
class pdfToAudioTool : public Tool {
 public:
  explicit pdfToAudioTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "pdf_to_audio"; }
  std::string Description() const override {
    return fmt::format(
        "Turn a PDF from {} into a spoken audio file using Velunor voice generation so documents can be listened to "
        "instead of read.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "PDF file to read aloud."},
            {"outputPath", "string", "Destination audio path, usually .mp3 or .wav."},
            {"voiceName", "string", "Optional voice selection. Defaults to the Velunor default reply voice."},
            {"maxChars", "integer", "Maximum number of extracted characters to convert. Defaults to 12000."},
        },
        {"inputPath", "outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    std::string outputRaw = base::trim(textArg(args, "outputPath"));
    if (inputRaw.empty() || outputRaw.empty())
      return base::fail("inputPath and outputPath are required", base::ErrorKind::InvalidArgument);
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto output = resolvePath(policy, outputRaw);
    if (!output) return base::fail(output.error());
    // The output folder is prepared before the PDF is opened, so a destination that cannot be used
    // is reported without reading a page.
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());
    auto pdf = openScopedPdf(policy, *input);
    if (!pdf) return base::fail(pdf.error());

    std::string buffer;
    int pages = pdf->pageCount();
    // Pages count from 1. A page that is absent, unreadable or blank is skipped and does not end
    // the run, so one bad page does not cost the rest of the document.
    for (int n = 1; n <= pages; ++n) {
      if (!pdf->hasPage(n)) continue;
      auto text = pdf->pageText(n);
      if (!text || base::isBlank(*text)) continue;
      buffer += *text;
      // The break keeps the last word of a page apart from the first word of the next.
      // cleanNarrationText later shrinks it to a single newline.
      buffer += "\n\n";
    }
    std::string cleaned = cleanNarrationText(buffer);
    // A scanned PDF with no text layer ends here, before the voice engine is called.
    if (cleaned.empty()) return base::fail("the PDF did not contain readable text");

    // Out-of-range values are moved to the nearest limit: 100 becomes 500 and 50000 becomes 40000.
    // The limit is applied to bytes of UTF-8, so accented text reaches it with fewer letters.
    int64_t limit = std::clamp<int64_t>(intValue(argValue(args, "maxChars"), 12000), 500, 40000);
    // The limit is applied after cleaning, so blank lines and stray spaces do not use it up.
    std::string spoken = cutUTF8(cleaned, static_cast<size_t>(std::min<int64_t>(limit, int64_t(cleaned.size()))));
    std::string voice = base::trim(textArg(args, "voiceName"));
    if (voice.empty()) voice = "bf_emma";
    // The engine may settle on another file name than the one asked for: out/speech is written as
    // out/speech.wav. The result and the summary therefore use the returned path and not the
    // requested one.
    auto written = synthesizeVoiceTrackBeneath(ctx, policy, *output, spoken, voice, 0, "kokoro");
    if (!written) return base::fail(written.error());
    // The pages value is the PDF's full page count, including pages that were skipped. The
    // characters value is the byte length of what was spoken, after the cut.
    OJson result = {{"inputPath", *input},       {"outputPath", *written}, {"pages", pages},
                    {"characters", spoken.size()}, {"voiceName", voice},     {"voiceEngine", "kokoro"}};
    return ToolResult{std::move(result), fmt::format("Converted the PDF into spoken audio at {}.", *written)};
  }

 private:
  FileAccessPolicy policy;
};

// Turns a media file into a transcript in two steps: ffmpeg makes a plain WAV copy, then a Python
// helper runs Whisper on it. Arguments are checked first, then the staged files are set up, and
// the transcript reaches its destination only through the commit at the end.
class audioToTextTool : public Tool {
 public:
  explicit audioToTextTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "audio_to_text"; }
  std::string Description() const override {
    return fmt::format(
        "Transcribe audio or video from {} into text so Velunor can extract speech from voice notes, podcasts, "
        "interviews, meetings, reels, or video clips.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "Audio or video file to transcribe."},
            {"outputPath", "string",
             "Optional destination for the transcript, such as transcript.txt, transcript.srt, or transcript.json."},
            {"format", "string", "Optional transcript format: text, srt, or json. Defaults to text."},
            {"language", "string", "Optional spoken language hint like en, en-GB, or fr."},
            {"model", "string", "Optional Whisper model size such as tiny, base, or small. Defaults to base."},
        },
        {"inputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    if (inputRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    if (!platform::fileInfo(*input))
      return base::fail(fmt::format("input file does not exist: {}", *input), base::ErrorKind::NotFound);

    // An empty output means that no transcript file was asked for; the text then comes back only
    // in the result.
    std::string output;
    if (std::string raw = base::trim(textArg(args, "outputPath")); !raw.empty()) {
      auto resolved = resolvePath(policy, raw);
      if (!resolved) return base::fail(resolved.error());
      if (auto made = createOutputDir(policy, *resolved); !made) return base::fail(made.error());
      output = *resolved;
    }
    // Case and outer spaces do not matter, so " SRT " is taken as srt.
    std::string format = base::toLowerAscii(base::trim(textArg(args, "format")));
    if (format.empty()) format = "text";
    if (format != "text" && format != "srt" && format != "json")
      return base::fail("format must be text, srt, or json", base::ErrorKind::InvalidArgument);
    std::string model = base::toLowerAscii(base::trim(textArg(args, "model")));
    if (model.empty()) model = "base";
    // The language keeps its case, unlike format and model, so a hint such as en-GB is passed on
    // as written.
    std::string language = base::trim(textArg(args, "language"));
    // Whisper's loader also takes a file and unpickles it: only its own model names get through.
    const auto& names = whisperModelNames();
    if (std::find(names.begin(), names.end(), model) == names.end())
      return base::fail("model must be one of " + base::join(names, ", "), base::ErrorKind::InvalidArgument);

    // ffmpeg is looked for after the arguments are checked, so a wrong model or format is reported
    // even on a machine without it.
    auto ffmpeg = findFFmpegPath();
    if (!ffmpeg) return base::fail("ffmpeg is required for audio transcription", base::ErrorKind::NotFound);
    // ffmpeg and the helper read and write through a private folder; the transcript is moved in
    // beneath the workspace after.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto temp = staged->scratch("velunor-transcribe-audio.wav");
    if (!temp) return base::fail(temp.error());
    // Stays empty when no output was requested, and the helper receives it that way.
    std::string outName;
    if (!output.empty()) {
      auto out = staged->output(output);
      if (!out) return base::fail(out.error());
      outName = *out;
    }
    // The options overwrite the scratch file, drop any video, mix down to one channel and resample
    // to 16000 Hz, the form that Whisper works on.
    if (auto r = runFFmpeg(ctx, *ffmpeg, {"-y", "-i", *in, "-vn", "-ac", "1", "-ar", "16000", *temp},
                           "prepare audio for transcription");
        !r)
      return base::fail(staged->reveal(r.error()));
    // The pair holds the package name to install and the module name to import, which differ for
    // Whisper. This comes after the conversion, so a missing package is reported with the scratch
    // WAV already made.
    auto python = ensureKokoroPythonRequirements(ctx, {{"openai-whisper", "whisper"}});
    if (!python) return base::fail(python.error());
    // The helper transcribes the converted copy, while sourcePath carries the user's own file so
    // that the result can name it.
    OJson payload = {{"inputPath", *temp}, {"outputPath", outName}, {"format", format},
                     {"language", language}, {"model", model},    {"sourcePath", *input}};
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_audio_to_text_tool.py",
                                    transcribeScript(), payload, 900);
    if (!result) return base::fail(staged->reveal(result.error()));
    // Committing comes before success is reported, so a transcript that could not be placed turns
    // the whole call into an error.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    // The helper was given the staged name for the transcript; this puts the real path back into
    // the result the caller sees.
    staged->reveal(*result);
    std::string message = base::trim(stringValue(result->value("message", OJson())));
    std::string summary = message.empty() ? "Transcribed the media file successfully." : message;
    return ToolResult{std::move(*result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

// Drops NUL and carriage return bytes, trims each line and leaves out the empty ones. The bytes
// are removed and not replaced by a space, so a lone carriage return between b and c gives bc.
// Input with nothing but white space gives an empty string, which the PDF tool takes as no
// readable text.
std::string cleanNarrationText(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != '\0' && c != '\r') plain.push_back(c);
  std::vector<std::string> kept;
  for (const auto& line : base::split(plain, "\n")) {
    std::string t = base::trim(line);
    if (!t.empty()) kept.push_back(std::move(t));
  }
  return base::join(kept, "\n");
}

// Shortens UTF-8 text to at most limit bytes without splitting a character. In "Café!" the é fills
// bytes 3 and 4: a limit of 4 would fall inside it, so the end moves back to 3 and "Caf" remains,
// while a limit of 5 keeps "Café".
std::string cutUTF8(std::string_view text, size_t limit) {
  // Besides saving work, this return keeps the index below inside the text, since from here on
  // limit is smaller than the size.
  if (limit >= text.size()) return std::string(text);
  size_t end = limit;
  // Back off over continuation bytes to the start of the split character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The complete list of accepted models. Entries must be lower case, because the argument is
// lowered before the exact comparison, and their order is the one shown in the error message.
const std::vector<std::string>& whisperModelNames() {
  static const std::vector<std::string> names = {"tiny",     "tiny.en",  "base",     "base.en",  "small",
                                                 "small.en", "medium",   "medium.en", "large",   "large-v1",
                                                 "large-v2", "large-v3", "large-v3-turbo", "turbo"};
  return names;
}

std::shared_ptr<Tool> NewPdfToAudioTool(const FileAccessPolicy& policy) {
  return std::make_shared<pdfToAudioTool>(policy);
}
std::shared_ptr<Tool> NewAudioToTextTool(const FileAccessPolicy& policy) {
  return std::make_shared<audioToTextTool>(policy);
}

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The names given here repeat what Name() returns in the two classes, so a rename has to be made
  // in both places.
  catalogue.add({"pdf_to_audio", ToolGroup::Workspace, ToolCategory::Files, [](const ToolSupplies& s) { return NewPdfToAudioTool(s.Policy); }});
  catalogue.add({"audio_to_text", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewAudioToTextTool(s.Policy); }});
}

}  // namespace velunor::tools
