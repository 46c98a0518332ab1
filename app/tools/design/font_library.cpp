// "list_font_library": the fonts the model can name for text on videos, posters and documents.
#include "app/tools/design/font_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

// Keys are given in alphabetical order, and FontRules.CategoriesAndNames compares the dumped text
// of an entry, so reordering them here fails that test.
OJson entry(std::string name, std::string category, std::string tone, std::string bestFor) {
  return {{"bestFor", std::move(bestFor)}, {"category", std::move(category)}, {"name", std::move(name)},
          {"tone", std::move(tone)}};
}

// A member that is absent or not a string reads as the empty text, so {"name": 5} counts as
// nameless and mergeFontLibrary drops it.
std::string textMember(const OJson& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compares bytes, so capitals come before small letters: "ARIALBD", "Aptos", "arial".
// matchFontQuery relies on this order when fonts score the same.
void sortByName(std::vector<OJson>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const OJson& a, const OJson& b) { return textMember(a, "name") < textMember(b, "name"); });
}

// The names of a folder's entries in byte order; nothing when it cannot be listed.
std::vector<fs::directory_entry> listed(const std::string& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // The error_code forms keep a missing or forbidden folder from throwing. A walk that fails
  // midway loses what it had gathered, so callers get a whole listing or an empty one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  if (ec) return {};
  // The file system gives entries in no fixed order. Sorting them makes it predictable which of
  // two equally named fonts collect() keeps.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

// Walks depth-first in byte order and adds an entry for each font file whose name is new. `seen`
// and `out` are shared by the whole recursion, so with a/Zed.otf and b/zed.ttf the folder "a" is
// entered first and "Zed" is the spelling kept. Files are judged by name alone and not opened.
void collect(const std::string& dir, bool recursive, std::set<std::string>& seen, std::vector<OJson>& out) {
  for (const auto& e : listed(dir)) {
    std::error_code ec;
    std::string name = e.path().filename().string();
    // Folders are sorted out before the extension is looked at, so a folder called "old.ttf" is
    // not taken for a font, even in a flat search.
    if (e.is_directory(ec)) {
      // Linked folders are not entered, so a loop of links cannot hold the walk.
      if (recursive && !e.is_symlink(ec)) collect(e.path().string(), recursive, seen, out);
      continue;
    }
    // The last dot splits the name, so dots within a font's name stay in its stem.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = name.substr(dot);
    if (ext.find_first_of("/\\") != std::string::npos) continue;
    std::string lower = base::toLowerUnicode(ext);
    if (lower != ".ttf" && lower != ".otf" && lower != ".ttc") continue;
    std::string stem = base::trim(std::string_view(name).substr(0, dot));
    // The emptiness test comes first so that a file named just ".ttf" leaves no trace in `seen`.
    // The key is lower-cased while the entry keeps the file's own spelling.
    if (stem.empty() || !seen.insert(base::toLowerUnicode(stem)).second) continue;
    out.push_back(entry(stem, categorizeFontName(stem), "system-discovered", "local creative and document work"));
  }
}

}  // namespace

// The words of category, tone and use are also what queries search: "posters" finds Impact and
// Franklin Gothic Medium through their uses. Rewording a row therefore changes search results.
// Names must differ in more than case, or mergeFontLibrary drops the later one.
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
  // A WINDIR of nothing but blanks counts as unset.
  if (!base::isBlank(windir)) return {{windir + "/Fonts"}, false};
  FontFolders out{{}, true};
  std::string data = platform::xdgDataHome();
  // Without this test an empty data home would turn into the folder "/fonts".
  if (!data.empty()) out.folders.push_back(data + "/fonts");
  out.folders.push_back("/usr/local/share/fonts");
  out.folders.push_back("/usr/share/fonts");
  return out;
}

// A missing folder lists nothing and is passed over just like one without fonts. The early return
// means folders are not combined: a single MyBrand.otf in the user's folder hides the fonts of
// both system folders.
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

// The built-in list goes first, so its described entry wins over a discovered file of the same
// name. Names are compared trimmed and lower-cased, but the entry is copied unchanged. "arial"
// from disk is dropped for "Arial", while "ARIALBD" is another name and is added.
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

// Both sides of a comparison pass through here, so "monospace" in a request meets "mono" in the
// table. Unknown categories come back trimmed and lower-cased, and empty text stays empty, which
// Execute takes as no category filter.
std::string normalizeFontCategory(std::string_view text) {
  std::string v = base::toLowerUnicode(base::trim(text));
  if (v == "mono" || v == "monospace") return "mono";
  if (v == "sans" || v == "sans-serif") return "sans";
  if (v == "brand" || v == "branding") return "branding";
  if (v == "caption" || v == "captions") return "caption";
  return v;
}

