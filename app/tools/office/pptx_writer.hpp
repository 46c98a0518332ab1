#pragma once
// Presentation decks as PowerPoint packages: every part is fixed text with a few escaped values.
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/file_access.hpp"
#include "base/error.hpp"

namespace velunor::tools {

struct presentationSlide {
  std::string Title;
  std::string Content;
  std::vector<std::string> Bullets;
};

struct presentationParagraph {
  std::string Text;
  bool Bullet = false;
};

// The parts of the package in the order they are written ([Content_Types].xml first), for an
// opening slide of the title and subtitle followed by `slides`.
std::vector<std::pair<std::string, std::string>> buildPPTXParts(std::string_view title, std::string_view subtitle,
                                                                std::string_view theme,
                                                                const std::vector<presentationSlide>& slides,
                                                                std::string_view timestamp);
// Writes the package at `path` through the scope: built whole in memory, then put in place over
// any file there (a failure leaves that file as it was).
base::Result<> writePresentationDeckPPTX(const ScopedFiles& files, const std::string& path, std::string_view title,
                                         std::string_view subtitle, std::string_view theme,
                                         const std::vector<presentationSlide>& slides);

std::string buildPPTXTheme(std::string_view theme);
std::string buildPPTXSlideXML(std::string_view title, std::string_view content, const std::vector<std::string>& bullets,
                              int number);

}  // namespace velunor::tools
