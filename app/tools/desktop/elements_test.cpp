/*
 * Checks the ranking, geometry and text rules by direct calls, and the desktop tools on top of
 * them through a fake desktop. The fake is loaded with element, screen and metrics answers or with
 * click failures, and records the walks, scripts, moves and pauses that follow, so no real desktop
 * is touched. Its state carries over within a test, which makes the order of the steps matter. The
 * last test drives a real window instead and needs a display and an accessibility bus.
 */
#include "app/tools/desktop/elements.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tools/desktop/desktop_test_util.hpp"
#include "app/tools/desktop/desktop_tools.hpp"
#include "app/tools/desktop/fake_desktop_test_util.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;
// Never cancelled; the one cancellation check derives its own child context from it.
const base::Context kCtx = base::Context::background();

// A visible, enabled button whose texts are fixed, so that between two calls only the area bonus
// can change the score.
OJson save(int64_t w, int64_t h) {
  return {{"windowTitle", "Editor"}, {"name", "Save"},   {"automationId", ""},  {"className", "Button"},
          {"controlType", "ControlType.Button"}, {"x", 0}, {"y", 0},           {"width", w},
          {"height", h},       {"enabled", true},          {"offscreen", false}};
}

// The 188 is 50 for visible, 40 for enabled, 80 for the name's start and 45 for containing the
// query, less 27 for the extra length. Its area of 100 lies under the lower bound of the size
// bonus.
TEST(Elements, ScoresAndStableBestChoice) {
  // "save  button controltype button": 31 bytes, 27 more than the query.
  EXPECT_EQ(desktopElementScore(save(10, 10), "save", "", ""), 188);
  // An area of 1,000,000 is over the upper bound, so the score is the same as for the tiny box.
  EXPECT_EQ(desktopElementScore(save(1000, 1000), "save", "", ""), 188);
  // 10,000 lies within the bounds and adds 10.
  EXPECT_EQ(desktopElementScore(save(100, 100), "save", "", ""), 198);
  // The filters match parts of words: "button" in the control type adds 35 and "edi" in "editor"
  // adds 20.
  EXPECT_EQ(desktopElementScore(save(100, 100), "save", "edi", "button"), 198 + 35 + 20);
  // Removes every source of points: off the screen, "enabled" as text instead of a boolean, and no
  // width to compute an area from. With no query there is no length penalty either.
  OJson hidden = save(100, 100);
  hidden["offscreen"] = true;
  hidden["enabled"] = "true";
  hidden.erase("width");
  EXPECT_EQ(desktopElementScore(hidden, "", "", ""), 0);
  EXPECT_EQ(normalizeDesktopElementSearchText("  File_Name-x.y:z/w\\v  \t q "), "file name x y z w v q");

  // Both score the same, so whichever stands first must win; the reversed list shows that the
  // choice follows position and not content.
  OJson first = save(50, 50), second = save(50, 50);
  first["automationId"] = "a";
  second["automationId"] = "b";
  std::vector<OJson> list{first, second};
  EXPECT_EQ((*chooseBestDesktopElement(list, "", "", ""))["automationId"], "a");
  std::vector<OJson> reversed{second, first};
  EXPECT_EQ((*chooseBestDesktopElement(reversed, "", "", ""))["automationId"], "b");
  // Both names start with the query, but the joined text of "Save As" is three bytes longer, so it
  // loses 195 to 198 although it comes first.
  OJson exact = save(50, 50);
  exact["name"] = "Save As";
  std::vector<OJson> mixed{exact, save(50, 50)};
  EXPECT_EQ((*chooseBestDesktopElement(mixed, "Save", "", ""))["name"], "Save");
  EXPECT_EQ(mixed[0]["name"], "Save As");  // the caller's order stays
  EXPECT_FALSE(chooseBestDesktopElement({}, "x", "", ""));
}

