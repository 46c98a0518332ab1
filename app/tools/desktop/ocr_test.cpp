/*
 * Checks OCR from four sides: the text search over a decoded payload, the scripts that are built,
 * the tools on top of them, and the real OCR programs. Most tool tests install a desktop runner
 * that takes each script's steps and answers with canned Base64 JSON, so a call passes through the
 * real decoding and search without any OCR being run. Others start the built binaries on a stored
 * or freshly drawn image, and the last one reads an actual screen. A runner stays installed only
 * while its object lives, so it has to be created before the tool is executed.
 */
#include "app/tools/desktop/ocr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/desktop/desktop_test_util.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/runner.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;

// Dereferences the parse result without a check, so it is only for fixture JSON that is known to
// be well formed.
ocrPayload payloadOf(const char* json) { return *ocrPayloadFromJson(OJson::parse(json)); }

TEST(FindOCRMatch, LineBeforeWordAndCaseIgnored) {
  // The fixture covers three shapes of line: plain words, a line whose text has two spaces between
  // its words, and a line with text but no word boxes.
  ocrPayload p = payloadOf(R"({"lines":[
    {"text":"File Edit View","words":[{"text":"File","x":10,"y":5,"width":30,"height":12},
                                      {"text":"Edit","x":50,"y":4,"width":28,"height":14},
                                      {"text":"View","x":90,"y":6,"width":33,"height":11}]},
    {"text":"Save  As","words":[{"text":"Save","x":10,"y":40,"width":31,"height":13},
                                {"text":"As","x":50,"y":40,"width":15,"height":13}]},
    {"text":"Bare line","words":[]}]})");
  // The match is the word it covers, not the whole line around it.
  auto line = findOCRMatch("  EDIT ", p);
  ASSERT_TRUE(line);
  // The centre is derived from the box: 50 + 28 / 2 = 64 and 4 + 14 / 2 = 11. The "line" key
  // appears because the line holds more than the matched word.
  EXPECT_EQ(*line, OJson::parse(
                       R"({"text":"Edit","x":50,"y":4,"width":28,"height":14,"centerX":64,"centerY":11,"line":"File Edit View"})"));
  // Across two words: their joint box, the words themselves.
  auto two = findOCRMatch("ave as", p);
  // The joint box runs from the left edge of "Save" at 10 to the right edge of "As" at 50 + 15 =
  // 65, hence a width of 55. The text is the words joined by one space, and the query matches
  // although the line itself has two. No "line" key is expected, since the match covers all the
  // words of the line.
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)["text"], "Save As");
  EXPECT_EQ((*two)["x"], 10);
  EXPECT_EQ((*two)["width"], 55);
  EXPECT_EQ((*two)["words"].size(), 2u);
  EXPECT_FALSE(two->contains("line"));
  // A query that hits part of a word still yields the whole word and its box, while "line" keeps
  // the original double space.
  auto w = findOCRMatch("ave", p);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["text"], "Save");
  EXPECT_EQ((*w)["line"], "Save  As");
  // The line's text is split as "Sa ve" and does not contain the query, so the hit has to come
  // from the word itself. The centre is 1 + 4 / 2 = 3 and 2 + 6 / 2 = 5.
  ocrPayload spaced = payloadOf(R"({"lines":[{"text":"Sa ve","words":[{"text":"Save","x":1,"y":2,"width":4,"height":6}]}]})");
  auto wordOnly = findOCRMatch("save", spaced);
  ASSERT_TRUE(wordOnly);
  EXPECT_EQ(*wordOnly, OJson::parse(R"({"text":"Save","x":1,"y":2,"width":4,"height":6,"centerX":3,"centerY":5})"));
  // With no words there is no box to report, so the match carries text alone and callers cannot
  // count on coordinates being there.
  auto bare = findOCRMatch("bare", p);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, OJson({{"text", "Bare line"}}));
  // A blank query must match nothing; as an empty string it would otherwise be found in the first
  // line.
  EXPECT_FALSE(findOCRMatch("   ", p));
  EXPECT_FALSE(findOCRMatch("missing", p));
}

