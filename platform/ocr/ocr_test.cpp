/*
 * Runs real recognition on a drawn sign, a blank image and German text, and checks the locale
 * rules, the screen answer and the built helper program. Locale variables are set for a scope, and
 * TwoScreens hands out the sign as the screen. Text is expected exactly, while boxes get a few
 * pixels of play. Recognition needs Tesseract's English data; the German test also needs its own
 * data, python3 with Pillow and a DejaVu font.
 */
#include "platform/ocr/ocr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/context.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/private_temp.hpp"
#include "platform/process.hpp"

namespace velunor::platform {
namespace {

const std::string kSign = std::string(VELUNOR_TESTDATA) + "/sign.png";

// Undoes encodePayload(): Base64, then JSON. Input that does not decode is noted as a failure and
// parsed as null, so the parser still gets valid JSON.
nlohmann::json decodeAnswer(const std::string& line) {
  auto bytes = base::base64::decode(line);
  EXPECT_TRUE(bytes.has_value());
  return nlohmann::json::parse(bytes.value_or("null"));
}

TEST(Recognize, LinesAndWordsWithBoxesInsideTheText) {
  auto page = recognizeImageFile(kSign);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->lines.size(), 2u) << page->text;
  EXPECT_EQ(page->lines[0].text, "Quarterly Sales Report");
  EXPECT_EQ(page->lines[1].text, "Total it's 42 units");
  EXPECT_EQ(page->text, "Quarterly Sales Report\nTotal it's 42 units");
  ASSERT_EQ(page->lines[0].words.size(), 3u);
  // The text was drawn from x 40 with baselines at 70 and 150, 32 points high.
  for (auto& line : page->lines) {
    for (auto& w : line.words) {
      EXPECT_GE(w.x, 35) << w.text;
      EXPECT_LE(w.x + w.width, 600) << w.text;
      EXPECT_GT(w.width, 0);
      EXPECT_GT(w.height, 10);
    }
  }
  // y is the top of the box and grows downward, so the first line's lies above its baseline at 70
  // and the second line's below 100.
  EXPECT_LT(page->lines[0].words[0].y, 70);
  EXPECT_GT(page->lines[1].words[0].y, 100);
  EXPECT_LT(page->lines[0].words[0].x, page->lines[0].words[1].x);
}

TEST(Languages, TheLocaleWithInstalledDataThenEnglish) {
  struct Case {
    const char *language, *lcAll, *lang, *want;
  };
  const Case cases[] = {
      {"", "", "de_DE.UTF-8", "deu+eng"},
      {"fr:de", "", "de_DE.UTF-8", "fra+deu+eng"},
      {"", "fr_CA.UTF-8", "de_AT@euro", "fra+deu+eng"},
      {"", "", "es_ES.UTF-8", "eng"},  // no Spanish data here
      {"", "", "en_GB.UTF-8", "eng"},
      {"", "", "C", "eng"},
      {"", "", "", "eng"},
      {"zh_TW:zh", "", "", "eng"},
  };
  // Answers in place of the tessdata folders, so the cases do not depend on what is installed:
  // zh_TW:zh maps to two Chinese codes it denies, and English alone is left.
  auto installed = [](const std::string& l) { return l == "deu" || l == "fra"; };
  for (const auto& c : cases) {
    // Every variable ocrLanguages() reads is covered, LC_MESSAGES included, so the machine's own
    // locale cannot leak into a case.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", std::nullopt), d("LANG", c.lang);
    EXPECT_EQ(ocrLanguages(installed), c.want) << c.language << "|" << c.lcAll << "|" << c.lang;
  }
}

TEST(Languages, AGermanLocaleReadsUmlauts) {
  // Drawn here: German text that English data alone reads as "Gré&e und Ubersicht flr Kaufer".
  TempDir dir;
  std::string png = dir.file("de.png");
  ProcessOptions draw;
  draw.argv = {"/usr/bin/python3", "-c",
               "import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
               "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 28)\n"
               "im = Image.new('RGB', (760, 80), 'white')\n"
               "ImageDraw.Draw(im).text((30, 20), 'Größe und Übersicht für Käufer', font=f, fill='black')\n"
               "im.save(sys.argv[1])",
               png};
  auto drawn = run(base::Context::background(), std::move(draw));
  ASSERT_TRUE(drawn && drawn->status.exitCode() == 0);
  ScopedEnv a("LANGUAGE", std::nullopt), b("LC_ALL", std::nullopt), m("LC_MESSAGES", std::nullopt),
      d("LANG", "de_DE.UTF-8");
  // No function is passed, so the real folders are asked; without the German data the test stops
  // here instead of failing on the text.
  ASSERT_EQ(ocrLanguages(), "deu+eng") << "tesseract-ocr-deu is not installed";
  auto page = recognizeImageFile(png);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->text, "Größe und Übersicht für Käufer");
}