// Fractions are cut toward zero, so -0.5 gives 0. Text, booleans and null aren't numbers, even
// where the text looks like one.
TEST(Elements, IntegerValuesAndCentres) {
  EXPECT_EQ(intFromElementValue(OJson(12.9)), 12);
  EXPECT_EQ(intFromElementValue(OJson(-0.5)), 0);
  EXPECT_EQ(intFromElementValue(OJson(-7)), -7);
  EXPECT_FALSE(intFromElementValue(OJson("12")));
  EXPECT_FALSE(intFromElementValue(OJson(true)));
  EXPECT_FALSE(intFromElementValue(OJson()));
  // 20.7 is cut to 20 before half the height, 9 / 2 = 4, is added.
  OJson e = {{"x", 10}, {"y", 20.7}, {"width", 5}, {"height", 9}};
  addElementCenters(e);
  EXPECT_EQ(e["centerX"], 12);
  EXPECT_EQ(e["centerY"], 24);
  EXPECT_EQ(e["clickX"], 12);
  // One member of the wrong type is enough for no centre to be written.
  OJson partial = {{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}};
  addElementCenters(partial);
  EXPECT_FALSE(partial.contains("centerX"));
}

// The label ends at 140 and the gap is 22, so the field starts at 162. Three times 40 is under the
// minimum width of 220, and 12 + 14 is under the minimum height of 34.
TEST(Elements, InputGuessBesideTheLabel) {
  auto g = buildOCRInputGuessEntry("Email", 100, 200, 40, 12);
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)["x"], 162);
  EXPECT_EQ((*g)["y"], 194);
  EXPECT_EQ((*g)["width"], 220);
  EXPECT_EQ((*g)["height"], 34);
  EXPECT_EQ((*g)["centerX"], 272);
  EXPECT_EQ((*g)["centerY"], 211);
  EXPECT_EQ((*g)["name"], "Email input");
  EXPECT_EQ((*g)["source"], "ocr_input_guess");
  // 3 - 6 would be negative, so y stays at 3. The next two lines reach the upper limits: 600 is
  // cut to 420 and 74 to 56.
  EXPECT_EQ((*buildOCRInputGuessEntry("A", 0, 3, 200, 60))["y"], 3);
  EXPECT_EQ((*buildOCRInputGuessEntry("A", 0, 3, 200, 60))["width"], 420);
  EXPECT_EQ((*buildOCRInputGuessEntry("A", 0, 3, 200, 60))["height"], 56);
  EXPECT_FALSE(buildOCRInputGuessEntry("A", 0, 3, 0, 60));

  // The first word has no width and is skipped, although it lies furthest left. The others span x
  // 10 to 45 and y 4 to 18.
  ocrLine line{"x", {{"a", 5, 6, 0, 10}, {"b", 10, 8, 20, 10}, {"c", 40, 4, 5, 5}}};
  auto box = ocrLineBounds(line);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x, 10);
  EXPECT_EQ(box->y, 4);
  EXPECT_EQ(box->width, 35);
  EXPECT_EQ(box->height, 14);
  EXPECT_FALSE(ocrLineBounds(ocrLine{"x", {{"a", 5, 6, 0, 10}}}));
}

// The rejected words hide a phrase behind a letter, such as "city" in "Capacity" or "phone" in
// "Headphones". In the last case the preceding character lies outside ASCII and still counts as
// part of the word. Punctuation and blanks, as in "Email:", leave the phrase whole.
TEST(Elements, FormFieldQueriesAreWholeWords) {
  struct Case {
    const char* q;
    bool field;
  } cases[] = {{"Email", true},     {"Email:", true},    {"Phone number", true}, {" your NAME here", true},
               {"Zip-code", true},  {"Rename", false},   {"Unzip", false},       {"Headphones", false},
               {"Capacity", false}, {"", false},         {"Usernames", false},   {"名name", false}};
  for (auto& c : cases) EXPECT_EQ(isLikelyFormFieldQuery(c.q), c.field) << c.q;
}

