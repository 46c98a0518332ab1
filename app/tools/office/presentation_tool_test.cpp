/*
 * Runs the presentation tool end to end in a temporary workspace, then checks the helper functions
 * it shares its rules with. Each deck test takes a base request from the fixture, replaces some of
 * its keys, runs the tool and reads the written file back from disk. PPTX output is opened as a
 * ZIP package and its XML parts are passed to xmllint, which must be installed; HTML output is
 * searched as plain text. The last test calls slide normalising, string conversion and format
 * choice directly, without files.
 */
#include <gmock/gmock.h>

#include <cstdlib>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "internal/document/zip.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Deck : public officetest::Workspace {
 protected:
  // Gives a three-slide request; a key in `more` replaces the whole top-level value, so passing
  // "slides" drops all three slides instead of merging with them.
  OJson args(OJson more = OJson::object()) {
    OJson a = OJson::parse(R"({"outputPath":"talk","title":"Q3 <plan>","theme":"Dark",
      "slides":[{"title":"One","content":"c"},{"bullets":["b1","b2"]},{"title":"Three"}]})");
    for (auto& [k, v] : more.items()) a[k] = v;
    return a;
  }
  // Unpacks each entry of a package into a map keyed by entry name. A package that cannot be
  // opened gives a failed expectation and an empty map, since a function that returns a value
  // cannot use ASSERT.
  std::map<std::string, std::string> parts(const std::string& name) {
    std::map<std::string, std::string> out;
    auto r = document::ZipReader::open(file(name));
    EXPECT_TRUE(r);
    if (r) {
      for (const auto& e : r->entries()) out[e.name] = *r->readAll(e);
    }
    return out;
  }
};

TEST_F(Deck, WritesAPowerPointPackage) {
  auto res = run(NewPresentationDeckTool, args());
  ASSERT_TRUE(res) << res.error().message();
  // The count is 4 for three given slides because the deck title gets a slide of its own in front.
  // The path shows the extension added to "talk".
  EXPECT_EQ(res->result, OJson({{"format", "pptx"}, {"path", file("talk.pptx")}, {"slideCount", 4}, {"theme", "Dark"}, {"title", "Q3 <plan>"}}));
  EXPECT_EQ(res->summary, "Created PPTX presentation deck at " + file("talk.pptx") + " with 4 slides.");

  auto r = document::ZipReader::open(file("talk.pptx"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entries().size(), 21u);
  EXPECT_EQ(r->entries().front().name, "[Content_Types].xml");
  auto p = parts("talk.pptx");
  // The parts take turns in one scratch file, and an exit status of 0 from xmllint means that part
  // is well-formed.
  for (const auto& [name, text] : p) {
    std::string where = root.file(".check.xml");
    ASSERT_TRUE(platform::writeFileAtomic(where, text));
    EXPECT_EQ(std::system(("xmllint --noout '" + where + "'").c_str()), 0) << name;
  }
  EXPECT_THAT(p["ppt/theme/theme1.xml"], HasSubstr(R"(<a:accent1><a:srgbClr val="22D3EE"/></a:accent1>)"));
  EXPECT_THAT(p["ppt/slides/slide1.xml"], HasSubstr("<a:t>Q3 &lt;plan&gt;</a:t>"));
  EXPECT_THAT(p["ppt/slides/slide1.xml"], Not(HasSubstr("name=\"Content\"")));  // no subtitle: the title box alone
  // The title slide is slide1.xml, so slide3.xml is the second given slide. It has bullets but no
  // title and falls back to "Slide".
  EXPECT_THAT(p["ppt/slides/slide3.xml"], HasSubstr("<p:cSld name=\"Slide\">"));
  EXPECT_THAT(p["ppt/slides/slide3.xml"], HasSubstr("<a:buChar char=\"•\"/>"));
  // Slide ids in this format start at 256, so the fourth slide has 259.
  EXPECT_THAT(p["ppt/presentation.xml"], HasSubstr(R"(<p:sldId id="259" r:id="rId7"/>)"));
  EXPECT_THAT(p["docProps/app.xml"], HasSubstr(R"(<vt:vector size="4" baseType="lpstr"><vt:lpstr>Q3 &lt;plan&gt;</vt:lpstr>)"));

  // Two writes differ only in the properties' time stamps; a failed one leaves the old deck.
  auto again = run(NewPresentationDeckTool, args());
  ASSERT_TRUE(again);
  auto q = parts("talk.pptx");
  for (auto& [name, text] : q) {
    if (name != "docProps/core.xml") {
      EXPECT_EQ(text, p[name]) << name;
    }
  }
  for (const auto& e : document::ZipReader::open(file("talk.pptx"))->entries()) {
    EXPECT_EQ(e.modified.sec, r->entries().front().modified.sec) << e.name;
  }
}

// XML 1.0 allows only tab, line feed and carriage return below 0x20, so one stray control byte
// would make a part unreadable. Only the byte itself goes: "\x1b[1mOne" keeps its "[1m".
TEST_F(Deck, ControlCharactersFromPastedTextLeaveValidXml) {
  // A vertical tab from a spreadsheet cell, an escape from a terminal, a form feed from a PDF.
  auto res = run(NewPresentationDeckTool,
                 args({{"title", "Q3\vReport\x01"}, {"slides", {{{"title", "\x1b[1mOne"}, {"bullets", {"a\fb", "tab\tkept"}}}}}}));
  ASSERT_TRUE(res) << res.error().message();
  auto p = parts("talk.pptx");
  for (const auto& [name, text] : p) {
    std::string where = root.file(".check.xml");
    ASSERT_TRUE(platform::writeFileAtomic(where, text));
    EXPECT_EQ(std::system(("xmllint --noout '" + where + "' 2>/dev/null").c_str()), 0) << name;
  }
  EXPECT_THAT(p["ppt/slides/slide1.xml"], HasSubstr("<a:t>Q3Report</a:t>"));
  EXPECT_THAT(p["ppt/slides/slide2.xml"], HasSubstr("[1mOne"));
  EXPECT_THAT(p["ppt/slides/slide2.xml"], HasSubstr("ab"));
}

TEST_F(Deck, WritesOneSelfContainedPage) {
  auto res = run(NewPresentationDeckTool, args({{"format", "html"}}));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->result["path"], file("talk.html"));
  std::string html = read("talk.html");
  EXPECT_THAT(html, HasSubstr("<span id=\"counter\">1 / 4</span>"));
  EXPECT_THAT(html, HasSubstr("<title>Q3 &lt;plan&gt;</title>"));
  EXPECT_THAT(html, HasSubstr("<body class=\"dark\">"));
  EXPECT_THAT(html, HasSubstr("<div class=\"eyebrow\">Velunor Presentation</div>"));
  EXPECT_THAT(html, HasSubstr("<ul><li>b1</li><li>b2</li></ul>"));
  // Without a link of either scheme the page loads nothing from the network and works offline.
  EXPECT_THAT(html, Not(HasSubstr("http:")));
  EXPECT_THAT(html, Not(HasSubstr("https:")));

  const std::tuple<const char*, const char*, const char*> formats[] = {
      {"deck", "html", "deck.html"}, {"deck2", "", "deck2.pptx"}, {"deck3.pptx", "html", "deck3.pptx"},
      {"slides.pdf", "pdf", "slides.pdf"}, {"show.HTM", "", "show.HTM"},
  };
  // A missing extension is added from the format, while one already there stays even when it
  // disagrees. So "deck3.pptx" holds HTML, and "slides.pdf" holds a PPTX package, which starts
  // with the ZIP mark "PK".
  for (const auto& [path, format, want] : formats) {
    auto r = run(NewPresentationDeckTool, args({{"outputPath", path}, {"format", format}}));
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->result["path"], file(want));
  }
  EXPECT_THAT(read("deck3.pptx"), HasSubstr("<!DOCTYPE html>"));
  EXPECT_EQ(read("slides.pdf").substr(0, 2), "PK");

  // Neither entry counts as a slide: the first is not an object and the second has no title,
  // content or bullets.
  EXPECT_EQ(run(NewPresentationDeckTool, args({{"slides", {"a", OJson::object()}}})).error().message(),
            "slides must contain at least one slide");
  EXPECT_EQ(run(NewPresentationDeckTool, args({{"outputPath", ""}})).error().message(), "path is required");
}

