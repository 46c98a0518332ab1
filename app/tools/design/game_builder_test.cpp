// The game engine builder: its rules, the file sets, and the canvas game running in a browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_test_util.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/game_builder.hpp"
#include "app/tools/editor_files.hpp"
#include "app/tools/link_swap_test_util.hpp"
#include "base/json.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Names = std::vector<std::string>;

// Checks the game builder at three levels: the pure naming and mode rules through tables, the two
// levels through the reachability walk, and whole projects written to a temporary folder and read
// back. The Game fixture runs the tool in a fresh workspace for each test, and this helper lists
// what a run left there, sorted because directory iteration has no fixed order. The canvas
// projects are also opened in a browser, where scripts watch the HUD and count colours. The last
// test changes the target folder while the tool is writing.
Names filesUnder(const std::string& dir) {
  Names out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be read gives a marker text, so the comparison fails with a visible value
// instead of stopping the test.
std::string read(const std::string& path) { return platform::readFile(path).value_or("<missing>"); }

// Each table row is an input and its expected result, and the input is printed on failure to
// identify the row.
TEST(GameRules, NamesModesFoundationsAndColours) {
  struct {
    const char *in, *want;
  } names[] = {{"My Game: Level 1?", "my-game--level-1"}, {"***", "velunor-game"}, {"  Neon Run  ", "neon-run"},
               {"a\"b\\c<d>e|f", "a-b-c-d-e-f"},        {"Été_2", "été-2"},          {"--x--", "x"}};
  // The rows cover runs of hyphens that are kept, a title that leaves nothing, and accented
  // letters that are lowercased but not replaced.
  for (const auto& c : names) EXPECT_EQ(sanitizeGameProjectName(c.in), c.want) << c.in;

  struct {
    const char *dim, *genre, *want;
  } dims[] = {{"", "arcade shooter", "fps"}, {"", "First contact", "fps"}, {"", "puzzle", "2d"},
              {" 3D ", "", "3d"},            {"Raycaster", "", "fps"},     {"first person", "", "fps"},
              {"2.5d", "shooter", "2d"},     {"fps", "", "fps"}};
  // The "2.5d" row pins that an unknown dimension does not fall back on the genre, although
  // "shooter" alone would give fps.
  for (const auto& c : dims) EXPECT_EQ(normalizeGameDimension(c.dim, c.genre), c.want) << c.dim << "/" << c.genre;

  struct {
    const char *engine, *dim, *want;
  } engines[] = {{"", "fps", "fps"},       {"auto", "3d", "fps"},      {"", "2d", "phaser"},
                 {"Canvas", "fps", "canvas"}, {"PHASER", "fps", "phaser"}, {"unity", "2d", "phaser"}};
  // "auto" and "unity" take the same path: neither is a known engine, so the dimension decides.
  for (const auto& c : engines) EXPECT_EQ(normalizeGameEngine(c.engine, c.dim, "x"), c.want) << c.engine;

  struct {
    const char *art, *accent, *secondary;
  } colours[] = {{"cosy horror", "#f43f5e", "#f97316"}, {"Dark Fantasy", "#a7f3d0", "#fbbf24"},
                 {"pixel art", "#facc15", "#34d399"},   {"neon arcade", "#5eead4", "#38bdf8"}};
  // Only the art style is set, as the style sheet depends on nothing else. "cosy horror" matches
  // two branches and so pins their order.
  for (const auto& c : colours) {
    gameBrief b;
    b.artStyle = c.art;
    std::string css = buildGameEngineCSS(b);
    EXPECT_THAT(css, HasSubstr(std::string("--accent: ") + c.accent + ";")) << c.art;
    EXPECT_THAT(css, HasSubstr(std::string("--secondary: ") + c.secondary + ";")) << c.art;
  }
}

// Proves both shipped levels, then feeds the walk levels with known blocked spots to show that it
// can also fail.
TEST(GameLevels, EveryPickupAndTheBeaconCanBeReached) {
  EXPECT_EQ(unreachableInLevel(canvasGameLevel()), Names{});
  EXPECT_EQ(unreachableInLevel(phaserGameLevel()), Names{});
  // The counts matter because a level without pickups would also report none as unreachable.
  EXPECT_EQ(canvasGameLevel().pickups.size(), 14u);
  EXPECT_EQ(phaserGameLevel().pickups.size(), 14u);

  // The walk uses each game's own rules: a circle against walls for the canvas game, boxes for Phaser.
  auto oldCanvas = canvasGameLevel();
  oldCanvas.pickups.clear();
  // Two rows of seven. The third lands at (450, 150), inside the wall that ends at x 470; the
  // nearest free centre is at 492, 42 away and beyond the reach of 36. The tenth, at (450, 340),
  // fails in the same way.
  for (int i = 0; i < 14; i++) oldCanvas.pickups.push_back({160.0 + (i % 7) * 145, 150.0 + (i / 7) * 190});
  auto oldPhaser = phaserGameLevel();
  oldPhaser.pickups.clear();
  // The twelfth lands at (748, 390), inside the middle wall. The closest box centre above it is at
  // y 318, 72 away, while the box rule reaches only 38.
  for (int i = 0; i < 14; i++) oldPhaser.pickups.push_back({180.0 + (i % 7) * 142, 170.0 + (i / 7) * 220});
  // A gap of 40 between two walls: a circle of radius 22 or a box of half 24 cannot pass.
  auto sealed = [](gameLevel l) {
    // The level is taken by value, so each game keeps its own shape and reach while the walls and
    // goals are replaced. The first pickup stays on the start's side of the barrier, so it is
    // never in the expected list.
    l.walls = {{600, 0, 40, 340}, {600, 380, 40, 340}};
    l.pickups = {{300, 300}, {1000, 300}};
    l.beacon = {1000, 500};
    return l;
  };
  auto wide = sealed(canvasGameLevel());
  wide.walls[1].y = 400;  // a 60 gap lets the circle through
  auto offEdge = canvasGameLevel();
  // The beacon sits where the player's centre cannot go, but the reach of 62 still covers it from
  // inside the margin. The shorter reach set after the loop does not.
  offEdge.beacon = {1275, 715};
  struct {
    const char* name;
    gameLevel level;
    Names want;
  } cases[] = {
      {"canvas pickups at old spots", oldCanvas, {"pickup 3", "pickup 10"}},
      {"phaser pickups at old spots", oldPhaser, {"pickup 12"}},
      {"canvas gap too narrow", sealed(canvasGameLevel()), {"pickup 2", "beacon"}},
      {"phaser gap too narrow", sealed(phaserGameLevel()), {"pickup 2", "beacon"}},
      {"canvas gap wide enough", wide, {}},
      {"beacon in the corner beyond the edge", offEdge, {}},
  };
  // Order is part of the check: pickups by number, then the beacon.
  for (const auto& c : cases) EXPECT_EQ(unreachableInLevel(c.level), c.want) << c.name;
  offEdge.beaconReach = 10;
  EXPECT_EQ(unreachableInLevel(offEdge), Names{"beacon"});
}

// Gives each test its own workspace and a short way to run the tool in it.
class Game : public ::testing::Test {
 protected:
  platform::TempDir work;
  // Initialized from work, so it must stay declared after it.
  FileAccessPolicy policy{work.path(), false};
  // Makes a new tool on each call, so no run depends on an earlier one.
  base::Result<ToolResult> run(const OJson& args) {
    return NewGameEngineBuilderTool(policy)->Execute(base::Context::background(), args);
  }
};

// Writes one project for each dimension with the canvas script, then loads all three pages and
// checks that they draw and run.
TEST_F(Game, CanvasProjectPlaysInABrowser) {
  // With no dimension, engine or folder given, the genre "arcade shooter" leads to fps, that leads
  // to the fps engine, and the title gives the folder neon-run.
  auto r = run({{"title", "Neon Run"}, {"genre", "arcade shooter"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string dir = work.path() + "/neon-run";
  EXPECT_EQ(filesUnder(dir),
            (Names{"README.md", "game-design.json", "index.html", "package.json", "src/game.js", "src/style.css"}));
  // The summary names the engine and then the dimension, which are both FPS here.
  EXPECT_THAT(r->summary, StartsWith("Created playable FPS FPS game starter \"Neon Run\" at " + dir + "."));
  EXPECT_EQ(r->result, OJson({{"dimension", "fps"}, {"engine", "fps"}, {"entry", dir + "/index.html"},
                              {"genre", "arcade shooter"}, {"includeTouch", false}, {"outputDir", dir},
                              {"title", "Neon Run"}}));

  std::string js = read(dir + "/src/game.js");
  // Compares the whole line, which pins the key order and the defaults for the style and the
  // controls.
  EXPECT_THAT(js, StartsWith(R"(const brief = {"artStyle":"neon arcade","controls":"WASD or arrow keys to move, Space to boost or interact, mouse click to focus","dimension":"fps","genre":"arcade shooter","includeTouch":false,"title":"Neon Run"};)"));
  EXPECT_THAT(js, HasSubstr("const level = " + gameLevelJSON(canvasGameLevel()) + ";\n"));
  EXPECT_EQ(testing::nodeCheck(js), "");
  EXPECT_THAT(read(dir + "/index.html"), HasSubstr("<script src=\"./src/game.js\" defer></script>"));
  std::string readme = read(dir + "/README.md");
  EXPECT_THAT(readme, HasSubstr("- Engine mode: FPS\n- Foundation: FPS\n"));
  EXPECT_THAT(readme, HasSubstr("Open `index.html` in a browser."));
  auto design = base::json::parseOrdered(read(dir + "/game-design.json"));
  ASSERT_TRUE(design);
  EXPECT_EQ((*design)["smokeTests"].size(), 6u);
  EXPECT_EQ((*design)["dimension"], "fps");
  auto pkg = base::json::parseOrdered(read(dir + "/package.json"));
  ASSERT_TRUE(pkg);
  EXPECT_EQ((*pkg)["name"], "neon-run");
  // A canvas project must not ask for Phaser.
  EXPECT_FALSE(pkg->contains("dependencies"));

  // The other two scenes draw too.
  ASSERT_TRUE(run({{"title", "Top"}, {"engine", "canvas"}, {"dimension", "2d"}, {"includeTouch", true}}));
  // No engine is given, so 3d selects the fps engine and its canvas script.
  ASSERT_TRUE(run({{"title", "Deep"}, {"dimension", "3d"}}));
  EXPECT_THAT(read(work.path() + "/deep/src/game.js"), HasSubstr("\"dimension\":\"3d\""));

  // Waits for the time shown in the HUD to change, for at most about 600 animation frames, and
  // returns the first and last text joined by a bar. Equal halves mean that the clock never moved.
  const std::string hudRuns =
      "new Promise(done => { const first = document.getElementById('time').textContent; let n = 0;"
      " const tick = () => { const now = document.getElementById('time').textContent;"
      " if (now !== first || ++n > 600) done(first + '|' + now); else requestAnimationFrame(tick); };"
      " requestAnimationFrame(tick); })";
  // Packs the red, green and blue of each pixel into one number and counts the distinct ones.
  // Alpha is ignored.
  const std::string canvasColours =
      "(() => { const c = document.getElementById('game'); const d = c.getContext('2d')"
      ".getImageData(0, 0, c.width, c.height).data; const seen = new Set();"
      " for (let i = 0; i < d.length; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]); return seen.size; })()";
  const std::string touchShown = "document.getElementById('touch-controls').style.display";
  OJson pages = OJson::array();
  // The order of the names fixes which result is which in the checks by index below.
  for (const char* name : {"neon-run", "top", "deep"}) {
    // The HUD step comes first, so the game has had frames to draw in before the colours are
    // counted.
    pages.push_back({{"url", fileURL(work.path() + "/" + name + "/index.html")}, {"steps", {hudRuns, touchShown, canvasColours}},
                     {"still", false},
                     {"screenshot", false}});
  }
  OJson out = testing::checkPages(pages, 800, 500);
  // Stops here on a wrong count, since the loop indexes three results.
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const OJson& p = out[i];
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(p["exceptions"], OJson::array());
    // A blank or single-colour canvas would give a count near one.
    EXPECT_GT(p["steps"][2].get<int>(), 20);
    std::string hud = p["steps"][0];
    EXPECT_NE(hud.substr(0, hud.find('|')), hud.substr(hud.find('|') + 1));
    std::string url = pages[i]["url"];
    std::string base = url.substr(0, url.rfind('/'));
    // The page asks for itself, its style sheet and its script and nothing else, which shows that
    // it needs no network resources.
    EXPECT_EQ(p["requests"], OJson({url, base + "/src/style.css", base + "/src/game.js"}));
  }
  EXPECT_EQ(out[0]["steps"][1], "none");  // hidden outright without includeTouch
  // With includeTouch set no inline display value remains, so the style sheet decides.
  EXPECT_EQ(out[1]["steps"][1], "");
}

// Covers the Phaser file set, odd titles, refused arguments and the catalogue entry.
TEST_F(Game, PhaserProjectAndFaults) {
  // The tab inside the title survives both trimming and the name rules. The explicit engine
  // overrides the one that fps would select, and includeTouch is passed as a string to show that
  // only a real boolean turns it on.
  auto r = run({{"title", "Tab\tTitle"}, {"engine", "phaser"}, {"dimension", "fps"}, {"genre", "  puzzle  "},
                {"includeTouch", "true"}});
  ASSERT_TRUE(r) << r.error().message();
  std::string dir = work.path() + "/tab\ttitle";
  EXPECT_EQ(filesUnder(dir), (Names{"README.md", "game-design.json", "index.html", "package.json", "src/main.ts",
                                    "src/style.css", "tsconfig.json", "vite.config.ts"}));
  EXPECT_EQ(r->result["includeTouch"], false);
  EXPECT_EQ(r->result["genre"], "  puzzle  ");
  auto pkg = base::json::parseOrdered(read(dir + "/package.json"));
  ASSERT_TRUE(pkg) << read(dir + "/package.json");
  // Parsing succeeds only if the tab was escaped in the JSON, and it comes back unchanged.
  EXPECT_EQ((*pkg)["name"], "tab\ttitle");
  EXPECT_EQ((*pkg)["dependencies"], OJson({{"phaser", "^3.90.0"}}));
  EXPECT_EQ((*pkg)["devDependencies"], OJson({{"vite", "^5.4.0"}}));
  EXPECT_EQ((*pkg)["scripts"]["dev"], "vite --host 127.0.0.1");
  std::string vite = read(dir + "/vite.config.ts");
  EXPECT_THAT(vite, HasSubstr("port: 5173"));
  EXPECT_THAT(vite, HasSubstr("host: \"127.0.0.1\""));
  auto ts = base::json::parseOrdered(read(dir + "/tsconfig.json"));
  ASSERT_TRUE(ts);
  EXPECT_EQ((*ts)["compilerOptions"]["moduleResolution"], "Node");
  EXPECT_THAT(read(dir + "/index.html"), HasSubstr("<script type=\"module\" src=\"./src/main.ts\"></script>"));
  EXPECT_THAT(r->summary, HasSubstr("To play it, run npm install, then npm run dev there and open the Vite URL."));
  EXPECT_THAT(r->summary, Not(HasSubstr("playable")));
  std::string mainTs = read(dir + "/src/main.ts");
  EXPECT_THAT(mainTs, HasSubstr("super(\"main\");"));
  EXPECT_THAT(mainTs, HasSubstr("const level = " + gameLevelJSON(phaserGameLevel()) + ";\n"));
  // The README says 2D although the brief says fps, while the design file below keeps fps.
  EXPECT_THAT(read(dir + "/README.md"), HasSubstr("- Engine mode: 2D\n- Foundation: PHASER\n"));
  auto design = base::json::parseOrdered(read(dir + "/game-design.json")).value();
  EXPECT_EQ(design["dimension"], "fps");
  EXPECT_EQ(design["engine"], "phaser");

  // Escaped where it is text of a page, written as JSON where it is JSON.
  auto odd = run({{"title", "<Boss> & 'Co'"}, {"outputDir", "odd"}, {"dimension", "2d"}, {"engine", "canvas"}});
  ASSERT_TRUE(odd);
  std::string page = read(work.path() + "/odd/index.html");
  EXPECT_THAT(page, HasSubstr("<title>&lt;Boss&gt; &amp; &#39;Co&#39;</title>"));
  EXPECT_THAT(read(work.path() + "/odd/src/game.js"), HasSubstr(R"("title":"\u003cBoss\u003e \u0026 'Co'")"));
  EXPECT_THAT(read(work.path() + "/odd/game-design.json"), HasSubstr(R"("title": "\u003cBoss\u003e \u0026 'Co'")"));

  // A title of spaces is trimmed to nothing and refused.
  auto empty = run({{"title", " "}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "title is required");
  auto outside = run({{"title", "x"}, {"outputDir", "../x"}});
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), StartsWith("path "));
  // Eight Phaser files and six canvas files: the two refused runs added nothing to the workspace.
  EXPECT_EQ(filesUnder(work.path()).size(), 14u);

  const auto* entry = toolCatalogue().find("game_engine_builder");
  ASSERT_NE(entry, nullptr);
  ToolSupplies s;
  s.Policy = policy;
  // Builds the tool through the catalogue, and the description shows that the policy from the
  // supplies reached it.
  auto tool = entry->Make(s);
  EXPECT_THAT(tool->Description(), HasSubstr("in the workspace directory \"" + work.path() + "\"."));
  EXPECT_EQ(tool->Schema()["required"], OJson({"title"}));
  EXPECT_EQ(tool->Schema()["properties"]["includeTouch"]["type"], "boolean");
}

// The project folder and a link to the outside change places while projects are written into it:
// nothing lands outside.
TEST_F(Game, NeverWritesThroughASwappedFolder) {
  platform::TempDir outside;
  fs::create_directories(work.file("d"));
  // The link stands beside the real folder, so exchanging the two names turns "d" into a way out
  // of the workspace.
  fs::create_directory_symlink(outside.path(), work.file("l"));
  {
    // The inner block destroys the swapper before the outside folder is inspected.
    testing::LinkSwapper swapper(work.file("d"), work.file("l"));
    // Results are ignored because a run may properly fail when it meets the link. Alternating
    // engines puts both file sets through the swaps.
    for (int i = 0; i < 30; ++i) (void)run({{"title", "Run"}, {"outputDir", "d"}, {"engine", i % 2 ? "phaser" : "canvas"}});
  }
  // Compares the whole tree, so even an empty folder made outside would fail the test.
  EXPECT_EQ(testing::treeOf(outside.path()), Names{});
  // A final run must succeed, which shows that the folder can still be written and that the check
  // above does not rest on a broken setup.
  ASSERT_TRUE(run({{"title", "Run"}, {"outputDir", "d"}}));
  EXPECT_THAT(read(work.file("d/index.html")), HasSubstr("<title>Run</title>"));
}

}  // namespace
}  // namespace velunor::tools
