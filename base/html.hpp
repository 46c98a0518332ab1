#pragma once
// Character references of HTML text.
#include <string>
#include <string_view>

namespace velunor::base {

// "&amp;", "&#233;", "&#xE9;" and the common named references decoded; anything else (unknown
// names, a missing ";", code points out of range) is kept as written.
std::string unescapeHTML(std::string_view s);

}  // namespace velunor::base