// Looks for telling words anywhere in the name, and the first rule that fits wins, so their order
// matters: "Georgia Mono" is mono although it holds "georgia". A name without such a word, like
// "seguiemj", is sans.
std::string categorizeFontName(std::string_view name) {
  std::string n = base::toLowerUnicode(name);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return n.find(w) != std::string::npos; });
  };
  if (any({"code", "mono", "consol"})) return "mono";
  if (any({"garamond", "cambria", "times", "georgia", "palatino"})) return "serif";
  // DejaVu Serif, Liberation Serif, Noto Serif and their weights; "Sans Serif" stays sans.
  if (any({"serif"}) && !any({"sans"})) return "serif";
  // This comes after the serif rules, so a serif name that also holds "display" stays serif.
  if (any({"impact", "black", "gothic", "display"})) return "display";
  if (any({"caption", "candara", "calibri"})) return "caption";
  return "sans";
}

namespace {

// A word of a query describes a font when it starts a word of its text; short ones ("for", "a")
// only as whole words.
bool describes(std::string_view text, std::string_view word) {
  // Bytes with the high bit set belong to UTF-8 characters beyond ASCII and count as letters, so a
  // match cannot begin or end inside such a word. The cast is needed because isalnum is undefined
  // for negative values.
  auto isLetter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); };
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (at > 0 && isLetter(text[at - 1])) continue;
    size_t end = at + word.size();
    // Four bytes or more may be the start of a longer word: "logo" fits "logos". Shorter ones must
    // end where the word ends, so "art" does not fit "articles".
    if (word.size() >= 4 || end == text.size() || !isLetter(text[end])) return true;
  }
  return false;
}

}  // namespace

