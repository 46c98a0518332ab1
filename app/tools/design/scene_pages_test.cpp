// The page generators: labels, overlay decisions, which page a template gets, and what the
// pages hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/tools/design/design_test_util.hpp"
#include "app/tools/design/scene_pages.hpp"
#include "app/tools/editor_files.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Looks a template up by its exact ID. It returns a copy because the catalogue is a temporary
// vector that is gone once the loop ends. An unknown ID records a failure but lets the test run on
// with an empty template, so later checks in the same test may fail as well.
velunor3DSceneTemplate byId(const std::string& id) {
  for (const auto& t : velunor3DSceneTemplates()) {
    if (t.ID == id) return t;
  }
  ADD_FAILURE() << "no template " << id;
  return {};
}

// Counts matches that do not overlap: after a hit the search resumes behind it, so "aa" is found
// once in "aaa". The part must not be empty, since the position would then never advance and the
// loop would not end.
size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The label cases pin three rules: hyphens and runs of blanks become one space, the first letter
// of a word is raised while the rest keeps its case ("sKY" gives "SKY"), and input with no words
// left gives the lower-case text "velunor theme".
TEST(ScenePages, LabelsAndOverlayDecisions) {
  struct {
    const char *in, *want;
  } labels[] = {{"midnight-glass", "Midnight Glass"}, {"showroom-walkthrough", "Showroom Walkthrough"},
                {"", "velunor theme"},                {" - ", "velunor theme"},
                {"skydeck-blue", "Skydeck Blue"},     {"  big   bold-sKY ", "Big Bold SKY"}};
  for (const auto& c : labels) EXPECT_EQ(normalize3DLabel(c.in), c.want) << c.in;

  // The comparison form is stricter than the label form: it lowers case and turns punctuation into
  // single spaces, so "2.0" becomes "2 0". Two texts that differ in nothing but case or separators
  // therefore compare equal.
  EXPECT_EQ(normalize3DCompareText("  Luxury-Lounge | Main_Hall, 2.0 "), "luxury lounge main hall 2 0");
  // Overlay text is wanted when it adds something to the reference. Blank text is refused even
  // against a blank reference, while real text with a blank reference is shown. Containment counts
  // in both directions, so a shorter and a longer variant of the reference are both dropped.
  struct {
    const char *text, *ref;
    bool want;
  } overlays[] = {
      {"", "x", false},
      {"  ", "", false},
      {"Hello", "", true},
      {"Hello", "  ", true},
      {"luxury lounge", "luxury lounge", false},
      {"Luxury-Lounge", "luxury lounge", false},
      {"Lounge", "Luxury Lounge Room", false},             // contained in the reference
      {"Luxury Lounge Room tour", "Luxury Lounge", false},  // contains it
      {"Launch night", "Immersive Museum Tour", true},
      {"--", "Room", false},                               // nothing left to compare
  };
  for (const auto& c : overlays) {
    EXPECT_EQ(shouldShow3DOverlayText(c.text, c.ref), c.want) << c.text << " / " << c.ref;
  }
}

