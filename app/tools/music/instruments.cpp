// "list_music_instruments": the General MIDI families and their program names, plus the brass-band
// parts, filtered by an optional family word.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/music/music_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {

namespace {

// Turns each family into an object member whose value is the array of its names, in catalogue
// order.
OJson catalogJSON(const instrumentCatalog& c) {
  OJson out = OJson::object();
  for (const auto& [k, v] : c) out[k] = v;
  return out;
}

// Holds no state: each call builds the catalogue and the aliases anew. A family that is not found
// is still a successful Result, marked by "ok": false, so callers have to look at that field.
class musicInstrumentCatalogTool : public Tool {
 public:
  std::string Name() const override { return "list_music_instruments"; }
  std::string Description() const override {
    return "List Velunor's available General MIDI instrument families and names so any model can choose the right "
           "sound palette for music, voice-backed videos, trailers, and sound design.";
  }
  // The sample words all resolve: piano, guitar, synth lead, strings, brass, ethnic and sound
  // effects through family names, the other five through the aliases. A word added here needs one
  // of the two.
  OJson Schema() const override {
    return objectSchema({{"family", "string",
                          "Optional family filter like piano, guitar, synth lead, strings, brass, woodwind, percussion, "
                          "drums, ethnic, choir, orchestral, or sound effects."}});
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    instrumentCatalog families = generalMIDIFamilies();
    instrumentCatalog aliases = musicInstrumentFamilyAliases();
    // Normalised once here, because the alias keys and the family names below are compared in that
    // same form. This form is also what the answer returns as "family".
    std::string q = normalizeMusicInstrumentName(textArg(args, "family"));
    instrumentCatalog selected;
    // No filter means the whole catalogue.
    if (q.empty()) {
      selected = families;
    } else {
      std::set<std::string> match = {q};
      // An alias has to equal the whole query, unlike a family name, which may also match in part.
      if (auto alias = aliases.find(q); alias != aliases.end()) {
        // Alias targets are written as display names, so they are normalised before they can equal
        // n below.
        for (const auto& f : alias->second) match.insert(normalizeMusicInstrumentName(f));
      }
      for (const auto& [name, instruments] : families) {
        std::string n = normalizeMusicInstrumentName(name);
        // Containment is tried both ways: "brass" is found in "brass band", and "electric synth
        // lead" contains "synth lead". Alias hits and partial hits add up, so "bass guitar"
        // selects both Bass and Guitar. The display name is the key, so a family appears once
        // however many tests it passes.
        if (match.count(n) || base::contains(n, q) || base::contains(q, n)) selected[name] = instruments;
      }
    }
    // Can only happen with a filter, since the full catalogue is never empty. The answer lists the
    // families and aliases, so that the caller can choose again.
    if (selected.empty()) {
      return ToolResult{{{"aliases", catalogJSON(aliases)},
                         {"availableFamily", keysFromInstrumentCatalog(families)},
                         {"family", q},
                         {"ok", false}},
                        "That instrument family was not found in the built-in music catalog."};
    }
    // Counts the selected families, not the whole catalogue: 2 for "brass".
    size_t n = selected.size();
    return ToolResult{{{"aliases", catalogJSON(aliases)},
                       {"families", catalogJSON(selected)},
                       {"family", q},
                       {"familyList", keysFromInstrumentCatalog(families)},
                       {"ok", true}},
                      fmt::format("Loaded {} built-in instrument families for Velunor music tools.", n)};
  }
};

}  // namespace

