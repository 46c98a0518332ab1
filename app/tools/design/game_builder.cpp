// "game_engine_builder": a small playable browser game written from our own generators, either a
// dependency-free canvas game or a Phaser project for Vite.
#include "app/tools/design/game_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "app/tools/design/design_tools.hpp"
#include "app/tools/design/embedded_text.hpp"
#include "app/tools/design/scene_pages.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velunor::tools {

using base::fail;

namespace {

// Turns a set of tool arguments into a browser game folder. Execute fills one gameBrief with
// normalized values, walks the chosen level to prove that it can be finished, and only then
// resolves the folder and writes the files. The build functions are pure: they take the brief and
// return the text of a file, mostly by filling or prefixing an embedded template. The two level
// functions are the shared state in practice, because the same data feeds both the reachability
// walk and the JSON placed in the generated script. Dimension must be settled before engine, since
// the engine falls back on it.
std::string upper(std::string_view s) { return base::toUpperAscii(s); }

// Writes the brief as one line of JSON that the generated scripts assign to a constant. The canvas
// script gets the dimension, while the Phaser script is written without it. A test compares the
// whole text, so key order matters.
std::string compactBrief(const gameBrief& b, bool withDimension) {
  OJson o = OJson::object();
  o["artStyle"] = b.artStyle;
  o["controls"] = b.controls;
  if (withDimension) o["dimension"] = b.dimension;
  o["genre"] = b.genre;
  o["includeTouch"] = b.includeTouch;
  o["title"] = b.title;
  return base::json::write(o);
}

// Says whether a player centred at x, y overlaps a wall. A round player is tested as a circle of
// radius size, any other as a box with half side size.
bool touchesWall(const gameLevel& l, double x, double y) {
  for (const gameRect& w : l.walls) {
    if (l.round) {
      // Clamping the centre to the wall gives the wall's nearest point. For the wall from x 360 to
      // 470 and y 120 to 420, a centre at (345, 130) has nearest point (360, 130), 15 away, which
      // hits at radius 22. A centre inside the wall is its own nearest point, at distance zero.
      double nx = std::clamp(x, w.x, w.x + w.w), ny = std::clamp(y, w.y, w.y + w.h);
      if ((x - nx) * (x - nx) + (y - ny) * (y - ny) < l.size * l.size) return true;
    } else if (x + l.size > w.x && x - l.size < w.x + w.w && y + l.size > w.y && y - l.size < w.y + w.h) {
      // The comparisons are strict, so a box that only shares an edge with a wall does not hit it:
      // centre 288 with half side 24 ends at 312, exactly where the first Phaser wall begins.
      return true;
    }
  }
  return false;
}

// The reach means different things for the two shapes. For a circle it is the full distance
// between centres, and size plays no part. For a box it is added to the half side on each axis, so
// a Phaser pickup is taken within 24 + 14 = 38.
bool reaches(const gameLevel& l, double x, double y, gameSpot s, double reach) {
  if (l.round) return std::hypot(s.x - x, s.y - y) < reach;
  return std::abs(s.x - x) < l.size + reach && std::abs(s.y - y) < l.size + reach;
}

}  // namespace

// The level of the canvas and fps engines. Execute checks this data and buildGameEngineJS embeds
// it, so a change to a position here reaches both the check and the game.
gameLevel canvasGameLevel() {
  gameLevel l;
  l.start = {180, 180};
  // Setting round selects the circle rules in touchesWall and reaches, so size is a radius and
  // both reaches are centre distances.
  l.round = true, l.size = 22, l.edge = 40, l.pickupReach = 36, l.beaconReach = 62;
  l.walls = {{360, 120, 110, 300}, {680, 340, 260, 90}, {940, 110, 90, 260}};
  for (double x : {160, 290, 540, 660, 780, 880, 1110}) l.pickups.push_back({x, 150});
  for (double x : {160, 290, 420, 560, 700, 840, 980}) l.pickups.push_back({x, 470});
  l.beacon = {1100, 560};
  return l;
}

// The level of the Phaser engine, with the box rules: size is half a side, and both reaches are
// measured outward from the player's box.
gameLevel phaserGameLevel() {
  gameLevel l;
  l.start = {120, 140};
  l.round = false, l.size = 24, l.edge = 24, l.pickupReach = 14, l.beaconReach = 32;
  l.walls = {{312, 92, 96, 192}, {652, 342, 192, 96}, {932, 132, 96, 192}};
  for (double x : {220, 480, 600, 720, 840, 1100, 1200}) l.pickups.push_back({x, 170});
  for (double x : {180, 322, 464, 606, 748, 890, 1032}) l.pickups.push_back({x, 520});
  l.beacon = {1160, 620};
  return l;
}