// Checks the choice of page for the whole catalogue. The IDs in the set get the walkthrough
// whatever layout is passed; other templates get it when the layout is "museum-tour" or
// "showroom-walkthrough".
TEST(ScenePages, WalkthroughOverAllTemplates) {
  const std::set<std::string> always = {"museum-tour",        "poster-gallery", "showroom-orbit",  "museum-cube",
                                        "festival-mainstage", "auto-showcase",  "sculpture-atrium"};
  for (const auto& t : velunor3DSceneTemplates()) {
    SCOPED_TRACE(t.ID);
    bool ownLayout = t.Layout == "museum-tour" || t.Layout == "showroom-walkthrough";
    // With their own layouts the templates in the set already qualify, because those layouts are
    // walkthrough layouts. The next check is the one that tells the set apart, since "hero-card"
    // does not select a walkthrough by itself.
    EXPECT_EQ(isVelunor3DWalkthrough(t.Layout, t), ownLayout || always.count(t.ID) > 0);
    EXPECT_EQ(isVelunor3DWalkthrough("hero-card", t), always.count(t.ID) > 0);
    EXPECT_TRUE(isVelunor3DWalkthrough("museum-tour", t));
    // The scene builder has to make the same choice as the predicate. The element id "sceneFrame"
    // is the sign of a walkthrough page here, and "hero-card" leaves the decision to the template
    // ID.
    std::string page = buildVelunor3DSceneHTML("T", t.Style, "hero-card", "", "", t);
    EXPECT_EQ(page.find("id=\"sceneFrame\"") != std::string::npos, always.count(t.ID) > 0);
    std::string walk = buildVelunor3DSceneHTML("T", t.Style, "museum-tour", "", "", t);
    // The key under which the page stores its camera ends in the template ID, so two templates do
    // not share a saved view. Renaming an ID in the catalogue also changes this key.
    EXPECT_THAT(walk, HasSubstr("var storageKey = \"velunor-3d-camera-" + t.ID + "\";"));
  }
  // This template is not in the set above, so the passed layout alone decides:
  // "showroom-walkthrough" gives the walkthrough and "interior-room" the classic page.
  auto lounge = byId("luxury-lounge");
  EXPECT_THAT(buildVelunor3DSceneHTML("Lounge", "x", "showroom-walkthrough", "", "", lounge), HasSubstr("id=\"sceneFrame\""));
  std::string classic = buildVelunor3DSceneHTML("Lounge", "x", "interior-room", "", "", lounge);
  EXPECT_THAT(classic, Not(HasSubstr("id=\"sceneFrame\"")));
  EXPECT_THAT(classic, HasSubstr("data-velunor-layout=\"interior-room\""));
  EXPECT_THAT(classic, HasSubstr("border-radius:26px"));  // the room's wall panels
  EXPECT_EQ(count(classic, "class=\"decor\""), 2u);
}