// Follows an answer through its three stages, first the successful shapes and then a failure in
// the run, the decoding and the parsing.
TEST(Elements, DetectionAnswersAndTheirFailures) {
  testing::FakeDesktop fake;
  // A bare object, the shape the script prints for a single record.
  fake.elements = R"({"name":"Only","x":1,"y":2,"width":10,"height":4})";
  auto one = detectDesktopElements(kCtx, "it's", "", "", 0);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["centerX"], 6);
  // The helper's request holds the apostrophe as typed, with the count of 0 raised to 1; the
  // PowerShell text checked next doubles the apostrophe.
  EXPECT_EQ(fake.walks.back(), OJson({{"query", "it's"}, {"windowTitle", ""}, {"controlType", ""}, {"maxResults", 1}}));
  EXPECT_THAT(desktopElementDetectionScript("it's", "", "", 100).text, HasSubstr("$query = 'it''s'.ToLowerInvariant()"));
  EXPECT_THAT(desktopElementDetectionScript("", "", "", 100).text, HasSubstr("$maxResults = 25;"));

  // The 5 isn't an object and is dropped without failing the whole answer.
  fake.elements = R"([{"name":"a"}, 5, {"name":"b"}])";
  EXPECT_EQ(detectDesktopElements(kCtx, "", "", "", 5)->size(), 2u);
  EXPECT_EQ(elementsFromAnswer(OJson::parse("[]")).size(), 0u);
  {
    // An empty output reads as "W10=".
    ScopedDesktopRunner silent([](const base::Context&, const DesktopScript&) -> base::Result<std::string> { return ""; });
    // The silent runner lives only in this block, because the cases below need the fake's answers
    // again.
    auto none = detectDesktopElements(kCtx, "", "", "", 5);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }

  // The tool turns each failure stage into its own summary. An answer that starts with "!" makes
  // the run itself fail with the rest as the error, while "{" decodes well and fails only as JSON.
  auto tool = NewDesktopDetectElementsTool();
  struct Case {
    std::string answer;
    std::string summary;
    std::string error;
  } failures[] = {
      {"!exit status 1 (no accessibility bus)", "Desktop element detection failed in the AT-SPI accessibility walk.",
       "exit status 1 (no accessibility bus)"},
      {"{", "Desktop element detection returned invalid JSON.", "parse element detection response: "},
  };
  // A failed detection is still a successful Execute: the failure is in the result, with a zero
  // count and an empty array, so a reader of those members needs no special case.
  for (auto& c : failures) {
    fake.elements = c.answer;
    auto r = tool->Execute(kCtx, {{"query", "x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result["ok"], false);
    EXPECT_EQ(r->result["count"], 0);
    EXPECT_EQ(r->result["elements"], OJson::array());
    EXPECT_THAT(r->result["error"].get<std::string>(), HasSubstr(c.error));
    EXPECT_EQ(r->summary, c.summary);
  }
  // "@@" isn't Base64, so this reaches the decoding stage, which the fake's own answers above get
  // past.
  ScopedDesktopRunner garbage([](const base::Context&, const DesktopScript&) -> base::Result<std::string> { return "@@"; });
  auto unreadable = tool->Execute(kCtx, OJson::object());
  EXPECT_EQ(unreadable->summary, "Desktop element detection returned unreadable data.");
  EXPECT_THAT(unreadable->result["error"].get<std::string>(), HasSubstr("decode element detection response: "));
}

// The count is taken as a number or not at all: the text "7" falls back to the default of 10 like
// an absent one, while 0 and 100 are clamped and 3.9 is cut to 3.
TEST(Elements, DetectToolLimitsAndOCRAdditions) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopDetectElementsTool();
  for (auto [given, used] : std::vector<std::pair<OJson, int>>{{OJson(), 10}, {0, 1}, {100, 25}, {3.9, 3}, {"7", 10}}) {
    OJson args = OJson::object();
    if (!given.is_null()) args["maxResults"] = given;
    ASSERT_TRUE(tool->Execute(kCtx, args));
    EXPECT_EQ(fake.walks.back()["maxResults"], used) << given.dump();
  }

  // Both lines contain "email" and have usable boxes, so what gets added below depends only on the
  // room left and on repeats.
  fake.screen = R"({"imagePath":"/tmp/s.png","text":"","lines":[
      {"text":"Email","words":[{"text":"Email","x":100,"y":200,"width":40,"height":12}]},
      {"text":"Email address","words":[{"text":"Email","x":100,"y":300,"width":40,"height":12},
                                       {"text":"address","x":150,"y":300,"width":60,"height":12}]}]})";
  fake.elements = R"([{"name":"a","x":1,"y":1,"width":5,"height":5},{"name":"b","x":2,"y":2,"width":5,"height":5},
                      {"name":"c","x":3,"y":3,"width":5,"height":5}])";
  // Three elements already fill the limit of three, so the screen must not be read at all; the
  // counter is reset to prove it.
  fake.ocrPasses = 0;
  auto full = tool->Execute(kCtx, {{"query", "email"}, {"maxResults", 3}});
  EXPECT_EQ(full->result["count"], 3);
  EXPECT_EQ(fake.ocrPasses, 0);

  // With one place left, the matched line takes it and its guessed field no longer fits.
  fake.elements = R"([{"name":"a","x":1,"y":1,"width":5,"height":5},{"name":"b","x":2,"y":2,"width":5,"height":5}])";
  auto topped = tool->Execute(kCtx, {{"query", "email"}, {"maxResults", 3}});
  ASSERT_EQ(topped->result["count"], 3);
  EXPECT_EQ(topped->result["elements"][2]["source"], "ocr");
  EXPECT_EQ(topped->summary, "Detected 3 matching desktop element(s).");

  // Room for more: the label, its guessed field, then the next line.
  fake.elements = R"({"name":"EMAIL ADDRESS","controlType":"ControlType.Text","x":0,"y":0,"width":9,"height":9})";
  // The order is the detected element, the "Email" line and its guessed field. The comparison that
  // drops the second line ignores case.
  auto more = tool->Execute(kCtx, {{"query", "email"}, {"maxResults", 10}});
  auto& els = more->result["elements"];
  ASSERT_EQ(els.size(), 3u) << els.dump();
  EXPECT_EQ(els[1]["name"], "Email");
  EXPECT_EQ(els[2]["source"], "ocr_input_guess");
  EXPECT_EQ(els[2]["centerX"], 272);  // "Email address" repeats the element's name: no entry
}

