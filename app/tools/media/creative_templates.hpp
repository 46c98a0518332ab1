#pragma once
// The built-in layout catalogue: the listings of video and poster templates, the video layout
// records and the pacing presets the video composer takes its defaults from.
#include <memory>
#include <string>
#include <string_view>

#include "app/tools/tool.hpp"

namespace velunor::tools {

// One video layout. The positions are ffmpeg expressions put into the filter graph unchanged.
struct videoTemplate {
  std::string Name;
  std::string Category;
  std::string TitleText;
  std::string SubtitleText;
  std::string AccentColor;
  std::string LogoPosition;
  std::string TitleX;
  std::string TitleY;
  std::string SubtitleX;
  std::string SubtitleY;
  int TitleFontSize;
  int SubtitleFontSize;
  std::string ScrollerPosition;
  std::string ScrollerColor;
  int ScrollerFontSize;
  int FlashFontSize;
};

// Pacing and text scale of a composition.
struct videoTimelinePreset {
  std::string Name;
  int MinDurationSeconds;
  int DefaultDurationSeconds;
  double FlashStartSeconds;
  double FlashDurationSeconds;
  std::string ScrollerPosition;
  double TitleScale;
  double SubtitleScale;
  double ScrollerScale;
};

// Fresh lists of {"name", "category", "bestFor"} entries, in catalogue order.
OJson videoTemplateCatalog();
OJson posterTemplateCatalog();

// The template a call names (by name first, else by category); cinematic-hero otherwise.
videoTemplate resolveVideoTemplate(std::string_view category, std::string_view name);
// The preset named by the call's preset, else the template's category, else its name; default
// otherwise.
videoTimelinePreset resolveVideoTimelinePreset(std::string_view category, std::string_view name,
                                               std::string_view preset);

std::shared_ptr<Tool> NewCreativeTemplateCatalogTool();

}  // namespace velunor::tools
