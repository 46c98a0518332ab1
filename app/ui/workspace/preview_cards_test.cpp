// The preview cards over small Office archives made here.
#include "app/ui/workspace/preview_cards.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "base/text.hpp"
#include "internal/document/testing/bomb_workbook.hpp"
#include "internal/document/zip.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {
namespace {

// An archive with the given entries; fails the test when it cannot be written.
std::string archive(const platform::TempDir& tmp, std::string_view name, const std::map<std::string, std::string>& entries) {
  std::string path = tmp.file(name);
  auto zip = document::ZipWriter::create(path, true);
  EXPECT_TRUE(zip) << zip.error().message();
  for (const auto& [entry, data] : entries) EXPECT_TRUE(zip->addBytes(entry, data, base::Time::fromUnix(1714554487, 0, 0)));
  // Closing writes the archive's directory, without which the reader could not open the file, so
  // it happens before the path is handed out.
  EXPECT_TRUE(zip->close());
  return path;
}

std::string slideXml(std::vector<std::string> runs) {
  // Each run sits in a shape and paragraph of its own. The texts go in unescaped, so a test that
  // wants markup characters shown has to pass entities.
  std::string xml = "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree>";
  for (const auto& r : runs) xml += "<p:sp><p:txBody><a:p><a:r><a:t>" + r + "</a:t></a:r></a:p></p:txBody></p:sp>";
  return xml + "</p:spTree></p:cSld></p:sld>";
}

std::string sheetXml(const std::vector<std::string>& rows) {
  std::string xml = "<worksheet xmlns=\"x\"><sheetData>";
  for (const auto& r : rows) xml += "<row>" + r + "</row>";
  return xml + "</sheetData></worksheet>";
}

// The texts between `open` and `close`, in order.
std::vector<std::string> between(std::string_view html, std::string_view open, std::string_view close) {
  std::vector<std::string> out;
  // The search goes on from the start of the last text found, so matches come in page order; a
  // missing close would yield the rest of the page.
  for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
    at += open.size();
    size_t end = html.find(close, at);
    out.emplace_back(html.substr(at, end - at));
  }
  return out;
}

TEST(PreviewCards, TextAndNoViewerCardsEscapeWhatTheyShow) {
  std::string text = buildTextFilePreviewHTML("/w/<notes>.log", "a <b>bold</b> & 'quoted' \"x\"\n");
  EXPECT_TRUE(base::startsWith(text, "<!DOCTYPE html>"));
  EXPECT_TRUE(base::contains(text, "<title>&lt;notes&gt;.log</title>"));
  EXPECT_TRUE(base::contains(text, "<div class=\"meta\">/w/&lt;notes&gt;.log</div>"));
  EXPECT_TRUE(base::contains(
      text, "<pre class=\"doc-text\">a &lt;b&gt;bold&lt;/b&gt; &amp; &#39;quoted&#39; &#34;x&#34;\n</pre>"));
  EXPECT_FALSE(base::contains(text, "<b>"));

  std::string none = binaryPreviewCard("/w/old.doc");
  EXPECT_TRUE(base::contains(none, "<div class=\"title\">old.doc</div>"));
  EXPECT_TRUE(base::contains(none, "This file is available, but it does not have an inline renderer yet in Velunor preview."));
}

TEST(PreviewCards, TextRunsAndParagraphsFromTheXml) {
  // Prefixed and plain t both count, at any depth; the empty one is dropped, blanks are trimmed
  // and the entity arrives decoded.
  EXPECT_EQ(xmlTextRuns("<x:a><x:t> one </x:t><t></t><b><a:t>two</a:t></b><t>th&amp;ree</t></x:a>"),
            (std::vector<std::string>{"one", "two", "th&ree"}));
  // The end of a comes while b is still open, which ends the parsing; both texts before that point
  // are kept and the one after is not seen.
  EXPECT_EQ(xmlTextRuns("<a><t>kept</t><b><t>also</t></a><t>after the break</t>"),
            (std::vector<std::string>{"kept", "also"}));
  EXPECT_TRUE(xmlTextRuns("not xml").empty());

  // Four paragraphs: words parted by a run of one blank, a line break and a tab, blanks alone, and
  // an escaped tag.
  std::string doc =
      "<w:document xmlns:w=\"w\"><w:body>"
      "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>line</w:t><w:br/><w:t>break</w:t><w:tab/><w:t>tab</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>  </w:t></w:r></w:p>"
      "<w:p><w:r><w:t>&lt;b&gt;x</w:t></w:r></w:p>"
      "</w:body></w:document>";
  EXPECT_EQ(extractDocxParagraphs(doc), (std::vector<std::string>{"Hello world", "line\nbreak\ttab", "<b>x"}));
  // Neither p is closed: the second one flushes the text of the first, and being empty adds no
  // paragraph itself.
  EXPECT_EQ(extractDocxParagraphs("<w:p><w:t>cut</w:t><w:p>"), std::vector<std::string>{"cut"});
}

