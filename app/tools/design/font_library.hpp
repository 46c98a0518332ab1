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
// The fonts a query names: all whose name, category, use or tone holds it whole; failing that, by
// its words, those naming a category choosing it and the others ranking by how many appear (in
// library order among equals). `words` are the words that took part.
struct FontQueryMatch {
  std::vector<OJson> fonts;
  std::vector<std::string> words;
};
FontQueryMatch matchFontQuery(const std::vector<OJson>& library, std::string_view query);

std::shared_ptr<Tool> NewFontLibraryTool();

}  // namespace velunor::tools
