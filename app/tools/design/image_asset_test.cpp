/*
 * Runs the image editor on real files in a temporary workspace and checks the returned JSON, the
 * pixels and the folders it leaves. picture() draws the inputs with ImageMagick, edit() builds a
 * tool rooted in the workspace and executes it, and ok() and failure() unwrap the result or the
 * error text. Arguments use relative paths while results carry full ones, which is why
 * expectations go through work.file(). The tests need ImageMagick, /usr/bin/python3, psd-tools and
 * Pillow. Payload building is checked apart, without running the script, and the script's helper
 * tables by a Python test.
 */
#include <gtest/gtest.h>

#include "app/tools/design/design_test_util.hpp"
#include "app/tools/design/design_tools.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using designtest::imageInfo;
using designtest::systemProgram;

// GoogleTest constructs a new fixture for each test, so each has its own work folder and file
// names such as "a.png" can be reused freely.
class ImageAsset : public ::testing::Test {
 protected:
  // The tool is built anew for each call, so a test that makes several edits shares only the files
  // in work between them. The flag chooses the registered name, not a different editor.
  base::Result<ToolResult> edit(const OJson& args, bool photoshop = false) {
    FileAccessPolicy policy{work.path(), false};
    auto tool = photoshop ? NewPhotoshopEditTool(policy) : NewImageAssetTool(policy);
    return tool->Execute(base::Context::background(), args);
  }
  // Uses EXPECT because the function returns a value, and ASSERT is only allowed in functions
  // returning void. After a failure the test goes on with a null JSON, so further mismatches may
  // follow the first report; the first one carries the arguments and the error.
  OJson ok(const OJson& args, bool photoshop = false) {
    auto res = edit(args, photoshop);
    EXPECT_TRUE(res.has_value()) << args.dump() << ": " << (res ? "" : res.error().message());
    return res ? res->result : OJson();
  }
  // An unexpected success returns an empty string, so the caller's comparison with the expected
  // message fails as well.
  std::string failure(const OJson& args) {
    auto res = edit(args);
    EXPECT_FALSE(res.has_value()) << args.dump();
    return res ? "" : res.error().message();
  }
  // A picture of `size` in one colour, drawn further with ImageMagick draw commands.
  void picture(const std::string& name, const std::string& size, const std::string& color,
               std::vector<std::string> draws = {}) {
    // "xc:" is ImageMagick's solid-colour canvas; with the colour "none" it is fully transparent,
    // which is how the layer images below are made.
    std::vector<std::string> argv = {systemProgram("convert"), "-size", size, "xc:" + color};
    // Each entry is split at its first space: "red rectangle 2,2 12,12" becomes the fill "red" and
    // the draw command "rectangle 2,2 12,12". A colour containing a space would be split in the
    // wrong place.
    for (auto& d : draws) argv.insert(argv.end(), {"-fill", d.substr(0, d.find(' ')), "-draw", d.substr(d.find(' ') + 1)});
    argv.push_back(work.file(name));
    designtest::runProgram(argv);
  }

  // Doubles as the workspace root given to the policy, so whatever picture() writes here is
  // readable by the tool under its bare name.
  platform::TempDir work;
};

