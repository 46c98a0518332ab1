/*
 * Keeps the fields in one vector in the order they came and finds a name by a linear scan that
 * ignores case, so repeated names stay separate entries. The free functions work on text alone:
 * add and set store what they are given without calling them, so checking a name or cleaning a
 * value is the caller's step.
 */
#include "net/http/header.hpp"

#include "base/text.hpp"

namespace velunor::http {

using base::equalFoldAscii;

std::string Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalFoldAscii(k, name)) return v;
  return {};
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalFoldAscii(k, name)) out.push_back(v);
  return out;
}

bool Header::has(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalFoldAscii(f.first, name)) return true;
  return false;
}

void Header::set(std::string_view name, std::string_view value) {
  bool placed = false;
  // The first match is overwritten and later ones erased: setting "b" on {A, B, C, b} leaves {A,
  // B, C}, with B's spelling kept. erase returns the next position, so only the other branches
  // advance.
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (!equalFoldAscii(it->first, name)) {
      ++it;
    } else if (!placed) {
      it->second.assign(value);
      placed = true;
      ++it;
    } else {
      it = fields_.erase(it);
    }
  }
  if (!placed) fields_.emplace_back(std::string(name), std::string(value));
}

void Header::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFoldAscii(f.first, name); });
}

static bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower; bytes from 0x80 up stay above 'z' and are
  // refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!isTokenChar(c)) return false;
  return true;
}

std::string sanitizeHeaderValue(std::string_view value) {
  std::string out(value);
  // NUL is replaced too; one blank per byte keeps the length.
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

bool headerHasToken(std::string_view value, std::string_view token) {
  for (const auto& part : base::split(value, ","))
    if (equalFoldAscii(base::trimSpace(part), token)) return true;
  return false;
}

}  // namespace velunor::http
