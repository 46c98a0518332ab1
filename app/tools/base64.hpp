#pragma once
// Standard base64 with padding.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::tools {

std::string base64Encode(std::string_view bytes);
// Carriage returns and line feeds inside the text are skipped; anything else malformed fails with
// "illegal base64 data at input byte N".
base::Result<std::string> base64Decode(std::string_view text);

}  // namespace velunor::tools
