// The image editor tools on our editor page and on a contract page that varies what our editor
// fixes (a tool named only by data-key, button visibility toggles, a menu whose entry comes late).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/editor_session.hpp"
#include "app/tools/browser/editor_tools.hpp"
#include "base/base64.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using base::Context;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A value of the wrong type never fails a call but falls back to the reader's default: a number
// read as text gives "", digits in a string read as an integer give 0, and the text "true" does
// not count as a flag.
TEST(EditorArgs, ReadersAndTheOpacityPercentage) {
  OJson a = {{"t", " x "}, {"n", 2.9}, {"neg", -2.9}, {"digits", "7"}, {"num", "0.5"}, {"bad", "x"},
             {"flag", true}, {"flagText", "true"}, {"v640", 640}, {"vTrue", true}, {"vHalf", 0.5}, {"vNull", nullptr}};
  EXPECT_EQ(editorTextArg(a, "t"), " x ");
  EXPECT_EQ(editorTextArg(a, "n"), "");
  // The cut goes toward zero on both sides: 2.9 gives 2 and -2.9 gives -2, where rounding down
  // would give -3.
  EXPECT_EQ(editorIntArg(a, "n"), 2);
  EXPECT_EQ(editorIntArg(a, "neg"), -2);
  EXPECT_EQ(editorIntArg(a, "digits"), 0);
  EXPECT_EQ(editorIntArg(a, "missing"), 0);
  // Unlike the integer reader, this one takes a number written as text, so "0.5" counts. What it
  // cannot parse and what is missing both give 1, so a caller cannot tell either from a given 1.
  EXPECT_EQ(editorNumberArg(a, "num"), 0.5);
  EXPECT_EQ(editorNumberArg(a, "bad"), 1);
  EXPECT_EQ(editorNumberArg(a, "missing"), 1);
  EXPECT_TRUE(editorFlagArg(a, "flag"));
  EXPECT_FALSE(editorFlagArg(a, "flagText"));
  // Numbers and flags come back as their JSON text because a page control holds text. A string
  // keeps its blanks, and null gives "" rather than "null".
  EXPECT_EQ(editorValueArg(a, "v640"), "640");
  EXPECT_EQ(editorValueArg(a, "vTrue"), "true");
  EXPECT_EQ(editorValueArg(a, "vHalf"), "0.5");
  EXPECT_EQ(editorValueArg(a, "t"), " x ");
  EXPECT_EQ(editorValueArg(a, "vNull"), "");

  // Clamping and rounding meet at the edges: 1.5 is held to 1 and gives 100, 0.005 is half a
  // percent and goes up to 1, and 0.994 is 99.4 percent and goes down to 99.
  struct {
    double opacity;
    int64_t percent;
  } cases[] = {{0.374, 37}, {1.5, 100}, {-0.2, 0}, {0.005, 1}, {0.994, 99}, {1, 100}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(layerOpacityPercent(c.opacity), c.percent) << c.opacity;
}

// The lasso div is empty, so it needs its fixed 20 by 20 size to take up room on the page. The eye
// button flips aria-pressed on every click, so one click too many shows up as the wrong state. The
// icon button has no state attribute and only counts its clicks in the title.
constexpr const char* kContractPage = R"HTML(<html><head><title>Contract</title></head><body>
<div id="tools_container"><div data-key="lasso" style="width:20px;height:20px"
  onclick="this.classList.add('selected')"></div><div data-name="move">Move</div></div>
<div id="main_menu"><span onclick="setTimeout(() => { document.getElementById('late').style.display = 'list-item'; }, 200)"
  >Filters</span></div>
<ul><li id="late" style="display:none" onclick="document.title = 'applied'">Sharpen more</li></ul>
<div id="layers_base"><div class="item"><button class="eye" aria-pressed="true"
  onclick="this.setAttribute('aria-pressed', this.getAttribute('aria-pressed') === 'true' ? 'false' : 'true')"
  >eye</button> Top</div><div class="item"><button class="icon" onclick="document.title = 'toggled ' + (++window.n || (window.n = 1))"
  >x</button> Plain</div></div>
</body></html>)HTML";

