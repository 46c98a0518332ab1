// "compose_music_midi": a multi-track General MIDI sketch (lead, chords, bass, pad and drums) written
// by a script of ours with mido, from a few musical words the tool checks first.
#include <fmt/format.h>

#include <algorithm>

#include "app/tools/staged_files.hpp"
#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/music/embedded_text.hpp"
#include "app/tools/music/music_tools.hpp"
#include "app/tools/python.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Execute fixes the output name, makes sure Python has mido, has the script write into a private
// folder, and commits the file once the script has succeeded. The musical arguments are not read
// here; musicPyPayload cleans them up.
class musicPyCompositionTool : public Tool {
 public:
  explicit musicPyCompositionTool(FileAccessPolicy policy) : policy(std::move(policy)) {}

  std::string Name() const override { return "compose_music_midi"; }
  std::string Description() const override {
    return fmt::format(
        "Compose a richer multi-track MIDI sketch in {} with a fuller range of General MIDI instruments for lead, "
        "chords, bass, pads, percussion, trailers, videos, and soundtrack ideas. Use list_music_instruments to browse "
        "the available sound palette and generate_beat_track for quick WAV or MP3 drum beats.",
        scopeDescription(policy));
  }
  OJson Schema() const override {
    // Only outputPath is required. The types are not relied on later: chordProgression is declared
    // as an array, yet chordList also takes plain text.
    return objectSchema(
        {
            {"outputPath", "string",
             "Where to save the MIDI file, such as song.mid. If no extension is given, .mid is used."},
            {"style", "string",
             "Optional style preset such as ambient, cinematic, pop, trap, edm, lofi, uplifting, brass band, or waltz "
             "(3/4)."},
            {"key", "string", "Optional musical key such as C, Dm, F#, or Bb."},
            {"tempo", "integer", "Optional BPM tempo. Defaults to 110."},
            {"bars", "integer", "Optional bar count. Defaults to 8."},
            {"mood", "string", "Optional mood guide such as warm, dark, hopeful, tense, playful, or dreamy."},
            {"leadInstrument", "string",
             "Optional General MIDI lead instrument name such as Lead 2 (sawtooth), Flute, Violin, or Electric Piano "
             "1."},
            {"chordInstrument", "string",
             "Optional chord or harmony instrument name such as Acoustic Grand Piano, String Ensemble 1, or Pad 2 "
             "(warm)."},
            {"bassInstrument", "string",
             "Optional bass instrument name such as Electric Bass (finger), Synth Bass 1, or Acoustic Bass."},
            {"padInstrument", "string",
             "Optional sustained backing instrument such as Pad 4 (choir), SynthStrings 1, or Voice Oohs."},
            {"drumKit", "string",
             "Optional drum feel like standard, trap, cinematic, electronic, house, lofi, or acoustic."},
            {"includeDrums", "boolean", "Whether to add a MIDI drum track. Defaults to true."},
            {"arrangement", "string",
             "Optional arrangement hint like intro-build-drop, loop, verse-chorus, trailer, underscore, or ambient "
             "bed."},
            {"chordProgression", "array",
             "Optional explicit chord progression such as [\"CM7\",\"Am7\",\"FM7\",\"G7\"].", "string"},
        },
        {"outputPath"});
  }

  base::Result<ToolResult> Execute(const base::Context& ctx, const OJson& args) override {
    std::string raw = base::trim(textArg(args, "outputPath"));
    if (raw.empty()) return base::fail("outputPath is required", base::ErrorKind::InvalidArgument);
    // Added before the path is resolved, so the policy judges the name that will be used: "song"
    // is checked as "song.mid".
    if (pathExtension(raw).empty()) raw += ".mid";
    auto output = resolvePath(policy, raw);
    if (!output) return base::fail(output.error());
    if (auto made = createOutputDir(policy, *output); !made) return base::fail(made.error());
    auto python = ensurePythonRequirements(ctx, {{"mido", "mido"}});
    if (!python) return base::fail(python.error());
    // The script names a file that is no MIDI file ".mid" after it; the staged name must be that one.
    std::string target = *output;
    // Only the test uses the lower-cased copy; the name keeps its case. "SONG.MIDI" stays as it
    // is, while "song.txt" becomes "song.txt.mid".
    std::string lower = base::toLowerAscii(target);
    if (!base::endsWith(lower, ".mid") && !base::endsWith(lower, ".midi")) target += ".mid";
    // Written into a private folder and moved in beneath the workspace.
    auto staged = StagedFiles::open(policy);
    if (!staged) return base::fail(staged.error());
    auto out = staged->output(target);
    if (!out) return base::fail(out.error());
    // The script gets the staged path, not the final one, so a run that fails midway leaves
    // nothing at the output.
    auto result = runPythonJSONTool(ctx, *python, policy.WorkingDir, "velunor_musicpy_tool.py", musicPyScript(),
                                    musicPyPayload(*out, args), 240);
    if (!result) return base::fail(staged->reveal(result.error()));
    // Must follow the error check above, since this is the step that puts the file in the
    // workspace.
    if (auto placed = staged->commit(); !placed) return base::fail(placed.error());
    // Changes the result in place, and has to come before the message is read so that the summary
    // is taken from the revealed text as well.
    staged->reveal(*result);
    // The type is checked before get, which would throw on a message that is not a string. A
    // missing or blank message gives the stock sentence below. The text is copied out, so moving
    // the result afterwards does not disturb the summary.
    std::string message = result->value("message", OJson()).is_string() ? (*result)["message"].get<std::string>() : "";
    std::string summary = base::isBlank(message) ? "Created the MIDI composition successfully." : message;
    return ToolResult{std::move(*result), std::move(summary)};
  }

