/*
 * Checks the workbook code from the outside: cell names, number formats and formula shifting as
 * free functions, then whole packages that are opened, edited, saved and read back. The edit tests
 * reopen the saved bytes with ZipReader and compare pieces of the XML inside, so attribute order
 * and spelling in the expected strings matter. One package is a fixture on disk; the others are
 * built in a temporary directory with ZipWriter. Packages that must not open are told apart by the
 * text of their error.
 */
#include "internal/document/xlsx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "internal/document/numfmt.hpp"
#include "internal/document/zip.hpp"
#include "platform/fs.hpp"

namespace velunor::document {
namespace {

using ::testing::HasSubstr;

TEST(Cells, NamesAndBounds) {
  // Lower case and $ marks are accepted on input. XFD is 24*676 + 6*26 + 4 = 16384, the last
  // column.
  const std::tuple<const char*, int, int> good[] = {
      {"A1", 1, 1}, {"b2", 2, 2}, {"$B$2", 2, 2}, {"Z9", 26, 9}, {"AA10", 27, 10}, {"XFD1048576", 16384, 1048576}};
  for (const auto& [name, col, row] : good) {
    auto got = cellIndex(name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, std::pair(col, row)) << name;
  }
  // XFE1 is column 16385 and A1048577 is one row past the last, so both bounds are tried from just
  // outside; A0 shows that rows start at 1.
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A-1", "1A", "A1B", "$$A1"}) {
    EXPECT_FALSE(cellIndex(bad)) << bad;
  }
  // Column letters count in base 26 without a zero digit: 28 is 1*26 + 2, hence A then B.
  EXPECT_EQ(*cellName(28, 3), "AB3");
  EXPECT_EQ(*cellName(16384, 1048576), "XFD1048576");
  EXPECT_FALSE(cellName(16385, 1));
  EXPECT_FALSE(cellName(1, 0));
}

TEST(NumberFormats, AsAWorkbookShowsThem) {
  // Serial 60 is a 29 February 1900 that never existed but that workbooks count, so 61 is 1 March.
  // Sections run positive, negative, zero: -2 under an empty second section shows nothing. In
  // ##0.0E+0 the exponent moves in steps of three, giving 12.3E+3.
  const std::tuple<double, const char*, const char*> cases[] = {
      {3.14159, "0.00", "3.14"},
      {2.675, "0.00", "2.68"},  // rounded on its 15 significant digits, not on the binary value
      {0.5, "0%", "50%"},
      {0.1234, "0.00%", "12.34%"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-1234.5, "#,##0", "-1,235"},
      {-1234.5, "#,##0 ;(#,##0)", "(1,235)"},
      {0, "0.00;-0.00;\"zero\"", "zero"},
      {12345.678, "0.00E+00", "1.23E+04"},
      {0.000123, "0.00E+00", "1.23E-04"},
      {12345, "##0.0E+0", "12.3E+3"},
      {5, "\"$\"#,##0.00", "$5.00"},
      {5, "[$€-407] #,##0.00", "€ 5.00"},
      {0.5, "#.00", ".50"},
      {7, "000", "007"},
      {42, "@", "42"},
      {45352, "yyyy-mm-dd", "2024-03-01"},
      {45352, "mm-dd-yy", "03-01-24"},
      {45352, "d-mmm-yy", "1-Mar-24"},
      {45352, "dddd, mmmm d", "Friday, March 1"},
      {45352.75, "h:mm AM/PM", "6:00 PM"},
      {45352.5, "hh:mm:ss", "12:00:00"},
      {45352.000694444, "m/d/yy h:mm", "3/1/24 0:01"},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {0.0000115741, "mm:ss.0", "00:01.0"},
      {60, "yyyy-mm-dd", "1900-02-29"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      {0.30000000000000004, "General", "0.3"},
      {1e21, "General", "1000000000000000000000"},
      {123456789012345678, "General", "123456789012346000"},
      {1.5, "# ?/?", "1.5"},          // fractions are shown as General shows them
      {1.5, "\"unclosed", "1.5"},      // so is a code that does not parse
      {-2, "0;;", ""},
  };
  // The time in 45352.000694444 is 59.99996 seconds past midnight and must show as 0:01; cutting
  // it off instead of rounding would give 0:00. [h] does not wrap at 24, so 1.5 days are 36 hours.
  for (const auto& [v, code, want] : cases) EXPECT_EQ(formatNumber(v, code), want) << v << " " << code;
  // With true as the last argument, dates count from 1904, and serial 0 is the first day.
  EXPECT_EQ(formatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
  EXPECT_EQ(builtinNumberFormat(14), "mm-dd-yy");
  EXPECT_EQ(builtinNumberFormat(49), "@");
  EXPECT_EQ(builtinNumberFormat(23), "");
}

TEST(NumberFormats, PlainDigitsNeverAnExponent) {
  // General shows 0.1 + 0.2 as 0.3, on 15 digits; plainNumber has to keep the trailing 4, without
  // which the text would read back as a different double.
  const std::pair<double, const char*> cases[] = {
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {3.0, "3"}, {-0.5, "-0.5"},
      {0.1 + 0.2, "0.30000000000000004"}, {123456789, "123456789"}, {0, "0"}, {2.5e-10, "0.00000000025"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(plainNumber(v), want) << v;
}

TEST(Workbooks, EditInPlaceKeepsStylesAndDropsTheCalculationChain) {
  platform::TempDir tmp;
  // The spreadsheet tools' fixture, with its generator beside it.
  std::string root = VELUNOR_TESTDATA;
  // Cuts the test data path back to the source root, since the fixture belongs to another
  // directory. The last match is used, so an earlier directory of the same name does no harm.
  root = root.substr(0, root.rfind("/internal/document/"));
  auto wb = Workbook::open(root + "/app/tools/office/testdata/formats.xlsx");
  ASSERT_TRUE(wb) << wb.error().message();
  auto data = wb->findSheet("data");
  ASSERT_TRUE(data) << data.error().message();
  ASSERT_TRUE(data->has_value());
  // Brackets are forbidden in a sheet name, so this is an error and not an empty optional.
  EXPECT_FALSE(wb->findSheet("bad[name]"));
  EXPECT_EQ(*wb->cellText(**data, 4, 1), "6.283");
  // Column comes before row: 4, 1 is D1, and 3, 5 is C5.
  ASSERT_TRUE(wb->setCell(**data, 4, 1, 2.5));
  ASSERT_TRUE(wb->setCell(**data, 3, 5, std::string("new")));
  EXPECT_EQ(*wb->cellText(**data, 4, 1), "2.500");  // the cell's format stays
  auto bytes = wb->save();
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto zip = ZipReader::openBytes(*bytes);
  ASSERT_TRUE(zip);
  // The calculation chain lists the cells that hold formulas and would be out of date after an
  // edit. Its relationship and content type must go with it, or the package would refer to a part
  // it no longer has.
  EXPECT_EQ(zip->find("xl/calcChain.xml"), nullptr);
  EXPECT_THAT(*zip->readAll(*zip->find("xl/_rels/workbook.xml.rels")), ::testing::Not(HasSubstr("calcChain")));
  EXPECT_THAT(*zip->readAll(*zip->find("[Content_Types].xml")), ::testing::Not(HasSubstr("calcChain")));
  std::string sheet = *zip->readAll(*zip->find("xl/worksheets/sheet1.xml"));
  // Row 5 holds only the new C5, so the stated range has to reach down to it.
  EXPECT_THAT(sheet, HasSubstr(R"(<dimension ref="A1:F5"/>)"));
  // The style index s stays on the cell, which is why 2.5 was displayed as 2.500 above.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="D1" s="4"><v>2.5</v></c>)"));
  // The text is written into the cell itself, not into the shared strings; xml:space keeps blanks
  // at its ends.
  EXPECT_THAT(sheet, HasSubstr(R"(<row r="5"><c r="C5" t="inlineStr"><is><t xml:space="preserve">new</t></is></c></row>)"));
}

TEST(Formulas, SharedFormulasMoveToTheirNextCell) {
  // Each case gives columns, then rows to move. LOG10 looks like a cell name but is a function
  // because a parenthesis follows. Moving A1 up one row leaves the sheet, so the reference becomes
  // #REF!.
  const std::tuple<const char*, int, int, const char*> shifts[] = {
      {"A1*2", 0, 1, "A2*2"},
      {"SUM($A$1:A3)+B$2", 1, 1, "SUM($A$1:B4)+C$2"},
      {"LOG10(A1)&\"A1\"", 0, 2, "LOG10(A3)&\"A1\""},
      {"'My A1'!C3*Sheet2!D4", 1, 0, "'My A1'!D3*Sheet2!E4"},
      {"A1-1", 0, -1, "#REF!-1"},
  };
  for (const auto& [in, dc, dr, want] : shifts) EXPECT_EQ(shiftFormula(in, dc, dr), want) << in;

  platform::TempDir tmp;
  const char* types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  const char* rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const char* wbXml = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // The leading slash makes this target start at the package root, not at the folder of the
  // workbook part.
  const char* wbRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/s.xml"/></Relationships>)";
  // Only B1 carries the shared formula's text and range; B2 and B3 just point to it by si="0". The
  // x: prefix checks that elements are found by namespace prefix or not, and written back alike.
  const char* sheet = R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
                      R"(<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><x:c r="B1"><x:f t="shared" ref="B1:B3" si="0">A1*2</x:f><x:v>2</x:v></x:c></x:row>)"
                      R"(<x:row r="2"><x:c r="B2"><x:f t="shared" si="0"/><x:v>4</x:v></x:c></x:row>)"
                      R"(<x:row r="3"><x:c r="B3"><x:f t="shared" si="0"/><x:v>6</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  auto w = ZipWriter::create(tmp.file("s.xlsx"), true);
  for (auto [n, d] : std::vector<std::pair<const char*, const char*>>{{"[Content_Types].xml", types}, {"_rels/.rels", rels},
       {"xl/workbook.xml", wbXml}, {"xl/_rels/workbook.xml.rels", wbRels}, {"xl/worksheets/s.xml", sheet}}) {
    ASSERT_TRUE(w->addBytes(n, d, base::Time::fromUnix(0)));
  }
  ASSERT_TRUE(w->close());
  auto wb = Workbook::open(tmp.file("s.xlsx"));
  ASSERT_TRUE(wb) << wb.error().message();
  EXPECT_EQ(*wb->cellText(0, 2, 3), "6");
  // Overwriting B1 removes the cell that B2 and B3 take their formula from, so its text has to
  // move to B2 first.
  ASSERT_TRUE(wb->setCell(0, 2, 1, 9.0));
  ASSERT_TRUE(wb->setCell(0, 3, 4, true));  // a new row and cell, in the document's own prefix
  auto bytes = wb->save();
  ASSERT_TRUE(bytes);
  auto zip = ZipReader::openBytes(*bytes);
  std::string saved = *zip->readAll(*zip->find("xl/worksheets/s.xml"));
  EXPECT_THAT(saved, HasSubstr(R"(<x:c r="B1"><x:v>9</x:v></x:c>)"));
  // One row down, A1*2 becomes A2*2, and the shared range shrinks from B1:B3 to B2:B3. B3 needs no
  // change, as it still points to index 0.
  EXPECT_THAT(saved, HasSubstr(R"(<x:f t="shared" si="0" ref="B2:B3">A2*2</x:f>)"));
  EXPECT_THAT(saved, HasSubstr(R"(<x:c r="B3"><x:f t="shared" si="0"/>)"));
  EXPECT_THAT(saved, HasSubstr(R"(<x:row r="4"><x:c r="C4" t="b"><x:v>1</x:v></x:c></x:row>)"));
  // The sheet had no dimension element; one is added that spans A1 to the new C4.
  EXPECT_THAT(saved, HasSubstr(R"(<x:dimension ref="A1:C4"/>)"));
}

TEST(Workbooks, DamagedPackagesFailNamingThePart) {
  platform::TempDir tmp;
  // Uses EXPECT because an ASSERT returns without a value, which a lambda returning a string
  // cannot do.
  auto make = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
    auto w = ZipWriter::create(tmp.file(name), true);
    for (const auto& [n, d] : parts) EXPECT_TRUE(w->addBytes(n, d, base::Time::fromUnix(0)));
    EXPECT_TRUE(w->close());
    return tmp.file(name);
  };
  const char* types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  const char* rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  // The target climbs above the package root, so it must be refused while the path is resolved,
  // before a part is looked up.
  const char* outRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="../../etc/passwd"/></Relationships>)";
  // The packages fail at successive steps of opening: root relationships absent, not well-formed,
  // pointing outside, and pointing to an absent workbook part.
  const std::pair<std::string, std::string> cases[] = {
      {make("noroot.xlsx", {{"[Content_Types].xml", types}}), "part \"_rels/.rels\" is missing"},
      {make("broken.xlsx", {{"[Content_Types].xml", types}, {"_rels/.rels", "<Relationships"}}), "part \"_rels/.rels\": parse XML"},
      {make("escape.xlsx", {{"[Content_Types].xml", types}, {"_rels/.rels", outRels}}), "leaves the package"},
      {make("nowb.xlsx", {{"[Content_Types].xml", types}, {"_rels/.rels", rels}}), "part \"xl/workbook.xml\" is missing"},
  };
  for (const auto& [path, want] : cases) {
    auto wb = Workbook::open(path);
    ASSERT_FALSE(wb) << path;
    EXPECT_THAT(wb.error().message(), HasSubstr(want)) << path;
  }
}

}  // namespace
}  // namespace velunor::document
