// The four 3D studio tools: what they write, what they answer, and the pages in a real browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/design_test_util.hpp"
#include "app/tools/editor_files.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Returns the keys in stored order, so comparing against a list checks the order of the written
// JSON as well as its content.
std::vector<std::string> keysOf(const OJson& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

// A file that cannot be read gives a marker text, so the comparison that follows fails with a
// readable message and does not throw.
std::string read(const std::string& path) { return platform::readFile(path).value_or("<missing>"); }

// Keeps only the permission bits. A path that stat cannot reach gives 0, which differs from each
// mode the tests expect.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Gives each test a temporary workspace with an image and a splat in it, and a clock that stands
// still. Tools are made inside the tests and run through one helper with a background context.
class Studio : public ::testing::Test {
 protected:
  // Must stay above policy: members are initialised in declaration order, and policy takes its
  // path from here.
  platform::TempDir work;
  FileAccessPolicy policy{work.path(), false};
  // 2026-03-04 05:06:07 at +01:00.
  base::Time fixed = base::fromCivil({2026, 3, 4, 5, 6, 7, 0}, 3600);

  // Both file names have upper-case extensions, so the ordinary runs also cover the lower-casing
  // of the copies' names.
  void SetUp() override {
    ASSERT_TRUE(platform::writeFileAtomic(work.file("Shot.PNG"),
                                          platform::readFile(std::string(VELUNOR_TESTDATA) + "/shot.png").value()));
    // A bare header is enough, because the studio goes by the extension and copies the bytes
    // without parsing them.
    ASSERT_TRUE(platform::writeFileAtomic(work.file("Scan.PLY"), "ply\nformat ascii 1.0\nend_header\n"));
  }
  base::Result<ToolResult> run(const std::shared_ptr<Tool>& tool, const OJson& args) {
    return tool->Execute(base::Context::background(), args);
  }
  // The lambda reads the fixture's field at each call, so changing fixed moves the time for the
  // tool. It holds this, so the tool must not outlive the test.
  std::shared_ptr<Tool> studio() { return NewVelunor3DStudioTool(policy, [this] { return fixed; }); }
};

// Follows one scene through everything it leaves behind: folder, manifest, result, summary, page
// and readme. The title has outer spaces, angle brackets and an ampersand, so the same run shows
// where text is trimmed, slugged, escaped or left as typed.
TEST_F(Studio, SceneFolderManifestAndResult) {
  auto r = run(NewVelunor3DSceneBuilderTool(policy), {{"title", " Launch <Night> & Co "}, {"sourceImagePath", "Shot.PNG"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string dir = work.path() + "/.velunor/3d-scenes/launch-night-co";
  // main.png comes from Shot.PNG, so this list also checks the lower-cased extension.
  for (const char* f : {"index.html", "scene.json", "README.md", "assets/.gitkeep", "assets/main.png"}) {
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + f)) << f;
  }
  EXPECT_EQ(read(dir + "/assets/main.png"), read(work.file("Shot.PNG")));
  EXPECT_EQ(read(dir + "/assets/.gitkeep"), "");
  // 0644 and 0755 are the modes the tool passes for files and folders, read back here from the
  // disk.
  EXPECT_EQ(modeOf(dir + "/scene.json"), 0644u);
  EXPECT_EQ(modeOf(dir + "/assets"), 0755u);

  std::string text = read(dir + "/scene.json");
  // scene.json ends in exactly one newline, the one the builder adds to the manifest text.
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  // Checked on the raw text, because parsing would turn the escapes back into the characters and
  // hide whether they were written.
  EXPECT_THAT(text, HasSubstr(R"("title": "Launch \u003cNight\u003e \u0026 Co")"));
  EXPECT_THAT(text, HasSubstr("\n  \"caption\": "));
  // The ordered parser keeps the file's key order, which the key list below relies on.
  auto manifest = base::json::parseOrdered(text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(keysOf(*manifest), (std::vector<std::string>{"caption", "entry", "layout", "smokeTests", "sourceImagePath",
                                                          "style", "template", "title"}));
  const OJson& tpl = (*manifest)["template"];
  EXPECT_EQ(keysOf(tpl), (std::vector<std::string>{"id", "name", "category", "bestFor", "layout", "style", "mood",
                                                    "camera", "theme", "environment", "description"}));
  // No template was asked for and nothing in the title matches a selection rule, so the default is
  // chosen; caption, layout and style below then come from it.
  EXPECT_EQ(tpl["id"], "museum-tour");
  EXPECT_EQ((*manifest)["entry"], dir + "/index.html");
  EXPECT_EQ((*manifest)["sourceImagePath"], dir + "/assets/main.png");
  EXPECT_EQ((*manifest)["caption"], tpl["description"]);
  EXPECT_EQ((*manifest)["layout"], "museum-tour");
  EXPECT_EQ((*manifest)["style"], "immersive museum");
  EXPECT_EQ((*manifest)["smokeTests"].size(), 4u);

  const OJson& res = r->result;
  EXPECT_EQ(keysOf(res), (std::vector<std::string>{"editorUrl", "entry", "layout", "outputDir", "style", "template"}));
  EXPECT_EQ(res["editorUrl"], fileURL(dir + "/index.html"));
  EXPECT_EQ(res["outputDir"], dir);
  // Manifest and result must describe the same template in full, so a caller can use the result
  // without opening scene.json.
  EXPECT_EQ(res["template"], tpl);
  // The summary carries the title trimmed and quoted but without HTML escapes, since it is plain
  // text and not part of a page.
  EXPECT_EQ(r->summary, "Created Velunor 3D scene \"Launch <Night> & Co\" at " + dir +
                            " using the Immersive Museum Tour template. Open editorUrl with background_browser_open "
                            "and capture a screenshot to smoke test it.");

  std::string page = read(dir + "/index.html");
  // The title lands in two places of the page, and each must be escaped; the check after them
  // makes sure the raw form appears nowhere.
  EXPECT_THAT(page, HasSubstr("<title>Launch &lt;Night&gt; &amp; Co</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>Launch &lt;Night&gt; &amp; Co</h1>"));
  EXPECT_THAT(page, Not(HasSubstr("<Night>")));
  EXPECT_THAT(page, HasSubstr("src=\"" + fileURL(dir + "/assets/main.png") + "\""));
  std::string readme = read(dir + "/README.md");
  EXPECT_THAT(readme, StartsWith("# Launch <Night> & Co\n\nBuilt with Velunor 3D Studio.\n"));
  EXPECT_THAT(readme, HasSubstr("- Entry: index.html\n"));

  // Only a title: no image copy, the default caption, an empty image path.
  auto bare = run(NewVelunor3DSceneBuilderTool(policy), {{"title", "Lounge"}, {"layout", "interior-room"}});
  ASSERT_TRUE(bare);
  std::string lounge = work.path() + "/.velunor/3d-scenes/lounge";
  // With no source the assets folder is still made for its .gitkeep, but no image may turn up in
  // it.
  EXPECT_FALSE(fs::exists(lounge + "/assets/main.png"));
  auto lm = base::json::parseOrdered(read(lounge + "/scene.json")).value();
  EXPECT_EQ(lm["sourceImagePath"], "");
  // Here the title and the layout lead away from the default template, and the caption follows the
  // template that was chosen.
  EXPECT_EQ(lm["template"]["id"], "luxury-lounge");
  EXPECT_EQ(lm["caption"], lm["template"]["description"]);
  EXPECT_EQ(lm["layout"], "interior-room");
}

// Goes through the builder's refusals in the order Execute meets them, then checks the image
// maker's additions to the same run.
TEST_F(Studio, SceneFaultsAndTheImageMaker) {
  auto builder = NewVelunor3DSceneBuilderTool(policy);
  // Blank and numeric titles share one message because a value that is not a string reads as
  // empty. The later rows reach folder resolution, source resolution and the copy itself.
  struct Case {
    OJson args;
    const char* error;
  } faults[] = {
      {{{"title", "  "}}, "title is required"},
      {{{"title", 5}}, "title is required"},
      {{{"title", "x"}, {"outputDir", "../elsewhere"}}, "resolve outputDir: path "},
      {{{"title", "x"}, {"sourceImagePath", "/etc/hostname"}}, "resolve sourceImagePath: path "},
      {{{"title", "x"}, {"sourceImagePath", "missing.png"}}, "copy source image: "},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.args.dump());
    auto r = run(builder, c.args);
    ASSERT_FALSE(r);
    // Only the start is compared, since the rest of a message holds paths or system text that vary
    // from one machine to another.
    EXPECT_THAT(r.error().message(), StartsWith(c.error));
  }
  // The last two faults happen after the folder for "x" was created, but the image is handled
  // before any scene file is written, so no page may exist.
  EXPECT_FALSE(fs::exists(work.path() + "/.velunor/3d-scenes/x/index.html"));

  // A style of one space counts as blank, so the image maker's default must replace it. The
  // explicit outputDir shows that the path is taken relative to the workspace.
  auto made = run(NewVelunor3DImageMakerTool(policy), {{"title", "Cover"}, {"style", " "}, {"outputDir", "out/cover"}});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_THAT(made->summary, StartsWith("Created Velunor 3D image scene \"Cover\" at " + work.path() + "/out/cover"));
  // The default style must win over the template's, in the result and in scene.json alike.
  EXPECT_EQ(made->result["style"], "cinematic 3D studio");
  auto m = base::json::parseOrdered(read(work.path() + "/out/cover/scene.json")).value();
  EXPECT_EQ(m["style"], "cinematic 3D studio");
  EXPECT_EQ(NewVelunor3DImageMakerTool(policy)->Schema()["required"], OJson({"title"}));
}

// Titles without ASCII letters or digits each get a folder of their own.
TEST_F(Studio, TitlesThatSlugToNothingStayApart) {
  auto builder = NewVelunor3DSceneBuilderTool(policy);
  std::string root = work.path() + "/.velunor/3d-scenes";
  std::vector<std::string> dirs;
  // Punctuation only, non-ASCII letters only, then the first title again: two different titles and
  // one repeat.
  for (const char* title : {"!!!", "\xD0\x92\xD1\x8B\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0", "!!!"}) {
    auto r = run(builder, {{"title", title}});
    ASSERT_TRUE(r) << r.error().message();
    dirs.push_back(r->result["outputDir"]);
  }
  // The name is rebuilt here from its recipe, the first 12 hex digits of the digest, so a change
  // that would send existing titles to new folders is noticed.
  EXPECT_EQ(dirs[0], root + "/scene-" + base::crypto::sha256Hex("!!!").substr(0, 12));
  EXPECT_NE(dirs[0], dirs[1]);
  // The same title must lead back to its own folder, so the name may not depend on time or chance.
  EXPECT_EQ(dirs[0], dirs[2]);
  EXPECT_THAT(dirs[1], StartsWith(root + "/scene-"));
  // An empty slug would have put the page straight into the shared root.
  EXPECT_FALSE(fs::exists(root + "/index.html"));
  // The digest is taken after trimming, so outer spaces do not split one title into two folders.
  EXPECT_EQ(default3DSceneFolderName("  !!!  "), default3DSceneFolderName("!!!"));
  EXPECT_EQ(default3DSceneFolderName("Launch <Night> & Co"), "launch-night-co");
}

// A session folder and a link to the outside change places while the studio and the scene
// builder copy their sources into it: nothing lands outside.
TEST_F(Studio, SourcesNeverGoThroughASwappedFolder) {
  platform::TempDir outside;
  fs::create_directories(work.file("d"));
  // The link starts out beside the real folder. Once the two names are exchanged, "d" is the one
  // that leads outside the workspace.
  fs::create_directory_symlink(outside.path(), work.file("l"));
  auto builder = NewVelunor3DSceneBuilderTool(policy);
  {
    // The inner block ends the swapper's life before the checks below, which need "d" to be an
    // ordinary folder again.
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    // Repeated because each run meets the exchange at a different moment. The results are dropped
    // on purpose: a run may be refused while "d" is the link, and only the place where bytes land
    // matters.
    for (int i = 0; i < 30; ++i) {
      (void)run(studio(), {{"sessionDir", "d"}, {"sourcePath", "Shot.PNG"}});
      (void)run(builder, {{"title", "x"}, {"outputDir", "d"}, {"sourceImagePath", "Shot.PNG"}});
    }
  }
  // Compares the whole tree, so a stray folder fails the test just as a copied file does.
  EXPECT_EQ(testing::treeOf(outside.path()), std::vector<std::string>{});
  // With the swapping over, both tools must work in the same folder, which shows that the refusals
  // came from the link and left nothing blocking behind.
  ASSERT_TRUE(run(studio(), {{"sessionDir", "d"}, {"sourcePath", "Shot.PNG"}}));
  ASSERT_TRUE(run(builder, {{"title", "x"}, {"outputDir", "d"}, {"sourceImagePath", "Shot.PNG"}}));
  EXPECT_EQ(read(work.file("d/source.png")), read(work.file("Shot.PNG")));
  EXPECT_EQ(read(work.file("d/assets/main.png")), read(work.file("Shot.PNG")));
}

// Runs the studio with a splat, with its own copy, without arguments, with a messy name and with
// paths outside the workspace. The sessions share one workspace, so the clock is moved before the
// second default name is needed.
TEST_F(Studio, StudioSessions) {
  auto r = run(studio(), {{"sourcePath", "Scan.PLY"}, {"exportFormat", " PLY "}});
  ASSERT_TRUE(r) << r.error().message();
  // The name uses the clock's own offset: 05:06:07 at +01:00 stays 050607 and is not turned into
  // the UTC hour 04.
  std::string dir = work.path() + "/.velunor/3d-studio/velunor-3d-session-20260304-050607";
  EXPECT_EQ(read(dir + "/source.ply"), read(work.file("Scan.PLY")));
  std::string text = read(dir + "/velunor-3d-session.json");
  // Unlike scene.json, the session manifest ends without a newline.
  EXPECT_FALSE(text.ends_with("\n"));
  auto m = base::json::parseOrdered(text).value();
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"createdAt", "exportFormat", "sessionDir", "sessionName", "sourceKind",
                                                  "sourcePath", "task", "workflow"}));
  EXPECT_EQ(m["createdAt"], "2026-03-04T05:06:07+01:00");
  EXPECT_EQ(m["sourceKind"], "gaussian-splat");
  EXPECT_EQ(m["exportFormat"], "ply");
  // The manifest must point to the copy in the session, so that the folder does not depend on the
  // user's original file.
  EXPECT_EQ(m["sourcePath"], dir + "/source.ply");
  EXPECT_EQ(m["workflow"].size(), 5u);
  const OJson& res = r->result;
  EXPECT_EQ(res["editor"], "velunor-3d-studio");
  EXPECT_EQ(res["editorUrl"], fileURL(dir + "/index.html"));
  EXPECT_EQ(res["manifestPath"], dir + "/velunor-3d-session.json");
  const std::string splatNext =
      "Open editorUrl, inspect the splat, crop/remove unwanted regions, adjust transform/camera, then export using the "
      "requested format.";
  EXPECT_EQ(res["nextBestTool"], splatNext);
  EXPECT_EQ(r->summary, "Prepared Velunor 3D Studio session at " + dir +
                            ". Open editorUrl with background_browser_open. Source kind: gaussian-splat. Next step: " +
                            splatNext + ".");
  std::string page = read(dir + "/index.html");
  EXPECT_THAT(page, HasSubstr("<img class=\"asset\" src=\"" + fileURL(dir + "/source.ply") + "\""));
  // The studio page is static, which is why the browser test below gives it no script steps.
  EXPECT_THAT(page, Not(HasSubstr("<script")));

  // Its own copy as the source again: the copy stays whole.
  auto again = run(studio(), {{"sourcePath", dir + "/source.ply"}, {"exportFormat", "ply"}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(read(dir + "/source.ply"), read(work.file("Scan.PLY")));

  // No arguments at all.
  fixed = fixed.add(std::chrono::seconds(1));
  // One second later the default name ends in 050608, so this session gets a folder of its own and
  // finds no source left over from the first.
  auto empty = run(studio(), OJson::object());
  ASSERT_TRUE(empty);
  std::string edir = work.path() + "/.velunor/3d-studio/velunor-3d-session-20260304-050608";
  auto em = base::json::parseOrdered(read(edir + "/velunor-3d-session.json")).value();
  EXPECT_EQ(em["sourceKind"], "empty");
  EXPECT_EQ(em["sourcePath"], "");
  EXPECT_EQ(em["exportFormat"], "web-viewer");
  EXPECT_EQ(em["task"], "Prepare a 3D editing/viewing session.");
  // An empty session falls into the last branch of the next-step choice, the one for anything that
  // is neither splat nor image.
  EXPECT_THAT(empty->result["nextBestTool"].get<std::string>(), StartsWith("Open editorUrl to review the session"));
  EXPECT_THAT(read(edir + "/index.html"), Not(HasSubstr("class=\"asset\"")));

  // Spaces, a slash and exclamation marks shrink to single hyphens between words, with none left
  // at either end, so the name cannot open a subfolder.
  auto named = run(studio(), {{"sessionName", "  Product Splat / Cleanup!! "}, {"sourcePath", "Shot.PNG"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->result["sessionDir"], work.path() + "/.velunor/3d-studio/product-splat-cleanup");
  EXPECT_EQ(named->result["sourceKind"], "image-texture");
  EXPECT_THAT(named->result["nextBestTool"].get<std::string>(), StartsWith("Call velunor_3d_scene_builder"));

  // Outside the workspace: refused after the session folder was made.
  auto outside = run(studio(), {{"sessionName", "scope"}, {"sourcePath", "../x.ply"}});
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), StartsWith("resolve sourcePath: path "));
  EXPECT_THAT(outside.error().message(), HasSubstr(" is outside the allowed workspace "));
  // Pins the order in Execute: the session folder is created before the source is resolved, and it
  // stays after the refusal.
  EXPECT_TRUE(fs::is_directory(work.path() + "/.velunor/3d-studio/scope"));
  // An absolute path gets the same scope check as a relative one, and the error names the argument
  // at fault.
  auto badDir = run(studio(), {{"sessionDir", "/tmp"}});
  ASSERT_FALSE(badDir);
  EXPECT_THAT(badDir.error().message(), StartsWith("resolve sessionDir: path "));
}

TEST_F(Studio, CatalogueFiltersAndEntries) {
  auto cat = NewVelunor3DTemplateCatalogTool();
  struct Case {
    // Held as JSON so that a row can carry a number or null as well as text.
    OJson category;
    const char* reported;
    size_t count;
  } cases[] = {{"Room", "room", 10}, {" volcano ", "volcano", 28}, {nullptr, "", 28}, {"garden", "garden", 5},
               {"GALLERY", "gallery", 4}, {7, "", 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category.dump());
    OJson args = OJson::object();
    // A null row means that the argument is left out altogether, not that null is sent.
    if (!c.category.is_null()) args["category"] = c.category;
    auto r = run(cat, args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result["ok"], true);
    // The reported category is the cleaned filter even when nothing matched it, so " volcano "
    // comes back as "volcano" beside the full list of 28.
    EXPECT_EQ(r->result["category"], c.reported);
    EXPECT_EQ(r->result["templates"].size(), c.count);
    EXPECT_EQ(r->summary, "Listed " + std::to_string(c.count) + " Velunor 3D templates.");
  }

  for (const char* name : {"velunor_3d_studio_prepare", "velunor_3d_scene_builder", "velunor_3d_image_maker",
                           "velunor_3d_template_catalog"}) {
    // Found through the global catalogue, so the test fails if an entry is not registered or its
    // name differs from the tool's.
    const auto* entry = toolCatalogue().find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->Group, ToolGroup::Workspace);
    ToolSupplies s;
    // Only the policy is filled in. That is enough here, because the tools are built and asked for
    // their texts but not executed.
    s.Policy = policy;
    auto tool = entry->Make(s);
    EXPECT_EQ(tool->Name(), name);
    EXPECT_EQ(tool->Prompt(), tool->Description());
    // The template catalogue has no policy and so no scope to mention; the other three must tell
    // the model which folder they may write to.
    if (std::string(name) != "velunor_3d_template_catalog") {
      EXPECT_THAT(tool->Description(), HasSubstr("the workspace directory \"" + work.path() + "\""));
    }
  }
}

