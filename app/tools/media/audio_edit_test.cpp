/*
 * Drives the audio edit tool through ffmpeg and checks it from two sides: the recorded command
 * line and the sound that came out. The fixture makes a workspace with a short tone and puts a
 * recording wrapper first on PATH. Its run helper fills in default paths, after which a test reads
 * the tool's result, the wrapper's log, or the output's length, pitch and level. One table covers
 * argument handling and empties the log between cases, while the fade tests compare levels with
 * what linear ramps must leave. Refused calls and the published schema come last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/tools/media/media_tools.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using mediatest::FFmpegShim;
using mediatest::ShimRun;

class AudioEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    mediatest::makeTone(work.file("in.wav"));
    path.set("PATH", shim.pathFirst());
    // The expected command lines name outputs under out/, so the wrapper learns of this folder
    // before the first run.
    shim.stagedOutputsIn(work.file("out"));
  }

  // Takes args by value, so the defaults added here stay out of the caller's table. Absent keys
  // alone are filled: a blank or wrongly typed path still reaches the tool.
  base::Result<ToolResult> run(OJson args, const base::Context& ctx = base::Context::background()) {
    if (!args.contains("inputPath")) args["inputPath"] = "in.wav";
    if (!args.contains("outputPath")) args["outputPath"] = "out/o.wav";
    return NewAudioEditTool({work.path(), false})->Execute(ctx, args);
  }

  // Members are destroyed in reverse order, so the PATH setting goes first, while the wrapper and
  // the workspace still exist.
  platform::TempDir work;
  FFmpegShim shim;
  platform::ScopedEnv path;
};

TEST_F(AudioEdit, LoopsRetimesAndNormalisesIntoAnMp3) {
  // Three plays are one plus two repeats, hence -stream_loop 2 below. Speed 10 is held to 4, which
  // the tempo filters reach as 2.0 times 2.0.
  auto res = run({{"outputPath", "out/o.mp3"}, {"loopCount", 3}, {"speed", 10}, {"normalize", true}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const OJson& r = res->result;
  EXPECT_EQ(r.size(), 12u);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["loopCount"], 3);
  EXPECT_EQ(r["speed"], 4.0);
  EXPECT_EQ(r["targetLUFS"], -16.0);
  // This list names the edits and is not the processing order: the filter chain changes the tempo
  // before it normalises.
  EXPECT_EQ(r["appliedEdits"], OJson::array({"loop", "normalize", "tempo"}));
  EXPECT_EQ(r["outputPath"], work.file("out/o.mp3"));
  EXPECT_EQ(res->summary, "Edited the audio track successfully and saved it to " + work.file("out/o.mp3") + ".");

  auto runs = shim.runs();
  // Normalising takes two runs, one that measures into the null muxer and one that renders with
  // the measured values.
  ASSERT_EQ(runs.size(), 2u);
  // The loudness is measured on the looped and retimed sound.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-hide_banner", "-nostats", "-stream_loop", "2", "-i",
                                                    work.file("in.wav"), "-vn", "-af",
                                                    "atempo=2.0,atempo=2.000000,loudnorm=I=-16:LRA=11:TP=-1.5:"
                                                    "print_format=json",
                                                    "-f", "null", "-"}));
  ShimRun ff = runs[1];
  EXPECT_EQ(ff.fontconfig, "NUL");
  ASSERT_GE(ff.args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(ff.args.begin(), ff.args.begin() + 6),
            (std::vector<std::string>{"-y", "-stream_loop", "2", "-i", work.file("in.wav"), "-vn"}));
  // Just the two ends are compared, because the numbers between them come from the measuring run.
  EXPECT_TRUE(base::startsWith(ff.after("-af"), "atempo=2.0,atempo=2.000000,loudnorm=I=-16:LRA=11:TP=-1.5:measured_I="));
  EXPECT_TRUE(base::endsWith(ff.after("-af"), ":linear=true")) << ff.after("-af");
  EXPECT_EQ(ff.after("-ar"), "44100");

  OJson probed = mediatest::probe(work.file("out/o.mp3"));
  EXPECT_EQ(mediatest::stream(probed, "audio").value("codec_name", ""), "mp3");
  // One second of tone played three times at four times the speed lasts 3 / 4 = 0.75 s.
  EXPECT_NEAR(mediatest::durationSeconds(probed), 0.75, 0.06);
}

// Pitch cases resample to a known 44100 Hz, then claim 44100 * 2^(12/12) = 88200 Hz, which plays
// an octave higher and twice as fast. After resampling back, atempo=0.5 restores the length,
// unless keeping the length is turned off.
TEST_F(AudioEdit, ArgumentsAndFilters) {
  const std::string in = work.file("in.wav");
  // Fades are expected on the output's time line. Ten seconds at speed 2 last 5 s, so a 3 s
  // fade-out shrinks to 1.5 s and starts at 5 - 1.5 = 3.5. An octave up without keeping the length
  // halves the time in the same way.
  struct Case {
    OJson args;
    std::string filters;  // "" when no -af is expected
    OJson edits;
    std::function<void(const OJson& result, const ShimRun& ff)> check = nullptr;
  } cases[] = {
      {OJson::object(), "", OJson::array(),
       [&](const OJson&, const ShimRun& ff) {
         EXPECT_EQ(ff.args, (std::vector<std::string>{"-y", "-i", in, "-vn", "-codec:a", "pcm_s16le",
                                                      work.file("out/o.wav")}));
       }},
      {{{"loopCount", 0}}, "", OJson::array(), [](const OJson& r, const ShimRun& ff) {
         EXPECT_EQ(r["loopCount"], 1);
         EXPECT_EQ(ff.indexOf("-stream_loop"), -1);
       }},
      {{{"loopCount", -5}}, "", OJson::array(), [](const OJson& r, const ShimRun&) { EXPECT_EQ(r["loopCount"], 1); }},
      {{{"loopCount", "3"}}, "", OJson::array(), [](const OJson& r, const ShimRun&) { EXPECT_EQ(r["loopCount"], 1); }},
      {{{"loopCount", 100}}, "", OJson::array({"loop"}), [](const OJson& r, const ShimRun& ff) {
         // The count is held to 24, which leaves 23 repeats. -stream_loop is an input option, so
         // it has to stand ahead of the -i it applies to.
         EXPECT_EQ(r["loopCount"], 24);
         EXPECT_EQ(ff.after("-stream_loop"), "23");
         EXPECT_LT(ff.indexOf("-stream_loop"), ff.indexOf("-i"));
       }},
      {{{"loopCount", 2.7}}, "", OJson::array({"loop"}),
       [](const OJson& r, const ShimRun& ff) {
         // 2.7 is cut down to 2 rather than rounded to 3, which leaves one repeat.
         EXPECT_EQ(r["loopCount"], 2);
         EXPECT_EQ(ff.after("-stream_loop"), "1");
       }},
      {{{"speed", 0.1}}, "atempo=0.5,atempo=0.500000", OJson::array({"tempo"}),
       [](const OJson& r, const ShimRun&) { EXPECT_EQ(r["speed"], 0.25); }},
      {{{"speed", 1.0005}}, "", OJson::array()},
      {{{"pitchSemitones", 12}}, "aresample=44100,asetrate=44100*2.000000,aresample=44100,atempo=0.500000",
       OJson::array({"pitch"})},
      {{{"pitchSemitones", 12}, {"preservePitchDuration", false}},
       "aresample=44100,asetrate=44100*2.000000,aresample=44100", OJson::array({"pitch"})},
      {{{"pitchSemitones", "12"}, {"preservePitchDuration", "true"}},
       "aresample=44100,asetrate=44100*2.000000,aresample=44100", OJson::array({"pitch"})},
      {{{"fadeOutSeconds", 3}, {"durationSeconds", 10}}, "atrim=duration=10,afade=t=out:st=7:d=3",
       OJson::array({"trim", "fades"}), [](const OJson&, const ShimRun& ff) { EXPECT_EQ(ff.indexOf("-t"), -1); }},
      {{{"fadeOutSeconds", 3}}, "", OJson::array({"fades"})},
      // The fades lie on the output's time line: the speed-up moves and shortens them.
      {{{"speed", 2}, {"startSeconds", 1}, {"durationSeconds", 10}, {"fadeInSeconds", 1}, {"fadeOutSeconds", 3}},
       "atrim=start=1:duration=10,asetpts=PTS-STARTPTS,atempo=2.000000,afade=t=in:st=0:d=0.5,afade=t=out:st=3.5:d=1.5",
       OJson::array({"trim", "tempo", "fades"})},
      {{{"pitchSemitones", 12}, {"preservePitchDuration", false}, {"durationSeconds", 10}, {"fadeOutSeconds", 3}},
       "atrim=duration=10,aresample=44100,asetrate=44100*2.000000,aresample=44100,afade=t=out:st=3.5:d=1.5",
       OJson::array({"trim", "pitch", "fades"})},
      {{{"fadeInSeconds", 0.5}}, "afade=t=in:st=0:d=0.5", OJson::array({"fades"})},
      {{{"volumeDb", -4}}, "volume=-4.00dB", OJson::array({"volume"})},
      {{{"volumeDb", 0.0005}}, "", OJson::array()},
      {{{"normalize", false}, {"targetLUFS", -14}}, "", OJson::array(),
       [](const OJson& r, const ShimRun&) { EXPECT_EQ(r["targetLUFS"], -14.0); }},
      {{{"startSeconds", -5}}, "", OJson::array(), [](const OJson& r, const ShimRun& ff) {
         // A negative start becomes 0 and cuts nothing. The next case shows that a real start is
         // cut by atrim in the filter chain, not by seeking with -ss.
         EXPECT_EQ(r["startSeconds"], 0.0);
         EXPECT_EQ(ff.indexOf("-ss"), -1);
       }},
      {{{"startSeconds", 0.25}}, "atrim=start=0.25,asetpts=PTS-STARTPTS", OJson::array({"trim"}),
       [](const OJson&, const ShimRun& ff) { EXPECT_EQ(ff.indexOf("-ss"), -1); }},
      {{{"extractBackgroundMusic", true}, {"highpassHz", 120}},
       "pan=stereo|c0=0.70*c0-0.70*c1|c1=0.70*c1-0.70*c0,highpass=f=80,lowpass=f=14000,volume=1.45,highpass=f=120",
       OJson::array({"background-music-extraction", "eq"})},
      {{{"bassGainDb", 3}, {"trebleGainDb", -2.5}, {"lowpassHz", 9000}}, "lowpass=f=9000,bass=g=3,treble=g=-2.5",
       OJson::array({"eq"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The single run read below must be this case's, so earlier runs are wiped from the log first.
    ASSERT_TRUE(platform::writeFileAtomic(shim.log(), "").has_value());
    auto res = run(c.args);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    ShimRun ff = shim.only();
    EXPECT_EQ(ff.after("-af"), c.filters);
    // An absent -af also reads as an empty string, so this check tells it from an -af with an
    // empty value.
    EXPECT_EQ(ff.indexOf("-af") != -1, !c.filters.empty());
    EXPECT_EQ(res->result["appliedEdits"], c.edits);
    if (c.check) c.check(res->result, ff);
  }
}

TEST_F(AudioEdit, PitchOfA48kHzSourceKeepsItsLength) {
  // At 48000 Hz the first aresample matters: claiming 88200 Hz straight away would raise the tone
  // by just 88200 / 48000 = 1.8375, to about 808 Hz, and leave it about 1.09 s long. Both checks
  // below would fail.
  mediatest::makeTone(work.file("t48.wav"), 440, 48000);
  auto res = run({{"inputPath", "t48.wav"}, {"pitchSemitones", 12}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_NEAR(mediatest::toneFrequency(work.file("out/o.wav")), 880, 880 * 0.02);
  EXPECT_NEAR(mediatest::durationSeconds(mediatest::probe(work.file("out/o.wav"))), 1.0, 0.05);
}

// Root mean square level of the samples between two times in seconds, for one channel. The end is
// clamped to the data, and a window that is empty or past the end gives 0. Times must not be
// negative, since they are converted to size_t.
double rms(const std::vector<int16_t>& s, double from, double to, int rate) {
  size_t a = size_t(from * rate), b = std::min(s.size(), size_t(to * rate));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

TEST_F(AudioEdit, FadeOutEndsWithTheSpedUpOutput) {
  // Two seconds at speed 2 give 1 s of output, and the 1 s fade becomes 0.5 s, starting at 0.5.
  // Timed on the source it would start at 1 s, just where the output ends, and the end would stay
  // loud.
  mediatest::makeTone(work.file("two.wav"), 440, 44100, 2);
  auto res = run({{"inputPath", "two.wav"}, {"speed", 2}, {"durationSeconds", 2}, {"fadeOutSeconds", 1}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  auto s = mediatest::samples(work.file("out/o.wav"), 44100);
  ASSERT_NEAR(s.size() / 44100.0, 1.0, 0.05);
  double loud = rms(s, 0.1, 0.4, 44100);
  EXPECT_GT(loud, 1000);
  // Around 0.6 s the linear fade still passes (1 - 0.6) / 0.5 = 80% of the level. Over the last
  // 0.05 s it falls from 10% to nothing.
  EXPECT_GT(rms(s, 0.55, 0.65, 44100), loud * 0.5);
  EXPECT_LT(rms(s, 0.95, 1.0, 44100), loud * 0.15);
}

TEST_F(AudioEdit, TrimmedToneFadesInAndOutOnTheOutput) {
  mediatest::makeTone(work.file("twelve.wav"), 440, 44100, 12);
  auto res = run({{"inputPath", "twelve.wav"}, {"startSeconds", 4}, {"durationSeconds", 6}, {"fadeInSeconds", 2},
                  {"fadeOutSeconds", 2}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const std::string out = work.file("out/o.wav");
  // The cut's timestamps must restart at 0. Left at 4 s, they would put the fade-out, due at 4 s,
  // at the very beginning and leave silence after it.
  EXPECT_EQ(mediatest::silenceStarts(out), std::vector<double>{});
  auto s = mediatest::samples(out, 44100);
  ASSERT_NEAR(s.size() / 44100.0, 6.0, 0.05);
  double sec[6];
  for (int i = 0; i < 6; ++i) sec[i] = rms(s, i, i + 1, 44100);
  // The reference level comes from the untouched source, from the second where the cut begins.
  double full = rms(mediatest::samples(work.file("twelve.wav"), 44100), 4, 5, 44100);
  // Rising over the first two seconds, whole for two, falling over the last two.
  EXPECT_LT(sec[0], full * 0.4);
  // A linear two-second ramp leaves sqrt(1/12) = 0.29 of the full level in its first second and
  // sqrt(7/12) = 0.76 in its second, a ratio of about 2.6.
  EXPECT_GT(sec[1], sec[0] * 1.8);
  EXPECT_LT(sec[1], full * 0.9);
  EXPECT_NEAR(sec[2], full, full * 0.03);
  EXPECT_NEAR(sec[3], full, full * 0.03);
  EXPECT_NEAR(sec[4], sec[1], full * 0.05);
  EXPECT_NEAR(sec[5], sec[0], full * 0.05);
  // The mirrored last second must still be audible, not merely equal to an equally silent first
  // one.
  EXPECT_GT(sec[5], full * 0.1);
}

TEST_F(AudioEdit, NormalisedCutKeepsTheSourceRateAndReachesTheTarget) {
  mediatest::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.04*sin(2*PI*330*t)*(1+0.5*sin(2*PI*0.7*t)):s=44100:d=6", "-c:a",
                     "pcm_s16le", work.file("quiet.wav")});
  auto res = run({{"inputPath", "quiet.wav"}, {"startSeconds", 1}, {"durationSeconds", 4}, {"normalize", true},
                  {"targetLUFS", -14}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  const std::string out = work.file("out/o.wav");
  EXPECT_NEAR(mediatest::integratedLoudness(out), -14, 0.5);
  OJson probed = mediatest::probe(out);
  // loudnorm can deliver 192 kHz, so the rate has to be set back to the source's.
  EXPECT_EQ(mediatest::stream(probed, "audio").value("sample_rate", ""), "44100");
  EXPECT_NEAR(mediatest::durationSeconds(probed), 4, 0.05);
}

TEST_F(AudioEdit, Refusals) {
  auto outside = run({{"inputPath", "../x.wav"}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(base::startsWith(outside.error().message(), "path \"" + base::path::dir(work.path()) + "/x.wav\" is outside the allowed workspace \"" + work.path() + "\""))
      << outside.error().message();

  // A path of blanks and a path that is not a string both count as not given.
  for (const OJson& args : {OJson{{"inputPath", " "}}, OJson{{"outputPath", 3}}}) {
    auto res = run(args);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), "inputPath and outputPath are required");
  }

  // An extreme pitch is refused by ffmpeg rather than left running.
  auto low = run({{"pitchSemitones", -20000}});
  // The rate factor 2^(-20000/12) is far too small to show in the six decimals the filter prints.
  ASSERT_FALSE(low.has_value());
  EXPECT_TRUE(base::startsWith(low.error().message(), "edit audio asset: exit status")) << low.error().message();

  auto mp4 = run({{"outputPath", "o.mp4"}});
  ASSERT_FALSE(mp4.has_value());
  EXPECT_TRUE(base::startsWith(mp4.error().message(), "edit audio asset: exit status")) << mp4.error().message();

  auto [ctx, cancel] = base::Context::background().withCancel();
  // Cancelled before the call, so the tool meets a context that is already done.
  cancel();
  auto cancelled = run(OJson::object(), ctx);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::startsWith(cancelled.error().message(), "edit audio asset: context canceled"));

  // Called without run, which would add paths: with no arguments at all, the absent ffmpeg is what
  // gets reported, ahead of the required paths.
  path.set("PATH", "");
  auto none = NewAudioEditTool({work.path(), false})->Execute(base::Context::background(), OJson::object());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "ffmpeg not found");
}

TEST(AudioEditTool, SchemaAndDescription) {
  // Execute is not called here, so the workspace /w need not exist.
  auto tool = NewAudioEditTool({"/w", false});
  EXPECT_EQ(tool->Name(), "edit_audio_asset");
  OJson schema = tool->Schema();
  EXPECT_EQ(schema["required"], OJson::array({"inputPath", "outputPath"}));
  EXPECT_EQ(schema["properties"].size(), 18u);
  EXPECT_EQ(schema["properties"]["loopCount"]["type"], "integer");
  EXPECT_NE(tool->Description().find("in the workspace directory \"/w\" from almost"), std::string::npos);
  EXPECT_EQ(tool->Prompt(), tool->Description());
}

}  // namespace
}  // namespace velunor::tools
