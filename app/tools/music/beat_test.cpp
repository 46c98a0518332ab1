/*
 * Checks the beat tool and its synthesiser at two levels. The tool tests run Execute in a
 * temporary workspace with an ffmpeg shim first on PATH, then read back the files, the result JSON
 * and the arguments the shim recorded. The synthesiser tests call the word resolver, the voices
 * and the WAV builder directly, with no files. Many expected values are exact, so a change to a
 * level, a table row or the sample arithmetic shows up here even when the beat still sounds right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "app/tools/mediakit/media_test_util.hpp"
#include "app/tools/music/beat_synth.hpp"
#include "app/tools/music/music_tools.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// Copies the bytes instead of casting the pointer, so an unaligned offset is fine. WAV fields are
// little-endian and the copy keeps host order, so the two agree on a little-endian host. The
// caller must make sure that at + 4 lies within the string.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Members are destroyed in reverse order: path goes first, then shim, then work. Keep that order,
// since the changed PATH refers to the shim and the shim is set up with the workspace.
class BeatTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    path.set("PATH", shim.pathFirst());
    shim.stagedOutputsIn(work.path());
  }
  // Builds a new tool for each call, so no state passes from one run to the next and only the
  // workspace files and PATH carry over.
  base::Result<ToolResult> run(const OJson& args) {
    return NewBeatTrackTool({work.path(), false})->Execute(base::Context::background(), args);
  }
  platform::TempDir work;
  mediatest::FFmpegShim shim;
  platform::ScopedEnv path;
};

// Pins the defaults and the header. At 108 BPM a beat is 44100 * 60 / 108 = 24500 samples, so 8
// bars of 4 beats are 784000 samples, or 1568000 bytes of 16-bit mono. The 44-byte header makes
// the file 1568044 bytes, and the RIFF size leaves out its first 8 bytes: 1568036.
TEST_F(BeatTrack, DefaultBeatIsAFixedWAV) {
  auto res = run({{"outputPath", "b.wav"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->summary, "Generated a hiphop beat at 108 BPM.");
  EXPECT_EQ(res->result, (OJson{{"arrangement", "full"}, {"bars", 8}, {"basslineStyle", "pulse"}, {"bpm", 108},
                                {"chordMood", "neutral"}, {"energy", "medium"}, {"groove", "straight"},
                                {"melodyStyle", "auto"}, {"outputPath", work.file("b.wav")}, {"style", "hiphop"},
                                {"texture", "clean"}, {"variation", "balanced"}}));
  std::string wav = platform::readFile(work.file("b.wav")).value_or("");
  // Has to be an ASSERT: the header reads below use fixed offsets and need a file of at least 44
  // bytes.
  ASSERT_EQ(wav.size(), 1568044u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 1568036u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1);
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 44100u);
  EXPECT_EQ(le32(wav, 28), 88200u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 1568000u);
  int peak = 0;
  // Samples start after the 44-byte header. The cast to int16_t brings the sign back before
  // widening to int; without it, a sample of -1 would count as 65535.
  for (size_t i = 44; i + 1 < wav.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(le16(wav, i)))));
  EXPECT_EQ(peak, 30000);
  EXPECT_TRUE(shim.runs().empty());

  // A second render must match byte for byte, which holds the synthesiser to using no clock and no
  // random seed.
  ASSERT_TRUE(run({{"outputPath", "again.wav"}}));
  EXPECT_EQ(platform::readFile(work.file("again.wav")).value_or(""), wav);
  // Another extension that ffmpeg does not write gets the WAV under its own name.
  ASSERT_TRUE(run({{"outputPath", "b.opus"}}));
  EXPECT_EQ(platform::readFile(work.file("b.opus")).value_or(""), wav);
}

// Covers the ffmpeg path in order: good conversions, the exact arguments, odd argument values, no
// ffmpeg at all, and an output that cannot be replaced. The order matters, because b.wav must not
// exist in the workspace until the step with an empty PATH puts it there.
TEST_F(BeatTrack, ConvertedFormatsAndClamps) {
  struct Case {
    const char* output;
    const char* codec;
  } cases[] = {{"b.MP3", "mp3"}, {"b.ogg", "vorbis"}, {"b.flac", "flac"}, {"b.m4a", "aac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Both numbers are out of range, so they come back clamped: 0 bars becomes 1 and 200 BPM
    // becomes 180. One bar then lasts 4 * 60 / 180 = 1.33 seconds, and the 0.1 tolerance leaves
    // room for encoder padding.
    auto res = run({{"outputPath", c.output}, {"bars", 0}, {"bpm", 200}});
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->result["bpm"], 180);
    EXPECT_EQ(res->result["bars"], 1);
    OJson probed = mediatest::probe(work.file(c.output));
    EXPECT_EQ(mediatest::stream(probed, "audio").value("codec_name", ""), c.codec);
    EXPECT_NEAR(mediatest::durationSeconds(probed), 4 * 60.0 / 180, 0.1);
    EXPECT_FALSE(platform::fileExists(work.file("b.wav")));
  }
  EXPECT_EQ(shim.runs()[0].fontconfig, "(unset)");
  // The WAV is converted from a private folder, never from the workspace.
  auto first = shim.runs()[0].args;
  ASSERT_EQ(first.size(), 8u);
  EXPECT_TRUE(base::endsWith(first[2], "/b.wav") && !base::startsWith(first[2], work.path())) << first[2];
  // The private folder's path is not known in advance, so it is swapped for a fixed one once its
  // shape has been checked. The whole argument list can then be compared at once.
  first[2] = work.file("b.wav");
  EXPECT_EQ(first, (std::vector<std::string>{"-y", "-i", work.file("b.wav"), "-codec:a", "libmp3lame", "-q:a", "2",
                                             work.file("b.MP3")}));

  // A tempo given as text is not parsed: "120" falls back to the default 108. Groove is reported
  // trimmed, while style keeps its spaces.
  auto text = run({{"outputPath", "t.wav"}, {"bpm", "120"}, {"style", " Cinematic "}, {"groove", " swing "}});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->result["bpm"], 108);
  EXPECT_EQ(text->result["style"], " Cinematic ");
  EXPECT_EQ(text->result["groove"], "swing");

  // With no ffmpeg to find, the call fails but still leaves the WAV beside the requested output.
  // Both runs below use the same b.wav, since only the extension differs.
  path.set("PATH", "");
  auto none = run({{"outputPath", "b.ogg"}, {"bars", 1}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "ffmpeg is required to export OGG. A WAV beat was saved at " + work.file("b.wav"));
  EXPECT_TRUE(platform::fileExists(work.file("b.wav")));
  auto mp3 = run({{"outputPath", "b.mp3"}, {"bars", 1}});
  ASSERT_FALSE(mp3.has_value());
  EXPECT_EQ(mp3.error().message(), "ffmpeg is required to export MP3. A WAV beat was saved at " + work.file("b.wav"));

  path.set("PATH", shim.pathFirst());
  // A folder already has the output's name, so the export cannot take its place. The test fixes
  // only the start of the message, because the text after it depends on which step fails.
  ASSERT_TRUE(platform::makeDirs(work.file("dir.mp3")).has_value());
  auto bad = run({{"outputPath", "dir.mp3"}, {"bars", 1}});
  ASSERT_FALSE(bad.has_value());
  // A folder standing at the output stays as it is.
  EXPECT_TRUE(base::startsWith(bad.error().message(), "convert beat to mp3: ")) << bad.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(work.file("dir.mp3")));
  auto outside = run({{"outputPath", "../b.wav"}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(base::contains(outside.error().message(), "is outside the allowed workspace"));
}

// Goes through the resolver's tables one word group at a time, holding the others at values that
// leave the checked numbers alone. P is the beat length at 108 BPM and matters only for swing.
TEST(BeatSynth, WordTables) {
  const int64_t P = 24500;
  auto settings = [&](const std::string& style, const std::string& groove, const std::string& variation,
                      beatWavOptions o = {"full", "pulse", "clean", "auto", "medium", "neutral"}) {
    return resolveBeatSettings(P, style, groove, variation, o);
  };
  beatSettings d = settings("hiphop", "straight", "balanced");
  EXPECT_EQ(d.bassHz, 92);
  EXPECT_EQ(d.hatHz, 8200);
  EXPECT_EQ(d.kickHz, 58);
  EXPECT_EQ(d.snareHz, 180);
  EXPECT_EQ(d.melodyRootHz, 220);
  EXPECT_EQ(d.melody, "pluck");
  EXPECT_EQ(d.hatLevel, 0.12);
  EXPECT_EQ(d.snareNoiseLevel, 0.42);
  EXPECT_EQ(d.kickLevel, 0.82);
  EXPECT_EQ(d.melodyLevel, 0.08);
  EXPECT_EQ(d.hatHits, 2);
  EXPECT_EQ(d.swing, 0);
  EXPECT_EQ(d.ratios, (std::array<double, 3>{1, 1.25, 1.5}));
  EXPECT_FALSE(d.padLayer);

  struct StyleRow {
    const char* style;
    double bass, hat, kick, snare, root;
    const char* melody;
  } styles[] = {
      {"DNB", 92, 11800, 50, 175, 196, "arp"},       {"pop", 98, 9800, 62, 198, 261.63, "pluck"},
      {"lofi", 87, 7200, 56, 145, 220, "piano"},     {"trap", 82, 11000, 52, 160, 207.65, "pluck"},
      {"drill", 76, 10800, 48, 150, 233.08, "pluck"}, {"house", 110, 9600, 64, 210, 261.63, "arp"},
      {"ambient", 65, 5200, 42, 108, 174.61, "pad"}, {"afrobeats", 104, 9800, 60, 170, 246.94, "arp"},
      {" cinematic ", 70, 6000, 46, 120, 196, "pad"}, {"polka", 92, 8200, 58, 180, 220, "pluck"},
  };
  // The melody option stays "auto" here, so the style picks the melody. "DNB" and " cinematic "
  // show that case and outer spaces are ignored, and the unknown "polka" gets the same numbers as
  // hiphop.
  for (const auto& r : styles) {
    beatSettings s = settings(r.style, "", "");
    EXPECT_EQ(s.bassHz, r.bass) << r.style;
    EXPECT_EQ(s.hatHz, r.hat) << r.style;
    EXPECT_EQ(s.kickHz, r.kick) << r.style;
    EXPECT_EQ(s.snareHz, r.snare) << r.style;
    EXPECT_EQ(s.melodyRootHz, r.root) << r.style;
    EXPECT_EQ(s.melody, r.melody) << r.style;
  }
  // The pad layer asks for the exact word, ignoring case only.
  EXPECT_FALSE(settings(" cinematic ", "", "").padLayer);
  EXPECT_TRUE(settings("CINEMATIC", "", "").padLayer);
  EXPECT_TRUE(settings("pop", "", "", {"", "", "Airy", "auto", "", ""}).padLayer);

  // Texture and energy multiply together. For "dark" with "high", the hat level is 0.08 * 1.12 =
  // 0.0896 and the snare 0.3864 * 1.06, where 0.3864 is 0.42 * 0.92. The unknown energy "loud"
  // leaves the plain levels unchanged.
  struct Mix {
    const char *texture, *energy;
    double bass, hat, hatLevel, snare, kick, melody;
  } mixes[] = {
      {"bright", "medium", 92, 8200 * 1.12, 0.16, 0.42, 0.82, 0.08},
      {"airy", "low", 92 * 0.94, 8200, 0.14 * 0.78, 0.42 * 0.84, 0.6724, 0.05},
      {"dark", "high", 92, 8200 * 0.78, 0.08 * 1.12, 0.3864 * 1.06, 0.8856, 0.11 * 0.9},
      {"clean", "loud", 92, 8200, 0.12, 0.42, 0.82, 0.08},
  };
  for (const auto& m : mixes) {
    beatSettings s = settings("hiphop", "", "", {"", "", m.texture, "auto", m.energy, ""});
    EXPECT_DOUBLE_EQ(s.bassHz, m.bass) << m.texture;
    EXPECT_DOUBLE_EQ(s.hatHz, m.hat) << m.texture;
    EXPECT_DOUBLE_EQ(s.hatLevel, m.hatLevel) << m.texture;
    EXPECT_DOUBLE_EQ(s.snareNoiseLevel, m.snare) << m.texture;
    EXPECT_DOUBLE_EQ(s.kickLevel, m.kick) << m.texture;
    EXPECT_DOUBLE_EQ(s.melodyLevel, m.melody) << m.texture;
  }

  // Groove and variation both affect the hit count: swing gives 3 and shuffle with busy gives 4,
  // while halftime with sparse stays at 1 and does not reach 0. Swing is a whole number of
  // samples, so P / 6 is 4083.
  struct Hats {
    const char *groove, *variation;
    int hits;
    int64_t swing;
    double level;
  } hats[] = {
      {"swing", "", 3, P / 6, 0.12},  {"Shuffle", "busy", 4, P / 6, 0.12 * 1.18}, {"halftime", "busy", 2, 0, 0.12 * 1.18},
      {"straight", "sparse", 1, 0, 0.12 * 0.8}, {"halftime", "sparse", 1, 0, 0.12 * 0.8}, {"odd", "odd", 2, 0, 0.12},
  };
  for (const auto& h : hats) {
    beatSettings s = settings("hiphop", h.groove, h.variation);
    EXPECT_EQ(s.hatHits, h.hits) << h.groove << "/" << h.variation;
    EXPECT_EQ(s.swing, h.swing) << h.groove;
    EXPECT_DOUBLE_EQ(s.hatLevel, h.level) << h.groove << "/" << h.variation;
  }

  struct Mood {
    const char* mood;
    std::array<double, 3> ratios;
  } moods[] = {{"dark", {1, 1.2, 1.5}}, {"warm", {1, 1.25, 1.498}}, {"Tense", {1, 1.189, 1.414}},
               {"uplifting", {1, 1.26, 1.5}}, {"other", {1, 1.25, 1.5}}};
  for (const auto& m : moods) EXPECT_EQ(settings("", "", "", {"", "", "", "", "", m.mood}).ratios, m.ratios) << m.mood;

  // "auto" is recognised after trimming and lower-casing and then gives way to the style's melody;
  // a named melody overrides the style.
  EXPECT_EQ(settings("lofi", "", "", {"", "", "", " AUTO ", "", ""}).melody, "piano");
  EXPECT_EQ(settings("lofi", "", "", {"", "", "", " Bell ", "", ""}).melody, "bell");
}

// Restates each voice's formula on its own and compares sample by sample. Time runs from the
// voice's start, except in the noise, whose pseudo-random value comes from the absolute index i
// and whose decay is scaled by the length.
TEST(BeatSynth, VoicesOverAShortWindow) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  auto t = [](int64_t i, int64_t start) { return double(i - start) / 44100; };
  struct Voice {
    const char* name;
    std::function<void(std::vector<double>&, int64_t, int64_t)> add;
    std::function<double(int64_t i, int64_t start, int64_t length)> want;
  } voices[] = {
      {"tone", [](auto& m, int64_t s, int64_t l) { addToneVoice(m, s, l, 440, 0.5); },
       [&](int64_t i, int64_t s, int64_t) { return 0.5 * std::sin(kTwoPi * 440 * t(i, s)) * std::exp(-6 * t(i, s)); }},
      {"noise", [](auto& m, int64_t s, int64_t l) { addNoiseVoice(m, s, l, 0.3); },
       [&](int64_t i, int64_t s, int64_t l) {
         double x = std::sin(12.9898 * double(i)) * 43758.5453;
         return 0.3 * (2 * (x - std::floor(x)) - 1) * std::exp(-10 * double(i - s) / double(l));
       }},
      {"bass", [](auto& m, int64_t s, int64_t l) { addBassVoice(m, s, l, 92, 0.18); },
       [&](int64_t i, int64_t s, int64_t) {
         double tt = t(i, s);
         return 0.18 * (std::sin(kTwoPi * 92 * tt) + 0.25 * std::sin(kTwoPi * 46 * tt)) * std::exp(-2.8 * tt);
       }},
      {"pad", [](auto& m, int64_t s, int64_t l) { addPadVoice(m, s, l, 200, 1); },
       [&](int64_t i, int64_t s, int64_t) {
         double tt = t(i, s);
         return (0.45 * std::sin(kTwoPi * 200 * tt) + 0.2 * std::sin(kTwoPi * 300 * tt)) * std::exp(-0.8 * tt);
       }},
      {"pluck", [](auto& m, int64_t s, int64_t l) { addPluckVoice(m, s, l, 220, 0.08); },
       [&](int64_t i, int64_t s, int64_t) {
         double tt = t(i, s);
         return 0.08 * (std::sin(kTwoPi * 220 * tt) + 0.12 * std::sin(kTwoPi * 440 * tt)) * std::exp(-8.5 * tt);
       }},
      {"bell", [](auto& m, int64_t s, int64_t l) { addBellVoice(m, s, l, 440, 1); },
       [&](int64_t i, int64_t s, int64_t) {
         double tt = t(i, s);
         return (0.8 * std::sin(kTwoPi * 440 * tt) + 0.25 * std::sin(kTwoPi * 440 * 2.01 * tt) +
                 0.1 * std::sin(kTwoPi * 440 * 3.12 * tt)) *
                std::exp(-4.2 * tt);
       }},
  };
  for (const auto& v : voices) {
    SCOPED_TRACE(v.name);
    std::vector<double> mix(100, 0.0);
    v.add(mix, 10, 40);   // 10..49
    // The decay still uses the full length of 50 although only 20 samples fit. Cutting must
    // shorten the loop and leave the envelope alone.
    v.add(mix, 80, 50);   // cut at 100
    for (int64_t i = 0; i < 100; ++i) {
      double want = 0;
      if (i >= 10 && i < 50) want = v.want(i, 10, 40);
      if (i >= 80) want = v.want(i, 80, 50);
      // EXPECT_DOUBLE_EQ allows 4 units in the last place, which is almost nothing near zero.
      // Adding 1 to both sides turns that into an absolute tolerance of about 1e-15. Samples 50 to
      // 79 must still be 0.
      EXPECT_DOUBLE_EQ(mix[size_t(i)] + 1, want + 1) << i;
    }
  }
}

// At 120 BPM a beat is 22050 samples and a bar 88200. The melody is off, so the drums and bass set
// the peaks.
TEST(BeatSynth, DropPlaysTheFirstBarLower) {
  auto samples = [](const std::string& wav) {
    std::vector<int16_t> s((wav.size() - 44) / 2);
    std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
    return s;
  };
  auto peakIn = [](const std::vector<int16_t>& s, size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(int(s[i])));
    return peak;
  };
  beatWavOptions drop{"drop", "pulse", "clean", "none", "medium", "neutral"};
  auto s = samples(buildBeatWavAdvanced(120, 2, "hiphop", "straight", "balanced", drop));
  const size_t bar = 4 * 22050;
  ASSERT_EQ(s.size(), 2 * bar);
  int first = peakIn(s, 0, bar), second = peakIn(s, bar, 2 * bar);
  EXPECT_EQ(second, 30000);
  // The peak of 30000 falls in the second bar, so the first should reach about 0.42 / 1.12 = 0.375
  // of it, near 11250. Working with the ratio cancels the final scaling of the mix.
  EXPECT_NEAR(double(first) / second, 0.42 / 1.12, 0.05);

}

}  // namespace
}  // namespace velunor::tools