// Order inside a family matters: apart from Brass Band, the lists follow the General MIDI program
// order. Tuba is at index 2 of the eighth General MIDI family, so its program is 7 * 8 + 2 = 58,
// counted from 0. The order of the families themselves is lost, as the map sorts them by name.
// Brass Band is an addition whose entries mostly name the General MIDI instrument to use in their
// place.
instrumentCatalog generalMIDIFamilies() {
  return {
      {"Piano", {"Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
                 "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi"}},
      {"Chromatic Percussion",
       {"Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer"}},
      {"Organ", {"Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion",
                 "Harmonica", "Tango Accordion"}},
      {"Guitar", {"Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
                  "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar",
                  "Guitar Harmonics"}},
      {"Bass", {"Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
                "Slap Bass 2", "Synth Bass 1", "Synth Bass 2"}},
      {"Strings", {"Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp",
                   "Timpani"}},
      {"Ensemble", {"String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs",
                    "Voice Oohs", "Synth Voice", "Orchestra Hit"}},
      {"Brass", {"Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "SynthBrass 1",
                 "SynthBrass 2"}},
      {"Brass Band", {"Cornet lead (use Trumpet)", "Solo Horn (use French Horn)", "Tenor Horn section (use French Horn)",
                      "Baritone Horn (use Trombone)", "Euphonium (use Trombone)", "Trombone line", "Bass Tuba",
                      "Grand Brass Ensemble (use Brass Section)"}},
      {"Reed", {"Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet"}},
      {"Pipe", {"Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina"}},
      {"Synth Lead", {"Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
                      "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)"}},
      {"Synth Pad", {"Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
                     "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)"}},
      {"Synth Effects", {"FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
                         "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)"}},
      {"Ethnic", {"Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai"}},
      {"Percussive", {"Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
                      "Reverse Cymbal"}},
      {"Sound Effects", {"Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter",
                         "Applause", "Gunshot"}},
  };
}

// Keys have to be in normalised form, lower case with single blanks, or Execute's lookup cannot
// find them; plurals therefore get entries of their own. Each target must name a family from
// generalMIDIFamilies, since one that matches none would add nothing and raise no error.
instrumentCatalog musicInstrumentFamilyAliases() {
  const std::vector<std::string> percussion = {"Percussive", "Chromatic Percussion"};
  const std::vector<std::string> woodwind = {"Reed", "Pipe"};
  const std::vector<std::string> wind = {"Reed", "Pipe", "Brass"};
  const std::vector<std::string> orchestra = {"Strings", "Ensemble", "Brass", "Reed", "Pipe", "Percussive"};
  const std::vector<std::string> synth = {"Synth Lead", "Synth Pad", "Synth Effects"};
  const std::vector<std::string> fx = {"Synth Effects", "Sound Effects"};
  const std::vector<std::string> choir = {"Ensemble", "Synth Pad"};
  return {
      {"drums", percussion},     {"percussion", percussion}, {"woodwind", woodwind}, {"woodwinds", woodwind},
      {"wind", wind},            {"winds", wind},            {"orchestra", orchestra}, {"orchestral", orchestra},
      {"synth", synth},          {"synths", synth},          {"fx", fx},             {"effects", fx},
      {"choir", choir},          {"vocals", choir},
  };
}

// Normalising a second time changes nothing. Only ASCII letters are lower-cased, and other signs
// stay: "Lead 8 (bass + lead)" becomes "lead 8 bass + lead".
std::string normalizeMusicInstrumentName(std::string_view name) {
  std::string out;
  for (char c : base::toLowerAscii(base::trimSpace(name))) {
    // Dropped without leaving a blank, so "Mary's" becomes "marys" and not two words.
    if (c == '(' || c == ')' || c == '.' || c == '\'') continue;
    if (c == '_' || c == '-') c = ' ';
    out.push_back(c);
  }
  // Splitting and joining again closes the gaps made by replaced signs; text with no words left,
  // such as "( )", ends up empty.
  auto words = base::fields(out);
  std::vector<std::string> parts(words.begin(), words.end());
  return base::join(parts, " ");
}

// A name sorts before a longer one that starts with it, so "Brass" precedes "Brass Band".
std::vector<std::string> keysFromInstrumentCatalog(const instrumentCatalog& catalog) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : catalog) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Takes no FileAccessPolicy, unlike the other factories, because the tool touches no files.
std::shared_ptr<Tool> NewMusicInstrumentCatalogTool() { return std::make_shared<musicInstrumentCatalogTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  // The name repeats what Name() returns, so a rename has to change both.
  catalogue.add({"list_music_instruments", ToolGroup::Workspace, ToolCategory::Creative,
                 [](const ToolSupplies&) { return NewMusicInstrumentCatalogTool(); }});
}

}  // namespace velunor::tools
