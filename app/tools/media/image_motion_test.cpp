/*
 * Runs the morph video and GIF tools against a temporary folder and measures what they leave on
 * disk. The fixture puts the shim first on PATH and makes two plain colour images; the tests then
 * call the tools, and read the files back through probed streams, decoded frames and Pillow. Bad
 * input is checked on two levels: a failed Result, or a Result that holds a value whose "ok" is
 * false. The timing, argument and payload helpers are also tested directly, without starting a
 * program.
 */
#include <gtest/gtest.h>

#include "app/tools/media/media_tools.hpp"
#include "app/tools/mediakit/media_test_util.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using mediatest::FFmpegShim;
using Args = std::vector<std::string>;

// Members are destroyed in reverse order of declaration, so path goes first, while shim and work
// still exist.
class ImageMotion : public ::testing::Test {
 protected:
  // PATH must point at the shim before a tool looks for ffmpeg. The two images differ in colour so
  // that a frame's red and blue bytes tell which one it shows.
  void SetUp() override {
    path.set("PATH", shim.pathFirst());
    shim.stagedOutputsIn(work.path());
    mediatest::makeImage(work.file("a.png"), "red");
    mediatest::makeImage(work.file("b.png"), "blue");
  }
  // The caller has to check has_value() before reading result, as a tool may refuse a call
  // outright instead of reporting "ok" false.
  base::Result<ToolResult> exec(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }
  // What Pillow reads back: frames, their durations in ms and the loop count.
  OJson readGIF(const std::string& file) {
    // The script walks through the frames because Pillow keeps a duration per frame, not a total.
    // A frame without one counts as 0, and a file without a loop entry gives null.
    std::string out = mediatest::runProgram(
        {"/usr/bin/python3", "-c",
         "import json,sys\nfrom PIL import Image, ImageSequence\nim = Image.open(sys.argv[1])\n"
         "d = [f.info.get('duration', 0) for f in ImageSequence.Iterator(im)]\n"
         "print(json.dumps({'format': im.format, 'loop': im.info.get('loop'), 'durations': d, 'size': im.size}))",
         file});
    // With exceptions turned off, output that is not JSON becomes a discarded value instead of
    // throwing from the parse.
    return OJson::parse(out, nullptr, false);
  }

  platform::TempDir work;
  FFmpegShim shim;
  platform::ScopedEnv path;
};

