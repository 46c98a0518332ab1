/*
 * Checks the ffmpeg search, the run wrapper and the loudness parsing through their public
 * functions. The search tests build small folder trees in temporary directories and pass the
 * program folder and search path in directly, so an installed ffmpeg cannot affect them. The run
 * tests start a shim program in place of ffmpeg and compare error messages or the arguments and
 * environment it recorded. The loudness test feeds fixed text to the parser and its result to the
 * filter builder, with no process at all.
 */
#include "app/tools/mediakit/ffmpeg.hpp"

#include <gtest/gtest.h>

#include "app/tools/mediakit/media_test_util.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

// The search looks only at whether a file exists, so the script's content does not matter. A
// failed ASSERT here leaves just this helper, and the calling test carries on.
void touch(const std::string& path) {
  ASSERT_TRUE(platform::makeDirs(base::path::dir(path)).has_value());
  ASSERT_TRUE(platform::writeFileAtomic(path, "#!/bin/sh\n", 0755).has_value());
}

TEST(FindFFmpeg, ProgramFoldersComeFirstThenPath) {
  platform::TempDir root;
  std::string d = root.file("app/bin");
  std::string onPath = root.file("path");
  ASSERT_TRUE(platform::makeDirs(d).has_value());
  touch(onPath + "/ffmpeg");

  // Only on PATH, after a relative and an empty entry.
  EXPECT_EQ(findFFmpegPath(d, "relative::" + onPath).value_or(""), onPath + "/ffmpeg");
  // The parent's tools folder.
  touch(root.file("app/tools/ffmpeg/bin/ffmpeg"));
  // `onPath` still holds an ffmpeg, so this also shows that the folders beat PATH. The expected
  // path has no ".." in it because the joined candidate is cleaned.
  EXPECT_EQ(findFFmpegPath(d, onPath).value_or(""), root.file("app/tools/ffmpeg/bin/ffmpeg"));
  // A folder named ffmpeg beside the program is passed over for the program's own tools folder.
  ASSERT_TRUE(platform::makeDirs(d + "/ffmpeg").has_value());
  touch(d + "/tools/ffmpeg/bin/ffmpeg");
  // The parent's copy from the step above still exists, so this fixes the order between the
  // program's own folders and its parent's.
  EXPECT_EQ(findFFmpegPath(d, onPath).value_or(""), d + "/tools/ffmpeg/bin/ffmpeg");
  // A file beside the program wins over everything.
  platform::TempDir other;
  touch(other.file("ffmpeg"));
  EXPECT_EQ(findFFmpegPath(other.path(), onPath).value_or(""), other.file("ffmpeg"));
}

TEST(FindFFmpeg, NotFoundAndNeverTheCurrentFolder) {
  platform::TempDir root;
  touch(root.file("ffmpeg"));
  auto cwd = base::path::currentDir();
  ASSERT_TRUE(cwd.has_value());
  // The folder that holds one, named relative to the current folder: a relative entry is skipped.
  std::string relative = base::path::rel(*cwd, root.path()).value_or("");
  // An empty string would also be skipped as a PATH entry, and the test would then pass without
  // trying a relative one.
  ASSERT_FALSE(relative.empty());
  // The empty program folder skips the candidate list, so the result rests on the PATH entry
  // alone.
  auto res = findFFmpegPath("", relative);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "ffmpeg not found");
  platform::TempDir empty;
  // "bin" is never created. Naming it keeps the "../" candidates inside the empty temporary folder
  // instead of reaching the folder that holds it.
  EXPECT_FALSE(findFFmpegPath(empty.file("bin"), "").has_value());
}

TEST(RunFFmpeg, FailuresCarryTheReasonAndTheOutput) {
  mediatest::FFmpegShim shim;
  auto ok = runFFmpeg(base::Context::background(), shim.program(), {"-y", "-hide_banner", "-version"}, "probe");
  EXPECT_TRUE(ok.has_value());

  auto bad = runFFmpeg(base::Context::background(), shim.program(), {"-y", "-hide_banner", "-i", "/nonexistent.wav", "/tmp/x.wav"},
                       "edit audio asset");
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared, since the text in the brackets comes from the program's output.
  EXPECT_TRUE(base::startsWith(bad.error().message(), "edit audio asset: exit status 1 (")) << bad.error().message();
  EXPECT_NE(bad.error().message().find("/nonexistent.wav: No such file or directory"), std::string::npos);
  // Without -hide_banner the version, build and library lines stay out of the message: the cause alone.
  auto plain = runFFmpeg(base::Context::background(), shim.program(), {"-y", "-i", "/nonexistent.wav", "/tmp/x.wav"},
                         "edit audio asset");
  ASSERT_FALSE(plain.has_value());
  // The whole message is compared here, so a single banner line left in the output would fail the
  // test.
  EXPECT_EQ(plain.error().message(), "edit audio asset: exit status 1 (/nonexistent.wav: No such file or directory)");

  auto [ctx, cancel] = base::Context::background().withCancel();
  // Cancelled before the run starts, so the outcome does not depend on timing.
  cancel();
  auto cancelled = runFFmpeg(ctx, shim.program(), {"-y", "-version"}, "mix audio");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::startsWith(cancelled.error().message(), "mix audio: context canceled (")) << cancelled.error().message();

  auto missing = runFFmpeg(base::Context::background(), "/nonexistent/ffmpeg", {"-y"}, "normalize audio");
  ASSERT_FALSE(missing.has_value());
  // The reason for a program that cannot be started may differ between systems, so only the
  // context prefix is checked.
  EXPECT_TRUE(base::startsWith(missing.error().message(), "normalize audio: ")) << missing.error().message();
}

