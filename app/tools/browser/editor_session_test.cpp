// The editor session folder, the advanced browser tools, and our editor page driven by them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/browser/browser_tools.hpp"
#include "app/tools/browser/editor_session.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "app/tools/service_address.hpp"
#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "net/http/server.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using base::Context;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Pins the exact order, because findBundledVuzoDIRoot takes the first folder that exists. The ".."
// parts are expected unresolved, as making paths absolute is left to that function.
TEST(EditorFiles, Candidates) {
  EXPECT_EQ(editorRootCandidates("/opt/v/bin/velunor", "/home/u"),
            (std::vector<std::string>{"/opt/v/bin/assets/editors/vuzodi", "/opt/v/bin/../assets/editors/vuzodi",
                                      "/opt/v/bin/../../app/assets/editors/vuzodi", "/home/u/app/assets/editors/vuzodi",
                                      "/home/u/assets/editors/vuzodi"}));
  // Without a program path only the two candidates of the working folder remain.
  EXPECT_EQ(editorRootCandidates("", "/c").size(), 2u);
}

TEST(CanvasExport, FormatQualityOutputPathAndDragPoints) {
  // Covers three steps at once: the blanks are trimmed, the case is lowered, and "jpg" is turned
  // into "jpeg".
  EXPECT_EQ(normalizeCanvasFormat(" JPG ").value(), "jpeg");
  EXPECT_EQ(normalizeCanvasFormat("").value(), "png");
  EXPECT_EQ(normalizeCanvasFormat("WebP").value(), "webp");
  EXPECT_EQ(normalizeCanvasFormat("gif").error().message(), "unsupported canvas export format: gif");
  // Zero, negative values and values above 1 fall back to 0.92, while the upper bound 1 itself is
  // accepted below.
  for (double q : {0.0, -1.0, 1.5}) EXPECT_EQ(canvasExportQuality(q), 0.92) << q;
  EXPECT_EQ(canvasExportQuality(0.5), 0.5);
  EXPECT_EQ(canvasExportQuality(1), 1);

  // An extension is added only when the last path element has none: "a.b/c" gets ".webp" although
  // its folder has a dot, and "poster.jpg" keeps its own even with the format "png". A backslash
  // is an ordinary character, and an empty workDir means the process's current folder.
  struct {
    const char* path;
    const char* format;
    const char* workDir;
    std::string want;
  } paths[] = {
      {"out/drawn", "png", "/w", "/w/out/drawn.png"},
      {" out/poster.jpg ", "png", "/w", "/w/out/poster.jpg"},
      {"/abs/x", "jpeg", "/w", "/abs/x.jpeg"},
      {"a.b/c", "webp", "/w", "/w/a.b/c.webp"},
      {"a\\b", "png", "/w", "/w/a\\b.png"},
      {"x/../y", "png", "/w", "/w/y.png"},
      {"rel", "png", "", base::path::currentDir().value() + "/rel.png"},
  };
  for (const auto& c : paths) EXPECT_EQ(resolveOutputPath(c.path, c.format, c.workDir).value(), c.want) << c.path;
  EXPECT_EQ(resolveOutputPath("  ", "png", "/w").error().message(), "outputPath is required");

  using P = std::vector<std::pair<int64_t, int64_t>>;
  // The start is not among the points and the last point is the end itself, so one requested step
  // still gives a midpoint and the end.
  EXPECT_EQ(dragPoints(0, 0, 10, 10, 1), (P{{5, 5}, {10, 10}}));  // fewer than 2 steps make 2
  EXPECT_EQ(dragPoints(0, 0, 5, -5, 2), (P{{3, -2}, {5, -5}}));   // halves go up: 2.5 -> 3, -2.5 -> -2
  // A drag without length keeps its number of steps and repeats the same point.
  EXPECT_EQ(dragPoints(4, 4, 4, 4, 3), (P{{4, 4}, {4, 4}, {4, 4}}));
  EXPECT_EQ(dragPoints(0, 0, 12, 0, 12).size(), 12u);
}

// Gives each test its own workspace and, next to it, a folder that the default policy does not
// allow. The members depend on their order of declaration: `work` and `outside` are built from
// `tmp`, and `policy` from `work`.
class EditorSession : public ::testing::Test {
 protected:
  platform::TempDir tmp;
  // The temporary folder's path is made canonical, so that expected paths match resolved ones even
  // where that folder is reached through a link. The folders themselves are created in SetUp.
  std::string work = fs::canonical(tmp.path()).string() + "/work";
  std::string outside = fs::canonical(tmp.path()).string() + "/outside";
  FileAccessPolicy policy{work, false};
  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(outside);
  }
  // Builds a new tool for each launch, so whatever carries over from one launch to the next lies
  // on disk. A null `p` means the fixture's restricted policy.
  base::Result<ToolResult> launch(const OJson& args, const FileAccessPolicy* p = nullptr) {
    return NewVuzoDIEditorTool(p ? *p : policy)->Execute(Context::background(), args);
  }
};

