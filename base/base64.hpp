#pragma once
// Base64 in the standard and URL-safe alphabets, padded or not (RFC 4648).
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::base::base64 {

struct Encoding {
  bool url = false;  // "-_" in place of "+/"
  bool pad = true;   // "=" to a multiple of four characters
};

inline constexpr Encoding StdEncoding{false, true};
inline constexpr Encoding URLEncoding{true, true};
inline constexpr Encoding RawStdEncoding{false, false};
inline constexpr Encoding RawURLEncoding{true, false};

std::string encode(std::string_view data, Encoding enc = StdEncoding);

// Line feeds and carriage returns are skipped. A padded encoding needs its padding; an unpadded one
// refuses it. Errors read "illegal base64 data at input byte N".
Result<std::string> decode(std::string_view text, Encoding enc = StdEncoding);

}  // namespace velunor::base::base64
