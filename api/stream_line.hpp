#pragma once
// One line of a runner stream as a JSON value. A streamed answer's lines are mostly one long
// string, so the common line is read in one pass that copies runs of plain bytes whole; a line
// outside that reader's narrow subset goes to the general parser, so the result is always the
// general parser's.
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"

namespace velunor::api {

base::Result<nlohmann::ordered_json> parseStreamLine(std::string_view line);

}  // namespace velunor::api
