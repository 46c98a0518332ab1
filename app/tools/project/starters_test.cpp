/*
 * Runs the web app and webview app starter tools in a temporary folder, then reads the written
 * files back. The texts passed in hold characters that mean something in HTML, JSX, JSON,
 * JavaScript, Kotlin or XML, so the expected strings show how each file format has to quote them.
 * Both tests go from accepted arguments to refused ones and compare refusal messages word for
 * word. Calls within a test share one folder, so an output folder named twice holds the files of
 * the later call.
 */
#include "app/tools/project/starters.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace velunor::tools {
namespace {

class Starters : public ::testing::Test {
 protected:
  base::Result<ToolResult> run(const std::shared_ptr<Tool>& t, const OJson& args) {
    return t->Execute(base::Context::background(), args);
  }
  // An unreadable file gives "<missing>", so a search for expected text fails as an ordinary
  // check. A search for text that must be absent would pass on it, so such checks come after one
  // that finds something in the same file.
  std::string read(const std::string& rel) { return platform::readFile(dir_.file(rel)).value_or("<missing>"); }
  // Relative output folders land under dir_, while a path such as /etc/x lies outside it and is
  // refused.
  FileAccessPolicy policy() { return {dir_.path(), false}; }
  platform::TempDir dir_;
};

TEST_F(Starters, WebApp) {
  auto tool = NewWebAppStarterTool(policy());
  // The padded, capitalised type must come back as "dashboard", which also selects the
  // three-column grid checked below.
  auto r = run(tool, {{"outputDir", "site"}, {"name", "My App"}, {"title", "<b>Shop</b> {x}"}, {"type", " Dashboard "}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["files"].size(), 17u);
  EXPECT_EQ(r->result["type"], "dashboard");
  for (const auto& f : r->result["files"]) EXPECT_TRUE(platform::fileExists(f.get<std::string>())) << f;
  EXPECT_TRUE(platform::fileExists(dir_.file("site/src/components/ui/badge.tsx")));
  auto pkg = base::json::parseOrdered(read("site/package.json"));
  ASSERT_TRUE(pkg);
  EXPECT_EQ((*pkg)["name"], "my-app");
  // Braces mean nothing in HTML and stay as they are here; in App.tsx the same title needs them as
  // character references.
  EXPECT_NE(read("site/index.html").find("<h1>&lt;b&gt;Shop&lt;/b&gt; {x}</h1>"), std::string::npos);
  // The page is also Vite's entry: the static preview sits in #root, which the React app replaces,
  // and the preview's own files are left out of the build.
  std::string index = read("site/index.html");
  size_t entry = index.find("<script type=\"module\" src=\"/src/main.tsx\"></script>");
  ASSERT_NE(entry, std::string::npos) << index;
  // A missing #root gives npos, the largest size_t, so this comparison fails then too.
  EXPECT_LT(index.find("<div id=\"root\">"), entry);
  EXPECT_NE(read("site/src/main.tsx").find("document.getElementById(\"root\")"), std::string::npos);
  EXPECT_NE(read("site/vite.config.ts").find("plugins: [react(), withoutPreviewShell]"), std::string::npos);
  std::string app = read("site/src/App.tsx");
  EXPECT_NE(app.find("&lt;b&gt;Shop&lt;/b&gt; &#123;x&#125;"), std::string::npos);
  EXPECT_EQ(app.find("<b>"), std::string::npos);
  EXPECT_NE(read("site/preview.css").find("grid-template-columns: repeat(3, minmax(0, 1fr))"), std::string::npos);
  EXPECT_NE(read("site/preview.js").find("const appName = \"My App\";"), std::string::npos);

  // Names that Go-style quoting would break still give valid JSON and JavaScript.
  r = run(tool, {{"outputDir", "site"}, {"name", "Tab\there \x01 \"q\" </script>"}, {"accent", "#123456"}});
  ASSERT_TRUE(r);
  auto again = base::json::parseOrdered(read("site/package.json"));
  ASSERT_TRUE(again) << read("site/package.json");
  // Lower-casing and turning the three spaces into hyphens are the only changes: the tab, the
  // control character and the quotes survive, so the JSON writer has to escape them.
  EXPECT_EQ((*again)["name"], "tab\there-\x01-\"q\"-</script>");
  std::string js = read("site/preview.js");
  // Cuts out the string literal between "const appName = " and the first ";\n". This counts on the
  // declaration being the first text in preview.js.
  auto line = js.substr(std::string("const appName = ").size(), js.find(";\n") - std::string("const appName = ").size());
  EXPECT_EQ(*base::json::parseOrdered(line), "Tab\there \x01 \"q\" </script>");
  EXPECT_NE(read("site/preview.css").find("--accent: #123456;"), std::string::npos);
  EXPECT_NE(read("site/preview.css").find("repeat(auto-fit, minmax(240px, 1fr))"), std::string::npos);

  // The accent colours the React app's theme too: its primary colour, the focus ring and the
  // buttons, with a label that reads on it.
  const struct {
    const char* accent;
    // Worked for "#0ae": it widens to #00aaee, or 0, 170, 238. Lightness is half of 238/255, 47%;
    // saturation is 100% as the smallest channel is 0; hue is 60 * (4 - 170/238), about 197.
    const char* primary;
    // The dark red takes the near-white label (98% lightness); the yellow and the bright blue take
    // the dark one (11.2%).
    const char* label;
  } accents[] = {{"#E11D48", "347 77% 50%", "210 40% 98%"}, {"facc15", "48 96% 53%", "222.2 47.4% 11.2%"},
                 {"#0ae", "197 100% 47%", "222.2 47.4% 11.2%"}};
  for (const auto& a : accents) {
    ASSERT_TRUE(run(tool, {{"outputDir", "tinted"}, {"name", "Boulangerie Zoé"}, {"accent", a.accent}})) << a.accent;
    std::string css = read("tinted/src/index.css");
    EXPECT_NE(css.find(std::string("--primary: ") + a.primary + ";"), std::string::npos) << css;
    EXPECT_NE(css.find(std::string("--ring: ") + a.primary + ";"), std::string::npos) << css;
    EXPECT_NE(css.find(std::string("--primary-foreground: ") + a.label + ";"), std::string::npos) << css;
  }
  EXPECT_NE(read("tinted/src/components/ui/button.tsx").find("bg-primary text-primary-foreground"), std::string::npos);
  EXPECT_EQ(read("tinted/src/components/ui/button.tsx").find("sky-"), std::string::npos);
  // The accent is written into the stylesheet unquoted, so this text would end its declaration and
  // open a rule of its own.
  auto badAccent = run(tool, {{"outputDir", "bad"}, {"name", "x"}, {"accent", "red; } body { display: none"}});
  ASSERT_FALSE(badAccent);
  EXPECT_EQ(badAccent.error().message(), "accent must be a hex colour such as #0ea5e9, not \"red; } body { display: none\"");

  auto missing = run(tool, {{"outputDir", "site"}, {"name", "  "}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "name is required");
  EXPECT_FALSE(run(tool, {{"outputDir", "/etc/x"}, {"name", "a"}}));
}

TEST_F(Starters, WebviewApp) {
  auto tool = NewWebviewAppStarterTool(policy());
  auto r = run(tool, {{"outputDir", "droid"}, {"appName", " a$b\"c "}, {"websiteUrl", "example.org/x"},
                      {"orientation", "LANDSCAPE"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->result["files"].size(), 12u);
  EXPECT_EQ(r->result["websiteUrl"], "https://example.org/x");
  EXPECT_EQ(r->result["packageId"], "com.velunor.webviewapp");
  EXPECT_NE(read("droid/app/src/main/java/com/velunor/webviewapp/MainActivity.kt").find("package com.velunor.webviewapp\n"),
            std::string::npos);
  // Kotlin would read $b as a template inside a string, so the dollar is escaped along with the
  // quote; strings.xml keeps the dollar and escapes the quote alone.
  EXPECT_NE(read("droid/settings.gradle.kts").find("rootProject.name = \"a\\$b\\\"c\""), std::string::npos);
  EXPECT_NE(read("droid/app/build.gradle.kts").find("namespace = \"com.velunor.webviewapp\""), std::string::npos);
  EXPECT_NE(read("droid/app/src/main/AndroidManifest.xml").find("android:screenOrientation=\"landscape\""), std::string::npos);
  EXPECT_NE(read("droid/app/src/main/res/values/strings.xml").find("<string name=\"app_name\">a$b&#34;c</string>"),
            std::string::npos);
  EXPECT_EQ(read("droid/app/proguard-rules.pro"), "");

  EXPECT_EQ(kotlinStringLiteral("x\\y\n\x01"), "\"x\\\\y\\u000a\\u0001\"");
  // An "unspecified" orientation leaves the attribute out of the manifest.
  EXPECT_EQ(buildWebviewManifest("p.q", "unspecified").find("screenOrientation"), std::string::npos);

  // The package ID also becomes the source folder path, com.velunor.webviewapp giving
  // com/velunor/webviewapp, so empty parts and either kind of slash are refused.
  for (const char* id : {"com..x", "com/../../x", ".com", "com.", "com.x\\y", "com...x"}) {
    auto bad = run(tool, {{"outputDir", "refused"}, {"appName", "A"}, {"websiteUrl", "https://e.org"}, {"packageId", id}});
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().message(), "packageId " + base::quote(id) + " must be dot-separated names without path separators");
  }
  // The ID is checked before anything is written, so not even the output folder exists.
  EXPECT_FALSE(platform::isDirectory(dir_.file("refused")));
  auto noURL = run(tool, {{"outputDir", "d"}, {"appName", "A"}});
  ASSERT_FALSE(noURL);
  EXPECT_EQ(noURL.error().message(), "websiteUrl is required");
}

}  // namespace
}  // namespace velunor::tools