TEST(RunFFmpeg, FontConfigIsSwitchedOffUnlessInherited) {
  // Unsets the variable for this test; otherwise a value from the surrounding environment would
  // reach the Inherited run and "(unset)" would not hold.
  platform::ScopedEnv env("FONTCONFIG_FILE", std::nullopt);
  mediatest::FFmpegShim shim;
  ASSERT_TRUE(runFFmpeg(base::Context::background(), shim.program(), {"-y", "-version"}, "a").has_value());
  ASSERT_TRUE(runFFmpeg(base::Context::background(), shim.program(), {"-y", "-version"}, "b",
                        FFmpegEnvironment::Inherited)
                  .has_value());
  auto runs = shim.runs();
  // Must be an ASSERT, as the lines below index both entries.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].fontconfig, "NUL");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-y", "-version"}));
  EXPECT_EQ(runs[1].fontconfig, "(unset)");
}

TEST(Loudnorm, ReportReadAndTheSecondPassFilter) {
  // Holds two audio streams at different rates and a video stream listed first, so the parser has
  // to skip the video line and stop at the first audio one.
  const std::string report =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 320x240, 25 fps\n"
      "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 22050 Hz, stereo, fltp, 69 kb/s\n"
      "Output #0, null, to 'pipe:':\n"
      "  Stream #0:0: Audio: pcm_s16le, 192000 Hz, stereo, s16, 6144 kb/s\n"
      "[Parsed_loudnorm_0 @ 0x55e928959140] \n{\n\t\"input_i\" : \"-27.61\",\n\t\"input_tp\" : \"-18.06\",\n"
      "\t\"input_lra\" : \"2.30\",\n\t\"input_thresh\" : \"-37.80\",\n\t\"output_i\" : \"-16.05\",\n"
      "\t\"normalization_type\" : \"dynamic\",\n\t\"target_offset\" : \"0.05\"\n}\n";
  LoudnessReport r = parseLoudnessReport(report);
  EXPECT_EQ(r.inputI, "-27.61");
  EXPECT_EQ(r.inputTP, "-18.06");
  EXPECT_EQ(r.inputLRA, "2.30");
  EXPECT_EQ(r.inputThresh, "-37.80");
  EXPECT_EQ(r.targetOffset, "0.05");
  // The 192000 in the output section is loudnorm's own working rate and must not be picked up.
  EXPECT_EQ(r.sampleRate, 22050);
  // "2.30" keeps its trailing zero because the measured values are copied as text, while the
  // target is a number and is formatted as "-14".
  EXPECT_EQ(loudnormFilterFor(r, -14),
            "loudnorm=I=-14:LRA=11:TP=-1.5:measured_I=-27.61:measured_TP=-18.06:measured_LRA=2.30:"
            "measured_thresh=-37.80:offset=0.05:linear=true");

  // Silence measures -inf: the one-pass filter.
  LoudnessReport silent = parseLoudnessReport(
      "  Stream #0:0: Audio: pcm_s16le, 8000 Hz, mono\n{\n\"input_i\" : \"-inf\",\n\"input_tp\" : \"-inf\",\n"
      "\"input_lra\" : \"0.00\",\n\"input_thresh\" : \"-70.00\",\n\"target_offset\" : \"inf\"\n}\n");
  EXPECT_EQ(silent.sampleRate, 8000);
  // input_lra and input_thresh are finite here; the infinite values among the five are enough to
  // drop the measured part.
  EXPECT_EQ(loudnormFilterFor(silent, -16), "loudnorm=I=-16:LRA=11:TP=-1.5");

  // No braces and no stream lines: every field keeps its default. measuredLoudnorm would turn this
  // empty input_i into an error, but the filter builder on its own still gives the one-pass text.
  LoudnessReport none = parseLoudnessReport("Error opening input\n");
  EXPECT_EQ(none.inputI, "");
  EXPECT_EQ(none.sampleRate, 0);
  EXPECT_EQ(loudnormFilterFor(none, -16), "loudnorm=I=-16:LRA=11:TP=-1.5");
}

}  // namespace
}  // namespace velunor::tools