TEST_F(ImageMotion, MorphLastsTheTotalItReports) {
  auto tool = NewImageMorphVideoTool({work.path(), false});
  auto res = exec(tool, {{"fromImagePath", "a.png"}, {"toImagePath", "b.png"}, {"outputPath", "m/morph.mp4"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  ASSERT_EQ(res->result["ok"], true) << res->result.dump();
  // 4.8 is the 0.4 s start hold, the 4 s fade and the 0.4 s end hold. The whole object is
  // compared, so an added or lost key fails here, and the relative inputs must come back as full
  // paths.
  EXPECT_EQ(res->result, (OJson{{"durationSeconds", 4.8}, {"fps", 24}, {"fromImagePath", work.file("a.png")}, {"ok", true},
                                {"outputPath", work.file("m/morph.mp4")}, {"toImagePath", work.file("b.png")}}));
  EXPECT_EQ(res->summary, "Created an Velunor image morph video at " + work.file("m/morph.mp4") + ".");
  EXPECT_EQ(shim.only().fontconfig, "(unset)");
  OJson probed = mediatest::probe(work.file("m/morph.mp4"));
  OJson v = mediatest::stream(probed, "video");
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("width", 0), 1280);
  EXPECT_EQ(v.value("height", 0), 720);
  EXPECT_EQ(v.value("r_frame_rate", ""), "24/1");
  // The encoded file is measured too, since the reported figure is calculated from the timing and
  // would not show a render cut short.
  EXPECT_NEAR(mediatest::durationSeconds(probed), 4.8, 0.1);
  // Red at the start, blue at the end.
  std::string first = mediatest::frameRGB(work.file("m/morph.mp4"), 0.1, 16, 9);
  // The sample times sit inside the holds: 0.1 s is before the fade starts at 0.4 s, and 4.7 s is
  // after it ends at 4.4 s.
  std::string last = mediatest::frameRGB(work.file("m/morph.mp4"), 4.7, 16, 9);
  // Byte offset of row 4, column 8 in a 16 by 9 frame with three bytes per pixel: (64 + 8) * 3 =
  // 216. Red is at 216 and blue at 218. The middle is used because the image is padded to 1280x720
  // and the edges may show padding.
  size_t centre = (4 * 16 + 8) * 3;
  ASSERT_GT(last.size(), centre + 2);
  EXPECT_GT(uint8_t(first[centre]), 200);
  EXPECT_GT(uint8_t(last[centre + 2]), 200);
  // Low red as well as high blue shows that the fade has finished, not that the two colours are
  // still mixed.
  EXPECT_LT(uint8_t(last[centre]), 60);
}

TEST_F(ImageMotion, MorphArgumentsAndFailures) {
  // An empty object takes the defaults: a 4 s fade, 24 fps and holds of 0.4 s.
  morphTiming defaults = morphTimingFromArgs(OJson::object());
  // A still has no length, so -loop 1 repeats it and -t ends it. The first input runs the full 4.8
  // s. The second is trimmed to 4.4 s, fade plus end hold, because it joins at offset 0.4, and 0.4
  // + 4.4 gives 4.8 again.
  EXPECT_EQ(imageMorphArgs("/w/a.png", "/w/b.png", "/w/o.mp4", defaults),
            (Args{"-y", "-xerror", "-loop", "1", "-t", "4.800", "-i", "/w/a.png", "-loop", "1", "-t", "4.800", "-i", "/w/b.png",
                  "-filter_complex",
                  "[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
                  "format=yuv420p,trim=duration=4.800,setpts=PTS-STARTPTS[v0];"
                  "[1:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
                  "format=yuv420p,trim=duration=4.400,setpts=PTS-STARTPTS[v1];"
                  "[v0][v1]xfade=transition=fade:duration=4.000:offset=0.400,format=yuv420p[v]",
                  "-map", "[v]", "-r", "24", "-c:v", "libx264", "-pix_fmt", "yuv420p", "/w/o.mp4"}));
  // Durations stay within 1 to 30 s and rates within 10 to 60. Text is read for the duration, so
  // "90" becomes 90 and is cut to 30, but not for fps, where "30" leaves the default 24. A
  // fractional rate is cut, 29.97 to 29, and a negative hold becomes 0.
  struct Case {
    OJson args;
    double duration;
    int64_t fps;
    double holdStart, holdEnd;
  } cases[] = {
      {{{"durationSeconds", 0.2}}, 1, 24, 0.4, 0.4},
      {{{"durationSeconds", "90"}}, 30, 24, 0.4, 0.4},
      {{{"fps", 5}}, 4, 10, 0.4, 0.4},
      {{{"fps", 120}}, 4, 60, 0.4, 0.4},
      {{{"fps", 29.97}}, 4, 29, 0.4, 0.4},
      {{{"fps", "30"}}, 4, 24, 0.4, 0.4},
      {{{"holdStartSeconds", -1}, {"holdEndSeconds", 2}}, 4, 24, 0, 2},
  };
  for (const auto& c : cases) {
    morphTiming t = morphTimingFromArgs(c.args);
    EXPECT_EQ(t.duration, c.duration) << c.args.dump();
    EXPECT_EQ(t.fps, c.fps) << c.args.dump();
    EXPECT_EQ(t.holdStart, c.holdStart) << c.args.dump();
    EXPECT_EQ(t.holdEnd, c.holdEnd) << c.args.dump();
  }

  auto tool = NewImageMorphVideoTool({work.path(), false});
  auto blank = exec(tool, {{"fromImagePath", "a.png"}, {"toImagePath", " "}, {"outputPath", "o.mp4"}});
  ASSERT_FALSE(blank.has_value());
  // A path of blanks is refused as a failed Result, and the message names the argument at fault.
  EXPECT_EQ(blank.error().message(), "resolve toImagePath: path is required");

  // A missing input is left for ffmpeg to reject, so the call itself succeeds and the failure is
  // carried in the result, along with the output path.
  auto broken = exec(tool, {{"fromImagePath", "gone.png"}, {"toImagePath", "b.png"}, {"outputPath", "o.mp4"}});
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->result["ok"], false);
  EXPECT_EQ(broken->result["outputPath"], work.file("o.mp4"));
  // Just the start is compared, which leaves the exit code and the text after it free to differ.
  EXPECT_TRUE(base::startsWith(broken->result.value("error", ""), "ffmpeg morph failed: exit status ")) << broken->result.dump();
  EXPECT_EQ(broken->summary, "Velunor could not render the image morph video.");

  // A file that is no image ends the render with an error instead of looping on it.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("junk.png"), "not an image\n").has_value());
  auto junk = exec(tool, {{"fromImagePath", "a.png"}, {"toImagePath", "junk.png"}, {"outputPath", "j.mp4"}});
  ASSERT_TRUE(junk.has_value());
  EXPECT_EQ(junk->result["ok"], false) << junk->result.dump();
  EXPECT_TRUE(base::startsWith(junk->result.value("error", ""), "ffmpeg morph failed: exit status ")) << junk->result.dump();

  path.set("PATH", "");
  auto none = exec(tool, {{"fromImagePath", "a.png"}, {"toImagePath", "b.png"}, {"outputPath", "new/o.mp4"}});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->result, (OJson{{"error", "ffmpeg not found"}, {"ok", false}}));
  EXPECT_EQ(none->summary, "Velunor needs ffmpeg available to create a morph video.");
  // The output folder must not appear, so the search for ffmpeg has to come before any folder is
  // made.
  EXPECT_FALSE(platform::fileExists(work.file("new")));
}

