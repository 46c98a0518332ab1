/*
 * Reads delimited text as a stream of records and writes single records back in the same form.
 * next() asks readLine for one physical line, cuts fields off its front and asks for further lines
 * while a quoted field stays open; readLine refills buf_ from the source in chunks. The reader
 * only moves forward, and its first record sets the field count that later ones are held to.
 * Reader and writer refuse a bad delimiter with the same error.
 */
#include "internal/document/csv.hpp"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "base/text.hpp"

namespace velunor::document {

namespace {

constexpr std::string_view kInvalidDelim = "csv: invalid field or comment delimiter";
constexpr size_t kChunk = 64 * 1024;

// One byte is enough to check because readLine has already turned "\r\n" into "\n".
size_t lengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

}  // namespace

char32_t csvDelimiter(std::string_view arg) {
  std::string_view t = base::trimSpace(arg);
  if (t.empty()) return U',';
  return base::decodeRune(t, 0).first;
}

bool validCsvDelimiter(char32_t d) {
  // U+FFFD is what an undecodable byte turns into, and surrogates have no UTF-8 form.
  return d != 0 && d != U'"' && d != U'\r' && d != U'\n' && d != 0xFFFD && d <= 0x10FFFF && !(d >= 0xD800 && d <= 0xDFFF);
}

CsvReader::CsvReader(Source read, char32_t delim) : read_(std::move(read)), validDelim_(validCsvDelimiter(delim)) {
  // A bad delimiter isn't reported here; delim_ stays empty and every call of next() fails.
  if (validDelim_) base::appendRune(delim_, delim);
}

CsvReader CsvReader::fromText(std::string_view text, char32_t delim) {
  // The position is shared because a std::function may be copied. The text itself isn't copied, so
  // it must outlive the reader.
  auto rest = std::make_shared<std::string_view>(text);
  return CsvReader(
      [rest](char* buf, size_t n) -> base::Result<size_t> {
        size_t k = std::min(n, rest->size());
        std::memcpy(buf, rest->data(), k);
        rest->remove_prefix(k);
        return k;
      },
      delim);
}

base::Result<bool> CsvReader::readLine(std::string& line) {
  line.clear();
  for (;;) {
    size_t nl = buf_.find('\n', at_);
    if (nl != std::string::npos) {
      line.append(buf_, at_, nl + 1 - at_);
      at_ = nl + 1;
      break;
    }
    // The buffer held no further line end: its rest moves into line before the refill, so a line
    // may span any number of chunks.
    line.append(buf_, at_, std::string::npos);
    buf_.clear();
    at_ = 0;
    if (eof_) {
      if (line.empty()) return false;
      // A carriage return just before the end of the input is dropped, like a line end.
      if (line.back() == '\r') line.pop_back();
      break;
    }
    buf_.resize(kChunk);
    auto n = read_(buf_.data(), buf_.size());
    if (!n) return std::unexpected(n.error());
    buf_.resize(*n);
    if (*n == 0) eof_ = true;
  }
  // Empty lines count too, so that error messages give the line number in the input.
  ++line_;
  if (size_t n = line.size(); n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
    line[n - 2] = '\n';
    line.pop_back();
  }
  return true;
}

base::Error CsvReader::parseError(int startLine, int line, size_t column, std::string_view what) const {
  if (startLine != line) {
    return base::Error(fmt::format("record on line {}; parse error on line {}, column {}: {}", startLine, line, column, what),
                       base::ErrorKind::Parse);
  }
  return base::Error(fmt::format("parse error on line {}, column {}: {}", line, column, what), base::ErrorKind::Parse);
}

base::Result<std::optional<std::vector<std::string>>> CsvReader::next() {
  if (!validDelim_) return base::fail(std::string(kInvalidDelim), base::ErrorKind::InvalidArgument);
  std::string owned;
  for (;;) {
    auto got = readLine(owned);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::nullopt;
    if (owned.size() == lengthNL(owned)) continue;  // an empty line
    break;
  }
  // A view into owned: readLine overwrites that string, so the view is taken again after each
  // call.
  std::string_view line = owned;
  const int recLine = line_;
  int posLine = line_;
  // Counted in bytes from 1, so a "§" delimiter moves it by two.
  size_t col = 1;
  std::vector<std::string> record;
  static constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
  static constexpr std::string_view kQuote = "extraneous or missing \" in quoted field";
  for (;;) {
    // line is empty here after a final delimiter without a line end: "a," gives "a" and an empty
    // field.
    if (line.empty() || line.front() != '"') {
      size_t i = line.find(delim_);
      std::string_view field = i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line)) : line.substr(0, i);
      if (size_t j = field.find('"'); j != std::string_view::npos) {
        return std::unexpected(parseError(recLine, line_, col + j, kBareQuote));
      }
      record.emplace_back(field);
      if (i == std::string_view::npos) break;
      line.remove_prefix(i + delim_.size());
      col += i + delim_.size();
      continue;
    }
    // A quoted field, maybe running over several lines.
    line.remove_prefix(1);
    col += 1;
    std::string field;
    bool more = true;  // fields follow on this record
    // Each pass takes the text up to the next quote, or the whole rest of the line when there is
    // none.
    for (;;) {
      size_t i = line.find('"');
      if (i != std::string_view::npos) {
        field.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        col += i + 1;
        if (!line.empty() && line.front() == '"') {
          field.push_back('"');
          line.remove_prefix(1);
          col += 1;
        } else if (base::startsWith(line, delim_)) {
          line.remove_prefix(delim_.size());
          col += delim_.size();
          break;
        } else if (line.size() == lengthNL(line)) {
          more = false;
          break;
        } else {
          // col is already past the quote; for "x"y it is 4 and the message says 3.
          return std::unexpected(parseError(recLine, line_, col - 1, kQuote));
        }
      } else if (!line.empty()) {
        field.append(line);
        col += line.size();
        auto got = readLine(owned);
        if (!got) return std::unexpected(got.error());
        line = owned;
        if (!*got) line = {};
        if (!line.empty()) {
          ++posLine;
          col = 1;
        }
      } else {
        // The input ended inside the quotes. posLine stays at the last line that had text, since
        // the final read brought none.
        return std::unexpected(parseError(recLine, posLine, col, kQuote));
      }
    }
    record.push_back(std::move(field));
    if (!more) break;
  }
  if (fieldsPerRecord_ < 0) {
    fieldsPerRecord_ = static_cast<int>(record.size());
  } else if (static_cast<int>(record.size()) != fieldsPerRecord_) {
    return base::fail(fmt::format("record on line {}: wrong number of fields", recLine), base::ErrorKind::Parse);
  }
  return record;
}

base::Result<> appendCsvRecord(std::string& out, const std::vector<std::string>& fields, char32_t delim) {
  if (!validCsvDelimiter(delim)) return base::fail(std::string(kInvalidDelim), base::ErrorKind::InvalidArgument);
  std::string d;
  base::appendRune(d, delim);
  auto needsQuotes = [&](std::string_view f) {
    if (f.empty()) return false;
    if (f == "\\.") return true;
    if (f.find_first_of("\"\r\n") != std::string_view::npos || f.find(d) != std::string_view::npos) return true;
    // Only the first character counts: " lead" is quoted and "trail " isn't.
    return base::isUnicodeSpace(base::decodeRune(f, 0).first);
  };
  for (size_t n = 0; n < fields.size(); ++n) {
    if (n) out += d;
    const std::string& f = fields[n];
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
  return {};
}

}  // namespace velunor::document