TEST(PreviewCards, SlidesInEntryOrderWithoutEmptyOnes) {
  platform::TempDir tmp;
  std::map<std::string, std::string> entries;
  // Twelve slides make byte order differ from number order, with slide10 to slide12 ahead of
  // slide2.
  for (int i = 1; i <= 12; ++i) entries[fmt::format("ppt/slides/slide{}.xml", i)] = slideXml({fmt::format("S{}", i)});
  entries["ppt/slides/slide2.xml"] = slideXml({});  // no text: no card
  entries["ppt/slides/slide3.xml"] = slideXml({"Title", "point", "Title", "point", "&lt;i&gt;markup&lt;/i&gt;"});
  // This name fails both the prefix and the .xml ending, the next one only the prefix.
  entries["ppt/slides/_rels/slide1.xml.rels"] = "<Relationships/>";
  entries["ppt/notesSlides/notesSlide1.xml"] = slideXml({"notes are not slides"});
  std::string deck = archive(tmp, "deck.pptx", entries);

  auto slides = extractPPTXSlides(deck);
  ASSERT_TRUE(slides) << slides.error().message();
  std::vector<std::string> titles;
  for (const auto& s : *slides) titles.push_back(s.title);
  // Eleven of twelve remain: slide2 has no text. Title is slide3 and stands at index 4, after S1,
  // S10, S11 and S12.
  EXPECT_EQ(titles, (std::vector<std::string>{"S1", "S10", "S11", "S12", "Title", "S4", "S5", "S6", "S7", "S8", "S9"}));
  // Repeats go away within the body only, so the second Title stays as a line although it equals
  // the heading.
  EXPECT_EQ((*slides)[4].body, (std::vector<std::string>{"point", "Title", "<i>markup</i>"}));

  auto html = buildPPTXPreviewHTML(deck);
  ASSERT_TRUE(html);
  // The last of eleven cards is numbered 11 although its entry is slide9: the number is the
  // position on the page.
  EXPECT_EQ(between(*html, "<div class=\"meta\">Slide ", "<")[10], "11");
  EXPECT_EQ(between(*html, "<h2>", "</h2>")[4], "Title");
  EXPECT_TRUE(base::contains(*html, "<li>&lt;i&gt;markup&lt;/i&gt;</li>"));
  EXPECT_TRUE(base::contains(*html, "<h2>S1</h2><div class=\"empty\">No additional slide notes found.</div>"));

  auto empty = buildPPTXPreviewHTML(archive(tmp, "empty.pptx", {{"ppt/presentation.xml", "<p/>"}}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(base::contains(*empty, "No slide text could be extracted from this presentation yet."));
}

TEST(PreviewCards, OnlyTheEntriesShownAreRead) {
  platform::TempDir tmp;
  // Compresses to almost nothing, but inflates past the archive limit if it were read.
  std::string deck = archive(tmp, "big.pptx", {{"ppt/slides/slide1.xml", slideXml({"Still shown"})},
                                               {"ppt/media/video.bin", std::string(3 << 20, '\0')}});
  // Set once the archive is written. The media entry holds 3 MiB, so reading it would go over the
  // limit of 1 set here, while the slide stays far below.
  platform::ScopedEnv limit("VELUNOR_ARCHIVE_LIMIT_MB", "1");
  auto html = buildPPTXPreviewHTML(deck);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_TRUE(base::contains(*html, "<h2>Still shown</h2>"));

  // A missing file and one that is no ZIP archive are errors, unlike an archive that merely lacks
  // text.
  EXPECT_FALSE(buildDOCXPreviewHTML(tmp.file("big.pptx") + ".missing"));
  ASSERT_TRUE(platform::writeFileAtomic(tmp.file("fake.docx"), "not a zip archive"));
  EXPECT_FALSE(buildDOCXPreviewHTML(tmp.file("fake.docx")));
}

TEST(PreviewCards, DocumentCardParagraphs) {
  platform::TempDir tmp;
  auto doc = buildDOCXPreviewHTML(archive(
      tmp, "a.docx", {{"word/document.xml", "<w:document><w:p><w:t>One &amp; two</w:t></w:p><w:p><w:t>Three</w:t></w:p></w:document>"}}));
  ASSERT_TRUE(doc);
  // The entity is decoded by the XML parser and written again by the escaping, so it must appear
  // once and not doubled.
  EXPECT_TRUE(base::contains(*doc, "<div class=\"doc-copy\"><p>One &amp; two</p><p>Three</p></div>"));
  EXPECT_TRUE(base::contains(*doc, "<title>Document preview</title>"));
  auto empty = buildDOCXPreviewHTML(archive(tmp, "b.docx", {{"word/other.xml", "<x/>"}}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(base::contains(*empty, "No document text could be extracted from this file yet."));
}

TEST(PreviewCards, SheetsWithSharedStringsAndTheirCaps) {
  platform::TempDir tmp;
  std::map<std::string, std::string> entries;
  // Item 0 has direct text, item 1 two runs, item 2 a blank direct text before a run; there is no
  // item 9, which a cell below asks for.
  entries["xl/sharedStrings.xml"] =
      "<sst><si><t>plain</t></si><si><r><t>rich </t></r><r><t>text</t></r></si><si><t xml:space=\"preserve\"> </t>"
      "<r><t>runs only</t></r></si></sst>";
  entries["xl/worksheets/sheet1.xml"] = sheetXml({
      "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c>",  // B1 left out: no gap
      "<c t=\"s\"><v> 2 </v></c><c t=\"s\"><v>9</v></c><c t=\"inlineStr\"><is><t> inline </t></is></c><c><v>3.5</v></c>",
      "",  // a row without cells is skipped
      "<c t=\"s\"><v>-1</v></c><c><v>&lt;b&gt;</v></c>",
  });
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(fmt::format("<c><v>r{}</v></c>", i));
  entries["xl/worksheets/sheet2.xml"] = sheetXml(hundred);
  entries["xl/worksheets/sheet3.xml"] = "<worksheet><sheetData><row>";  // broken: skipped, not counted
  // Intact but without rows: unlike the broken sheet it takes one of the four places.
  entries["xl/worksheets/sheet4.xml"] = sheetXml({});
  entries["xl/worksheets/sheet5.xml"] = sheetXml({"<c><v>five</v></c>"});
  entries["xl/worksheets/sheet6.xml"] = sheetXml({"<c><v>six</v></c>"});
  std::string book = archive(tmp, "book.xlsx", entries);

  auto sheets = extractXLSXSheets(book);
  ASSERT_TRUE(sheets) << sheets.error().message();
  std::vector<std::string> names;
  for (const auto& s : *sheets) names.push_back(s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"sheet1.xml", "sheet2.xml", "sheet4.xml", "sheet5.xml"}));
  using Rows = std::vector<std::vector<std::string>>;
  // " 2 " is trimmed and finds item 2; 9 finds none and -1 is no valid index, so both are shown as
  // written. The row without cells leaves no trace.
  EXPECT_EQ((*sheets)[0].Rows, (Rows{{"plain", "rich text"}, {"runs only", "9", "inline", "3.5"}, {"-1", "<b>"}}));
  EXPECT_EQ((*sheets)[1].Rows.size(), 40u);
  EXPECT_EQ((*sheets)[1].Rows.back(), std::vector<std::string>{"r40"});

  auto html = buildXLSXPreviewHTML(book);
  ASSERT_TRUE(html);
  EXPECT_TRUE(base::contains(*html, "<h2>sheet1.xml</h2><div style=\"overflow:auto\"><table><tr><th>plain</th><th>rich text</th></tr>"
                                    "<tr><td>runs only</td>"));
  EXPECT_TRUE(base::contains(*html, "<td>&lt;b&gt;</td>"));
  EXPECT_TRUE(base::contains(*html, "<h2>sheet4.xml</h2><div class=\"empty\">This sheet is empty.</div></section>"));
  // The card names the file, whose random folder may hold any letters: look for the cell itself.
  EXPECT_FALSE(base::contains(*html, ">six<"));
  EXPECT_FALSE(base::contains(*html, "sheet6.xml"));
}

// A small file whose one sheet inflates to 200 MB is previewed with its first rows, in the memory
// of those rows, not of the sheet.
TEST(PreviewCards, ASheetBombIsPreviewedInBoundedMemory) {
  platform::TempDir tmp;
  const std::string book = tmp.file("bomb.xlsx");
  ASSERT_TRUE(document::testing::writeBombWorkbook(book, 200u << 20));
  // The reset comes after the workbook is written, so that writing it does not count in the peak;
  // where it is not possible the test has nothing to measure and is skipped.
  if (!document::testing::resetPeakResident()) GTEST_SKIP() << "the kernel keeps no resettable peak";
  const long before = document::testing::residentKiB();
  auto html = buildXLSXPreviewHTML(book);
  const long grew = document::testing::peakResidentSinceResetKiB() - before;
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_TRUE(base::contains(*html, "<td>8</td></tr>"));
  // 32 * 1024 KiB is 32 MiB, well under the 200 MiB the sheet inflates to, so holding the whole
  // sheet would fail here.
  EXPECT_LT(grew, 32 * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace velunor::ui