// Tries the whole query as one piece of text first and goes by single words only when that finds
// nothing. The members are joined by blanks, so "consolas mono" matches across name and category.
FontQueryMatch matchFontQuery(const std::vector<OJson>& library, std::string_view rawQuery) {
  std::string query = base::toLowerUnicode(base::trim(rawQuery));
  auto textOf = [](const OJson& e) {
    return base::toLowerUnicode(textMember(e, "name") + " " + textMember(e, "category") + " " + textMember(e, "bestFor") +
                                " " + textMember(e, "tone"));
  };
  FontQueryMatch out;
  for (const auto& e : library) {
    if (textOf(e).find(query) != std::string::npos) out.fonts.push_back(e);
  }
  // An empty query is contained in every text, so it returns the library as it is.
  if (!out.fonts.empty() || query.empty()) {
    out.words = {query};
    return out;
  }

  // Several words ("elegant serif wedding"): those naming a category choose it, the others count
  // where they appear; words no font knows are left out rather than emptying the list.
  std::set<std::string> categories;
  std::vector<std::string> words;
  for (auto w : base::fields(query)) {
    // Punctuation is cut from both ends only: "Serif," becomes "serif", while "sans-serif" keeps
    // its hyphen and still normalizes to sans.
    std::string word(w);
    while (!word.empty() && std::string_view(",;.!?()\"'").find(word.back()) != std::string_view::npos) word.pop_back();
    while (!word.empty() && std::string_view(",;.!?()\"'").find(word.front()) != std::string_view::npos) word.erase(0, 1);
    if (word.empty()) continue;
    std::string cat = normalizeFontCategory(word);
    // A word is a category only if a font of the given library has that category. Execute passes a
    // list already narrowed by its own category argument, so with "mono" chosen there, "serif" in
    // the query is an ordinary word.
    bool isCategory = std::any_of(library.begin(), library.end(),
                                  [&](const OJson& e) { return normalizeFontCategory(textMember(e, "category")) == cat; });
    // In "sans serif" the second word takes neither branch and disappears. This depends on word
    // order: "serif sans" selects both categories.
    if (isCategory && !(cat == "serif" && categories.contains("sans"))) {  // "sans serif" names sans
      categories.insert(cat);
      out.words.push_back(word);
    } else if (!isCategory) {
      words.push_back(word);
    }
  }
  // The pointers refer to the caller's library, which must stay unchanged until the fonts are
  // copied out below.
  std::vector<std::pair<size_t, const OJson*>> scored;
  for (const auto& e : library) {
    if (!categories.empty() && !categories.contains(normalizeFontCategory(textMember(e, "category")))) continue;
    std::string text = textOf(e);
    // Counts query words, not occurrences in the text, so a font gains one point for a word
    // however often it holds it.
    size_t hits = static_cast<size_t>(
        std::count_if(words.begin(), words.end(), [&](const std::string& w) { return describes(text, w); }));
    scored.emplace_back(hits, &e);
  }
  size_t best = 0;
  for (const auto& [hits, e] : scored) best = std::max(best, hits);
  // Category words are already in `out.words`, so "elegant serif wedding" is reported as "serif
  // elegant". The word "wedding" describes none of the fonts still in the running and is left out.
  if (best > 0) {
    for (const auto& w : words) {
      bool known = std::any_of(scored.begin(), scored.end(), [&](const auto& s) {
        return describes(textOf(*s.second), w);
      });
      if (known) out.words.push_back(w);
    }
    // Must be stable: Georgia moves up for "elegant", while Cambria, Garamond and Times New Roman,
    // all at zero, keep their library order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  // With neither a category nor a describing word, the font list stays empty, which makes Execute
  // fall back.
  if (categories.empty() && best == 0) return out;
  // A named category keeps all its fonts, the ones the other words describe first.
  for (const auto& [hits, e] : scored) {
    if (!categories.empty() || hits > 0) out.fonts.push_back(*e);
  }
  return out;
}

namespace {

// Holds no state: each call reads the font folders again, so a newly installed font shows up in
// the next answer.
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
    // Fractions are cut, 7.9 giving 7, and values that are not numbers, such as "10" or true,
    // count as absent. The clamp then turns 1 or -3 into 5 and 500 into 120.
    int64_t limit = truncatedInt(argValue(args, "maxResults")).value_or(30);
    limit = std::clamp<int64_t>(limit, 5, 120);

    std::vector<OJson> library = defaultFontLibrary();
    if (auto found = discoverSystemFonts(); !found.empty()) library = mergeFontLibrary(library, found);

    // A copy, because the fallback below needs the unfiltered library.
    std::vector<OJson> pool = library;
    std::vector<std::string> used;
    if (!category.empty()) {
      std::erase_if(pool, [&](const OJson& e) { return normalizeFontCategory(textMember(e, "category")) != category; });
    }
    if (!query.empty()) {
      FontQueryMatch match = matchFontQuery(pool, query);
      pool = std::move(match.fonts);
      used = std::move(match.words);
    }
    std::vector<OJson> fonts;
    for (auto& e : pool) {
      if (static_cast<int64_t>(fonts.size()) >= limit) break;
      fonts.push_back(std::move(e));
    }
    // The limit is at least 5, so an empty list here means that the filters left nothing, not that
    // the limit cut everything.
    bool fallback = fonts.empty();
    if (fallback) {
      size_t n = std::min<size_t>(static_cast<size_t>(limit), library.size());
      fonts.assign(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(n));
    }

    OJson categories = OJson::object();
    std::vector<std::string> order;
    for (const auto& e : fonts) order.push_back(textMember(e, "category"));
    std::sort(order.begin(), order.end());
    // All arrays are created before any name goes in, because a category shared by several fonts
    // is assigned an empty array once for each of them. Creating the keys in sorted order also
    // fixes their order in the result.
    for (const auto& c : order) categories[c] = OJson::array();
    for (const auto& e : fonts) categories[textMember(e, "category")].push_back(textMember(e, "name"));

    std::string summary;
    if (fallback) {
      summary = fmt::format("No fonts matched the filter; listed the first {} fonts of the library instead.", fonts.size());
    } else if (!query.empty()) {
      std::string words = base::join(used, " ");
      // A match on the whole query reports the query itself as its words. The longer sentence
      // appears when words were dropped or reordered. Both texts are trimmed and lower-cased, so
      // they can be compared directly.
      summary = words == query ? fmt::format("Matched {} fonts for {}.", fonts.size(), base::quote(query))
                               : fmt::format("Matched {} fonts for {} (the words of {} that name fonts).", fonts.size(),
                                             base::quote(words), base::quote(query));
    } else {
      summary = fmt::format("Found {} fonts Velunor can use for text overlays, creative work, and UI styling.", fonts.size());
    }
    // `fonts` is moved away here, so the summary, which needs its size, has to be built before. A
    // fallback still reports "ok" and echoes the requested category and query.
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

// The factory ignores its supplies because the tool takes neither a file policy nor a clock.
VELUNOR_TOOL_ENTRIES(catalogue) {
  catalogue.add({"list_font_library", ToolGroup::Workspace, ToolCategory::General, [](const ToolSupplies&) { return NewFontLibraryTool(); }});
}

}  // namespace velunor::tools