// The order of the members matters: work is taken from tmp, policy from work, and the browser
// keeps its profile below tmp. They are destroyed in reverse, so the fixture lets go of the
// browser before tmp goes. Each test gets a fixture, and so a browser session, of its own.
class EditorTools : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // Links in the temporary path are resolved here because the tests compare whole paths, such as
  // work + "/wide.png", with those the tools report.
  std::string work = fs::canonical(tmp.path()).string();
  FileAccessPolicy policy{work, true};
  std::shared_ptr<HeadlessBrowserSession> browser =
      std::make_shared<HeadlessBrowserSession>(HeadlessBrowserOptions{.profileRoot = tmp.path()});
  Registry registry;
  Context ctx = Context::background();
  // The handler ignores the request, so every address on this server shows the contract page.
  http::Server site{[](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/html");
    (void)w.write(kContractPage);
  }};

  // The browser tools share one session, so a page opened with background_browser_open is the one
  // the editor tools then act on. Port 0 lets the system pick a free port, which the test reads
  // back from site.address().
  void SetUp() override {
    ASSERT_TRUE(site.listen("127.0.0.1:0"));
    for (auto& t : backgroundBrowserTools(browser, policy)) registry.Register(t);
    for (auto& t : advancedBrowserTools(browser, policy)) registry.Register(t);
    for (auto& t : editorBrowserTools(browser, policy)) registry.Register(t);
    for (const auto& [alias, target] : editorToolAliases()) registry.RegisterAlias(alias, target);
    registry.Register(NewVuzoDIEditorTool(policy));
  }
  // A tool that reports its own failure still executes and carries "ok": false in its result, so
  // tests can inspect it. Only an error from the registry fails here, and the empty result then
  // lets the remaining checks run.
  ToolResult call(const std::string& name, const OJson& args = OJson::object()) {
    auto r = registry.Execute(ctx, name, args);
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : ToolResult{};
  }
  // The editor's address is known only from the launch result, so the launch has to come before
  // the open. The function returns void because ASSERT_EQ needs that.
  void openEditor() {
    auto launched = call("launch_ps_editor", {{"sessionName", "t"}});
    ASSERT_EQ(call("background_browser_open", {{"url", launched.result["editorUrl"]}}).result["ok"], true);
  }
  // The script runs in the page the tools are driving, so a test can check the page itself and not
  // just a tool's report. Set await for a script that returns a promise, as pixel does.
  OJson eval(const std::string& js, bool await = false) {
    OJson out;
    auto r = browser->runActions(ctx, {evaluateAction(js, &out, await)});
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }
  // A PNG of one colour, drawn by the browser.
  std::string solidPNG(int w, int h, const char* colour) {
    auto url = eval(fmt::format("(() => {{ const c = document.createElement('canvas'); c.width = {}; c.height = {}; "
                                "const g = c.getContext('2d'); g.fillStyle = '{}'; g.fillRect(0, 0, {}, {}); "
                                "return c.toDataURL('image/png'); }})()",
                                w, h, colour, w, h));
    // A data URL is a header, one comma and then the base64 text, which has no comma itself, so
    // everything after the first comma is the image.
    std::string s = url.get<std::string>();
    return base::base64::decode(s.substr(s.find(',') + 1)).value();
  }
  // The image travels as a data URL, which keeps the scratch canvas readable for getImageData. The
  // answer is [red, green, blue, alpha], each 0 to 255. An image that will not load gives null, so
  // the comparison fails instead of waiting for a promise that never settles.
  OJson pixel(const std::string& png, int x, int y) {
    return eval("new Promise((ok) => { const img = new Image(); img.onload = () => { const c = "
                "document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = "
                "c.getContext('2d'); g.drawImage(img, 0, 0); ok(Array.from(g.getImageData(" +
                    std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data)); }; img.onerror = () => ok(null); "
                "img.src = 'data:image/png;base64," + base::base64::encode(png) + "'; })",
                true);
  }
  // Each call overwrites the same check.png, so the file is read back right after its own export.
  OJson exportedPixel(int x, int y) {
    auto out = call("background_browser_export_canvas", {{"outputPath", "check.png"}});
    EXPECT_EQ(out.result["ok"], true) << out.result;
    return pixel(platform::readFile(work + "/check.png").value_or(""), x, y);
  }
};

