#pragma once
// The game engine builder's pure parts: names, modes, foundations and the text of every file.
#include <string>
#include <string_view>
#include <vector>

namespace velunor::tools {

struct gameBrief {
  std::string title, genre, dimension, engine, artStyle, controls;
  bool includeTouch = false;
};

// One level's layout in world pixels, with the collision rules of the game that plays it.
struct gameRect {
  double x, y, w, h;
};
struct gameSpot {
  double x, y;
};
struct gameLevel {
  double width = 1280, height = 720;
  gameSpot start{};
  bool round = true;   // the player is a circle of radius `size`, else a box of half-size `size`
  double size = 0;
  double edge = 0;     // closest the player's centre comes to the world's edge
  double pickupReach = 0, beaconReach = 0;  // centre distance (round) or half-size of the box (box)
  std::vector<gameRect> walls;
  std::vector<gameSpot> pickups;
  gameSpot beacon{};
};
gameLevel canvasGameLevel();
gameLevel phaserGameLevel();
// What the player cannot reach from the start ("pickup 3", "beacon"), walking the level's grid.
std::vector<std::string> unreachableInLevel(const gameLevel& level);
std::string gameLevelJSON(const gameLevel& level);

std::string sanitizeGameProjectName(std::string_view title);
// "2d", "3d" or "fps".
std::string normalizeGameDimension(std::string_view dimension, std::string_view genre);
// "canvas", "fps" or "phaser".
std::string normalizeGameEngine(std::string_view engine, std::string_view dimension, std::string_view genre);

std::string buildGameEngineIndex(const gameBrief& b);
std::string buildGameEngineCSS(const gameBrief& b);
std::string buildGameEngineJS(const gameBrief& b);
std::string buildGameEngineReadme(const gameBrief& b);
std::string buildGameEnginePackage(const gameBrief& b);
std::string buildPhaserGameIndex(const gameBrief& b);
std::string buildPhaserGameTS(const gameBrief& b);
std::string buildGameDesignJSON(const gameBrief& b);
extern const std::string_view kGameTSConfig;
extern const std::string_view kGameViteConfig;

}  // namespace velunor::tools
