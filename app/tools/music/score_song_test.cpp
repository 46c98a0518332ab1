/*
 * Runs the song tools on small generated recordings and MIDI files, then checks pieces of their
 * Python helpers directly. Inputs are written to a temporary folder, the tools are called with
 * names relative to it, and the outputs are read back from disk with mido or probed as media. Two
 * tests swap folders for links while the tools run. The last tests need no recording: they check
 * the payload limits and import the helper scripts as modules. The tests need python3 with mido
 * and numpy, and ffmpeg.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/music/music_tools.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using mediatest::ffmpeg;

// The extra arguments reach the code as sys.argv[1] onwards. Parsing is set not to throw, so
// output that isn't JSON gives a discarded value, which the callers catch with is_object().
// Snippets that just make files print "{}" to stay parseable.
OJson python(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return OJson::parse(mediatest::runProgram(argv), nullptr, false);
}

// Runs code with a script of scripts/ imported from its file as module `m` (no bytecode cache is
// written into the source tree).
OJson withModule(const std::string& module, const std::string& code) {
  // The family's folder, taken from the (absent) testdata path by name.
  std::filesystem::path dir = std::filesystem::path(VELUNOR_TESTDATA).parent_path();
  // Both script folders go to the front of sys.path, so they win over an installed module of the
  // same name. The bytecode switch has to be set before the import, since that is when a cache
  // would be written.
  return python("import json, sys\nsys.dont_write_bytecode = True\nsys.path[:0] = ['" + (dir / "scripts").string() +
                "', '" + (dir.parent_path() / "scripts").string() + "']\nimport " + module + " as m\n" + code);
}

// The note-ons of a MIDI file: ticks per beat, [note, velocity] pairs and the tempos.
OJson readMIDI(const std::string& file) {
  // A note_on with velocity 0 is a release in MIDI, so the filter leaves it out. Each tempo is a
  // pair of track index and microseconds per beat, so 500000 means 120 BPM.
  return python(R"PY(
import json, sys, mido
s = mido.MidiFile(sys.argv[1])
notes = [[m.note, m.velocity] for t in s.tracks for m in t if m.type == "note_on" and m.velocity > 0]
tempos = [[i, m.tempo] for i, t in enumerate(s.tracks) for m in t if m.type == "set_tempo"]
print(json.dumps({"tpb": s.ticks_per_beat, "notes": notes, "tempos": tempos, "tracks": len(s.tracks)}))
)PY", {file});
}

// Three 0.5-s tones (A4, C5, E5), each followed by 0.2 s of silence.
void makeSong(const std::string& path) {
  std::string parts;
  std::vector<std::string> args;
  // These pitches are MIDI notes 69, 72 and 76, the numbers expected in the guide.
  for (const char* f : {"440", "523.25", "659.26"}) {
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("sine=frequency=") + f + ":duration=0.5,apad=pad_dur=0.2"});
  }
  // concat joins the three inputs into one audio stream. ffmpeg picks the format from the ending
  // of the path, so the same helper makes song.mp3 and song.wav.
  args.insert(args.end(), {"-filter_complex", "[0][1][2]concat=n=3:v=0:a=1", path});
  ffmpeg(args);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own work folder.
// The tools get that folder in their policy, which is why arguments can be relative while results
// hold full paths.
class SongTools : public ::testing::Test {
 protected:
  base::Result<ToolResult> variation(const OJson& args) {
    return NewSongVariationTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  base::Result<ToolResult> score(const OJson& args) {
    return NewScoreSongTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  platform::TempDir work;
};

// Gives nothing but the input path, so the default names, tempo and preview are exercised through
// both steps.
TEST_F(SongTools, VariationOfARecording) {
  makeSong(work.file("song.mp3"));
  auto res = variation({{"inputPath", "song.mp3"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const OJson& r = res->result;
  // Stops the test on failure, because the checks below index into fields that a failed run
  // doesn't have. The dump shows the error the step reported.
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(res->summary, "Created a lighter song variation from the uploaded audio successfully.");
  EXPECT_EQ(r["sourcePath"], work.file("song.mp3"));
  EXPECT_EQ(r["guideMidiPath"], work.file("song-guide.mid"));
  EXPECT_EQ(r["guideResult"]["notes"], 3);
  EXPECT_EQ(r["guideResult"]["tempo"], 110);
  EXPECT_EQ(r["guideResult"]["instrument"], "piano");
  EXPECT_TRUE(base::contains(r["guideResult"]["analysisPath"].get<std::string>(), "/velunor-audio-midi-"));
  // The result still names the analysis file, but the file itself must be gone once the tool has
  // returned.
  EXPECT_FALSE(platform::fileExists(r["guideResult"]["analysisPath"]));
  EXPECT_EQ(r["variation"]["midiOutputPath"], work.file("song-variation.mid"));
  EXPECT_EQ(r["variation"]["audioOutputPath"], work.file("song-variation.wav"));
  EXPECT_EQ(r["variation"]["noteCount"], 3);

  OJson guide = readMIDI(work.file("song-guide.mid"));
  EXPECT_EQ(guide["tpb"], 480);
  // Pairs of note and velocity, in the order played: the three tones must come out as exactly
  // three notes, without extra ones from the silences between them.
  EXPECT_EQ(guide["notes"], OJson({{69, 86}, {72, 86}, {76, 86}}));
  OJson preview = mediatest::stream(mediatest::probe(work.file("song-variation.wav")), "audio");
  // ffprobe reports the sample rate as a string and the channels as a number, hence the two kinds
  // of default. A missing field then fails the check instead of throwing.
  EXPECT_EQ(preview.value("sample_rate", ""), "22050");
  EXPECT_EQ(preview.value("channels", 0), 1);
}

// With no silence between the tones, pitch alone can separate the notes. E4 to F4 is the hard
// step: one semitone, the same size as the wobble the tracker smooths away.
TEST_F(SongTools, VariationKeepsLegatoSemitoneStepsApart) {
  // C4 D4 E4 F4 G4, 0.4 s each, played without a break.
  std::vector<std::string> args;
  for (const char* f : {"261.63", "293.66", "329.63", "349.23", "392.00"}) {
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("sine=frequency=") + f + ":duration=0.4"});
  }
  args.insert(args.end(), {"-filter_complex", "[0][1][2][3][4]concat=n=5:v=0:a=1", work.file("scale.wav")});
  ffmpeg(args);
  auto res = variation({{"inputPath", "scale.wav"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  ASSERT_EQ(res->result["ok"], true) << res->result.dump();
  // Reads the final variation, not the guide, so the notes must survive both steps. Velocities are
  // dropped, as pitch and order are what matter here.
  OJson midi = readMIDI(work.file("scale-variation.mid")), notes = OJson::array();
  for (const auto& n : midi["notes"]) notes.push_back(n[0]);
  EXPECT_EQ(notes, OJson({60, 62, 64, 65, 67}));
}

TEST_F(SongTools, VariationFailuresStopAtTheStepThatFailed) {
  mediatest::makeTone(work.file("quiet.wav"), 440, 22050, 0.5);
  ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "1", work.file("silent.wav")});
  // Silence is valid audio, so it gets as far as note detection and ends in an error. The
  // unreadable file below fails earlier and gives a result with ok false instead.
  auto silent = variation({{"inputPath", "silent.wav"}});
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(base::contains(silent.error().message(), "No strong melodic notes were detected.")) << silent.error().message();

  // Not audio, with a guide of an earlier run beside it.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("notes.mp3"), "plain text").has_value());
  // The old guide sits at the default guide path. If the score step ran after the failure, it
  // would pick this file up, and the missing "variation" key shows that it didn't.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("notes-guide.mid"), "old").has_value());
  auto bad = variation({{"inputPath", "notes.mp3"}});
  ASSERT_TRUE(bad.has_value()) << bad.error().message();
  EXPECT_EQ(bad->result["ok"], false);
  EXPECT_TRUE(base::startsWith(bad->result.value("error", ""), "prepare audio for MIDI conversion: exit status"))
      << bad->result.dump();
  EXPECT_EQ(bad->result["guideResult"]["ok"], false);
  EXPECT_FALSE(bad->result.contains("variation"));
  EXPECT_EQ(bad->summary, "Velunor could not prepare the source audio for MIDI conversion.");
  EXPECT_FALSE(platform::fileExists(work.file("notes-variation.mid")));
  EXPECT_FALSE(platform::fileExists(work.file("notes-variation.wav")));

  auto missing = variation({{"inputPath", "gone.mp3"}});
  ASSERT_TRUE(missing.has_value());
  // Compares the whole object, so the early return must not carry guide or variation fields.
  EXPECT_EQ(missing->result, (OJson{{"error", "input file does not exist: " + work.file("gone.mp3")}, {"ok", false}}));
  EXPECT_EQ(missing->summary, "The uploaded audio file could not be found.");
  // A lone space is trimmed to nothing and counts as missing.
  auto blank = variation({{"inputPath", " "}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "inputPath is required");

  // The guide step's clamps and its own folder; the variation files go beside the guide.
  ASSERT_TRUE(platform::makeDirs(work.file("out")).has_value());
  makeSong(work.file("song.wav"));
  // The tempo of 400 is clamped to 220 before the guide step. The guide is called g.mid, yet the
  // variation files take their name from song.wav.
  auto moved = variation({{"inputPath", "song.wav"}, {"guideMidiPath", "out/g.mid"}, {"tempo", 400}});
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved->result["guideResult"]["tempo"], 220);
  EXPECT_TRUE(platform::fileExists(work.file("out/song-variation.mid")));
  EXPECT_TRUE(platform::fileExists(work.file("out/song-variation.wav")));
}

TEST_F(SongTools, ScoreFromMIDIAndNotation) {
  // Note 120 on the melody and 36 on the drum channel, two tempo events, one unmatched note-off.
  python(R"PY(
import sys, mido
s = mido.MidiFile(ticks_per_beat=96)
t = mido.MidiTrack()
t.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))
t.append(mido.Message("note_on", note=120, velocity=90, time=0))
t.append(mido.Message("note_off", note=120, velocity=0, time=96))
t.append(mido.Message("note_off", note=50, velocity=0, time=0))
t.append(mido.MetaMessage("set_tempo", tempo=700000, time=0))
t.append(mido.Message("note_on", channel=9, note=36, velocity=80, time=0))
t.append(mido.Message("note_on", channel=9, note=36, velocity=0, time=48))
s.tracks.append(t)
plain = mido.MidiFile(ticks_per_beat=96)
p = mido.MidiTrack()
p.append(mido.Message("note_on", note=60, velocity=64, time=0))
p.append(mido.Message("note_off", note=60, velocity=0, time=96))
plain.tracks.append(p)
s.save(sys.argv[1]); plain.save(sys.argv[2])
print("{}")
)PY", {work.file("score.mid"), work.file("plain.kar")});

  // The "out" folder doesn't exist yet, so this also covers making it. The payload trims the
  // waveform but keeps its case; the lower-case "square" in the result comes from the script.
  auto res = score({{"inputPath", "score.mid"}, {"midiOutputPath", "out/a.mid"}, {"transposeSemitones", 12},
                    {"audioOutputPath", "out/a.wav"}, {"waveform", " Square "}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->summary, "Built a playable song from the uploaded score successfully.");
  // The note-off for 50 has no matching note-on and must not be counted.
  EXPECT_EQ(res->result["noteCount"], 2);
  EXPECT_EQ(res->result["waveform"], "square");
  EXPECT_EQ(res->result["inputPath"], work.file("score.mid"));
  EXPECT_EQ(res->result["midiOutputPath"], work.file("out/a.mid"));
  EXPECT_EQ(res->result["audioOutputPath"], work.file("out/a.wav"));
  // No tempo asked: the score's own, 150 then about 86 BPM, stay.
  EXPECT_EQ(res->result["tempo"], 150);
  OJson a = readMIDI(work.file("out/a.mid"));
  EXPECT_EQ(a["tpb"], 96);
  // 120 + 12 would be 132, above MIDI's highest note, so it stops at 127. The drum note is shifted
  // as well, from 36 to 48.
  EXPECT_EQ(a["notes"], OJson({{127, 90}, {48, 80}}));
  EXPECT_EQ(a["tempos"], OJson({{0, 400000}, {0, 700000}}));
  // The preview lasts as the score's tempos say: a beat at 150 and half a beat at 86, plus the tail.
  EXPECT_NEAR(res->result["durationSeconds"].get<double>(), 0.4 + 0.35 + 0.5, 0.02);
  auto asked = score({{"inputPath", "score.mid"}, {"midiOutputPath", "out/b.mid"}, {"tempo", 120}});
  ASSERT_TRUE(asked.has_value()) << asked.error().message();
  EXPECT_EQ(asked->result["tempo"], 120);
  // An asked tempo replaces the value of every tempo event and keeps the events themselves: both
  // become 60,000,000 / 120 = 500000.
  EXPECT_EQ(readMIDI(work.file("out/b.mid"))["tempos"], OJson({{0, 500000}, {0, 500000}}));
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("out/a.wav")), "audio").value("sample_rate", ""), "22050");

  auto plain = score({{"inputPath", "plain.kar"}, {"midiOutputPath", "p.mid"}, {"tempo", 10}});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  // The override of 10 is raised to the lower limit of 40.
  EXPECT_EQ(plain->result["tempo"], 40);
  EXPECT_EQ(plain->result["audioOutputPath"], "");
  OJson p = readMIDI(work.file("p.mid"));
  // The input has one track and no tempo event. The output has two tracks, with the tempo in the
  // first: 60,000,000 / 40 = 1500000.
  EXPECT_EQ(p["tracks"], 2);
  EXPECT_EQ(p["tempos"], OJson({{0, 1500000}}));

  // Without music21 a notation file is refused; MIDI needed mido alone.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("tune.xml"), "<score-partwise/>").has_value());
  // The package check comes before the script runs, so the nearly empty XML is never parsed. This
  // part counts on music21 not being installed for the Python in use.
  auto xml = score({{"inputPath", "tune.xml"}, {"midiOutputPath", "tune.mid"}});
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(xml->result["ok"], false);
  EXPECT_TRUE(base::startsWith(xml->result.value("error", ""), "install python package music21: no pinned version"))
      << xml->result.dump();
  // Even a refusal names the resolved output path, and an empty string for the preview nobody
  // asked for.
  EXPECT_EQ(xml->result["midiOutputPath"], work.file("tune.mid"));
  EXPECT_EQ(xml->result["audioOutputPath"], "");
  EXPECT_EQ(xml->summary, "Score-to-song rendering needs Python plus music notation support on this machine.");

  // A stand-in music21 that writes one fixed note: the intermediate file's name and the read-back.
  platform::TempDir stub("velunor-music21-stub-");
  ASSERT_TRUE(platform::makeDirs(stub.file("music21")).has_value());
  // Offers just the calls this test needs: converter.parse, and a write that saves a MIDI file at
  // the path it is given. The XML content has no influence on the note.
  ASSERT_TRUE(platform::writeFileAtomic(stub.file("music21/__init__.py"), R"PY(
import mido
class _Score:
    def write(self, kind, fp):
        s = mido.MidiFile()
        t = mido.MidiTrack()
        t.append(mido.Message("note_on", note=64, velocity=70, time=0))
        t.append(mido.Message("note_off", note=64, velocity=0, time=480))
        s.tracks.append(t)
        s.save(fp)
class converter:
    @staticmethod
    def parse(path):
        return _Score()
)PY").has_value());
  // Set before the call because Python reads PYTHONPATH when it starts. The request refused above
  // now finds the package and goes through.
  platform::ScopedEnv pythonPath("PYTHONPATH", stub.path());
  auto stubbed = score({{"inputPath", "tune.xml"}, {"midiOutputPath", "tune.mid"}});
  ASSERT_TRUE(stubbed.has_value()) << stubbed.error().message();
  EXPECT_EQ(stubbed->result["noteCount"], 1);
  // The notation's MIDI copy is named after the output, tune.mid giving tune.source.mid. Finding
  // it in the work folder shows that commit places files the caller never named.
  EXPECT_EQ(readMIDI(work.file("tune.source.mid"))["notes"], OJson({{64, 70}}));
  EXPECT_EQ(readMIDI(work.file("tune.mid"))["notes"], OJson({{64, 70}}));

  // The input exists, so the blank output path is the sole reason for the refusal.
  auto unknown = score({{"inputPath", "tune.xml"}, {"midiOutputPath", " "}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "midiOutputPath is required");
  auto missing = score({{"inputPath", "gone.mid"}, {"midiOutputPath", "x.mid"}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->summary, "The uploaded score file could not be found.");
}

// The output folders swapped with a link to the outside while the script writes the MIDI file and
// the preview beside it: nothing lands outside.
TEST_F(SongTools, ScoreNeverWritesThroughASwappedFolder) {
  // Written before the swapping starts, and outside the folder that gets swapped, so the input can
  // always be read and the race concerns the outputs alone.
  python(R"PY(
import sys, mido
s = mido.MidiFile()
t = mido.MidiTrack()
t.append(mido.Message("note_on", note=60, velocity=64, time=0))
t.append(mido.Message("note_off", note=60, velocity=0, time=240))
s.tracks.append(t)
s.save(sys.argv[1])
print("{}")
)PY", {work.file("s.mid")});
  platform::TempDir outside;
  std::filesystem::create_directories(work.file("d"));
  // The link lives inside the work folder but leads outside it. Once it trades places with "d", a
  // plain write to d/o0.mid would land in the outside folder.
  std::filesystem::create_directory_symlink(outside.path(), work.file("l"));
  {
    // The inner block ends the swapper's life before the checks, so the outside folder is
    // inspected at rest and "d" can be used normally again.
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    for (int i = 0; i < 10; ++i) {
      // A new name per round keeps the runs from overwriting each other. Their results are
      // ignored, since a run may fail when it meets the link; where the files land is what counts.
      std::string n = std::to_string(i);
      (void)score({{"inputPath", "s.mid"}, {"midiOutputPath", "d/o" + n + ".mid"}, {"audioOutputPath", "d/o" + n + ".wav"}});
    }
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  // The same kind of call must succeed once the folder holds still. Otherwise an empty outside
  // folder could merely mean that the tool never writes.
  auto res = score({{"inputPath", "s.mid"}, {"midiOutputPath", "d/o.mid"}, {"audioOutputPath", "d/o.wav"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->result["audioOutputPath"], work.file("d/o.wav"));
  EXPECT_EQ(readMIDI(work.file("d/o.mid"))["notes"], OJson({{60, 64}}));
}

// The guide step reads its recording from a folder and writes the guide into it while the folder
// and a link to the outside change places: nothing lands outside.
TEST_F(SongTools, GuideNeverGoesThroughASwappedFolder) {
  platform::TempDir outside;
  std::filesystem::create_directories(work.file("d"));
  // Unlike the score test, the recording lies in the swapped folder too, so reading is part of the
  // race as well as writing.
  makeSong(work.file("d/song.wav"));
  std::filesystem::create_directory_symlink(outside.path(), work.file("l"));
  // Calls the audio-to-MIDI tool directly, without the score step, so anything found outside must
  // come from the guide step.
  auto guide = [&](const std::string& out) {
    return NewAudioToMIDITool({work.path(), false})
        ->Execute(base::Context::background(), {{"inputPath", "d/song.wav"}, {"outputPath", out}});
  };
  {
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    for (int i = 0; i < 6; ++i) (void)guide("d/g" + std::to_string(i) + ".mid");
  }
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  auto res = guide("d/g.mid");
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->result["ok"], true) << res->result.dump();
  EXPECT_EQ(res->result["outputPath"], work.file("d/g.mid"));
  EXPECT_EQ(res->result["sourcePath"], work.file("d/song.wav"));
  // Three notes show that the real recording was read from "d" after the swapping, and not just
  // that some file was written.
  EXPECT_EQ(readMIDI(work.file("d/g.mid"))["notes"].size(), 3u);
}

TEST(SongScripts, PayloadClamps) {
  // With no arguments the tempo is null, so the score keeps its own, while the other settings get
  // neutral values.
  OJson d = scoreSongPayload("/w/a.mid", "/w/b.mid", "", OJson::object());
  EXPECT_EQ(d, (OJson{{"inputPath", "/w/a.mid"}, {"midiOutputPath", "/w/b.mid"}, {"audioOutputPath", ""}, {"tempo", nullptr},
                      {"transposeSemitones", 0}, {"waveform", ""}, {"velocityScale", 1.0}}));
  // Each case sets one argument and checks that key alone. Numbers in strings differ by field:
  // tempo "90" is ignored and becomes null, while velocityScale "0.5" is read as 0.5.
  struct Case {
    OJson args;
    const char* key;
    OJson want;
  } cases[] = {
      {{{"tempo", 10}}, "tempo", 40},         {{{"tempo", 400}}, "tempo", 220},
      {{{"tempo", "90"}}, "tempo", nullptr},      {{{"transposeSemitones", -40}}, "transposeSemitones", -24},
      {{{"transposeSemitones", 30.9}}, "transposeSemitones", 24}, {{{"velocityScale", 5}}, "velocityScale", 2.0},
      {{{"velocityScale", 0}}, "velocityScale", 0.25}, {{{"velocityScale", "0.5"}}, "velocityScale", 0.5},
      {{{"waveform", " Saw "}}, "waveform", "Saw"},
  };
  for (const auto& c : cases) EXPECT_EQ(scoreSongPayload("a", "b", "", c.args)[c.key], c.want) << c.args.dump();
}

TEST(SongScripts, PitchTrackerPieces) {
  // Calls the tracker's functions on made-up data. Setting m.numpy to None forces the plain Python
  // loop, and the module is put back afterwards so the same input can be tried with numpy.
  OJson r = withModule("audio_to_midi", R"PY(
import math
out = {}
out["starts"] = [list(m.frame_starts(n)) for n in (100, 2048, 2049, 3000, 4097)]
out["lags"] = [list(m.lag_range(22050, 2048)), list(m.lag_range(44100, 2048)), list(m.lag_range(22050, 300))]
tone = [math.sin(2 * math.pi * 440 * i / 22050) for i in range(2048)]
out["pitch"] = [m.detect_pitch(tone, 22050), m.detect_pitch([0.0] * 2048, 22050)]
numpy = m.numpy
m.numpy = None
out["loop"] = [m.detect_pitch(tone, 22050), m.best_lag([1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0], 2, 6)]
m.numpy = numpy
out["numpy"] = numpy is not None and list(m.best_lag([1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0], 2, 6))
# a one-frame step is jitter, a bigger step splits at once, a gap closes
out["segments"] = m.segment([(0.0, 60), (0.1, 61), (0.2, 62), (0.3, None), (0.4, 70), (0.5, 72), (0.6, 73)], 5120)
out["halfUp"] = m.segment([(0.0, 61), (0.1, 62)], 5120)
# legato C-D-E-F-G, three frames each: E and F, a semitone apart, stay two notes
scale = [(i * 0.1, p) for i, p in enumerate([60] * 3 + [62] * 3 + [64] * 3 + [65] * 3 + [67] * 3)]
out["scale"] = [n[2] for n in m.segment(scale, 5120)]
out["semitone"] = m.segment([(0.0, 64), (0.1, 64), (0.2, 65), (0.3, 65), (0.4, 65)], 5120)
out["jitter"] = m.segment([(0.0, 64), (0.1, 65), (0.2, 64), (0.3, 63), (0.4, 64)], 5120)
out["filtered"] = m.filter_notes([(0.0, 0.5, 60), (0.54, 1.0, 60), (1.1, 1.15, 62), (1.2, 1.6, 60), (1.7, 2.0, 60)], 0.12)
out["ticks"] = [list(m.note_ticks(s, e, t)) for s, e, t in [(0.0015625, 0.0015625, 40), (0.0046875, 0.0078125, 40), (0.0078125, 0.5, 40), (0.5, 1.0, 120)]]
print(json.dumps(out))
)PY");
  ASSERT_TRUE(r.is_object()) << r.dump();
  // Frames of 2048 samples start every 512 and must fit whole. In 3000 samples, 512 + 2048 = 2560
  // fits but 1024 + 2048 = 3072 doesn't. Input shorter than a frame still gets one start at 0.
  EXPECT_EQ(r["starts"], OJson({{0}, {0}, {0}, {0, 512}, {0, 512, 1024, 1536, 2048}}));
  // Lags are counted in samples, so twice the rate gives about twice the range. A 300-sample frame
  // caps the longest lag at 298. A4 at 22050 repeats about every 50 samples, well inside 18 to
  // 400.
  EXPECT_EQ(r["lags"], OJson({{18, 400}, {36, 801}, {18, 298}}));
  // 440 Hz is MIDI note 69, and silence has no pitch, which arrives as null.
  EXPECT_EQ(r["pitch"], OJson({69, nullptr}));
  EXPECT_EQ(r["loop"][0], 69);
  // The first of equal maxima wins: lags 2 and 4 score alike.
  EXPECT_EQ(r["loop"][1], OJson({2, 3.0}));
  // Must match the plain loop in both lag and score. Without numpy the value is false, so this
  // check also needs numpy to be installed.
  EXPECT_EQ(r["numpy"], OJson({2, 3.0}));
  // At a rate of 5120 a 512-sample step lasts 0.1 s. 61 is one semitone from 60 and is absorbed,
  // 62 is two away and splits. The None ends that note at 0.3, and the last frame, at 0.6, runs to
  // 0.7.
  EXPECT_EQ(r["segments"], OJson({{0.0, 0.2, 60}, {0.2, 0.3, 62}, {0.4, 0.5, 70}, {0.5, 0.7, 72}}));
  // A single frame one semitone higher isn't enough for a new note, even at the very end, so the
  // first pitch is kept for both frames.
  EXPECT_EQ(r["halfUp"], OJson({{0.0, 0.2, 61}}));
  EXPECT_EQ(r["scale"], OJson({60, 62, 64, 65, 67}));
  // The new note starts at 0.2, where 65 first appears, and not at a later frame that confirms it.
  EXPECT_EQ(r["semitone"], OJson({{0.0, 0.2, 64}, {0.2, 0.5, 65}}));
  // Single frames on either side of 64 neither split the note nor change its pitch.
  EXPECT_EQ(r["jitter"], OJson({{0.0, 0.5, 64}}));
  // A gap under 0.045 s joins equal notes; short notes go first.
  EXPECT_EQ(r["filtered"], OJson({{0.0, 1.0, 60}, {1.2, 1.6, 60}, {1.7, 2.0, 60}}));
  // Ticks round halves to even; a note lasts at least one tick.
  EXPECT_EQ(r["ticks"], OJson({{0, 1}, {2, 3}, {2, 160}, {480, 960}}));
}

TEST(SongScripts, PreviewWaveformsAndEnvelope) {
  // Tests the preview's sound pieces without rendering audio. The small song mixes both ways of
  // releasing a note with a stray note-off and a note that is never released.
  OJson r = withModule("score_song", R"PY(
names = ["sine", "square", "triangle", "saw", "soft-lead", "warm-pad", "other"]
out = {"waves": {n: [round(m.wave_value(n, p), 6) for p in (0.0, 0.25, 0.5, 1.75)] for n in names}}
out["env"] = [round(m.envelope(e, r), 6) for e, r in [(0, 5000), (110, 5000), (220, 5000), (5000, 551), (110, 551)]]
mido = m.mido
song = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack()
for msg in [mido.Message("note_on", note=60, velocity=100, time=0), mido.Message("note_off", note=50, time=0),
            mido.Message("note_on", note=62, velocity=90, time=0), mido.Message("note_off", note=60, time=480),
            mido.Message("note_on", note=65, velocity=70, time=0), mido.Message("note_off", note=65, time=10),
            mido.Message("note_on", note=62, velocity=0, time=0), mido.Message("note_on", note=64, velocity=80, time=0)]:
    t.append(msg)
song.tracks.append(t)
out["events"] = [[n, round(s, 4), round(e, 4), v] for n, s, e, v in m.note_events(song, 120)]
print(json.dumps(out))
)PY");
  ASSERT_TRUE(r.is_object()) << r.dump();
  // The phase counts whole cycles, so 1.75 has to give the same value as 0.75, which for a sine is
  // -1.
  EXPECT_EQ(r["waves"]["sine"], OJson({0.0, 1.0, 0.0, -1.0}));
  // An unknown waveform name falls back to the sine instead of failing.
  EXPECT_EQ(r["waves"]["other"], r["waves"]["sine"]);
  EXPECT_EQ(r["waves"]["square"], OJson({1.0, 1.0, -1.0, -1.0}));
  EXPECT_EQ(r["waves"]["triangle"], OJson({-1.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(r["waves"]["saw"], OJson({-1.0, -0.5, 0.0, 0.5}));
  // The two softer tones peak below full scale, here at 0.75 and below at 0.52, so they are
  // quieter than the plain shapes at the same velocity.
  EXPECT_EQ(r["waves"]["soft-lead"], OJson({0.0, 0.75, 0.0, -0.75}));
  EXPECT_EQ(r["waves"]["warm-pad"], OJson({0.0, 0.52, 0.0, -0.52}));
  // The first number is samples since the start, the second samples left. The rise takes 220
  // samples, so 110 gives 0.5; 551 samples before the end also gives 0.5. Where both apply they
  // multiply to 0.25.
  EXPECT_EQ(r["env"], OJson({0.0, 0.5, 1.0, 0.5, 0.25}));
  // An unmatched note-off is passed over, a note never released sounds nowhere, a short one lasts 0.08 s.
  EXPECT_EQ(r["events"], OJson({{60, 0.0, 0.5, 100}, {65, 0.5, 0.58, 70}, {62, 0.0, 0.5104, 90}}));
}

}  // namespace
}  // namespace velunor::tools