TEST(Recognize, BlankImageAndFilesThatAreNoImage) {
  auto blank = recognizeImageFile(std::string(VELUNOR_TESTDATA) + "/blank.png");
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_EQ(blank->text, "");
  EXPECT_TRUE(blank->lines.empty());

  TempDir dir("velunor-ocr-test-");
  // A text file naming an image is not read as a list of images.
  std::string list = dir.file("list.txt");
  ASSERT_TRUE(writeFileAtomic(list, kSign + "\n"));
  auto notImage = recognizeImageFile(list);
  ASSERT_FALSE(notImage);
  EXPECT_THAT(notImage.error().message(), ::testing::HasSubstr("not a readable image"));
  EXPECT_FALSE(recognizeImageFile(dir.path()));
  // stat() fails first, so the kind comes from errno and not from decoding.
  EXPECT_TRUE(recognizeImageFile(dir.file("missing.png")).error().is(base::ErrorKind::NotFound));
}

// A screen of two outputs: the primary one on the right, so the virtual screen starts at -1280.
class TwoScreens : public DisplaySource {
 public:
  base::Result<DisplayMetrics> metrics() override { return metricsFromRoot(640, 200, 1280, 0, 320, 200, 1300, 20); }
  // Gives the sign as the screen's content: three bytes a pixel, row by row from the top.
  // pixGetRGBPixel() works on 32-bit images, which is why the picture is converted, and both
  // images are freed by hand.
  base::Result<ScreenImage> capture() override {
    Pix* pix = pixRead(kSign.c_str());
    Pix* rgb = pixConvertTo32(pix);
    ScreenImage img;
    img.width = pixGetWidth(rgb);
    img.height = pixGetHeight(rgb);
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        l_int32 r, g, b;
        pixGetRGBPixel(rgb, x, y, &r, &g, &b);
        img.rgb.insert(img.rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
      }
    }
    pixDestroy(&rgb);
    pixDestroy(&pix);
    return img;
  }
};

TEST(ScreenAnswer, WordsMoveByTheVirtualOriginAndEachCaptureStays) {
  TwoScreens screens;
  auto first = screenAnswer(screens);
  ASSERT_TRUE(first) << first.error().message();
  auto p = decodeAnswer(*first);
  EXPECT_EQ(p["virtualLeft"], -1280);
  EXPECT_EQ(p["virtualTop"], 0);
  EXPECT_EQ(p["virtualWidth"], 640);
  EXPECT_EQ(p["screenWidth"], 320);
  // The cursor's 1300 less the primary screen's left edge at 1280.
  EXPECT_EQ(p["cursorX"], 20);
  EXPECT_EQ(p["screenshotWidth"], 640);
  ASSERT_EQ(p["lines"].size(), 2u);
  int64_t x = p["lines"][0]["words"][0]["x"];
  // The sign's first word starts near x 40, so it lands near -1240: the checks allow -1245 up to
  // -1231.
  EXPECT_LT(x, -1280 + 50);
  EXPECT_GE(x, -1280 + 35);

  std::string path = p["imagePath"];
  auto dir = privateTempDir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(path.starts_with(*dir + "/velunor-screen-ocr-")) << path;
  EXPECT_TRUE(path.ends_with(".png"));
  // The same screen again: a new file is written and the first one is left, so the test removes
  // both.
  auto second = screenAnswer(screens);
  ASSERT_TRUE(second);
  std::string path2 = decodeAnswer(*second)["imagePath"];
  EXPECT_NE(path, path2);
  EXPECT_TRUE(fileExists(path));
  EXPECT_TRUE(fileExists(path2));
  ::unlink(path.c_str());
  ::unlink(path2.c_str());
}

// Runs the built velunor-ocr with args and captures both outputs. Extra variables go after a copy
// of this process's own, so the helper keeps the rest of its environment.
base::Result<RunResult> helper(std::vector<std::string> args, std::vector<std::string> env = {}) {
  ProcessOptions o;
  o.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-ocr"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  if (!env.empty()) {
    std::vector<std::string> all;
    for (auto& [k, v] : environment()) all.push_back(k + "=" + v);
    all.insert(all.end(), env.begin(), env.end());
    o.env = all;
  }
  o.out = Output::capture();
  o.err = Output::capture();
  return run(base::Context::background(), std::move(o));
}

TEST(Helper, AnswersBase64OnItsLastLineAndSaysWhenLanguageDataIsMissing) {
  auto r = helper({"read", kSign});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->status.success()) << r->err;
  auto p = decodeAnswer(std::string(base::trimSpace(r->out)));
  EXPECT_EQ(p["imagePath"], kSign);
  EXPECT_EQ(p["lines"][1]["text"], "Total it's 42 units");
  // The read command passes no metrics, so the geometry is absent.
  EXPECT_FALSE(p.contains("screenWidth"));

  // Tesseract looks for its data in that missing folder, so the second try with English alone
  // fails too.
  auto none = helper({"read", kSign}, {"TESSDATA_PREFIX=/nonexistent/"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status.exitCode(), 1);
  EXPECT_THAT(none->err, ::testing::HasSubstr(kOcrEngineUnavailable));

  // With no path given, main() falls through to the usage text.
  auto usage = helper({"read"});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->status.exitCode(), 2);
}

}  // namespace
}  // namespace velunor::platform