// Each queued failure is used up by one click run. Two failures mean two waits and a third,
// successful run.
TEST(Elements, ClickRetriesAndTheirWaits) {
  testing::FakeDesktop fake;
  fake.failures = {"exit status 1 (one)", "exit status 1 (two)"};
  ASSERT_TRUE(runDesktopClickWithRetry(kCtx, 5, 6, 1));
  EXPECT_EQ(fake.pauses, (std::vector<int64_t>{120, 240}));
  EXPECT_EQ(fake.scripts.size(), 3u);
  fake.pauses.clear();
  // The fourth entry would show up as the error if there were a fourth attempt. The error returned
  // is the third one, and no wait follows it.
  fake.failures = {"exit status 1 (one)", "exit status 1 (two)", "exit status 1 (three)", "unused"};
  auto failed = runDesktopClickWithRetry(kCtx, 5, 6, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 1 (three)");
  EXPECT_EQ(fake.pauses, (std::vector<int64_t>{120, 240}));
  // With a context that has already ended, the error is the cancellation and not the click's own
  // failure.
  auto [ended, cancel] = kCtx.withCancel();
  cancel();
  fake.failures = {"exit status 1 (one)"};
  EXPECT_TRUE(runDesktopClickWithRetry(ended, 5, 6, 1).error().is(base::ErrorKind::Cancelled));
}

// A click needs at least one filter, because with none every element would match.
TEST(Elements, ClickElementNeedsSomethingToLookFor) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopClickElementTool();
  // Blank text and a control type that isn't text both count as not given. The refusal comes
  // before any walk or script, while the result repeats the query untrimmed.
  auto blank = tool->Execute(kCtx, {{"query", "  "}, {"windowTitle", ""}, {"controlType", 4}});
  EXPECT_EQ(blank->result, OJson({{"ok", false}, {"found", false}, {"query", "  "}, {"windowTitle", ""},
                                  {"controlType", ""}, {"error", "query, windowTitle or controlType is required"}}));
  EXPECT_EQ(blank->summary, "Desktop element click needs text, a window title or a control type to look for.");
  EXPECT_TRUE(fake.walks.empty());
  EXPECT_TRUE(fake.scripts.empty());

  auto none = tool->Execute(kCtx, {{"query", "Save"}});
  EXPECT_EQ(none->summary, "Could not find a matching desktop element to click.");
  // The click tool asks for five candidates and leaves the choice to the ranking.
  EXPECT_EQ(fake.walks.back()["maxResults"], 5);
  // "Save as" is listed first, but "Save" equals the query and wins. Its centre is 100 + 20 and 50
  // + 10.
  fake.elements = R"([{"name":"Save as","enabled":true,"x":0,"y":0,"width":40,"height":20},
                      {"name":"Save","enabled":true,"x":100,"y":50,"width":40,"height":20}])";
  auto clicked = tool->Execute(kCtx, {{"query", "Save"}, {"doubleClick", true}});
  EXPECT_EQ(clicked->summary, "Double-clicked the matching desktop element.");
  EXPECT_EQ(clicked->result["x"], 120);
  EXPECT_EQ(fake.moves(), (std::vector<std::pair<int64_t, int64_t>>{{120, 60}}));
  // An x given as text leaves the element without a centre, so it is found but can't be clicked.
  fake.elements = R"({"name":"Save","x":"1","y":0,"width":40,"height":20})";
  auto noPoint = tool->Execute(kCtx, {{"query", "Save"}});
  EXPECT_EQ(noPoint->summary, "Velunor found the desktop element but could not derive safe click coordinates.");
}

