/*
 * Exercises the Excel read and write tools end to end on real workbooks in a temporary workspace.
 * Each test starts with a fresh f.xlsx, runs a tool through its factory, and compares the JSON
 * result, the summary or the error text. Written files are checked from outside as well: a Python
 * script reads them with openpyxl, and single archive parts are compared byte by byte. The tests
 * therefore need /usr/bin/python3 with openpyxl installed. The refusal tests also build oversized
 * archives and watch the memory used.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "internal/document/testing/bomb_workbook.hpp"
#include "internal/document/zip.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;

// Adds two independent views of a written file to the workspace: openpyxl() for the values another
// program sees, and part() for the raw bytes inside the archive.
class Excel : public officetest::Workspace {
 protected:
  // The sample is copied in for every test, so a test may overwrite or replace f.xlsx without
  // affecting the others.
  void SetUp() override { write("f.xlsx", *platform::readFile(officetest::testdata("formats.xlsx"))); }

  // What openpyxl reads back: one JSON line printed by a small script.
  OJson openpyxl(const std::string& script) {
    // The script passed in must assign a variable named result; the wrapper loads the workbook as
    // wb before it and dumps result as JSON after it. It reads f.xlsx only, so a test that writes
    // elsewhere has to move its file there first.
    std::string py = scripts.file("read.py"), out = scripts.file("out.json");
    EXPECT_TRUE(platform::writeFileAtomic(py, "import json, sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n" + script +
                                                  "\nopen(sys.argv[2], 'w').write(json.dumps(result))\n"));
    int rc = std::system(("/usr/bin/python3 '" + py + "' '" + file("f.xlsx") + "' '" + out + "'").c_str());
    EXPECT_EQ(rc, 0);
    // If the script produced no output file, this yields JSON null, and the caller's comparison
    // fails with a readable message instead of a crash.
    return OJson::parse(platform::readFile(out).value_or("null"));
  }
  // An absent part gives the marker "<missing>" rather than a failure, so a test can also assert
  // that a part is gone.
  std::string part(const std::string& zip, const std::string& name) {
    auto r = document::ZipReader::open(file(zip));
    EXPECT_TRUE(r);
    const auto* e = r ? r->find(name) : nullptr;
    return e ? *r->readAll(*e) : "<missing>";
  }

  platform::TempDir scripts;
};

TEST_F(Excel, ReadsCellsAsTheyAreShown) {
  // The corners are reversed and in lower case, and the sheet is named in another case than it
  // has. The range comes back sorted as A1:F1, while the sheet name is echoed as it was passed.
  auto res = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "DATA"}, {"range", "f1:a1"}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->result, OJson({{"path", file("f.xlsx")},
                                {"range", "A1:F1"},
                                {"rows", {{"3.14", "50%", "2024-03-01", "6.283", "TRUE", "0.3"}}},
                                {"sheet", "DATA"}}));
  EXPECT_EQ(res->summary, "Read 1 row(s) from DATA A1:F1.");

  auto used = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "Data"}});
  ASSERT_TRUE(used);
  // The used range is as wide as its longest row, 6 cells, and 3 rows high. The empty second row
  // stays in the list, so the index of a row still tells its row number.
  EXPECT_EQ(used->result["range"], "A1:F3");
  EXPECT_EQ(used->result["rows"], OJson::parse(R"([["3.14","50%","2024-03-01","6.283","TRUE","0.3"],[],["third row"]])"));
  // Only B2 holds a value here. Row 1 appears as an empty list and A2 as an empty text, which
  // keeps "sold" at its true position.
  auto sales = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "sales"}});
  EXPECT_EQ(sales->result["rows"], OJson::parse(R"([[],["","sold"]])"));
  EXPECT_EQ(sales->result["range"], "A1:B2");

  auto empty = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "Empty"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->result["range"], "A1:A1");
  EXPECT_EQ(empty->result["rows"], OJson::array());
  EXPECT_EQ(empty->summary, "Read 0 row(s) from Empty A1:A1.");
}

// A sheet that inflates to 100 MB (under every archive limit) is refused before its markup is
// parsed into a tree many times its size; memory stays that of the cap.
TEST_F(Excel, ASheetBombIsRefusedInBoundedMemory) {
  ASSERT_TRUE(document::testing::writeBombWorkbook(file("bomb.xlsx"), 100u << 20));
  // The peak must be reset first, or memory used by earlier tests and by building the archive
  // would count against the read.
  if (!document::testing::resetPeakResident()) GTEST_SKIP() << "the kernel keeps no resettable peak";
  const long before = document::testing::residentKiB();
  // Four cells are far below the cell limit, so the refusal can only come from the size of the
  // sheet itself.
  auto res = run(NewExcelReadRangeTool, {{"path", "bomb.xlsx"}, {"sheet", "Sheet1"}, {"range", "A1:B2"}});
  const long grew = document::testing::peakResidentSinceResetKiB() - before;
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "open excel workbook: part \"xl/worksheets/sheet1.xml\": inflates to more than 32 MiB, "
                                   "more than a workbook part may hold");
  // The bound is 96 MiB, less than the 100 MiB the sheet inflates to, so holding the whole
  // inflated sheet in memory would already fail the test.
  EXPECT_LT(grew, 96 * 1024) << "KiB more at the peak";
}

TEST_F(Excel, RefusalsComeBeforeAnythingIsRead) {
  // One byte that is no workbook at all: the answer is still the advice about .xls, which shows
  // that the name is judged before the content.
  write("b.xls", "x");
  // Pairs of arguments and the start of the expected message. The .csv and extensionless files are
  // never created here, so those refusals rest on the name alone. The malformed ranges use a valid
  // workbook and sheet, as their error is returned only after the sheet is found.
  const std::pair<OJson, std::string> cases[] = {
      {{{"path", "f.xlsx"}, {"sheet", " "}}, "sheet is required"},
      {{{"path", "b.xls"}, {"sheet", "S"}},
       "legacy .xls workbooks are not supported by the built-in Excel file tools; save the workbook as .xlsx or .xlsm first"},
      {{{"path", "b.csv"}, {"sheet", "S"}}, "unsupported workbook format \".csv\"; use .xlsx or .xlsm"},
      {{{"path", "noext"}, {"sheet", "S"}}, "unsupported workbook format \"\"; use .xlsx or .xlsm"},
      {{{"path", "f.xlsx"}, {"sheet", "Data"}, {"range", "A1:XFD1048576"}},
       "range \"A1:XFD1048576\" is too large: 17179869184 cells, at most 1048576"},
      {{{"path", "f.xlsx"}, {"sheet", "Data"}, {"range", "A1:B2:C3"}}, "invalid range \"A1:B2:C3\""},
      {{{"path", "f.xlsx"}, {"sheet", "Data"}, {"range", "A:C"}}, "invalid start cell in range \"A:C\": invalid cell name \"A\""},
      {{{"path", "f.xlsx"}, {"sheet", " Data"}}, "sheet \" Data\" does not exist"},
      {{{"path", "f.xlsx"}, {"sheet", "a/b"}}, "lookup sheet: invalid worksheet name \"a/b\""},
      {{{"path", "missing.xlsx"}, {"sheet", "S"}}, "open excel workbook: open "},
  };
  // Only the beginning is compared, because some messages go on with a path or system text that
  // differs between machines.
  for (const auto& [args, want] : cases) {
    auto res = run(NewExcelReadRangeTool, args);
    ASSERT_FALSE(res) << args;
    EXPECT_THAT(res.error().message(), ::testing::StartsWith(want)) << args;
  }
  EXPECT_THAT(run(NewExcelReadRangeTool, {{"path", "../x.xlsx"}, {"sheet", "S"}}).error().message(),
              HasSubstr("is outside the allowed workspace"));

  // A sheet that inflates past the cap is refused on the bytes it inflates to.
  auto w = document::ZipWriter::create(file("bomb.xlsx"), true);
  // The other parts are mere placeholders; the test needs the reader to get as far as the sheet,
  // not a workbook that would open.
  for (auto name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml"}) ASSERT_TRUE(w->addBytes(name, "<x/>", base::Time::fromUnix(0)));
  // One byte more than 256 MiB, 268435457 in all, made of spaces so that the archive stays small.
  // The error speaks of the zip entry, unlike the 32 MiB part limit that the 100 MiB sheet above
  // runs into.
  ASSERT_TRUE(w->addBytes("xl/worksheets/sheet1.xml", std::string((256u << 20) + 1, ' '), base::Time::fromUnix(0)));
  ASSERT_TRUE(w->close());
  auto bomb = run(NewExcelReadRangeTool, {{"path", "bomb.xlsx"}, {"sheet", "S"}});
  ASSERT_FALSE(bomb);
  EXPECT_THAT(bomb.error().message(), HasSubstr("open excel workbook: part \"xl/worksheets/sheet1.xml\": zip entry"));
}

TEST_F(Excel, WritesANewWorkbookThatOpenpyxlReads) {
  // Covers missing folders, a lower-case start cell and ragged rows in one call. Four values from
  // B2 reach column E, and the empty second row still counts, so the range is B2:E3 with two rows
  // written.
  auto res = run(NewExcelWriteRangeTool, {{"path", "new/dir/b.xlsx"}, {"sheet", "Data"}, {"startCell", "b2"},
                                          {"values", OJson::parse(R"([[1,"x",true,null],[]])")}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->result, OJson({{"path", file("new/dir/b.xlsx")},
                                {"range", "B2:E3"},
                                {"rowsWritten", 2},
                                {"sheet", "Data"},
                                {"startCell", "B2"}}));
  EXPECT_EQ(res->summary, "Wrote 2 row(s) to Data in b.xlsx.");
  // The openpyxl helper reads f.xlsx, so the new workbook takes its place.
  std::filesystem::rename(file("new/dir/b.xlsx"), file("f.xlsx"));
  OJson seen = openpyxl("ws = wb['Data']\nresult = [wb.sheetnames, ws['B2'].value, ws['C2'].value, ws['D2'].value, ws['B2'].data_type]");
  EXPECT_EQ(seen, OJson::parse(R"([["Sheet1","Data"],1,"x",true,"n"])"));
}

TEST_F(Excel, FormulaValuesFollowAWrite) {
  // openpyxl writes formulas without any cached value, as a script-made workbook often comes.
  std::string py = scripts.file("make.py");
  // Builds eight formulas: a product in each of two rows, a sum, an average and a difference over
  // them, one with an absolute reference, one with ROUND, and one on another sheet that depends on
  // the sum.
  ASSERT_TRUE(platform::writeFileAtomic(py, R"(import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
ws.append(['item', 'note', 'price', 'qty', 'total'])
ws.append(['pen', 'x', 100, 2, '=C2*D2'])
ws.append(['ink', 'y', 50, 4, '=C3*D3'])
ws['E4'] = '=SUM(E2:E3)'
ws['F4'] = '=AVERAGE(E2:E3)'
ws['G4'] = '=MAX(E2:E3)-MIN(E2:E3)'
ws['H2'] = '=(C2+$D$2)/2'
ws['I2'] = '=ROUND(E2/3,1)'
wb.create_sheet('Summary')['A1'] = '=Data!E4*2'
wb.save(sys.argv[1])
)"));
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + file("f.xlsx") + "'").c_str()), 0);

  auto res = run(NewExcelWriteRangeTool, {{"path", "f.xlsx"}, {"sheet", "Data"}, {"startCell", "C2"}, {"values", {{200}}}});
  ASSERT_TRUE(res) << res.error().message();
  // Seven of the eight formulas are recalculated; the ROUND in I2 is the one left over and counted
  // in the note.
  EXPECT_EQ(res->result["formulasRecalculated"], 7);
  EXPECT_THAT(res->result.value("note", ""), HasSubstr("1 formula value(s) could not be recalculated here"));
  // With data_only openpyxl returns the stored values, and without it the formulas. Loading both
  // ways shows that the values were updated and that E2 still holds its formula.
  OJson seen = openpyxl(
      "wb = openpyxl.load_workbook(sys.argv[1], data_only=True)\nws = wb['Data']\n"
      "result = [[ws[c].value for c in ('E2', 'E3', 'E4', 'F4', 'G4', 'H2', 'I2')], wb['Summary']['A1'].value, "
      "wb.calculation.fullCalcOnLoad, openpyxl.load_workbook(sys.argv[1])['Data']['E2'].value]");
  // With C2 at 200: E2 = 200 × 2 = 400, E3 = 50 × 4 = 200, the sum is 600, the average 300, the
  // difference 200, H2 = (200 + 2) / 2 = 101, and the summary 600 × 2 = 1200. I2 is null because
  // it never had a stored value.
  EXPECT_EQ(seen, OJson::parse(R"([[400, 200, 600, 300, 200, 101, null], 1200, true, "=C2*D2"])"));

  auto read = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "Data"}, {"range", "E2:I4"}});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->result["rows"], OJson::parse(R"([["400","","","101",""],["200","","","",""],["600","300","200","",""]])"));
  EXPECT_THAT(read->result.value("note", ""), HasSubstr("show their last calculated values"));

  // A workbook without formulas reports none.
  auto plain = run(NewExcelWriteRangeTool, {{"path", "plain.xlsx"}, {"sheet", "S"}, {"values", {{1, 2}}}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->result.contains("formulasRecalculated"));
  EXPECT_FALSE(plain->result.contains("note"));
}

TEST_F(Excel, WritingOverAFormulaKeepsItsFormatAndEveryOtherPart) {
  std::string before = *platform::readFile(file("f.xlsx"));
  ::chmod(file("f.xlsx").c_str(), 0640);
  // The four values land in D1 to G1, the first of them on a formula cell. The last looks like a
  // formula but must be stored as plain text.
  auto res = run(NewExcelWriteRangeTool, {{"path", "f.xlsx"}, {"sheet", "data"}, {"startCell", "D1"}, {"values", {{2.5, 1e21, 1e-7, "=A1"}}}});
  ASSERT_TRUE(res) << res.error().message();
  OJson seen = openpyxl("ws = wb['Data']\nc = ws['D1']\nresult = [c.value, c.number_format, c.data_type, ws['G1'].value, ws['G1'].data_type]");
  EXPECT_EQ(seen, OJson::parse(R"([2.5,"0.000","n","=A1","s"])"));
  std::string sheet = part("f.xlsx", "xl/worksheets/sheet1.xml");
  // Very large and very small numbers are expected in plain decimal digits, without an exponent.
  EXPECT_THAT(sheet, HasSubstr("<v>1000000000000000000000</v>"));
  EXPECT_THAT(sheet, HasSubstr("<v>0.0000001</v>"));
  std::string beforePath = scripts.file("before.xlsx");
  ASSERT_TRUE(platform::writeFileAtomic(beforePath, before));
  auto old = document::ZipReader::open(beforePath);
  // Parts that a write to the Data sheet has no reason to change must come out byte for byte the
  // same. Those the sample does not contain are skipped.
  for (const char* same : {"xl/styles.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml", "xl/sharedStrings.xml", "docProps/app.xml"}) {
    const auto* e = old->find(same);
    if (!e) continue;
    EXPECT_EQ(part("f.xlsx", same), *old->readAll(*e)) << same;
  }
  EXPECT_EQ(part("f.xlsx", "xl/calcChain.xml"), "<missing>");
  struct stat st {};
  ASSERT_EQ(::stat(file("f.xlsx").c_str(), &st), 0);
  // The mode set before the write has to survive it, so replacing the content must not reset
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Failures leave the workbook as it was.
  std::string now = *platform::readFile(file("f.xlsx"));
  // The first case fails on its second row, after a cell was already set in memory, and the third
  // on its second value, past the last column. In each case the file must still equal the bytes
  // taken just before.
  const std::pair<OJson, std::string> bad[] = {
      {{{"values", OJson::parse(R"([[1],"x"])")}}, "values must be a 2D array"},
      {{{"values", OJson::array()}}, "values must be a non-empty 2D array"},
      {{{"values", 5}}, "values must be a non-empty 2D array"},
      {{{"values", {{1, 2}}}, {"startCell", "XFD1"}}, "resolve output cell: "},
      {{{"values", {{1}}}, {"startCell", "1A"}}, "invalid startCell \"1A\": "},
  };
  // The pair is copied, not referenced, because the loop adds the path and sheet to the arguments.
  for (auto [args, want] : bad) {
    args["path"] = "f.xlsx";
    args["sheet"] = "Data";
    auto failed = run(NewExcelWriteRangeTool, args);
    ASSERT_FALSE(failed) << args;
    EXPECT_THAT(failed.error().message(), ::testing::StartsWith(want));
    EXPECT_EQ(*platform::readFile(file("f.xlsx")), now);
  }
  std::string longText(40000, 'x');
  // The two bytes fill positions 32766 and 32767, making this the 32767th character, the last one
  // that fits. The kept text is 32766 + 2 = 32768 bytes, which a cut by bytes would get wrong.
  longText.replace(32766, 2, "é");  // a two-byte character across the cut
  OJson row = OJson::array({longText, OJson::object({{"k", 1}})});
  auto wrote = run(NewExcelWriteRangeTool, {{"path", "f.xlsx"}, {"sheet", "Data"}, {"startCell", "A9"}, {"values", OJson::array({row})}});
  ASSERT_TRUE(wrote) << wrote.error().message();
  auto back = run(NewExcelReadRangeTool, {{"path", "f.xlsx"}, {"sheet", "Data"}, {"range", "A9:B9"}});
  std::string cut = back->result["rows"][0][0];
  EXPECT_EQ(cut.size(), 32767u + 1);
  EXPECT_EQ(back->result["rows"][0][1], "{\"k\":1}");
}

}  // namespace
}  // namespace velunor::tools
