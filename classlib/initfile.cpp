/*
 * Keeps settings as keys and text values in a table, and reads and writes them as lines of key,
 * separator and value. Numbers and flags are turned into text when put and parsed again at each
 * get. Saving and assigning walk a table with its built-in cursor, so a walk has to run to its end
 * before the next one starts.
 */
#include <cstdlib>
#include <cstring>

#include "sorbel.h"

namespace {

// Blanks, tabs and carriage returns off both ends.
void trimLine(WString& s) {
  const char* b = s;
  uint32_t start = 0, end = s.length();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (start < end && blank(b[start])) ++start;
  while (end > start && blank(b[end - 1])) --end;
  // Copied out before the swap, since b points into the text of s.
  WString cut(b + start, end - start);
  swap(s, cut);
}

}  // namespace

WInitFile::WInitFile() = default;
WInitFile::WInitFile(const WInitFile& other) : values(other.values) {}

WInitFile& WInitFile::operator=(const WInitFile& other) {
  if (&other == this) return *this;
  Table copy(other.values);  // the whole source, whatever its cursor
  // Old keys are dropped first, so the result holds the source's keys and no others.
  values.removeAll();
  while (copy.hasMoreElements()) {
    copy.nextValue();
    const auto* n = copy.getCurrent();
    values.put(n->key, n->value, false);
  }
  return *this;
}

WInitFile::~WInitFile() = default;

// Blank lines, lines starting with # and lines without the separator are skipped. A key that comes
// again replaces the earlier value.
void WInitFile::read(WFile& file, Table& table, const char* separator) {
  const uint32_t sepLength = static_cast<uint32_t>(std::strlen(separator));
  WString line;
  while (file.readln(line, true)) {
    trimLine(line);
    if (line.length() == 0 || line.charAt(0) == '#') continue;
    // The first separator splits the line: "path=C:\a=b" is cut at 4, leaving "C:\a=b" as the
    // value. An empty separator matches no line.
    int at = sepLength > 0 ? line.indexOf(separator) : -1;
    if (at < 0) continue;
    const char* text = line;
    WString key(text, static_cast<uint32_t>(at));
    WString value(text + at + sepLength, line.length() - static_cast<uint32_t>(at) - sepLength);
    trimLine(key);
    trimLine(value);
    table.put(key, value, true);
  }
}

// The table is not emptied first, so the file's settings are added to those already held. A file
// that cannot be opened throws before anything changes.
void WInitFile::open(const char* path, const char* separator) {
  WFile file(path);
  read(file, values, separator);
  file.close();
}

void WInitFile::save(const char* path, const char* separator) {
  WFile file;
  file.create(path, false);
  try {
    while (values.hasMoreElements()) {
      values.nextValue();
      const auto* n = values.getCurrent();
      file.write(n->key);
      file.write(separator);
      file.writeln(n->value);
    }
  } catch (...) {
    while (values.hasMoreElements()) values.nextValue();  // rewinds for the next walk
    throw;
  }
  file.flush();
  file.close();
}

void WInitFile::close() { values.removeAll(); }

bool WInitFile::isParam(const char* key) const { return values.get(key) != nullptr; }

// The returned text belongs to the table entry, or is the caller's own default, so it must not be
// freed.
const char* WInitFile::getValue(const char* key, const char* defaultValue) const {
  const WString* v = values.get(key);
  return v != nullptr ? static_cast<const char*>(*v) : defaultValue;
}

// atoi skips leading blanks and stops at the first character that is no digit: "12abc" gives 12
// and "abc" gives 0. The default is for missing keys.
int WInitFile::getIntValue(const char* key, int defaultValue) const {
  const WString* v = values.get(key);
  return v != nullptr ? std::atoi(*v) : defaultValue;
}

bool WInitFile::getFlagValue(const char* key, bool defaultValue) const {
  const WString* v = values.get(key);
  if (v == nullptr) return defaultValue;
  WString lower(*v);
  lower.toLowerCase();
  return lower.equals("true") || lower.equals("on") || lower.equals("yes");
}

void WInitFile::putValue(const char* key, const char* value) { values.put(key, value, true); }

void WInitFile::putValue(const char* key, int value) {
  putValue(key, WFormattedString("%i", value));
}

void WInitFile::putValue(const char* key, unsigned long value) {
  putValue(key, WFormattedString("%lu", value));
}

void WInitFile::putValue(const char* key, bool value) { putValue(key, value ? "true" : "false"); }

void WInitFile::putValue(const char* key, double value, unsigned digits) {
  // Builds the format first: digits 2 gives "%.2f", which turns 2.5 into "2.50".
  WFormattedString format("%%.%uf", digits);
  WFormattedString text;
  text.format(format, value);
  putValue(key, text);
}
