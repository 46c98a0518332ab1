#pragma once
// Delimited text of the RFC 4180 kind: a streaming reader and a record writer. The delimiter is one
// character, which may take several bytes in UTF-8.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velunor::document {

// The delimiter an argument names: the first character left after trimming white space, the comma
// when nothing is left. A byte that starts no valid character gives U+FFFD, which cannot delimit.
char32_t csvDelimiter(std::string_view arg);
// Whether the character can delimit fields (not NUL, a quote, a line break or an invalid character).
bool validCsvDelimiter(char32_t delim);

// Records end at "\n" or "\r\n"; empty lines are skipped; quoted fields may hold delimiters, quotes
// written twice and line breaks; every record must have as many fields as the first. Errors name
// the line: "parse error on line 3, column 5: bare \" in non-quoted field",
// "record on line 4: wrong number of fields".
class CsvReader {
 public:
  // `read` fills up to n bytes and answers how many; 0 at the end of the input.
  using Source = std::function<base::Result<size_t>(char* buf, size_t n)>;
  CsvReader(Source read, char32_t delim);
  static CsvReader fromText(std::string_view text, char32_t delim);

  // The next record, or nullopt at the end of the input.
  base::Result<std::optional<std::vector<std::string>>> next();

 private:
  base::Result<bool> readLine(std::string& line);  // false at the end
  base::Error parseError(int startLine, int line, size_t column, std::string_view what) const;

  Source read_;
  std::string delim_;  // the delimiter's bytes
  bool validDelim_;
  std::string buf_;
  size_t at_ = 0;
  bool eof_ = false;
  int line_ = 0;
  int fieldsPerRecord_ = -1;
};

// One record appended to `out`, ended by "\n". A field is quoted (quotes doubled) when it holds the
// delimiter, a quote or a line break, begins with white space, or is exactly "\.".
base::Result<> appendCsvRecord(std::string& out, const std::vector<std::string>& fields, char32_t delim);

}  // namespace velunor::document