// For a query that names a form field, the click goes to the guessed input beside the label and
// not to the label itself.
TEST(Elements, ClickTextLandsInTheGuessedField) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopClickTextTool();
  fake.screen = R"({"imagePath":"/tmp/s.png","lines":[
      {"text":"Email","words":[{"text":"Email","x":100,"y":200,"width":40,"height":12}]},
      {"text":"Rename","words":[{"text":"Rename","x":10,"y":20,"width":50,"height":12}]},
      {"text":"Phone","words":[]}]})";
  // The point is the centre of the guess: 162 + 110 and 194 + 17.
  auto email = tool->Execute(kCtx, {{"query", "Email"}});
  EXPECT_EQ(email->result["match"]["source"], "ocr_input_guess");
  EXPECT_EQ(email->result["x"], 272);
  EXPECT_EQ(email->result["y"], 211);
  EXPECT_EQ(email->summary, "Clicked \"Email\" on the current screen.");
  // "Rename" isn't a field name, so the click lands on the word itself, at 10 + 25 and 20 + 6.
  auto rename = tool->Execute(kCtx, {{"query", "Rename"}});
  EXPECT_EQ(rename->result["x"], 35);
  EXPECT_EQ(fake.moves(), (std::vector<std::pair<int64_t, int64_t>>{{272, 211}, {35, 26}}));
  // The line matches whatever its case, but it has no words and so no box to click in.
  auto phone = tool->Execute(kCtx, {{"query", "phone"}});
  EXPECT_EQ(phone->result["ok"], false);
  EXPECT_EQ(phone->result["error"], "located text \"phone\" but could not determine click coordinates");
  EXPECT_EQ(phone->summary, "Velunor found the text but could not derive safe click coordinates.");
  // Text that isn't on the screen is an ordinary outcome here: "ok" stays true and only "found" is
  // false.
  auto missing = tool->Execute(kCtx, {{"query", "Nope"}});
  EXPECT_EQ(missing->result, OJson({{"ok", true}, {"found", false}, {"query", "Nope"}, {"imagePath", "/tmp/s.png"}}));
  // Three failures use up all the attempts, and the last one is reported.
  fake.failures = {"e1", "e2", "e3"};
  auto failed = tool->Execute(kCtx, {{"query", "Rename"}});
  EXPECT_EQ(failed->result["error"], "e3");
  EXPECT_EQ(failed->summary, "Velunor found the text but could not complete the desktop click.");
}