TEST(DeckHelpers, SlidesFormatsAndStrings) {
  // Four of the six entries survive. The one with an empty title and no bullets and the bare
  // string are dropped, blank and null bullets vanish, and numbers and booleans become text.
  auto slides = normalizeSlides(OJson::parse(R"([
      {"bullets":["x"]}, {"title":"","bullets":[]}, "text", {"title":2024,"bullets":[" ", 3, true, null]},
      {"content":" only "}, {"title":" T ","bullets":"not a list"}])"));
  ASSERT_EQ(slides.size(), 4u);
  EXPECT_EQ(slides[0].Title, "Slide");
  EXPECT_EQ(slides[1].Title, "2024");
  EXPECT_EQ(slides[1].Bullets, (std::vector<std::string>{"3", "true"}));
  EXPECT_EQ(slides[2].Title, "Slide");
  EXPECT_EQ(slides[2].Content, "only");
  EXPECT_EQ(slides[3].Title, "T");
  EXPECT_TRUE(slides[3].Bullets.empty());
  EXPECT_TRUE(normalizeSlides(OJson::object()).empty());

  const std::pair<OJson, const char*> strings[] = {
      {"as is ", "as is "}, {nullptr, ""}, {3, "3"}, {2.5, "2.5"}, {true, "true"}, {OJson::parse(R"({"a":"b"})"), "{\"a\":\"b\"}"}, {OJson::parse("[1]"), "[1]"}};
  // Strings pass through untrimmed, null becomes empty, and other values take their JSON text.
  for (const auto& [v, want] : strings) EXPECT_EQ(asString(v), want) << v;

  const std::tuple<const char*, const char*, const char*> formats[] = {
      {"a.pptx", "preview", "html"}, {"a.html", "PowerPoint", "pptx"}, {"a.html", "power-point", "pptx"}, {"a.htm", "", "html"},
      {"a", "pdf", "pptx"},          {"dir.html/a", "", "pptx"},          {"a.HTML", " ", "html"},           {"a.ppt", "htm", "html"},
  };
  // A recognised format name beats the extension. An unknown or blank one, such as "pdf" or " ",
  // leaves the choice to the extension of the last path component, so "dir.html/a" is not HTML and
  // gets the default, pptx.
  for (const auto& [path, format, want] : formats) EXPECT_EQ(presentationOutputFormat(path, format), want) << path << " " << format;
}

}  // namespace
}  // namespace velunor::tools