// The pages opened from disk in Chromium: drawn, their scripts run, and nothing but their own
// files is asked for.
TEST_F(Studio, PagesInABrowser) {
  // Three pages cover the three kinds: a walkthrough scene with an image, a classic layout without
  // one, and a studio session. The awkward title is used again to show that its escaped form does
  // no harm to the script.
  auto scene = run(NewVelunor3DSceneBuilderTool(policy), {{"title", "Launch <Night> & Co"}, {"sourceImagePath", "Shot.PNG"}});
  auto classic = run(NewVelunor3DSceneBuilderTool(policy), {{"title", "Lounge"}, {"layout", "interior-room"}});
  auto session = run(studio(), {{"sessionName", "shot"}, {"sourcePath", "Shot.PNG"}});
  ASSERT_TRUE(scene && classic && session);
  std::string sceneURL = scene->result["editorUrl"], classicURL = classic->result["editorUrl"];
  std::string studioURL = session->result["editorUrl"];
  std::string imageURL = fileURL(scene->result["outputDir"].get<std::string>() + "/assets/main.png");

  for (const std::string& entry : {scene->result["entry"].get<std::string>(), classic->result["entry"].get<std::string>()}) {
    auto scripts = testing::inlineScripts(read(entry));
    // Each scene page carries exactly one inline script, which is checked on its own first, so a
    // syntax error is reported as such and not as a page that fails to react.
    ASSERT_EQ(scripts.size(), 1u) << entry;
    EXPECT_EQ(testing::nodeCheck(scripts[0]), "") << entry;
  }

  // This and the next are JavaScript expressions that are appended to an action, so a step ends by
  // giving the state it left behind.
  const char* active = "document.querySelector('#nav .active').dataset.view";
  const char* transform = "document.getElementById('scene').style.transform";
  // The event is sent to window, where the page must be listening, so no element needs the focus
  // first.
  auto press = [](const char* key) {
    return std::string("window.dispatchEvent(new KeyboardEvent('keydown', {key: '") + key + "'}));";
  };
  auto click = [](const char* id) { return std::string("document.getElementById('") + id + "').click();"; };
  // The steps of a page run in order and share its state, so each result builds on the one before.
  // The stored camera holds bad values on purpose: a view past the end, a zoom that is too large
  // and an orbit that is not a number.
  OJson pages = {
      {{"url", sceneURL},
       {"steps",
        {std::string("document.querySelector('img').naturalWidth"), std::string(active),
         press("ArrowLeft") + active,
         click("restoreView") + active + " + '|' + " + transform,
         "localStorage.setItem('velunor-3d-camera-museum-tour', JSON.stringify({view: 5, zoom: 3, orbitX: 'x', panX: 12}));" +
             click("restoreView") + active + " + '|' + " + transform,
         click("resetView") + std::string("for (let i = 0; i < 12; i++) ") + click("zoomOut") + transform,
         press("d") + press("D") + active,
         "localStorage.setItem('velunor-3d-camera-museum-tour', '{oops');" + click("restoreView") + active,
         click("toggleHotspots") + "document.getElementById('hotspots').style.opacity"}}},
      {{"url", classicURL},
       {"steps", {"document.body.dataset.velunorLayout + '|' + document.querySelector('.fallback strong').textContent"}}},
      {{"url", studioURL}, {"steps", OJson::array()}},
  };
  OJson out = testing::checkPages(pages);
  ASSERT_EQ(out.size(), 3u) << out.dump();

  const OJson& s = out[0];
  // The exact list shows that the page loads itself and its own image and nothing from the
  // network.
  EXPECT_EQ(s["requests"], OJson({sceneURL, imageURL}));
  EXPECT_EQ(s["exceptions"], OJson::array());
  // A blank or failed page would show only a few colours, so a count above 100 stands for a scene
  // that was really drawn.
  EXPECT_GT(s["colors"].get<int>(), 100) << s.dump();
  const OJson& st = s["steps"];
  ASSERT_EQ(st.size(), 9u) << s.dump();
  // A natural width above zero means that the browser decoded the copied image; a broken link
  // would give 0.
  EXPECT_EQ(st[0], 96);
  EXPECT_EQ(st[1], "0");
  // Stepping left from view 0 wraps round to view 3, the last one.
  EXPECT_EQ(st[2], "3");
  EXPECT_EQ(st[3], "3|translate(0px, 0px) scale(1) rotateX(0deg) rotateY(0deg) rotateX(4deg) rotateY(18deg) "
                   "translate3d(30px, 4px, -10px)");
  // The bad values are repaired one by one: view 5 wraps to 1, zoom 3 is held at 1.42, the text
  // orbit becomes 0deg, and the valid panX of 12 is kept.
  EXPECT_EQ(st[4], "1|translate(12px, 0px) scale(1.42) rotateX(0deg) rotateY(0deg) rotateX(2deg) rotateY(-3deg) "
                   "translate3d(0px, -6px, 20px)");
  // Twelve presses run into the lower zoom limit, so the scale stops at 0.72.
  EXPECT_THAT(st[5].get<std::string>(), HasSubstr(" scale(0.72) "));
  // The reset put the view back to 0, and "d" and "D" each move one on, so both letter cases work.
  EXPECT_EQ(st[6], "2");
  // Stored text that is not valid JSON is ignored, so the view stays at 2 and no exception is
  // raised.
  EXPECT_EQ(st[7], "2");
  EXPECT_EQ(st[8], "0.08");

  const OJson& c = out[1];
  EXPECT_EQ(c["requests"], OJson({classicURL}));
  EXPECT_EQ(c["exceptions"], OJson::array());
  EXPECT_GT(c["colors"].get<int>(), 100) << c.dump();
  // The interior-room layout has its own page form, in which the title stands in the fallback
  // panel because no image was given.
  EXPECT_EQ(c["steps"], OJson({"interior-room|Lounge"}));

  const OJson& p = out[2];
  // The studio page asks for itself and for the copy in its session folder, not for the user's
  // original file.
  EXPECT_EQ(p["requests"], OJson({studioURL, fileURL(session->result["sessionDir"].get<std::string>() + "/source.png")}));
  EXPECT_GT(p["colors"].get<int>(), 100) << p.dump();
}

}  // namespace
}  // namespace velunor::tools
