#pragma once
// A whole JSON answer: the status, "Content-Type: application/json" and one value with a line feed.
#include <nlohmann/json_fwd.hpp>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

void writeJSONReply(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value);

}  // namespace velunor::ui
