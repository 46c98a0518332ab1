// The font library: the built-in table, discovery, the merge and the tool's filters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tools/catalogue.hpp"
#include "app/tools/design/font_library.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Expects a string "name" in each element; a value of another type throws during the conversion.
Names names(const OJson& list) {
  Names out;
  for (const auto& e : list) out.push_back(e["name"]);
  return out;
}
Names names(const std::vector<OJson>& list) { return names(OJson(list)); }

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // Members are initialized in the order of their declaration, so `name_` must stay declared
  // before `old_`, which is looked up through it. An empty optional unsets the variable.
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(platform::lookupEnv(name_)) {
    value ? platform::setEnv(name_, *value) : platform::unsetEnv(name_);
  }
  // Guards of the same variable may be nested: they are destroyed in reverse order, so the inner
  // one puts back the outer one's value before the outer one restores the original.
  ~EnvVar() { old_ ? platform::setEnv(name_, *old_) : platform::unsetEnv(name_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A single byte is enough content, since discovery goes by file names. The function returns void
// because ASSERT_TRUE needs that; a failure leaves touch() but not the test that called it.
void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(platform::writeFileAtomic(path, "x"));
}

class Fonts : public ::testing::Test {
 protected:
  platform::TempDir windows;
  void SetUp() override {
    // Three of these count as fonts. "notes.txt" has the wrong extension, and "old.ttf" is a
    // folder that a flat search must neither list nor enter.
    for (const char* f : {"arial.ttf", "ARIALBD.TTF", "notes.txt", "Cambria.ttc", "old.ttf/inner.ttf"}) {
      touch(windows.path() + "/Fonts/" + f);
    }
  }
  // The fonts found depend on the environment at the time of the call, so set WINDIR through an
  // EnvVar before calling.
  static base::Result<ToolResult> run(const OJson& args) {
    return NewFontLibraryTool()->Execute(base::Context::background(), args);
  }
};

TEST(FontRules, CategoriesAndNames) {
  struct {
    const char *in, *want;
  } cats[] = {{"Monospace ", "mono"}, {"mono", "mono"}, {"SANS-serif", "sans"}, {"serif", "serif"},
              {"brand", "branding"},  {"Captions", "caption"}, {"display", "display"}, {"editorial", "editorial"},
              {" Fancy ", "fancy"},   {"", ""}};
  for (const auto& c : cats) EXPECT_EQ(normalizeFontCategory(c.in), c.want) << c.in;
  struct {
    const char *in, *want;
  } guesses[] = {{"consola", "mono"},   {"GOTHIC", "display"},   {"calibril", "caption"}, {"timesbd", "serif"},
                 {"seguiemj", "sans"},  {"SourceCodePro", "mono"}, {"ArialBlack", "display"},
                 {"Georgia Mono", "mono"}, {"DejaVuSans", "sans"},
                 {"DejaVuSerif", "serif"}, {"DejaVuSerif-Bold", "serif"}, {"DejaVuSerifCondensed-Italic", "serif"},
                 {"LiberationSerif-Regular", "serif"}, {"Microsoft Sans Serif", "sans"}, {"DejaVuSansMono", "mono"}};
  // The mixed names pin the order of the rules: "Georgia Mono" and "DejaVuSansMono" are mono
  // before other words are considered, and "Microsoft Sans Serif" must not become serif.
  for (const auto& c : guesses) EXPECT_EQ(categorizeFontName(c.in), c.want) << c.in;

  auto lib = defaultFontLibrary();
  ASSERT_EQ(lib.size(), 24u);
  EXPECT_EQ(lib.front()["name"], "Aptos");
  EXPECT_EQ(lib.back()["name"], "Verdana");
  EXPECT_TRUE(std::is_sorted(lib.begin(), lib.end(), [](const OJson& a, const OJson& b) {
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  }));
  // Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(lib.front().dump(),
            R"({"bestFor":"documents, interfaces, business decks","category":"sans","name":"Aptos","tone":"balanced, modern"})");
}

