#include "app/tools/xml_escape.hpp"

#include "base/text.hpp"

namespace velunor::tools {

std::string xmlEscape(std::string_view text) { return xmlEscapeUntrimmed(base::trimSpace(text)); }

std::string xmlEscapeUntrimmed(std::string_view text) {
  // Characters XML 1.0 forbids (C0 controls but tab, line feed and return; U+FFFE, U+FFFF) make
  // the whole part unreadable: they are dropped, and broken UTF-8 is replaced.
  std::string valid = base::toValidUtf8(text);
  std::string t;
  t.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    auto [r, n] = base::decodeRune(valid, i);
    bool allowed = r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r != 0xFFFE && r != 0xFFFF);
    if (allowed) t.append(valid, i, n);
    i += n;
  }
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace velunor::tools
