#pragma once
// The game engine builder's pure parts: names, modes, foundations and the text of every file.
#include <string>
#include <string_view>

namespace velunor::tools {

struct gameBrief {
  std::string title, genre, dimension, engine, artStyle, controls;
  bool includeTouch = false;
};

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