// The rectangles do not overlap and lie at known places, so one sampled pixel is enough to tell
// which layer a written file holds.
TEST_F(ImageAsset, ExportLayersWritesVisibleLayersByPosition) {
  // Four layers over a white composite; the third is hidden and the first renamed.
  picture("l1.png", "40x30", "none", {"red rectangle 2,2 12,12"});
  picture("l2.png", "40x30", "none", {"blue rectangle 14,2 24,12"});
  picture("l3.png", "40x30", "none", {"green rectangle 2,14 12,24"});
  picture("l4.png", "40x30", "none", {"yellow rectangle 26,14 36,24"});
  std::vector<std::string> flatten = {systemProgram("convert"), "-size", "40x30", "xc:white"};
  for (const char* l : {"l1.png", "l2.png", "l3.png", "l4.png"}) flatten.insert(flatten.end(), {work.file(l), "-composite"});
  flatten.push_back(work.file("comp.png"));
  designtest::runProgram(flatten);
  // ImageMagick writes the first image of a PSD as the flattened picture and the following ones as
  // layers, so comp.png has to come first. TrueColorAlpha keeps the transparency of the layers.
  designtest::runProgram({systemProgram("convert"), work.file("comp.png"), work.file("l1.png"), work.file("l2.png"),
                         work.file("l3.png"), work.file("l4.png"), "-type", "TrueColorAlpha", work.file("raw.psd")});
  // psd-tools sets what the test is about: index 2 is the third layer, which becomes invisible,
  // and the first gets a name with a space and an exclamation mark that cannot go into the file
  // name unchanged.
  designtest::runProgram({"/usr/bin/python3", "-c",
                         "import sys\nfrom psd_tools import PSDImage\nd = PSDImage.open(sys.argv[1])\n"
                         "layers = list(d.descendants())\nlayers[2].visible = False\nlayers[0].name = 'Hero Shot!'\n"
                         "d.save(sys.argv[2])",
                         work.file("raw.psd"), work.file("f.psd")});

  // The blanks around the operation are deliberate: without trimming, the tool would not recognise
  // the folder output.
  OJson r = ok({{"inputPath", "f.psd"}, {"outputPath", "layers"}, {"operation", " export_layers "}}, true);
  std::string dir = work.file("layers");
  EXPECT_EQ(r["outputDir"], dir);
  EXPECT_EQ(r["operation"], "export_layers");
  // The number is the layer's position in the document and not a running count, so hiding the
  // third leaves a gap between 02 and 04. "Hero Shot!" becomes "Hero-Shot": the space turns into a
  // hyphen and the exclamation mark goes.
  EXPECT_EQ(r["written"], (OJson{dir + "/01-Hero-Shot.png", dir + "/02-L2.png", dir + "/04-L4.png"}));
  EXPECT_EQ(r["message"], "Exported 3 visible layer(s) to " + dir + ".");
  EXPECT_EQ(designtest::fileCount(dir), 3u);
  // Each file holds its layer alone: red where the first layer is, clear where the second is.
  OJson first = imageInfo(dir + "/01-Hero-Shot.png", {{5, 5}, {19, 5}});
  // (5, 5) lies in the red rectangle of the first layer and (19, 5) in the blue one of the second.
  // Alpha 0 at the latter proves that the file was not cut from the composite.
  EXPECT_EQ(first["mode"], "RGBA");
  EXPECT_EQ(first["pixels"][0], (OJson{255, 0, 0, 255}));
  EXPECT_EQ(first["pixels"][1][3], 0);

  // A raster input has no layers: the folder is made, nothing is written.
  EXPECT_EQ(failure({{"inputPath", "comp.png"}, {"outputPath", "none"}, {"operation", "export_layers"}}),
            "export_layers requires a PSD or PSB source file");
  // The folder exists although the call failed, because the tool creates it before it starts the
  // script.
  EXPECT_TRUE(platform::isDirectory(work.file("none")));
  EXPECT_EQ(designtest::fileCount(work.file("none")), 0u);
  // The composite of a PSD is its flattened image.
  OJson flat = ok({{"inputPath", "f.psd"}, {"outputPath", "flat.png"}, {"operation", "export_composite"}});
  // (39, 29) is the last pixel of the 40x30 picture and outside all four rectangles, so it shows
  // the white base.
  EXPECT_EQ(imageInfo(work.file("flat.png"), {{5, 5}, {39, 29}})["pixels"],
            (OJson{{255, 0, 0, 255}, {255, 255, 255, 255}}));
}

