/*
 * Runs the CSV reader and writer on in-memory text: whole inputs are read into records, errors are
 * compared by their full message, and written records are read back. readAll drives next() until
 * the end or the first error, and every test goes through it.
 */
#include "internal/document/csv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velunor::document {
namespace {

using Records = std::vector<std::vector<std::string>>;

base::Result<Records> readAll(std::string_view text, char32_t delim = U',') {
  auto r = CsvReader::fromText(text, delim);
  Records out;
  for (;;) {
    auto rec = r.next();
    // The records read so far are dropped on an error, so a bad line fails the whole input.
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return out;
    out.push_back(std::move(**rec));
  }
}

TEST(Csv, ReadsRecordsAsRfc4180Says) {
  const struct {
    std::string text;
    Records want;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n\r\n\n1,2", {{"a", "b"}, {"1", "2"}}},                   // CRLF, empty lines, no final line end
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},         // delimiter and doubled quotes inside
      {"\"two\r\nlines\",z\n", {{"two\nlines", "z"}}},                    // a line break inside a quoted field
      {" a , b \n", {{" a ", " b "}}},                                    // blanks stay
      {"\xEF\xBB\xBFh\n", {{"\xEF\xBB\xBFh"}}},                           // the signature is part of the field
      {",\n", {{"", ""}}},
      {"a\rb,c\r", {{"a\rb", "c"}}},                                      // a lone CR mid-field, one before the end dropped
  };
  for (const auto& c : cases) {
    auto got = readAll(c.text);
    // ASSERT leaves the test here, before *got is used on an error.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Csv, ParseErrorsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a,b\n1,2,3\n", "record on line 2: wrong number of fields"},
      {"a,b\nx\"y,2\n", "parse error on line 2, column 2: bare \" in non-quoted field"},
      {"a,b\n\"x\"y,2\n", "parse error on line 2, column 3: extraneous or missing \" in quoted field"},
      {"a,b\n\"open\n,2\n", "record on line 2; parse error on line 3, column 4: extraneous or missing \" in quoted field"},
  };
  for (const auto& [text, want] : cases) {
    auto got = readAll(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), want) << text;
  }
  // A bad record far past the first still fails the whole read.
  std::string many = "h\n";
  for (int i = 0; i < 5000; ++i) many += "v\n";
  many += "v,extra\n";
  EXPECT_EQ(readAll(many).error().message(), "record on line 5002: wrong number of fields");
}

TEST(Csv, DelimiterIsOneCharacter) {
  // csvDelimiter doesn't judge what it finds: a quote and U+FFFD come back as they are, and
  // validCsvDelimiter refuses them later.
  const std::pair<std::string, char32_t> picks[] = {
      {"", U','}, {" \t ", U','}, {";;", U';'}, {" | ", U'|'}, {"§x", U'§'}, {"\xff", 0xFFFD}, {"\"", U'"'}};
  for (const auto& [arg, want] : picks) EXPECT_EQ(csvDelimiter(arg), want) << arg;

  // "§" takes two bytes in UTF-8, so this fails if the delimiter is matched or skipped as one
  // byte.
  auto multi = readAll("a§\"b§c\"\n1§2\n", U'§');
  ASSERT_TRUE(multi) << multi.error().message();
  EXPECT_EQ(*multi, (Records{{"a", "b§c"}, {"1", "2"}}));
  std::string out;
  ASSERT_TRUE(appendCsvRecord(out, {"x§y", "z"}, U'§'));
  EXPECT_EQ(out, "\"x§y\"§z\n");

  for (char32_t bad : {char32_t(U'"'), char32_t(0xFFFD), char32_t(0)}) {
    std::string ignored;
    EXPECT_EQ(appendCsvRecord(ignored, {"a"}, bad).error().message(), "csv: invalid field or comment delimiter");
    EXPECT_EQ(readAll("a\n", bad).error().message(), "csv: invalid field or comment delimiter");
  }
}

TEST(Csv, WriterQuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> fields[] = {
      {"plain", "plain"},     {"", ""},          {"a,b", "\"a,b\""},       {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},          {"cr\r", "\"cr\r\""},     {" lead", "\" lead\""},
      {"\u00a0nbsp", "\"\u00a0nbsp\""},          {"trail ", "trail "},     {"\\.", "\"\\.\""},
      {"a;b", "a;b"},
  };
  for (const auto& [field, want] : fields) {
    std::string out;
    ASSERT_TRUE(appendCsvRecord(out, {field}, U','));
    EXPECT_EQ(out, want + "\n") << field;
    auto back = readAll(out);
    // An empty field alone makes an empty line, which the reader skips, so there is no record to
    // compare.
    if (!field.empty() && field != "cr\r") {
      ASSERT_TRUE(back) << field;
      EXPECT_EQ(back->at(0).at(0), field);
    }
  }
}

}  // namespace
}  // namespace velunor::document