TEST(OcrScripts, PathsTravelWholeAndQuotedInTheText) {
  DesktopScript s = windowsOCRScriptForPath("/w/it's ’x’.png");
  // PowerShell accepts the typographic quote as a string delimiter as well as the plain one, so
  // both have to be doubled inside the literal or the path would end early.
  EXPECT_THAT(s.text, HasSubstr("$path = '/w/it''s ’’x’’.png'; "));
  EXPECT_THAT(s.text, HasSubstr("Windows OCR engine unavailable. Install a Windows OCR language pack first."));
  // The step passes the path as a separate argument, so it stays unquoted there; doubling quotes
  // would name a different file.
  EXPECT_EQ(s.steps, (std::vector<Step>{step::Helper{step::Helper::Program::Ocr, {"read", "/w/it's ’x’.png"}, std::nullopt}}));
  DesktopScript screen = windowsScreenCaptureOCRScript();
  EXPECT_THAT(screen.text, HasSubstr("'velunor-screen-ocr-' + [guid]::NewGuid().ToString() + '.png'"));
  // Word boxes are relative to the screenshot, and adding the virtual desktop's left edge turns
  // them into screen coordinates. With a left edge of -1920, a word at 100 in the image is at
  // -1820 on the desktop.
  EXPECT_THAT(screen.text, HasSubstr("x = $virtual.Left + [int][Math]::Round($rect.X)"));
}

// OCR answers from a fixture, by the last element of the image the helper is given ("screen" for
// the screen); an image without an answer is read by the stand-in as its text.
class FixtureOCR {
 public:
  std::map<std::string, std::string> answers;  // name -> JSON, or "!" + error
  std::vector<std::string> read;               // the helper's image arguments
  // The lambda captures this, so the fixture must stay where it was built. Declared last, the
  // runner is destroyed before the map and vector that it uses.
  ScopedDesktopRunner runner{[this](const base::Context&, const DesktopScript& s) -> base::Result<std::string> {
    auto& h = std::get<step::Helper>(s.steps.at(0));
    // A file script passes "read" and then the path, while the screen script has a single
    // argument, which becomes the key itself.
    std::string arg = h.args.size() > 1 ? h.args[1] : h.args[0];
    read.push_back(arg);
    std::string key = base::path::base(arg);
    std::string a;
    if (answers.count(key)) {
      a = answers[key];
    } else if (auto text = platform::readFile(arg); text && h.args.size() > 1) {
      // Returning the file's real content lets a test tell which file was opened. The argument
      // count keeps the screen case from being taken for a file name.
      a = OJson({{"text", *text}, {"lines", OJson::array()}}).dump();
    } else {
      // The message contains the path as the helper saw it, which lets a test check that the tool
      // translates it back.
      a = "!exit status 1 (decode image " + arg + ": not a readable image)";
    }
    if (a.starts_with("!")) return base::fail(a.substr(1));
    // The extra first line checks that only the last line of the output is decoded.
    return "warning\n" + base::base64::encode(a);
  }};
};

