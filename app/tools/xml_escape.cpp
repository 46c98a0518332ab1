#include "app/tools/xml_escape.hpp"

#include "base/text.hpp"

namespace velunor::tools {

std::string xmlEscape(std::string_view text) { return xmlEscapeUntrimmed(base::trimSpace(text)); }

std::string xmlEscapeUntrimmed(std::string_view t) {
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
