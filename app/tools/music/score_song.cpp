// "compose_song_from_score" (a score re-timed and transposed into MIDI, with a rendered preview) and
// "create_song_variation" (a recording's guide melody fed through the score tool).
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/helper_protocol.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/music/embedded_text.hpp"
#include "app/tools/music/music_tools.hpp"
#include "app/tools/python.hpp"
#include "app/tools/staged_files.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Inputs music21 parses; MIDI and KAR need mido alone.
bool notationInput(const std::string& path) {
  // Lower-casing comes first so "Tune.XML" matches too. The entries carry their leading dot, so
  // the comparison relies on pathExtension returning it as well.
  std::string ext = base::toLowerAscii(pathExtension(path));
  for (const char* e : {".musicxml", ".xml", ".mxl", ".abc", ".krn"}) {
    if (ext == e) return true;
  }
  return false;
}

// The file name without its extension.
std::string stem(const std::string& path) {
  // The extension is measured on the base name, so a dot in a folder name has no effect:
  // "/w/a.b/song.mp3" gives "song.mp3", loses four characters and becomes "song".
  std::string name = base::path::base(path);
  return name.substr(0, name.size() - pathExtension(name).size());
}

// Turns one score into MIDI, and a preview if asked, by running the Python helper on staged names
// and then committing what it wrote. Bad arguments and failed runs come back as errors, while a
// missing input or missing Python comes back as a normal result with ok false. songVariationTool
// handles both kinds, so keep them apart.
class scoreSongTool : public Tool {
 public:
  explicit scoreSongTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "compose_song_from_score"; }
  std::string Description() const override {
    return fmt::format(
        "Turn uploaded sheet-style score files in {} into a playable song by parsing MusicXML, MXL, MIDI, or KAR "
        "score data into a MIDI arrangement and optional rendered WAV or MP3 preview. Best for composer exports and "
        "machine-readable notation files.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string",
             "MusicXML, MXL, MIDI, or KAR score path. For scanned PDFs or images, export to MusicXML or MIDI first for "
             "reliable playback."},
            {"midiOutputPath", "string", "Where to save the arranged MIDI output."},
            {"audioOutputPath", "string", "Optional rendered song preview path, usually .wav or .mp3."},
            {"tempo", "integer", "Optional BPM override. Defaults to the score tempo or 110."},
            {"transposeSemitones", "integer", "Optional transposition from about -12 to +12 semitones."},
            {"waveform", "string",
             "Optional preview synth tone such as sine, square, triangle, saw, warm-pad, or soft-lead."},
            {"velocityScale", "number", "Optional volume scaling for the rendered preview, from about 0.4 to 1.5."},
        },
        {"inputPath", "midiOutputPath"});
  }

  // Works in a fixed order: check the arguments, resolve the paths, make the output folders, find
  // Python, stage, run, commit. Nothing is staged until the Python packages are known to be there.
  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    if (inputRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    std::string midiRaw = base::trim(textArg(args, "midiOutputPath"));
    if (midiRaw.empty()) return base::fail("midiOutputPath is required", base::ErrorKind::InvalidArgument);
    std::string audioRaw = base::trim(textArg(args, "audioOutputPath"));
    // From here on the resolved path is used, never the raw argument, so the existence check, the
    // staging and the messages all speak of the same file.
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto files = ScopedFiles::open(policy);
    // O_PATH gets a handle without reading the file, so this shows just that the path can be
    // reached within the policy. A failure to open the scope itself is reported as a missing file
    // too.
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return ToolResult{{{"error", "input file does not exist: " + *input}, {"ok", false}},
                        "The uploaded score file could not be found."};
    }
    auto midi = resolvePath(policy, midiRaw);
    if (!midi) return base::fail(midi.error());
    // The folder is made before Python is looked for, so it can exist afterwards even when the
    // result says ok false.
    if (auto made = createOutputDir(policy, *midi, "create midi output directory"); !made) return base::fail(made.error());
    std::string audio;
    // An empty audio string means no preview was asked for. It is passed on as it is, into the
    // script's payload and into the failure result below.
    if (!audioRaw.empty()) {
      auto resolved = resolvePath(policy, audioRaw);
      if (!resolved) return base::fail(resolved.error());
      audio = *resolved;
      if (auto made = createOutputDir(policy, audio, "create audio output directory"); !made) {
        return base::fail(made.error());
      }
    }
    std::vector<PythonRequirement> needs = {{"mido", "mido"}};
    // The choice rests on the file's extension alone, not its content, so a MIDI score still plays
    // on a machine without music21.
    if (notationInput(*input)) needs.push_back({"music21", "music21"});
    auto python = ensurePythonRequirements(ctx, needs);
    // Missing packages are an answer to the caller, not a tool error, so the result names the
    // output paths already resolved. audioOutputPath is "" when no preview was asked for.
    if (!python) {
      return ToolResult{{{"audioOutputPath", audio},
                         {"error", python.error().message()},
                         {"midiOutputPath", *midi},
                         {"ok", false}},
                        "Score-to-song rendering needs Python plus music notation support on this machine."};
    }
    // The script reads and writes through a private folder: it names files beside its outputs (the
    // notation's MIDI copy, the WAV an MP3 is made from), so their whole folders are staged.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto in = staged->input(*input);
    if (!in) return base::fail(in.error());
    auto midiFolder = staged->outputFolder(base::path::dir(*midi));
    if (!midiFolder) return base::fail(midiFolder.error());
    std::string audioName;
    if (!audio.empty()) {
      std::string folder = *midiFolder;
      // Outputs that share a folder share its staged copy: out/a.mid and out/a.wav stage "out"
      // once, while x/a.mid and y/a.wav stage two folders. The test compares resolved paths, so
      // two spellings of one folder in the arguments can still match.
      if (base::path::dir(audio) != base::path::dir(*midi)) {
        auto own = staged->outputFolder(base::path::dir(audio));
        if (!own) return base::fail(own.error());
        folder = *own;
      }
      audioName = base::path::join(folder, base::path::base(audio));
    }
    // Just the folder part is replaced by the staged one. The file name stays as requested, so
    // out/a.mid is written as a.mid inside the staged folder.
    std::string midiName = base::path::join(*midiFolder, base::path::base(*midi));
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_score_song_tool.py", scoreSongScript(),
                                    scoreSongPayload(*in, midiName, audioName, args), 300);
    // The script was given staged names, so its error text may quote them; reveal turns them back
    // into the caller's paths. Returning here also skips the commit, so a failed run places no
    // output.
    if (!result) return base::fail(staged->reveal(result.error()));
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    // Rewrites the result in place, because its path fields come from the staged names in the
    // payload. It has to happen before the result is moved into the return value.
    staged->reveal(*result);
    return ToolResult{std::move(*result), "Built a playable song from the uploaded score successfully."};
  }

 private:
  FileAccessPolicy policy;
};

