/*
 * Tests how a source clip, a background image or a slideshow is composed into a video. The plain
 * tests call buildVideoComposeArgs and compare the ffmpeg arguments and filter graph as text, so
 * their media paths need not exist. The VideoCompose fixture runs the whole tool on JSON arguments
 * in a temporary workspace: its own shim serves the tests that read the logged command, while
 * tests that render put a second shim first on PATH and measure the resulting file. Loops over
 * cases empty the shim's log first, so the run read back belongs to the current case.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "app/tools/media/media_tools.hpp"
#include "app/tools/media/video_compose_command.hpp"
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

// The files of a folder whose names begin with `prefix`.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (base::startsWith(name, prefix)) out.push_back(e.path().string());
  }
  // Directory iteration has no defined order, so the paths are sorted to give the same list on
  // each call.
  std::sort(out.begin(), out.end());
  return out;
}

// The path inside each textfile='...' of a graph, in order.
std::vector<std::string> textFiles(const std::string& graph) {
  std::vector<std::string> out;
  // FindAndConsume moves this view past each match, which is what ends the loop. The view only
  // points into `graph`, so the string has to outlive it.
  re2::StringPiece in(graph);
  std::string path;
  while (RE2::FindAndConsume(&in, "textfile='([^']*)'", &path)) out.push_back(path);
  return out;
}

// One spec with nearly every layer switched on, compared with the complete graph and argument
// list. The inputs are numbered in the order of their -i options: background 0, logo 1, music 2,
// flash image 3. Hence the graph reads the music as [2:a] and the flash image as [3:v].
TEST(VideoComposeCommand, GraphWithLogoMusicFlashImageAndTexts) {
  platform::TempDir tmp;
  videoComposeSpec spec;
  spec.outputPath = "/w/out.mp4";
  spec.backgroundImage = "/w/bg.png";
  spec.logo = "/w/logo.png";
  spec.music = "/w/m.wav";
  spec.flashImage = "/w/card.png";
  spec.title = "Tom's Bakery: 20% Off";
  spec.scrollerText = "%{localtime} [news], now";
  spec.flashText = "  $5  ";
  spec.scrollerColor = "#fbbf24";
  spec.scrollerPosition = "middle";
  spec.flashPosition = "LEFT";
  spec.flashStart = 1.8;
  spec.flashDuration = 1.9;
  spec.titleFontSize = 47;
  spec.layout = resolveVideoTemplate("", "cinematic-hero");
  // Declared outside the inner block because the paths are needed again after `temps` is
  // destroyed, to see that the files are gone.
  std::vector<std::string> texts;
  {
  // Owns the text files. They exist only until the end of this block, so their contents must be
  // read inside it.
  TempFileList temps;
  auto args = buildVideoComposeArgs(spec, tmp.path(), temps);
  ASSERT_TRUE(args.has_value()) << args.error().message;
  ASSERT_GE(args->size(), 20u);
  // The graph is the argument right after -filter_complex, hence the + 1.
  std::string graph = (*args)[std::find(args->begin(), args->end(), "-filter_complex") - args->begin() + 1];
  texts = textFiles(graph);
  // An ASSERT, since texts[0] to texts[2] are indexed below and a shorter list would be read out
  // of bounds.
  ASSERT_EQ(texts.size(), 3u);
  // The list and the graph agree in order too: title, scroller, flash text.
  EXPECT_EQ(temps.paths(), texts);
  // The texts are kept as they are, each in a file of its own.
  EXPECT_EQ(platform::readFile(texts[0]).value_or(""), "Tom's Bakery: 20% Off");
  EXPECT_EQ(platform::readFile(texts[1]).value_or(""), "%{localtime} [news], now");
  EXPECT_EQ(platform::readFile(texts[2]).value_or(""), "  $5  ");
  for (const auto& t : texts) EXPECT_TRUE(base::startsWith(t, tmp.file("velunor-video-text-")) && base::endsWith(t, ".txt"));

  // The file names are not known beforehand, so the expected graph is put together from the names
  // found. With expansion=none drawtext shows "%{localtime}" and "20% Off" literally; by default
  // it would treat the percent sign as the start of an expansion.
  auto tf = [&](int i) { return "textfile='" + texts[i] + "':expansion=none"; };
  // Each layer reads the label the one before it wrote: v0, v1 (logo), v2 (title), vscroll,
  // vflashimg, vflashtext. The flash window is start plus duration, 1.8 + 1.9, printed as 1.80 to
  // 3.70, and image and text share it. The comma inside mod() is escaped because a bare one would
  // end the filter. At 140 pixels a second, a 300-pixel text on the 1280-pixel frame stands at x =
  // 1280 - 280 - 300 = 700 after two seconds.
  EXPECT_EQ(graph,
            "[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,setsar=1,"
            "format=yuv420p,loop=loop=-1:size=1,fps=25[v0];"
            "[1:v]scale=180:-1[logo];[v0][logo]overlay=W-w-36:36[v1];"
            "[v1]drawtext=" + tf(0) + ":fontcolor=white:fontsize=47:box=1:boxcolor=black@0.42:boxborderw=20:"
            "x=(w-text_w)/2:y=48[v2];"
            "[v2]drawtext=" + tf(1) + ":fontcolor=#fbbf24:fontsize=28:box=1:boxcolor=black@0.52:boxborderw=14:"
            "x=w-mod(t*140\\,(w+text_w))-text_w:y=(h-text_h)/2[vscroll];"
            "[3:v]scale='min(420,iw)':'-1'[flashimg];"
            "[vscroll][flashimg]overlay=60:(H-h)/2:enable='between(t,1.80,3.70)'[vflashimg];"
            "[vflashimg]drawtext=" + tf(2) + ":fontcolor=white:fontsize=34:box=1:boxcolor=#8b5cf6@0.75:boxborderw=18:"
            "x=54:y=(h-text_h)/2:enable='between(t,1.80,3.70)'[vflashtext];"
            "[2:a]anull[aout]");
  // The -map options name the last video label and [aout]. A still has no length of its own, so -t
  // 12 ends the output; the spec sets no duration, which makes 12 the default.
  Args want = {"-y", "-i", "/w/bg.png", "-i", "/w/logo.png", "-i", "/w/m.wav", "-i",
               "/w/card.png", "-filter_complex", graph, "-map", "[vflashtext]", "-map", "[aout]", "-t", "12",
               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", "-c:a", "aac", "-b:a", "192k",
               "/w/out.mp4"};
  EXPECT_EQ(*args, want);

  }
  // The call's files go when it ends.
  for (const auto& t : texts) EXPECT_FALSE(platform::fileExists(t));
}

TEST(VideoComposeCommand, SoundAndSourceVariants) {
  platform::TempDir tmp;
  // `set` fills in the spec before the build and `check` looks at the arguments it gives.
  struct Case {
    const char* label;
    std::function<void(videoComposeSpec&)> set;
    std::function<void(const Args&)> check;
  } cases[] = {
      {"bare video",
       [](videoComposeSpec& s) { s.sourceVideo = "/w/in.mp4"; },
       [](const Args& a) {
         // A source video is not looped or given a frame rate as a still is, and no -t appears, so
         // the clip's own length holds. Without music or voice-over there is no audio chain, and
         // -an leaves sound out of the output.
         EXPECT_EQ(a, (Args{"-y", "-i", "/w/in.mp4", "-filter_complex",
                            "[0:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
                            "format=yuv420p[v0]",
                            "-map", "[v0]", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", "-an",
                            "/w/o.mp4"}));
       }},
      {"music and voice-over",
       [](videoComposeSpec& s) {
         s.backgroundImage = "/w/bg.png";
         s.music = "/w/m.wav";
         s.voiceover = "/w/v.wav";
         // The only text layer here. It reads [v0] directly yet still writes [v3], as the checks
         // below show: the labels belong to the layer and are not counted up, so layers left out
         // leave gaps in the numbering.
         s.subtitle = "sub";
         s.width = 640;
         s.height = 360;
       },
       [](const Args& a) {
         std::string graph = a[std::find(a.begin(), a.end(), "-filter_complex") - a.begin() + 1];
         // Music is weighted 0.5 against 1 for the voice. normalize=0 stops amix from rescaling
         // when one input ends, which would make the music jump. Two full-scale peaks could then
         // add up to 0.5 + 1 = 1.5, so the limiter holds the sum at 0.95.
         EXPECT_TRUE(base::endsWith(graph, ";[1:a][2:a]amix=inputs=2:duration=longest:normalize=0:weights='0.5 1',"
                                       "alimiter=limit=0.95:level=0:latency=1[aout]"))
             << graph;
         EXPECT_TRUE(base::startsWith(graph, "[0:v]scale=640:360:")) << graph;
         EXPECT_NE(graph.find("[v0]drawtext=textfile="), std::string::npos);
         EXPECT_NE(graph.find(":fontcolor=white:fontsize=28:box=1:boxcolor=black@0.36:boxborderw=16:x=(w-text_w)/2:"
                              "y=h-120[v3]"),
                   std::string::npos);
         // One map for the picture and one for the mixed sound; two sound inputs still make a
         // single track.
         EXPECT_EQ(std::count(a.begin(), a.end(), "-map"), 2);
         EXPECT_EQ(a.back(), "/w/o.mp4");
       }},
      {"voice-over alone, scroller at the top",
       [](videoComposeSpec& s) {
         s.sourceVideo = "/w/in.mp4";
         s.voiceover = "/w/v.wav";
         s.scrollerText = "ticker";
         s.scrollerPosition = "top";
       },
       [](const Args& a) {
         std::string graph = a[std::find(a.begin(), a.end(), "-filter_complex") - a.begin() + 1];
         // With no music the voice-over becomes input 1 and passes through anull, so the sound is
         // labelled [aout] whether or not it was mixed.
         EXPECT_TRUE(base::endsWith(graph, ":y=44[vscroll];[1:a]anull[aout]")) << graph;
         EXPECT_EQ(std::find(a.begin(), a.end(), "-t"), a.end());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    videoComposeSpec spec;
    spec.outputPath = "/w/o.mp4";
    spec.layout = resolveVideoTemplate("", "");
    // Runs after the shared defaults, so a case can override any of them. Spec and file list are
    // new for each case and nothing carries over.
    c.set(spec);
    TempFileList temps;
    auto args = buildVideoComposeArgs(spec, tmp.path(), temps);
    ASSERT_TRUE(args.has_value()) << args.error().message;
    c.check(*args);
  }
}

// concat needs inputs of the same size, pixel shape and format, so each still gets its own scale,
// pad, setsar, format and fps chain first. 10 s over three stills gives 3.333 s each. The loop is
// endless, so the first two must be trimmed or the next would never start; the last has no trim
// and fills what 2 x 3.333 = 6.666 s leave over.
TEST(VideoComposeCommand, SlideshowStillsEachBroughtToTheOutputBeforeTheConcat) {
  platform::TempDir tmp;
  videoComposeSpec spec;
  spec.outputPath = "/w/o.mp4";
  spec.images = {"/w/a.png", "/w/it's.png", "/w/c.png"};
  spec.duration = 10;
  spec.width = 640;
  spec.height = 360;
  spec.layout = resolveVideoTemplate("", "");
  TempFileList temps;
  auto args = buildVideoComposeArgs(spec, tmp.path(), temps);
  ASSERT_TRUE(args.has_value()) << args.error().message;
  // Only texts go to temporary files. Image paths are passed as arguments of their own, so the
  // quote in "it's.png" needs no escaping.
  EXPECT_TRUE(temps.paths().empty());
  // The first nine arguments: -y, three pairs of -i and path, then -filter_complex and its graph.
  EXPECT_EQ(Args(args->begin(), args->begin() + 9),
            (Args{"-y", "-i", "/w/a.png", "-i", "/w/it's.png", "-i", "/w/c.png", "-filter_complex",
                  "[0:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                  "format=yuv420p,loop=loop=-1:size=1,fps=25,trim=duration=3.333[s0];"
                  "[1:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                  "format=yuv420p,loop=loop=-1:size=1,fps=25,trim=duration=3.333[s1];"
                  "[2:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                  "format=yuv420p,loop=loop=-1:size=1,fps=25[s2];"
                  "[s0][s1][s2]concat=n=3:v=1:a=0[v0]"}));
  // Stills are repeated by the loop filter inside the graph, not by the -loop option on the input.
  EXPECT_EQ(std::find(args->begin(), args->end(), "-loop"), args->end());

  // With one still and a logo, the logo is the second input.
  spec.images = {"/w/a.png"};
  spec.logo = "/w/logo.png";
  auto one = buildVideoComposeArgs(spec, tmp.path(), temps);
  ASSERT_TRUE(one.has_value());
  std::string graph = (*one)[std::find(one->begin(), one->end(), "-filter_complex") - one->begin() + 1];
  // A single still needs neither trim nor concat. The null filter only renames [s0] to [v0], so
  // the layers that follow can start from [v0] in either case.
  EXPECT_NE(graph.find(",fps=25[s0];[s0]null[v0];[1:v]scale=180:-1[logo]"), std::string::npos) << graph;

  // Nowhere to write the text.
  spec.title = "x";
  TempFileList none;
  // The folder was never created, so opening the text file fails. The build returns that error,
  // and the list takes no path for a file that was not made.
  auto noText = buildVideoComposeArgs(spec, tmp.file("missing"), none);
  ASSERT_FALSE(noText.has_value());
  EXPECT_TRUE(base::startsWith(noText.error().message, "open " + tmp.file("missing/velunor-video-text-")))
      << noText.error().message;
  EXPECT_TRUE(none.paths().empty());
}

// Position words are trimmed and matched without regard to case, and an unknown word such as
// "diagonal" falls back to the centre. The overlay expression holds x and y in one string, while
// drawtext takes them apart. In overlay W and H are the frame and w and h the image laid on it; in
// drawtext w and h are the frame and text_w and text_h the text.
TEST(VideoComposeCommand, FlashPositionsAndColours) {
  struct Pos {
    const char *word, *overlay, *x, *y;
  } positions[] = {
      {"top", "(W-w)/2:70", "(w-text_w)/2", "84"},
      {" Bottom", "(W-w)/2:H-h-80", "(w-text_w)/2", "h-text_h-96"},
      {"LEFT", "60:(H-h)/2", "54", "(h-text_h)/2"},
      {"right", "W-w-60:(H-h)/2", "W-text_w-54", "(h-text_h)/2"},
      {"center", "(W-w)/2:(H-h)/2", "(w-text_w)/2", "(h-text_h)/2"},
      {"diagonal", "(W-w)/2:(H-h)/2", "(w-text_w)/2", "(h-text_h)/2"},
  };
  for (const auto& p : positions) {
    EXPECT_EQ(flashOverlayExpr(p.word), p.overlay) << p.word;
    EXPECT_EQ(flashTextXExpr(p.word), p.x) << p.word;
    EXPECT_EQ(flashTextYExpr(p.word), p.y) << p.word;
  }
  // Counts the elements equal to "-i", whatever stands before them: the one after "-f" counts,
  // "x-i" does not.
  EXPECT_EQ(countInputs({"-i", "a", "-f", "-i", "x-i"}), 2);

  // A colour is a name made of letters, or # or 0x with six or eight hex digits. After an optional
  // @ comes the opacity, as a decimal from 0 to 1 or as 0x with two hex digits.
  for (const char* good : {"white", "White", "DarkSlateGray", "#00d4ff", "#00D4FF80", "0x00d4ff", "0X00d4ff",
                           "yellow@0.5", "#00d4ff@1", "red@0", "red@.25", "red@1.0", "red@0x80", "#12345678@0xFF"}) {
    EXPECT_TRUE(validScrollerColor(good)) << good;
  }
  // The colour goes unquoted into the graph as fontcolor=...:fontsize=..., so a colon would begin
  // another option and a comma another filter. Also refused are seven digits, a digit in a name,
  // an opacity above 1, a sign, an exponent and a second @.
  for (const char* bad : {"yellow:borderw=8:bordercolor=red", "", "#00d4f", "#00d4ff0", "#ggd4ff", "0x12", "red@1.5",
                          "red@", "red@0x8", "red@-0.5", "red@0.5@0.5", "red blue", "red5", "@0.5", "red@1e-1",
                          "#00d4ff,", "caf\xc3\xa9", "red@0.5.1"}) {
    EXPECT_FALSE(validScrollerColor(bad)) << bad;
  }
}

// Gives each test a workspace with three images, a temporary folder of its own and a logging shim
// that leads PATH. Members are destroyed in reverse order, so the environment settings go before
// the shim and the folders they point at.
class VideoCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the shim leads PATH, where the helpers would find it.
    for (const char* name : {"a.png", "b.png", "c.png"}) mediatest::makeImage(work.file(name));
    path.set("PATH", shim.pathFirst());
    // Points temporary files at a folder only this test uses, so leftovers can be found by listing
    // it.
    tmpdir.set("TMPDIR", tmp.path());
  }

  // Runs the tool with a default output path. Refusals and failed renders are expected as an
  // ordinary result with ok false, so an error from Execute itself fails the test. An empty
  // ToolResult is then returned in place of reading a value that is not there.
  ToolResult run(OJson args, const base::Context& ctx = base::Context::background()) {
    if (!args.contains("outputPath")) args["outputPath"] = "out/v.mp4";
    auto res = NewVideoComposeTool({work.path(), false})->Execute(ctx, args);
    EXPECT_TRUE(res.has_value());
    return res ? *res : ToolResult{};
  }
  std::string graph(const ShimRun& ff) { return ff.after("-filter_complex"); }

  platform::TempDir work;
  platform::TempDir tmp{"velunor-compose-tmp-"};
  // Serves the tests that only read the command. A test that needs a finished file makes its own
  // FFmpegShim and puts that first on PATH.
  FFmpegShim shim{FFmpegShim::LogOnly};
  platform::ScopedEnv path, tmpdir;
};

// Each template sets its own text sizes and scroller place when the arguments name none. The box
// opacity tells the layers apart in the graph: 0.42 is the title, 0.36 the subtitle, 0.52 the
// scroller. The scroller stands at h-72 for the bottom, (h-text_h)/2 for the middle or 44 for the
// top.
TEST_F(VideoCompose, TemplateDefaultSizesAndScrollerPlace) {
  struct Case {
    const char* name;
    int title, subtitle, scroller;
    const char* y;
  } cases[] = {
      {"cinematic-hero", 47, 28, 26, "h-72"},      {"promo-split", 47, 28, 30, "(h-text_h)/2"},
      {"social-reel", 51, 30, 32, "(h-text_h)/2"}, {"lower-third-news", 32, 22, 21, "h-72"},
      {"centered-title", 56, 28, 24, "h-72"},      {"product-spotlight", 45, 26, 25, "(h-text_h)/2"},
      {"lyric-visualizer", 34, 25, 40, "(h-text_h)/2"}, {"travel-postcard", 40, 24, 20, "44"},
      {"tutorial-callout", 34, 24, 20, "h-72"},    {"event-recap", 49, 26, 22, "h-72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log so that shim.only() finds just this template's run.
    ASSERT_TRUE(platform::writeFileAtomic(shim.log(), "").has_value());
    ToolResult res = run({{"imagePaths", OJson::array({"a.png", "b.png"})}, {"templateName", c.name}, {"titleText", "T"},
                          {"subtitleText", "S"}, {"scrollerText", "R"}});
    ASSERT_EQ(res.result["ok"], true) << res.result.dump();
    std::string g = graph(shim.only());
    EXPECT_NE(g.find(fmt::format(":fontsize={}:box=1:boxcolor=black@0.42", c.title)), std::string::npos) << g;
    EXPECT_NE(g.find(fmt::format(":fontsize={}:box=1:boxcolor=black@0.36", c.subtitle)), std::string::npos) << g;
    EXPECT_NE(g.find(fmt::format(":fontsize={}:box=1:boxcolor=black@0.52", c.scroller)), std::string::npos) << g;
    EXPECT_NE(g.find(std::string(":y=") + c.y + "[vscroll]"), std::string::npos) << g;
    EXPECT_EQ(res.result["templateName"], c.name);
  }
}

// Numbers outside a range are pulled to its nearest end: a scroller speed of 5 becomes 20, and
// 1000 becomes 600. A scroller size that is given is still scaled by the layout, so 28 gives 26
// and 40 gives 37, roughly 0.93 of the request. The colour "white", spelled exactly so, counts as
// not chosen and lets promo-split use its #fbbf24, while " White " is trimmed and kept.
TEST_F(VideoCompose, BoundsAndDefaults) {
  struct Case {
    OJson args;
    std::function<void(const OJson& result, const ShimRun& ff, const std::string& graph)> check;
  } cases[] = {
      {{{"width", 100}, {"height", "1080"}}, [](const OJson& r, const ShimRun&, const std::string& g) {
         // 100 is raised to the minimum of 320. The height "1080" is a string, which is not read
         // as a size, so the default of 720 stands; the width "1920" falls back to 1280 in the
         // same way.
         EXPECT_EQ(r["width"], 320);
         EXPECT_EQ(r["height"], 720);
         EXPECT_TRUE(base::startsWith(g, "[0:v]scale=320:720:")) << g;
       }},
      {{{"width", "1920"}}, [](const OJson& r, const ShimRun&, const std::string&) { EXPECT_EQ(r["width"], 1280); }},
      {{{"scrollerSpeed", 5}, {"scrollerText", "x"}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find("mod(t*20\\,"), std::string::npos); }},
      {{{"scrollerSpeed", 1000}, {"scrollerText", "x"}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find("mod(t*600\\,"), std::string::npos); }},
      {{{"durationSeconds", 3}, {"timelinePreset", "tutorial"}}, [](const OJson& r, const ShimRun& ff, const std::string&) {
         // 3 s is raised to the minimum of 8, and -t gets the same number as the result. A
         // duration of 0 counts as not given and takes the preset's length, 14 s for tutorial.
         EXPECT_EQ(r["duration"], 8);
         EXPECT_EQ(ff.after("-t"), "8");
       }},
      {{{"durationSeconds", 0}, {"timelinePreset", "tutorial"}},
       [](const OJson& r, const ShimRun&, const std::string&) { EXPECT_EQ(r["duration"], 14); }},
      {{{"durationSeconds", 30}}, [](const OJson& r, const ShimRun&, const std::string&) { EXPECT_EQ(r["duration"], 30); }},
      {{{"flashText", "x"}, {"flashStartSeconds", -1}, {"flashDurationSeconds", 0}},
       [](const OJson&, const ShimRun&, const std::string& g) {
         // A negative start falls back to 1.8 s, while a duration of 0 is raised to the minimum of
         // 0.2 s: 1.80 + 0.20 = 2.00.
         EXPECT_NE(g.find("between(t,1.80,2.00)"), std::string::npos) << g;
       }},
      {{{"flashText", "x"}, {"flashStartSeconds", "2.5"}, {"flashDurationSeconds", 30}},
       [](const OJson&, const ShimRun&, const std::string& g) {
         // Unlike the sizes, the flash start is also read from a string. The duration of 30 is cut
         // to 12, so the window ends at 2.5 + 12 = 14.5.
         EXPECT_NE(g.find("between(t,2.50,14.50)"), std::string::npos) << g;
       }},
      {{{"scrollerText", "x"}, {"scrollerFontSize", 28}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find(":fontsize=26:"), std::string::npos); }},
      {{{"scrollerText", "x"}, {"scrollerFontSize", 40}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find(":fontsize=37:"), std::string::npos); }},
      {{{"scrollerText", "x"}, {"scrollerPosition", "bottom"}, {"templateName", "social-reel"}},
       [](const OJson&, const ShimRun&, const std::string& g) {
         // "bottom" acts as if no place were given, so the template's middle place wins. "top" and
         // "center" in the next cases do override the template.
         EXPECT_NE(g.find(":y=(h-text_h)/2[vscroll]"), std::string::npos);
       }},
      {{{"scrollerText", "x"}, {"scrollerPosition", " Top"}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find(":y=44[vscroll]"), std::string::npos); }},
      {{{"scrollerText", "x"}, {"scrollerPosition", "center"}},
       [](const OJson&, const ShimRun&, const std::string& g) {
         EXPECT_NE(g.find(":y=(h-text_h)/2[vscroll]"), std::string::npos);
       }},
      {{{"scrollerText", "x"}, {"scrollerColor", "white"}, {"templateName", "promo-split"}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find("fontcolor=#fbbf24:"), std::string::npos); }},
      {{{"scrollerText", "x"}, {"scrollerColor", " White "}, {"templateName", "promo-split"}},
       [](const OJson&, const ShimRun&, const std::string& g) { EXPECT_NE(g.find("fontcolor=White:"), std::string::npos); }},
      {{{"titleText", "   "}, {"subtitleText", "s"}}, [](const OJson& r, const ShimRun&, const std::string& g) {
         // A title of blanks comes back empty and adds no layer, so the title's label [v2] is
         // absent from the graph.
         EXPECT_EQ(r["titleText"], "");
         EXPECT_EQ(r["subtitleText"], "s");
         EXPECT_EQ(g.find("[v2]"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ASSERT_TRUE(platform::writeFileAtomic(shim.log(), "").has_value());
    // The table is const, so the images are added to a copy. Two of them make every case a
    // slideshow, which is accepted even without text or sound.
    OJson args = c.args;
    args["imagePaths"] = OJson::array({"a.png", "b.png"});
    ToolResult res = run(args);
    ASSERT_EQ(res.result["ok"], true) << res.result.dump();
    ShimRun ff = shim.only();
    EXPECT_EQ(ff.fontconfig, "NUL");
    c.check(res.result, ff, graph(ff));
  }
  // Checked once after the loop: no case may leave a text file or working folder behind.
  EXPECT_TRUE(filesStartingWith(tmp.path(), "velunor-video-").empty());
}

// Each refusal must come before ffmpeg is started, with an exact error, summary and set of fields.
// Paths appear in the messages resolved, so "../v.mp4" is reported as a file in the workspace's
// parent folder.
TEST_F(VideoCompose, Refusals) {
  const std::string out = work.file("out/v.mp4");
  struct Case {
    OJson args;
    std::string error, summary;
    // Fields expected besides ok, error and outputPath, such as the missing path or the odd size.
    OJson more = OJson::object();
  } cases[] = {
      {{{"outputPath", "../v.mp4"}, {"imagePaths", OJson::array({"a.png"})}},
       "path \"" + base::path::dir(work.path()) + "/v.mp4\" is outside the allowed workspace \"" + work.path() + "\"",
       "The requested video output path is not allowed."},
      {OJson::object(), "provide inputVideoPath, backgroundImage, or imagePaths",
       "Video composition needs a source video or image."},
      {{{"imagePaths", OJson::array({"a.png", "/etc/hosts"})}}, "path \"/etc/hosts\" is outside the allowed workspace \"" + work.path() + "\"",
       "One of the image paths is outside the allowed workspace."},
      {{{"imagePaths", OJson::array({"a.png"})}, {"logoPath", "../logo.png"}},
       "path \"" + base::path::dir(work.path()) + "/logo.png\" is outside the allowed workspace \"" + work.path() + "\"",
       "The logo path is outside the allowed workspace."},
      {{{"imagePaths", OJson::array({"a.png"})}}, "single-image composition has no overlays or audio to animate",
       "This would just export a static still. Add text, overlays, audio, or more images so the video feels "
       "intentional."},
      {{{"inputVideoPath", "a.png"}, {"imagePaths", OJson::array({"b.png"})}},
       "inputVideoPath cannot be combined with backgroundImage or imagePaths",
       "Use either a source video or still-image sources, not both together."},
      // A missing image is reported before the combination.
      {{{"inputVideoPath", "a.png"}, {"imagePaths", OJson::array({"b.png", "gone.png"})}},
       "slideshow image file does not exist: " + work.file("gone.png"),
       "Video composition is missing one of the slideshow images.", {{"missingPath", work.file("gone.png")}}},
      {{{"imagePaths", OJson::array({"a.png"})}, {"audioPath", "song.mp3"}}, "audio file does not exist: " + work.file("song.mp3"),
       "Video composition is missing one of the source files.", {{"missingPath", work.file("song.mp3")}}},
      {{{"imagePaths", OJson::array({"a.png", "b.png"})}, {"width", 1281}},
       "width and height must be even numbers for stable H.264 output",
       "Video width and height should be even numbers for cleaner exports.", {{"width", 1281}, {"height", 720}}},
      {{{"imagePaths", OJson::array({"a.png", "b.png"})}, {"scrollerText", "x"}, {"scrollerColor", "yellow:borderw=8:bordercolor=red"}},
       "scrollerColor must be a colour name or a hex colour such as #00d4ff",
       "Use a colour name or a hex colour such as #00d4ff for the scroller."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ASSERT_TRUE(platform::writeFileAtomic(shim.log(), "").has_value());
    ToolResult res = run(c.args);
    OJson want = c.more;
    want["ok"] = false;
    want["error"] = c.error;
    // The output path is reported back once it has been accepted, so only the case that refuses it
    // lacks the field.
    if (c.summary != "The requested video output path is not allowed.") want["outputPath"] = out;
    for (const auto& [k, v] : want.items()) EXPECT_EQ(res.result[k], v) << k;
    // Together with the loop above, this rules out fields that were not expected.
    EXPECT_EQ(res.result.size(), want.size()) << res.result.dump();
    EXPECT_EQ(res.summary, c.summary);
    EXPECT_TRUE(shim.runs().empty());
  }
  // A background image with a slideshow passes; the background is the source.
  ToolResult both = run({{"backgroundImage", "c.png"}, {"imagePaths", OJson::array({"a.png"})}});
  EXPECT_EQ(both.result["ok"], true);
  // The first -i is the background, ahead of the slideshow image.
  EXPECT_EQ(shim.only().after("-i"), work.file("c.png"));

  // The output folder is made before the sources are looked at.
  ToolResult bare = run({{"outputPath", "deep/er/v.mp4"}});
  EXPECT_EQ(bare.result["error"], "provide inputVideoPath, backgroundImage, or imagePaths");
  EXPECT_TRUE(platform::isDirectory(work.file("deep/er")));

  // With no ffmpeg to be found, even empty arguments give the ffmpeg error and no outputPath, so
  // this check comes before those on the paths and sources.
  path.set("PATH", "");
  ToolResult none = run(OJson::object());
  EXPECT_EQ(none.result, (OJson{{"error", "ffmpeg is required for video composition"}, {"ok", false}}));
  EXPECT_EQ(none.summary, "Video composition needs ffmpeg on this machine.");
}

// Covers a render that ffmpeg gives up on and a temporary folder that cannot be used. The first
// must still remove its temporary files, and the second must end in a result with ok false.
TEST_F(VideoCompose, FailedRunAndUnwritableTemporaryFolder) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  // No container goes by that extension.
  ToolResult res = run({{"imagePaths", OJson::array({"b.png", "a.png"})}, {"outputPath", "out/v.nope"}});
  EXPECT_EQ(res.result["ok"], false);
  EXPECT_EQ(res.result["error"], "compose video: exit status 1") << res.result.dump();
  EXPECT_FALSE(base::isBlank(res.result.value("details", "")));
  EXPECT_EQ(res.summary, "FFmpeg could not finish composing the video asset.");
  EXPECT_TRUE(filesStartingWith(tmp.path(), "velunor-video-").empty());

  // This folder does not exist, so nothing can be created in it.
  tmpdir.set("TMPDIR", tmp.file("missing"));
  ToolResult text = run({{"backgroundImage", "a.png"}, {"titleText", "x"}});
  EXPECT_EQ(text.result["ok"], false);
  // The private folder ffmpeg reads and writes through is the first thing made there.
  EXPECT_TRUE(base::startsWith(text.result.value("error", ""), "create private temporary folder: mkdir " + tmp.file("missing/")))
      << text.result.dump();
  EXPECT_EQ(text.summary, "Velunor could not prepare its private working folder.");
}

// Real renders, kept short.
TEST_F(VideoCompose, SlideshowWithATitleRendersWhole) {
  // Put first on PATH in place of the fixture's logging shim, so a file is really rendered and can
  // be probed.
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  ToolResult res = run({{"outputPath", "v.mp4"},
                        {"imagePaths", OJson::array({"a.png", "b.png", "c.png"})},
                        {"titleText", "Tom's Bakery: 20% Off"},
                        {"durationSeconds", 10},
                        {"templateName", "social-reel"}});
  ASSERT_EQ(res.result["ok"], true) << res.result.dump();
  // No timelinePreset was passed; "punchy" comes with the social-reel template.
  EXPECT_EQ(res.result["timelinePreset"], "punchy");
  EXPECT_EQ(res.summary, "Composed the video asset successfully.");
  EXPECT_EQ(res.result["sourceImages"], OJson({work.file("a.png"), work.file("b.png"), work.file("c.png")}));

  OJson probed = mediatest::probe(work.file("v.mp4"));
  OJson v = mediatest::stream(probed, "video");
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(v.value("width", 0), 1280);
  EXPECT_EQ(v.value("height", 0), 720);
  // The last still has no trim of its own, so this also shows that the slideshow stops at the
  // requested 10 s.
  EXPECT_NEAR(mediatest::durationSeconds(probed), 10, 0.2);
  EXPECT_TRUE(mediatest::stream(probed, "audio").is_null());

  ShimRun ff = real.only();
  EXPECT_NE(graph(ff).find(":fontsize=51:"), std::string::npos);

  // Red stills on black: white pixels come from the title alone (the text, not only its box).
  EXPECT_GT(mediatest::brightPixels(mediatest::frameRGB(work.file("v.mp4"), 1, 640, 360)), 150);
  EXPECT_TRUE(filesStartingWith(tmp.path(), "velunor-video-").empty());
}

// The centre pixel of the frame at `second`, as r, g, b.
std::array<int, 3> centreColour(const std::string& video, double second) {
  std::string rgb = mediatest::frameRGB(video, second, 32, 24);
  // A full frame is 32 x 24 x 3 = 2304 bytes. If there is less, -1 is returned for each channel,
  // which fails the callers' checks wherever a bright channel is expected.
  if (rgb.size() < 32 * 24 * 3) return {-1, -1, -1};
  // Row 12, column 16, three bytes a pixel: (12 x 32 + 16) x 3 = 1200.
  size_t at = (12 * 32 + 16) * 3;
  // The casts matter where char is signed: a byte of 255 would otherwise come out as -1.
  return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
}

TEST_F(VideoCompose, SlideshowOfStillsOfMixedSizesAndFormatsShowsEachInTurn) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  // The stills differ in size, shape and pixel format, so they can only be joined if each is
  // converted first. Padding is even on both sides, so the centre pixel always belongs to the
  // picture: 90x160 becomes 135x240 in the middle of 320x240.
  struct Still {
    const char *name, *colour, *size, *format;
    std::array<int, 3> rgb;
  } stills[] = {
      {"red.png", "red", "160x120", "rgb24", {255, 0, 0}},
      {"lime.png", "lime", "90x160", "rgba", {0, 255, 0}},
      {"blue.png", "blue", "400x200", "rgb24", {0, 0, 255}},
      {"white.png", "white", "100x60", "gray", {255, 255, 255}},
  };
  OJson paths = OJson::array();
  for (const auto& st : stills) {
    mediatest::ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + st.colour + ":s=" + st.size, "-frames:v", "1",
                       "-pix_fmt", st.format, work.file(st.name)});
    paths.push_back(st.name);
  }
  // The blank title adds no text that could cover the centre pixel.
  ToolResult res = run({{"outputPath", "s.mp4"}, {"imagePaths", paths}, {"durationSeconds", 8}, {"titleText", " "},
                        {"width", 320}, {"height", 240}});
  ASSERT_EQ(res.result["ok"], true) << res.result.dump();
  EXPECT_NEAR(mediatest::durationSeconds(mediatest::probe(work.file("s.mp4"))), 8, 0.2);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(stills[i].name);
    // 8 s over four stills is 2 s each, so seconds 1, 3, 5 and 7 fall in the middle of each turn,
    // away from the cuts. The margin of 40 allows for what the conversion to YUV and the H.264
    // coding change.
    auto got = centreColour(work.file("s.mp4"), 2 * i + 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], stills[i].rgb[c], 40) << "channel " << c;
  }
}

TEST_F(VideoCompose, BackgroundStillPlaysMusicThroughARecoverableGlitch) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  mediatest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "libmp3lame", "-b:a", "64k",
                     work.file("clean.mp3")});
  std::string mp3 = platform::readFile(work.file("clean.mp3")).value_or("");
  ASSERT_GT(mp3.size(), 1000u);
  std::string junk;
  // The same 400 bytes on each run, so the decoder meets the same damage every time. They go into
  // the middle of the file, around second 2 of 4.
  for (int i = 0; i < 400; ++i) junk.push_back(char((i * 37 + 11) % 256));
  mp3.insert(mp3.size() / 2, junk);
  ASSERT_TRUE(platform::writeFileAtomic(work.file("glitch.mp3"), mp3).has_value());

  ToolResult res = run({{"outputPath", "g.mp4"}, {"backgroundImage", "a.png"}, {"audioPath", "glitch.mp3"},
                        {"durationSeconds", 4}, {"width", 320}, {"height", 240}});
  ASSERT_EQ(res.result["ok"], true) << res.result.dump();
  OJson audio = mediatest::stream(mediatest::probe(work.file("g.mp4")), "audio");
  ASSERT_FALSE(audio.is_null());
  // The sound must last the full 4 s and not stop at the damaged place.
  EXPECT_NEAR(std::stod(audio.value("duration", "0")), 4, 0.2);
  // Second 3 lies after the damage; the picture must still be the red still.
  auto red = centreColour(work.file("g.mp4"), 3);
  EXPECT_GT(red[0], 230);
  EXPECT_LT(red[1] + red[2], 30);
}

// RMS in dB of a mono 44.1 kHz sound between two times.
double levelDb(const std::vector<int16_t>& s, double from, double to) {
  // The end is limited to the samples there are. A window that begins past the end is empty and
  // gives -200.
  size_t a = size_t(from * 44100), b = std::min(s.size(), size_t(to * 44100));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  // The small addend keeps the logarithm finite for pure silence, which gives -90. Levels are
  // relative to one sample step and not to full scale, so only differences between them mean
  // anything.
  return b > a ? 10 * std::log10(sum / double(b - a) + 1e-9) : -200;
}

// The voice track lasts 3 s but is heard only in the first half second. From 1 to 2.5 s amix still
// has both inputs, from 4 to 5.5 s only the music; equal levels show that the end of the voice
// input does not change the gain.
TEST_F(VideoCompose, MusicKeepsItsLevelWhenTheVoiceoverEnds) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  mediatest::makeTone(work.file("music.wav"), 440, 44100, 6);
  // A voice-over that pauses: a short word, then quiet until its end at 3 s.
  mediatest::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*700*t)*lt(t\\,0.5):s=44100:d=3", "-c:a", "pcm_s16le",
                     work.file("voice.wav")});
  ToolResult res = run({{"outputPath", "m.mp4"}, {"backgroundImage", "a.png"}, {"audioPath", "music.wav"},
                        {"voiceoverPath", "voice.wav"}, {"durationSeconds", 6}, {"width", 320}, {"height", 240}});
  ASSERT_EQ(res.result["ok"], true) << res.result.dump();
  auto s = mediatest::samples(work.file("m.mp4"), 44100);
  ASSERT_GT(s.size(), 5u * 44100);
  double during = levelDb(s, 1, 2.5), after = levelDb(s, 4, 5.5);
  EXPECT_NEAR(after, during, 0.5);
  // The music sits under the voice.
  EXPECT_GT(levelDb(s, 0.05, 0.45), during + 3);
}

// The picture decides the length and 20 s of music must not stretch it: the clip gives 6 s, the
// still its requested 8 s. File, sound stream and video stream are measured separately, as one
// could run on past the others.
TEST_F(VideoCompose, LongMusicFadesOutAndEndsWithThePicture) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  mediatest::makeClip(work.file("clip.mp4"), 6);
  mediatest::makeTone(work.file("music.wav"), 440, 44100, 20);
  struct Case {
    OJson args;
    // Expected length in seconds.
    double picture;
  } cases[] = {
      {{{"outputPath", "clip-music.mp4"}, {"inputVideoPath", "clip.mp4"}, {"audioPath", "music.wav"}}, 6},
      {{{"outputPath", "still-music.mp4"}, {"backgroundImage", "a.png"}, {"titleText", "Zażółć"}, {"audioPath", "music.wav"},
        {"durationSeconds", 8}},
       8},
  };
  for (auto& c : cases) {
    c.args["width"] = 320;
    c.args["height"] = 240;
    ToolResult res = run(c.args);
    std::string out = work.file(c.args["outputPath"].get<std::string>());
    SCOPED_TRACE(out);
    ASSERT_EQ(res.result["ok"], true) << res.result.dump();
    OJson probed = mediatest::probe(out);
    EXPECT_NEAR(mediatest::durationSeconds(probed), c.picture, 0.15) << "the file lasts as long as its picture";
    EXPECT_NEAR(std::stod(mediatest::stream(probed, "audio").value("duration", "0")), c.picture, 0.15);
    EXPECT_NEAR(std::stod(mediatest::stream(probed, "video").value("duration", "0")), c.picture, 0.15);
    // The reported duration has to match the finished file closely, not just the number asked for.
    EXPECT_NEAR(res.result["duration"].get<double>(), mediatest::durationSeconds(probed), 0.01) << "the file's own length";
    EXPECT_EQ(res.result["soundFadedOut"], true);
    EXPECT_TRUE(base::startsWith(res.summary, "Composed the video asset; the sound (20.0 s) fades out")) << res.summary;
    // Full level until the fade, nearly silent at its end.
    auto s = mediatest::samples(out, 44100);
    // Compares the last moments, 5.75 to 5.95 s for the clip, with an early second at full level.
    // 12 dB lower is about a quarter of the amplitude.
    EXPECT_LT(levelDb(s, c.picture - 0.25, c.picture - 0.05), levelDb(s, 0.5, 1.5) - 12);
  }
}

TEST_F(VideoCompose, UndecodableBackgroundFailsInsteadOfLooping) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  // The file exists under an image's name, so the tool accepts it and the failure comes from
  // ffmpeg. If the still were retried endlessly, this test would never finish.
  ASSERT_TRUE(platform::writeFileAtomic(work.file("junk.png"), "not an image\n").has_value());
  ToolResult res = run({{"backgroundImage", "junk.png"}, {"width", 320}, {"height", 240}});
  EXPECT_EQ(res.result["ok"], false) << res.result.dump();
  // Only the beginning is compared, leaving the exit status itself open.
  EXPECT_TRUE(base::startsWith(res.result.value("error", ""), "compose video: exit status ")) << res.result.dump();
}

// A lone slideshow image is refused when there is nothing to animate; with a title and sound it is
// accepted. The sounds last 3 s and 2 s, yet the video keeps its default 12 s, so short sound does
// not cut the picture.
TEST_F(VideoCompose, OneImageWithMusicAndVoiceover) {
  FFmpegShim real;
  path.set("PATH", real.pathFirst());
  mediatest::makeTone(work.file("music.wav"), 440, 44100, 3);
  mediatest::makeTone(work.file("voice.wav"), 660, 44100, 2);
  ToolResult res = run({{"imagePaths", OJson::array({"a.png"})}, {"titleText", "Hi"}, {"audioPath", "music.wav"},
                        {"voiceoverPath", "voice.wav"}, {"width", 320}, {"height", 240}});
  ASSERT_EQ(res.result["ok"], true) << res.result.dump();
  EXPECT_NEAR(res.result["duration"].get<double>(), 12, 0.1);
  EXPECT_EQ(res.result["soundFadedOut"], false) << "music and voice end before the picture";
  EXPECT_EQ(res.result["hasAudio"], true);
  EXPECT_EQ(res.result["hasVoiceover"], true);
  // The mix is the last chain in the graph and holds no fade, as both sounds end well before the
  // picture.
  EXPECT_TRUE(base::endsWith(graph(real.only()),
                             ";[1:a][2:a]amix=inputs=2:duration=longest:normalize=0:weights='0.5 1',"
                                       "alimiter=limit=0.95:level=0:latency=1[aout]"));
  OJson probed = mediatest::probe(work.file("out/v.mp4"));
  EXPECT_EQ(mediatest::stream(probed, "audio").value("codec_name", ""), "aac");
  EXPECT_NEAR(mediatest::durationSeconds(probed), 12, 0.2);
}

}  // namespace
}  // namespace velunor::tools