// The steps build on each other: the duplicated layer is the one renamed, then selected around and
// hidden, so moving a step changes the layer lists that later checks expect.
TEST_F(EditorTools, ToolsMenusControlsAndLayersOfOurEditor) {
  openEditor();
  auto brush = call("ps_editor_select_tool", {{"tool", "brush"}});
  EXPECT_EQ(brush.result["found"], true);
  EXPECT_EQ(brush.result["activeText"], "Brush");
  EXPECT_EQ(brush.summary, "Selected the brush tool in Velunor Editor.");
  // "erase" comes before "magic erase" in the tool bar.
  EXPECT_EQ(call("vuzodi_select_tool", {{"tool", "Erase"}}).result["activeText"], "Erase");
  // The full name has to win over the shorter "Erase" button, although that one is met first.
  EXPECT_EQ(call("ps_editor_select_tool", {{"tool", "magic erase"}}).result["activeText"], "Magic erase");
  auto none = call("ps_editor_select_tool", {{"tool", "laser"}});
  EXPECT_EQ(none.result["ok"], false);
  EXPECT_EQ(none.summary, "Could not find the laser tool in Velunor Editor.");

  // The path is split at ">" and the blanks around each part are dropped; "matched" lists the
  // entries found, in order.
  auto dup = call("ps_editor_menu_action", {{"path", "Layer > Duplicate"}});
  EXPECT_EQ(dup.result["matched"], OJson({"Layer", "Duplicate"}));
  auto state = call("ps_editor_state");
  EXPECT_EQ(state.result["layers"], OJson({"Background copy", "Background"}));
  // The tool picked before the menu action is still active, so using a menu does not change the
  // tool.
  EXPECT_EQ(state.result["activeTool"], "Magic erase");
  EXPECT_THAT(state.result["controls"].dump(), HasSubstr("\"Font\",\"Text\",\"Layers\""));
  // With only separators and blanks no part is left to look for, so no step can fail and the path
  // counts as found.
  EXPECT_EQ(call("ps_editor_menu_action", {{"path", " > > "}}).result["found"], true);
  // "Layer" is found and "Explode" is not, so failedAt names the step that stopped the path, while
  // the summary repeats the whole path.
  auto missing = call("ps_editor_menu_action", {{"path", "Layer > Explode"}});
  EXPECT_EQ(missing.result["failedAt"], "Explode");
  EXPECT_EQ(missing.summary, "Could not find the Velunor Editor menu action Layer > Explode.");

  // 0.374 becomes 37.4 percent and is cut to 37. The result carries it as text, and the next check
  // reads the page's own control to see that it arrived.
  auto opacity = call("ps_editor_set_layer_opacity", {{"opacity", 0.374}});
  EXPECT_EQ(opacity.result["value"], "37");
  EXPECT_EQ(opacity.result["updated"], true);
  EXPECT_EQ(eval("document.getElementById('layer_opacity').value"), "37");
  auto width = call("ps_editor_set_control_value", {{"label", "width"}, {"value", 640}});
  EXPECT_EQ(width.result["value"], "640");
  // The canvas itself has changed width, so the page reacted to the new value and did not merely
  // show it in the field.
  EXPECT_EQ(eval("document.getElementById('canvas_minipaint').width"), 640);
  // Label and option match regardless of case: "georgia" picks the option whose value is
  // "Georgia".
  EXPECT_EQ(call("ps_editor_set_control_value", {{"label", "font"}, {"value", "georgia"}}).result["controlTag"],
            "SELECT");
  EXPECT_EQ(eval("document.getElementById('attr_font').value"), "Georgia");
  // A label that matches nothing brings back a sample of the labels on the page, 20 here, from
  // which a caller can choose another.
  auto nolabel = call("ps_editor_set_control_value", {{"label", "gamma"}, {"value", "1"}});
  EXPECT_EQ(nolabel.result["found"], false);
  EXPECT_EQ(nolabel.result["sampleLabels"].size(), 20u);

  auto renamed = call("ps_editor_rename_layer", {{"layerName", "Background copy"}, {"newName", "Poster"}});
  EXPECT_EQ(renamed.result["renamed"], true);
  EXPECT_EQ(renamed.summary, "Renamed the Velunor Editor layer to Poster.");
  // A name that matches no row renames nothing.
  auto stray = call("ps_editor_rename_layer", {{"layerName", "Nowhere"}, {"newName", "Lost"}});
  EXPECT_EQ(stray.result["renamed"], false);
  EXPECT_EQ(stray.result["ok"], false);
  EXPECT_EQ(stray.summary, "Could not rename that Velunor Editor layer just now.");
  EXPECT_EQ(call("ps_editor_state").result["layers"], OJson({"Poster", "Background"}));
  EXPECT_EQ(call("ps_editor_duplicate_layer", {{"layerName", "Nowhere"}}).result["duplicated"], false);
  EXPECT_EQ(call("ps_editor_select_layer", {{"layerName", "Nowhere"}}).result["found"], false);
  // Rows count from 0 in the listed order, so with Poster at 0, index 1 is Background. Without a
  // name the summary falls back to the index.
  auto byIndex = call("ps_editor_select_layer", {{"index", 1}});
  EXPECT_EQ(byIndex.result["selectedText"], "Background");
  EXPECT_EQ(byIndex.summary, "Selected the layer 1 layer in Velunor Editor.");

  auto hidden = call("ps_editor_set_layer_visibility", {{"layerName", "Poster"}, {"visible", false}});
  EXPECT_EQ(hidden.result["beforeVisible"], true);
  EXPECT_EQ(hidden.result["visible"], false);
  // Hiding a hidden layer must leave it hidden. A tool that clicked the toggle without reading it
  // first would show the layer again.
  auto still = call("ps_editor_set_layer_visibility", {{"layerName", "Poster"}, {"visible", false}});
  EXPECT_EQ(still.result["beforeVisible"], false);
  EXPECT_EQ(still.result["visible"], false);
  auto catalog = call("ps_editor_ui_catalog");
  EXPECT_EQ(catalog.result["menus"], OJson({"File", "Edit", "Image", "Layer"}));
  EXPECT_EQ(catalog.result["tools"].size(), 9u);
}