// Floods the level from the start and returns what the player can never collect: pickups numbered
// from 1 in level order, then the beacon. An empty list means that the level can be finished. The
// walk uses the level's own shape and reach rules.
std::vector<std::string> unreachableInLevel(const gameLevel& l) {
  // Player centres on a grid finer than the thinnest wall, walked from the start in axis steps.
  const double step = 4;
  // The grid origin is moved back from the start in whole steps, so the start lies exactly on the
  // grid and no centre comes closer to the border than edge. With start 180 and edge 40, 35 steps
  // lead to 40; with start 50 and edge 24, 6 steps lead to 26.
  const double x0 = l.start.x - std::floor((l.start.x - l.edge) / step) * step;
  const double y0 = l.start.y - std::floor((l.start.y - l.edge) / step) * step;
  // The extra one counts both ends: a span of 100 in steps of 4 has 26 columns. Rounding down
  // keeps the last column inside the far margin.
  const int cols = int(std::floor((l.width - l.edge - x0) / step)) + 1;
  const int rows = int(std::floor((l.height - l.edge - y0) / step)) + 1;
  // If there are no columns or no rows the vector is empty, visit refuses the start, and
  // everything is reported as unreachable.
  std::vector<char> seen(size_t(std::max(0, cols * rows)), 0);
  // One flag for each pickup and a last one for the beacon. The elements are char because those of
  // a vector of bool have no |= operator.
  std::vector<char> got(l.pickups.size() + 1, 0);
  std::deque<std::pair<int, int>> todo;
  // Queues a cell the first time it is seen, if the player fits there. The bounds are tested
  // before the index is used, and the cell is marked before the wall test so that a blocked cell
  // is tested only once.
  auto visit = [&](int c, int r) {
    if (c < 0 || r < 0 || c >= cols || r >= rows || seen[size_t(r * cols + c)]) return;
    seen[size_t(r * cols + c)] = 1;
    if (touchesWall(l, x0 + c * step, y0 + r * step)) return;
    todo.emplace_back(c, r);
  };
  // The canvas start of (180, 180) becomes column 35, row 35. A start that touches a wall is not
  // queued, so the loop below never runs.
  visit(int(std::lround((l.start.x - x0) / step)), int(std::lround((l.start.y - y0) / step)));
  while (!todo.empty()) {
    auto [c, r] = todo.front();
    todo.pop_front();
    double x = x0 + c * step, y = y0 + r * step;
    // Flags are only ever added, so a pickup counts once any reachable centre comes near enough.
    for (size_t i = 0; i < l.pickups.size(); ++i) got[i] |= reaches(l, x, y, l.pickups[i], l.pickupReach);
    got.back() |= reaches(l, x, y, l.beacon, l.beaconReach);
    // Steps go along the axes only, so the walk cannot slip diagonally between two blocked cells.
    visit(c + 1, r), visit(c - 1, r), visit(c, r + 1), visit(c, r - 1);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < l.pickups.size(); ++i) {
    if (!got[i]) out.push_back(fmt::format("pickup {}", i + 1));
  }
  if (!got.back()) out.push_back("beacon");
  return out;
}