TEST_F(Fonts, DiscoveryAndMerge) {
  auto found = discoverFontsIn({{windows.path() + "/Fonts"}, false});
  // Byte order puts both capitalized names before "arial".
  EXPECT_EQ(names(found), (Names{"ARIALBD", "Cambria", "arial"}));
  EXPECT_EQ(found[0]["category"], "sans");
  EXPECT_EQ(found[0]["tone"], "system-discovered");
  EXPECT_EQ(found[0]["bestFor"], "local creative and document work");

  auto merged = mergeFontLibrary(defaultFontLibrary(), found);
  // 24 built-in fonts plus 3 found, less "arial" and "Cambria", which the table already has.
  ASSERT_EQ(merged.size(), 25u);
  EXPECT_EQ(merged[0]["name"], "ARIALBD");  // capitals sort first
  EXPECT_EQ(merged[1]["name"], "Aptos");
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(), [](const OJson& e) { return e["name"] == "arial"; }), 0);

  // Walked whole: sub-folders count, the first name in byte order wins, links to folders are not entered,
  // and the first folder with fonts decides.
  platform::TempDir tree;
  // "b/zed.ttf" repeats "a/Zed.otf" in another case, "Mono Code .TTF" has a blank to trim, ".ttf"
  // has no stem and "x.woff" is not an accepted type. That leaves three fonts.
  for (const char* f : {"a/Zed.otf", "b/zed.ttf", "b/c/Mono Code .TTF", "Bare.ttc", ".ttf", "x.woff"}) {
    touch(tree.path() + "/one/" + f);
  }
  // The link points to its own parent, so following it would lead back into the same tree again
  // and again.
  fs::create_directory_symlink(tree.path() + "/one", tree.path() + "/one/loop");
  touch(tree.path() + "/two/Other.ttf");
  // "none" does not exist and is passed over; "two" is not reached because "one" already yields
  // fonts.
  auto walked = discoverFontsIn({{tree.path() + "/none", tree.path() + "/one", tree.path() + "/two"}, true});
  EXPECT_EQ(names(walked), (Names{"Bare", "Mono Code", "Zed"}));
  EXPECT_EQ(walked[1]["category"], "mono");
  EXPECT_EQ(names(discoverFontsIn({{tree.path() + "/one"}, false})), (Names{"Bare"}));

  // A name that is a number and one of blanks both count as empty, so just " Arial " survives.
  std::vector<OJson> odd = {OJson{{"name", 5}}, OJson{{"name", "  "}}, OJson{{"name", " Arial "}}};
  EXPECT_EQ(mergeFontLibrary({}, odd).size(), 1u);
}

TEST_F(Fonts, FolderCandidates) {
  {
    // The inner block ends this guard before WINDIR is unset for the second half.
    EnvVar w("WINDIR", windows.path());
    auto c = fontFolderCandidates();
    EXPECT_EQ(c.folders, (Names{windows.path() + "/Fonts"}));
    EXPECT_FALSE(c.recursive);
    EXPECT_EQ(names(discoverSystemFonts()), (Names{"ARIALBD", "Cambria", "arial"}));
  }
  platform::TempDir data;
  EnvVar w("WINDIR", std::nullopt);
  EnvVar x("XDG_DATA_HOME", data.path());
  auto c = fontFolderCandidates();
  EXPECT_EQ(c.folders, (Names{data.path() + "/fonts", "/usr/local/share/fonts", "/usr/share/fonts"}));
  EXPECT_TRUE(c.recursive);
  // The first folder with fonts decides, so anything installed here would hide the system folder
  // whose fonts are expected below.
  if (!discoverFontsIn({{"/usr/local/share/fonts"}, true}).empty()) GTEST_SKIP() << "local fonts come first here";
  auto system = names(discoverSystemFonts());
  // Needs the DejaVu fonts on the machine running the test.
  EXPECT_THAT(system, ::testing::IsSupersetOf(Names{"DejaVuSans", "DejaVuSansMono"}));
  // From here on the user's folder yields a font, so the system fonts vanish from the result.
  touch(data.path() + "/fonts/nested/MyBrand.otf");
  EXPECT_EQ(names(discoverSystemFonts()), (Names{"MyBrand"}));
}

