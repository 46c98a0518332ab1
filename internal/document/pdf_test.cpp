/*
 * Checks the in-memory readers against PDFs built byte by byte in the test, so no sample files are
 * needed. One test reads back two pages, the other expects the same parse error from each
 * unreadable input.
 */
#include "internal/document/pdf.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velunor::document {
namespace {

using ::testing::HasSubstr;

// A small, valid PDF with one line of Helvetica text per page.
std::string makePdf(const std::vector<std::string>& pageTexts) {
  std::vector<std::string> objects;
  std::string kids;
  size_t n = pageTexts.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  // Objects 1 to 3 are the catalog, page tree and font; page i is object 4 + 2i and its content 5
  // + 2i. Two pages thus give kids 4 and 6, with contents 5 and 7.
  for (size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < n; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    // The text goes in unescaped, so a backslash or unbalanced parenthesis in it would break the
    // PDF string.
    std::string stream = fmt::format("BT /F1 12 Tf 20 100 Td ({}) Tj ET", pageTexts[i]);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the xref table needs the byte where each one
    // starts.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An xref entry must be exactly 20 bytes, hence the zero padding and the space before the line
  // feed.
  for (size_t off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

TEST(Pdf, TextOfEveryPage) {
  std::string pdf = makePdf({"Hello page one", "Caf\xe9 on page two"});  // WinAnsi e-acute
  auto count = pdfPageCount(pdf);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2);
  auto pages = pdfPageTexts(pdf);
  ASSERT_TRUE(pages) << pages.error().message();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_THAT((*pages)[0], HasSubstr("Hello page one"));
  EXPECT_THAT((*pages)[1], HasSubstr("Café on page two"));
}

TEST(Pdf, DamagedFilesAreErrors) {
  // Forty bytes keep the header but stop inside the catalog object, before any page, xref table or
  // trailer.
  for (const std::string& bad : {std::string("not a pdf at all"), std::string(), makePdf({"x"}).substr(0, 40)}) {
    auto pages = pdfPageTexts(bad);
    ASSERT_FALSE(pages) << bad;
    EXPECT_EQ(pages.error().message(), "read PDF: not a readable PDF file");
  }
}

}  // namespace
}  // namespace velunor::document
