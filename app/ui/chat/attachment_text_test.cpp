/*
 * Pins the exact text produced for each kind of file, from fixture documents and short literals
 * with malformed bytes. Every test passes raw bytes and mostly a file name to a function and
 * compares the returned string, so spacing, block headers and bracketed notes are all part of the
 * contract. Byte counts in several notes come from the fixture's own size. The workbook test also
 * measures resident memory, so the order of its steps matters.
 */
#include "app/ui/chat/attachment_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "internal/document/testing/bomb_workbook.hpp"
#include "platform/fs.hpp"

namespace velunor::ui {
namespace {

// A missing file is recorded as a failure with its name and yields "", so the calling test runs on
// to its own expectations.
std::string fixture(const std::string& name) {
  auto data = platform::readFile(std::string(VELUNOR_TESTDATA) + "/documents/" + name);
  EXPECT_TRUE(data.has_value()) << name;
  return data.value_or("");
}

// A separator after the last dot, either / or \, means the dot belongs to a folder:
// "dir.old/readme" gives "". A trailing dot still counts, so "x." gives ".".
TEST(AttachmentText, Extensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"REPORT.PDF", ".pdf"}, {"dir.old/readme", ""}, {"a\\b.c\\file", ""}, {"archive.tar.gz", ".gz"},
      {"noext", ""},          {".bashrc", ".bashrc"}, {"x.", "."}};
  for (auto [name, want] : cases) EXPECT_EQ(attachmentExtension(name), want) << name;
}

// Page 3 keeps its own number although page 2 leaves no marker, and the first page's text comes
// without one.
TEST(AttachmentText, PDFPagesAndMarkers) {
  auto pdf = fixture("three-pages.pdf");
  auto text = convertBytesToText(pdf, "REPORT.PDF");
  EXPECT_TRUE(base::startsWith(text, "First page text")) << text;
  EXPECT_NE(text.find("\n\n--- Page 3 ---\nThird page text"), std::string::npos) << text;
  EXPECT_EQ(text.find("--- Page 2 ---"), std::string::npos);
  EXPECT_EQ(text.find("--- Page 1 ---"), std::string::npos);
  EXPECT_EQ(text.find('\f'), std::string::npos) << "a page break is no control character";
  EXPECT_NE(text.find("First page text\n\n--- Page 3 ---"), std::string::npos) << text;

  // A PDF that opens but holds no text gets another note than one that cannot be opened. The
  // latter is compared by prefix, leaving the reader's own message free to vary.
  auto scanned = fixture("scanned.pdf");
  EXPECT_EQ(convertBytesToText(scanned, "scan.pdf"),
            "[PDF file - " + std::to_string(scanned.size()) + " bytes - no text content found]");
  auto broken = convertBytesToText("not a pdf at all", "x.pdf");
  EXPECT_TRUE(base::startsWith(broken, "[PDF file - 16 bytes - failed to extract text: failed to create PDF reader: "))
      << broken;
}

TEST(AttachmentText, OfficePackages) {
  EXPECT_EQ(convertBytesToText(fixture("report.docx"), "report.docx"),
            "[header1.xml]\nHeader text\n\n[document.xml]\nHello world & friends Second\n\n[footer2.xml]\nFooter text");
  // Only the slide parts; a relationship part below the slides folder is no slide.
  EXPECT_EQ(convertBytesToText(fixture("deck.pptx"), "deck.PPTX"),
            "[slide1.xml]\nTitle slide Subtitle\n\n[slide2.xml]\nSecond slide");
  // Sheet names are attributes, not character data: the workbook part gives no block here.
  EXPECT_EQ(convertBytesToText(fixture("book.xlsx"), "book.xlsx"), "[sharedStrings.xml]\nRegion North\n\n[sheet1.xml]\n0 42");
  // The count covers the four signature bytes and the seven of " broken", 11 in all.
  auto corrupt = convertBytesToText("PK\x03\x04 broken", "x.docx");
  EXPECT_TRUE(base::startsWith(corrupt, "[Office file - 11 bytes - failed to extract text: open zip container: ")) << corrupt;
  // A package without any of its parts.
  auto epub = fixture("novel.epub");
  // An EPUB is a zip package too, so opening it as .docx succeeds and the result is the "no
  // readable text" note, not a failure.
  EXPECT_EQ(convertBytesToText(epub, "novel.docx"),
            "[Office file of type .docx - " + std::to_string(epub.size()) + " bytes - no readable text found]");
}