TEST(OcrTools, FileToolsResolveFirstAndReportPerImage) {
  FixtureOCR ocr;
  platform::TempDir space;
  FileAccessPolicy policy{space.path(), false};
  // Only a.png exists on disk. The other names are answered or refused by the fixture, so the
  // tools are expected to get as far as the helper even for a missing image.
  ASSERT_TRUE(platform::writeFileAtomic(space.file("a.png"), "png"));
  ocr.answers["a.png"] = R"({"text":" Hello world \n","lines":[{"text":"Hello world","words":[]}]})";
  ocr.answers["empty.png"] = R"({"text":"","lines":[]})";
  auto ctx = base::Context::background();

  auto extract = NewOCRExtractTextTool(policy)->Execute(ctx, {{"path", "a.png"}});
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract->result["path"], space.file("a.png"));
  // The helper got a private name with the same last element, not the checked path.
  ASSERT_EQ(ocr.read.size(), 1u);
  EXPECT_NE(ocr.read[0], space.file("a.png"));
  EXPECT_EQ(base::path::base(ocr.read[0]), "a.png");
  // The result keeps the text as it was read, surrounding whitespace included; only the summary is
  // trimmed.
  EXPECT_EQ(extract->result["text"], " Hello world \n");
  EXPECT_EQ(extract->summary, "Hello world");
  auto empty = NewOCRExtractTextTool(policy)->Execute(ctx, {{"path", "empty.png"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->summary, "No text detected in empty.png.");
  EXPECT_THAT(NewOCRExtractTextTool(policy)->Description(), HasSubstr("the workspace directory \"" + space.path() + "\""));

  auto find = NewOCRFindTextTool(policy);
  // The path is outside the workspace as well, so this message shows that the query is checked
  // before the path.
  EXPECT_EQ(find->Execute(ctx, {{"path", "/etc/x.png"}, {"query", " "}}).error().message(), "query is required");
  EXPECT_THAT(find->Execute(ctx, {{"path", "/etc/x.png"}, {"query", "a"}}).error().message(),
              HasSubstr("is outside the allowed workspace"));
  auto found = find->Execute(ctx, {{"path", "a.png"}, {"query", "World"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->result["found"], true);
  EXPECT_EQ(found->result["match"], OJson({{"text", "Hello world"}}));
  EXPECT_EQ(found->summary, "Found \"World\" in a.png.");
  auto missing = find->Execute(ctx, {{"path", "a.png"}, {"query", "bye"}});
  EXPECT_EQ(missing->summary, "Did not find \"bye\" in a.png.");
  EXPECT_FALSE(missing->result.contains("match"));

  auto many = NewTextExtractFromImagesTool(policy);
  // The number 7 is dropped from the list rather than refused, which leaves three images. The
  // failure of the first one does not stop the others.
  auto three = many->Execute(ctx, {{"inputPaths", {"bad.png", "a.png", 7, "empty.png"}}});
  ASSERT_TRUE(three);
  ASSERT_EQ(three->result["results"].size(), 3u);
  EXPECT_EQ(three->result["results"][0]["ok"], false);
  // The helper's error names the image by its real path.
  EXPECT_EQ(three->result["results"][0]["error"].get<std::string>(),
            "exit status 1 (decode image " + space.file("bad.png") + ": not a readable image)");
  EXPECT_EQ(three->result["results"][1]["text"], "Hello world");
  EXPECT_EQ(three->summary, "Processed OCR for 3 image(s).");
  ocr.read.clear();
  // A path outside the workspace fails the whole call, whereas an image that cannot be read only
  // marks its own entry.
  auto outside = many->Execute(ctx, {{"inputPaths", {"a.png", "../x.png"}}});
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), HasSubstr("outside the allowed workspace"));
  EXPECT_EQ(many->Execute(ctx, {{"inputPaths", OJson::array()}}).error().message(),
            "inputPaths must include at least one image");
}

// The image's folder swapped with a link to the outside while the tools run: an outside image is
// never read.
TEST(OcrTools, NeverReadThroughASwappedFolder) {
  FixtureOCR ocr;
  platform::TempDir space, outside;
  ASSERT_TRUE(platform::writeFileAtomic(outside.file("i.png"), "outside"));
  std::filesystem::create_directories(space.file("d"));
  ASSERT_TRUE(platform::writeFileAtomic(space.file("d/i.png"), "inside"));
  std::filesystem::create_directory_symlink(outside.path(), space.file("l"));
  FileAccessPolicy policy{space.path(), false};
  auto ctx = base::Context::background();
  int outsideRead = 0, insideRead = 0;
  {
    testing::LinkSwapper swapper(space.file("d"), space.file("l"));
    for (int i = 0; i < 3000; ++i) {
      auto r = NewOCRExtractTextTool(policy)->Execute(ctx, {{"path", "d/i.png"}});
      // A call that lands in the middle of a swap may fail, which is acceptable; only a successful
      // read of the wrong file counts against the tool.
      if (!r) continue;
      outsideRead += r->result["text"] == "outside";
      insideRead += r->result["text"] == "inside";
    }
  }
  EXPECT_EQ(outsideRead, 0);
  // Without this the test would also pass if every call had failed.
  EXPECT_GT(insideRead, 0);
}

TEST(OcrTools, ScreenToolsAnswerFailuresAsResults) {
  FixtureOCR ocr;
  auto ctx = base::Context::background();
  // The fixture has no answer for "screen" yet, so the helper fails. The tool must still return a
  // result, with ok set to false, instead of an error.
  auto read = NewDesktopOCRReadScreenTool()->Execute(ctx, OJson::object());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result["ok"], false);
  EXPECT_EQ(read->result["lines"], OJson::array());
  EXPECT_EQ(read->summary, "Desktop OCR could not read the current screen just now.");
  // A number given as the query counts as blank, and the call ends before any capture.
  auto blank = NewDesktopOCRFindTextTool()->Execute(ctx, {{"query", 5}});
  EXPECT_EQ(blank->result, OJson({{"ok", false}, {"error", "query is required"}}));
  EXPECT_EQ(blank->summary, "Desktop OCR search needs text to look for.");
  auto failed = NewDesktopOCRFindTextTool()->Execute(ctx, {{"query", "x"}});
  EXPECT_EQ(failed->result["found"], false);
  EXPECT_EQ(failed->summary, "Desktop OCR could not capture the current screen just now.");

  ocr.answers["screen"] = R"({"imagePath":"/tmp/s.png","text":"","lines":[]})";
  auto none = NewDesktopOCRReadScreenTool()->Execute(ctx, OJson::object());
  EXPECT_EQ(none->result["imagePath"], "/tmp/s.png");
  EXPECT_EQ(none->summary, "No text detected on the current screen.");
  auto miss = NewDesktopOCRFindTextTool()->Execute(ctx, {{"query", "Go"}});
  // A completed search without a hit is still ok; only a failed capture or a blank query turns ok
  // to false.
  EXPECT_EQ(miss->result["ok"], true);
  EXPECT_EQ(miss->summary, "Did not find \"Go\" on the current screen.");
}

