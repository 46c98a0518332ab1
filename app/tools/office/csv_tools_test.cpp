/*
 * Runs the CSV write and read tools on real files in a test workspace and compares result objects,
 * summaries, error texts and file bytes. Writing is tested first with rows given as objects, then
 * with rows given as lists, and reading last. Within a test the steps build on each other: a file
 * written early is the old content that later refused writes must leave alone.
 */
#include <gmock/gmock.h>

#include "app/tools/command.hpp"
#include "app/tools/office/office_test_util.hpp"
#include "app/tools/office/office_tools.hpp"
#include "base/text.hpp"

namespace velunor::tools {
namespace {

using ::testing::HasSubstr;

class Csv : public officetest::Workspace {};

TEST_F(Csv, ObjectRowsKeepTheirKeysOrderAndBadRowsKeepTheOldFile) {
  // The columns as given (not sorted), a later row's new key after them; csv reads the header back.
  auto res = run(NewCsvWriteTool, {{"path", "t.csv"}, {"rows", OJson::parse(R"([{"b":1,"a":2},{"a":3,"c":4}])")}});
  ASSERT_TRUE(res) << res.error().message();
  // The header is the union of keys in first-seen order: b and a from the first row, then c from
  // the second. A key the row lacks becomes an empty field, hence "1,2," and ",3,4".
  EXPECT_EQ(read("t.csv"), "b,a,c\n1,2,\n,3,4\n");
  EXPECT_EQ(res->result["headers"], OJson::array({"b", "a", "c"}));
  auto invoice = run(NewCsvWriteTool, {{"path", "f.csv"}, {"rows", OJson::parse(R"([{"Nom":"Zoé Łukasz","Montant":"1 250,00 €","Date":"2026-03-01"}])")}});
  ASSERT_TRUE(invoice) << invoice.error().message();
  // Python's own csv module reads the header as an independent check, so the test needs Python 3
  // at this path. The output is trimmed because print ends it with a newline.
  auto header = runHiddenCommand(base::Context::background(),
                                 {"/usr/bin/python3", "-c", "import csv,sys\nprint(next(csv.reader(open(sys.argv[1], encoding='utf-8'))))",
                                  file("f.csv")},
                                 root.path(), std::chrono::seconds(30));
  EXPECT_EQ(base::trim(header.output), "['Nom', 'Montant', 'Date']");
  EXPECT_EQ(res->result["rowCount"], 2);
  EXPECT_EQ(res->result["path"], file("t.csv"));
  EXPECT_EQ(res->summary, "Wrote 2 row(s) to t.csv.");

  const std::pair<const char*, const char*> bad[] = {
      {R"([[1],{"a":1}])", "rows must all be arrays or all be objects"},
      {R"([{"a":1},[1]])", "all rows must use the same shape"},
      {R"(["x"])", "rows must all be arrays or all be objects"},
      {R"([])", "rows must be a non-empty array"},
  };
  for (const auto& [rows, want] : bad) {
    auto failed = run(NewCsvWriteTool, {{"path", "t.csv"}, {"rows", OJson::parse(rows)}});
    ASSERT_FALSE(failed) << rows;
    EXPECT_EQ(failed.error().message(), want);
    // The bytes are still those of the first write, so rows must be checked before the target is
    // touched.
    EXPECT_EQ(read("t.csv"), "b,a,c\n1,2,\n,3,4\n") << rows;
    auto fresh = run(NewCsvWriteTool, {{"path", "new/n.csv"}, {"rows", OJson::parse(rows)}});
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(exists("new/n.csv")) << rows;
  }
  // A quote cannot be a delimiter. The error comes from the writing step, later than the row
  // checks, and the old file must survive that too.
  auto quote = run(NewCsvWriteTool, {{"path", "t.csv"}, {"delimiter", "\""}, {"rows", OJson::parse("[[1]]")}});
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "write csv row: csv: invalid field or comment delimiter");
  EXPECT_EQ(read("t.csv"), "b,a,c\n1,2,\n,3,4\n");
  EXPECT_EQ(run(NewCsvWriteTool, {{"path", "../t.csv"}, {"rows", OJson::parse("[[1]]")}}).error().message(),
            "path \"" + std::filesystem::path(file("../t.csv")).lexically_normal().string() +
                "\" is outside the allowed workspace \"" + root.path() + "\"");
}

TEST_F(Csv, ValuesBecomeFieldsAndListRowsIgnoreHeaders) {
  // Numbers turn to exponent form when large or tiny (1000000 gives 1e+06), while 123456 stays
  // plain. Null is an empty field, and nested values become quoted JSON text.
  auto rows = OJson::parse(R"([["x", 1000000, 2500000, 0.00001, 123456, 0.5, true, null, [1,"a"], {"k":"<v>"}, " lead", "a;b"], []])");
  // Of the delimiter " ;; " a single semicolon is used.
  auto res = run(NewCsvWriteTool, {{"path", "v.csv"}, {"delimiter", " ;; "}, {"rows", rows}, {"headers", {"c", " ", 7, "a"}}});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(read("v.csv"), R"(x;1e+06;2.5e+06;1e-05;123456;0.5;true;;"[1,""a""]";"{""k"":""<v>""}";" lead";"a;b")"
                           "\n\n");
  // Blank and non-string headers are dropped. The rest are reported, though list rows get no
  // header line in the file.
  EXPECT_EQ(res->result["headers"], OJson::array({"c", "a"}));

  // For object rows, headers choose and order the columns, so b is left out.
  auto objects = run(NewCsvWriteTool, {{"path", "o.csv"}, {"delimiter", "\t"}, {"headers", {"c", "a"}},
                                       {"rows", OJson::parse(R"([{"a":1,"b":2,"c":"x,y"}])")}});
  ASSERT_TRUE(objects) << objects.error().message();
  EXPECT_EQ(read("o.csv"), "c,a\n\"x,y\",1\n");
}

TEST_F(Csv, ReadingReturnsRowsUpToTheLimit) {
  std::string big = "name,name,n\n";
  for (int i = 0; i < 1000; ++i) big += "first,last," + std::to_string(i) + "\n";
  write("big.csv", big);
  // A null here means the argument is left out. 0 and -5 rise to 1, 10000 falls to 500, 2.9 is cut
  // to 2, and the string "30" counts as not given.
  const std::pair<OJson, size_t> limits[] = {{nullptr, 200}, {0, 1}, {-5, 1}, {10000, 500}, {"30", 200}, {2.9, 2}};
  for (const auto& [maxRows, want] : limits) {
    OJson args = {{"path", "big.csv"}};
    if (!maxRows.is_null()) args["maxRows"] = maxRows;
    auto res = run(NewCsvReadTool, args);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->result["rowCount"], want) << maxRows;
    EXPECT_EQ(res->result["rows"].size(), want);
  }
  auto res = run(NewCsvReadTool, {{"path", "big.csv"}, {"maxRows", 1}});
  EXPECT_EQ(res->result["headers"], OJson::array({"name", "name", "n"}));
  // With a repeated header the later column wins in the row object, while the headers list keeps
  // both names.
  EXPECT_EQ(res->result["rows"][0], OJson({{"n", "0"}, {"name", "last"}}));
  EXPECT_EQ(res->summary, "Read 1 row(s) from big.csv.");

