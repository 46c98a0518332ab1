#pragma once
// Character references of HTML text: escaping and decoding.
#include <string>
#include <string_view>

namespace velunor::base {

// The five characters that matter in text and attribute values: & ' < > " as "&amp;", "&#39;",
// "&lt;", "&gt;" and "&#34;".
std::string escapeHTML(std::string_view s);

// "&amp;", "&#233;", "&#xE9;" and the common named references decoded; anything else (unknown
// names, a missing ";", code points out of range) is kept as written.
std::string unescapeHTML(std::string_view s);

}  // namespace velunor::base