// Runs against the real bundled editor, so findBundledVuzoDIRoot must be able to find it from the
// test program's path or working folder.
TEST_F(EditorSession, LaunchStagesTheEditorAndItsSessionFile) {
  auto r = launch({{"sessionName", "My Poster, Final!"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string session = work + "/.velunor/ps-editor/my-poster-final";
  std::string editor = session + "/ps-editor";
  const OJson& rec = r->result;
  // The whole record is compared, so a key added to or dropped from the tool's answer has to be
  // changed here too. Without a starter, "sourceImagePath" is present but empty.
  EXPECT_EQ(rec, OJson({{"editor", "velunor-editor"},
                        {"editorUrl", "file://" + editor + "/index.html"},
                        {"sessionDir", session},
                        {"editorSessionDir", editor},
                        {"sourceImagePath", ""},
                        {"outputPath", session + "/ps-editor-output.png"},
                        {"metadataPath", editor + "/velunor-session.json"}}));
  EXPECT_THAT(r->summary, StartsWith("Prepared Velunor Editor at " + session + ". Open editorUrl with"));
  EXPECT_TRUE(fs::is_regular_file(editor + "/index.html"));
  EXPECT_TRUE(fs::is_regular_file(editor + "/editor.js"));
  EXPECT_TRUE(fs::is_directory(session));
  // The output path is only a suggestion at this point, and launching must not create the file.
  EXPECT_FALSE(fs::exists(session + "/ps-editor-output.png"));

  auto text = platform::readFile(editor + "/velunor-session.json").value();
  auto file = base::json::parseOrdered(text).value();
  // The parser keeps the order of the file, so the list checks the order in which the keys were
  // written as well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : file.items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"editor", "editorSession", "openedAt", "outputPath", "sessionDir",
                                            "sessionName", "sourceImagePath"}));
  EXPECT_EQ(file["sessionName"], "my-poster-final");
  EXPECT_THAT(text, StartsWith("{\n  \"editor\": \"velunor-editor\",\n"));
  // The session file ends with its closing brace, without a final line break.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(fs::status(editor + "/velunor-session.json").permissions() & fs::perms::all, fs::perms(0644));

  // The writer escapes what HTML would read.
  auto odd = launch({{"sessionDir", "a<b&c"}});
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_THAT(platform::readFile(work + "/a<b&c/ps-editor/velunor-session.json").value(), HasSubstr("a\\u003cb\\u0026c"));
}