// The 300x200 source is smaller than each target and matches none of their proportions, so the
// sizes can only come out right if the script both scales and fits the picture.
TEST_F(ImageAsset, SocialMediaExportWritesTheFiveSizes) {
  picture("photo.png", "300x200", "orange");
  OJson r = ok({{"inputPath", "photo.png"}, {"outputPath", "social"}, {"operation", "social_media_export"}});
  std::string dir = work.file("social");
  EXPECT_EQ(r["outputDir"], dir);
  // The order counts too, since written is compared index by index.
  const std::vector<std::tuple<std::string, int, int>> want = {{"instagram-square", 1080, 1080},
                                                               {"instagram-story", 1080, 1920},
                                                               {"facebook-post", 1200, 630},
                                                               {"x-post", 1600, 900},
                                                               {"linkedin-post", 1200, 627}};
  // ASSERT stops here on a wrong count, so the loop does not index past the reported files.
  ASSERT_EQ(r["written"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    auto [name, w, h] = want[i];
    EXPECT_EQ(r["written"][i], dir + "/" + name + ".png");
    OJson info = imageInfo(dir + "/" + name + ".png", {});
    EXPECT_EQ(info["size"], (OJson{w, h})) << name;
    EXPECT_EQ(info["format"], "PNG");
  }
  EXPECT_EQ(designtest::fileCount(dir), 5u);
}

TEST_F(ImageAsset, SocialExportOfAPortraitPhotoIsUprightAndGoesWhereAsked) {
  // A phone's portrait photo: stored 60 by 40, red above blue, EXIF orientation 6; a viewer shows
  // it 40 by 60 with blue on the left and red on the right.
  designtest::runProgram({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\nim = Image.new('RGB', (60, 40), (220, 0, 0))\n"
                          "im.paste((0, 0, 220), (0, 20, 60, 40))\nexif = Image.Exif()\nexif[0x0112] = 6\n"
                          "im.save(sys.argv[1], quality=95, exif=exif)",
                          work.file("phone.jpg")});
  // Expects two samples, left then right. The bounds are loose because JPEG is lossy: the stored
  // 220 may come back a little off, but a strong channel stays above 150 and an absent one below
  // 80.
  auto blueThenRed = [](const OJson& info) {
    const OJson& px = info["pixels"];
    return px[0][2].get<int>() > 150 && px[0][0].get<int>() < 80 && px[1][0].get<int>() > 150 && px[1][2].get<int>() < 80;
  };
  // "insta" names none of the special sizes and gets the square; "insta-story" contains "story"
  // and gets 1080x1920.
  const std::tuple<std::string, int, int> files[] = {{"out/insta.jpg", 1080, 1080}, {"out/insta-story.png", 1080, 1920}};
  for (const auto& [path, w, h] : files) {
    OJson r = ok({{"inputPath", "phone.jpg"}, {"outputPath", path}, {"operation", "social_media_export"}});
    EXPECT_EQ(r["outputPath"], work.file(path));
    ASSERT_TRUE(std::filesystem::is_regular_file(work.file(path))) << path << " is a file, not a folder";
    // Samples the middle of the left and right halves: (270, 540) and (810, 540) for the square.
    // Had the orientation tag been ignored, red would lie above blue and the two samples would not
    // differ this way.
    OJson info = imageInfo(work.file(path), {{w / 4, h / 2}, {w * 3 / 4, h / 2}});
    EXPECT_EQ(info["size"], (OJson{w, h})) << path;
    EXPECT_TRUE(blueThenRed(info)) << path << " upright: " << info.dump();
  }
  EXPECT_EQ(imageInfo(work.file("out/insta.jpg"), {})["format"], "JPEG");
  // Exactly the two requested files: a single-file export must not leave the other sizes beside
  // them.
  EXPECT_EQ(designtest::fileCount(work.file("out")), 2u);

  // A folder still gets the five sizes, each upright.
  OJson all = ok({{"inputPath", "phone.jpg"}, {"outputPath", "social"}, {"operation", "social_media_export"}});
  ASSERT_EQ(all["written"].size(), 5u);
  EXPECT_TRUE(blueThenRed(imageInfo(work.file("social/instagram-square.png"), {{270, 540}, {810, 540}})));
}

TEST_F(ImageAsset, RemoveBackgroundClearsEnclosedKeyColour) {
  // A red subject on white with a 20-pixel white hole in its middle.
  picture("cut.png", "120x120", "white", {"red rectangle 20,20 99,99", "white rectangle 50,50 69,69"});
  // The tolerance of 300 is above the documented range and must come back as 255, the value
  // actually used.
  OJson r = ok({{"inputPath", "cut.png"}, {"outputPath", "out/cut.png"}, {"operation", "remove_background"},
                {"tolerance", 300}});
  EXPECT_EQ(r["background"], (OJson{255, 255, 255}));
  EXPECT_EQ(r["tolerance"], 255);
  EXPECT_EQ(r["feather"], 2);
  // Tolerance 255 reaches red too (distance 360 is past 1.35 x 255 = 344, so red stays).
  OJson px = imageInfo(work.file("out/cut.png"), {{0, 0}, {119, 119}, {59, 59}, {30, 30}, {85, 40}})["pixels"];
  // The first two samples are opposite corners and the third is the middle of the hole. The hole
  // does not touch the outer white, so clearing only what is connected to the border would miss
  // it. The last two lie in the red, which spans 20 to 99 both ways.
  EXPECT_EQ(px[0][3], 0);
  EXPECT_EQ(px[1][3], 0);
  EXPECT_EQ(px[2][3], 0);
  EXPECT_EQ(px[3], (OJson{255, 0, 0, 255}));
  EXPECT_EQ(px[4][3], 255);

  // The same picture with no tolerance given: the table's default of 28 must be reported and must
  // also clear both the border and the hole.
  OJson d = ok({{"inputPath", "cut.png"}, {"outputPath", "out/cut2.png"}, {"operation", "remove_background"}});
  EXPECT_EQ(d["tolerance"], 28);
  px = imageInfo(work.file("out/cut2.png"), {{0, 0}, {0, 119}, {59, 59}, {30, 30}, {85, 85}})["pixels"];
  EXPECT_EQ(px[0][3], 0);
  EXPECT_EQ(px[1][3], 0);
  EXPECT_EQ(px[2][3], 0);
  EXPECT_EQ(px[3][3], 255);
  EXPECT_EQ(px[4][3], 255);
}

// The two names must be one editor, so identical arguments have to give identical bytes and
// identical JSON.
TEST_F(ImageAsset, BothNamesGiveTheSameFileAndResult) {
  picture("card.png", "200x100", "navy");
  OJson args = {{"inputPath", "card.png"},  {"outputPath", "card.jpg"}, {"operation", "add_text_overlay"},
                {"overlayText", "Hello"},   {"fontSize", 30},           {"textStrokeColor", "#000000"},
                {"textStrokeWidth", 2}};
  OJson a = ok(args);
  // Read before the second run, because both runs write to card.jpg. Using one path also lets the
  // complete results be compared, paths and message included.
  auto first = platform::readFile(work.file("card.jpg"));
  OJson b = ok(args, true);
  auto second = platform::readFile(work.file("card.jpg"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["text"], "Hello");
  EXPECT_EQ(a["outputPath"], work.file("card.jpg"));
  OJson info = imageInfo(work.file("card.jpg"), {});
  EXPECT_EQ(info["format"], "JPEG");
  // JPEG has no alpha channel, so the picture must have been flattened to RGB before saving.
  EXPECT_EQ(info["mode"], "RGB");

  auto tool = NewImageAssetTool({work.path(), false});
  auto other = NewPhotoshopEditTool({work.path(), false});
  EXPECT_EQ(tool->Schema(), other->Schema());
  // Six fixed properties, 23 integers, 3 numbers and 11 strings. Adding a table row changes this
  // count and the one in the payload test.
  EXPECT_EQ(tool->Schema()["properties"].size(), 43u);
  EXPECT_NE(tool->Description(), other->Description());
  // Shows that the {} in the description was replaced with the scope text for this workspace.
  EXPECT_NE(tool->Description().find("the workspace directory \"" + work.path() + "\""), std::string::npos);
}

TEST_F(ImageAsset, ShapesAndCanvas) {
  picture("black.png", "60x60", "black");
  // " LINE " checks that text arguments travel unchanged: the script accepts the word despite case
  // and blanks, and the result repeats it as given. With shapeHeight left at 0 the line is
  // horizontal at y = 30.
  OJson line = {{"inputPath", "black.png"}, {"operation", "draw_shape"}, {"shape", " LINE "},
                {"shapeX", 5},                {"shapeY", 30},               {"shapeWidth", 50}};
  // Works on a copy of the shared arguments, so one call's additions do not leak into the next.
  // extra has to be a JSON object, even an empty one, because update() rejects other kinds.
  auto drawLine = [&](const std::string& out, OJson extra) {
    OJson args = line;
    args["outputPath"] = out;
    args.update(extra);
    OJson r = ok(args);
    auto bytes = platform::readFile(work.file(out));
    EXPECT_TRUE(bytes.has_value());
    EXPECT_EQ(r["shape"], " LINE ");
    return bytes ? *bytes : std::string();
  };
  // Without a width or colour the line is the white one of width 4.
  std::string plain = drawLine("line.png", OJson::object());
  // Byte equality with the explicit values pins the defaults. The two inequalities after it show
  // that width and colour really have an effect, without which the first check would prove
  // nothing.
  EXPECT_EQ(plain, drawLine("white4.png", {{"strokeWidth", 4}, {"strokeColor", "#ffffff"}}));
  EXPECT_NE(plain, drawLine("white2.png", {{"strokeWidth", 2}, {"strokeColor", "#ffffff"}}));
  EXPECT_NE(plain, drawLine("red4.png", {{"strokeWidth", 4}, {"fillColor", "red"}}));
  EXPECT_EQ(imageInfo(work.file("line.png"), {{30, 30}})["pixels"][0], (OJson{255, 255, 255, 255}));

  // No size: the box is one pixel from the corner given.
  ok({{"inputPath", "black.png"}, {"outputPath", "dot.png"}, {"operation", "draw_shape"}, {"shapeX", 10},
      {"shapeY", 10}, {"fillColor", "#ff0000"}});
  // Pillow paints both corners of a box, so one from (10, 10) to (11, 11) covers 2 by 2 pixels,
  // and (12, 12) is the first left black.
  EXPECT_EQ(imageInfo(work.file("dot.png"), {{10, 10}, {11, 11}, {12, 12}})["pixels"],
            (OJson{{255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}}));

  // A canvas still needs an inputPath, since the tool requires one for each operation. The output
  // folder "c" does not exist yet and is made on the way.
  OJson canvas = ok({{"inputPath", "black.png"}, {"outputPath", "c/canvas.png"}, {"operation", "create_canvas"},
                     {"canvasWidth", 32}, {"canvasHeight", 16}});
  EXPECT_EQ(canvas["width"], 32);
  // The default canvas colour #0b1220 in decimal: 0b is 11, 12 is 18 and 20 is 32.
  EXPECT_EQ(imageInfo(work.file("c/canvas.png"), {{0, 0}})["pixels"][0], (OJson{11, 18, 32, 255}));
}

TEST_F(ImageAsset, OperationsNamesAndFailures) {
  picture("a.png", "40x40", "red");
  picture("b.png", "10x10", "blue");
  picture("c.png", "10x10", "lime");
  // The script lowers the operation name before using it, and the height of 5.9 is cut to 5 on its
  // way into the payload.
  OJson resized = ok({{"inputPath", "a.png"}, {"outputPath", "r.png"}, {"operation", "Resize"}, {"resizeWidth", 10},
                      {"resizeHeight", 5.9}});
  EXPECT_EQ(resized["operation"], "resize");
  EXPECT_EQ(imageInfo(work.file("r.png"), {})["size"], (OJson{10, 5}));
  EXPECT_EQ(resized["message"], "Resized the asset to 10x5 at " + work.file("r.png") + ".");

  OJson converted = ok({{"inputPath", "a.png"}, {"outputPath", "a.JPG"}, {"operation", "convert_format"}});
  // The reported format is lowered and has no dot, while the file keeps the name "a.JPG" as asked.
  EXPECT_EQ(converted["format"], "jpg");
  EXPECT_EQ(imageInfo(work.file("a.JPG"), {})["mode"], "RGB");

  OJson layered = ok({{"inputPath", "a.png"}, {"outputPath", "l.png"}, {"operation", "splice_images"},
                      {"overlayImagePath", "b.png"}, {"overlayImagePaths", {"c.png", "  "}},
                      {"placementPreset", "top-left"}, {"placementMargin", 0}});
  // The single overlayImagePath comes before the entries of the list, and the blank entry has been
  // dropped.
  EXPECT_EQ(layered["overlayImagePaths"], (OJson{work.file("b.png"), work.file("c.png")}));
  // Both land at (24, 24); the later one is on top.
  EXPECT_EQ(imageInfo(work.file("l.png"), {{25, 25}, {5, 5}})["pixels"],
            (OJson{{0, 255, 0, 255}, {255, 0, 0, 255}}));

  struct Case {
    OJson args;
    std::string error;
  };
  // The cases follow the order of the checks. An operation of 5 is not text and so reads as
  // missing. "Blur" passes the tool's own checks and is refused by the script, which is why it
  // appears lowered. The last fails in path resolution, and the message gives the resolved path.
  const Case cases[] = {
      {{{"outputPath", "x.png"}, {"operation", "resize"}}, "inputPath is required"},
      {{{"inputPath", "a.png"}, {"outputPath", " "}, {"operation", "resize"}}, "outputPath is required"},
      {{{"inputPath", "a.png"}, {"outputPath", "x.png"}, {"operation", 5}}, "operation is required"},
      {{{"inputPath", "a.png"}, {"outputPath", "x.png"}, {"operation", "Blur"}}, "Unsupported operation: blur"},
      {{{"inputPath", "a.png"}, {"outputPath", "../x.png"}, {"operation", "resize"}},
       "path \"" + base::path::join(base::path::dir(work.path()), "x.png") + "\" is outside the allowed workspace \"" +
           work.path() + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.args), c.error) << c.args.dump();
  // PSD is read, never written: said with the formats that are, and nothing is made.
  for (const char* out : {"new/scene.psd", "new/scene.PSB"}) {
    EXPECT_EQ(failure({{"inputPath", "a.png"}, {"outputPath", out}, {"operation", "create_canvas"},
                       {"canvasWidth", 64}, {"canvasHeight", 64}}),
              "PSD and PSB files are read, not written: choose an outputPath ending in .png, .jpg, .webp, .tif, .bmp "
              "or .gif");
  }
  // The refusal must come before the output folder is created.
  EXPECT_FALSE(platform::fileExists(work.file("new")));
  // An output format nobody writes fails with the imaging library's text, and writes nothing.
  EXPECT_NE(failure({{"inputPath", "a.png"}, {"outputPath", "x.draft"}, {"operation", "export_composite"}})
                .find("draft"),
            std::string::npos);
  // Only PSD and PSB are refused up front, so this request gets as far as the script. Its failure
  // skips the commit, and no partial file appears.
  EXPECT_FALSE(platform::fileExists(work.file("x.draft")));
}

TEST_F(ImageAsset, ReplaceBackgroundCentresTheSubject) {
  picture("subject.png", "100x80", "white", {"red rectangle 30,20 69,59"});
  picture("scene.png", "50x50", "green");
  // The tolerance and feather of 0 remove exact white only and leave hard edges, so the sampled
  // pixels are pure colours.
  OJson r = ok({{"inputPath", "subject.png"}, {"outputPath", "rep.png"}, {"operation", "replace_background"},
                {"replacementBackgroundPath", "scene.png"}, {"subjectScale", 0.5}, {"subjectOffsetX", 3},
                {"tolerance", 0}, {"feather", 0}});
  EXPECT_EQ(r["subjectSize"], (OJson{50, 40}));
  // Centring puts the 50x40 subject on the 100x80 picture at ((100 - 50) / 2, (80 - 40) / 2), that
  // is (25, 20), and the offset moves it 3 to the right.
  EXPECT_EQ(r["subjectPosition"], (OJson{25 + 3, 20}));
  EXPECT_EQ(r["sampledBackground"], (OJson{255, 255, 255}));
  // (53, 40) is the middle of the placed subject, 28 + 25 across and 20 + 20 down, which is red in
  // the source. (2, 2) lies outside it and shows the scene, whose 50x50 picture was enlarged to
  // cover the canvas.
  OJson info = imageInfo(work.file("rep.png"), {{2, 2}, {50 + 3, 40}});
  EXPECT_EQ(info["size"], (OJson{100, 80}));
  EXPECT_EQ(info["pixels"][0], (OJson{0, 128, 0, 255}));
  EXPECT_EQ(info["pixels"][1], (OJson{255, 0, 0, 255}));
}

// Calls the payload builder directly, so no script runs and the /w paths need not exist.
TEST(ImageAssetPayload, CarriesEveryKeyWithItsDefault) {
  OJson args = {{"operation", " resize "}, {"overlayText", "  keep  "}, {"textColor", 7}, {"fontSize", 12.9},
                {"tolerance", "40"}, {"overlayOpacity", "0.5"}};
  OJson p = imageEditPayload(args, "/w/in.png", "/w/out.png", "", "/w/bg.png", {"/w/o1.png"});
  EXPECT_EQ(p.size(), 43u);
  EXPECT_EQ(p["inputPath"], "/w/in.png");
  EXPECT_EQ(p["replacementBackgroundPath"], "/w/bg.png");
  EXPECT_EQ(p["overlayImagePaths"], (OJson{"/w/o1.png"}));
  EXPECT_EQ(p["overlayText"], "  keep  ");
  // A number where text is expected counts as missing and is not turned into "7".
  EXPECT_EQ(p["textColor"], "");
  EXPECT_EQ(p["fontSize"], 12);
  // The text "40" is not taken as an integer, so the default 28 appears, while the text "0.5" is
  // accepted for a fractional argument.
  EXPECT_EQ(p["tolerance"], 28);
  EXPECT_EQ(p["overlayOpacity"], 0.5);
  // From here on the keys are absent from args, so these are the table defaults.
  EXPECT_EQ(p["textX"], 32);
  EXPECT_EQ(p["feather"], 2);
  EXPECT_EQ(p["placementMargin"], 24);
  EXPECT_EQ(p["shapeRadius"], 18);
  EXPECT_EQ(p["subjectScale"], 1.0);
  EXPECT_EQ(p["backgroundBlur"], 0.0);
}

// Runs the Python tests of the script from here, so they are part of the C++ test run.
TEST(ImageEditScript, HelperTables) {
  designtest::runProgram({"/usr/bin/python3", std::string(VELUNOR_TESTDATA) + "/image_edit_script_test.py"});
}

}  // namespace
}  // namespace velunor::tools
