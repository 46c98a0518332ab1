#pragma once
// The 28 built-in 3D scene templates and the pure rules around them: which template a request
// gets, layout and export-format names, source kinds and the page colours.
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

struct velunor3DSceneTemplate {
  std::string ID;
  std::string Name;
  std::string Category;
  std::vector<std::string> BestFor;
  std::string Layout;
  std::string Style;
  std::string Mood;
  std::string Camera;
  std::string Theme;
  std::string Environment;
  std::string Description;
};

// The template as JSON, its members in declaration order.
OJson templateJSON(const velunor3DSceneTemplate& t);

// The catalogue, freshly built, in its fixed order.
std::vector<velunor3DSceneTemplate> velunor3DSceneTemplates();
velunor3DSceneTemplate select3DSceneTemplate(std::string_view templateID, std::string_view title,
                                             std::string_view style, std::string_view caption,
                                             std::string_view layout);
// The trimmed value, or the fallback unchanged when that is empty.
std::string defaultString(std::string_view value, std::string_view fallback);
std::string normalize3DLayout(std::string_view value);
std::string normalize3DExportFormat(std::string_view value);
std::string classify3DAsset(std::string_view path);

struct threeDTokens {
  std::string accent, accentSoft, bgA, bgB;
};
threeDTokens threeDThemeTokens(std::string_view style, const velunor3DSceneTemplate& t);

}  // namespace velunor::tools
