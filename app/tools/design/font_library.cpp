// "list_font_library": the fonts the model can name for text on videos, posters and documents.
#include "app/tools/design/font_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/tools/args.hpp"
#include "app/tools/catalogue.hpp"
#include "base/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::tools {

namespace fs = std::filesystem;

namespace {

OJson entry(std::string name, std::string category, std::string tone, std::string bestFor) {
  return {{"bestFor", std::move(bestFor)}, {"category", std::move(category)}, {"name", std::move(name)},
          {"tone", std::move(tone)}};
}

std::string textMember(const OJson& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void sortByName(std::vector<OJson>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const OJson& a, const OJson& b) { return textMember(a, "name") < textMember(b, "name"); });
}

// The names of a folder's entries in byte order; nothing when it cannot be listed.
std::vector<fs::directory_entry> listed(const std::string& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  if (ec) return {};
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

void collect(const std::string& dir, bool recursive, std::set<std::string>& seen, std::vector<OJson>& out) {
  for (const auto& e : listed(dir)) {
    std::error_code ec;
    std::string name = e.path().filename().string();
    if (e.is_directory(ec)) {
      // Linked folders are not entered, so a loop of links cannot hold the walk.
      if (recursive && !e.is_symlink(ec)) collect(e.path().string(), recursive, seen, out);
      continue;
    }
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = name.substr(dot);
    if (ext.find_first_of("/\\") != std::string::npos) continue;
    std::string lower = base::toLowerUnicode(ext);
    if (lower != ".ttf" && lower != ".otf" && lower != ".ttc") continue;
    std::string stem = base::trim(std::string_view(name).substr(0, dot));
    if (stem.empty() || !seen.insert(base::toLowerUnicode(stem)).second) continue;
    out.push_back(entry(stem, categorizeFontName(stem), "system-discovered", "local creative and document work"));
  }
}

}  // namespace

std::vector<OJson> defaultFontLibrary() {
  std::vector<OJson> list = {
      entry("Segoe UI", "sans", "clean, readable", "UI, captions, dashboards"),
      entry("Bahnschrift", "sans", "engineered, modern", "product UI, hero statements"),
      entry("Aptos", "sans", "balanced, modern", "documents, interfaces, business decks"),
      entry("Arial", "sans", "neutral", "fallback UI and general layouts"),
      entry("Verdana", "sans", "wide, readable", "small on-screen text and captions"),
      entry("Tahoma", "sans", "compact", "dense UI labels and settings panels"),
      entry("Trebuchet MS", "sans", "friendly", "marketing copy and web sections"),
      entry("Georgia", "serif", "editorial", "storytelling, articles, elegant headings"),
      entry("Times New Roman", "serif", "formal", "traditional docs and legal-style layouts"),
      entry("Cambria", "serif", "structured", "reports and polished documents"),
      entry("Garamond", "serif", "classic", "luxury, print-like presentations"),
      entry("Consolas", "mono", "technical", "code previews, terminals, developer UIs"),
      entry("Cascadia Code", "mono", "developer", "code snippets and terminal scenes"),
      entry("Courier New", "mono", "retro technical", "typewriter or debugging looks"),
      entry("Impact", "display", "loud, bold", "thumbnails, posters, big callouts"),
      entry("Franklin Gothic Medium", "display", "newsroom", "posters, titles, urgent overlays"),
      entry("Arial Black", "display", "heavy", "hero text, promos, punchy social assets"),
      entry("Copperplate Gothic", "branding", "premium", "logos, plaques, brand marks"),
      entry("Century Gothic", "branding", "geometric", "startup brands and landing pages"),
      entry("Palatino Linotype", "editorial", "refined", "books, long-form layouts, luxury copy"),
      entry("Book Antiqua", "editorial", "warm", "story-heavy decks and guides"),
      entry("Calibri", "caption", "soft", "subtitles, labels, everyday readable overlays"),
      entry("Candara", "caption", "humanist", "video lower thirds and clean overlays"),
      entry("Gill Sans MT", "branding", "confident", "identity work and polished editorial interfaces"),
  };
  sortByName(list);
  return list;
}

FontFolders fontFolderCandidates() {
  std::string windir = platform::getEnv("WINDIR");
  if (!base::isBlank(windir)) return {{windir + "/Fonts"}, false};
  FontFolders out{{}, true};
  std::string data = platform::xdgDataHome();
  if (!data.empty()) out.folders.push_back(data + "/fonts");
  out.folders.push_back("/usr/local/share/fonts");
  out.folders.push_back("/usr/share/fonts");
  return out;
}

std::vector<OJson> discoverFontsIn(const FontFolders& where) {
  for (const auto& dir : where.folders) {
    std::set<std::string> seen;
    std::vector<OJson> out;
    collect(dir, where.recursive, seen, out);
    if (!out.empty()) {
      sortByName(out);
      return out;
    }
  }
  return {};
}

