#pragma once
// Decoding of every HTML5 character reference: the full named table (legacy names without ";"
// included), decimal and hexadecimal references with the Windows-1252 fix-ups of 0x80 to 0x9F.
// Follows the HTML standard's text (not attribute) rules.
#include <string>
#include <string_view>

namespace velunor::base {

std::string decodeHTMLEntities(std::string_view s);

}  // namespace velunor::base
