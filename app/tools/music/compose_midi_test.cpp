/*
 * Tests the MIDI composer from three sides: the files the tool writes, the payload built from a
 * call's arguments, and the script's helper functions. The first two tests run the tool in a
 * temporary folder and read its files back in a separate Python process, so notes, channels and
 * lengths are judged by mido. The payload test compares JSON in C++ only, and the last test
 * imports the script as a module and prints what its functions return. The Python steps need
 * /usr/bin/python3, and reading a file back also needs mido.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/music/music_tools.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// Runs Python code with the composer's script (imported from its file) as module `m`; the code
// prints JSON.
OJson withScript(const std::string& code) {
  // The family's folder, taken from the (absent) testdata path by name.
  std::string scripts = std::filesystem::path(VELUNOR_TESTDATA).parent_path().string() + "/scripts";
  // Slice assignment puts the scripts folder first on the import path, and dont_write_bytecode
  // keeps a __pycache__ folder out of the source tree.
  std::string prelude = "import json, sys\nsys.dont_write_bytecode = True\nsys.path[:0] = ['" + scripts +
                        "']\nimport compose_midi as m\n";
  std::string out = mediatest::runProgram({"/usr/bin/python3", "-c", prelude + code});
  // Parsing with exceptions off turns output that is not JSON into a discarded value, which the
  // caller has to test for before indexing.
  return OJson::parse(out, nullptr, false);
}

// What mido reads back: per track its programs, channels, note-on notes per bar and its length.
OJson readMIDI(const std::string& file) {
  // Delta times are summed to an absolute tick, and 1920 ticks (4 beats of 480) make a 4/4 bar: a
  // note at tick 2400 lands in bar "1". A bar without note starts gets no entry. Velocities
  // include those of 0, so a single value there also shows that no note is ended by a silent
  // note_on.
  return OJson::parse(mediatest::runProgram({"/usr/bin/python3", "-c", R"PY(
import json, sys, mido
song = mido.MidiFile(sys.argv[1])
tracks = []
for track in song.tracks:
    now, programs, channels, bars = 0, [], set(), {}
    for msg in track:
        now += msg.time
        if msg.type == "program_change":
            programs.append(msg.program)
        if msg.type == "note_on" and msg.velocity > 0:
            channels.add(msg.channel)
            bars.setdefault(str(now // 1920), []).append(msg.note)
    tracks.append({"programs": programs, "channels": sorted(channels), "bars": bars, "ticks": now,
                   "velocities": sorted({m.velocity for m in track if m.type == "note_on"})})
print(json.dumps({"tpb": song.ticks_per_beat, "tracks": tracks}))
)PY", file}), nullptr, false);
}

TEST(ComposeMusicMIDI, BrassBandAmbientAndNoDrums) {
  platform::TempDir work;
  auto tool = NewMusicPyCompositionTool({work.path(), false});
  auto res = tool->Execute(base::Context::background(), {{"outputPath", "song"}, {"style", "brass band"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // The call gave no extension; ".mid" is added and the relative path resolved in the temporary
  // folder.
  const std::string song = work.file("song.mid");
  EXPECT_EQ(res->result["outputPath"], song);
  EXPECT_EQ(res->result["chordProgression"], OJson({"C", "Am", "F", "G"}));
  EXPECT_EQ(res->result["drumKit"], "acoustic");
  EXPECT_EQ(res->summary, "Created a multi-track MIDI sketch at " + song + ".");
  OJson midi = readMIDI(song);
  EXPECT_EQ(midi["tpb"], 480);
  // Must stop the test on failure: the lines below index through a const reference, where a
  // missing element is undefined behaviour.
  ASSERT_EQ(midi["tracks"].size(), 6u);
  const OJson& t = midi["tracks"];
  // Programs count from 0: 56 is the trumpet, 61 the brass section, 58 the tuba, 60 the French
  // horn. The drum track sends no program change, as channel 9 (counted from 0) is General MIDI's
  // percussion channel.
  EXPECT_EQ(t[1]["programs"], OJson({56}));
  EXPECT_EQ(t[2]["programs"], OJson({61}));
  EXPECT_EQ(t[3]["programs"], OJson({58}));
  EXPECT_EQ(t[4]["programs"], OJson({60}));
  EXPECT_EQ(t[5]["programs"], OJson::array());
  EXPECT_EQ(t[5]["channels"], OJson({9}));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t[i]["channels"], OJson({i - 1}));
  // C, Am, F, G in octave 4.
  EXPECT_EQ(t[2]["bars"]["0"], OJson({60, 64, 67}));
  // Chords are stacked upwards from a root in 60 to 71 and not inverted, so Am may run past the
  // octave: 69, 72, 76.
  EXPECT_EQ(t[2]["bars"]["1"], OJson({69, 72, 76}));
  EXPECT_EQ(t[2]["bars"]["2"], OJson({65, 69, 72}));
  EXPECT_EQ(t[2]["bars"]["3"], OJson({67, 71, 74}));
  // The bass root lies two octaves below the chord's, 60 - 24 = 36; 43 is its fifth.
  EXPECT_EQ(t[3]["bars"]["0"], OJson({36, 36, 43, 36}));
  EXPECT_EQ(t[1]["velocities"], OJson({80}));
  // Every track spans the 8 bars; each drum bar starts on its bar line.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(t[i]["ticks"], 15360) << i;
  for (int bar = 0; bar < 8; ++bar) EXPECT_EQ(t[5]["bars"][std::to_string(bar)].front(), 36) << bar;
  // In General MIDI percussion 36 is a bass drum, 42 a closed hi-hat and 38 a snare. The list is
  // in file order, so it fixes the pattern too.
  EXPECT_EQ(t[5]["bars"]["0"], OJson({36, 42, 38, 42, 36, 42, 38, 42}));

  auto ambient = tool->Execute(base::Context::background(),
                               {{"outputPath", "amb.mid"}, {"style", "ambient"}, {"includeDrums", false}, {"mood", "dark"}});
  ASSERT_TRUE(ambient.has_value()) << ambient.error().message();
  OJson a = readMIDI(work.file("amb.mid"));
  // Without drums the track is left out, not written empty.
  ASSERT_EQ(a["tracks"].size(), 5u);
  EXPECT_EQ(a["tracks"][2]["bars"]["0"], OJson({60, 64, 67, 71}));
  EXPECT_EQ(a["tracks"][1]["velocities"], OJson({94}));
  // The lead plays root, fifth, third, fifth an octave above the chord: 60, 67, 64, 67, each plus
  // 12.
  EXPECT_EQ(a["tracks"][1]["bars"]["0"], OJson({72, 79, 76, 79}));

  // The blank list entry is dropped, which leaves one chord for two bars.
  auto cinematic = tool->Execute(base::Context::background(), {{"outputPath", "c.mid"}, {"drumKit", "Cinematic"},
                                                                {"chordProgression", {"Am7", " "}}, {"bars", 2}});
  ASSERT_TRUE(cinematic.has_value()) << cinematic.error().message();
  EXPECT_EQ(cinematic->result["chordProgression"], OJson({"Am7"}));
  // A progression written as text is played as written: G major in the first bar, not the style's C.
  auto text = tool->Execute(base::Context::background(), {{"outputPath", "t.mid"}, {"chordProgression", "G D Em C"},
                                                           {"bars", 4}, {"includeDrums", false}});
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(text->result["chordProgression"], OJson({"G", "D", "Em", "C"}));
  EXPECT_EQ(text->summary, "Created a multi-track MIDI sketch at " + work.file("t.mid") + ".");
  OJson c = readMIDI(work.file("c.mid"));
  EXPECT_EQ(c["tracks"][5]["ticks"], 3840);
  EXPECT_EQ(c["tracks"][5]["bars"]["1"], OJson({36, 49, 38, 49}));

  auto blank = tool->Execute(base::Context::background(), {{"outputPath", " "}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "outputPath is required");
}

// A 3/4 bar has 3 * 480 = 1440 ticks, so readMIDI, which divides by 1920, would sort notes into
// the wrong bars; this test brings its own reader.
TEST(ComposeMusicMIDI, AWaltzIsInThree) {
  platform::TempDir work;
  auto tool = NewMusicPyCompositionTool({work.path(), false});
  // mido's reading: the time signatures, and per track the beat (0, 1, 2 in a 3/4 bar) of every
  // note start and its length in ticks.
  auto beats = [](const std::string& file) {
    // Beats are pooled over all bars of a track: a note at tick 2160 gives 2160 % 1440 = 720, beat
    // 1.5. Track 0 is skipped for notes but still searched for time signatures.
    return OJson::parse(mediatest::runProgram({"/usr/bin/python3", "-c", R"PY(
import json, sys, mido
song = mido.MidiFile(sys.argv[1])
signatures = [[m.numerator, m.denominator] for t in song.tracks for m in t if m.type == "time_signature"]
tracks = []
for track in song.tracks[1:]:
    now, starts = 0, set()
    for msg in track:
        now += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            starts.add((now % 1440) / 480)
    tracks.append({"name": track.name, "beats": sorted(starts), "ticks": now})
print(json.dumps({"signatures": signatures, "tracks": tracks}))
)PY", file}), nullptr, false);
  };
  // The second case shows that a longer style name still means 3/4, whatever drum kit and bar
  // count come with it.
  const std::tuple<OJson, const char*> cases[] = {
      {{{"outputPath", "waltz.mid"}, {"style", "waltz"}}, "waltz.mid"},
      {{{"outputPath", "valse"}, {"style", "Valse lente"}, {"drumKit", "trap"}, {"bars", 6}}, "valse.mid"},
  };
  for (const auto& [args, file] : cases) {
    SCOPED_TRACE(file);
    auto res = tool->Execute(base::Context::background(), args);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->result["timeSignature"], "3/4");
    OJson got = beats(work.file(file));
    EXPECT_EQ(got["signatures"], OJson({{3, 4}}));
    // 8 mirrors the payload's default for a call without "bars".
    int bars = args.value("bars", 8);
    // JSON numbers compare by value, so the whole beats here equal Python's 0.0, 1.0 and 2.0.
    std::map<std::string, OJson> want = {{"Lead", {0, 0.5, 1, 1.5, 2, 2.5}}, {"Chords", {1, 2}},
                                         {"Bass", {0}}, {"Pad", {0}}, {"Drums", {0, 1, 2}}};
    ASSERT_EQ(got["tracks"].size(), want.size());
    for (const auto& t : got["tracks"]) {
      // For a name not in the map, operator[] yields null, so an unexpected track fails here.
      EXPECT_EQ(t["beats"], want[t["name"].get<std::string>()]) << t.dump();
      EXPECT_EQ(t["ticks"], bars * 1440) << t.dump();
    }
  }
  auto plain = tool->Execute(base::Context::background(), {{"outputPath", "w.mid"}, {"style", "Waltz"}, {"bars", 1}});
  ASSERT_TRUE(plain.has_value());
  // The result reports the whole progression although only one bar was asked for.
  EXPECT_EQ(plain->result["chordProgression"], OJson({"C", "F", "G7", "C"}));

  // Other styles say their 4/4.
  ASSERT_TRUE(tool->Execute(base::Context::background(), {{"outputPath", "pop.mid"}, {"style", "pop"}}));
  EXPECT_EQ(beats(work.file("pop.mid"))["signatures"], OJson({{4, 4}}));
}

TEST(ComposeMusicMIDI, Payload) {
  // Shows the defaults and their precedence: the caller's Flute stays, while the other three
  // instruments come from the style, recognised despite its capitals and outer blanks.
  OJson base = musicPyPayload("/w/s.mid", {{"style", " Brass Band "}, {"leadInstrument", "Flute"}});
  EXPECT_EQ(base, (OJson{{"outputPath", "/w/s.mid"}, {"style", "Brass Band"}, {"key", ""}, {"mood", ""},
                         {"arrangement", ""}, {"tempo", 110}, {"bars", 8}, {"leadInstrument", "Flute"},
                         {"chordInstrument", "Brass Section"}, {"bassInstrument", "Tuba"}, {"padInstrument", "French Horn"},
                         {"drumKit", "acoustic"}, {"includeDrums", true}, {"chordProgression", nullptr}}));
  // Tempo is held to 50 to 200 and bars to at most 64, while bars given as text falls back to 8. A
  // null includeDrums turns drums off, though a missing one leaves them on. Chord text splits at
  // blanks, tabs, commas and "|", inside list items too. Blank text or a number gives null, but an
  // empty list stays an empty list.
  struct Case {
    OJson args;
    const char* key;
    OJson want;
  } cases[] = {
      {{{"tempo", 20}}, "tempo", 50},          {{{"tempo", 500.9}}, "tempo", 200},  {{{"bars", 100}}, "bars", 64},
      {{{"bars", "4"}}, "bars", 8},            {{{"includeDrums", "false"}}, "includeDrums", false},
      {{{"includeDrums", nullptr}}, "includeDrums", false}, {{{"includeDrums", true}}, "includeDrums", true},
      {{{"chordProgression", "G D Em C"}}, "chordProgression", OJson({"G", "D", "Em", "C"})},
      {{{"chordProgression", " Am7, F |C\tG7 "}}, "chordProgression", OJson({"Am7", "F", "C", "G7"})},
      {{{"chordProgression", OJson({"Am7 F", " ", "C"})}}, "chordProgression", OJson({"Am7", "F", "C"})},
      {{{"chordProgression", "  "}}, "chordProgression", nullptr},
      {{{"chordProgression", 4}}, "chordProgression", nullptr},
      {{{"chordProgression", OJson::array()}}, "chordProgression", OJson::array()},
      {{{"style", "pop"}}, "leadInstrument", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(musicPyPayload("/w/s.mid", c.args)[c.key], c.want) << c.args.dump();
}

TEST(ComposeMusicMIDI, ChordsKeysProgramsAndNames) {
  // keys is indexed by key alone; keys2 puts the style in front, so that one key can be tried with
  // several styles. The -1 given to program_for is its answer for no match.
  OJson r = withScript(R"PY(
chords = {n: m.chord_notes(n, 4) for n in ["CM7", "Am7", "DM", "DMM7", "G7sus", "Bb", "F#m", "Hm", "", "Cdim", "Caug", "Cmaj7", "G7", "bb"]}
keys = {k: m.choose_progression(s, mo, k) for s, mo, k in [("pop", "", "G"), ("pop", "", "Dm"), ("pop", "", "cmaj"), ("lofi", "", "F"), ("x", "tense", ""), ("x", "hopeful", "Eb"), ("x", "", "")]}
keys2 = {s + " " + k: m.choose_progression(s, mo, k) for s, mo, k in [("cinematic", "", "G"), ("trap", "", "Em"), ("x", "tense", "C"), ("pop", "", "Bb major"), ("pop", "", "F#m"), ("pop", "", "zz")]}
programs = {n: m.program_for(n, -1) for n in ["Violin", "electric piano", "Honky-tonk Piano", "FX 8 (sci-fi)", "Lead 8 (bass + lead)", "kazoo", ""]}
names = {n: m.normalize(n) for n in ["  Pad_1 (New-Age) ", "Lead 8 (bass + lead)", "a,b.c'd"]}
print(json.dumps({"chords": chords, "keys": keys, "keys2": keys2, "programs": programs, "names": names}))
)PY");
  ASSERT_TRUE(r.is_object()) << r.dump();
  const OJson& ch = r["chords"];
  EXPECT_EQ(ch["CM7"], OJson({60, 64, 67, 71}));
  EXPECT_EQ(ch["Am7"], OJson({69, 72, 76, 79}));
  EXPECT_EQ(ch["DM"], OJson({62, 65, 69}));
  EXPECT_EQ(ch["DMM7"], OJson({62, 65, 69, 72}));
  // The fourth replaces the third, 67 + 5 = 72, and no seventh is sounded.
  EXPECT_EQ(ch["G7sus"], OJson({67, 72, 74}));
  EXPECT_EQ(ch["Bb"], OJson({70, 74, 77}));
  EXPECT_EQ(ch["bb"], OJson({70, 74, 77}));
  EXPECT_EQ(ch["F#m"], OJson({66, 69, 73}));
  // H is not taken as a root and falls back to C, while the "m" still makes the chord minor.
  EXPECT_EQ(ch["Hm"], OJson({60, 63, 67}));
  EXPECT_EQ(ch[""], OJson({60, 64, 67}));
  EXPECT_EQ(ch["Cdim"], OJson({60, 63, 66}));
  EXPECT_EQ(ch["Caug"], OJson({60, 64, 68}));
  EXPECT_EQ(ch["Cmaj7"], OJson({60, 64, 67, 71}));
  EXPECT_EQ(ch["G7"], OJson({67, 71, 74, 77}));

  const OJson& k = r["keys"];
  // The whole progression moves into the key, each chord keeping its quality; a minor key takes a
  // major progression's relative minor; C major and what is no key leave it as the style writes it.
  EXPECT_EQ(k["G"], OJson({"G", "D", "Em", "C"}));
  // Dm shifts by its relative major F, 5 semitones up: C, G, Am, F becomes F, C, Dm, Bb.
  EXPECT_EQ(k["Dm"], OJson({"F", "C", "Dm", "Bb"}));
  EXPECT_EQ(k["cmaj"], OJson({"C", "G", "Am", "F"}));
  EXPECT_EQ(k["F"], OJson({"FM7", "Em7", "Am7", "D7"}));
  EXPECT_EQ(k[""], OJson({"C", "Am", "F", "G"}));
  EXPECT_EQ(k["Eb"], OJson({"EbM7", "Cm7", "AbM7", "Bb7"}));
  EXPECT_EQ(r["keys2"]["cinematic G"], OJson({"Em", "C", "G", "D"}));
  EXPECT_EQ(r["keys2"]["trap Em"], OJson({"Em", "C", "G", "D"}));
  EXPECT_EQ(r["keys2"]["x C"], OJson({"Cm", "Ab", "Eb", "Bb"}));
  EXPECT_EQ(r["keys2"]["pop Bb major"], OJson({"Bb", "F", "Gm", "Eb"}));
  EXPECT_EQ(r["keys2"]["pop F#m"], OJson({"A", "E", "F#m", "D"}));
  EXPECT_EQ(r["keys2"]["pop zz"], OJson({"C", "G", "Am", "F"}));

  const OJson& p = r["programs"];
  EXPECT_EQ(p["Violin"], 40);
  // Part of a name is enough; 4 is the first of the two numbered electric pianos.
  EXPECT_EQ(p["electric piano"], 4);
  EXPECT_EQ(p["Honky-tonk Piano"], 3);
  EXPECT_EQ(p["FX 8 (sci-fi)"], 103);
  EXPECT_EQ(p["Lead 8 (bass + lead)"], 87);
  EXPECT_EQ(p["kazoo"], -1);
  // An empty name must count as no match, though it is a substring of every name.
  EXPECT_EQ(p[""], -1);

  EXPECT_EQ(r["names"]["  Pad_1 (New-Age) "], "pad 1 new age");
  // Here "." and "'" become blanks, whereas normalizeMusicInstrumentName drops them, so the two
  // normalisers are not interchangeable.
  EXPECT_EQ(r["names"]["a,b.c'd"], "a b c d");
}

}  // namespace
}  // namespace velunor::tools