TEST_F(EditorTools, CanvasToolsDrawStraightOntoTheCanvas) {
  openEditor();
  // The image is twice as wide as high, so fitting and covering give different sizes, and its
  // single colour makes any pixel inside it a valid sample.
  ASSERT_TRUE(platform::writeFileAtomic(work + "/wide.png", solidPNG(400, 200, "#336699")));
  ASSERT_TRUE(platform::writeFileAtomic(work + "/not-an-image.png", "plain text"));
  // The placement for our 800 by 600 canvas; the page's own placement for the Part's 800 by 800.
  auto fit = call("ps_editor_import_image", {{"imagePath", "wide.png"}, {"mode", "fit"}});
  EXPECT_EQ(fit.result["ok"], true) << fit.result;
  EXPECT_EQ(fit.result["imagePath"], work + "/wide.png");
  EXPECT_EQ(fit.result["imageUrl"], "file://" + work + "/wide.png");
  // Fit takes the smaller of 800 / 400 = 2 and 600 / 200 = 3, so the image is drawn 800 by 400,
  // and the 200 rows left over are halved to give y = 100.
  EXPECT_EQ(fit.result["drawnWidth"], 800);
  EXPECT_EQ(fit.result["drawnHeight"], 400);
  EXPECT_EQ(fit.result["y"], 100);
  EXPECT_EQ(fit.summary, "Imported wide.png into the Velunor Editor canvas.");
  // On a square canvas the scales are 800 / 400 = 2 and 800 / 200 = 4. Fit and contain take 2,
  // leaving (800 - 400) / 2 = 200 above; cover takes 4, so the width is 1600 and x is (800 - 1600)
  // / 2 = -400. Original neither scales nor centres.
  struct {
    const char* mode;
    OJson want;
  } places[] = {
      {"fit", {{"x", 0}, {"y", 200}, {"width", 800}, {"height", 400}}},
      {"contain", {{"x", 0}, {"y", 200}, {"width", 800}, {"height", 400}}},
      {"cover", {{"x", -400}, {"y", 0}, {"width", 1600}, {"height", 800}}},
      {"stretch", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 800}}},
      {"original", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 200}}},
  };
  for (const auto& p : places) {
    // The script is a bare function expression, so it is put in parentheses to be called on the
    // spot.
    EXPECT_EQ(eval(fmt::format("({})('{}', 800, 800, 400, 200)", kEditorPlacementScript, p.mode)), p.want) << p.mode;
  }
  // The export still works (nothing tainted the canvas), and a new layer keeps the imported pixels.
  call("ps_editor_menu_action", {{"path", "Layer > New layer"}});
  // The point (400, 300) is the middle of the canvas and lies in the band from y = 100 to 500 that
  // the fitted image covers.
  EXPECT_EQ(exportedPixel(400, 300), OJson({0x33, 0x66, 0x99, 255}));

  EXPECT_EQ(call("ps_editor_import_image", {{"imagePath", "missing.png"}}).summary,
            "Velunor Editor could not import that image just now.");
  auto text = call("ps_editor_import_image", {{"imagePath", "not-an-image.png"}});
  EXPECT_EQ(text.result["failed"], true);
  EXPECT_EQ(text.result["error"], "The image could not be loaded into Velunor Editor.");
  EXPECT_EQ(text.result["ok"], false);
  EXPECT_EQ(call("ps_editor_import_image", {{"imagePath", " "}}).result["failed"], true);  // the folder itself

  // Stretch covers the whole canvas, so the corner pixel read below belongs to the image; the
  // fitted one left the rows above y = 100 free.
  call("ps_editor_import_image", {{"imagePath", "wide.png"}, {"mode", "stretch"}});
  auto inverted = call("ps_editor_apply_filter", {{"filter", "invert"}});
  EXPECT_EQ(inverted.result["ok"], true);
  // Each colour is taken from 255, so 51, 102, 153 becomes 204, 153, 102, while alpha stays at
  // 255.
  EXPECT_EQ(exportedPixel(10, 10), OJson({255 - 0x33, 255 - 0x66, 255 - 0x99, 255}));
  // The result gives the filter's name in lower case, while the summary keeps it as the caller
  // wrote it.
  auto blur = call("ps_editor_apply_filter", {{"filter", "Blur"}, {"amount", 0.1}});
  EXPECT_EQ(blur.result["filter"], "blur");
  EXPECT_EQ(blur.summary, "Applied the Blur filter in Velunor Editor.");
  auto sharpen = call("vuzodi_apply_filter", {{"filter", "sharpen"}});
  EXPECT_EQ(sharpen.result["failed"], true);
  EXPECT_EQ(sharpen.result["ok"], false);
  EXPECT_EQ(sharpen.summary, "Velunor Editor could not apply that filter just now.");
  EXPECT_EQ(call("ps_editor_apply_filter", {{"filter", " "}}).result["error"], "filter is required");

  // The line break splits the text into two drawn lines. No position is given, so x and y come
  // from the canvas size.
  auto words = call("ps_editor_add_text", {{"text", "One\nTwo"}, {"fontSize", 40}, {"align", "Center"}});
  EXPECT_EQ(words.result["lineCount"], 2);
  EXPECT_EQ(words.result["x"], 64);  // 8 % of 800
  EXPECT_EQ(words.result["y"], 108);  // 18 % of 600
  EXPECT_EQ(words.result["align"], "Center");
  EXPECT_EQ(call("ps_editor_add_text", {{"text", "  "}}).result["error"], "text is required");
}