// Chains two tools: the audio-to-MIDI tool writes a guide file, then the score tool reads that
// file and writes the variation. Both are built with this tool's policy and called through
// Execute, so their own argument and path checks apply again.
class songVariationTool : public Tool {
 public:
  explicit songVariationTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "create_song_variation"; }
  std::string Description() const override {
    return fmt::format(
        "Create a new song variation in {} from an uploaded MP3, WAV, M4A, FLAC, OGG, or video-audio source. "
        "Extracts a guide melody, rewrites it into a fresh MIDI sketch, and can render a lighter instrumental-style "
        "preview for testing ideas or cloning a song into a new safe arrangement.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    return objectSchema(
        {
            {"inputPath", "string", "Uploaded MP3, WAV, M4A, FLAC, OGG, AAC, or video path to reinterpret."},
            {"guideMidiPath", "string", "Optional path for the extracted guide MIDI sketch."},
            {"midiOutputPath", "string", "Optional path for the final variation MIDI arrangement."},
            {"audioOutputPath", "string", "Optional path for the rendered variation preview, usually .wav or .mp3."},
            {"tempo", "integer", "Optional BPM override for the new variation."},
            {"transposeSemitones", "integer", "Optional transposition for the new variation."},
            {"instrument", "string", "Optional lead instrument hint for the guide extraction."},
            {"waveform", "string",
             "Optional preview synth tone such as sine, square, triangle, saw, warm-pad, or soft-lead."},
            {"velocityScale", "number", "Optional render intensity from about 0.4 to 1.5."},
        },
        {"inputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string inputRaw = base::trim(textArg(args, "inputPath"));
    if (inputRaw.empty()) return base::fail("inputPath is required", base::ErrorKind::InvalidArgument);
    auto input = resolvePath(policy, inputRaw);
    if (!input) return base::fail(input.error());
    auto files = ScopedFiles::open(policy);
    if (!files || !files->openFile(*input, O_PATH | O_CLOEXEC)) {
      return ToolResult{{{"error", "input file does not exist: " + *input}, {"ok", false}},
                        "The uploaded audio file could not be found."};
    }
    // The recording's name is the base of the default output names: song.mp3 leads to
    // song-guide.mid, song-variation.mid and song-variation.wav.
    std::string name = stem(*input);
    std::string guideRaw = base::trim(textArg(args, "guideMidiPath"));
    if (guideRaw.empty()) guideRaw = base::path::join(base::path::dir(*input), name + "-guide.mid");
    auto guide = resolvePath(policy, guideRaw);
    if (!guide) return base::fail(guide.error());
    if (auto made = createOutputDir(policy, *guide, "create guide midi directory"); !made) {
      return base::fail(made.error());
    }
    // One tempo serves both steps, so the guide is written and played at the same speed. It is
    // never absent here, so the score step always overrides the guide's tempo. The limits equal
    // those in scoreSongPayload, so the value passes the second clamp unchanged.
    int64_t tempo = std::clamp<int64_t>(intValue(argValue(args, "tempo"), 110), 40, 220);

    auto guideStep = NewAudioToMIDITool(policy)->Execute(
        ctx, {{"inputPath", *input},
              {"outputPath", *guide},
              {"tempo", tempo},
              {"instrument", base::trim(textArg(args, "instrument"))},
              {"trackName", stem(*guide)}});
    // Errors of the guide step, such as a recording in which no notes were found, end the call
    // before any variation file is made.
    if (!guideStep) return base::fail(guideStep.error());
    // The guide's own result goes in before it is checked, so a caller also sees the details of a
    // step that failed. ok starts as true and is turned to false below.
    OJson result = {{"guideMidiPath", *guide}, {"guideResult", guideStep->result}, {"ok", true}, {"sourcePath", *input}};
    // A failed step ends the variation as a failure; a guide left by an earlier run is never read.
    auto failed = [](const OJson& step) { return step.is_object() && step.value("ok", OJson()) == OJson(false); };
    if (failed(guideStep->result)) {
      result["ok"] = false;
      result["error"] = guideStep->result.value("error", OJson(""));
      return ToolResult{sortedKeys(result), guideStep->summary};
    }

    std::string midiOut = base::trim(textArg(args, "midiOutputPath"));
    // The variation goes beside the guide, not the recording, but keeps the recording's name:
    // guide out/g.mid made from song.wav gives out/song-variation.mid.
    if (midiOut.empty()) midiOut = base::path::join(base::path::dir(*guide), name + "-variation.mid");
    std::string audioOut = base::trim(textArg(args, "audioOutputPath"));
    // A blank path gets a default here, so a variation always asks for a preview. In the score
    // tool a blank path means none.
    if (audioOut.empty()) audioOut = base::path::join(base::path::dir(*guide), name + "-variation.wav");
    // Transposition and velocity scale are passed without limits, as scoreSongPayload clamps them.
    // Output paths given by the caller go in unresolved, and the score tool resolves them under
    // the same policy.
    auto scoreStep = NewScoreSongTool(policy)->Execute(
        ctx, {{"inputPath", *guide},
              {"midiOutputPath", midiOut},
              {"audioOutputPath", audioOut},
              {"tempo", tempo},
              {"transposeSemitones", intValue(argValue(args, "transposeSemitones"), 0)},
              {"waveform", base::trim(textArg(args, "waveform"))},
              {"velocityScale", floatValue(argValue(args, "velocityScale"), 1)}});
    // The guide has been written by now and stays on disk if this step fails.
    if (!scoreStep) return base::fail(scoreStep.error());
    result["variation"] = scoreStep->result;
    if (failed(scoreStep->result)) {
      result["ok"] = false;
      result["error"] = scoreStep->result.value("error", OJson(""));
      return ToolResult{sortedKeys(result), scoreStep->summary};
    }
    return ToolResult{sortedKeys(result), "Created a lighter song variation from the uploaded audio successfully."};
  }

 private:
  FileAccessPolicy policy;
};

}  // namespace

