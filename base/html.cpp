/*
 * Decodes character references by copying the text between ampersands and looking at what stands
 * between each "&" and the next ";". A small fixed table serves the names, and numbers are parsed
 * and range-checked. Zero marks a reference that was not recognised, in which case the original
 * characters are kept.
 */
#include "base/html.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "base/text.hpp"

namespace velunor::base {

namespace {

constexpr std::array<std::pair<std::string_view, char32_t>, 22> kNamed = {{
    {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
    {"nbsp", U'\u00A0'}, {"copy", U'\u00A9'}, {"reg", U'\u00AE'}, {"trade", U'\u2122'}, {"hellip", U'\u2026'},
    {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'},
    {"rdquo", U'\u201D'}, {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"middot", U'\u00B7'}, {"bull", U'\u2022'},
    {"times", U'\u00D7'}, {"euro", U'\u20AC'},
}};

}  // namespace

std::string unescapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    size_t semi = s.find(';', amp + 1);
    std::string_view ref = semi == std::string_view::npos ? std::string_view{} : s.substr(amp + 1, semi - amp - 1);
    char32_t r = 0;
    if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
      // The number must use up the whole reference, so "&#12x;" is refused. Zero and the surrogate
      // range are refused too, as they are not characters to encode.
      if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && v > 0 && v <= 0x10FFFF &&
          (v < 0xD800 || v > 0xDFFF))
        r = v;
    } else {
      for (const auto& [name, cp] : kNamed)
        if (name == ref) r = cp;
    }
    if (r == 0) {
      // Only the ampersand is consumed, so scanning resumes right behind it. In "a & b &lt;" the
      // first one is kept and "&lt;" is still decoded, although both look up to the same ";".
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    appendRune(out, r);
    i = semi + 1;
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

}  // namespace velunor::base