// Feeds markup characters through the helpers and the page builders. Titles, captions and session
// names end up in element text or attributes, so quotes have to be escaped as well as angle
// brackets.
TEST(ScenePages, EscapingImagesAndFallbacks) {
  EXPECT_EQ(escape3DHTML(R"(<a href="x">'&'</a>)"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(sceneImageOrFallback("", "<b>"), "<div class=\"fallback\"><strong>&lt;b&gt;</strong></div>");
  // The helper takes a finished URL and keeps its "%20" as it is. The page builders take a plain
  // file path instead and encode it themselves, as the walkthrough check with "my scene" shows.
  EXPECT_EQ(sceneImageOrFallback("file:///w/a%20b/x.png", "A \"B\""),
            "<img src=\"file:///w/a%20b/x.png\" alt=\"A &#34;B&#34;\">");

  auto t = byId("creator-studio");
  std::string title = "<script>alert('x')</script>";
  // Style, caption and image are empty on purpose, so one page shows the escaped title in its head
  // and in the image fallback, along with the default caption.
  std::string page = buildVelunor3DSceneHTML(title, "", "interior-room", "", "", t);
  EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(page, HasSubstr("<title>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</title>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"fallback\"><strong>&lt;script&gt;"));
  EXPECT_THAT(page, HasSubstr("<p>Built with Velunor 3D Studio</p>"));
  // The first pair is the template's theme as a label with the passed layout, and the second is
  // its category with its camera.
  EXPECT_THAT(page, HasSubstr("Studio Signal | interior-room"));
  EXPECT_THAT(page, HasSubstr("room | desk sweep"));
  EXPECT_THAT(page, HasSubstr(R"("Segoe UI",)"));
  EXPECT_THAT(page, HasSubstr("sans-serif;"));
  // The theme "studio-signal" with an empty style holds none of the palette keywords, so these are
  // the default colours of threeDThemeTokens, in the order of its four values.
  EXPECT_THAT(page, HasSubstr("--accent:#36d6ff;--accent-soft:#d9f8ff;--bg-a:#020617;--bg-b:#0b1120;"));

  std::string image = "/w/my scene/assets/main.png";
  std::string walk = buildVelunor3DWalkthroughHTML("Launch", "s", "museum-tour", "", image, byId("museum-tour"));
  EXPECT_THAT(walk, HasSubstr("<img src=\"file:///w/my%20scene/assets/main.png\" alt=\"Launch\">"));
  // The closing quote ties the match to a class attribute, so a stylesheet rule that merely names
  // the class would not trip the check. The card belongs to the page without an image, as the next
  // page shows.
  EXPECT_THAT(walk, Not(HasSubstr("floating-card\"")));
  EXPECT_THAT(walk, HasSubstr("pan with Shift + drag to move through the scene."));
  std::string empty = buildVelunor3DWalkthroughHTML("Launch", "s", "museum-tour", "", "", byId("museum-tour"));
  EXPECT_EQ(count(empty, "<div class=\"fallback\">"), 1u);
  EXPECT_THAT(empty, HasSubstr("<div class=\"floating-card\"><strong>Immersive Museum Tour</strong>Add a source image"));
  EXPECT_THAT(empty, HasSubstr("Add a source image to turn this into a filled walkthrough scene."));

  // With an empty source path and the kind "asset", the studio page shows the manifest path but no
  // asset element, and it holds no script at all.
  std::string studio = buildVelunor3DStudioHTML("s<1>", "t&t", "asset", "", "/w/m.json", "ply");
  EXPECT_THAT(studio, HasSubstr("<title>Velunor 3D Studio</title>"));
  EXPECT_THAT(studio, HasSubstr("<b>Session</b>s&lt;1&gt;</div>"));
  EXPECT_THAT(studio, HasSubstr("<b>Task</b>t&amp;t</div>"));
  EXPECT_THAT(studio, HasSubstr("<code>/w/m.json</code>"));
  EXPECT_THAT(studio, Not(HasSubstr("<script")));
  EXPECT_THAT(studio, Not(HasSubstr("class=\"asset\"")));
}

TEST(ScenePages, WalkthroughOverlays) {
  auto t = byId("luxury-lounge");
  // Returns a plain bool, so a failed check prints the short expression rather than the whole
  // page, which HasSubstr would do.
  auto has = [](const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; };
  // The defaults: a title equal to the name and the default caption leave no hero copy.
  std::string quiet = buildVelunor3DWalkthroughHTML(t.Name, t.Style, t.Layout, "", "", t);
  EXPECT_FALSE(has(quiet, "class=\"hero-copy\""));
  // On this quiet page the badge has no description, and the rows for theme and layout are left
  // out because they would repeat the template's own style and layout. The environment row stays.
  EXPECT_FALSE(has(quiet, "<div class=\"badge\"><h2>Luxury Lounge Room</h2><p>"));
  EXPECT_FALSE(has(quiet, "<b>Main Theme</b>"));
  EXPECT_FALSE(has(quiet, "<b>Layout</b>"));
  EXPECT_TRUE(has(quiet, "<b>Environment</b>lounge suite"));

  // Title, caption and layout now differ from the template, so the hero copy, the badge
  // description and the layout row appear. The style differs in spelling alone.
  std::string loud = buildVelunor3DWalkthroughHTML("Gala", "Luxury-Lounge", "museum-tour", "Tickets <now>", "", t);
  EXPECT_TRUE(has(loud, "<div class=\"hero-copy\"><h1>Gala</h1><p>Tickets &lt;now&gt;</p></div>"));
  EXPECT_TRUE(has(loud, "<h2>Luxury Lounge Room</h2><p>A refined 3D room scene"));
  EXPECT_FALSE(has(loud, "<b>Main Theme</b>"));  // hyphen and case do not count
  EXPECT_TRUE(has(loud, "<b>Layout</b>museum-tour"));
  EXPECT_TRUE(has(loud, "Champagne Velvet | lounge suite"));
  EXPECT_TRUE(has(loud, "<strong>Museum Tour</strong><span>lounge suite</span>"));
  // The text here is the template's style, "luxury lounge", and not the spelling "Luxury-Lounge"
  // that was passed in.
  EXPECT_TRUE(has(loud, "<strong>luxury lounge</strong><span>angled room</span>"));

  // A caption equal to the template's description is dropped, while the new title stays, so the
  // hero copy holds a heading without a paragraph.
  std::string headingOnly = buildVelunor3DWalkthroughHTML("Gala", t.Style, t.Layout, t.Description, "", t);
  EXPECT_TRUE(has(headingOnly, "<div class=\"hero-copy\"><h1>Gala</h1></div>"));
}

// The script runs inside the page and returns a string such as "14 boxes; " followed by the
// overlapping pairs. Hidden or zero-width elements are skipped, and the fallback title is measured
// by its text range, not by its container. Overlaps of up to one pixel are tolerated: a box ending
// at 100.5 does not collide with one starting at 100.
TEST(ScenePages, WalkthroughTextNeverOverlaps) {
  // Every pair of text boxes on screen, as the browser lays them out after the 3D transforms.
  const std::string overlaps = R"((() => {
    const boxes = [];
    for (const sel of ['.badge h2', '.badge p', '.mode', '.corner-chip', '.hotspot', '.exhibit', '.floating-card',
                       '.hero-copy', '.instructions', '.controls button']) {
      document.querySelectorAll(sel).forEach((el, i) => {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && getComputedStyle(el).display !== 'none') boxes.push([sel + i, r]);
      });
    }
    const fallback = document.querySelector('.fallback');
    if (fallback && fallback.firstChild) {
      const range = document.createRange();
      range.selectNodeContents(fallback.firstChild);
      boxes.push(['panel title', range.getBoundingClientRect()]);
    }
    const hit = [];
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
      const [a, r] = boxes[i], [b, q] = boxes[j];
      if (r.left < q.right - 1 && q.left < r.right - 1 && r.top < q.bottom - 1 && q.top < r.bottom - 1) hit.push(a + ' / ' + b);
    }
    return boxes.length + ' boxes; ' + hit.join(', ');
  })())";
  platform::TempDir dir;
  auto t = byId("museum-tour");
  struct {
    // The first title equals the template name and has no caption, so there is no hero copy; the
    // second page adds it. Both lack an image, which brings in the fallback title and the floating
    // card and makes the screen as crowded as possible.
    const char *name, *title, *caption;
  } pages[] = {{"plain", "Immersive Museum Tour", ""}, {"hero", "Gala Night", "Tickets now"}};
  OJson list = OJson::array();
  for (const auto& p : pages) {
    std::string path = dir.path() + "/" + p.name + ".html";
    ASSERT_TRUE(platform::writeFileAtomic(path, buildVelunor3DWalkthroughHTML(p.title, "gold", "museum-tour", p.caption,
                                                                             "", t)));
    list.push_back({{"url", fileURL(path)}, {"steps", {overlaps}}, {"screenshot", false}});
  }
  // The first entry is spelled as a pair so that the list's element type can be deduced; the
  // others then convert to it. The sizes are window width and height.
  for (auto [w, h] : {std::pair{1280, 800}, {1024, 700}, {800, 700}}) {
    OJson out = testing::checkPages(list, w, h);
    // Stops the test before the results are indexed, in case the browser run returned fewer
    // entries than pages.
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      std::string got = out[i]["steps"][0];
      // An empty tail after "boxes; " means no pair collided; otherwise the failure prints the
      // selectors of the pairs that did.
      EXPECT_THAT(got, ::testing::EndsWith("boxes; ")) << w << "x" << h << " " << pages[i].name;
      // std::stoi reads the leading number and stops at the blank. The lower bound keeps the test
      // from passing merely because the selectors matched nothing.
      EXPECT_GE(std::stoi(got), 14) << got;
    }
  }
}

}  // namespace
}  // namespace velunor::tools