TEST_F(ImageMotion, GIFsFromOneImageOrMany) {
  auto tool = NewImageToGIFTool({work.path(), false});
  auto one = exec(tool, {{"outputPath", "gif/promo"}, {"inputPath", "a.png"}});
  ASSERT_TRUE(one.has_value()) << one.error().message();
  // The request named "gif/promo" without an extension, and the tool adds ".gif".
  const std::string out = work.file("gif/promo.gif");
  // The default hold of 2.5 s at 420 ms a frame is 5.95 frames, which becomes 6.
  EXPECT_EQ(one->result["frames"], 6);
  EXPECT_EQ(one->result["outputPath"], out);
  EXPECT_EQ(one->result["ok"], true);
  EXPECT_EQ(one->summary, "Created the animated GIF at " + out + ".");
  OJson read = readGIF(out);
  EXPECT_EQ(read["format"], "GIF");
  // A loop count of 0 in a GIF means that it repeats without end.
  EXPECT_EQ(read["loop"], 0);
  int total = 0;
  for (const auto& d : read["durations"]) total += d.get<int>();
  // 6 frames of 420 ms make 2520. The sum is checked instead of the number of durations because
  // Pillow can merge identical frames into one longer frame.
  EXPECT_EQ(total, 2520) << read.dump();

  // The blank entry is dropped instead of failing the call, which leaves two frames. Their colours
  // differ, so they stay separate when read back.
  auto two = exec(tool, {{"outputPath", "two.gif"}, {"imagePaths", {"a.png", " ", "b.png"}}, {"width", 32}});
  ASSERT_TRUE(two.has_value()) << two.error().message();
  EXPECT_EQ(two->result["frames"], 2);
  OJson read2 = readGIF(work.file("two.gif"));
  EXPECT_EQ(read2["durations"], OJson({420, 420}));
  EXPECT_EQ(read2["size"], OJson({32, 32}));

  // A hold of 0 is raised to 0.2 s, less than one 420 ms frame, and still gives one frame.
  auto brief = exec(tool, {{"outputPath", "brief.gif"}, {"inputPath", "a.png"}, {"singleImageHoldS", 0}});
  ASSERT_TRUE(brief.has_value()) << brief.error().message();
  EXPECT_EQ(brief->result["frames"], 1);
  auto long_ = exec(tool, {{"outputPath", "long.gif"}, {"inputPath", "a.png"}, {"singleImageHoldS", 30}});
  ASSERT_TRUE(long_.has_value()) << long_.error().message();
  // 30 s is cut to 20 s, and 20000 / 420 is 47.6, which becomes 48 frames.
  EXPECT_EQ(long_->result["frames"], 48);

  // Without Pillow nothing is fetched: the requirement fails with the import's own output.
  {
    // Python searches PYTHONPATH before its installed packages, so this PIL shadows the real one
    // and its import raises. The block ends the override, and the calls further down reach the
    // real Pillow again.
    platform::TempDir hide("velunor-no-pil-");
    ASSERT_TRUE(platform::makeDirs(hide.file("PIL")).has_value());
    ASSERT_TRUE(platform::writeFileAtomic(hide.file("PIL/__init__.py"), "raise ImportError('no imaging here')\n").has_value());
    platform::ScopedEnv pythonPath("PYTHONPATH", hide.path());
    auto none = exec(tool, {{"outputPath", "x.gif"}, {"inputPath", "a.png"}});
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(base::startsWith(none.error().message(), "install python package pillow: no pinned version to install ("))
        << none.error().message();
    EXPECT_FALSE(platform::fileExists(work.file("x.gif")));
  }

  auto missing = exec(tool, {{"outputPath", "x.gif"}, {"imagePaths", {"a.png", "gone.png"}}});
  ASSERT_FALSE(missing.has_value());
  // One missing image fails the whole call instead of being skipped like a blank one, and the
  // message gives the resolved path.
  EXPECT_EQ(missing.error().message(), "image file does not exist: " + work.file("gone.png"));
  auto noImage = exec(tool, {{"outputPath", "later/x.gif"}});
  ASSERT_FALSE(noImage.has_value());
  EXPECT_EQ(noImage.error().message(), "inputPath or imagePaths is required");
  // The output folder is made before the images are checked, so it exists although the call
  // failed.
  EXPECT_TRUE(platform::isDirectory(work.file("later")));
  auto noOutput = exec(tool, {{"inputPath", "a.png"}});
  ASSERT_FALSE(noOutput.has_value());
  EXPECT_EQ(noOutput.error().message(), "outputPath is required");
  auto badColour = exec(tool, {{"outputPath", "c.gif"}, {"inputPath", "a.png"}, {"backgroundColor", "not-a-colour"}});
  ASSERT_FALSE(badColour.has_value());
  // The colour passes the payload step unchecked. It is rejected when the Python helper runs,
  // hence the prefix.
  EXPECT_TRUE(base::startsWith(badColour.error().message(), "run python helper: ")) << badColour.error().message();
}

