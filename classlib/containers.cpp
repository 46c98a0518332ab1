/*
 * Cuts a text at each occurrence of a delimiter string and keeps the pieces as WString entries in
 * the inherited list, replacing whatever the list held before.
 */
#include <cstring>

#include "sorbel.h"

// Exported through the declaration in sorbel.h.
template class WLinkedList<WString, const char*>;

WStringTokenizer::WStringTokenizer() = default;

WStringTokenizer::WStringTokenizer(const char* text, const char* delimiter, bool trim) {
  parse(text, delimiter, trim);
}

WStringTokenizer::WStringTokenizer(const WStringTokenizer& other) = default;

WStringTokenizer& WStringTokenizer::operator=(const WStringTokenizer& other) {
  WLinkedList::operator=(other);
  return *this;
}

uint32_t WStringTokenizer::parse(const char* text, const char* delimiter, bool trim) {
  // The text may be one of this list's own tokens, which emptying the list frees.
  const WString source(text);
  const WString separator(delimiter);
  removeAll();
  const uint32_t n = separator.length();
  if (n == 0) return 0;

  auto addToken = [&](const char* begin, const char* end) {
    WString token(begin, static_cast<uint32_t>(end - begin));
    if (trim) token.trim('\t');
    add(token);
  };
  const char* pos = source;
  const char* end = pos + source.length();
  bool any = false;
  while (const char* found = std::strstr(pos, separator)) {
    addToken(pos, found);
    // Skips the whole separator, so "x;;;y" cut at ";;" gives "x" and ";y".
    pos = found + n;
    any = true;
  }
  // Text without the delimiter gives 0 and an empty list, not one token; "a," gives "a" and "".
  if (!any) return 0;
  addToken(pos, end);
  return size();
}
