#pragma once
// The font library: 24 built-in fonts merged with the font files found on this machine.
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/tool.hpp"

namespace velunor::tools {

// Entries are {"bestFor", "category", "name", "tone"}; every list is sorted by name, byte-wise.
std::vector<OJson> defaultFontLibrary();
// Where discovery looks, in order, and whether sub-folders count: $WINDIR/Fonts alone (flat) when
// WINDIR is set, else the user's, the local and the system font folders (walked whole).
struct FontFolders {
  std::vector<std::string> folders;
  bool recursive = false;
};
FontFolders fontFolderCandidates();
// The first folder that yields any .ttf, .otf or .ttc file gives the entries.
std::vector<OJson> discoverFontsIn(const FontFolders& where);
std::vector<OJson> discoverSystemFonts();
std::vector<OJson> mergeFontLibrary(const std::vector<OJson>& builtIn, const std::vector<OJson>& discovered);
std::string normalizeFontCategory(std::string_view text);
std::string categorizeFontName(std::string_view name);

std::shared_ptr<Tool> NewFontLibraryTool();

}  // namespace velunor::tools
