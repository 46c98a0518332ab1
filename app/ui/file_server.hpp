#pragma once
// Sending a file's content the way a standard static file server does: Content-Type from the
// name (or the first bytes), Accept-Ranges, single and multiple byte ranges (206, 416), and the
// conditional headers If-Match, If-None-Match and If-Range (304, 412). Content without a
// modification time sends no Last-Modified and ignores the date conditions.
#include <string_view>

#include "net/http/response_writer.hpp"

namespace velunor::ui {

void serveContent(http::ResponseWriter& w, const http::Request& r, std::string_view name, std::string_view content);

}  // namespace velunor::ui