  write("plain.csv", "a;b\n\"1;x\";2\n");
  auto plain = run(NewCsvReadTool, {{"path", "plain.csv"}, {"hasHeader", false}, {"delimiter", ";"}});
  ASSERT_TRUE(plain);
  // Without a header, rows are arrays, the first line counts as data and the result has no headers
  // key.
  EXPECT_EQ(plain->result, OJson::parse(R"({"hasHeader":false,"path":")" + file("plain.csv") +
                                        R"(","rowCount":2,"rows":[["a","b"],["1;x","2"]]})"));

  // Excel's "CSV UTF-8": a byte-order mark, then a quoted first header.
  write("excel.csv", "\xEF\xBB\xBF\"Kunde, Name\",Betrag\r\nM\xC3\xBCller,12\r\n");
  // The mark has to go before parsing, or the quote would not open the field and its comma would
  // split the name.
  auto excel = run(NewCsvReadTool, {{"path", "excel.csv"}});
  ASSERT_TRUE(excel) << excel.error().message();
  EXPECT_EQ(excel->result["headers"], OJson::array({"Kunde, Name", "Betrag"}));
  EXPECT_EQ(excel->result["rows"][0], OJson({{"Betrag", "12"}, {"Kunde, Name", "Müller"}}));
  write("tiny.csv", "ab");
  // Two bytes are fewer than the byte-order mark has, so looking for the mark must cope with short
  // input.
  EXPECT_EQ(run(NewCsvReadTool, {{"path", "tiny.csv"}, {"hasHeader", false}})->result["rows"], OJson::parse(R"([["ab"]])"));
  write("bomonly.csv", "\xEF\xBB\xBF");
  EXPECT_EQ(run(NewCsvReadTool, {{"path", "bomonly.csv"}})->summary, "CSV bomonly.csv is empty.");

  write("short.csv", "a,b\n");
  EXPECT_EQ(run(NewCsvReadTool, {{"path", "short.csv"}})->result["rowCount"], 0);
  write("empty.csv", "");
  auto empty = run(NewCsvReadTool, {{"path", "empty.csv"}, {"hasHeader", false}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->summary, "CSV empty.csv is empty.");
  EXPECT_EQ(empty->result["rows"], OJson::array());

  write("bad.csv", big + "1,2\n");
  auto bad = run(NewCsvReadTool, {{"path", "bad.csv"}, {"maxRows", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "read csv: record on line 1002: wrong number of fields");
  EXPECT_THAT(run(NewCsvReadTool, {{"path", "none.csv"}}).error().message(), HasSubstr("open csv: "));
}

}  // namespace
}  // namespace velunor::tools