OJson scoreSongPayload(const std::string& input, const std::string& midi, const std::string& audio, const OJson& args) {
  // Zero stands for "no tempo given", so a missing or non-positive value becomes null below
  // instead of being clamped up to 40. A tempo of 10 becomes 40, 90 stays, and 400 becomes 220.
  int64_t tempo = intValue(argValue(args, "tempo"), 0);
  // The limits are wider than the ranges the schema suggests: 24 semitones each way and a velocity
  // scale from 0.25 to 2.0. Values outside are pulled to the nearest limit, not refused.
  return {
      {"inputPath", input},
      {"midiOutputPath", midi},
      {"audioOutputPath", audio},
      // Without a tempo of the call's own, the score keeps its tempos.
      {"tempo", tempo > 0 ? OJson(std::clamp<int64_t>(tempo, 40, 220)) : OJson(nullptr)},
      {"transposeSemitones", std::clamp<int64_t>(intValue(argValue(args, "transposeSemitones"), 0), -24, 24)},
      {"waveform", base::trim(textArg(args, "waveform"))},
      {"velocityScale", std::clamp(floatValue(argValue(args, "velocityScale"), 1), 0.25, 2.0)},
  };
}

// The text is put together on the first call and kept for the life of the program, so the returned
// reference stays valid. Initialising a local static is thread-safe in C++.
const std::string& scoreSongScript() {
  static const std::string script = helperProgram(embedded::music::score_song_py());
  return script;
}

std::shared_ptr<Tool> NewScoreSongTool(const FileAccessPolicy& policy) { return std::make_shared<scoreSongTool>(policy); }
std::shared_ptr<Tool> NewSongVariationTool(const FileAccessPolicy& policy) {
  return std::make_shared<songVariationTool>(policy);
}

// Each entry builds its tool from the policy in the supplies it is handed. The names are written
// here as well as in Name(), so a rename must change both places.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add(
      {"compose_song_from_score", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies& s) { return NewScoreSongTool(s.Policy); }});
  catalogue.add({"create_song_variation", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewSongVariationTool(s.Policy); }});
}

}  // namespace velunor::tools