// Runs the development binary and captures both streams. A failed launch is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and an empty result is
// returned so the caller has something to inspect.
platform::RunResult runDev(std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-dev"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out = platform::Output::capture();
  o.err = platform::Output::capture();
  auto r = platform::run(base::Context::background(), std::move(o));
  EXPECT_TRUE(r);
  return r.value_or(platform::RunResult{});
}

TEST(OcrTools, RealImageThroughTheProgram) {
  // sign.png: "Quarterly Sales Report" drawn at x 40 on a 640 by 200 page, then "Total it's 42 units".
  auto r = runDev({"tool", "--workdir", VELUNOR_TESTDATA, "ocr_find_text", R"({"path":"sign.png","query":"42"})"});
  ASSERT_EQ(r.status.exitCode(), 0) << r.out << r.err;
  auto out = OJson::parse(r.out);
  auto& match = out["result"]["match"];
  EXPECT_EQ(match["text"], "42");
  EXPECT_EQ(match["line"], "Total it's 42 units");
  // The line starts near x 40, so a left edge beyond 100 and a width under 60 rule out the box of
  // the whole line. A y beyond 100 puts the match in the lower half of the 200 high page, where
  // the second line is.
  EXPECT_GT(match["x"].get<int>(), 100);
  EXPECT_LT(match["width"].get<int>(), 60);
  EXPECT_GT(match["y"].get<int>(), 100);
  EXPECT_EQ(out["summary"], "Found \"42\" in sign.png.");
}