TEST_F(EditorSession, StarterFilesNamesAndScope) {
  ASSERT_TRUE(platform::writeFileAtomic(work + "/Poster.PSD", "psd"));
  ASSERT_TRUE(platform::writeFileAtomic(work + "/plain", "x"));
  // With both sources given the document wins. Its surrounding blanks are trimmed, and the ".PSD"
  // is lowercased in the staged name.
  auto both = launch({{"sessionName", "s"}, {"sourceImagePath", "plain"}, {"sourceDocumentPath", " Poster.PSD "}});
  ASSERT_TRUE(both) << both.error().message();
  std::string editor = work + "/.velunor/ps-editor/s/ps-editor";
  EXPECT_EQ(both->result["sourceImagePath"], editor + "/velunor-source.psd");
  EXPECT_EQ(platform::readFile(editor + "/velunor-source.psd").value(), "psd");

  // Launching again from the file the first launch staged works, and files beside the editor stay.
  ASSERT_TRUE(platform::writeFileAtomic(work + "/.velunor/ps-editor/s/ps-editor-output.png", "kept"));
  // The starter lies inside the folder that this launch deletes, so it survives only because its
  // bytes are read before the reset.
  auto again = launch({{"sessionName", "s"}, {"sourceImagePath", editor + "/velunor-source.psd"}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(platform::readFile(editor + "/velunor-source.psd").value(), "psd");
  EXPECT_EQ(platform::readFile(work + "/.velunor/ps-editor/s/ps-editor-output.png").value(), "kept");

  auto bare = launch({{"sessionName", "t"}, {"sourceImagePath", "plain"}, {"outputPath", "exports/o.png"}});
  ASSERT_TRUE(bare);
  // The starter "plain" has no extension, so the staged name ends without a dot.
  EXPECT_EQ(bare->result["sourceImagePath"], work + "/.velunor/ps-editor/t/ps-editor/velunor-source");
  EXPECT_EQ(bare->result["outputPath"], work + "/exports/o.png");
  // The missing export folder is created by the launch, ahead of any export.
  EXPECT_TRUE(fs::is_directory(work + "/exports"));

  // A name made only of punctuation leaves an empty slug, so the time stamp of 8 and 6 digits
  // takes its place.
  auto stamped = launch({{"sessionName", "!!!"}});
  ASSERT_TRUE(stamped);
  EXPECT_THAT(stamped->result["sessionDir"].get<std::string>(),
              ::testing::MatchesRegex(".*/\\.velunor/ps-editor/ps-editor-session-[0-9]{8}-[0-9]{6}"));

  auto out = launch({{"sessionDir", outside + "/s"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "resolve sessionDir: path \"" + outside + "/s\" is outside the allowed workspace \"" + work + "\"");
  // The refusal comes while the path is resolved, before any folder is made.
  EXPECT_FALSE(fs::exists(outside + "/s"));
  // The two faults surface at different stages, as their prefixes show: a path outside the
  // workspace is refused when it is resolved, while a missing file inside it resolves and fails
  // only when it is copied.
  EXPECT_THAT(launch({{"sourceImagePath", outside + "/x"}}).error().message(), StartsWith("resolve source document: "));
  EXPECT_THAT(launch({{"sourceImagePath", "missing.png"}}).error().message(),
              StartsWith("copy source file into Velunor Editor session: "));
  // The same folder that was refused above is accepted once the policy grants full access.
  FileAccessPolicy full{work, true};
  EXPECT_TRUE(launch({{"sessionDir", outside + "/s"}}, &full));
}

// A page of the test's own loopback server, with a zero-size canvas and a form.
struct Site {
  http::Server server{[](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Content-Type", "text/html");
    if (r.url.path == "/form") {
      (void)w.write(R"(<html><body><form><label>First <input id="a"></label><label>Second <input id="b"></label>
        </form><canvas id="empty" width="0" height="10"></canvas><p id="not">text</p></body></html>)");
    } else {
      (void)w.write("<html><body>home</body></html>");
    }
  }};
  // Port 0 lets the system choose a free port, so test runs do not collide. The real port is known
  // only after listening, which is why url() asks the server for its address.
  Site() { EXPECT_TRUE(server.listen("127.0.0.1:0")); }
  std::string url(const std::string& p) { return "http://" + server.address() + p; }
};

// The session folder and a link to the outside change places while sessions are reset and staged
// in it: nothing outside is removed or written.
TEST_F(EditorSession, NeverGoesThroughASwappedFolder) {
  fs::create_directories(work + "/d");
  // Has the same name as the editor's subfolder, so a reset that went through the link would
  // delete keep.txt.
  fs::create_directories(outside + "/ps-editor");
  ASSERT_TRUE(platform::writeFileAtomic(outside + "/ps-editor/keep.txt", "mine"));
  ASSERT_TRUE(platform::writeFileAtomic(work + "/pic.png", "png"));
  fs::create_directory_symlink(outside, work + "/l");
  {
    // The inner block ends the swapper's life before the folders are checked, so the checks below
    // look at a tree that no longer changes.
    testing::LinkSwapper swapper(work + "/d", work + "/l");
    // The results are ignored, because a launch that meets the link may rightly fail. Repeating it
    // gives the swap several chances to fall between two steps of the staging.
    for (int i = 0; i < 15; ++i) (void)launch({{"sessionDir", "d"}, {"sourceImagePath", "pic.png"}});
  }
  // The exact list shows both sides: keep.txt was not removed, and no editor or starter file was
  // added.
  EXPECT_EQ(testing::treeOf(outside), (std::vector<std::string>{"ps-editor", "ps-editor/keep.txt"}));
  // With the swapping over, the same launch must succeed, so the refusals have not left the
  // session folder unusable.
  auto r = launch({{"sessionDir", "d"}, {"sourceImagePath", "pic.png"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(platform::readFile(work + "/d/ps-editor/velunor-source.png").value_or(""), "png");
  EXPECT_TRUE(fs::exists(work + "/d/ps-editor/index.html"));
}

// Adds a browser, the registered tools and a local site to the workspace. Members are destroyed in
// reverse order, so the registry and the fixture's hold on the browser go before the site, and the
// temporary folder with the browser's profile goes last, as it belongs to the base class.
class EditorPage : public EditorSession {
 protected:
  Site site;
  std::shared_ptr<HeadlessBrowserSession> browser =
      std::make_shared<HeadlessBrowserSession>(HeadlessBrowserOptions{.profileRoot = tmp.path()});
  Registry registry;
  Context ctx = Context::background();
  void SetUp() override {
    // This override replaces the base's SetUp, so without the call the workspace folders would be
    // missing.
    EditorSession::SetUp();
    // The editor opens from the workspace without full access; the form page is a local service
    // the user allowed.
    setAllowedLocalServices({site.url("/")});
    // Both sets of tools share one browser, so a page opened by one tool is the page the next one
    // works on.
    for (auto& t : backgroundBrowserTools(browser, policy)) registry.Register(t);
    for (auto& t : advancedBrowserTools(browser, policy)) registry.Register(t);
  }
  // The allowance is kept outside the fixture, so it is cleared here to keep it from reaching
  // later tests.
  void TearDown() override { setAllowedLocalServices({}); }
  // Hands back the raw result, for tests that expect the call itself to fail. call() is for the
  // rest, including tools that answer normally with "ok" set to false.
  base::Result<ToolResult> run(const std::string& name, const OJson& args) {
    return registry.Execute(ctx, name, args);
  }
  ToolResult call(const std::string& name, const OJson& args) {
    auto r = run(name, args);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. After a failure the test goes on with an empty result.
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : ToolResult{};
  }
  // A pixel of a PNG, decoded by the browser from a data URL (which taints nothing).
  OJson pixel(const std::string& png, int x, int y) {
    OJson out;
    // The image loads asynchronously, so the script yields a promise that settles with the four
    // values red, green, blue and alpha. A PNG that cannot be decoded settles it with null, so the
    // comparison fails instead of the promise staying open.
    std::string js = "new Promise((ok) => { const img = new Image(); img.onload = () => { const c = "
                     "document.createElement('canvas'); c.width = img.width; c.height = img.height; const g = "
                     "c.getContext('2d'); g.drawImage(img, 0, 0); ok(Array.from(g.getImageData(" +
                     std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data)); }; img.onerror = () => ok(null); "
                     "img.src = 'data:image/png;base64," + base::base64::encode(png) + "'; })";
    EXPECT_TRUE(browser->runActions(ctx, {evaluateAction(js, &out, true)}));
    return out;
  }
};

TEST_F(EditorPage, ADragPaintsOnTheEditorAndTheExportHoldsIt) {
  auto launched = launch({{"sessionName", "draw"}});
  ASSERT_TRUE(launched) << launched.error().message();
  auto opened = call("background_browser_open", {{"url", launched->result["editorUrl"]}});
  ASSERT_EQ(opened.result["ok"], true) << opened.result;
  EXPECT_EQ(opened.result["title"], "Velunor Editor");
  // The drag tool takes positions in the page's view, so the canvas's corner is needed to turn
  // canvas positions into them.
  OJson box;
  ASSERT_TRUE(browser->eval(ctx, "(() => { const r = document.getElementById('canvas_minipaint')"
                                 ".getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)]; })()",
                            &box, 0ms));
  int left = box[0].get<int>(), top = box[1].get<int>();
  // In canvas positions the stroke runs from (100, 200) to (500, 200), so (300, 200), checked
  // below, is its middle and (300, 400) lies 200 pixels beneath it.
  auto drag = call("background_browser_drag",
                   {{"startX", left + 100}, {"startY", top + 200}, {"endX", left + 500}, {"endY", top + 200}});
  EXPECT_EQ(drag.result["ok"], true) << drag.result;
  // No step count was passed, so 12 is the tool's default.
  EXPECT_EQ(drag.result["steps"], 12);
  EXPECT_EQ(drag.result["tagName"], "CANVAS");

  auto exported = call("background_browser_export_canvas", {{"outputPath", "out/drawn"}});
  ASSERT_EQ(exported.result["ok"], true) << exported.result;
  // The path was given without a folder root or extension, so this shows both being filled in: the
  // workspace and ".png", the default format.
  EXPECT_EQ(exported.result["outputPath"], work + "/out/drawn.png");
  EXPECT_EQ(exported.summary, "Exported the hidden background browser canvas to " + work + "/out/drawn.png.");
  EXPECT_EQ(exported.result["width"], 800);
  auto png = platform::readFile(work + "/out/drawn.png").value();
  // These eight bytes are the signature that opens every PNG file.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(pixel(png, 300, 200), OJson({0, 0, 0, 255}));       // on the stroke
  EXPECT_EQ(pixel(png, 300, 400), OJson({255, 255, 255, 255}));  // the white background

  // Without full access the export goes only where the file tools may write.
  auto escaped = call("background_browser_export_canvas", {{"outputPath", outside + "/drawn.png"}});
  // The refusal arrives as a normal answer with "ok" false, which is why call() rather than run()
  // is used.
  EXPECT_EQ(escaped.result["ok"], false) << escaped.result;
  EXPECT_NE(escaped.result.value("error", "").find("workspace"), std::string::npos) << escaped.result;
  EXPECT_FALSE(fs::exists(outside + "/drawn.png"));

  auto gif = call("background_browser_export_canvas", {{"outputPath", "g"}, {"format", "gif"}});
  // The answer repeats the output path as it was given, "g", without making it absolute, and names
  // the selector used by default.
  EXPECT_EQ(gif.result, OJson({{"ok", false},
                               {"error", "unsupported canvas export format: gif"},
                               {"selector", "#canvas_minipaint"},
                               {"outputPath", "g"}}));
  EXPECT_EQ(gif.summary, "The hidden background browser could not export that canvas just now.");
}

TEST_F(EditorPage, ArgumentFaultsFormFillAndEmptyCanvases) {
  // The x is a string of digits, and the tool treats it as missing instead of converting it.
  EXPECT_EQ(run("background_browser_click_point", {{"x", "10"}, {"y", 5}}).error().message(), "x and y are required");
  EXPECT_EQ(run("background_browser_drag", {{"startX", 1}, {"startY", 1}, {"endX", 2}}).error().message(),
            "startX, startY, endX, and endY are required");
  EXPECT_EQ(run("background_browser_export_canvas", {{"outputPath", " "}}).error().message(), "outputPath is required");
  EXPECT_EQ(run("background_browser_form_fill", {{"fields", OJson::array()}}).error().message(),
            "fields must include at least one entry");
  // No browser process exists yet, so the faults above were found before one was started.
  EXPECT_EQ(browser->browserPid(), -1);

  ASSERT_EQ(call("background_browser_open", {{"url", site.url("/form")}}).result["ok"], true);
  // The second entry is not an object. It gets an error of its own, the entries around it are
  // still filled, and all three are counted.
  auto filled = call("background_browser_form_fill",
                     {{"fields", {{{"label", "First"}, {"text", "one"}}, 7, {{"selector", "#b"}, {"text", "two"}}}}});
  EXPECT_EQ(filled.result["ok"], true);
  EXPECT_EQ(filled.result["count"], 3);
  EXPECT_EQ(filled.result["results"][1], OJson({{"ok", false}, {"error", "selector or label is required"}}));
  EXPECT_EQ(filled.result["results"][0]["label"], "First");
  EXPECT_EQ(filled.result["results"][2]["selector"], "#b");
  EXPECT_EQ(filled.summary, "Filled 3 browser form field(s).");
  // A blank text is handled differently from a bad entry: it ends the whole fill with "ok" false,
  // and the results hold nothing for it.
  auto stopped = call("background_browser_form_fill", {{"fields", {{{"selector", "#a"}, {"text", " "}}}}});
  EXPECT_EQ(stopped.result, OJson({{"ok", false}, {"error", "text is required"}, {"results", OJson::array()}}));

  // Zero is a valid coordinate and must not be mistaken for a missing one.
  auto point = call("background_browser_click_point", {{"x", 0}, {"y", 0}});
  EXPECT_EQ(point.result["ok"], true);
  EXPECT_EQ(point.summary, "Clicked point (0, 0) in the hidden background browser.");
  EXPECT_EQ(call("background_browser_click_point", {{"x", 5000}, {"y", 5000}}).result["tagName"], "BODY");

  // The canvas has a width of 0, so there are no pixels to encode. The tool must report that and
  // leave no file behind.
  auto empty = call("background_browser_export_canvas", {{"outputPath", "e.png"}, {"selector", "#empty"}});
  EXPECT_EQ(empty.result["error"], "Canvas export returned no image data.");
  EXPECT_EQ(empty.result["ok"], false);
  EXPECT_FALSE(fs::exists(work + "/e.png"));
  // The selector does match an element, but a paragraph, and the answer is the same as for a
  // canvas that is not there.
  auto notCanvas = call("background_browser_export_canvas", {{"outputPath", "n.png"}, {"selector", "#not"}});
  EXPECT_EQ(notCanvas.result["error"], "Canvas element not found.");
  EXPECT_EQ(notCanvas.summary, "The hidden background browser could not export that canvas just now.");
  auto button = call("background_browser_click_button", {{"text", "nothing like it"}});
  EXPECT_EQ(button.summary, "Could not find a matching browser button to click.");
}

}  // namespace
}  // namespace velunor::tools
