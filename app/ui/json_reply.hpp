#pragma once
// JSON replies of the UI routes, written by the project's one JSON writer, one value and a line feed.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/error.hpp"
#include "net/http/response_writer.hpp"

namespace velunor::ui {

// Content-Type "application/json", the status, the value. Returns only the write's failure.
base::Result<> writeJSON(http::ResponseWriter& w, const nlohmann::ordered_json& value, int status = 200);

// The same for a value already written as JSON text (the line feed is added here).
base::Result<> writeJSONText(http::ResponseWriter& w, std::string body, int status = 200);

// {"error": message} with the status. A handler that answers through it returns no error, so the
// route wrapper adds nothing.
base::Result<> jsonError(http::ResponseWriter& w, int status, std::string_view message);

// Sends one line of a JSON-lines stream and flushes it at once; the write's failure is returned.
base::Result<> writeStreamLine(http::ResponseWriter& w, std::string_view line);

}  // namespace velunor::ui