// The limit in the message is 64 * 1024 * 1024 bytes. One entry over it replaces the whole
// document's text with the note.
TEST(AttachmentText, ZipBombFailsTheDocument) {
  auto bomb = fixture("bomb.docx");
  auto text = convertBytesToText(bomb, "bomb.docx");
  EXPECT_EQ(text, "[Office file - " + std::to_string(bomb.size()) +
                      " bytes - failed to extract text: zip entry \"word/document.xml\" is larger than the limit of "
                      "67108864 bytes]");
}

// A sheet that inflates to 60 MB, under the part cap, is read as it inflates: memory holds its
// text, not a tree of its markup.
TEST(AttachmentText, ASheetBombIsReadInBoundedMemory) {
  platform::TempDir tmp;
  // 60u << 20 is 62914560 bytes, below the 67108864 cap, so the sheet must be read and not
  // refused.
  ASSERT_TRUE(document::testing::writeBombWorkbook(tmp.file("bomb.xlsx"), 60u << 20));
  std::string bytes = platform::readFile(tmp.file("bomb.xlsx")).value_or("");
  // The reset comes after the workbook is written and loaded; otherwise their peak would be
  // charged to the conversion. Without a reset an older, higher peak would make the measurement
  // meaningless, hence the skip.
  if (!document::testing::resetPeakResident()) GTEST_SKIP() << "the kernel keeps no resettable peak";
  const long before = document::testing::residentKiB();
  std::string text = convertBytesToText(bytes, "bomb.xlsx");
  // Both readings are in KiB, so the limit below, 64 * 1024, is 64 MiB.
  const long grew = document::testing::peakResidentSinceResetKiB() - before;
  EXPECT_TRUE(base::startsWith(text, "[sheet1.xml]\n1 2 3 4 5 6 7 8 1 2")) << text.substr(0, 100);
  EXPECT_LE(text.size(), (8u << 20) + 100);
  EXPECT_LT(grew, 64 * 1024) << "KiB more at the peak";
}

// Entities and non-ASCII letters must arrive as UTF-8, with a blank line between the blocks of a
// chapter.
TEST(AttachmentText, EPUBChapters) {
  EXPECT_EQ(convertBytesToText(fixture("novel.epub"), "novel.epub"),
            "[chapter1.xhtml]\nChapter One\n\nThe Start\n\nTom & Jerry ran fast .\n\nCaf\xC3\xA9 \xC2\xA9 2026");
  auto bad = convertBytesToText("nope", "b.epub");
  EXPECT_TRUE(base::startsWith(bad, "[EPUB file - 4 bytes - failed to extract text: open zip container: "));
}

// Tag names match in either case, a line break inside pre survives without its indentation, and
// &lt;f&gt; stays as text because decoding it does not make it a tag.
TEST(AttachmentText, MarkupAndXML) {
  EXPECT_EQ(stripMarkupText("<DIV>a</div><pre>b\n  c</pre><span>d</span>e&lt;f&gt;"), "a\n\nb\nc\nd e<f>");
  // A malformed document gives the text read before the fault.
  EXPECT_EQ(extractXMLText("<a> one <b>two</b><![CDATA[ three ]]><c>four</d> five"), "one two three four");
  EXPECT_EQ(extractXMLText("<a>x &amp; y</a>"), "x & y");
}

// Empty input stays empty and gets no note. The .png note names the type, while blob.bin is
// reported by its failed UTF-8 check.
TEST(AttachmentText, TextAndBinary) {
  EXPECT_EQ(convertBytesToText("plain \xC3\xA9 text", "notes.md"), "plain \xC3\xA9 text");
  EXPECT_EQ(convertBytesToText("", "empty.txt"), "");
  EXPECT_EQ(convertBytesToText("\x89PNG....", "Logo.PNG"), "[Binary file of type .png - 8 bytes]");
  auto blob = fixture("blob.bin");
  EXPECT_EQ(convertBytesToText(blob, "blob.bin"), "[Binary file - 256 bytes - not valid UTF-8]");
  EXPECT_EQ(convertBytesToText("readme text", "dir.old/readme"), "readme text");
}

}  // namespace
}  // namespace velunor::ui