std::vector<OJson> discoverSystemFonts() { return discoverFontsIn(fontFolderCandidates()); }

std::vector<OJson> mergeFontLibrary(const std::vector<OJson>& builtIn, const std::vector<OJson>& discovered) {
  std::vector<OJson> out;
  std::set<std::string> seen;
  for (const auto* list : {&builtIn, &discovered}) {
    for (const auto& e : *list) {
      std::string key = base::toLowerUnicode(base::trim(textMember(e, "name")));
      if (key.empty() || !seen.insert(key).second) continue;
      out.push_back(e);
    }
  }
  sortByName(out);
  return out;
}

std::string normalizeFontCategory(std::string_view text) {
  std::string v = base::toLowerUnicode(base::trim(text));
  if (v == "mono" || v == "monospace") return "mono";
  if (v == "sans" || v == "sans-serif") return "sans";
  if (v == "brand" || v == "branding") return "branding";
  if (v == "caption" || v == "captions") return "caption";
  return v;
}

std::string categorizeFontName(std::string_view name) {
  std::string n = base::toLowerUnicode(name);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return n.find(w) != std::string::npos; });
  };
  if (any({"code", "mono", "consol"})) return "mono";
  if (any({"garamond", "cambria", "times", "georgia", "palatino"})) return "serif";
  // DejaVu Serif, Liberation Serif, Noto Serif and their weights; "Sans Serif" stays sans.
  if (any({"serif"}) && !any({"sans"})) return "serif";
  if (any({"impact", "black", "gothic", "display"})) return "display";
  if (any({"caption", "candara", "calibri"})) return "caption";
  return "sans";
}

namespace {

class fontLibraryTool final : public Tool {
 public:
  std::string Name() const override { return "list_font_library"; }
  std::string Description() const override {
    return "List the built-in font library Velunor can lean on for video text, posters, brand work, thumbnails, "
           "logos, captions, UI mockups, and document styling.";
  }
  OJson Schema() const override {
    return objectSchema({
        {"query", "string",
         "Optional font name, style, or use case to filter by, such as cinematic, bold, logo, modern, serif, mono, or "
         "caption."},
        {"category", "string", "Optional font category such as sans, serif, mono, display, editorial, caption, or branding."},
        {"maxResults", "integer", "Maximum number of fonts to return. Defaults to 30."},
    });
  }

  base::Result<ToolResult> Execute(const base::Context&, const OJson& args) override {
    std::string query = base::toLowerUnicode(base::trim(textArg(args, "query")));
    std::string category = normalizeFontCategory(textArg(args, "category"));
    int64_t limit = truncatedInt(argValue(args, "maxResults")).value_or(30);
    limit = std::clamp<int64_t>(limit, 5, 120);

    std::vector<OJson> library = defaultFontLibrary();
    if (auto found = discoverSystemFonts(); !found.empty()) library = mergeFontLibrary(library, found);

    std::vector<OJson> fonts;
    for (const auto& e : library) {
      if (static_cast<int64_t>(fonts.size()) >= limit) break;
      if (!category.empty() && normalizeFontCategory(textMember(e, "category")) != category) continue;
      if (!query.empty()) {
        std::string text = base::toLowerUnicode(textMember(e, "name") + " " + textMember(e, "category") + " " +
                                                textMember(e, "bestFor") + " " + textMember(e, "tone"));
        if (text.find(query) == std::string::npos) continue;
      }
      fonts.push_back(e);
    }
    bool fallback = fonts.empty();
    if (fallback) {
      size_t n = std::min<size_t>(static_cast<size_t>(limit), library.size());
      fonts.assign(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(n));
    }

    OJson categories = OJson::object();
    std::vector<std::string> order;
    for (const auto& e : fonts) order.push_back(textMember(e, "category"));
    std::sort(order.begin(), order.end());
    for (const auto& c : order) categories[c] = OJson::array();
    for (const auto& e : fonts) categories[textMember(e, "category")].push_back(textMember(e, "name"));

    std::string summary;
    if (fallback) {
      summary = fmt::format("No fonts matched the filter; listed the first {} fonts of the library instead.", fonts.size());
    } else if (!query.empty()) {
      summary = fmt::format("Matched {} fonts for {}.", fonts.size(), base::quote(query));
    } else {
      summary = fmt::format("Found {} fonts Velunor can use for text overlays, creative work, and UI styling.", fonts.size());
    }
    OJson result = {{"categories", std::move(categories)},
                    {"category", category},
                    {"fallback", fallback},
                    {"fonts", std::move(fonts)},
                    {"ok", true},
                    {"query", query}};
    return ToolResult{std::move(result), std::move(summary)};
  }
};

}  // namespace

std::shared_ptr<Tool> NewFontLibraryTool() { return std::make_shared<fontLibraryTool>(); }

VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"list_font_library", ToolGroup::Workspace, [](const ToolSupplies&) { return NewFontLibraryTool(); }});
}

}  // namespace velunor::tools
