#pragma once
// The XML text escape of generated documents (presentation decks, project starters).
#include <string>
#include <string_view>

namespace velunor::tools {

// The text trimmed of Unicode white space, then in one pass "&" "<" ">" "'" and the double quote
// written as "&amp;" "&lt;" "&gt;" "&#39;" "&#34;".
std::string xmlEscape(std::string_view text);
// The same five replacements without the trim.
std::string xmlEscapeUntrimmed(std::string_view text);

}  // namespace velunor::tools
