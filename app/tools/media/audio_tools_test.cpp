/*
 * Tests the voice pitch, mix, normalise and subtitle tools by their command lines and by the media
 * they produce. The fixture offers two recording wrappers around ffmpeg: one renders, so pitch,
 * loudness, length and pixels can be measured, while the other just logs, so argument tests can
 * use files holding a single "x". A test picks one by setting PATH, and empties its log where a
 * later check expects a single run. The temp folder is redirected too, which lets the subtitle
 * test see what is left behind. A last test, outside the fixture, measures the bundled music.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <functional>

#include "app/tools/media/media_tools.hpp"
#include "app/tools/mediakit/media_helpers.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using mediatest::FFmpegShim;
using mediatest::ShimRun;
using Args = std::vector<std::string>;

class AudioTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rendering wrapper is the default. Tests that look at arguments alone switch PATH to
    // logOnly themselves.
    path.set("PATH", shim.pathFirst());
    // With a temp folder of its own, a test can match the staged names and count leftovers without
    // meeting files of other processes.
    tmpdir.set("TMPDIR", tmp.path());
    // The tools hand ffmpeg staged names, yet the tests compare with workspace paths. Both
    // wrappers are told the workspace, since a test may switch between them.
    shim.stagedOutputsIn(work.path());
    logOnly.stagedOutputsIn(work.path());
  }
  base::Result<ToolResult> exec(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }
  // ASSERT_TRUE returns from this helper alone: if the write fails, the failure is recorded but
  // the calling test goes on.
  void clearLog(FFmpegShim& s) { ASSERT_TRUE(platform::writeFileAtomic(s.log(), "").has_value()); }
  FileAccessPolicy policy() { return {work.path(), false}; }

  platform::TempDir work;
  platform::TempDir tmp{"velunor-audio-tmp-"};
  FFmpegShim shim;                            // renders
  FFmpegShim logOnly{FFmpegShim::LogOnly};   // argument checks
  // Declared last and so destroyed first, while the wrappers and folders these variables point to
  // still exist.
  platform::ScopedEnv path, tmpdir;
};

TEST_F(AudioTools, PitchOfEitherRateAndOfAVideo) {
  mediatest::makeTone(work.file("t44.wav"), 440, 44100);
  mediatest::makeTone(work.file("t48.wav"), 440, 48000);
  mediatest::makeClip(work.file("clip.mp4"));
  auto tool = NewVoicePitchChangerTool(policy());

  // Twelve semitones are a factor of 2, so 440 Hz must come out as 880 Hz, while atempo=0.5 keeps
  // the length at one second.
  auto up = exec(tool, {{"inputPath", "t44.wav"}, {"outputPath", "o.wav"}, {"pitchSemitones", 12}});
  ASSERT_TRUE(up.has_value()) << up.error().message();
  EXPECT_EQ(up->result, (OJson{{"inputPath", work.file("t44.wav")}, {"moodPreset", ""}, {"ok", true},
                               {"outputPath", work.file("o.wav")}, {"pitchSemitones", 12.0}, {"preserveDuration", true}}));
  EXPECT_EQ(up->summary, "Created the pitched voice output at " + work.file("o.wav") + ".");
  EXPECT_TRUE(base::endsWith(shim.only().after("-af"), "asetrate=44100*2.000000,aresample=44100,atempo=0.500000"));
  EXPECT_NEAR(mediatest::toneFrequency(work.file("o.wav")), 880, 880 * 0.02);
  EXPECT_NEAR(mediatest::durationSeconds(mediatest::probe(work.file("o.wav"))), 1.0, 0.05);

  // No pitch is given, yet the filters still run with a factor of 1. If the 48000 Hz source were
  // not resampled first, being relabelled as 44100 Hz would lower it to about 404 Hz, well outside
  // the 2% margin.
  auto same = exec(tool, {{"inputPath", "t48.wav"}, {"outputPath", "o48.wav"}});
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_NEAR(mediatest::toneFrequency(work.file("o48.wav")), 440, 440 * 0.02);
  EXPECT_NEAR(mediatest::durationSeconds(mediatest::probe(work.file("o48.wav"))), 1.0, 0.05);

  // The picture is kept because audioOnlyFromVideo is false and the output is a video as well. The
  // table in the next test shows that one of the two is not enough.
  auto video = exec(tool, {{"inputPath", "clip.mp4"}, {"outputPath", "clip-high.mp4"}, {"pitchSemitones", 3},
                           {"audioOnlyFromVideo", false}});
  ASSERT_TRUE(video.has_value()) << video.error().message();
  OJson probed = mediatest::probe(work.file("clip-high.mp4"));
  EXPECT_EQ(mediatest::stream(probed, "video").value("codec_name", ""), "h264");
  EXPECT_EQ(mediatest::stream(probed, "audio").value("codec_name", ""), "aac");
  EXPECT_NEAR(mediatest::durationSeconds(probed), 2, 0.1);
}

TEST_F(AudioTools, PitchPresetsClampsAndForms) {
  path.set("PATH", logOnly.pathFirst());
  ASSERT_TRUE(platform::writeFileAtomic(work.file("in.wav"), "x").has_value());
  ASSERT_TRUE(platform::writeFileAtomic(work.file("talk.mp4"), "x").has_value());
  const std::string in = work.file("in.wav"), talk = work.file("talk.mp4");
  auto tool = NewVoicePitchChangerTool(policy());
  // An empty argv means the command line is not compared for that case; pitch and preset still
  // are.
  struct Case {
    OJson args;
    double pitch;
    // The preset is expected as echoed: trimmed and lower-cased, and present even where an
    // explicit pitch overrides it, as with "dark" and 3.
    std::string preset;
    // The factors are 2^(n/12) and its inverse: 4 semitones give 1.259921 and 0.793701, 7 give
    // 1.498307 and 0.667420. Pitches are held to -12 and 12, so 20 becomes 12 and the text "-30"
    // becomes -12. A volume change as small as 0.0005 dB adds no filter.
    Args argv;
  } cases[] = {
      {{{"moodPreset", " Helium "}}, 4, "helium",
       {"-y", "-i", in, "-vn", "-af", "aresample=44100,asetrate=44100*1.259921,aresample=44100,atempo=0.793701",
        work.file("o.wav")}},
      {{{"moodPreset", "dark"}, {"pitchSemitones", 3}}, 3, "dark", {}},
      {{{"moodPreset", "deep"}}, -4, "deep", {}},
      {{{"moodPreset", "whisper"}}, 0, "whisper", {}},
      {{{"pitchSemitones", 20}}, 12, "", {}},
      {{{"pitchSemitones", "-30"}}, -12, "", {}},
      {OJson::object(), 0, "",
       {"-y", "-i", in, "-vn", "-af", "aresample=44100,asetrate=44100*1.000000,aresample=44100,atempo=1.000000",
        work.file("o.wav")}},
      {{{"pitchSemitones", 7}, {"volumeDb", -3}}, 7, "",
       {"-y", "-i", in, "-vn", "-af",
        "aresample=44100,asetrate=44100*1.498307,aresample=44100,atempo=0.667420,volume=-3.00dB", work.file("o.wav")}},
      {{{"pitchSemitones", -12}, {"preserveDuration", false}, {"volumeDb", 0.0005}}, -12, "",
       {"-y", "-i", in, "-vn", "-af", "aresample=44100,asetrate=44100*0.500000,aresample=44100", work.file("o.wav")}},
      // A present value that is not a boolean reads false.
      {{{"pitchSemitones", 12}, {"preserveDuration", "true"}}, 12, "",
       {"-y", "-i", in, "-vn", "-af", "aresample=44100,asetrate=44100*2.000000,aresample=44100", work.file("o.wav")}},
      {{{"inputPath", "talk.mp4"}, {"audioOnlyFromVideo", false}}, 0, "",
       {"-y", "-i", talk, "-vn", "-af", "aresample=44100,asetrate=44100*1.000000,aresample=44100,atempo=1.000000",
        work.file("o.wav")}},
      {{{"inputPath", "talk.mp4"}, {"outputPath", "talk-high.mp4"}}, 0, "",
       {"-y", "-i", talk, "-vn", "-af", "aresample=44100,asetrate=44100*1.000000,aresample=44100,atempo=1.000000",
        work.file("talk-high.mp4")}},
      {{{"inputPath", "talk.mp4"}, {"outputPath", "talk-high.MOV"}, {"audioOnlyFromVideo", false}}, 0, "",
       {"-y", "-i", talk, "-filter:a", "aresample=44100,asetrate=44100*1.000000,aresample=44100,atempo=1.000000",
        "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", work.file("talk-high.MOV")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Each case must leave exactly its own run in the log, since the check below reads a single
    // one.
    clearLog(logOnly);
    // Copied because the table is const here and the default paths are added to the arguments.
    OJson args = c.args;
    if (!args.contains("inputPath")) args["inputPath"] = "in.wav";
    if (!args.contains("outputPath")) args["outputPath"] = "o.wav";
    auto res = exec(tool, args);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(res->result["pitchSemitones"], c.pitch);
    EXPECT_EQ(res->result["moodPreset"], c.preset);
    ShimRun ff = logOnly.only();
    EXPECT_EQ(ff.fontconfig, "NUL");
    if (!c.argv.empty()) {
      EXPECT_EQ(ff.args, c.argv);
    }
  }

  auto missing = exec(tool, {{"inputPath", "gone.wav"}, {"outputPath", "new/o.wav"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "input file does not exist: " + work.file("gone.wav"));
  // The input is looked for before the output folder is made, so a failed call leaves no "new"
  // folder.
  EXPECT_FALSE(platform::fileExists(work.file("new")));
  auto blank = exec(tool, {{"inputPath", " "}, {"outputPath", "o.wav"}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "inputPath and outputPath are required");
  path.set("PATH", "");
  auto none = exec(tool, {{"inputPath", "in.wav"}, {"outputPath", "o.wav"}});
  ASSERT_FALSE(none.has_value());
  // This tool has its own wording, unlike the "ffmpeg not found" of the mix tool.
  EXPECT_EQ(none.error().message(), "ffmpeg is required for voice pitch changes");
}

TEST_F(AudioTools, MixAndNormalise) {
  // The first element spells out std::pair so that the initializer list has a type to deduce; the
  // others convert to it.
  for (auto [name, freq] : {std::pair{"a.wav", 330.0}, {"b.wav", 440.0}, {"c.wav", 550.0}}) {
    mediatest::makeTone(work.file(name), freq);
  }
  auto mix = NewAudioMixTool(policy());
  auto res = exec(mix, {{"inputPaths", {"a.wav", "b.wav", "c.wav"}}, {"outputPath", "mix/m.mp3"},
                        {"volumes", {1, 0.35, 0.8}}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // One tool call has been made so far, so the log holds a single run. The first track, at volume
  // 1, goes into the mix without a filter of its own.
  ShimRun ff = shim.only();
  EXPECT_EQ(ff.after("-filter_complex"),
            "[1:a]volume=0.35[a1];[2:a]volume=0.8[a2];[0:a][a1][a2]amix=inputs=3:duration=longest:normalize=0[mixout]");
  EXPECT_EQ(ff.after("-map"), "[mixout]");
  EXPECT_EQ(ff.after("-codec:a"), "libmp3lame");
  // The result lists the resolved paths, not the relative names that were passed in.
  EXPECT_EQ(res->result, (OJson{{"inputPaths", {work.file("a.wav"), work.file("b.wav"), work.file("c.wav")}},
                                {"outputPath", work.file("mix/m.mp3")},
                                {"volumes", {1.0, 0.35, 0.8}}}));
  EXPECT_EQ(res->summary, "Mixed 3 audio tracks into " + work.file("mix/m.mp3") + ".");
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("mix/m.mp3")), "audio").value("codec_name", ""), "mp3");

  // An .m4a gets PCM, which its container cannot hold.
  auto m4a = exec(mix, {{"inputPaths", {"a.wav", " ", "b.wav"}}, {"outputPath", "m.m4a"}});
  // The blank item is dropped and two inputs remain, so the call gets past the count check and
  // fails in ffmpeg itself.
  ASSERT_FALSE(m4a.has_value());
  EXPECT_TRUE(base::startsWith(m4a.error().message(), "mix audio: exit status")) << m4a.error().message();

  auto norm = NewAudioNormalizeTool(policy());
  auto n = exec(norm, {{"inputPath", "a.wav"}, {"outputPath", "n.wav"}, {"targetLUFS", "-14"}});
  ASSERT_TRUE(n.has_value()) << n.error().message();
  // The target was given as text and is read as a number, which the summary prints without
  // decimals.
  EXPECT_EQ(n->summary, "Normalized audio to -14 LUFS.");
  EXPECT_EQ(n->result, (OJson{{"inputPath", work.file("a.wav")}, {"outputPath", work.file("n.wav")}, {"targetLUFS", -14.0}}));
  // Measured first, then one gain from the measurement, back at the input's rate.
  auto runs = shim.runs();
  // The log still holds the two mixes, so the measuring and the rendering run are counted from its
  // end.
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[runs.size() - 2].after("-af"), "loudnorm=I=-14:LRA=11:TP=-1.5:print_format=json");
  EXPECT_EQ(runs[runs.size() - 2].after("-f"), "null");
  // The measured values depend on the ffmpeg build, so their form is checked and not their digits.
  // The offset may have either sign; loudness, peak and threshold must be negative for this tone.
  EXPECT_TRUE(RE2::FullMatch(runs.back().after("-af"),
                             "loudnorm=I=-14:LRA=11:TP=-1.5:measured_I=-[0-9.]+:measured_TP=-[0-9.]+:measured_LRA=[0-9.]+:"
                             "measured_thresh=-[0-9.]+:offset=-?[0-9.]+:linear=true"))
      << runs.back().after("-af");
  EXPECT_EQ(runs.back().after("-ar"), "44100");
  EXPECT_TRUE(platform::fileExists(work.file("n.wav")));
}

TEST_F(AudioTools, NormaliseReachesTheTargetAtTheInputsRate) {
  // The rates differ so that a fixed output rate, or one left at what loudnorm delivers, would
  // fail at least one case. The targets differ so that the default alone cannot pass.
  struct Case {
    int rate;
    double target;
    const char* output;
  } cases[] = {{44100, -14, "n44.wav"}, {48000, -20, "n48.mp3"}, {22050, -16, "n22.wav"}};
  auto norm = NewAudioNormalizeTool(policy());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // A quiet tone whose level swells and falls.
    mediatest::ffmpeg({"-f", "lavfi", "-i",
                       "aevalsrc=0.05*sin(2*PI*440*t)*(1+0.5*sin(2*PI*0.5*t)):s=" + std::to_string(c.rate) + ":d=4",
                       "-c:a", "pcm_s16le", work.file("quiet.wav")});
    auto n = exec(norm, {{"inputPath", "quiet.wav"}, {"outputPath", c.output}, {"targetLUFS", c.target}});
    ASSERT_TRUE(n.has_value()) << n.error().message();
    // Measured on the finished file, so the check covers the whole path, including the MP3 encoder
    // in the second case.
    EXPECT_NEAR(mediatest::integratedLoudness(work.file(c.output)), c.target, 0.5);
    OJson audio = mediatest::stream(mediatest::probe(work.file(c.output)), "audio");
    EXPECT_EQ(audio.value("sample_rate", ""), std::to_string(c.rate));
  }
  // Silence has no level to reach: it is written as it is, at its rate.
  mediatest::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=32000:cl=mono", "-t", "2", "-c:a", "pcm_s16le",
                     work.file("silent.wav")});
  auto quiet = exec(norm, {{"inputPath", "silent.wav"}, {"outputPath", "ns.wav"}});
  ASSERT_TRUE(quiet.has_value()) << quiet.error().message();
  // Digital silence measures as minus infinity, which cannot be passed back as a measured value.
  // The filter is therefore the plain one, with the default target of -16, while the input's rate
  // is still kept.
  EXPECT_EQ(shim.runs().back().after("-af"), "loudnorm=I=-16:LRA=11:TP=-1.5");
  EXPECT_EQ(mediatest::stream(mediatest::probe(work.file("ns.wav")), "audio").value("sample_rate", ""), "32000");
}

TEST_F(AudioTools, MixGraphsAndRefusals) {
  // The cases cover no volumes, volumes that change nothing (0, -1 and 1), a list shorter than the
  // inputs, and one longer. In the last, 3 and 4 belong to no input and vanish.
  struct Case {
    size_t inputs;
    std::vector<double> volumes;
    std::string graph;
  } cases[] = {
      {2, {}, "[0:a][1:a]amix=inputs=2:duration=longest:normalize=0[mixout]"},
      {3, {0, -1, 1}, "[0:a][1:a][2:a]amix=inputs=3:duration=longest:normalize=0[mixout]"},
      {2, {1.5}, "[0:a]volume=1.5[a0];[a0][1:a]amix=inputs=2:duration=longest:normalize=0[mixout]"},
      {2, {1, 0.5, 3, 4}, "[1:a]volume=0.5[a1];[0:a][a1]amix=inputs=2:duration=longest:normalize=0[mixout]"},
  };
  for (const auto& c : cases) EXPECT_EQ(audioMixGraph(c.inputs, c.volumes), c.graph);

  path.set("PATH", logOnly.pathFirst());
  // One byte is enough as content, because this wrapper does not render.
  for (const char* name : {"a.wav", "b.wav"}) ASSERT_TRUE(platform::writeFileAtomic(work.file(name), "x").has_value());
  auto mix = NewAudioMixTool(policy());
  // Items that are not numbers count as 1; the list read is echoed, none at all as null.
  auto res = exec(mix, {{"inputPaths", {"a.wav", "b.wav"}}, {"outputPath", "m.wav"}, {"volumes", {"loud", "0.5"}}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  // "loud" becomes 1 and leaves its track unfiltered, while the text "0.5" is read as a number.
  EXPECT_EQ(res->result["volumes"], OJson({1.0, 0.5}));
  EXPECT_EQ(logOnly.only().after("-filter_complex"),
            "[1:a]volume=0.5[a1];[0:a][a1]amix=inputs=2:duration=longest:normalize=0[mixout]");
  EXPECT_EQ(logOnly.only().after("-codec:a"), "pcm_s16le");
  auto plain = exec(mix, {{"inputPaths", {"a.wav", "b.wav"}}, {"outputPath", "m.wav"}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->result["volumes"].is_null());

  // With no ffmpeg to be found, getting the count message proves that the inputs are counted
  // first. A single string is not split at its comma, and a blank item does not count.
  path.set("PATH", "");
  for (const OJson& inputs : {OJson({"a.wav"}), OJson("a.wav,b.wav"), OJson({"a.wav", " "})}) {
    auto one = exec(mix, {{"inputPaths", inputs}, {"outputPath", "m.wav"}});
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().message(), "inputPaths must include at least two audio files");
  }
  auto none = exec(mix, {{"inputPaths", {"a.wav", "b.wav"}}, {"outputPath", "m.wav"}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "ffmpeg not found");
  // ffmpeg is looked up before outputPath is checked, so PATH has to work again for the next
  // message to appear.
  path.set("PATH", logOnly.pathFirst());
  auto noOut = exec(mix, {{"inputPaths", {"a.wav", "b.wav"}}});
  ASSERT_FALSE(noOut.has_value());
  EXPECT_EQ(noOut.error().message(), "outputPath is required");
  auto outside = exec(mix, {{"inputPaths", {"a.wav", "/etc/hosts"}}, {"outputPath", "m.wav"}});
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(base::startsWith(outside.error().message(), "path \"/etc/hosts\" is outside"));

  auto norm = NewAudioNormalizeTool(policy());
  // No measurement in the first run's output: nothing is written.
  clearLog(logOnly);
  // The file is not audio and nothing is rendered, so no measurement can come back. The log
  // holding one run shows that the second never started.
  auto n = exec(norm, {{"inputPath", "a.wav"}, {"outputPath", "n.wav"}, {"targetLUFS", -23.5}});
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "measure loudness: ffmpeg reported no loudness measurement");
  EXPECT_EQ(logOnly.only().args, (Args{"-hide_banner", "-nostats", "-i", work.file("a.wav"), "-vn", "-af",
                                       "loudnorm=I=-23.5:LRA=11:TP=-1.5:print_format=json", "-f", "null", "-"}));
  auto blank = exec(norm, {{"inputPath", "a.wav"}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "inputPath and outputPath are required");
}

// Counts the entries directly in dir whose names start with prefix; a comparison adds 0 or 1. The
// folder must exist, or the iterator throws.
int tempFiles(const std::string& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += base::startsWith(e.path().filename().string(), prefix);
  return n;
}

TEST_F(AudioTools, SubtitlesBurnedFromAnyName) {
  mediatest::makeClip(work.file("clip.mp4"));
  // One cue covers the first second of a two-second clip, so one frame can be taken inside it and
  // one after it.
  const std::string srt = "1\n00:00:00,000 --> 00:00:01,000\nHELLO WORLD\n\n";
  // The quote in the name is what forces the copy: it would end the quoted path inside the filter.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("it's.srt"), srt).has_value());
  auto tool = NewVideoOverlaySubtitlesTool(policy());
  auto res = exec(tool, {{"inputVideoPath", "clip.mp4"}, {"subtitlesPath", "it's.srt"}, {"outputPath", "out/sub.mp4"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->result, (OJson{{"inputVideoPath", work.file("clip.mp4")}, {"outputPath", work.file("out/sub.mp4")},
                                {"subtitlesPath", work.file("it's.srt")}}));
  EXPECT_EQ(res->summary, "Burned subtitles onto the video successfully.");
  // The filter read a copy of ours, gone with the call.
  std::string filter = shim.only().after("-vf");
  // The expected start is escaped by the same function the tool uses, because the filter text
  // holds the escaped path. The unique part of the name follows it, so the rest cannot be compared
  // whole.
  EXPECT_TRUE(base::startsWith(filter, "subtitles='" + escapeFFmpegSubtitlePath(tmp.file("velunor-subtitles-"))))
      << filter;
  EXPECT_TRUE(base::endsWith(filter, ".srt'")) << filter;
  EXPECT_EQ(tempFiles(tmp.path(), "velunor-subtitles-"), 0);

  const std::string out = work.file("out/sub.mp4");
  // The text shows as bright pixels at 0.5 s and is gone at 1.5 s, so the cue's times were kept
  // and the clip itself adds no bright pixels.
  EXPECT_GT(mediatest::brightPixels(mediatest::frameRGB(out, 0.5, 320, 240)), 30);
  EXPECT_EQ(mediatest::brightPixels(mediatest::frameRGB(out, 1.5, 320, 240)), 0);
  OJson probed = mediatest::probe(out);
  EXPECT_EQ(mediatest::stream(probed, "audio").value("codec_name", ""), "aac");
  // An equal bit rate fits the sound being copied instead of encoded again.
  EXPECT_EQ(mediatest::stream(probed, "audio").value("bit_rate", ""),
            mediatest::stream(mediatest::probe(work.file("clip.mp4")), "audio").value("bit_rate", ""));

  // A plain name goes into the filter as the staged name that reads it, with its last element.
  path.set("PATH", logOnly.pathFirst());
  ASSERT_TRUE(platform::writeFileAtomic(work.file("plain.srt"), srt).has_value());
  ASSERT_TRUE(exec(tool, {{"inputVideoPath", "clip.mp4"}, {"subtitlesPath", "plain.srt"}, {"outputPath", "o.mp4"}}));
  ShimRun plainRun = logOnly.only();
  std::string plainFilter = plainRun.after("-vf");
  // The filter text keeps the staged path under the temp folder, while the input and output
  // arguments below are compared as workspace paths.
  EXPECT_TRUE(base::startsWith(plainFilter, "subtitles='" + escapeFFmpegSubtitlePath(tmp.path()))) << plainFilter;
  EXPECT_TRUE(base::endsWith(plainFilter, "/plain.srt'")) << plainFilter;
  // plainFilter is taken from the run itself, since its staged folder is not known beforehand.
  // This line therefore checks the order and the other arguments.
  EXPECT_EQ(plainRun.args, (Args{"-y", "-i", work.file("clip.mp4"), "-vf", plainFilter, "-c:a", "copy", work.file("o.mp4")}));
  auto blank = exec(tool, {{"inputVideoPath", "clip.mp4"}, {"outputPath", "o.mp4"}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "inputVideoPath, subtitlesPath, and outputPath are required");
  auto gone = exec(tool, {{"inputVideoPath", "clip.mp4"}, {"subtitlesPath", "gone\\it's.srt"}, {"outputPath", "o.mp4"}});
  ASSERT_FALSE(gone.has_value());
  // The name holds both a quote and a backslash, so the tool tries to copy the file. Opening it
  // for the copy fails, and the prefix shows that ffmpeg was not reached.
  EXPECT_TRUE(base::startsWith(gone.error().message(), "copy subtitles: ")) << gone.error().message();
}

// The bundled sample tracks play at one level.
TEST(BundledMusic, EveryTrackAtTheLibrarysLoudness) {
  // The package folder is the one above its testdata/.
  const std::string dir = base::path::dir(VELUNOR_TESTDATA) + "/../../assets/library/sample-music/";
  for (const char* name : {"velunor-music-1.m4a", "velunor-music-2.m4a", "velunor-music-3.m4a"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(platform::fileExists(dir + name));
    // A margin of 0.5 accepts -18 to -17 LUFS, so the loudest and the quietest accepted track
    // differ by at most 1.
    EXPECT_NEAR(mediatest::integratedLoudness(dir + name), -17.5, 0.5);
  }
}

}  // namespace
}  // namespace velunor::tools
