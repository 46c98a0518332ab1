/*
 * Runs the PDF page-count and text-extraction tools on small files in a workspace and checks their
 * results and error messages. The fixture writes both sample PDFs before each test, so the tests
 * share no files. One test covers page selection, trimming and summaries, the other covers files
 * that fail to open.
 */
#include <gmock/gmock.h>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests name files by bare names such as "t.pdf", while the expected result path is built with
// file().
class Pdf : public officetest::Workspace {
 protected:
  void SetUp() override {
    write("t.pdf", *platform::readFile(officetest::testdata("three-pages.pdf")));
    write("locked.pdf", *platform::readFile(officetest::testdata("locked.pdf")));
  }
};

TEST_F(Pdf, PagesAndTheWholeText) {
  auto count = run(NewPdfPageCountTool, {{"path", "t.pdf"}});
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count->summary, "PDF t.pdf has 3 pages.");
  EXPECT_EQ(count->result, OJson({{"pageCount", 3}, {"path", file("t.pdf")}}));

  // With three pages, 0 and 4 lie just outside the range on either side. Each must be an error and
  // not fall back to the whole text.
  for (OJson page : {OJson(0), OJson(4), OJson(-1)}) {
    auto res = run(NewPdfExtractTextTool, {{"path", "t.pdf"}, {"page", page}});
    ASSERT_FALSE(res) << page;
    EXPECT_EQ(res.error().message(), "page must be between 1 and 3");
  }

  // A fractional page is cut, not rounded: 2.9 selects page 2.
  auto second = run(NewPdfExtractTextTool, {{"path", "t.pdf"}, {"page", 2.9}});
  ASSERT_TRUE(second) << second.error().message();
  std::string text = second->result["text"];
  EXPECT_THAT(text, HasSubstr("Second page text"));
  EXPECT_NE(text, "Second page text");  // the page's own line end stays
  EXPECT_EQ(second->summary, text);
  EXPECT_EQ(second->result["page"], 2);
  EXPECT_EQ(second->result["pageCount"], 3);

  // A page given as a string counts as no page at all, so "2" returns the whole document and the
  // result has no "page" key.
  auto whole = run(NewPdfExtractTextTool, {{"path", "t.pdf"}, {"page", "2"}});
  ASSERT_TRUE(whole) << whole.error().message();
  std::string all = whole->result["text"];
  EXPECT_FALSE(whole->result.contains("page"));
  EXPECT_THAT(all, StartsWith("First page text"));
  EXPECT_THAT(all, HasSubstr("Second page text"));
  EXPECT_EQ(all.back(), 't');  // trimmed
  EXPECT_LT(all.find("First"), all.find("Second"));
  EXPECT_LT(all.find("Second"), all.find("Third"));
  EXPECT_EQ(whole->summary, all);
}

TEST_F(Pdf, FilesThatCannotBeReadAreOpenErrors) {
  write("not.pdf", "plain text");
  const std::pair<const char*, const char*> cases[] = {
      {"locked.pdf", "open pdf: read PDF: the file needs a password"},
      {"not.pdf", "open pdf: read PDF: not a readable PDF file"},
  };
  // Both tools must report an unreadable file with the same words.
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(run(NewPdfExtractTextTool, {{"path", name}}).error().message(), want);
    EXPECT_EQ(run(NewPdfPageCountTool, {{"path", name}}).error().message(), want);
  }
  EXPECT_THAT(run(NewPdfPageCountTool, {{"path", "missing.pdf"}}).error().message(), StartsWith("open pdf: "));
  // A blank path is refused before anything is opened, hence no "open pdf: " prefix.
  EXPECT_EQ(run(NewPdfPageCountTool, {{"path", " "}}).error().message(), "path is required");
}

}  // namespace
}  // namespace velunor::tools