TEST(ImageToGIF, PayloadClamps) {
  const std::vector<std::string> images = {"/w/a.png"};
  OJson p = gifPayload("/w/o.gif", images, OJson::object());
  // These defaults are the ones the frame counts above rest on: 420 ms a frame and a 2.5 s hold.
  EXPECT_EQ(p, (OJson{{"outputPath", "/w/o.gif"}, {"imagePaths", images}, {"frameDurationMs", 420}, {"loopCount", 0},
                      {"width", 0}, {"height", 0}, {"backgroundColor", ""}, {"singleImageHoldS", 2.5}}));
  // Frame durations stay within 40 to 5000 ms and lose their fraction, 100.7 giving 100. Text is
  // not read for them, so "100" falls back to 420. It is read for the hold, where "30" becomes 30
  // and is then cut to 20. A negative loop count becomes 0, and the colour is trimmed.
  struct Case {
    OJson args;
    const char* key;
    OJson want;
  } cases[] = {
      {{{"frameDurationMs", 10}}, "frameDurationMs", 40},   {{{"frameDurationMs", 9000}}, "frameDurationMs", 5000},
      {{{"frameDurationMs", 100.7}}, "frameDurationMs", 100}, {{{"frameDurationMs", "100"}}, "frameDurationMs", 420},
      {{{"loopCount", -3}}, "loopCount", 0},               {{{"loopCount", 2}}, "loopCount", 2},
      {{{"singleImageHoldS", 0}}, "singleImageHoldS", 0.2}, {{{"singleImageHoldS", "30"}}, "singleImageHoldS", 20.0},
      {{{"backgroundColor", " #ffffff "}}, "backgroundColor", "#ffffff"}, {{{"width", 300}}, "width", 300},
  };
  // JSON numbers compare by value, so an expected integer also matches a payload value stored as a
  // floating point number.
  for (const auto& c : cases) EXPECT_EQ(gifPayload("/w/o.gif", images, c.args)[c.key], c.want) << c.args.dump();
}

}  // namespace
}  // namespace velunor::tools