TEST(OcrTools, ClickTextHitsTheMatchedWordOfANavBar) {
  // A nav bar drawn with Pillow; the box of "Contact" is where Pillow put it.
  platform::TempDir dir;
  std::string png = dir.file("nav.png");
  platform::ProcessOptions draw;
  draw.argv = {"/usr/bin/python3", "-c",
               "import sys, json\n"
               "from PIL import Image, ImageDraw, ImageFont\n"
               "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 22)\n"
               "im = Image.new('RGB', (700, 70), 'white'); d = ImageDraw.Draw(im)\n"
               "head = 'Home | About us | '\n"
               "d.text((30, 20), head + 'Contact', font=f, fill='black')\n"
               "x0 = 30 + d.textlength(head, font=f); x1 = x0 + d.textlength('Contact', font=f)\n"
               "im.save(sys.argv[1]); print(json.dumps([x0, x1]))",
               png};
  // The script prints the left and right edges of "Contact" as a JSON pair, which the click is
  // compared with later.
  draw.out = platform::Output::capture();
  auto drawn = platform::run(base::Context::background(), std::move(draw));
  ASSERT_TRUE(drawn && drawn->status.exitCode() == 0);
  OJson span = OJson::parse(drawn->out);

  platform::ProcessOptions read;
  // The helper is run once on the drawn image, and its raw output is kept to be replayed as the
  // answer to the screen capture.
  read.argv = {std::string(VELUNOR_BIN_DIR) + "/velunor-ocr", "read", png};
  read.out = platform::Output::capture();
  auto ocrOut = platform::run(base::Context::background(), std::move(read));
  ASSERT_TRUE(ocrOut && ocrOut->status.exitCode() == 0);
  std::string answer = ocrOut->out;
  // The bar reads as one line, so a click at the line's centre would land on "About us".
  auto payload = base::base64::decode(base::trim(answer));
  ASSERT_TRUE(payload);
  EXPECT_THAT(*payload, HasSubstr("\"text\":\"Home | About us | Contact\""));

  std::vector<step::Move> moves;
  // A script with a helper step gets the recorded OCR output; for other scripts the moves are
  // noted and nothing is really clicked. Image coordinates therefore serve as screen coordinates.
  ScopedDesktopRunner runner{[&](const base::Context&, const DesktopScript& s) -> base::Result<std::string> {
    for (const auto& st : s.steps) {
      if (std::holds_alternative<step::Helper>(st)) return answer;
      if (const auto* m = std::get_if<step::Move>(&st)) moves.push_back(*m);
    }
    return std::string();
  }};
  auto r = NewDesktopClickTextTool()->Execute(base::Context::background(), {{"query", "Contact"}});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->result["ok"], true) << r->result.dump();
  ASSERT_FALSE(moves.empty());
  // The last move is the one that decides where the click lands. It must fall between the measured
  // edges of the word, and vertically within the text drawn from y 20.
  EXPECT_GT(moves.back().x, span[0].get<double>()) << r->result.dump();
  EXPECT_LT(moves.back().x, span[1].get<double>()) << r->result.dump();
  EXPECT_GT(moves.back().y, 20);
  EXPECT_LT(moves.back().y, 50);
  EXPECT_EQ(r->summary, "Clicked \"Contact\" on the current screen.");
}

using Screen = testing::DesktopFixture;

TEST_F(Screen, FindsTheButtonOnTheScreen) {
  auto r = NewDesktopOCRFindTextTool()->Execute(base::Context::background(), {{"query", "submit"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result["found"], true) << r->result.dump();
  auto& m = r->result["match"];
  EXPECT_TRUE(testing::inside(window->button(), m["centerX"], m["centerY"])) << m.dump();
  // The tool leaves its screenshot on disk and reports the path, so the test has to delete the
  // file itself.
  std::string image = r->result["imagePath"];
  EXPECT_THAT(image, HasSubstr("/velunor-screen-ocr-"));
  EXPECT_TRUE(platform::fileExists(image));
  ::unlink(image.c_str());
}

}  // namespace
}  // namespace velunor::tools