 private:
  FileAccessPolicy policy;
};

// Returns a list of single chords, or null when no progression was given in a usable form. Array
// items are split too, so ["C G", "Am"] gives C, G, Am.
OJson chordList(const OJson& progression) {
  // A progression written as text ("G D Em C", "Am7, F | C") is its chords in order.
  std::vector<std::string> items;
  if (progression.is_string()) {
    items.push_back(progression.get<std::string>());
  } else if (progression.is_array()) {
    items = stringSliceValue(progression);
  } else {
    return nullptr;
  }
  OJson out = OJson::array();
  for (const auto& item : items) {
    std::string chord;
    // The added space acts as a final separator, so the last chord is stored without extra code
    // after the loop. In "Am7, F | C" several separators stand together, but the empty check skips
    // the gaps and gives Am7, F, C.
    for (char c : item + " ") {
      if (c == ' ' || c == ',' || c == '|' || c == '\t' || c == '\n') {
        if (!chord.empty()) out.push_back(chord);
        chord.clear();
      } else {
        chord.push_back(c);
      }
    }
  }
  // Text with nothing but separators counts as no progression and becomes null. An array without
  // chords stays an empty array, so the script can receive either form.
  if (progression.is_string() && out.empty()) return nullptr;
  return out;
}

}  // namespace

// Builds the script's whole input. The keys are what the script is handed, so renaming one here
// means changing the script as well.
OJson musicPyPayload(const std::string& outputPath, const OJson& args) {
  auto text = [&](const char* key) { return base::trim(textArg(args, key)); };
  std::string style = text("style");
  std::string lead = text("leadInstrument"), chords = text("chordInstrument"), bass = text("bassInstrument"),
              pad = text("padInstrument"), drums = text("drumKit");
  // Matches "brass" anywhere in the style, in any case, so "Brass Band" counts. Only parts left
  // empty are filled: a caller who names a Flute lead keeps it and still gets the Tuba bass.
  if (base::contains(base::toLowerAscii(style), "brass")) {
    if (lead.empty()) lead = "Trumpet";
    if (chords.empty()) chords = "Brass Section";
    if (bass.empty()) bass = "Tuba";
    if (pad.empty()) pad = "French Horn";
    if (drums.empty()) drums = "acoustic";
  }
  const OJson& progression = argValue(args, "chordProgression");
  // Drums are on when the argument is absent, which is why presence is tested separately. Once the
  // key is there, boolValue decides, even if the value is null.
  bool includeDrums = !(args.is_object() && args.contains("includeDrums")) || boolValue(argValue(args, "includeDrums"));
  // Tempo and bars are clamped rather than refused: a tempo of 300 becomes 200, and 0 bars becomes
  // 1. These limits differ from the beat tool's 180 BPM and 128 bars.
  return {
      {"outputPath", outputPath},
      {"style", style},
      {"key", text("key")},
      {"mood", text("mood")},
      {"arrangement", text("arrangement")},
      {"tempo", std::clamp<int64_t>(intValue(argValue(args, "tempo"), 110), 50, 200)},
      {"bars", std::clamp<int64_t>(intValue(argValue(args, "bars"), 8), 1, 64)},
      {"leadInstrument", lead},
      {"chordInstrument", chords},
      {"bassInstrument", bass},
      {"padInstrument", pad},
      {"drumKit", drums},
      {"includeDrums", includeDrums},
      {"chordProgression", chordList(progression)},
  };
}

const std::string& musicPyScript() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. C++ makes this first initialisation thread-safe.
  static const std::string script = std::string(embedded::music::compose_midi_py());
  return script;
}

std::shared_ptr<Tool> NewMusicPyCompositionTool(const FileAccessPolicy& policy) {
  return std::make_shared<musicPyCompositionTool>(policy);
}

// Repeats the name from Name() and the "outputPath" key as separate strings, so a rename in the
// class has to be made here too.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"compose_music_midi", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies& s) { return NewMusicPyCompositionTool(s.Policy); }, "",
                 {.MovesWorkingDir = {.Take = WorkingDirMove::Folder::OfFile, .Members = {"outputPath"}}}});
}

}  // namespace velunor::tools
