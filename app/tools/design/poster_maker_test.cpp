/*
 * Runs the poster tool for real inside a temporary workspace, then inspects both the returned JSON
 * and the image file on disk. The fixture builds a tool rooted at that workspace, and the tests
 * look at pixels, size and format, read a QR code back with a separate decoder, and go through the
 * failures. They need Python with the drawing packages as well as the convert and zbarimg
 * programs. A last test hands over to a Python script for the renderer's tables.
 */
#include <gtest/gtest.h>

#include "app/tools/design/design_test_util.hpp"
#include "app/tools/design/design_tools.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using designtest::imageInfo;

// GoogleTest creates a new fixture for each test, so every test starts with its own empty
// workspace.
class PosterMaker : public ::testing::Test {
 protected:
  base::Result<ToolResult> make(const OJson& args) {
    return NewPosterMakerTool({work.path(), false})->Execute(base::Context::background(), args);
  }

  platform::TempDir work;
};

TEST_F(PosterMaker, DefaultPosterFromAnOutputPathAlone) {
  // The path has no extension and names a folder not made beforehand, so this one argument covers
  // both the added ".png" and the creation of the folder.
  auto res = make({{"outputPath", "posters/summer"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  std::string out = work.file("posters/summer.png");
  const OJson& r = res->result;
  EXPECT_EQ(r["outputPath"], out);
  EXPECT_EQ(r["templateName"], "tech-launch-grid");
  EXPECT_EQ(r["templateCategory"], "business");
  EXPECT_EQ(r["templateReason"], "auto-picked (works without hero imagery, score 2)");
  EXPECT_EQ(r["styleProfile"], "tech");
  EXPECT_EQ(r["paletteVariant"], "tech-cyan");
  EXPECT_EQ(r["spacingProfile"], "default");
  EXPECT_EQ(r["ctaProfile"], "default");
  EXPECT_EQ(r["layoutUsed"], "grid-card");
  EXPECT_EQ(r["supportingImageMode"], "minimal");
  EXPECT_EQ(r["message"], "Created the poster at " + out + " using the tech-launch-grid layout.");
  // The summary repeats the renderer's message, which must show the final path and not the private
  // one it drew to.
  EXPECT_EQ(res->summary, r["message"]);
  // The "Learn More" pill: 54 pixels high from y 1206 at the content box's left (112), in the
  // palette's accent #22d3ee; the card's accent bar runs along its top edge at y 70.
  OJson info = imageInfo(out, {{140, 1208}, {140, 1258}, {140, 1263}, {540, 80}});
  EXPECT_EQ(info["size"], (OJson{1080, 1350}));
  EXPECT_EQ(info["mode"], "RGB");
  EXPECT_EQ(info["format"], "PNG");
  EXPECT_EQ(info["pixels"][0], (OJson{34, 211, 238, 255}));
  EXPECT_EQ(info["pixels"][1], (OJson{34, 211, 238, 255}));
  // The pill covers y 1206 up to 1260, so the probes at 1208 and 1258 are inside it, while this
  // one at 1263 is just below and must have another colour.
  EXPECT_NE(info["pixels"][2], (OJson{34, 211, 238, 255}));
  EXPECT_EQ(info["pixels"][3], (OJson{34, 211, 238, 255}));
}

TEST_F(PosterMaker, QRCodeReadsBack) {
  auto res = make({{"outputPath", "join.png"}, {"qrText", "https://example.test/join"}});
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->result["templateName"], "qr-callout");
  EXPECT_EQ(res->result["templateReason"], "auto-picked (works without hero imagery, strong QR fit, score 10)");
  EXPECT_EQ(res->result["layoutUsed"], "stacked-center");
  // Decoding the finished image proves that the code can be scanned, which a check of the JSON
  // could not show.
  std::string read = designtest::runProgram({designtest::systemProgram("zbarimg"), "--raw", "-q", work.file("join.png")});
  EXPECT_EQ(base::trim(read), "https://example.test/join");
  // The code sits at (788, 1058), 180 pixels a side, on a white panel 14 pixels wider all round.
  OJson px = imageInfo(work.file("join.png"), {{878, 1048}, {878, 1058 + 180 + 10}})["pixels"];
  // Both probes are at the middle of the code, 788 + 90 = 878, but in the white margin: y 1048 is
  // in the 14 pixels above it and y 1248 in the 14 below.
  EXPECT_GT(px[0][0].get<int>(), 240);
  EXPECT_GT(px[1][0].get<int>(), 240);
}

TEST_F(PosterMaker, FormatsAndFailures) {
  designtest::runProgram({designtest::systemProgram("convert"), "-size", "60x40", "xc:orange", work.file("hero.png")});
  // A JPEG by its extension; sizes below the minimum and of the wrong type.
  auto jpeg = make({{"outputPath", "flyer.jpg"}, {"width", 300}, {"height", "2000"}, {"imagePaths", {"hero.png", " "}},
                    {"title", "Summer sale"}});
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message();
  OJson info = imageInfo(work.file("flyer.jpg"), {});
  EXPECT_EQ(info["format"], "JPEG");
  // The width of 300 is raised to the minimum of 600, and the height given as text is dropped for
  // the default of 1350.
  EXPECT_EQ(info["size"], (OJson{600, 1350}));
  EXPECT_EQ(jpeg->result["templateName"], "sale-burst");

  // An empty error means the wording is not fixed and only the name of the missing image is looked
  // for. A filled file names a poster that must not exist afterwards.
  struct Case {
    OJson args;
    std::string error;
    std::string file;
  };
  // The parent of the workspace, which is where "../p.png" leads once resolved.
  const std::string outside = base::path::join(base::path::dir(work.path()), "p.png");
  const Case cases[] = {
      {{{"outputPath", "  "}}, "outputPath is required", ""},
      {{{"outputPath", "../p.png"}}, "path \"" + outside + "\" is outside the allowed workspace \"" + work.path() + "\"",
       ""},
      {{{"outputPath", "a.png"}, {"imagePaths", {"../x.png"}}},
       "path \"" + base::path::join(base::path::dir(work.path()), "x.png") + "\" is outside the allowed workspace \"" +
           work.path() + "\"",
       "a.png"},
      {{{"outputPath", "big.png"}, {"width", 20000}}, "poster width and height must be at most 8192 pixels", "big.png"},
      {{{"outputPath", "flyer.draft"}}, "unknown file extension: .draft", "flyer.draft"},
      {{{"outputPath", "gone.png"}, {"imagePaths", {"missing.png"}}}, "", "gone.png"},
      {{{"outputPath", "ink.png"}, {"textColor", "not-a-colour"}}, "unknown color 'not-a-colour'", "ink.png"},
  };
  for (const auto& c : cases) {
    auto res = make(c.args);
    // ASSERT is needed because error() may be read only when the result holds no value.
    ASSERT_FALSE(res.has_value()) << c.args.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(res.error().message(), c.error) << c.args.dump();
    } else {
      EXPECT_NE(res.error().message().find("missing.png"), std::string::npos) << res.error().message();
    }
    if (!c.file.empty()) {
      EXPECT_FALSE(platform::fileExists(work.file(c.file))) << c.file;
    }
  }
  // The policy refuses before any helper script is written.
  platform::TempDir fresh;
  // Uses a second workspace because the earlier calls have already run the renderer in the first
  // one.
  auto refused = NewPosterMakerTool({fresh.path(), false})->Execute(base::Context::background(), {{"outputPath", "../p.png"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(platform::fileExists(fresh.file(".velunor")));
}

TEST(PosterRenderer, ChooserTables) {
  designtest::runProgram({"/usr/bin/python3", std::string(VELUNOR_TESTDATA) + "/poster_script_test.py"});
}

}  // namespace
}  // namespace velunor::tools