// The last pixel is the origin plus the size less one: -1280 + 3200 - 1 = 1919. A size of zero
// maps both corners to the origin, not to a point before it. In the last case the text value
// counts as 0 and 2.5 as 2, which gives 0 + 10 - 1 = 9 and 2 + 10 - 1 = 11.
TEST(Calibration, MappingFromTheMetrics) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopCalibrateScreenTool();
  struct Case {
    std::string metrics;
    std::string mapping;
  } cases[] = {
      {R"({"virtualLeft":0,"virtualTop":0,"virtualWidth":1920,"virtualHeight":1080})", "(0,0) and the bottom-right screenshot pixel maps near (1919,1079)"},
      {R"({"virtualLeft":-1280,"virtualTop":0,"virtualWidth":3200,"virtualHeight":1080})", "(-1280,0) and the bottom-right screenshot pixel maps near (1919,1079)"},
      {R"({"virtualLeft":5,"virtualTop":7,"virtualWidth":0,"virtualHeight":0})", "(5,7) and the bottom-right screenshot pixel maps near (5,7)"},
      {R"({"virtualLeft":"-1280","virtualTop":2.5,"virtualWidth":10,"virtualHeight":10})", "(0,2) and the bottom-right screenshot pixel maps near (9,11)"},
  };
  for (auto& c : cases) {
    fake.metrics = c.metrics;
    auto r = tool->Execute(kCtx, OJson::object());
    EXPECT_EQ(r->result["ok"], true);
    EXPECT_THAT(r->result["coordinateMapping"].get<std::string>(), HasSubstr(c.mapping));
    EXPECT_EQ(r->summary, "Captured the current desktop calibration metrics for safer full-mode clicks.");
  }
  // The metrics are passed on as they came: the text value that counted as 0 in the mapping is
  // still text in the result.
  EXPECT_EQ(tool->Execute(kCtx, OJson::object())->result["virtualLeft"], "-1280");
  // The whole output has to be JSON here; unlike element detection, a line printed before it makes
  // the answer unreadable.
  fake.metrics = "warning: slow\n{\"virtualLeft\":0}";
  auto unreadable = tool->Execute(kCtx, OJson::object());
  EXPECT_EQ(unreadable->result["ok"], false);
  EXPECT_EQ(unreadable->summary, "Desktop calibration returned an unreadable metrics payload.");
}

// Zero and negative counts mean the default of 6, unlike in the detect tool, where 0 becomes 1.
// Text and booleans also give 6, and 40 is clamped to 25.
TEST(Review, CountsPreviewAndSummaries) {
  testing::FakeDesktop fake;
  auto tool = NewDesktopReviewScreenTool();
  for (auto [given, used] :
       std::vector<std::pair<OJson, int>>{{OJson(), 6}, {0, 6}, {-3, 6}, {40, 25}, {3.7, 3}, {"9", 6}, {true, 6}}) {
    OJson args = OJson::object();
    if (!given.is_null()) args["maxResults"] = given;
    ASSERT_TRUE(tool->Execute(kCtx, args));
    EXPECT_EQ(fake.walks.back()["maxResults"], used) << given.dump();
  }
  auto quiet = tool->Execute(kCtx, OJson::object());
  EXPECT_EQ(quiet->result["ok"], true);
  EXPECT_EQ(quiet->summary, "Captured the current screen. No OCR text was detected.");

  // One byte over the preview limit once the blanks around it are trimmed, so the preview is 700
  // bytes and three dots.
  std::string long701(701, 'a');
  fake.screen = OJson{{"imagePath", "/tmp/s.png"}, {"text", "  " + long701 + " "},
                      {"lines", OJson::parse(R"([{"text":"Open file","words":[]}])")}}
                    .dump();
  // The result holds the trimmed query, while the summary quotes it as given. The matched line has
  // no words, so its match carries the text alone, without coordinates.
  auto cut = tool->Execute(kCtx, {{"query", " open "}});
  EXPECT_EQ(cut->result["textPreview"].get<std::string>().size(), 703u);
  EXPECT_TRUE(cut->result["textPreview"].get<std::string>().ends_with("a..."));
  EXPECT_EQ(cut->result["query"], "open");
  EXPECT_EQ(cut->result["ocrMatch"], OJson({{"text", "Open file"}}));
  EXPECT_EQ(cut->summary, "Captured a fresh screen review for \" open \" with OCR text.");

  // A character across the 700-byte mark is left out whole.
  fake.screen = OJson{{"text", std::string(699, 'b') + "é" + "c"}}.dump();
  EXPECT_EQ(tool->Execute(kCtx, OJson::object())->result["textPreview"], std::string(699, 'b') + "...");
  // Exactly at the limit nothing is cut and no dots are added.
  fake.screen = OJson{{"text", std::string(700, 'b')}}.dump();
  auto exact = tool->Execute(kCtx, OJson::object());
  EXPECT_EQ(exact->result["textPreview"], std::string(700, 'b'));
  EXPECT_EQ(exact->summary, "Captured and reviewed the current screen.");

  fake.elements = R"({"name":"Open","x":1,"y":1,"width":5,"height":5})";
  EXPECT_EQ(tool->Execute(kCtx, {{"query", "Open"}})->summary, "Reviewed the current screen and found matches for \"Open\".");
  // The capture still works, but a failed walk is enough to make the review as a whole not ok.
  fake.elements = "!exit status 1 (no bus)";
  auto noWalk = tool->Execute(kCtx, {{"query", "Open"}});
  EXPECT_EQ(noWalk->result["ok"], false);
  EXPECT_EQ(noWalk->summary, "Desktop screen review captured the screen, but UI element detection failed.");
  // The walk is still set to fail as well; the summary names the capture.
  fake.screen = "!exit status 1 (no display)";
  EXPECT_EQ(tool->Execute(kCtx, OJson::object())->summary, "Desktop screen review could not capture OCR data just now.");
}