// Writes the level in the form that the generated scripts read as their level constant. A key
// renamed here must be renamed in the embedded scripts too.
std::string gameLevelJSON(const gameLevel& l) {
  // Starting from explicit arrays makes a level without walls or pickups write [] instead of null.
  OJson walls = OJson::array(), pickups = OJson::array();
  for (const gameRect& w : l.walls) walls.push_back({{"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}});
  for (const gameSpot& p : l.pickups) pickups.push_back({{"x", p.x}, {"y", p.y}});
  OJson o = {{"width", l.width},
             {"height", l.height},
             {"start", {{"x", l.start.x}, {"y", l.start.y}}},
             {"size", l.size},
             {"edge", l.edge},
             {"pickupReach", l.pickupReach},
             {"beaconReach", l.beaconReach},
             {"walls", walls},
             {"pickups", pickups},
             {"beacon", {{"x", l.beacon.x}, {"y", l.beacon.y}}}};
  return base::json::write(o);
}

// Makes a folder and package name from a title. Each listed character becomes one hyphen, runs are
// kept, and hyphens at the ends are cut: "My Game: Level 1?" gives "my-game--level-1". A title
// with nothing else left, such as "***", gets the fallback name.
std::string sanitizeGameProjectName(std::string_view title) {
  std::string s = base::toLowerUnicode(base::trim(title));
  for (char& c : s) {
    // The replaced characters are all ASCII, so going byte by byte never splits a UTF-8 sequence,
    // and "Été_2" keeps its accents.
    if (std::string_view(" _./\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  }
  size_t a = s.find_first_not_of('-');
  if (a == std::string::npos) return "velunor-game";
  size_t z = s.find_last_not_of('-');
  return s.substr(a, z - a + 1);
}

// Settles the mode as 2d, 3d or fps. The genre is consulted only when no dimension was given, so
// "2.5d" with the genre "shooter" is still 2d.
std::string normalizeGameDimension(std::string_view dimension, std::string_view genre) {
  std::string d = base::toLowerUnicode(base::trim(dimension));
  if (d == "2d" || d == "3d" || d == "fps") return d;
  if (d == "raycast" || d == "raycaster" || d == "first person" || d == "first-person") return "fps";
  if (d.empty()) {
    std::string g = base::toLowerUnicode(genre);
    // These match anywhere in the genre, so "First contact" also selects fps.
    for (std::string_view w : {"fps", "first", "shooter"}) {
      if (g.find(w) != std::string::npos) return "fps";
    }
  }
  return "2d";
}

// A named engine wins even over a dimension that suggests another. Anything else, including
// "auto", is chosen from the dimension, which must already be normalized because it is compared
// exactly.
std::string normalizeGameEngine(std::string_view engine, std::string_view dimension, std::string_view) {
  std::string e = base::toLowerUnicode(base::trim(engine));
  if (e == "fps" || e == "canvas" || e == "phaser") return e;
  return dimension == "fps" || dimension == "3d" ? "fps" : "phaser";
}

// Picks two colours from words in the art style. The first match wins, so "cosy horror" gets the
// horror colours.
std::string buildGameEngineCSS(const gameBrief& b) {
  std::string art = base::toLowerUnicode(b.artStyle);
  const char *accent = "#5eead4", *secondary = "#38bdf8";
  if (art.find("horror") != std::string::npos) {
    accent = "#f43f5e", secondary = "#f97316";
  } else if (art.find("fantasy") != std::string::npos) {
    accent = "#a7f3d0", secondary = "#fbbf24";
  } else if (art.find("cosy") != std::string::npos || art.find("pixel") != std::string::npos) {
    accent = "#facc15", secondary = "#34d399";
  }
  // The template is a runtime string, so its placeholders are not checked when compiling: literal
  // braces in it must be doubled, and the accent comes before the secondary colour.
  return fmt::format(fmt::runtime(embedded::design::game_css()),
                     accent, secondary);
}

// The title is escaped because it becomes text of the page.
std::string buildGameEngineIndex(const gameBrief& b) {
  std::string title = escape3DHTML(b.title);
  return fmt::format(fmt::runtime(embedded::design::canvas_index_html()),
                     title);
}

// The two constants come first because the script body relies on them. The body is appended rather
// than formatted, so its braces stay single.
std::string buildGameEngineJS(const gameBrief& b) {
  return "const brief = " + compactBrief(b, true) + ";\nconst level = " + gameLevelJSON(canvasGameLevel()) + ";\n" +
         std::string(embedded::design::canvas_game_js());
}

std::string buildPhaserGameIndex(const gameBrief& b) {
  std::string title = escape3DHTML(b.title);
  return fmt::format(fmt::runtime(embedded::design::phaser_index_html()),
                     title);
}

// The import leads the module, and "void brief" counts as a use of a constant that is otherwise
// only kept for reference.
std::string buildPhaserGameTS(const gameBrief& b) {
  return "import Phaser from \"phaser\";\n\n// The brief this starter was made from, kept for whoever extends it.\nconst brief = " +
         compactBrief(b, false) + ";\nvoid brief;\nconst level = " + gameLevelJSON(phaserGameLevel()) + ";\n" + std::string(embedded::design::phaser_main_ts());
}

// A Phaser project is described as 2D whatever the brief's dimension says, and the run
// instructions differ because it needs Vite.
std::string buildGameEngineReadme(const gameBrief& b) {
  bool phaser = b.engine == "phaser";
  std::string mode = phaser ? "2D" : upper(b.dimension);
  std::string run = phaser ? "Run `npm install` once, then `npm run dev` and open the Vite URL."
                           : "Open `index.html` in a browser.";
  return fmt::format(fmt::runtime(embedded::design::game_readme_md()),
                     b.title, b.genre, mode, upper(b.engine), b.controls, run);
}

// The name goes through the JSON string writer, since a title may hold characters such as a tab
// that the name rules leave in place.
std::string buildGameEnginePackage(const gameBrief& b) {
  std::string out = "{\n  \"name\": " + base::json::writeString(sanitizeGameProjectName(b.title)) +
                    ",\n  \"version\": \"1.0.0\",\n  \"private\": true,\n  \"type\": \"module\",\n"
                    "  \"scripts\": {\n    \"dev\": \"vite --host 127.0.0.1\",\n"
                    "    \"smoke\": \"echo Run npm run dev, then test movement, HUD, pickups, collisions, and resize.\"\n"
                    "  },\n  \"devDependencies\": {\n    \"vite\": \"^5.4.0\"\n  }";
  // The optional block brings its own leading comma, so the JSON stays valid with or without it.
  if (b.engine == "phaser") out += ",\n  \"dependencies\": {\n    \"phaser\": \"^3.90.0\"\n  }";
  return out + "\n}\n";
}

// Records the settled brief with a checklist for trying the game. Unlike the README it keeps the
// dimension as settled, so a Phaser project can say fps here.
std::string buildGameDesignJSON(const gameBrief& b) {
  OJson o = {
      {"artStyle", b.artStyle},
      {"controls", b.controls},
      {"dimension", b.dimension},
      {"engine", b.engine},
      {"genre", b.genre},
      {"includeTouch", b.includeTouch},
      {"smokeTests",
       {"Run npm install if the project uses Phaser, then npm run dev.",
        "Open index.html directly for Canvas/FPS projects, or the Vite dev URL for Phaser projects.",
        "Confirm the canvas renders a non-blank scene.", "Move the player with WASD or arrow keys.",
        "Check HUD score, health, timer, and objective text update.",
        "Resize the browser and confirm the game remains playable."}},
      {"title", b.title},
  };
  return base::json::write(o, {.escapeHtml = true, .indent = "  "}) + "\n";
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this source.
const std::string_view kGameTSConfig = embedded::design::phaser_tsconfig_json();

const std::string_view kGameViteConfig = embedded::design::phaser_vite_config_ts();

namespace {

class gameEngineBuilderTool final : public Tool {
 public:
  explicit gameEngineBuilderTool(FileAccessPolicy policy) : policy_(std::move(policy)) {}
  std::string Name() const override { return "game_engine_builder"; }
  std::string Description() const override {
    return fmt::format(
        "Scaffold a built-in Velunor game engine project in {}. Creates playable 2D, 3D-style, or FPS/raycast browser "
        "games with canvas rendering, controls, HUD, level data, assets placeholders, and smoke-test notes.",
        scopeDescription(policy_));
  }
  // Only the title is required. Execute supplies a default or a derived value for every other
  // field.
  OJson Schema() const override {
    return objectSchema(
        {
            {"outputDir", "string",
             "Folder where the playable game project should be created. Optional: if omitted, Velunor creates a clean "
             "folder from the game title in the current workspace."},
            {"title", "string", "Game title."},
            {"genre", "string",
             "Game genre, such as platformer, top-down adventure, arcade shooter, racing, puzzle, horror, or FPS."},
            {"dimension", "string",
             "Engine mode: 2d, 3d, or fps. FPS creates a built-in raycast-style first-person prototype without "
             "external dependencies."},
            {"engine", "string",
             "Engine foundation: auto, phaser, canvas, or fps. Phaser is best for polished 2D platformers, arcade, "
             "puzzle, and top-down games. Canvas/FPS is dependency-light and works offline."},
            {"artStyle", "string", "Visual style, such as neon arcade, cosy pixel, sci-fi, fantasy, horror, or realistic."},
            {"controls", "string",
             "Preferred controls summary. Defaults to WASD/arrow keys, mouse or space actions where relevant."},
            {"includeTouch", "boolean", "Whether to include mobile touch controls."},
        },
        {"title"});
  }

  // Everything that can be refused from the arguments alone is refused before the disk is touched.
  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    gameBrief b;
    b.title = base::trim(textArg(args, "title"));
    if (b.title.empty()) return fail("title is required");
    // Blank values get the default, but others are returned untrimmed, so "  puzzle  " keeps its
    // spaces in the result.
    auto asGiven = [&](const char* key, const char* def) {
      std::string v = textArg(args, key);
      return base::isBlank(v) ? std::string(def) : v;
    };
    b.genre = asGiven("genre", "arcade adventure");
    b.artStyle = asGiven("artStyle", "neon arcade");
    b.controls = asGiven("controls", "WASD or arrow keys to move, Space to boost or interact, mouse click to focus");
    b.includeTouch = boolValue(argValue(args, "includeTouch"));
    b.dimension = normalizeGameDimension(textArg(args, "dimension"), b.genre);
    b.engine = normalizeGameEngine(textArg(args, "engine"), b.dimension, b.genre);

    // A level that cannot be finished is a generator fault, never a file to hand over.
    auto missing = unreachableInLevel(b.engine == "phaser" ? phaserGameLevel() : canvasGameLevel());
    // Comes before any folder is made, so a refusal leaves nothing behind. The message lists the
    // names, such as "pickup 3, beacon".
    if (!missing.empty()) return fail("the level cannot be finished: unreachable " + base::join(missing, ", "));

    std::string dirArg = textArg(args, "outputDir");
    if (base::isBlank(dirArg)) dirArg = sanitizeGameProjectName(b.title);
    // A given folder and one derived from the title both pass through the policy here, so "../x"
    // is refused before anything is opened.
    auto dir = resolvePath(policy_, dirArg);
    if (!dir) return fail(dir.error());
    auto files = ScopedFiles::open(policy_);
    if (!files) return fail(files.error().wrap("create game project directory"));
    if (auto r = files->makeDirs(*dir + "/src", 0755); !r) return fail(r.error().wrap("create game project directory"));

    // The files that both kinds of project share; the engine's own files are put in front of them
    // below.
    std::vector<std::pair<std::string, std::string>> out = {
        {"src/style.css", buildGameEngineCSS(b)},
        {"README.md", buildGameEngineReadme(b)},
        {"package.json", buildGameEnginePackage(b)},
        {"game-design.json", buildGameDesignJSON(b)},
    };
    if (b.engine == "phaser") {
      out.insert(out.begin(), {{"index.html", buildPhaserGameIndex(b)}, {"src/main.ts", buildPhaserGameTS(b)},
                               {"tsconfig.json", std::string(kGameTSConfig)},
                               {"vite.config.ts", std::string(kGameViteConfig)}});
    } else {
      out.insert(out.begin(), {{"index.html", buildGameEngineIndex(b)}, {"src/game.js", buildGameEngineJS(b)}});
    }
    // Files are written in list order and the first failure ends the run, leaving those already
    // written in place. An existing file of the same name is replaced.
    for (const auto& [rel, data] : out) {
      std::string path = *dir + "/" + rel;
      if (auto r = files->makeDirs(base::path::dir(path), 0755); !r) {
        return fail(r.error().wrap(fmt::format("create {} directory", rel)));
      }
      if (auto r = files->replaceFile(path, data, 0644); !r) return fail(r.error().wrap("write " + rel));
    }

    // Both file sets contain index.html, so this entry holds for each engine.
    std::string entry = *dir + "/index.html";
    OJson result = {{"dimension", b.dimension},   {"engine", b.engine}, {"entry", entry},   {"genre", b.genre},
                    {"includeTouch", b.includeTouch}, {"outputDir", *dir}, {"title", b.title}};
    if (b.engine == "phaser") {
      // The Phaser summary does not call the game playable, because its packages must be installed
      // first.
      return ToolResult{std::move(result),
                        fmt::format("Created {} {} game starter {} at {}. To play it, run npm install, then npm run dev "
                                    "there and open the Vite URL.",
                                    upper(b.engine), upper(b.dimension), base::quote(b.title), *dir)};
    }
    return ToolResult{std::move(result), fmt::format("Created playable {} {} game starter {} at {}.", upper(b.engine),
                                                     upper(b.dimension), base::quote(b.title), *dir)};
  }

 private:
  // Used for the description, for resolving the folder and for opening the files, so all three
  // follow the same scope.
  FileAccessPolicy policy_;
};

}  // namespace

std::shared_ptr<Tool> NewGameEngineBuilderTool(const FileAccessPolicy& policy) {
  return std::make_shared<gameEngineBuilderTool>(policy);
}

// Registers the tool under the same string that Name returns, and builds it with the policy from
// the supplies.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"game_engine_builder", ToolGroup::Workspace, ToolCategory::General,
                 [](const ToolSupplies& s) { return NewGameEngineBuilderTool(s.Policy); }});
}

}  // namespace velunor::tools