TEST_F(Fonts, ToolFiltersLimitsAndFallback) {
  EnvVar w("WINDIR", windows.path());
  auto all = run(OJson::object());
  ASSERT_TRUE(all);
  // The merged library of 25 fits within the default limit of 30, so nothing is cut.
  EXPECT_EQ(all->result["fonts"].size(), 25u);
  EXPECT_EQ(all->result["fonts"][0]["name"], "ARIALBD");
  EXPECT_EQ(all->result["fallback"], false);
  EXPECT_EQ(all->summary, "Found 25 fonts Velunor can use for text overlays, creative work, and UI styling.");
  std::vector<std::string> keys;
  for (const auto& [k, v] : all->result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"categories", "category", "fallback", "fonts", "ok", "query"}));
  EXPECT_EQ(all->result["categories"]["mono"], OJson({"Cascadia Code", "Consolas", "Courier New"}));

  struct Case {
    OJson max;
    size_t want;
  } limits[] = {{1, 5}, {500, 25}, {7.9, 7}, {"10", 25}, {-3, 5}, {true, 25}, {nullptr, 25}};
  // 1 and -3 are raised to 5, and 7.9 is cut to 7. "10" and true fall back to 30 and 500 is
  // lowered to 120, both above the 25 fonts there are. The null row leaves the argument out.
  for (const auto& c : limits) {
    OJson args = OJson::object();
    if (!c.max.is_null()) args["maxResults"] = c.max;
    auto r = run(args);
    EXPECT_EQ(r->result["fonts"].size(), c.want) << c.max.dump();
  }

  auto mono = run({{"category", "Monospace "}});
  EXPECT_EQ(mono->result["category"], "mono");
  EXPECT_EQ(names(mono->result["fonts"]), (Names{"Cascadia Code", "Consolas", "Courier New"}));

  auto brand = run({{"category", "brand"}});
  EXPECT_EQ(names(brand->result["fonts"]), (Names{"Century Gothic", "Copperplate Gothic", "Gill Sans MT"}));
  EXPECT_EQ(brand->result["fallback"], false);

  auto posters = run({{"query", " POSTERS "}});
  EXPECT_EQ(posters->result["query"], "posters");
  EXPECT_EQ(names(posters->result["fonts"]), (Names{"Franklin Gothic Medium", "Impact"}));
  EXPECT_EQ(posters->summary, "Matched 2 fonts for \"posters\".");

  auto serif = run({{"query", "serif"}, {"maxResults", 5}});
  // Asked for alone, "serif" matches as whole text, so the four fonts stay in library order.
  EXPECT_EQ(names(serif->result["fonts"]), (Names{"Cambria", "Garamond", "Georgia", "Times New Roman"}));

  // A query of several words keeps the words that name a category or appear in the table.
  const std::pair<const char*, Names> phrases[] = {
      {"elegant serif wedding", {"Georgia", "Cambria", "Garamond", "Times New Roman"}},
      {"Serif, for a wedding!", {"Cambria", "Garamond", "Georgia", "Times New Roman"}},
      {"monospace code terminal", {"Cascadia Code", "Consolas", "Courier New"}},
      {"bold logo", {"Copperplate Gothic", "Impact"}},
      {"elegant wedding", {"Georgia"}},
      {"clean sans serif", {"Segoe UI", "ARIALBD", "Aptos", "Arial", "Bahnschrift", "Tahoma", "Trebuchet MS", "Verdana"}},
  };
  // In "Serif, for a wedding!" the punctuation goes and no serif font is described by the other
  // words, so the category keeps library order. In "clean sans serif" the word "clean" lifts Segoe
  // UI to the top. "elegant wedding" names no category, so just the font it describes remains.
  for (const auto& [q, want] : phrases) {
    auto r = run({{"query", q}});
    ASSERT_TRUE(r);
    EXPECT_EQ(names(r->result["fonts"]), want) << q;
    EXPECT_EQ(r->result["fallback"], false) << q;
  }
  // The category word comes first in the summary, whatever its place in the query.
  EXPECT_EQ(run({{"query", "elegant serif wedding"}})->summary,
            "Matched 4 fonts for \"serif elegant\" (the words of \"elegant serif wedding\" that name fonts).");
  EXPECT_EQ(run({{"query", "velvet wedding"}})->result["fallback"], true);

  auto none = run({{"query", "zzz"}});
  EXPECT_EQ(none->result["ok"], true);
  EXPECT_EQ(none->result["fallback"], true);
  EXPECT_EQ(none->result["fonts"].size(), 25u);
  EXPECT_EQ(none->summary, "No fonts matched the filter; listed the first 25 fonts of the library instead.");
  // An unknown category empties the list, and the limit of 6 then applies to the fallback as well.
  auto volcano = run({{"category", "volcano"}, {"maxResults", 6}});
  EXPECT_EQ(volcano->result["fallback"], true);
  EXPECT_EQ(volcano->result["fonts"].size(), 6u);
  EXPECT_EQ(volcano->result["category"], "volcano");

  // An unreadable fonts folder leaves the built-in table.
  EnvVar gone("WINDIR", windows.path() + "/missing");
  auto builtIn = run(OJson::object());
  EXPECT_EQ(builtIn->result["fonts"].size(), 24u);
  EXPECT_EQ(builtIn->result["fonts"][0]["name"], "Aptos");

  const auto* entry = toolCatalogue().find("list_font_library");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Group, ToolGroup::Workspace);
  // Empty supplies are enough here, as the factory does not use them.
  EXPECT_EQ(entry->Make({})->Schema()["properties"]["maxResults"]["type"], "integer");
}

}  // namespace
}  // namespace velunor::tools