using ElementsOnScreen = testing::DesktopFixture;

// Runs against a real window, from detection through a click to a review. The steps that need the
// desktop come first, because the end of the test cuts off access to it.
TEST_F(ElementsOnScreen, DetectsAndClicksTheButton) {
  auto detected = NewDesktopDetectElementsTool()->Execute(kCtx, {{"query", "Submit"}, {"controlType", "button"}});
  ASSERT_TRUE(detected);
  ASSERT_EQ(detected->result["ok"], true) << detected->result.dump();
  auto& el = detected->result["elements"][0];
  EXPECT_EQ(el["controlType"], "ControlType.Button");
  EXPECT_EQ(el["windowTitle"], "Velunor Target");
  EXPECT_EQ(el["enabled"], true);
  EXPECT_TRUE(testing::inside(window->button(), el["centerX"], el["centerY"]));

  // The event count is taken before the click, so that the wait accepts only events that come
  // after it.
  size_t from = window->eventCount();
  auto clicked = NewDesktopClickElementTool()->Execute(kCtx, {{"query", "Submit"}});
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->result["ok"], true) << clicked->result.dump();
  EXPECT_TRUE(window->waitFor([](const nlohmann::json& e) { return e["event"] == "clicked"; }, from));

  // The fixture's screen is 1280 by 800, so the last pixel is (1279,799).
  auto calibrated = NewDesktopCalibrateScreenTool()->Execute(kCtx, OJson::object());
  EXPECT_EQ(calibrated->result["screenWidth"], 1280);
  EXPECT_EQ(calibrated->result["screenHeight"], 800);
  EXPECT_THAT(calibrated->result["coordinateMapping"].get<std::string>(), HasSubstr("near (1279,799)"));

  auto review = NewDesktopReviewScreenTool()->Execute(kCtx, {{"query", "Submit"}});
  EXPECT_EQ(review->result["ok"], true) << review->result.dump();
  EXPECT_TRUE(review->result.contains("ocrMatch"));
  EXPECT_FALSE(review->result["elements"].empty());
  EXPECT_EQ(review->summary, "Reviewed the current screen and found matches for \"Submit\".");
  // The review leaves its capture on disk, and the test has to remove it.
  std::string image = review->result["imagePath"];
  ::unlink(image.c_str());

  // Without an accessibility bus the walk fails, and the tool says so.
  platform::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // The display is hidden along with the bus, so the walk has neither to fall back on. Both
  // overrides last to the end of the test, so no on-screen step can follow them.
  platform::ScopedEnv noX("DISPLAY", ":9999");
  auto failed = NewDesktopDetectElementsTool()->Execute(kCtx, {{"query", "Submit"}});
  EXPECT_EQ(failed->result["ok"], false) << failed->result.dump();
  EXPECT_EQ(failed->summary, "Desktop element detection failed in the AT-SPI accessibility walk.");
}

}  // namespace
}  // namespace velunor::tools