TEST_F(EditorTools, AContractPageWithOtherToolsTogglesAndLateMenus) {
  ASSERT_EQ(call("background_browser_open", {{"url", "http://" + site.address() + "/"}}).result["ok"], true);
  // The div has no text, so data-key alone leads to it and matchedText stays empty.
  auto lasso = call("ps_editor_select_tool", {{"tool", "lasso"}});
  EXPECT_EQ(lasso.result["found"], true);
  EXPECT_EQ(lasso.result["matchedText"], "");

  // The entry is in the document from the start but is displayed only 200 ms after the click on
  // Filters, and the tool has given up by then. "matched" still holds Filters, so a caller can see
  // how far the path got.
  auto late = call("ps_editor_menu_action", {{"path", "Filters > Sharpen more"}});
  EXPECT_EQ(late.result["found"], false);
  EXPECT_EQ(late.result["failedAt"], "Sharpen more");
  EXPECT_EQ(late.result["matched"], OJson({"Filters"}));

  auto off = call("ps_editor_set_layer_visibility", {{"layerName", "Top"}, {"visible", false}});
  EXPECT_EQ(off.result["beforeVisible"], true);
  EXPECT_EQ(off.result["visible"], false);
  // The state is read from aria-pressed first, and since it is already "false" no click follows; a
  // click would have turned it back to "true".
  auto again = call("ps_editor_set_layer_visibility", {{"layerName", "Top"}, {"visible", false}});
  EXPECT_EQ(again.result["beforeVisible"], false);
  EXPECT_EQ(again.result["visible"], false);
  EXPECT_EQ(eval("document.querySelector('.eye').getAttribute('aria-pressed')"), "false");
  // A toggle that tells nothing is clicked and reports no state.
  auto plain = call("ps_editor_set_layer_visibility", {{"layerName", "Plain"}, {"visible", true}});
  EXPECT_TRUE(plain.result["visible"].is_null());
  EXPECT_TRUE(plain.result["beforeVisible"].is_null());
  // The title proves exactly one click: the first ++window.n on an unset value gives NaN, so the
  // count is set to 1, and a second click would have written 2.
  EXPECT_EQ(eval("document.title"), "toggled 1");
  // A name that matches no row selects nothing, whatever the index reads.
  EXPECT_EQ(call("ps_editor_set_layer_visibility", {{"layerName", "Gone"}, {"index", "0"}}).result["found"], false);
  // Index 1 is the second row, and its text includes the label of the button inside it, hence the
  // "x" before Plain.
  EXPECT_EQ(call("ps_editor_set_layer_visibility", {{"index", 1}, {"visible", true}}).result["rowText"], "x Plain");

  // Not our editor: no canvas.
  auto filter = call("ps_editor_apply_filter", {{"filter", "invert"}});
  EXPECT_EQ(filter.result["error"], "Canvas not found.");
  EXPECT_EQ(filter.result["ok"], false);
}

}  // namespace
}  // namespace velunor::tools
